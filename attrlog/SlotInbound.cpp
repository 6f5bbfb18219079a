// Slot::KivNboAttrLogSa::handleAttrDeserialization: the slot's rows.  The
// shared steps (mode, admission, selector and sync-mode records, string
// pieces, child creation) are attrlog/InboundCommon.h's.
//
// Payload of each row, in read order (what the outbound side writes):
//   6     bool                       isNondestructing
//   260   one string piece           derivedName
//   261   u32                        mboDevice (unknown numbers counted, kept)
//   ±262  u8 key [, u8 id]           smbusDeviceId entry / removal
//   263   u8                         mdioPortAddress
//   264   u32 slotId, u64 child id   xcvr present (the id is left for the echo)
//   -264  nothing                    xcvr removed
//   ±265  u32 key [, entity ref]     port entry (a null port removes) / removal
//   266   3 bools                    xcvrSlotCapabilities
//   ±267  u8 lane [, u8 tx, u8 rx]   laneToChannelMapping (lane 0..11 enforced)
//   ±268  u8 key [, float]           scaledXcvrRxTraceLength
//   ±269  u8 key [, float]           scaledXcvrTxTraceLength
// Every other identifier goes to the runtime base.
#include <Hardware/Mdio/PortAddr.h>
#include <Hardware/SmbusDeviceId.h>
#include <Inventory/Port.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>

#include "attrlog/InboundCommon.h"
#include "attrlog/SlotAttrLog.h"
#include "attrlog/XcvrAttrLog.h"

namespace Inventory::Xcvr {

namespace {

using namespace internal::attrlog::inbound;
using Adapter = Slot::KivNboAttrLogSa;

// A keyed entry (`id` > 0: key then value; < 0: key only), shared by the
// four collections of plain values.  `set(key, value)` and `del(key)` are
// the slot's mutators, `undoom(key)` forgets the adapter's doom of an
// entry the peer sent again, `announce(key)` the adapter's callback.
template <class Key, class Value, class ReadKey, class ReadValue, class Set, class Del, class Undoom,
          class Announce>
void entry(Record& r, ReadKey&& readKey, ReadValue&& readValue, Set&& set, Del&& del, Undoom&& undoom,
           Announce&& announce) {
  Key const key = readKey();
  if (r.id > 0) {
    Value const value = readValue();
    applyOrAnnounce(
        r,
        [&] {
          set(key, value);
          undoom(key);
        },
        [&] { announce(key); });
  } else {
    applyOrAnnounce(
        r, [&] { del(key); }, [&] { announce(key); });
  }
}

bool rows(Record& r) {
  auto& sa = static_cast<Adapter&>(r.sa);
  auto& slot = static_cast<Slot&>(r.entity);
  In& in = *r.in;
  auto u8 = [&in] { return in.nextU8(); };
  switch (r.id) {
    case Kiv::Entity::kIsNondestructingAttrId: {
      bool const v = in.nextbool();
      applyOrAnnounce(
          r, [&] { slot.isNondestructingIs(v); }, [&] { sa.onIsNondestructing(); });
      return true;
    }
    case Slot::kDerivedNameAttrId:
      stringRow(
          r, [&](Kiv::String8 v) { slot.derivedNameIs(std::move(v)); }, [&] { sa.onDerivedName(); });
      return true;
    case Slot::kMboDeviceAttrId: {
      MboDevice const v =
          enumValue<MboDevice>(r, in.nextU32(), [](std::uint32_t n) { return MboDeviceInstance(n); });
      applyOrAnnounce(
          r, [&] { slot.mboDeviceIs(v); }, [&] { sa.onMboDevice(); });
      return true;
    }
    case Slot::kSmbusDeviceIdAttrId:
    case -Slot::kSmbusDeviceIdAttrId:
      entry<unsigned char, Hardware::SmbusDeviceId>(
          r, u8, [&] { return Hardware::SmbusDeviceId(in.nextU8()); },
          [&](unsigned char k, Hardware::SmbusDeviceId v) { slot.smbusDeviceIdIs(k, v); },
          [&](unsigned char k) { slot.smbusDeviceIdDel(k); },
          [&](unsigned char k) { sa.smbusDeviceIdDoomDel(k); },
          [&](unsigned char k) { sa.onSmbusDeviceId(k); });
      return true;
    case Slot::kMdioPortAddressAttrId: {
      Hardware::Mdio::PortAddr const v(in.nextU8());
      applyOrAnnounce(
          r, [&] { slot.mdioPortAddressIs(v); }, [&] { sa.onMdioPortAddress(); });
      return true;
    }
    case Slot::kXcvrAttrId: {
      Inventory::SlotId const slotId(in.nextU32());
      r.skipToRecordSize();
      if (!r.apply) {
        sa.onXcvr();
        return true;
      }
      applySingleChild(
          r, [&] { slot.xcvrIs(slotId); }, [&] { return slot.xcvr(); }, [&] { slot.xcvrDel(); },
          [&] { sa.onXcvr(); }, [&](Kiv::Ptr<Xcvr> const& old) { sa.xcvrNboAttrLogAdapterDel(old); });
      sa.xcvrDoomDel();
      return true;
    }
    case -Slot::kXcvrAttrId:
      applyOrAnnounce(
          r, [&] { sa.xcvrNboAttrLogAdapterDel(slot.xcvrDel()); }, [&] { sa.onXcvr(); });
      return true;
    case Slot::kPortAttrId: {
      unsigned int const key = in.nextU32();
      Kiv::Ptr<Inventory::Port> const port = in.nextEntity<Inventory::Port>();
      r.channelModeIs(kChannelModeDecoded);
      applyOrAnnounce(
          r,
          [&] {
            // A reference to nothing removes the entry: then nothing is
            // left whose doom could be forgotten.
            slot.portIs(key, port);
            if (slot.portMap().find(key)) sa.portDoomDel(key);
          },
          [&] { sa.onPort(key); });
      return true;
    }
    case -Slot::kPortAttrId: {
      unsigned int const key = in.nextU32();
      applyOrAnnounce(
          r, [&] { slot.portDel(key); }, [&] { sa.onPort(key); });
      return true;
    }
    case Slot::kXcvrSlotCapabilitiesAttrId: {
      XcvrSlotCapabilities const v(r.in.ptr(), Kiv::StreamBogon{});
      applyOrAnnounce(
          r, [&] { slot.xcvrSlotCapabilitiesIs(v); }, [&] { sa.onXcvrSlotCapabilities(); });
      return true;
    }
    case Slot::kLaneToChannelMappingAttrId:
    case -Slot::kLaneToChannelMappingAttrId:
      entry<LaneId, ChannelDesc>(
          r, [&] { return LaneId(in.nextU8()); }, [&] { return ChannelDesc(r.in.ptr(), Kiv::StreamBogon{}); },
          [&](LaneId k, ChannelDesc v) { slot.laneToChannelMappingIs(k, v); },
          [&](LaneId k) { slot.laneToChannelMappingDel(k); },
          [&](LaneId k) { sa.laneToChannelMappingDoomDel(k); },
          [&](LaneId k) { sa.onLaneToChannelMapping(k); });
      return true;
    case Slot::kScaledXcvrRxTraceLengthAttrId:
    case -Slot::kScaledXcvrRxTraceLengthAttrId:
      entry<unsigned char, float>(
          r, u8, [&] { return in.nextfloat(); },
          [&](unsigned char k, float v) { slot.scaledXcvrRxTraceLengthIs(k, v); },
          [&](unsigned char k) { slot.scaledXcvrRxTraceLengthDel(k); },
          [&](unsigned char k) { sa.scaledXcvrRxTraceLengthDoomDel(k); },
          [&](unsigned char k) { sa.onScaledXcvrRxTraceLength(k); });
      return true;
    case Slot::kScaledXcvrTxTraceLengthAttrId:
    case -Slot::kScaledXcvrTxTraceLengthAttrId:
      entry<unsigned char, float>(
          r, u8, [&] { return in.nextfloat(); },
          [&](unsigned char k, float v) { slot.scaledXcvrTxTraceLengthIs(k, v); },
          [&](unsigned char k) { slot.scaledXcvrTxTraceLengthDel(k); },
          [&](unsigned char k) { sa.scaledXcvrTxTraceLengthDoomDel(k); },
          [&](unsigned char k) { sa.onScaledXcvrTxTraceLength(k); });
      return true;
    default:
      return false;
  }
}

}  // namespace

void Slot::KivNboAttrLogSa::handleAttrDeserialization(Kiv::AttributeId attr, DeserializationOptions options,
                                                      unsigned int size,
                                                      Kiv::Ptr<Kiv::NboAttrLog::In> const& in) {
  deserialize(*this, slot(), attr, options, size, in, Slot::kXcvrAttrId, &rows);
}

}  // namespace Inventory::Xcvr
