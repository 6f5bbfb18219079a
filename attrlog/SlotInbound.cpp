// Slot::KivNboAttrLogSa::handleAttrDeserialization: the slot's rows,
// expanded from its attribute list, each reading its payload with the
// value types' codecs (value/LogCodec.h, where the payloads' grammar is).
// The shared steps (mode, admission, selector and sync-mode records,
// string pieces, child creation) are attrlog/CommonInbound.h's.  The one
// row written by hand is the transceiver's: a child record (u32 slotId,
// then the child's entity id, left in the input for the child echo) or
// its removal (-264, nothing).  Every other identifier goes to the
// runtime base.
#include <Inventory/Port.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/Xcvr.h>

#include "attrlog/CommonInbound.h"
#include "attrlog/SlotAttrLog.h"
#include "attrlog/XcvrAttrLog.h"

namespace Inventory::Xcvr {

namespace {

using namespace internal::attrlog::inbound;
using Adapter = Slot::KivNboAttrLogSa;

// The transceiver, present (264) or removed (-264).
void xcvrRow(Record& r, Adapter& sa, Slot& slot) {
  if (r.id < 0) {
    applyOrAnnounce(
        r, [&] { sa.xcvrNboAttrLogAdapterDel(slot.xcvrDel()); }, [&] { sa.onXcvr(); });
    return;
  }
  Inventory::SlotId const slotId = decode<Inventory::SlotId>(r);
  r.skipToRecordSize();
  if (!r.apply) {
    sa.onXcvr();
    return;
  }
  applySingleChild(
      r, [&] { slot.xcvrIs(slotId); }, [&] { return slot.xcvr(); }, [&] { slot.xcvrDel(); },
      [&] { sa.onXcvr(); }, [&](Kiv::Ptr<Xcvr> const& old) { sa.xcvrNboAttrLogAdapterDel(old); });
  sa.xcvrDoomDel();
}

bool decodeRow(Record& r) {
  auto& sa = static_cast<Adapter&>(r.sa);
  auto& e = static_cast<Slot&>(r.entity);
  switch (r.id) {
    case Kiv::Entity::kIsNondestructingAttrId:
      scalarRow<bool>(
          r, [&](bool v) { e.isNondestructingIs(v); }, [&] { sa.onIsNondestructing(); });
      return true;
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  case Id:                                                  \
    VANTRO_INBOUND_ROW_##Log(Name, name, Type) return true;
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) \
  case Id:                                                                \
  case -Id:                                                               \
    VANTRO_INBOUND_ROW_collection(Name, name, Key, Value) return true;
#define VANTRO_CHILD(Name, name, Type, Id) \
  case Id:                                 \
  case -Id:                                \
    name##Row(r, sa, e);                   \
    return true;
#include <Inventory/Xcvr/SlotAttributes.def>
    default:
      return false;
  }
}

}  // namespace

void Slot::KivNboAttrLogSa::handleAttrDeserialization(Kiv::AttributeId attr, DeserializationOptions options,
                                                      unsigned int size,
                                                      Kiv::Ptr<Kiv::NboAttrLog::In> const& in) {
  deserialize<&decodeRow>(*this, slot(), attr, options, size, in, Slot::kXcvrAttrId, applyingRecord_);
}

}  // namespace Inventory::Xcvr
