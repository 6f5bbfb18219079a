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

  using XcvrSlotMap = Kiv::HashMap<Slot, Inventory::SlotId, Slot>;

  explicit SlotDir(Kiv::Name name);
  ~SlotDir() override;

  void isNondestructingIs(bool nondestructing) override;
  void zeroReferencesIs(bool zero) override;
  // The type's descriptor, made on first use (never null).
  static Kiv::KivType* _fwkType();
  Kiv::KivType const* fwkType() const override;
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
  Kiv::Ptr<Slot> xcvrSlotDel(XcvrSlotMap::Iterator& it);
  void xcvrSlotDelAll();
  void xcvrSlotNotify(Inventory::SlotId slotId);
  // Constructs and files a slot; no notification.  A slot identifier that
  // is filed already is refused with the name-in-use exception (the
  // directory is unchanged): use xcvrSlotIs to find or create.
  Kiv::Ptr<Slot> newXcvrSlot(Inventory::SlotId slotId, Kiv::String8 slotType);
  XcvrSlotMap const& xcvrSlotMap() const noexcept { return xcvrSlot_; }
  XcvrSlotMap::IteratorConst xcvrSlotIteratorConst() const { return XcvrSlotMap::IteratorConst(xcvrSlot_); }
  XcvrSlotMap::IteratorConst xcvrSlotIteratorConst(Inventory::SlotId from) const {
    return XcvrSlotMap::IteratorConst(xcvrSlot_, from);
  }
  XcvrSlotMap::Iterator xcvrSlotIterator() { return XcvrSlotMap::Iterator(xcvrSlot_); }

  // Scalars.
// The compare, the store and the empty-list test are inline, so that an
// unobserved write costs no call; only a change somebody hears goes out of
// line (name##Changed, the change dispatch).
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  Get name() const noexcept { return name##_; }             \
  void name##Is(Type v) {                                   \
    if (name##_ == v) return;                               \
    name##_ = std::move(v);                                 \
    if (!kivNotifieeList().empty()) name##Changed();        \
  }
#include <Inventory/Xcvr/SlotDirAttributes.def>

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

class SlotDir::NotifieeConst : public Kiv::internal::TypedNotifiee<SlotDir, SlotDir::NotifieeConst> {
 public:
  virtual void onIsNondestructing() {}
#define VANTRO_DIRECTORY(Name, name, Key, Id) \
  virtual void on##Name(Key) {}               \
  virtual void on##Name##kivImmediate() {}    \
  virtual void on##Name() {}
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  virtual void on##Name() {}
#include <Inventory/Xcvr/SlotDirAttributes.def>

  // Collection key state (the key starts at the smallest slot identifier).
#define VANTRO_DIRECTORY(Name, name, Key, Id) internal::KivKeyState<Key> kiv##Name;
#include <Inventory/Xcvr/SlotDirAttributes.def>
};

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
