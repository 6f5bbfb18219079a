// SlotDir::KivNboAttrLogSa::handleAttrDeserialization: the directory's rows,
// expanded from its attribute list with the value types' codecs
// (value/LogCodec.h).  The shared steps are attrlog/CommonInbound.h's.  The
// row written by hand is the slots': a slot (u32 slotId, the whole string
// slotType, then the slot's entity id, left in the input for the child
// echo) or its removal (-258, u32 slotId).  Slot identifiers outside
// 1..1024 raise the range exception before anything changes.  Every other
// identifier goes to the runtime base.
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>

#include "attrlog/CommonInbound.h"
#include "attrlog/SlotDirAttrLog.h"

namespace Inventory::Xcvr {

namespace {

using namespace internal::attrlog::inbound;
using Adapter = SlotDir::KivNboAttrLogSa;

// A slot the peer announced, apply mode, after its payload was read: the
// slot is found or created under the peer's entity id (the child echo
// binds its adapter).  A slot filed with another slot type is replaced:
// removed (its adapter on this log unmounted, so that it frees the id it
// held and the slot), then created again with the peer's type; the
// name-in-use refusal does not reach the caller.  Each creation runs under
// the DeserializingEidAnchor and with the read position at the child's id.
void applySlot(Record& r, Adapter& sa, SlotDir& dir, Inventory::SlotId slotId, Kiv::String8 const& slotType) {
  In& in = *r.in;
  std::size_t const at = in.position();
  Kiv::EntityId const id = r.peekEntityId();
  refuseTakenId(r, dir.xcvrSlot(slotId).ptr(), id);
  Kiv::Ptr<Slot> slot;
  bool typeDiffers = false;
  {
    Kiv::MsgChannel::DeserializingEidAnchor anchor(id, &dir);
    {
      Kiv::Expect expect(Kiv::NameInUseException::kId);
      try {
        slot = dir.xcvrSlotIs(slotId, slotType);
      } catch (Kiv::NameInUseException const&) {
        typeDiffers = true;
      }
    }
    if (!typeDiffers && r.suppressEcho()) {
      // The slot was there with this type: re-bind its adapter to the id.
      in.positionIs(at);
      if (r.demux) r.demux->checkEphemeralEntityDeletion(dir.xcvrSlot(slotId).ptr(), r.peekEntityId(), true);
      sa.onXcvrSlot(slotId);
    }
  }
  if (typeDiffers) {
    sa.xcvrSlotNboAttrLogAdapterDel(dir.xcvrSlotDel(slotId));
    r.suppressEchoIs(true);
    in.positionIs(at);
    Kiv::MsgChannel::DeserializingEidAnchor anchor(id, &dir);
    slot = dir.xcvrSlotIs(slotId, slotType);
  }
  if (slot) {
    slot->kivMarkedForDeletionIs(false);
    sa.xcvrSlotDoomDel(slotId);
  }
  requireBound(r, slot.ptr(), id);
  r.channelModeIs(kChannelModeDecoded);
}

// The slots, present (258) or removed (-258).
void xcvrSlotRow(Record& r, Adapter& sa, SlotDir& dir) {
  Inventory::SlotId const slotId = decode<Inventory::SlotId>(r);
  if (r.id < 0) {
    applyOrAnnounce(
        r, [&] { sa.xcvrSlotNboAttrLogAdapterDel(dir.xcvrSlotDel(slotId)); }, [&] { sa.onXcvrSlot(slotId); });
    return;
  }
  Kiv::String8 const slotType = decode<Kiv::String8>(r);
  r.skipToRecordSize();
  if (r.apply) {
    applySlot(r, sa, dir, slotId, slotType);
  } else {
    Kiv::Expect expect(Kiv::NameInUseException::kId);
    sa.onXcvrSlot(slotId);
  }
}

bool decodeRow(Record& r) {
  auto& sa = static_cast<Adapter&>(r.sa);
  auto& e = static_cast<SlotDir&>(r.entity);
  switch (r.id) {
    case Kiv::Entity::kIsNondestructingAttrId:
      scalarRow<bool>(
          r, [&](bool v) { e.isNondestructingIs(v); }, [&] { sa.onIsNondestructing(); });
      return true;
#define VANTRO_DIRECTORY(Name, name, Key, Id) \
  case Id:                                    \
  case -Id:                                   \
    name##Row(r, sa, e);                      \
    return true;
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  case Id:                                                  \
    VANTRO_INBOUND_ROW_##Log(Name, name, Type) return true;
#include <Inventory/Xcvr/SlotDirAttributes.def>
    default:
      return false;
  }
}

}  // namespace

void SlotDir::KivNboAttrLogSa::handleAttrDeserialization(Kiv::AttributeId attr,
                                                         DeserializationOptions options, unsigned int size,
                                                         Kiv::Ptr<Kiv::NboAttrLog::In> const& in) {
  deserialize<&decodeRow>(*this, dir(), attr, options, size, in, SlotDir::kXcvrSlotAttrId, applyingRecord_);
}

}  // namespace Inventory::Xcvr
