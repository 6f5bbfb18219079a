#include <Inventory/Xcvr/Xcvr.h>

#include "generic/EntityGenericIf.h"

namespace Inventory::Xcvr {

namespace {

namespace eg = internal::entity_generic;

constexpr char kKivIndex[] = "kiv_index";

using SmbusDeviceIds = eg::Collection<Slot, &Slot::smbusDeviceIdMap, kKivIndex>;
using Ports = eg::Collection<Slot, &Slot::portMap, kKivIndex>;
using LaneToChannelMappings = eg::Collection<Slot, &Slot::laneToChannelMappingMap, kKivIndex>;
using ScaledXcvrRxTraceLengths = eg::Collection<Slot, &Slot::scaledXcvrRxTraceLengthMap, kKivIndex>;
using ScaledXcvrTxTraceLengths = eg::Collection<Slot, &Slot::scaledXcvrTxTraceLengthMap, kKivIndex>;

// The child transceiver: get, set from the constructor-argument list
// (slotId) through xcvrIs, delete through xcvrDel; no index.
Kiv::Ptr<Kiv::GenericIf> xcvrOp(Slot& slot, eg::OpArgs const& a) {
  eg::noIndex(a);
  switch (a.op) {
    case eg::Op::kGet:
      return eg::wrapValue(slot.xcvr(), a.isConst);
    case eg::Op::kSet: {
      eg::ArgList args(a.value.ptr(), a.name);
      Inventory::SlotId const slotId = args.next<Inventory::SlotId>("slotId");
      args.end(a.name);
      return eg::wrapValue(slot.xcvrIs(slotId), a.isConst);
    }
    case eg::Op::kDelete:
      return eg::wrapValue(slot.xcvrDel(), a.isConst);
    default:
      eg::unsupported(a);
  }
}

constexpr eg::AttrRow<Slot> kRows[] = {
    {Slot::kSlotIdAttrId, "slotId", &eg::scalarOp<&Slot::slotId>, nullptr},
    {Slot::kSlotTypeAttrId, "slotType", &eg::scalarOp<&Slot::slotType>, nullptr},
    {Slot::kDerivedNameAttrId, "derivedName", &eg::scalarOp<&Slot::derivedName, &Slot::derivedNameIs>,
     nullptr},
    {Slot::kMboDeviceAttrId, "mboDevice", &eg::scalarOp<&Slot::mboDevice, &Slot::mboDeviceIs>, nullptr},
    {Slot::kSmbusDeviceIdAttrId, "smbusDeviceId",
     &eg::keyedOp<SmbusDeviceIds, &Slot::smbusDeviceId, &Slot::smbusDeviceIdIs,
                  eg::byKey<unsigned char>(&Slot::smbusDeviceIdDel)>,
     &SmbusDeviceIds::kIterOps},
    {Slot::kMdioPortAddressAttrId, "mdioPortAddress",
     &eg::scalarOp<&Slot::mdioPortAddress, &Slot::mdioPortAddressIs>, nullptr},
    {Slot::kXcvrAttrId, "xcvr", &xcvrOp, nullptr},
    {Slot::kPortAttrId, "port",
     &eg::keyedOp<Ports, &Slot::port, &Slot::portIs, eg::byKey<unsigned int>(&Slot::portDel)>,
     &Ports::kIterOps},
    {Slot::kXcvrSlotCapabilitiesAttrId, "xcvrSlotCapabilities",
     &eg::scalarOp<&Slot::xcvrSlotCapabilities, &Slot::xcvrSlotCapabilitiesIs>, nullptr},
    {Slot::kLaneToChannelMappingAttrId, "laneToChannelMapping",
     &eg::keyedOp<LaneToChannelMappings, &Slot::laneToChannelMapping, &Slot::laneToChannelMappingIs,
                  eg::byKey<LaneId>(&Slot::laneToChannelMappingDel)>,
     &LaneToChannelMappings::kIterOps},
    {Slot::kScaledXcvrRxTraceLengthAttrId, "scaledXcvrRxTraceLength",
     &eg::keyedOp<ScaledXcvrRxTraceLengths, &Slot::scaledXcvrRxTraceLength, &Slot::scaledXcvrRxTraceLengthIs,
                  eg::byKey<unsigned char>(&Slot::scaledXcvrRxTraceLengthDel)>,
     &ScaledXcvrRxTraceLengths::kIterOps},
    {Slot::kScaledXcvrTxTraceLengthAttrId, "scaledXcvrTxTraceLength",
     &eg::keyedOp<ScaledXcvrTxTraceLengths, &Slot::scaledXcvrTxTraceLength, &Slot::scaledXcvrTxTraceLengthIs,
                  eg::byKey<unsigned char>(&Slot::scaledXcvrTxTraceLengthDel)>,
     &ScaledXcvrTxTraceLengths::kIterOps},
};

}  // namespace

std::span<Slot::GenericIf_::Row const> const Slot::GenericIf_::kAttributes = kRows;

// Every attribute in identifier order, scalars and collections interleaved.
Slot::GenericIf_::Reactor const Slot::GenericIf_::kReactors[] = {
    {kIsNondestructingAttrId, &GenericIf_::onIsNondestructing, nullptr},
    {kDerivedNameAttrId, &GenericIf_::onDerivedName, nullptr},
    {kMboDeviceAttrId, &GenericIf_::onMboDevice, nullptr},
    {kSmbusDeviceIdAttrId, nullptr,
     &keyedStep<kSmbusDeviceIdAttrId, unsigned char, &Slot::NotifieeConst::kivSmbusDeviceId,
                &GenericIf_::onSmbusDeviceId>},
    {kMdioPortAddressAttrId, &GenericIf_::onMdioPortAddress, nullptr},
    {kXcvrAttrId, &GenericIf_::onXcvr, nullptr},
    {kPortAttrId, nullptr,
     &keyedStep<kPortAttrId, unsigned int, &Slot::NotifieeConst::kivPort, &GenericIf_::onPort>},
    {kXcvrSlotCapabilitiesAttrId, &GenericIf_::onXcvrSlotCapabilities, nullptr},
    {kLaneToChannelMappingAttrId, nullptr,
     &keyedStep<kLaneToChannelMappingAttrId, LaneId, &Slot::NotifieeConst::kivLaneToChannelMapping,
                &GenericIf_::onLaneToChannelMapping>},
    {kScaledXcvrRxTraceLengthAttrId, nullptr,
     &keyedStep<kScaledXcvrRxTraceLengthAttrId, unsigned char,
                &Slot::NotifieeConst::kivScaledXcvrRxTraceLength, &GenericIf_::onScaledXcvrRxTraceLength>},
    {kScaledXcvrTxTraceLengthAttrId, nullptr,
     &keyedStep<kScaledXcvrTxTraceLengthAttrId, unsigned char,
                &Slot::NotifieeConst::kivScaledXcvrTxTraceLength, &GenericIf_::onScaledXcvrTxTraceLength>},
};

// --- wrapper ----------------------------------------------------------------

Slot::GenericIf_::GenericIf_(Kiv::Ptr<Slot> const& slot, bool isConst) : EntityWrapper(isConst) {
  attach(slot);
}
Slot::GenericIf_::~GenericIf_() = default;

void Slot::GenericIf_::handleNotification(Kiv::ActivityConfig* config) { handleReactors(config, kReactors); }

void Slot::GenericIf_::onIsNondestructing() { quietChanged(kIsNondestructingAttrId); }
void Slot::GenericIf_::onDerivedName() { scalarChanged(kDerivedNameAttrId); }
void Slot::GenericIf_::onMboDevice() { scalarChanged(kMboDeviceAttrId); }
void Slot::GenericIf_::onSmbusDeviceId(unsigned char key) {
  keyedChanged(kSmbusDeviceIdAttrId, kivAdapter()->kivSmbusDeviceId, key);
}
void Slot::GenericIf_::onSmbusDeviceId() { onAttribute(kSmbusDeviceIdAttrId); }
void Slot::GenericIf_::onMdioPortAddress() { scalarChanged(kMdioPortAddressAttrId); }
void Slot::GenericIf_::onXcvr() { scalarChanged(kXcvrAttrId); }
void Slot::GenericIf_::onPort(unsigned int key) { keyedChanged(kPortAttrId, kivAdapter()->kivPort, key); }
void Slot::GenericIf_::onPort() { onAttribute(kPortAttrId); }
void Slot::GenericIf_::onXcvrSlotCapabilities() { scalarChanged(kXcvrSlotCapabilitiesAttrId); }
void Slot::GenericIf_::onLaneToChannelMapping(LaneId key) {
  keyedChanged(kLaneToChannelMappingAttrId, kivAdapter()->kivLaneToChannelMapping, key);
}
void Slot::GenericIf_::onLaneToChannelMapping() { onAttribute(kLaneToChannelMappingAttrId); }
void Slot::GenericIf_::onScaledXcvrRxTraceLength(unsigned char key) {
  keyedChanged(kScaledXcvrRxTraceLengthAttrId, kivAdapter()->kivScaledXcvrRxTraceLength, key);
}
void Slot::GenericIf_::onScaledXcvrRxTraceLength() { onAttribute(kScaledXcvrRxTraceLengthAttrId); }
void Slot::GenericIf_::onScaledXcvrTxTraceLength(unsigned char key) {
  keyedChanged(kScaledXcvrTxTraceLengthAttrId, kivAdapter()->kivScaledXcvrTxTraceLength, key);
}
void Slot::GenericIf_::onScaledXcvrTxTraceLength() { onAttribute(kScaledXcvrTxTraceLengthAttrId); }

// --- adapter ----------------------------------------------------------------

using SlotAdapter = Slot::GenericIf_::GenericIf_Adapter_;

Kiv::Ptr<SlotAdapter> SlotAdapter::GenericIf_Adapter_Is(Kiv::Ptr<Slot> const& slot,
                                                        Kiv::Ptr<Slot::GenericIf_> const& wrapper) {
  return create<GenericIf_Adapter_>(slot, wrapper);
}
SlotAdapter::~GenericIf_Adapter_() = default;

void SlotAdapter::onIsNondestructing() { forwardTo<&GenericIf_::onIsNondestructing>(); }
void SlotAdapter::onDerivedName() { forwardTo<&GenericIf_::onDerivedName>(); }
void SlotAdapter::onMboDevice() { forwardTo<&GenericIf_::onMboDevice>(); }
void SlotAdapter::onSmbusDeviceId(unsigned char key) {
  forward([key](Slot::GenericIf_& w) { w.onSmbusDeviceId(key); });
}
void SlotAdapter::onSmbusDeviceId() { forwardUnkeyed(Slot::kSmbusDeviceIdAttrId); }
void SlotAdapter::onMdioPortAddress() { forwardTo<&GenericIf_::onMdioPortAddress>(); }
void SlotAdapter::onXcvr() { forwardTo<&GenericIf_::onXcvr>(); }
void SlotAdapter::onPort(unsigned int key) {
  forward([key](Slot::GenericIf_& w) { w.onPort(key); });
}
void SlotAdapter::onPort() { forwardUnkeyed(Slot::kPortAttrId); }
void SlotAdapter::onXcvrSlotCapabilities() { forwardTo<&GenericIf_::onXcvrSlotCapabilities>(); }
void SlotAdapter::onLaneToChannelMapping(LaneId key) {
  forward([key](Slot::GenericIf_& w) { w.onLaneToChannelMapping(key); });
}
void SlotAdapter::onLaneToChannelMapping() { forwardUnkeyed(Slot::kLaneToChannelMappingAttrId); }
void SlotAdapter::onScaledXcvrRxTraceLength(unsigned char key) {
  forward([key](Slot::GenericIf_& w) { w.onScaledXcvrRxTraceLength(key); });
}
void SlotAdapter::onScaledXcvrRxTraceLength() { forwardUnkeyed(Slot::kScaledXcvrRxTraceLengthAttrId); }
void SlotAdapter::onScaledXcvrTxTraceLength(unsigned char key) {
  forward([key](Slot::GenericIf_& w) { w.onScaledXcvrTxTraceLength(key); });
}
void SlotAdapter::onScaledXcvrTxTraceLength() { forwardUnkeyed(Slot::kScaledXcvrTxTraceLengthAttrId); }

}  // namespace Inventory::Xcvr
