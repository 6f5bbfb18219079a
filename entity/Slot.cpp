#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/Xcvr.h>

#include "entity/Collection.h"
#include "schema/Schema.h"

namespace Inventory::Xcvr {

namespace {
using schema::TypeIndex;
static_assert(Slot::kSlotIdAttrId == schema::attributeId(TypeIndex::Slot, "slotId"));
static_assert(Slot::kSlotTypeAttrId == schema::attributeId(TypeIndex::Slot, "slotType"));
static_assert(Slot::kDerivedNameAttrId == schema::attributeId(TypeIndex::Slot, "derivedName"));
static_assert(Slot::kMboDeviceAttrId == schema::attributeId(TypeIndex::Slot, "mboDevice"));
static_assert(Slot::kSmbusDeviceIdAttrId == schema::attributeId(TypeIndex::Slot, "smbusDeviceId"));
static_assert(Slot::kMdioPortAddressAttrId == schema::attributeId(TypeIndex::Slot, "mdioPortAddress"));
static_assert(Slot::kXcvrAttrId == schema::attributeId(TypeIndex::Slot, "xcvr"));
static_assert(Slot::kPortAttrId == schema::attributeId(TypeIndex::Slot, "port"));
static_assert(Slot::kXcvrSlotCapabilitiesAttrId ==
              schema::attributeId(TypeIndex::Slot, "xcvrSlotCapabilities"));
static_assert(Slot::kLaneToChannelMappingAttrId ==
              schema::attributeId(TypeIndex::Slot, "laneToChannelMapping"));
static_assert(Slot::kScaledXcvrRxTraceLengthAttrId ==
              schema::attributeId(TypeIndex::Slot, "scaledXcvrRxTraceLength"));
static_assert(Slot::kScaledXcvrTxTraceLengthAttrId ==
              schema::attributeId(TypeIndex::Slot, "scaledXcvrTxTraceLength"));

using internal::deleteEntry;
using internal::entryValue;
using internal::newEntry;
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

template <class... Args>
void Slot::notify(Kiv::AttributeId id, void (NotifieeConst::*callback)(std::type_identity_t<Args>...),
                  Args const&... args) {
  // Tested here, inline, so that a change nobody observes costs no call.
  if (notifiees_.empty()) return;
  Kiv::internal::dispatch(notifiees_, id, [&](NotifieeConst& n) { (n.*callback)(args...); });
}

void Slot::isNondestructingIs(bool nondestructing) {
  if (nondestructing == isNondestructing()) return;
  Kiv::Entity::isNondestructingIs(nondestructing);
  notify(kIsNondestructingAttrId, &NotifieeConst::onIsNondestructing);
}

void Slot::zeroReferencesIs(bool) {
  Kiv::internal::dispatch(notifiees_, kZeroReferencesAttrId, [](NotifieeConst& n) { n.onZeroReferences(); });
}

Kiv::String8 Slot::attributeString(Kiv::AttributeId id) const {
  if (id >= kSlotIdAttrId) {
    if (char const* name = schema::attributeName(TypeIndex::Slot, id)) return name;
  }
  return Kiv::Entity::attributeString(id);
}

Kiv::String8 Slot::kivChildKey() const { return Kiv::format("%u", slotId_.value()); }
bool Slot::kivHasAttrLogInterface() const { return true; }

// --- scalars --------------------------------------------------------------

void Slot::derivedNameIs(Kiv::String8 v) {
  if (v == derivedName_) return;
  derivedName_ = std::move(v);
  notify(kDerivedNameAttrId, &NotifieeConst::onDerivedName);
}

void Slot::mboDeviceIs(MboDevice v) {
  if (v == mboDevice_) return;
  mboDevice_ = v;
  notify(kMboDeviceAttrId, &NotifieeConst::onMboDevice);
}

void Slot::mdioPortAddressIs(Hardware::Mdio::PortAddr v) {
  if (v == mdioPortAddress_) return;
  mdioPortAddress_ = v;
  notify(kMdioPortAddressAttrId, &NotifieeConst::onMdioPortAddress);
}

void Slot::xcvrSlotCapabilitiesIs(XcvrSlotCapabilities v) {
  if (v == xcvrSlotCapabilities_) return;
  xcvrSlotCapabilities_ = v;
  notify(kXcvrSlotCapabilitiesAttrId, &NotifieeConst::onXcvrSlotCapabilities);
}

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
  notify(kXcvrAttrId, &NotifieeConst::onXcvr);
  // The new transceiver, even if a notifiee has replaced or removed it
  // meanwhile.
  return Kiv::ValidPtr<Xcvr>(placed);
}

Kiv::Ptr<Xcvr> Slot::xcvrDel() {
  if (!xcvr_) return nullptr;
  Kiv::Ptr<Xcvr> old = std::move(xcvr_);
  old->parentIs(nullptr);
  notify(kXcvrAttrId, &NotifieeConst::onXcvr);
  return old;
}

// --- keyed collections ----------------------------------------------------
//
// The five collections share one shape; the macro below spells out the
// named operations of one of them, each a call into entity/Collection.h.

#define VANTRO_SLOT_COLLECTION(Name, name, Map, KeyT, ValueT, ValueArg, AttrId)          \
  ValueT Slot::name(KeyT key) const { return entryValue(name##_, key); }                 \
  Kiv::Ptr<Slot::Kiv##Name> Slot::new##Name(KeyT key, ValueArg value) {                  \
    return newEntry(name##_, key, value);                                                \
  }                                                                                      \
  ValueT Slot::name##Del(KeyT key) {                                                     \
    return deleteEntry(name##_, name##_.find(key), [this](KeyT k) { name##Notify(k); }); \
  }                                                                                      \
  ValueT Slot::name##Del(Map::Iterator& it) {                                            \
    return deleteEntry(name##_, it.ptr(), [this](KeyT k) { name##Notify(k); });          \
  }                                                                                      \
  void Slot::name##DelAll() {                                                            \
    for (Map::Iterator it(name##_); !it.atEnd(); it.advance()) name##Del(it);            \
  }                                                                                      \
  void Slot::name##Notify(KeyT key) { notify(AttrId, &NotifieeConst::on##Name, key); }

VANTRO_SLOT_COLLECTION(SmbusDeviceId, smbusDeviceId, SmbusDeviceIdMap, unsigned char, Hardware::SmbusDeviceId,
                       Hardware::SmbusDeviceId, kSmbusDeviceIdAttrId)
VANTRO_SLOT_COLLECTION(Port, port, PortMap, unsigned int, Kiv::Ptr<Inventory::Port>,
                       Kiv::Ptr<Inventory::Port> const&, kPortAttrId)
VANTRO_SLOT_COLLECTION(LaneToChannelMapping, laneToChannelMapping, LaneToChannelMappingMap, LaneId,
                       ChannelDesc, ChannelDesc, kLaneToChannelMappingAttrId)
VANTRO_SLOT_COLLECTION(ScaledXcvrRxTraceLength, scaledXcvrRxTraceLength, ScaledXcvrRxTraceLengthMap,
                       unsigned char, float, float, kScaledXcvrRxTraceLengthAttrId)
VANTRO_SLOT_COLLECTION(ScaledXcvrTxTraceLength, scaledXcvrTxTraceLength, ScaledXcvrTxTraceLengthMap,
                       unsigned char, float, float, kScaledXcvrTxTraceLengthAttrId)

#undef VANTRO_SLOT_COLLECTION

void Slot::smbusDeviceIdIs(unsigned char key, Hardware::SmbusDeviceId value) {
  if (setEntry(smbusDeviceId_, key, value)) smbusDeviceIdNotify(key);
}

void Slot::laneToChannelMappingIs(LaneId key, ChannelDesc value) {
  if (setEntry(laneToChannelMapping_, key, value)) laneToChannelMappingNotify(key);
}

void Slot::scaledXcvrRxTraceLengthIs(unsigned char key, float value) {
  if (setEntry(scaledXcvrRxTraceLength_, key, value)) scaledXcvrRxTraceLengthNotify(key);
}

void Slot::scaledXcvrTxTraceLengthIs(unsigned char key, float value) {
  if (setEntry(scaledXcvrTxTraceLength_, key, value)) scaledXcvrTxTraceLengthNotify(key);
}

// A null port is never stored: assigning null removes the entry.
void Slot::portIs(unsigned int key, Kiv::Ptr<Inventory::Port> const& value) {
  KivPort* n = port_.find(key);
  if (n) {
    if (n->value() == value) return;
    if (value) {
      n->valueIs(value);
    } else {
      port_.deleteMember(n);
    }
  } else {
    if (!value) return;
    newPort(key, value);
  }
  portNotify(key);
}

Slot::Notifiee::~Notifiee() = default;

}  // namespace Inventory::Xcvr
