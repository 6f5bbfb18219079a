// The generic interface of counted objects and entities, and the machinery
// that the entity wrappers of the platform libraries and of the modules
// share.
//
//   Kiv::GenericIf                  reflective interface (<Kiv/GenericIf.h>)
//    └ Kiv::GenericIfPtrInterface   a wrapper of one counted object, held as
//      │                            the wrapper's notifier; knows the
//      │                            generic interface of the object's base
//      │                            type (baseGenericIf)
//      └ Kiv::GenericIfEntity       a wrapper of one entity: text form,
//        │                          attribute names, and the defaults of
//        │                          the attribute operations and iterators
//        └ Kiv::Entity_GenericIf_   the plain wrapper of any entity, made
//                                   by Kiv::Entity's descriptor: every
//                                   entity (a Kiv::Dir, an entity whose
//                                   type has no wrapper of its own) can be
//                                   wrapped
//
// Shared machinery (namespace internal): the attribute iterators over a
// keyed collection (GenericMapIteration), the views of an entity as its
// bases for voidPtrIs (entityView), the descriptor class of an entity type
// with a generic wrapper (GenericEntityType), and the value wrapper and
// descriptor class of the platform libraries' small value types
// (GenericValue, GenericValueType).  The deferred-notification steps that
// wrappers with reactors share are protected members of GenericIfEntity.
//
// Ownership: a wrapper holds its object through its notifier, by a counted
// reference unless it is a weak reference (isWeakReferenceIs).  A wrapper is
// never in its object's notifiee list: wrappers that report changes do so
// through a notifiee of their own (the modules' GenericIf_Adapter_).
//
// Errors: refusals are the generic interface's exceptions (type, bad index,
// const, operation not supported, unknown attribute, unknown argument).  A
// refused operation changes nothing.
//
// Threads: a wrapper, its iterators and its object are used by one thread.
#pragma once

#include <Kiv/Builtin.h>
#include <Kiv/Entity.h>
#include <Kiv/EntityText.h>
#include <Kiv/Exception.h>
#include <Kiv/GenericIf.h>
#include <Kiv/HashMap.h>
#include <Kiv/KivType.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <Kiv/Text.h>
#include <Kiv/Types.h>

#include <cstdint>
#include <span>
#include <utility>

namespace Kiv {

class GenericIfPtrInterface : public GenericIf {
 public:
  explicit GenericIfPtrInterface(bool isConst = false) noexcept : GenericIf(isConst) {}
  ~GenericIfPtrInterface() override;

  // The wrapped object: the notifier (null when the wrapper has none).
  PtrInterface* ptrInterface() const noexcept { return const_cast<PtrInterface*>(notifier()); }

  // The generic interface of the wrapped object's base type: a wrapper of
  // the same object, made by the base descriptor's genericIf_ (that of
  // type()->base()) with this wrapper's const flag, and weak when this one
  // is.  Made on first use and kept; made again when the object or the
  // const flag changed since.  Null when type() has no base.  Raises what
  // the base descriptor's genericIf_ raises (a base without a generic
  // interface: the type exception with the base's name).  Kiv::Entity's
  // descriptor wraps every entity (Entity_GenericIf_), so the wrapper of an
  // entity type derived from it (Inventory::ComponentBase, for example)
  // always gets one; Kiv::Entity's own wrapper has no base (null).
  //
  // The result answers every attribute and iterator operation of the base
  // type; a derived wrapper hands it what it does not know itself.
  Ptr<GenericIf> baseGenericIf() const;

 protected:
  // Forgets the kept base wrapper (the next baseGenericIf makes a new one).
  void baseGenericIfDel() const noexcept;

 private:
  mutable Ptr<GenericIf> base_;
};

class GenericIfEntity : public GenericIfPtrInterface {
 public:
  // A wrapper with no entity yet: the derived class attaches it (with
  // notifierIs) once its own parts are built.
  explicit GenericIfEntity(bool isConst = false) noexcept : GenericIfPtrInterface(isConst) {}
  // A wrapper of `entity` (may be null), holding it by a counted reference.
  // Uses the base notifiee's notifierIs, never an override.
  GenericIfEntity(Ptr<Entity const> const& entity, bool isConst);
  ~GenericIfEntity() override;

  // The wrapped entity (the notifier viewed as an entity), or null.
  Entity* entity() const noexcept;

  // The entity's own name for `id` (Entity::attributeString); when it has
  // none (or there is no entity), the descriptor's (GenericIf's).
  String8 attributeString(AttributeId id) const override;
  // The identifier of the attribute `name`: searched in the attribute trees
  // and then the attribute queues of type() and of its bases; otherwise
  // GenericIf's answer (the unknown-attribute exception).
  AttributeId attributeId(String8 name) const override;
  // The entity reference text of the wrapped entity (None for null).
  String8 strRep() const override;

  // The default for attributes the derived wrapper does not handle:
  //   a mutating operation on a const wrapper: the const exception
  //     "attempting to modify a const instance";
  //   a get (no index; an index raises the bad-index exception) of the
  //     runtime's own attributes of every entity: name (a Builtin<Name>),
  //     parent (the parent's wrapper, KivType::genericIf(parent, const
  //     flag, Entity's descriptor): the wrapper of the parent's own type,
  //     Entity_GenericIf_ for a Kiv::Dir, a wrapper of null when there is
  //     no parent), parentAttrId (Builtin<unsigned int>), isNondestructing
  //     and kivHasAttrLogInterface (Builtin<bool>), each with this
  //     wrapper's const flag;
  //   an attribute of the descriptor (type()->attrById(id)): the
  //     operation-not-supported exception (its name, op.op, false);
  //   any other identifier: the unknown-attribute exception with the type's
  //     name (type()->name()).
  Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& operand,
                             Ptr<GenericIf> const& value) override;

  // Iterator defaults, for attributes that are not iterable:
  //   attributeIteratorConst / attributeIteratorKeyConst: an attribute of
  //     the descriptor raises the operation-not-supported exception (its
  //     name, AttributeOp::kGet, false); any other identifier the
  //     unknown-attribute exception with the type's name;
  //   the operations on an iterator: an iterator without an opaque iterator
  //     (it.iter null, for example a default one) stands at the end:
  //     iterObj and iterKey answer null, nonNull false, iterInc, iterClone
  //     and iterDel do nothing and answer null; an opaque iterator this
  //     class cannot have made (a derived class left it unhandled) raises
  //     Kiv::InternalException and is left alone.
  AttributeIteratorConst attributeIteratorConst(AttributeId id) const override;
  AttributeIteratorConst attributeIteratorKeyConst(AttributeId id,
                                                   Ptr<GenericIf const> const& key) const override;
  Ptr<GenericIf> attributeIterator_iterObj(AttributeIteratorConst const& it) override;
  Ptr<GenericIf const> attributeIterator_iterObj(AttributeIteratorConst const& it) const override;
  void* attributeIterator_iterInc(AttributeIteratorConst const& it) const override;
  Ptr<GenericIf const> attributeIterator_iterKey(AttributeIteratorConst const& it) const override;
  void* attributeIterator_iterClone(AttributeIteratorConst const& it) const override;
  bool attributeIterator_nonNull(AttributeIteratorConst const& it) const override;
  void* attributeIterator_iterDel(AttributeIteratorConst const& it) const override;

 protected:
  // The name used in exceptions about attribute `id`: attributeString(id),
  // or the decimal identifier when there is none.
  String8 attrNameOf(AttributeId id) const;

  // --- deferred notification, shared by the wrappers with reactors -------
  //
  // One row per attribute of the entity, in the order of an
  // every-attribute handling (identifier order).
  struct DeferredAttr {
    AttributeId id;
    bool isCollection;
  };

  // The wrapper side of handleNotification:
  //   1. takes the pending identifier (clearing it) and calls actsm();
  //   2. an identifier of `order`: calls onScalar(id), or for a collection
  //      onCollection(id, false), and returns;
  //   3. kPendingAll or kPendingAllUnkeyed: puts the identifier back, calls
  //      the base PtrInterface::NotifieeConst::handleNotification(config),
  //      then for each row of `order`: redispatch(state machine), then
  //      onScalar(id) or onCollection(id, unkeyed), unkeyed being true for
  //      kPendingAllUnkeyed;
  //   4. any other identifier: puts it back and calls the base
  //      handleNotification(config).
  // Deliveries stay switched on throughout (kivOnAttribute answers false),
  // whoever called.  Exceptions from the callbacks pass through.
  template <class OnScalar, class OnCollection>
  void handleDeferredNotification(ActivityConfig* config, std::span<DeferredAttr const> order,
                                  OnScalar&& onScalar, OnCollection&& onCollection);

  // The collection step of a deferred handling for collection `id` whose
  // pending-change count is `flag` (in the reactor's key state): reads and
  // clears it; then if `unkeyed` or it was above 1, calls onAttribute(id)
  // (several keys changed, none reported); if it was 1, calls onKeyed()
  // (the keyed callback with the key kept in the key state); if it was 0,
  // does nothing.
  template <class OnKeyed>
  void deferredCollectionStep(AttributeId id, unsigned char& flag, bool unkeyed, OnKeyed&& onKeyed);
};

// The wrapper that Kiv::Entity's descriptor makes (genericIf_): any entity
// seen as a plain Kiv::Entity.  Its attributes are the runtime's own of
// every entity, answered by GenericIfEntity's defaults; it has no reactor
// (a generic observer of a plain entity hears nothing).
class Entity_GenericIf_ : public GenericIfEntity {
 public:
  // A wrapper of `entity` (may be null), holding it by a counted reference.
  Entity_GenericIf_(Ptr<Entity> const& entity, bool isConst);
  ~Entity_GenericIf_() override;

  // The wrapped entity, or null.
  Ptr<Entity> obj() const;

  // Kiv::Entity's descriptor.
  KivType const* type() const override;
  // The entity for the descriptors of Kiv::Entity and Kiv::PtrInterface;
  // otherwise the type exception "Entity".
  void* voidPtrIs(Ptr<KivType const> const& type) const override;
  using GenericIf::clone;
  // A new wrapper of the same entity with the same const flag, switched on.
  Ptr<GenericIf> clone() override;
};

namespace internal {

// The attribute iterators over a keyed collection (a Kiv::HashMap), shared
// by every wrapper with iterable attributes.  The opaque iterator of an
// AttributeIteratorConst is heap-allocated and owned by the wrapper's
// caller from the call that makes it to iterDel.  It is a Map::IteratorConst
// (the collection's version at its last positioning, the current bucket, -1
// at the end, the collection and a counted reference on the current entry,
// so an entry removed under it stays alive until it moves on) together with
// a counted reference on the collection's owner, so the collection outlives
// the iterator even when the wrapper lets go of its entity.
template <class Map>
struct GenericMapIteration {
  using Iter = typename Map::IteratorConst;
  using Node = typename Map::NodeType;
  using Key = typename Map::KeyType;

  struct Held {
    Iter iter;
    Ptr<PtrInterface const> owner;  // holds the collection
  };

  // An iterator on the first entry in collection order (the end when the
  // collection is empty).  `owner` holds `map`.
  static GenericIf::AttributeIteratorConst first(GenericIf const* wrapper, AttributeId id, Map const& map,
                                                 PtrInterface const* owner) {
    return {Ptr<GenericIf const>(wrapper), id, new Held{Iter(map), Ptr<PtrInterface const>(owner)}};
  }
  // An iterator on the entry with exactly `key`, or at the end (no entry,
  // bucket -1, the collection's version).  `owner` holds `map`.
  static GenericIf::AttributeIteratorConst atKey(GenericIf const* wrapper, AttributeId id, Map const& map,
                                                 Key const& key, PtrInterface const* owner) {
    struct Exact : Iter {
      Exact(Map const& m, Key const& k) : Iter(m, k) {
        if (this->current_ && !Map::Traits::equal(this->current_->key(), k)) {
          this->current_ = nullptr;
          this->bucket_ = -1;
        }
      }
    };
    return {Ptr<GenericIf const>(wrapper), id,
            new Held{Iter(static_cast<Iter&&>(Exact(map, key))), Ptr<PtrInterface const>(owner)}};
  }
  // The collection iterator of `it` (null for none).
  static Iter* of(GenericIf::AttributeIteratorConst const& it) noexcept {
    return it.iter ? &static_cast<Held*>(it.iter)->iter : nullptr;
  }
  // The current entry, or null at the end.
  static Node const* current(GenericIf::AttributeIteratorConst const& it) noexcept {
    Iter const* i = of(it);
    return i ? i->ptr() : nullptr;
  }
  static bool nonNull(GenericIf::AttributeIteratorConst const& it) noexcept { return current(it) != nullptr; }
  // Advances in place: to the next entry in collection order, re-finding
  // the position after the current key when the collection changed since
  // (no entry is visited twice; entries inserted before the position are
  // not visited).  At the end it stays there.
  static void* inc(GenericIf::AttributeIteratorConst const& it) {
    if (Iter* i = of(it)) i->advance();
    return nullptr;
  }
  // A new collection iterator equal to it's (the entry counted once more).
  static void* clone(GenericIf::AttributeIteratorConst const& it) {
    Held const* h = static_cast<Held const*>(it.iter);
    return h ? new Held(*h) : nullptr;
  }
  // Destroys it's collection iterator, releasing its entry and the owner.
  static void* del(GenericIf::AttributeIteratorConst const& it) {
    delete static_cast<Held*>(it.iter);
    return nullptr;
  }
};

// The view of entity `e` (of type E, may be null) as the descriptor `t`,
// for a wrapper's voidPtrIs: when `t` is E's descriptor or that of one of
// `Bases...`, stores `e` converted to that type (the pointer adjusted for
// the base) in `out` and answers true; false when `t` is none of them (or
// null).  Every type named must have a static _fwkType().
template <class E, class... Bases>
bool entityView(E* e, KivType const* t, void*& out) noexcept {
  if (!t) return false;
  if (t == E::_fwkType()) {
    out = e;
    return true;
  }
  return ((t == Bases::_fwkType() ? (out = static_cast<Bases*>(e), true) : false) || ...);
}

// Whether an entity descriptor class reads entity reference texts.
enum class EntityText : bool { refuse, read };

// A descriptor class for an entity type E whose generic wrapper is W:
// genericIf_(p, isConst) converts p to E (null when p is null or not an E)
// and returns make<W>(e, isConst) switched on with
// hasNotificationActiveIs(true); with EntityText::read, genericIf(text,
// isConst) wraps the entity that the reference text names
// (Kiv::strepToValue of Ptr<E>: None gives a wrapper of null, a text
// naming no entity or an entity of another type raises
// Kiv::RangeException); with EntityText::refuse it is KivType's (the type
// exception with the type's name).  W must be constructible from
// (Ptr<E> const&, bool).  Use create as TypeDecl::create.
template <class E, class W, EntityText kText = EntityText::read>
class GenericEntityType : public KivType {
 public:
  using KivType::genericIf;
  using KivType::KivType;

  // The descriptor, marked as having generic support.
  static KivType* create(Name const& name, KivType* base) {
    KivType* t = new GenericEntityType(name, nullptr, base, KivTypeFlags());
    t->hasGenericIfSupportIs(true);
    return t;
  }

  Ptr<GenericIf> genericIf_(PtrInterface* p, bool isConst) const override {
    return wrap(Ptr<E>(dynamic_cast<E*>(p)), isConst);
  }
  Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const override {
    if constexpr (kText == EntityText::read) {
      return wrap(strepToValue(text, static_cast<Ptr<E>*>(nullptr)), isConst);
    } else {
      return KivType::genericIf(text, isConst);
    }
  }

 private:
  static Ptr<GenericIf> wrap(Ptr<E> const& e, bool isConst) {
    Ptr<W> w = make<W>(e, isConst);
    w->hasNotificationActiveIs(true);
    return w;
  }
};

// --- value wrappers of the platform libraries' small value types ---------
//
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

}  // namespace internal

// ---------------------------------------------------------------------------
// Template definitions.

template <class Traits>
Ptr<GenericIf> internal::GenericValue<Traits>::attributeOp(AttributeOp const& op,
                                                           Ptr<GenericIf const> const& operand,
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

template <class OnScalar, class OnCollection>
void GenericIfEntity::handleDeferredNotification(ActivityConfig* config, std::span<DeferredAttr const> order,
                                                 OnScalar&& onScalar, OnCollection&& onCollection) {
  KivDeliveryScope delivering(*this);
  AttributeId const pending = kivPendingAttribute();
  kivPendingAttributeIs(kPendingNone);
  ActivitySm* const sm = actsm();
  for (DeferredAttr const& a : order) {
    if (a.id != pending) continue;
    if (a.isCollection) {
      onCollection(a.id, false);
    } else {
      onScalar(a.id);
    }
    return;
  }
  kivPendingAttributeIs(pending);
  PtrInterface::NotifieeConst::handleNotification(config);
  if (pending != kPendingAll && pending != kPendingAllUnkeyed) return;
  bool const unkeyed = pending == kPendingAllUnkeyed;
  for (DeferredAttr const& a : order) {
    redispatch(sm);
    if (a.isCollection) {
      onCollection(a.id, unkeyed);
    } else {
      onScalar(a.id);
    }
  }
}

template <class OnKeyed>
void GenericIfEntity::deferredCollectionStep(AttributeId id, unsigned char& flag, bool unkeyed,
                                             OnKeyed&& onKeyed) {
  unsigned char const count = std::exchange(flag, static_cast<unsigned char>(0));
  if (unkeyed || count > 1) {
    onAttribute(id);
  } else if (count == 1) {
    onKeyed();
  }
}

}  // namespace Kiv
