// Kiv::Builtin<T>: the generic wrapper of one of the runtime's built-in
// value types, and the descriptor of that type as schemas name it
// ("Kiv::Builtin<bool>", "Kiv::Builtin<Kiv::String8>", ...).
//
// A wrapper holds one T by copy.  Its only attribute is 0, the whole value:
//   get (0)          a new wrapper of the value, with this wrapper's const flag
//   set (128)        the value of `value` (a Builtin<T>); null: type exception
//   equals (256),    a Builtin<bool> comparing with `operand` (a Builtin<T>);
//   differs (257)    null: type exception "kivOpArg"
//   is-default (262) a Builtin<bool>, true when the value equals T{}
// Everything else is refused as by Kiv::GenericIf.  A const wrapper refuses
// every mutating operation before looking at anything else.
//
// The descriptor (_fwkType()) makes wrappers: of the value at an address
// (T{} for null), from an argument list (none: T{}; one Builtin<T>: its
// value; more: the unknown-argument exception naming the type), and from a
// text (Kiv::strepToValue<T>).
//
// Supported T: bool, unsigned char, unsigned short, unsigned int, float,
// long long, Kiv::String8, Kiv::Name.  The definitions live in Builtin.cpp;
// asking for another T fails to link.
#pragma once

#include <Kiv/GenericIf.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>

#include <utility>

namespace Kiv {

class KivType;

template <class T>
class Builtin : public GenericIf {
 public:
  using Value = T;

  // The descriptor of Builtin<T>, named and registered under its full name
  // ("Kiv::Builtin<unsigned int>"); created on first use (at the latest when
  // the runtime is loaded), never freed, never null.
  static KivType* _fwkType();

  // A wrapper of `value` with notifications active that nobody else holds:
  // a new one, or this thread's last one when it was dropped as it was
  // born (see Builtin.cpp).
  static Ptr<Builtin> genericIfIs(T value, bool isConst);
  // The same, copying `value` straight into the wrapper.
  static Ptr<Builtin> genericIfCopy(T const& value, bool isConst);

  Builtin(T value, bool isConst);
  ~Builtin() override;

  T const& value() const noexcept { return value_; }
  // Replaces the value; ignores the const flag (the owner's business).
  void valIs(T const& value) { value_ = value; }
  void valIs(T&& value) { value_ = std::move(value); }
  // Sets the const flag (the runtime's, for wrappers it reuses).
  void kivConstIs(bool isConst) noexcept { isConstIs(isConst); }

  KivType const* type() const override;
  // The address of the value when `type` is _fwkType(); otherwise the type
  // exception with the type's full name.
  void* voidPtrIs(Ptr<KivType const> const& type) const override;
  Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& operand,
                             Ptr<GenericIf> const& value) override;
  // The runtime's text form of the value (Kiv::valueToStrep).
  String8 strRep() const override;
  using GenericIf::clone;
  Ptr<GenericIf> clone() override;

 private:
  T value_;
};

extern template class Builtin<bool>;
extern template class Builtin<unsigned char>;
extern template class Builtin<unsigned short>;
extern template class Builtin<unsigned int>;
extern template class Builtin<float>;
extern template class Builtin<long long>;
extern template class Builtin<String8>;
extern template class Builtin<Name>;

// A new Builtin<bool> result wrapper (modifiable).
inline Ptr<GenericIf> genericBool(bool b) { return Builtin<bool>::genericIfIs(b, false); }

}  // namespace Kiv
