#include <Inventory/Xcvr/SlotDir.h>
#include <Kiv/Text.h>

#include "entity/Dispatch.h"
#include "entity/RuntimeOps.h"
#include "schema/Schema.h"

namespace Inventory::Xcvr {

namespace {
using schema::TypeIndex;
#define VANTRO_ATTRIBUTE(Name, name, Id) \
  static_assert(SlotDir::k##Name##AttrId == schema::attributeId(TypeIndex::SlotDir, #name));
#include <Inventory/Xcvr/SlotDirAttributes.def>

// Removes `s` from `map`, detaches it and tells `notify(slotId)`; returns
// it.  A null `s`, or a slot that is not filed in `map` (an iterator still
// standing on a slot removed already, or on another directory's slot),
// changes nothing, tells nobody and yields null.
template <class Notify>
Kiv::Ptr<Slot> unfile(SlotDir::XcvrSlotMap& map, Slot* s, Notify&& notify) {
  Kiv::Ptr<Slot> slot(s);
  if (!slot || !map.deleteMember(slot)) return nullptr;
  slot->parentIs(nullptr);
  notify(slot->slotId());
  return slot;
}
}  // namespace

SlotDir::SlotDir(Kiv::Name name) : Kiv::Entity(std::move(name)) {}

SlotDir::~SlotDir() {
  // Every removal is told while the notifiees are still registered, as
  // xcvrSlotDelAll does.  A notifiee's failing onNotificationException
  // cannot leave a destructor: the slot is detached by then, and the
  // remaining slots are still removed and told.
  for (XcvrSlotMap::Iterator it(xcvrSlot_); !it.atEnd(); it.advance()) {
    try {
      xcvrSlotDel(it);
    } catch (...) {
    }
  }
  NotifieeConst::kivNotifierDestroyed(notifiees_);
  // The collection (already empty) then frees its buckets.
}

void SlotDir::isNondestructingIs(bool nondestructing) { internal::isNondestructingIs(*this, nondestructing); }
void SlotDir::zeroReferencesIs(bool) { internal::zeroReferencesIs(*this); }
Kiv::String8 SlotDir::attributeString(Kiv::AttributeId id) const {
  return internal::attributeString<Kiv::Entity>(*this, TypeIndex::SlotDir, kXcvrSlotAttrId, id);
}

Kiv::Ptr<Slot> SlotDir::xcvrSlot(Inventory::SlotId slotId) const { return xcvrSlot_.find(slotId); }

Kiv::Ptr<Slot> SlotDir::newXcvrSlot(Inventory::SlotId slotId, Kiv::String8 slotType) {
  // Filing a second slot under a taken key would leave two slots with one
  // identifier, one of them unreachable: refused, the directory unchanged.
  if (xcvrSlot_.find(slotId)) {
    Kiv::throwNameInUseException(
        Kiv::format("slot %u is filed already: newXcvrSlot files only new slots", slotId.value()));
  }
  Kiv::Ptr<Slot> slot = Kiv::make<Slot>(slotId, std::move(slotType));
  slot->parentAttrIdIs(kXcvrSlotAttrId);
  xcvrSlot_.newMember(slot);
  slot->parentIs(Kiv::Ptr<Kiv::Entity>(this));
  return slot;
}

Kiv::Ptr<Slot> SlotDir::xcvrSlotIs(Inventory::SlotId slotId, Kiv::String8 slotType) {
  if (Slot* existing = xcvrSlot_.find(slotId)) {
    if (existing->slotType() == slotType) return existing;
    Kiv::throwNameInUseException(
        Kiv::String8("Reinstantiating the entity with name ") + Kiv::valueToStrep(existing->name()) +
        " where constructor parameter attribute _slotType has a different value of " +
        Kiv::valueToStrep(slotType) + " than the current value of " +
        Kiv::valueToStrep(existing->slotType()) + " not allowed");
  }
  Kiv::Ptr<Slot> slot = newXcvrSlot(slotId, std::move(slotType));
  xcvrSlotNotify(slotId);
  return Kiv::ValidPtr<Slot>(slot);
}

Kiv::Ptr<Slot> SlotDir::xcvrSlotDel(Inventory::SlotId slotId) {
  return unfile(xcvrSlot_, xcvrSlot_.find(slotId), [this](Inventory::SlotId id) { xcvrSlotNotify(id); });
}

Kiv::Ptr<Slot> SlotDir::xcvrSlotDel(XcvrSlotMap::Iterator& it) {
  return unfile(xcvrSlot_, it.ptr(), [this](Inventory::SlotId id) { xcvrSlotNotify(id); });
}

void SlotDir::xcvrSlotDelAll() {
  for (XcvrSlotMap::Iterator it(xcvrSlot_); !it.atEnd(); it.advance()) xcvrSlotDel(it);
}

void SlotDir::xcvrSlotNotify(Inventory::SlotId slotId) {
  internal::notifyChange<NotifieeConst>(notifiees_, kXcvrSlotAttrId, &NotifieeConst::onXcvrSlot, slotId);
}

#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log)                                       \
  void SlotDir::name##Changed() {                                                                 \
    internal::notifyChange<NotifieeConst>(notifiees_, k##Name##AttrId, &NotifieeConst::on##Name); \
  }
#include <Inventory/Xcvr/SlotDirAttributes.def>

SlotDir::Notifiee::~Notifiee() = default;

}  // namespace Inventory::Xcvr
