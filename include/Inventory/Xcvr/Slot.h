// Inventory::Xcvr::Slot: one transceiver slot of the device.
//
// A slot has its identity (slotId, slotType; fixed at construction), scalar
// properties, five keyed collections and at most one placed transceiver.
// It is always held through Kiv::Ptr<Slot>.  Slots are made by their
// directory (SlotDir::xcvrSlotIs), which files them by slotId and becomes
// their parent, or by the type's factory when a peer announces one.
//
// Change rule of every mutator: a write of the value already held stores
// nothing and tells nobody; any other change is stored first and then told
// synchronously to the registered notifiees (attribute-log adapters first,
// then the others in registration order).  An exception from a notifiee's
// callback never leaves the mutator: the notifiee hears
// onNotificationException(attribute identifier) instead.  A mutator on a
// slot without notifiees allocates nothing.
//
// Threads: a slot is used by one thread at a time.
#pragma once

#include <Hardware/Mdio/PortAddr.h>
#include <Hardware/SmbusDeviceId.h>
#include <Inventory/Port.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/AttrLogEntity.h>
#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/KeyedNode.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/LoggedValue.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>
#include <Kiv/Entity.h>
#include <Kiv/HashMap.h>

#include <type_traits>

namespace Inventory::Xcvr {

class Xcvr;
class SlotDir;

class Slot : public Kiv::Entity {
 public:
  class NotifieeConst;
  class Notifiee;
  class GenericIf_;
  class _Type;
  class KivNboAttrLogSa;

  // Attribute identifiers (k<Name>AttrId), from <Inventory/Xcvr/SlotAttributes.def>.
  enum : Kiv::AttributeId {
#define VANTRO_ATTRIBUTE(Name, name, Id) k##Name##AttrId = Id,
#include <Inventory/Xcvr/SlotAttributes.def>
  };

  // Collection nodes (key, value, chain link) and the collections.
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) \
  /** A node of `name`: one key, its value, the chain link. */            \
  class Kiv##Name : public internal::KeyedNode<Kiv##Name, Key, Value> {   \
   public:                                                                \
    using KeyedNode::KeyedNode;                                           \
  };                                                                      \
  /** The collection `name` (attribute `Id`). */                          \
  using Name##Map = Kiv::HashMap<Kiv##Name, Key, MapValue>;
#include <Inventory/Xcvr/SlotAttributes.def>

  // A slot with empty collections, no transceiver and default scalars; it
  // has no parent and no notifiees.
  Slot(Inventory::SlotId slotId, Kiv::String8 slotType);
  // Removes the transceiver (notified as onXcvr()), unlinks every notifiee,
  // then releases the collections without notification.
  ~Slot() override;

  // Sets the runtime's nondestructing flag; a change is told as
  // onIsNondestructing().
  void isNondestructingIs(bool nondestructing) override;
  // Tells the notifiees onZeroReferences(); the argument is not used.
  void zeroReferencesIs(bool zero) override;
  // The type's descriptor, made on first use (never null).
  static Kiv::KivType* _fwkType();
  // The type's descriptor, as _fwkType().
  Kiv::KivType const* fwkType() const override;
  // The name of attribute `id` ("derivedName" for 260); the runtime's own
  // attributes are named by the base.
  Kiv::String8 attributeString(Kiv::AttributeId id) const override;
  // The slot's number, its key in its directory.
  Kiv::String8 kivChildKey() const override;
  // "xcvr" (no key) names the transceiver; nothing else names a child.
  Kiv::Ptr<Kiv::Entity> kivChildEntity(Kiv::String8 const& attr, Kiv::String8 const& key) const override;
  // Attribute-log operations (attrlog/).
#include <Inventory/Xcvr/AttrLogOperations.def>

  // Identity and scalars.  A derivedName longer than 16 MiB raises
  // Kiv::RangeException "Slot::derivedName longer than 16777216 bytes not
  // allowed" and is not stored (LoggedValue.h).
#define VANTRO_IDENTITY(Name, name, Type, Get, Id) \
  /** The slot's `name`, fixed at construction. */ \
  Get name() const noexcept { return name##_; }
// The compare, the store and the empty-list test are inline, so that an
// unobserved write costs no call; only a change somebody hears goes out of
// line (name##Changed, the change dispatch).
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  /** The slot's `name` (attribute `Id`). */                \
  Get name() const noexcept { return name##_; }             \
  /** Sets `name`; a change is told as `on##Name`. */       \
  void name##Is(Type v) {                                   \
    VANTRO_CHECK_LOGGED(Slot, name, Log, v);                \
    if (name##_ == v) return;                               \
    name##_ = std::move(v);                                 \
    if (!kivNotifieeList().empty()) name##Changed();        \
  }
#include <Inventory/Xcvr/SlotAttributes.def>

  // The placed transceiver (null when the slot is empty).
  Kiv::Ptr<Xcvr> xcvr() const;
  // Returns the placed transceiver when its slotId equals `slotId`;
  // otherwise detaches any placed one, places a new Xcvr(slotId) and tells
  // onXcvr() once.
  Kiv::Ptr<Xcvr> xcvrIs(Inventory::SlotId slotId);
  // Removes and returns the placed transceiver (null, telling nobody, when
  // there is none).
  Kiv::Ptr<Xcvr> xcvrDel();
  // Makes a transceiver with this slot as parent; does not place it.
  Kiv::Ptr<Xcvr> newXcvr(Inventory::SlotId slotId);

  // Keyed collections.  For each: `x(key)` returns the stored value or the
  // value type's default; `xIs` sets an entry (an equal value tells
  // nobody); `xDel` removes an entry and returns its value (the default,
  // telling nobody, when absent); `xDelAll` removes every entry in
  // iteration order, one notification per key; `xNotify` tells
  // onX(key); `newX` makes and files a node without looking or telling.
  // The rules particular to one collection (ports, trace lengths) are
  // stated beside it in <Inventory/Xcvr/SlotAttributes.def>.
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id)                            \
  /** The `name` entry under `key`, or the value type's default when there is none. */               \
  Value name(Key key) const;                                                                         \
  /** Sets the `name` entry under `key`: a change is told as `on##Name` with the key. */             \
  void name##Is(Key key, ValueArg value);                                                            \
  /** Removes the `name` entry under `key`, told as `on##Name`, and returns its value. */            \
  Value name##Del(Key key);                                                                          \
  /** Removes the `name` entry `it` stands on, told as `on##Name`; `it` can still advance. */        \
  Value name##Del(Name##Map::Iterator& it);                                                          \
  /** Removes every `name` entry in iteration order, told as `on##Name` key by key. */               \
  void name##DelAll();                                                                               \
  /** Tells the notifiees `on##Name` with `key`, whatever the entry holds. */                        \
  void name##Notify(Key key);                                                                        \
  /** Makes and files a `name` node under `key`, without looking for the key or telling anybody. */  \
  Kiv::Ptr<Kiv##Name> new##Name(Key key, ValueArg value);                                            \
  /** The collection `name` itself, read only. */                                                    \
  Name##Map const& name##Map() const noexcept { return name##_; }                                    \
  /** A read-only iterator over the `name` entries, in iteration order. */                           \
  Name##Map::IteratorConst name##IteratorConst() const { return Name##Map::IteratorConst(name##_); } \
  /** An iterator over the `name` entries, in iteration order, that `name##Del` accepts. */          \
  Name##Map::Iterator name##Iterator() { return Name##Map::Iterator(name##_); }
#include <Inventory/Xcvr/SlotAttributes.def>

  // Directory chain link (the slot is a node of its directory's
  // collection); null whenever the slot is in no directory.
  Kiv::Ptr<Slot> const& fwkHmNext() const noexcept { return fwkHmNext_; }
  // Sets the chain link (the directory's collection does; nobody is told).
  void fwkHmNextIs(Kiv::Ptr<Slot> const& n) { fwkHmNext_ = n; }
  // Sets the chain link, taking `n`'s reference.
  void fwkHmNextIs(Kiv::Ptr<Slot>&& n) noexcept { fwkHmNext_ = std::move(n); }
  // Returns the chain link and leaves it null.
  Kiv::Ptr<Slot> fwkHmNextTake() noexcept { return std::move(fwkHmNext_); }
  // The key of the slot in its directory.
  Inventory::SlotId const& key() const noexcept { return slotId_; }

  // The registered notifiees (owned by nobody here).
  Kiv::ListRaw<NotifieeConst>& kivNotifieeList() const noexcept { return notifiees_; }

 private:
  // The attributes' fields, in identifier order (destroyed in reverse).
#define VANTRO_IDENTITY(Name, name, Type, Get, Id) Type name##_;
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  Type name##_{Init};                                       \
  void name##Changed();
#define VANTRO_CHILD(Name, name, Type, Id) Kiv::Ptr<Type> name##_;
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) Name##Map name##_;
#include <Inventory/Xcvr/SlotAttributes.def>
  Kiv::Ptr<Slot> fwkHmNext_;
  mutable Kiv::ListRaw<NotifieeConst> notifiees_;
};

// Observer of a slot.  Every callback's default does nothing.  The keyed
// callbacks (`onSmbusDeviceId(key)` and the like) are the ones the slot
// calls; the `kivImmediate` and unkeyed forms exist for the runtime and for
// derived notifiees.
class Slot::NotifieeConst : public Kiv::internal::TypedNotifiee<Slot, Slot::NotifieeConst> {
 public:
  // Told after the slot's nondestructing flag changed.
  virtual void onIsNondestructing() {}
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  /** Told after `name` changed. */                         \
  virtual void on##Name() {}
#define VANTRO_CHILD(Name, name, Type, Id)        \
  /** Told after `name` was placed or removed. */ \
  virtual void on##Name() {}
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) \
  /** Told after the `name` entry under the key changed. */               \
  virtual void on##Name(Key) {}                                           \
  /** Runtime form of `on##Name`; the slot never calls it. */             \
  virtual void on##Name##kivImmediate() {}                                \
  /** Unkeyed form of `on##Name`; the slot never calls it. */             \
  virtual void on##Name() {}
#include <Inventory/Xcvr/SlotAttributes.def>

  // Collection key state, one per keyed collection in declaration order
  // (used by deferred notification).
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) \
  /** The deferred-notification key state of `name`. */                   \
  internal::KivKeyState<Key> kiv##Name;
#include <Inventory/Xcvr/SlotAttributes.def>
};

// The mutable-observer variant of Slot::NotifieeConst, with the same
// callbacks.
class Slot::Notifiee : public Slot::NotifieeConst {
 public:
  ~Notifiee() override;
};

// Reads a reference to a Slot in its text form (None, or the quoted path of
// the entity, see <Kiv/EntityText.h>).  A path naming no entity raises
// Kiv::RangeException; one naming an entity of another type, the runtime's
// cannot-convert error.
Kiv::Ptr<Slot> sequenceToValue(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end,
                               Kiv::Ptr<Slot>*);

}  // namespace Inventory::Xcvr
