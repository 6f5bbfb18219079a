// The generic wrappers of counted objects and entities.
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
// The deferred-notification steps that wrappers with reactors share are
// protected members of GenericIfEntity.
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

#include <Kiv/Entity.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <Kiv/Types.h>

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

// ---------------------------------------------------------------------------
// Template definitions.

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
