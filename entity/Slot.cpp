#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/Xcvr.h>

#include "entity/Collection.h"
#include "entity/Dispatch.h"
#include "entity/RuntimeOps.h"
#include "schema/Schema.h"

namespace Inventory::Xcvr {

namespace {
using schema::TypeIndex;
#define VANTRO_ATTRIBUTE(Name, name, Id) \
  static_assert(Slot::k##Name##AttrId == schema::attributeId(TypeIndex::Slot, #name));
#include <Inventory/Xcvr/SlotAttributes.def>

using internal::deleteEntry;
using internal::deleteKey;
using internal::entryValue;
using internal::newEntry;
using internal::notifyChange;
using internal::setEntry;
}  // namespace

Slot::Slot(Inventory::SlotId slotId, Kiv::String8 slotType)
    : Kiv::Entity(Kiv::Name()), slotId_(slotId), slotType_(std::move(slotType)) {}

Slot::~Slot() {
  // A notifiee's failing onNotificationException leaves a mutator, but it
  // cannot leave a destructor: the removal stands and destruction goes on.
  try {
    xcvrDel();
  } catch (...) {
  }
  NotifieeConst::kivNotifierDestroyed(notifiees_);
  // The members then go in reverse declaration order: the directory link,
  // the collections (trace lengths, lanes, ports), the transceiver field,
  // SMBus identifiers, the strings, and last the entity base.
}

void Slot::isNondestructingIs(bool nondestructing) { internal::isNondestructingIs(*this, nondestructing); }
void Slot::zeroReferencesIs(bool) { internal::zeroReferencesIs(*this); }
Kiv::String8 Slot::attributeString(Kiv::AttributeId id) const {
  return internal::attributeString<Kiv::Entity>(*this, TypeIndex::Slot, kSlotIdAttrId, id);
}

Kiv::String8 Slot::kivChildKey() const { return Kiv::format("%u", slotId_.value()); }

// --- scalars --------------------------------------------------------------

#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log)                                       \
  void Slot::name##Changed() {                                                                    \
    internal::notifyChange<NotifieeConst>(notifiees_, k##Name##AttrId, &NotifieeConst::on##Name); \
  }
#include <Inventory/Xcvr/SlotAttributes.def>

// --- transceiver ----------------------------------------------------------

Kiv::Ptr<Xcvr> Slot::xcvr() const { return xcvr_; }

Kiv::Ptr<Xcvr> Slot::newXcvr(Inventory::SlotId slotId) {
  Kiv::Ptr<Xcvr> x = Kiv::make<Xcvr>(slotId);
  x->parentAttrIdIs(kXcvrAttrId);
  x->parentIs(Kiv::Ptr<Kiv::Entity>(this));
  return x;
}

Kiv::Ptr<Xcvr> Slot::xcvrIs(Inventory::SlotId slotId) {
  if (xcvr_ && !(xcvr_->slotId() != slotId)) return xcvr_;
  if (xcvr_) xcvr_->parentIs(nullptr);
  Kiv::Ptr<Xcvr> placed = newXcvr(slotId);
  xcvr_ = placed;
  notifyChange<NotifieeConst>(notifiees_, kXcvrAttrId, &NotifieeConst::onXcvr);
  // The new transceiver, even if a notifiee has replaced or removed it
  // meanwhile.
  return Kiv::ValidPtr<Xcvr>(placed);
}

Kiv::Ptr<Xcvr> Slot::xcvrDel() {
  if (!xcvr_) return nullptr;
  Kiv::Ptr<Xcvr> old = std::move(xcvr_);
  old->parentIs(nullptr);
  notifyChange<NotifieeConst>(notifiees_, kXcvrAttrId, &NotifieeConst::onXcvr);
  return old;
}

// --- keyed collections ----------------------------------------------------
//
// The five collections share one shape: each named operation is a call
// into entity/Collection.h (setEntry never stores a null entity reference:
// it removes the entry instead).

// name##Notify comes first and is inlined where it is used, so that a
// change nobody observes costs the list's empty test and no call.
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id)                    \
  [[gnu::always_inline]] inline void Slot::name##Notify(Key key) {                           \
    notifyChange<NotifieeConst>(notifiees_, k##Name##AttrId, &NotifieeConst::on##Name, key); \
  }                                                                                          \
  Value Slot::name(Key key) const { return entryValue(name##_, key); }                       \
  void Slot::name##Is(Key key, ValueArg value) {                                             \
    if (setEntry(name##_, key, value)) name##Notify(key);                                    \
  }                                                                                          \
  Kiv::Ptr<Slot::Kiv##Name> Slot::new##Name(Key key, ValueArg value) {                       \
    return newEntry(name##_, key, value);                                                    \
  }                                                                                          \
  Value Slot::name##Del(Key key) {                                                           \
    return deleteKey(name##_, key, [this](Key k) { name##Notify(k); });                      \
  }                                                                                          \
  Value Slot::name##Del(Name##Map::Iterator& it) {                                           \
    return deleteEntry(name##_, it.ptr(), [this](Key k) { name##Notify(k); });               \
  }                                                                                          \
  void Slot::name##DelAll() {                                                                \
    for (Name##Map::Iterator it(name##_); !it.atEnd(); it.advance()) name##Del(it);          \
  }
#include <Inventory/Xcvr/SlotAttributes.def>

Slot::Notifiee::~Notifiee() = default;

}  // namespace Inventory::Xcvr
