// The wrapper half of the module's entity wrappers (Slot::GenericIf_,
// SlotDir::GenericIf_, Xcvr::GenericIf_), described by two tables that
// each wrapper's .cpp file defines: the attribute rows
// (generic/AttributeOps.h) and the reactor rows (EntityWrapper::Reactor),
// in identifier order: the scalar generic callback, or the deferred step
// of a collection (keyedStep).  EntityWrapper holds the lifecycle
// (construction, attachment, activation, zombie marking, destruction) and
// turns the tables into attributeId, attributeOp, the iterator operations,
// voidPtrIs and handleNotification; what the rows do not answer goes to
// its Inherited policy (the runtime's defaults, or the base type's wrapper
// for the transceiver, whose base type has attributes of its own).
// Internal to the module.
//
// Ownership: the wrapper holds its entity (its notifier, by a counted
// reference unless it is a weak reference) and its reactor (counted).
//
// Errors: refusals are the generic interface's exceptions (Kiv::GenericIf's
// throw functions), raised before anything changes; the entity's own
// mutators' exceptions pass through unchanged.  An operation that needs the
// entity on a wrapper of none raises the range exception "null ValidPtr".
// Threads: one thread at a time, the entity's.
#pragma once

#include "generic/AttributeOps.h"
#include "generic/GenericReactor.h"

namespace Inventory::Xcvr::internal::entity_generic {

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
  using Adapter = GenericReactor<Self, typename E::Notifiee>;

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
