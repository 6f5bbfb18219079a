// The value wrapper and descriptor class of the platform libraries' small
// value types (slot numbers, bus addresses, ...).
//
// Namespace internal is the runtime's interface for type modules (see
// <Kiv/KivType.h>): used across library boundaries, kept stable.
//
// Errors: refusals are the generic interface's exceptions, raised before
// the held value changes; a type's own range check raises its range
// exception and leaves the value as it was.
#pragma once

#include <Kiv/Builtin.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <Kiv/Text.h>
#include <Kiv/Types.h>

#include <utility>

namespace Kiv::internal {

// A wrapper holding one value of a small value type by copy, the generic
// interface of the inventory and hardware libraries' values (slot numbers,
// bus addresses, ...).  `Traits` describes the type:
//
//   using Value = ...;                      // copyable, ==, Value{} the default
//   using Number = ...;                     // a Kiv::Builtin type holding its number
//   static constexpr char const* kName;     // short name, used in exceptions
//   static KivType* type();                 // the descriptor
//   static Number number(Value const&);
//   static Value fromNumber(Number);        // checking: the type's range exception
//   static String8 text(Value const&);      // the text form
//   static Value read(String8::IteratorConst&, String8::IteratorConst const&);
//
// Attributes: 0 the whole value (get: a new wrapper with this wrapper's
// const flag; set: from a wrapper of the same type; equals, differs:
// Kiv::Builtin<bool> against `operand` of the same type, a null operand
// raising the type exception "kivOpArg"; is-default); 1 "value", the
// number (get: a Kiv::Builtin<Number> with this wrapper's const flag; set:
// from a Kiv::Builtin<Number> through fromNumber, a refused number leaving
// the value unchanged; a non-null operand raises the bad-index exception
// "value").  A const wrapper refuses every mutating operation first; a set
// with a null value raises the type exception (the type's name for 0,
// "value" for 1); anything else is refused as by Kiv::GenericIf.
template <class Traits>
class GenericValue : public GenericIf {
 public:
  using Value = typename Traits::Value;
  using Number = typename Traits::Number;
  static constexpr AttributeId kValueAttrId = 1;

  GenericValue(Value v, bool isConst) : GenericIf(isConst), value_(std::move(v)) {}
  // A new wrapper of `v` with notifications active.
  static Ptr<GenericValue> genericIfIs(Value v, bool isConst) {
    Ptr<GenericValue> w = make<GenericValue>(std::move(v), isConst);
    w->hasNotificationActiveIs(true);
    return w;
  }

  Value const& value() const noexcept { return value_; }
  // Replaces the value; ignores the const flag.
  void valIs(Value v) { value_ = std::move(v); }

  KivType const* type() const override { return Traits::type(); }
  // The address of the value when `t` is the type's descriptor; otherwise
  // the type exception with the type's name.
  void* voidPtrIs(Ptr<KivType const> const& t) const override {
    if (t.ptr() != Traits::type()) throwTypeException(Traits::kName);
    return const_cast<Value*>(&value_);
  }
  String8 attributeString(AttributeId id) const override {
    return id == kValueAttrId ? String8("value") : GenericIf::attributeString(id);
  }
  AttributeId attributeId(String8 name) const override {
    return name == String8("value") ? kValueAttrId : GenericIf::attributeId(name);
  }
  Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& operand,
                             Ptr<GenericIf> const& value) override;
  String8 strRep() const override { return Traits::text(value_); }
  using GenericIf::clone;
  Ptr<GenericIf> clone() override { return genericIfIs(value_, isConst()); }

 private:
  Value value_;
};

// Traits for a value type that is a number with a checking constructor
// `V(number)` and an accessor `value()`: text form and reading are those of
// the number (the reader's range check first, then V's).  Derive and add
// kName:
//   struct SlotIdTraits : NumberValueTraits<SlotId, unsigned int, &SlotId::_fwkType> {
//     static constexpr char const* kName = "SlotId";
//   };
template <class V, class N, KivType* (*kType)()>
struct NumberValueTraits {
  using Value = V;
  using Number = N;
  static KivType* type() { return kType(); }
  static Number number(Value const& v) { return static_cast<Number>(v.value()); }
  static Value fromNumber(Number n) { return Value(n); }
  static String8 text(Value const& v) { return valueToStrep(number(v)); }
  static Value read(String8::IteratorConst& it, String8::IteratorConst const& end) {
    return fromNumber(readValue<Number>(it, end));
  }
};

// The descriptor class of a value type wrapped by GenericValue<Traits>:
// genericIf(p, isConst) wraps a copy of *p (the default for null);
// genericIf(args, isConst) builds the value from an argument list (a
// GenericIf::List_, else the type exception "Kiv::GenericIf::List_"): no
// element gives the default, one element a Kiv::Builtin<Number> given to
// fromNumber (a null element: the type exception "value"), more the
// unknown-argument exception with the type's name; genericIf(text,
// isConst) reads the whole text with Traits::read (trailing text: the
// junk error of Kiv::strepToValue).  Every wrapper is switched on before
// it is returned.  Use create as TypeDecl::create.
template <class Traits>
class GenericValueType : public KivType {
 public:
  using Value = typename Traits::Value;
  using Number = typename Traits::Number;
  using KivType::genericIf;
  using KivType::KivType;

  // The descriptor, marked as having generic support.
  static KivType* create(Name const& name, KivType* base) {
    KivType* t = new GenericValueType(name, nullptr, base, KivTypeFlags());
    t->hasGenericIfSupportIs(true);
    return t;
  }

  Ptr<GenericIf> genericIf(void const* p, bool isConst) const override {
    return GenericValue<Traits>::genericIfIs(p ? *static_cast<Value const*>(p) : Value{}, isConst);
  }
  Ptr<GenericIf> genericIf(GenericIf const* args, bool isConst) const override {
    auto const& elements = GenericIf::List_::argumentList(args).contents();
    if (elements.size() > 1) GenericIf::throwUnknownArgException(Traits::kName);
    if (elements.empty()) return GenericValue<Traits>::genericIfIs(Value{}, isConst);
    Number const n = genericValue<Number>(elements[0], Builtin<Number>::_fwkType(), "value");
    return GenericValue<Traits>::genericIfIs(Traits::fromNumber(n), isConst);
  }
  Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const override {
    String8::IteratorConst it = text.begin();
    String8::IteratorConst const end = text.end();
    Value v = Traits::read(it, end);
    if (it.offset() != end.offset()) throwJunk(it.offset(), text);
    return GenericValue<Traits>::genericIfIs(std::move(v), isConst);
  }
};

// The declaration of a one-byte value type V (a Kiv::internal::ByteValue,
// <Kiv/ByteValue.h>) for typeDescriptorOnce: a value type of one byte with
// no attributes of its own, registered under `kFullName`, whose descriptor
// (GenericValueType) makes GenericValue wrappers: the whole value, and its
// number as attribute "value"; the text form is the number.  `kShortName`
// is the descriptor's name and the short name in exceptions.
template <class V, char const* kShortName, char const* kFullName>
struct ByteValueType {
  struct Traits : NumberValueTraits<V, unsigned char, &V::_fwkType> {
    static constexpr char const* kName = kShortName;
  };
  static constexpr TypeDecl kDecl{
      kShortName, kFullName, nullptr, TypeDecl::value, sizeof(V), {}, &GenericValueType<Traits>::create};
};

// ---------------------------------------------------------------------------
// Template definitions.

template <class Traits>
Ptr<GenericIf> GenericValue<Traits>::attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& operand,
                                                 Ptr<GenericIf> const& value) {
  if (op.isMutating() && isConst()) throwConstException("attempting to modify a const instance");
  KivType const* const self = Traits::type();
  if (op.attr == 0) {
    switch (op.op) {
      case AttributeOp::kGet:
        return genericIfIs(value_, isConst());
      case AttributeOp::kSet:
        value_ = genericValue<Value>(value, self, Traits::kName);
        return nullptr;
      case AttributeOp::kEquals:
        return genericBool(value_ == genericValue<Value>(operand, self, "kivOpArg"));
      case AttributeOp::kDiffers:
        return genericBool(!(value_ == genericValue<Value>(operand, self, "kivOpArg")));
      case AttributeOp::kIsDefault:
        return genericBool(value_ == Value{});
      default:
        return GenericIf::attributeOp(op, operand, value);
    }
  }
  if (op.attr == kValueAttrId) {
    if (operand) throwBadIndexAttrException("value");
    switch (op.op) {
      case AttributeOp::kGet:
        return Builtin<Number>::genericIfIs(Traits::number(value_), isConst());
      case AttributeOp::kSet:
        value_ = Traits::fromNumber(genericValue<Number>(value, Builtin<Number>::_fwkType(), "value"));
        return nullptr;
      default:
        throwOpNotSupportedException("value", op.op, false);
    }
  }
  return GenericIf::attributeOp(op, operand, value);
}

}  // namespace Kiv::internal
