// Kiv::GenericIf: the runtime's reflective interface to values and
// entities.  Scripting and command layers read, write, insert, remove and
// iterate attributes by identifier, compare values and build them from
// argument lists, without compile-time knowledge of the type.
//
// A wrapper is itself a notifiee (generic observers watch entities through
// it).  Wrappers are counted objects; the factories hand them out with
// notifications active.
//
// Errors: every refusal is an exception of the runtime family, raised
// through the throw functions below, each a distinct class carrying its
// argument.  A refused operation changes nothing.
#pragma once

#include <Kiv/Exception.h>
#include <Kiv/Notifiee.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <Kiv/Types.h>

#include <cstdint>
#include <vector>

namespace Kiv {

class KivType;

class GenericIf : public PtrInterface::NotifieeConst {
 public:
  // An attribute operation: which attribute, and what to do with it.
  struct AttributeOp {
    enum Op : std::uint32_t {
      kGet = 0,
      kCount = 1,
      kVersion = 2,
      kContains = 3,
      kSet = 128,
      kDelete = 129,
      kEquals = 256,
      kDiffers = 257,
      kIsDefault = 262,
    };
    AttributeId attr = 0;
    std::uint32_t op = kGet;

    constexpr AttributeOp() noexcept = default;
    constexpr AttributeOp(AttributeId a, std::uint32_t o) noexcept : attr(a), op(o) {}
    // Operations 128 to 255 change their target.
    constexpr bool isMutating() const noexcept { return op >= 128 && op <= 255; }
  };

  // A position in an iterable attribute: the wrapper that made it, the
  // attribute, and an opaque iterator that the wrapper owns and interprets
  // (null: at the end, or no iterator).
  struct AttributeIteratorConst {
    Ptr<GenericIf const> wrapper;
    AttributeId attr = 0;
    void* iter = nullptr;
  };

  // An argument list (constructor arguments, list constructors).
  class List_;

  // --- exceptions ---------------------------------------------------------
  class TypeException;            // a missing or mistyped argument
  class BadIndexAttrException;    // an index given to an attribute that takes none
  class ConstException;           // a mutating operation on a const wrapper
  class OpNotSupportedException;  // an operation the attribute does not support
  class UnknownAttrException;     // an attribute the wrapper does not know
  class UnknownArgException;      // too many arguments

  // The const exception's message for a mutating operation on a const wrapper.
  static constexpr char kConstInstanceMessage[] = "attempting to modify a const instance";

  [[noreturn]] static void throwTypeException(String8 const& what);
  [[noreturn]] static void throwBadIndexAttrException(String8 const& attr);
  [[noreturn]] static void throwConstException(char const* message);
  [[noreturn]] static void throwOpNotSupportedException(String8 const& attr, std::uint32_t op, bool flag);
  [[noreturn]] static void throwUnknownAttrException(String8 const& attr);
  [[noreturn]] static void throwUnknownArgException(String8 const& what);

  explicit GenericIf(bool isConst = false) noexcept : isConst_(isConst) {}
  ~GenericIf() override;

  bool isConst() const noexcept { return isConst_; }

  // Generic callbacks a generic observer receives: attribute `id` changed;
  // with a key wrapper, the entry under that key changed.  The keyed form's
  // default calls onAttribute(id), so an observer that overrides only the
  // first form still hears of every change.
  void onAttribute(AttributeId id) override;
  virtual void onAttribute(AttributeId id, Ptr<GenericIf const>& key);
  Activity* kivFwkActivity() override;
  ActivitySm* actsm() override;

  // --- reflection ---------------------------------------------------------
  // The wrapped value's or entity's descriptor.
  virtual KivType const* type() const = 0;
  // The address of the wrapped object viewed as `type` (its own descriptor
  // or, for entities, a base's); otherwise the type exception.
  virtual void* voidPtrIs(Ptr<KivType const> const& type) const = 0;
  // The attribute's name; the base asks the descriptor, else "".
  virtual String8 attributeString(AttributeId id) const;
  // The identifier of the attribute named `name`; the base asks the
  // descriptor and raises the unknown-attribute exception when it has none.
  virtual AttributeId attributeId(String8 name) const;
  // Performs `op`.  `operand` is the index (collections) or the right-hand
  // side (equals, differs); `value` the new value of a set.  The base
  // refuses every operation with the operation-not-supported exception
  // (after the const check for mutating ones).
  virtual Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& operand,
                                     Ptr<GenericIf> const& value);
  // The text form of the wrapped value.  The base, which knows no value,
  // answers the type's name in angle brackets ("<LaneId>").
  virtual String8 strRep() const;
  // Marks the wrapper a zombie (or revives it): the marked-for-deletion bit.
  virtual void kivDoZombieReactors(bool zombie);

  // --- attribute iteration (the base refuses: operation not supported) ----
  virtual AttributeIteratorConst attributeIteratorConst(AttributeId id) const;
  virtual AttributeIteratorConst attributeIteratorKeyConst(AttributeId id,
                                                           Ptr<GenericIf const> const& key) const;
  virtual Ptr<GenericIf> attributeIterator_iterObj(AttributeIteratorConst const& it);
  virtual Ptr<GenericIf const> attributeIterator_iterObj(AttributeIteratorConst const& it) const;
  virtual void* attributeIterator_iterInc(AttributeIteratorConst const& it) const;
  virtual Ptr<GenericIf const> attributeIterator_iterKey(AttributeIteratorConst const& it) const;
  virtual void* attributeIterator_iterClone(AttributeIteratorConst const& it) const;
  virtual bool attributeIterator_nonNull(AttributeIteratorConst const& it) const;
  virtual void* attributeIterator_iterDel(AttributeIteratorConst const& it) const;
  virtual AttributeIteratorConst attributeIterator(AttributeId id);
  virtual AttributeIteratorConst attributeIteratorKey(AttributeId id, Ptr<GenericIf const> const& key);

  // A new wrapper of the same kind on the same value or entity, same const flag.
  virtual Ptr<GenericIf> clone() = 0;
  Ptr<GenericIf const> clone() const { return const_cast<GenericIf*>(this)->clone(); }

 protected:
  void isConstIs(bool c) noexcept { isConst_ = c; }

 private:
  bool isConst_;
};

// The argument list wrapper.  Its elements are wrappers (a null element is
// allowed and means "missing").
class GenericIf::List_ : public GenericIf {
 public:
  explicit List_(std::vector<Ptr<GenericIf const>> elements = {}, bool isConst = false);
  ~List_() override;

  static KivType* _fwkType();
  // `w` viewed as an argument list; anything else, null included, raises
  // the type exception "Kiv::GenericIf::List_".  List constructors start
  // with it.
  static List_ const& argumentList(GenericIf const* w);
  std::vector<Ptr<GenericIf const>> const& contents() const noexcept { return elements_; }
  void elementIs(Ptr<GenericIf const> e) { elements_.push_back(std::move(e)); }

  KivType const* type() const override;
  void* voidPtrIs(Ptr<KivType const> const& type) const override;
  String8 strRep() const override;
  Ptr<GenericIf> clone() override;

 private:
  std::vector<Ptr<GenericIf const>> elements_;
};

class GenericIf::TypeException : public Exception {
 public:
  static constexpr int kId = kGenericIfTypeExceptionId;
  explicit TypeException(String8 what);
  String8 const& argument() const noexcept { return arg_; }

 private:
  String8 arg_;
};

class GenericIf::BadIndexAttrException : public Exception {
 public:
  static constexpr int kId = kGenericIfBadIndexExceptionId;
  explicit BadIndexAttrException(String8 attr);
  String8 const& attribute() const noexcept { return attr_; }

 private:
  String8 attr_;
};

class GenericIf::ConstException : public Exception {
 public:
  static constexpr int kId = kGenericIfConstExceptionId;
  explicit ConstException(String8 message);
};

class GenericIf::OpNotSupportedException : public Exception {
 public:
  static constexpr int kId = kGenericIfOpNotSupportedExceptionId;
  OpNotSupportedException(String8 attr, std::uint32_t op, bool flag);
  String8 const& attribute() const noexcept { return attr_; }
  std::uint32_t op() const noexcept { return op_; }
  bool flag() const noexcept { return flag_; }

 private:
  String8 attr_;
  std::uint32_t op_;
  bool flag_;
};

class GenericIf::UnknownAttrException : public Exception {
 public:
  static constexpr int kId = kGenericIfUnknownAttrExceptionId;
  explicit UnknownAttrException(String8 attr);
  String8 const& attribute() const noexcept { return attr_; }

 private:
  String8 attr_;
};

class GenericIf::UnknownArgException : public Exception {
 public:
  static constexpr int kId = kGenericIfUnknownArgExceptionId;
  explicit UnknownArgException(String8 what);
  String8 const& argument() const noexcept { return arg_; }

 private:
  String8 arg_;
};

// Reads the value of type T held by a wrapper, through its voidPtrIs with
// T's descriptor (which refuses wrappers of other types).  A null wrapper
// raises the type exception naming `what`.  The text form of `what` is made
// only for the exception, so a successful read allocates nothing.
template <class T>
T const& genericValue(Ptr<GenericIf const> const& w, KivType const* type, char const* what) {
  if (!w) GenericIf::throwTypeException(String8(what));
  return *static_cast<T const*>(w->voidPtrIs(Ptr<KivType const>(type)));
}
template <class T>
T const& genericValue(Ptr<GenericIf const> const& w, KivType const* type, String8 const& what) {
  if (!w) GenericIf::throwTypeException(what);
  return *static_cast<T const*>(w->voidPtrIs(Ptr<KivType const>(type)));
}

}  // namespace Kiv
