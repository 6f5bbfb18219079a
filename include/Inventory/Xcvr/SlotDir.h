// Inventory::Xcvr::SlotDir: the directory that owns the transceiver slots,
// keyed by slot identifier.
//
// It is the only place where slots are created: xcvrSlotIs constructs a
// slot, files it, becomes its parent (parent attribute identifier 258) and
// tells the directory's notifiees.  The directory holds every filed slot
// strongly (through its collection, whose nodes are the slots themselves,
// linked by Slot::fwkHmNext).  Held through Kiv::Ptr<SlotDir>.
//
// Destruction removes every slot in iteration order, each removal told to
// the notifiees that are still registered, then unlinks the notifiees.
#pragma once

#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/AttrLogEntity.h>
#include <Inventory/Xcvr/KeyedNode.h>
#include <Inventory/Xcvr/Slot.h>
#include <Kiv/Entity.h>
#include <Kiv/HashMap.h>

#include <type_traits>

namespace Inventory::Xcvr {

class SlotDir : public Kiv::Entity {
 public:
  class NotifieeConst;
  class Notifiee;
  class GenericIf_;
  class _Type;
  class KivNboAttrLogSa;

  // Attribute identifiers (k<Name>AttrId), from
  // <Inventory/Xcvr/SlotDirAttributes.def>.
  enum : Kiv::AttributeId {
#define VANTRO_ATTRIBUTE(Name, name, Id) k##Name##AttrId = Id,
#include <Inventory/Xcvr/SlotDirAttributes.def>
  };

  // The collection of slots, keyed by slot identifier; its nodes are the
  // slots themselves.
  using XcvrSlotMap = Kiv::HashMap<Slot, Inventory::SlotId, Slot>;

  // An empty directory named `name` (`xum` 0, no notifiees, no parent).
  explicit SlotDir(Kiv::Name name);
  // Removes every slot as xcvrSlotDelAll does, then unlinks the notifiees.
  ~SlotDir() override;

  // Sets the runtime's nondestructing flag; a change is told as
  // onIsNondestructing().
  void isNondestructingIs(bool nondestructing) override;
  // Tells the notifiees onZeroReferences(); the argument is not used.
  void zeroReferencesIs(bool zero) override;
  // The type's descriptor, made on first use (never null).
  static Kiv::KivType* _fwkType();
  // The type's descriptor, as _fwkType().
  Kiv::KivType const* fwkType() const override;
  // The name of attribute `id` ("xcvrSlot" for 258, "xum" for 259); the
  // runtime's own attributes are named by the base.
  Kiv::String8 attributeString(Kiv::AttributeId id) const override;
  // "xcvrSlot" with a decimal slot number as key names that slot; a key
  // that is not a valid slot number names nothing.
  Kiv::Ptr<Kiv::Entity> kivChildEntity(Kiv::String8 const& attr, Kiv::String8 const& key) const override;
  // Attribute-log operations (attrlog/).
#include <Inventory/Xcvr/AttrLogOperations.def>

  // The slot filed under `slotId`, or null.
  Kiv::Ptr<Slot> xcvrSlot(Inventory::SlotId slotId) const;
  // The slot with that identifier, created (and told as onXcvrSlot) when
  // absent.  A slot that exists with another slot type is refused with the
  // name-in-use exception; the directory is then unchanged.
  Kiv::Ptr<Slot> xcvrSlotIs(Inventory::SlotId slotId, Kiv::String8 slotType);
  // Removes and returns the slot (null, telling nobody, when absent).  The
  // removed slot has no parent; the caller's pointer may be its last one.
  Kiv::Ptr<Slot> xcvrSlotDel(Inventory::SlotId slotId);
  // Removes the slot `it` stands on, as xcvrSlotDel(slotId) does; `it` can
  // still advance.  At the end, or on a slot removed already: null, telling
  // nobody.
  Kiv::Ptr<Slot> xcvrSlotDel(XcvrSlotMap::Iterator& it);
  // Removes every slot in iteration order, each told as onXcvrSlot(slotId).
  void xcvrSlotDelAll();
  // Tells the notifiees onXcvrSlot(slotId), whatever is filed there.
  void xcvrSlotNotify(Inventory::SlotId slotId);
  // Constructs and files a slot; no notification.  A slot identifier that
  // is filed already is refused with the name-in-use exception (the
  // directory is unchanged): use xcvrSlotIs to find or create.
  Kiv::Ptr<Slot> newXcvrSlot(Inventory::SlotId slotId, Kiv::String8 slotType);
  // The collection of slots itself, read only.
  XcvrSlotMap const& xcvrSlotMap() const noexcept { return xcvrSlot_; }
  // A read-only iterator over the slots, in iteration order.
  XcvrSlotMap::IteratorConst xcvrSlotIteratorConst() const { return XcvrSlotMap::IteratorConst(xcvrSlot_); }
  // The same, starting on the slot `from`, or else on the first slot after
  // where `from` would sort, or at the end.
  XcvrSlotMap::IteratorConst xcvrSlotIteratorConst(Inventory::SlotId from) const {
    return XcvrSlotMap::IteratorConst(xcvrSlot_, from);
  }
  // An iterator over the slots, in iteration order, that xcvrSlotDel
  // accepts.
  XcvrSlotMap::Iterator xcvrSlotIterator() { return XcvrSlotMap::Iterator(xcvrSlot_); }

  // Scalars.
// The compare, the store and the empty-list test are inline, so that an
// unobserved write costs no call; only a change somebody hears goes out of
// line (name##Changed, the change dispatch).
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  /** The directory's `name` (attribute `Id`). */           \
  Get name() const noexcept { return name##_; }             \
  /** Sets `name`; a change is told as `on##Name`. */       \
  void name##Is(Type v) {                                   \
    if (name##_ == v) return;                               \
    name##_ = std::move(v);                                 \
    if (!kivNotifieeList().empty()) name##Changed();        \
  }
#include <Inventory/Xcvr/SlotDirAttributes.def>

  // The registered notifiees (owned by nobody here).
  Kiv::ListRaw<NotifieeConst>& kivNotifieeList() const noexcept { return notifiees_; }

 private:
  // The attributes' fields, in identifier order.
#define VANTRO_DIRECTORY(Name, name, Key, Id) Name##Map name##_;
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  Type name##_{Init};                                       \
  void name##Changed();
#include <Inventory/Xcvr/SlotDirAttributes.def>
  mutable Kiv::ListRaw<NotifieeConst> notifiees_;
};

// A new, unattached directory named `name`.
Kiv::Ptr<SlotDir> slotDirFactory(Kiv::Name name);

// Observer of a directory.  Every callback's default does nothing; the
// keyed `onXcvrSlot(slotId)` is the one the directory calls.
class SlotDir::NotifieeConst : public Kiv::internal::TypedNotifiee<SlotDir, SlotDir::NotifieeConst> {
 public:
  // Told after the directory's nondestructing flag changed.
  virtual void onIsNondestructing() {}
#define VANTRO_DIRECTORY(Name, name, Key, Id)                      \
  /** Told after the slot under the key was created or removed. */ \
  virtual void on##Name(Key) {}                                    \
  /** Runtime form of `on##Name`; the directory never calls it. */ \
  virtual void on##Name##kivImmediate() {}                         \
  /** Unkeyed form of `on##Name`; the directory never calls it. */ \
  virtual void on##Name() {}
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  /** Told after `name` changed. */                         \
  virtual void on##Name() {}
#include <Inventory/Xcvr/SlotDirAttributes.def>

  // Collection key state (the key starts at the smallest slot identifier).
#define VANTRO_DIRECTORY(Name, name, Key, Id)           \
  /** The deferred-notification key state of `name`. */ \
  internal::KivKeyState<Key> kiv##Name;
#include <Inventory/Xcvr/SlotDirAttributes.def>
};

// The mutable-observer variant of SlotDir::NotifieeConst, with the same
// callbacks.
class SlotDir::Notifiee : public SlotDir::NotifieeConst {
 public:
  ~Notifiee() override;
};

// Reads a reference to a SlotDir in its text form (None, or the quoted path of
// the entity, see <Kiv/EntityText.h>).  A path naming no entity raises
// Kiv::RangeException; one naming an entity of another type, the runtime's
// cannot-convert error.
Kiv::Ptr<SlotDir> sequenceToValue(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end,
                                  Kiv::Ptr<SlotDir>*);

}  // namespace Inventory::Xcvr
