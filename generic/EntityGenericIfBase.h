// Machinery shared by the generic wrappers of the module's entities
// (Slot::GenericIf_, SlotDir::GenericIf_, Xcvr::GenericIf_) and their
// reactors (GenericIf_Adapter_).  Internal to the module.
//
// A wrapper is described by two tables that its .cpp file defines:
//   - attribute rows (AttrRow): identifier, name, the attribute operation
//     and, for an iterable collection, its iterator operations.  The row
//     functions are instances of the templates below (scalarOp, keyedOp,
//     Collection), so every scalar and every keyed collection follows the
//     same rules;
//   - reactor rows (EntityWrapper::Reactor), in identifier order: the
//     scalar generic callback, or the deferred-notification step of a
//     collection (keyedStep).
// EntityWrapper holds the lifecycle (construction, attachment, activation,
// zombie marking, destruction) and turns the tables into attributeId,
// attributeOp, the iterator operations, voidPtrIs and handleNotification;
// what the rows do not answer goes to its Inherited policy (the runtime's
// defaults, or the base type's wrapper for the transceiver, whose base
// type has attributes of its own).  GenericAdapter is the
// notifiee half: it sits in the entity's notifiee list, holds its wrapper
// by a raw pointer and forwards every callback to it.
//
// Ownership: the wrapper holds its entity (its notifier, by a counted
// reference unless it is a weak reference) and its adapter (counted).  The
// adapter holds the entity weakly and the wrapper not at all; the wrapper's
// destruction clears the adapter's pointer back before releasing it, so an
// adapter that outlives its wrapper (kept by a dispatch snapshot) ignores
// every callback.
//
// Errors: refusals are the generic interface's exceptions (Kiv::GenericIf's
// throw functions), raised before anything changes; the entity's own
// mutators' exceptions pass through unchanged.  An operation that needs the
// entity on a wrapper of none raises the range exception "null ValidPtr".
#pragma once

#include <Hardware/Mdio/PortAddr.h>
#include <Hardware/SmbusDeviceId.h>
#include <Inventory/Port.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/KeyedNode.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>
#include <Kiv/Assert.h>
#include <Kiv/Builtin.h>
#include <Kiv/GenericIf.h>
#include <Kiv/GenericIfEntity.h>
#include <Kiv/KivType.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace Inventory::Xcvr::internal::entity_generic {

using AttributeIterator = Kiv::GenericIf::AttributeIteratorConst;
using Op = Kiv::GenericIf::AttributeOp;

// --- values as wrappers -----------------------------------------------------

template <class T>
inline constexpr bool kIsBuiltin =
    std::is_same_v<T, bool> || std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short> ||
    std::is_same_v<T, unsigned int> || std::is_same_v<T, float> || std::is_same_v<T, long long> ||
    std::is_same_v<T, Kiv::String8> || std::is_same_v<T, Kiv::Name>;

// The descriptor whose generic-wrapper operations make and read wrappers of
// T: Kiv::Builtin<T> for the runtime's built-in types, the enumeration's
// for MboDevice, T::_fwkType() for every other value type.
template <class T>
Kiv::KivType const* descriptorOf() {
  if constexpr (kIsBuiltin<T>) {
    return Kiv::Builtin<T>::_fwkType();
  } else if constexpr (std::is_same_v<T, MboDevice>) {
    return _fwkType_MboDevice();
  } else {
    return T::_fwkType();
  }
}

// A new wrapper of the value `v`, made by its type's generic-wrapper
// operation with the const flag `isConst`.
template <class T>
Kiv::Ptr<Kiv::GenericIf> wrapValue(T const& v, bool isConst) {
  return descriptorOf<T>()->genericIf(static_cast<void const*>(&v), isConst);
}

// A wrapper of the entity `e`, or of null through T's descriptor.
template <class T>
Kiv::Ptr<Kiv::GenericIf> wrapValue(Kiv::Ptr<T> const& e, bool isConst) {
  return Kiv::KivType::genericIf(e.ptr(), isConst, T::_fwkType());
}

// The T held by the wrapper `w`, read through its voidPtrIs (which refuses
// a wrapper of another type).  A null `w` raises the type exception `what`.
template <class T>
T readValue(Kiv::Ptr<Kiv::GenericIf const> const& w, char const* what) {
  return Kiv::genericValue<T>(w, descriptorOf<T>(), what);
}

// The entity an entity wrapper holds; null for a null `w` or a wrapper of
// no entity.  A wrapper of another entity type is refused by its voidPtrIs.
template <class T>
Kiv::Ptr<T> readEntity(Kiv::Ptr<Kiv::GenericIf const> const& w) {
  if (!w) return nullptr;
  return Kiv::Ptr<T>(static_cast<T*>(w->voidPtrIs(Kiv::Ptr<Kiv::KivType const>(T::_fwkType()))));
}

// --- attribute rows -------------------------------------------------------

// One attribute operation as a row function sees it, after the const check.
struct OpArgs {
  std::uint32_t op;
  Kiv::Ptr<Kiv::GenericIf const> const& operand;  // the index (key), or null
  Kiv::Ptr<Kiv::GenericIf> const& value;          // the new value of a set
  bool isConst;                                   // the wrapper's const flag
  char const* name;                               // the attribute's name
};

// Scalar and child attributes take no index: the bad-index exception.
inline void noIndex(OpArgs const& a) {
  if (a.operand) Kiv::GenericIf::throwBadIndexAttrException(a.name);
}

[[noreturn]] inline void unsupported(OpArgs const& a) {
  Kiv::GenericIf::throwOpNotSupportedException(a.name, a.op, false);
}

// The iterator operations of one iterable collection of entity type E.
template <class E>
struct IterOps {
  AttributeIterator (*first)(Kiv::GenericIf const* w, Kiv::AttributeId id, E const* e);
  AttributeIterator (*atKey)(Kiv::GenericIf const* w, Kiv::AttributeId id, E const* e,
                             Kiv::Ptr<Kiv::GenericIf const> const& key);
  Kiv::Ptr<Kiv::GenericIf> (*value)(AttributeIterator const& it, bool isConst);
  Kiv::Ptr<Kiv::GenericIf const> (*key)(AttributeIterator const& it, char const* attr);
  void* (*inc)(AttributeIterator const& it);
  void* (*clone)(AttributeIterator const& it);
  bool (*nonNull)(AttributeIterator const& it);
  void* (*del)(AttributeIterator const& it);
};

template <class E>
struct AttrRow {
  Kiv::AttributeId id;
  char const* name;
  Kiv::Ptr<Kiv::GenericIf> (*op)(E& e, OpArgs const& a);
  IterOps<E> const* iter;  // null: iteration is the runtime default's
};

template <class E>
AttrRow<E> const* rowOf(std::span<AttrRow<E> const> rows, Kiv::AttributeId id) noexcept {
  for (AttrRow<E> const& r : rows) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

template <class M>
struct MemberClass;
template <class C, class T>
struct MemberClass<T C::*> {
  using type = C;
};
template <auto member>
using MemberClassOf = typename MemberClass<decltype(member)>::type;

// Selects the overload of a removal taking a key (not an iterator):
// byKey<unsigned char>(&Slot::smbusDeviceIdDel).
template <class K, class C, class R>
constexpr auto byKey(R (C::*f)(K)) noexcept {
  return f;
}

// A scalar attribute read with `get` and, when given, written with `set`:
// get (0) and set (128); a non-null index raises the bad-index exception.
template <auto get, auto set = nullptr>
Kiv::Ptr<Kiv::GenericIf> scalarOp(MemberClassOf<get>& e, OpArgs const& a) {
  using E = MemberClassOf<get>;
  using Value = std::remove_cvref_t<std::invoke_result_t<decltype(get), E const&>>;
  noIndex(a);
  if (a.op == Op::kGet) return wrapValue((e.*get)(), a.isConst);
  if constexpr (!std::is_null_pointer_v<decltype(set)>) {
    if (a.op == Op::kSet) {
      (e.*set)(readValue<Value>(a.value, a.name));
      return nullptr;
    }
  }
  unsupported(a);
}

// A keyed collection of entity type E, reached through `mapOf` (the
// entity's accessor of its Kiv::HashMap).  A null key argument raises the
// type exception `nullKey`.
template <class E, auto mapOf, char const* nullKey>
struct Collection {
  using Entity = E;
  using Map = std::remove_cvref_t<std::invoke_result_t<decltype(mapOf), E const&>>;
  using Key = typename Map::KeyType;
  using Iteration = Kiv::internal::GenericMapIteration<Map>;

  static Map const& map(E const& e) { return (e.*mapOf)(); }
  static Key keyOf(Kiv::Ptr<Kiv::GenericIf const> const& w) { return readValue<Key>(w, nullKey); }

  // The value an entry stands for: the stored value, or the node itself
  // for collections whose nodes are the entities (the directory's slots).
  static auto entryValue(typename Map::NodeType const& n) {
    if constexpr (requires { n.value(); }) {
      return n.value();
    } else {
      return Kiv::Ptr<typename Map::NodeType>(const_cast<typename Map::NodeType*>(&n));
    }
  }

  static AttributeIterator first(Kiv::GenericIf const* w, Kiv::AttributeId id, E const* e) {
    if (!e) return {Kiv::Ptr<Kiv::GenericIf const>(w), id, nullptr};
    return Iteration::first(w, id, map(*e), e);
  }
  static AttributeIterator atKey(Kiv::GenericIf const* w, Kiv::AttributeId id, E const* e,
                                 Kiv::Ptr<Kiv::GenericIf const> const& key) {
    Key const k = keyOf(key);
    if (!e) return {Kiv::Ptr<Kiv::GenericIf const>(w), id, nullptr};
    return Iteration::atKey(w, id, map(*e), k, e);
  }
  static Kiv::Ptr<Kiv::GenericIf> value(AttributeIterator const& it, bool isConst) {
    auto const* n = Iteration::current(it);
    return n ? wrapValue(entryValue(*n), isConst) : nullptr;
  }
  // Keys are handed out const whatever the wrapper's flag.
  static Kiv::Ptr<Kiv::GenericIf const> key(AttributeIterator const& it, char const* attr) {
    auto const* n = Iteration::current(it);
    if (!n) return nullptr;
    Kiv::KivType const* d = descriptorOf<Key>();
    if (!d) Kiv::GenericIf::throwTypeException(attr);
    Key const k = n->key();
    return d->genericIf(static_cast<void const*>(&k), true);
  }

  static constexpr IterOps<E> kIterOps{
      &first, &atKey, &value, &key, &Iteration::inc, &Iteration::clone, &Iteration::nonNull, &Iteration::del};
};

// The operations of a keyed collection C: get (the value under the key, the
// default when absent), count and version (no key needed), contains, set
// (`set`, when given; a null value raises the type exception with the
// attribute's name, except for entity references, where null removes the
// entry) and delete (`del`; the removed value).
template <class C, auto get, auto set, auto del>
Kiv::Ptr<Kiv::GenericIf> keyedOp(typename C::Entity& e, OpArgs const& a) {
  using Value = std::remove_cvref_t<
      std::invoke_result_t<decltype(get), typename C::Entity const&, typename C::Key const&>>;
  switch (a.op) {
    case Op::kGet:
      return wrapValue((e.*get)(C::keyOf(a.operand)), a.isConst);
    case Op::kCount:
      return wrapValue<unsigned int>(C::map(e).members(), a.isConst);
    case Op::kVersion:
      return wrapValue<unsigned int>(C::map(e).version(), a.isConst);
    case Op::kContains:
      return wrapValue(C::map(e).find(C::keyOf(a.operand)) != nullptr, a.isConst);
    case Op::kSet:
      if constexpr (!std::is_null_pointer_v<decltype(set)>) {
        auto const key = C::keyOf(a.operand);
        if constexpr (requires { typename Value::element_type; }) {
          (e.*set)(key, readEntity<typename Value::element_type>(a.value));
        } else {
          (e.*set)(key, readValue<Value>(a.value, a.name));
        }
        return nullptr;
      }
      break;
    case Op::kDelete:
      return wrapValue((e.*del)(C::keyOf(a.operand)), a.isConst);
    default:
      break;
  }
  unsupported(a);
}

// The elements of a constructor-argument list, read in order.
class ArgList {
 public:
  // `value` must be a Kiv::GenericIf::List_: null raises the type exception
  // `nullName` (or, when that is null, "Kiv::GenericIf::List_", as does a
  // wrapper of another kind).  The list must outlive this reader.
  ArgList(Kiv::GenericIf const* value, char const* nullName)
      : elements_(listOf(value, nullName).contents()) {}

  // The next element as a T; a missing or null one raises the type
  // exception `param`.
  template <class T>
  T next(char const* param) {
    if (pos_ >= elements_.size()) Kiv::GenericIf::throwTypeException(param);
    return readValue<T>(elements_[pos_++], param);
  }
  // Elements left over raise the unknown-argument exception `what`.
  void end(char const* what) const {
    if (pos_ < elements_.size()) Kiv::GenericIf::throwUnknownArgException(what);
  }

 private:
  static Kiv::GenericIf::List_ const& listOf(Kiv::GenericIf const* value, char const* nullName) {
    if (!value && nullName) Kiv::GenericIf::throwTypeException(nullName);
    return Kiv::GenericIf::List_::argumentList(value);
  }

  std::vector<Kiv::Ptr<Kiv::GenericIf const>> const& elements_;
  std::size_t pos_ = 0;
};

// --- the reactor ------------------------------------------------------------

// The notifiee half of wrapper W: a notifiee of the entity (N is the
// entity's Notifiee class) that forwards every callback to W while it has
// one (`reactor`), and nothing otherwise.
template <class W, class N>
class GenericAdapter : public N {
 public:
  // Made through the concrete adapter's GenericIf_Adapter_Is: a notifiee
  // with flags holding bit 26 only, count 1 and notifications active,
  // initial key state, `wrapper` as reactor, registered with `entity` and
  // holding it weakly (an adapter never keeps its entity alive).
  template <class Final, class E>
  static Kiv::Ptr<Final> create(Kiv::Ptr<E> const& entity, Kiv::Ptr<W> const& wrapper) {
    Kiv::Ptr<Final> a = Kiv::make<Final>();
    a->kivReactorAdapterIs(wrapper);
    a->isRegisteredNotifieeIs(true);
    a->notifierIs(entity);
    a->isWeakReferenceIs(true);
    a->hasNotificationActiveIs(true);
    return a;
  }

  // The notifiee switch (registration remembered in flag bit 19 while
  // inactive), then handed to the wrapper unless this adapter is a zombie.
  void hasNotificationActiveIs(bool active) override {
    if (active == this->hasNotificationActive()) return;
    N::hasNotificationActiveIs(active);
    if (reactor_ && !this->kivMarkedForDeletion()) reactor_->hasNotificationActiveIs(active);
  }
  Kiv::Ptr<Kiv::PtrInterface::NotifieeConst> kivReactor() const override {
    return Kiv::Ptr<Kiv::PtrInterface::NotifieeConst>(reactor_);
  }
  Kiv::PtrInterface::NotifieeConst* kivRawReactor() const override { return reactor_; }
  void onNotificationException(Kiv::AttributeId id) override {
    forward([id](W& w) { w.onNotificationException(id); });
  }
  void onZeroReferences() override {
    forward([](W& w) { w.onZeroReferences(); });
    hasNotificationActiveIs(false);
  }
  // Marks the adapter a zombie (or revives it); an attached adapter stops
  // (or resumes) hearing its entity first.
  virtual void kivDoZombieReactors(bool zombie) {
    if (zombie == this->kivMarkedForDeletion()) return;
    if (this->notifier()) hasNotificationActiveIs(!zombie);
    this->kivMarkedForDeletionIs(zombie);
  }

  Kiv::Ptr<W> kivReactorAdapter() { return Kiv::Ptr<W>(reactor_); }
  Kiv::Ptr<W const> kivReactorAdapter() const { return Kiv::Ptr<W const>(reactor_); }
  void kivReactorAdapterIs(Kiv::Ptr<W> const& w) {
    if (w.ptr() != reactor_) reactor_ = w.ptr();
  }

 protected:
  // Calls `call(wrapper)` when there is a wrapper.  The wrapper is kept
  // alive for the call: a generic observer may drop its last reference
  // from inside its callback.
  template <class Call>
  void forward(Call&& call) {
    if (!reactor_) return;
    Kiv::Ptr<W> keep(reactor_);
    call(*keep);
  }
  // A callback without arguments: the wrapper's callback `callback`.
  template <void (W::*callback)()>
  void forwardTo() {
    forward([](W& w) { (w.*callback)(); });
  }
  // An unkeyed collection callback: the wrapper's onAttribute(id).
  void forwardUnkeyed(Kiv::AttributeId id) {
    forward([id](W& w) { w.onAttribute(id); });
  }

 private:
  W* reactor_ = nullptr;
};

// --- the wrapper ------------------------------------------------------------

// Where EntityWrapper sends the operations on attributes that its rows do
// not hold (and on iterators of attributes without iterator operations).
//
// Each also names the types the entity is viewed as by voidPtrIs, besides
// its own: `view` stores in `out` the entity `e` (of type E, may be null)
// seen as the descriptor `t` and answers whether `t` was one of them.
//
// The runtime's defaults (Kiv::GenericIfEntity's); views: Kiv::Entity and
// Kiv::PtrInterface.
struct RuntimeDefaults {
  template <class E>
  static bool view(E* e, Kiv::KivType const* t, void*& out) noexcept {
    return Kiv::internal::entityView<E, Kiv::Entity, Kiv::PtrInterface>(e, t, out);
  }
};
// The generic interface of the entity's base type (baseGenericIf()), which
// answers the attributes of `Bases` (the base types that declare
// attributes, nearest first).  On a wrapper of no entity those are refused
// as the own ones are ("null ValidPtr"), not with the base wrapper's own
// refusal.  Views: Bases, then Kiv::Entity and Kiv::PtrInterface.
template <class... Bases>
struct BaseTypeWrapper {
  static bool serves(Kiv::AttributeId id) { return ((Bases::_fwkType()->attrById(id) != nullptr) || ...); }
  template <class E>
  static bool view(E* e, Kiv::KivType const* t, void*& out) noexcept {
    return Kiv::internal::entityView<E, Bases..., Kiv::Entity, Kiv::PtrInterface>(e, t, out);
  }
};

// The wrapper half, for wrapper class Self of entity type E, sending what
// its rows do not answer to Inherited (RuntimeDefaults or BaseTypeWrapper).
// Self must define the nested GenericIf_Adapter_ (derived from Adapter)
// with a static GenericIf_Adapter_Is(Kiv::Ptr<E> const&, Kiv::Ptr<Self>
// const&), call attach() from its constructor, and give this class (a
// friend) its attribute rows as `static std::span<Row const> const
// kAttributes`: a span, so that every file that sees Self (and so this
// class's operations) needs no table size.
template <class Self, class E, class Inherited = RuntimeDefaults>
class EntityWrapper : public Kiv::GenericIfEntity {
 public:
  using Adapter = GenericAdapter<Self, typename E::Notifiee>;

  // The wrapped entity (null for a wrapper of none).
  Kiv::Ptr<E> obj() { return Kiv::Ptr<E>(entityPtr()); }
  Kiv::Ptr<E const> obj() const { return Kiv::Ptr<E const>(entityPtr()); }
  // The adapter registered on the entity for this wrapper.
  Adapter* kivAdapter() const noexcept { return adapter_.ptr(); }

  Kiv::KivType const* type() const override { return E::_fwkType(); }
  using Kiv::GenericIf::clone;
  Kiv::Ptr<Kiv::GenericIf> clone() override { return Kiv::make<Self>(obj(), isConst()); }

  void hasNotificationActiveIs(bool active) override {
    if (active == hasNotificationActive()) return;
    Kiv::GenericIfEntity::hasNotificationActiveIs(active);
    if (adapter_) adapter_->hasNotificationActiveIs(active);
  }
  // Attaches the adapter to `n` (an entity of another type counts as
  // null), then holds `n` itself (counted unless this is a weak
  // reference).  The wrapper itself is never registered with the entity.
  // A kept base-type wrapper (baseGenericIf) of the previous entity is
  // dropped, so that a detached wrapper keeps nothing alive.
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override {
    Kiv::Ptr<Kiv::PtrInterface const> const typed(dynamic_cast<E const*>(n.ptr()));
    if (adapter_) adapter_->notifierIs(typed);
    if (typed.ptr() != notifier()) {
      baseGenericIfDel();
      Kiv::GenericIfEntity::notifierIs(typed);
      if (isWeakReference() && typed) typed->deleteRef();
    }
    isRegisteredNotifieeIs(false);
  }
  // Marks the wrapper and its adapter zombies (or revives them); a zombie
  // adapter stops hearing the entity.
  void kivDoZombieReactors(bool zombie) override {
    if (zombie == kivMarkedForDeletion()) return;
    if (adapter_) adapter_->kivDoZombieReactors(zombie);
    kivMarkedForDeletionIs(zombie);
    // A reviving adapter switches itself on while still marked, so it does
    // not tell this wrapper; follow it here, or the wrapper would stay off
    // and a later hasNotificationActiveIs(false) could no longer reach it.
    if (!zombie && adapter_ && adapter_->hasNotificationActive() != hasNotificationActive()) {
      Kiv::GenericIfEntity::hasNotificationActiveIs(adapter_->hasNotificationActive());
    }
  }

  // The entity viewed as E or as one of Inherited's views when `type` is
  // that type's descriptor; otherwise the type exception with E's
  // descriptor name ("Slot").
  void* voidPtrIs(Kiv::Ptr<Kiv::KivType const> const& type) const override {
    void* found = nullptr;
    if (!Inherited::view(entityPtr(), type.ptr(), found)) throwTypeException(E::_fwkType()->name());
    return found;
  }

// What the rows do not answer goes to Inherited: the base type's wrapper,
// or this wrapper's runtime defaults.
#define VANTRO_INHERITED(call)         \
  if constexpr (kInherits) {           \
    return base().call;                \
  } else {                             \
    return Kiv::GenericIfEntity::call; \
  }

  // The const check first, then the row's operation; identifiers without a
  // row are Inherited's (the runtime's defaults, or the base type's
  // wrapper, which on a wrapper of no entity refuses the base types'
  // attributes as the own ones are: "null ValidPtr").
  Kiv::Ptr<Kiv::GenericIf> attributeOp(Op const& op, Kiv::Ptr<Kiv::GenericIf const> const& operand,
                                       Kiv::Ptr<Kiv::GenericIf> const& value) override {
    if (op.isMutating() && isConst()) throwConstException("attempting to modify a const instance");
    if (Row const* row = rowOf(op.attr)) {
      E* const e = entityPtr();
      if (!e) Kiv::throwNullValidPtr();
      // A write holds the entity while its observers run (one of them may
      // drop its last other holder); a read runs only accessors.
      Kiv::Ptr<E> const hold = op.isMutating() ? Kiv::Ptr<E>(e) : nullptr;
      return row->op(*e, OpArgs{op.op, operand, value, isConst(), row->name});
    }
    if constexpr (kInherits) {
      if (!entityPtr() && Inherited::serves(op.attr)) Kiv::throwNullValidPtr();
      return base().attributeOp(op, operand, value);
    } else {
      return Kiv::GenericIfEntity::attributeOp(op, operand, value);
    }
  }
  // The type's own attribute names, then Inherited's.
  Kiv::AttributeId attributeId(Kiv::String8 name) const override {
    if (Kiv::KivAttr const* a = type()->attr(Kiv::Name(name))) return a->id();
    VANTRO_INHERITED(attributeId(name));
  }

  // The iterator operations of the rows' collections; other attributes are
  // Inherited's.
  AttributeIterator attributeIteratorConst(Kiv::AttributeId id) const override {
    if (auto const* ops = iterOf(id)) return ops->first(this, id, entityPtr());
    VANTRO_INHERITED(attributeIteratorConst(id));
  }
  AttributeIterator attributeIteratorKeyConst(Kiv::AttributeId id,
                                              Kiv::Ptr<Kiv::GenericIf const> const& key) const override {
    if (auto const* ops = iterOf(id)) return ops->atKey(this, id, entityPtr(), key);
    VANTRO_INHERITED(attributeIteratorKeyConst(id, key));
  }
  Kiv::Ptr<Kiv::GenericIf> attributeIterator_iterObj(AttributeIterator const& it) override {
    if (auto const* ops = iterOf(it.attr)) return ops->value(it, isConst());
    VANTRO_INHERITED(attributeIterator_iterObj(it));
  }
  // The const twin: the non-const operation's result, as const.
  Kiv::Ptr<Kiv::GenericIf const> attributeIterator_iterObj(AttributeIterator const& it) const override {
    if (iterOf(it.attr)) return const_cast<EntityWrapper*>(this)->attributeIterator_iterObj(it);
    VANTRO_INHERITED(attributeIterator_iterObj(it));
  }
  void* attributeIterator_iterInc(AttributeIterator const& it) const override {
    if (auto const* ops = iterOf(it.attr)) return ops->inc(it);
    VANTRO_INHERITED(attributeIterator_iterInc(it));
  }
  Kiv::Ptr<Kiv::GenericIf const> attributeIterator_iterKey(AttributeIterator const& it) const override {
    if (Row const* row = rowOf(it.attr); row && row->iter) return row->iter->key(it, row->name);
    VANTRO_INHERITED(attributeIterator_iterKey(it));
  }
  void* attributeIterator_iterClone(AttributeIterator const& it) const override {
    if (auto const* ops = iterOf(it.attr)) return ops->clone(it);
    VANTRO_INHERITED(attributeIterator_iterClone(it));
  }
  bool attributeIterator_nonNull(AttributeIterator const& it) const override {
    if (auto const* ops = iterOf(it.attr)) return ops->nonNull(it);
    VANTRO_INHERITED(attributeIterator_nonNull(it));
  }
  void* attributeIterator_iterDel(AttributeIterator const& it) const override {
    if (auto const* ops = iterOf(it.attr)) return ops->del(it);
    VANTRO_INHERITED(attributeIterator_iterDel(it));
  }
#undef VANTRO_INHERITED

 protected:
  using Row = AttrRow<E>;

  // One row of the deferred-notification order: a scalar's generic
  // callback, or a collection's step (keyedStep and the like).
  struct Reactor {
    Kiv::AttributeId id;
    void (Self::*scalar)();
    void (*collectionStep)(Self& w, bool unkeyed);
  };

  explicit EntityWrapper(bool isConst) noexcept : Kiv::GenericIfEntity(isConst) {}

  ~EntityWrapper() override {
    // A weak wrapper whose entity went first must not touch it again.
    if (isWeakReference() && adapter_ && !adapter_->notifier()) kivNotifierGone();
    isWeakReferenceIs(false);
    if (adapter_) {
      adapter_->notifierIs(nullptr);
      adapter_->kivReactorAdapterIs(nullptr);
      adapter_ = nullptr;
    }
  }

  // Construction steps after the const flag: the adapter, the cleared
  // registration flag, the attachment.
  void attach(Kiv::Ptr<E> const& e) {
    adapter_ = Self::GenericIf_Adapter_::GenericIf_Adapter_Is(e, Kiv::Ptr<Self>(static_cast<Self*>(this)));
    isRegisteredNotifieeIs(false);
    notifierIs(e);
  }

  E* entityPtr() const noexcept { return static_cast<E*>(ptrInterface()); }

  // --- generic callbacks ---------------------------------------------------

  // A scalar changed: unless the runtime takes the notification (to defer
  // it), onAttribute(id).
  void scalarChanged(Kiv::AttributeId id) {
    if (kivOnAttribute(id, nullptr)) return;
    actsm();
    onAttribute(id);
  }
  // A change that generic observers are not told of (isNondestructing).
  void quietChanged(Kiv::AttributeId id) {
    if (kivOnAttribute(id, nullptr)) return;
    actsm();
  }
  // A keyed change whose key the caller has stored in the adapter's key
  // state, `flag` being that collection's flag there: unless the runtime
  // takes it, onAttribute(id, wrapper of key).
  template <class Key>
  void keyChanged(Kiv::AttributeId id, unsigned char* flag, Key const& key) {
    if (kivOnAttribute(id, flag)) return;
    actsm();
    Kiv::Ptr<Kiv::GenericIf const> k = wrapValue(key, isConst());
    onAttribute(id, k);
  }
  template <class Key>
  void keyedChanged(Kiv::AttributeId id, internal::KivKeyState<Key>& state, Key const& key) {
    state.key = key;
    keyChanged(id, &state.flag, key);
  }

  // The deferred step of collection `id` whose key state is `state` in the
  // adapter, reporting a single key through `keyed`.
  template <Kiv::AttributeId id, class Key, internal::KivKeyState<Key> E::NotifieeConst::*state,
            void (Self::*keyed)(Key)>
  static void keyedStep(Self& w, bool unkeyed) {
    internal::KivKeyState<Key>& s = w.kivAdapter()->*state;
    w.deferredCollectionStep(id, s.flag, unkeyed, [&w, &s] {
      Key const key = s.key;
      (w.*keyed)(key);
    });
  }

  // handleNotification over the reactor rows (identifier order).
  template <std::size_t n>
  void handleReactors(Kiv::ActivityConfig* config, Reactor const (&rows)[n]) {
    std::array<DeferredAttr, n> order{};
    for (std::size_t i = 0; i < n; ++i)
      order[i] = DeferredAttr{rows[i].id, rows[i].collectionStep != nullptr};
    // The runtime hands back only identifiers of `order`.
    auto const reactorOf = [&rows](Kiv::AttributeId id) -> Reactor const& {
      Reactor const* found = nullptr;
      for (Reactor const& r : rows) {
        if (r.id == id) {
          found = &r;
          break;
        }
      }
      KIV_ASSERT(found, "found", "Vantro/EntityGenericIf", __LINE__);
      return *found;
    };
    Self& w = self();
    handleDeferredNotification(
        config, order, [&](Kiv::AttributeId id) { (w.*reactorOf(id).scalar)(); },
        [&](Kiv::AttributeId id, bool unkeyed) { reactorOf(id).collectionStep(w, unkeyed); });
  }

 private:
  Self& self() noexcept { return static_cast<Self&>(*this); }

  static constexpr bool kInherits = !std::is_same_v<Inherited, RuntimeDefaults>;

  // The base type's generic interface (never null for an entity type with
  // a base); const in const operations, so each reaches its own overload.
  Kiv::GenericIf& base() { return *Kiv::ValidPtr<Kiv::GenericIf>(baseGenericIf()); }
  Kiv::GenericIf const& base() const { return *Kiv::ValidPtr<Kiv::GenericIf>(baseGenericIf()); }

  // Self's attribute rows (Self::kAttributes, defined beside Self's
  // operations in its .cpp file).
  static Row const* rowOf(Kiv::AttributeId id) noexcept {
    return entity_generic::rowOf(Self::kAttributes, id);
  }
  static IterOps<E> const* iterOf(Kiv::AttributeId id) noexcept {
    Row const* row = rowOf(id);
    return row ? row->iter : nullptr;
  }

  Kiv::Ptr<Adapter> adapter_;
};

}  // namespace Inventory::Xcvr::internal::entity_generic
