#include "SampleInventory.h"

#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/String8.h>

#include <string>

namespace vantro::tools {

namespace {

using namespace Inventory::Xcvr;

struct SlotKind {
  char const* slotType;
  unsigned lanes;
  bool withMbo;
};

// A front panel of mostly OSFP and QSFP-DD cages, a few SFP and CFP2 cages
// and on-board optics.
constexpr SlotKind kKinds[] = {
    {"osfp", 8, false},   {"osfp", 8, false}, {"qsfpdd", 8, false}, {"qsfpdd", 8, false},
    {"qsfp28", 4, false}, {"sfp", 1, false},  {"cfp2", 4, false},   {"mbo", 12, true},
};

// EEPROM contents: a 256-byte page of plausible identification bytes.
std::string eeprom(unsigned id) {
  std::string s(256, '\0');
  for (unsigned i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7 + id * 13) & 0xff);
  s[0] = static_cast<char>(0x18);
  return s;
}

}  // namespace

std::vector<Kiv::Ptr<Inventory::Port>> samplePorts(unsigned slots) {
  std::vector<Kiv::Ptr<Inventory::Port>> ports;
  for (unsigned n = 1; n <= slots; ++n) {
    auto p = Kiv::make<Inventory::Port>(Kiv::Name(Kiv::format("Ethernet%u", n)));
    p->descriptionIs(Kiv::format("front-panel port %u", n));
    ports.push_back(p);
  }
  return ports;
}

void populateSampleSlot(Slot& slot, Kiv::Ptr<Inventory::Port> const& port) {
  unsigned const id = slot.slotId().value();
  SlotKind const& kind = kKinds[(id - 1) % std::size(kKinds)];
  slot.derivedNameIs(Kiv::format("Ethernet%u", id));
  slot.mboDeviceIs(kind.withMbo ? finisar300m : avagoAFBR81RxyZ_AFBR82RxyZ);
  slot.mdioPortAddressIs(Hardware::Mdio::PortAddr(static_cast<std::uint8_t>(id & 0x1f)));
  slot.xcvrSlotCapabilitiesIs(XcvrSlotCapabilities(kind.lanes == 4, id % 7 == 0, id % 2 == 0));
  slot.smbusDeviceIdIs(0, Hardware::SmbusDeviceId(0x50));
  slot.smbusDeviceIdIs(1, Hardware::SmbusDeviceId(static_cast<std::uint8_t>(0x51 + id % 4)));
  if (port) slot.portIs(1, port);
  for (unsigned lane = 0; lane < kind.lanes; ++lane) {
    auto const l = static_cast<unsigned char>(lane);
    slot.laneToChannelMappingIs(LaneId(l),
                                ChannelDesc(l, static_cast<unsigned char>((lane + 1) % kind.lanes)));
  }
  for (unsigned char i = 0; i < 4; ++i) {
    slot.scaledXcvrRxTraceLengthIs(i, 1.25f * static_cast<float>(id % 9 + i));
    slot.scaledXcvrTxTraceLengthIs(i, 0.75f * static_cast<float>(id % 5 + i));
  }
  if (id % 5 == 0) return;  // an empty cage
  Kiv::Ptr<Xcvr> x = slot.xcvrIs(slot.slotId());
  x->descriptionIs(Kiv::format("%s transceiver", kind.slotType));
  x->modelNameIs(Kiv::format("XM-%u-%s", kind.lanes * 50, kind.slotType));
  x->vendorTypeIs("optical");
  x->hardwareRevIs("B1");
  x->firmwareRevIs(Kiv::format("2.%u.%u", id % 4, id % 10));
  x->serialNumIs(Kiv::format("SN%08u", id * 7919));
  x->mfgNameIs("Example Optics");
  x->mfgDateIs("2026-03-14");
  x->apiIs("cmis-5.2");
  x->requirementIs(Inventory::optional);
  x->uNumIs(static_cast<unsigned short>(id));
  x->kvnIs(Kiv::format("kvn-%u", id % 3));
  x->deviationIs("lowPowerMode", id % 2 == 0);
  x->deviationIs("txDisableSupported", true);
  x->managingCellIdIs(Cell::CellId(1));
  x->sliceIdIs("FixedSystem");
  x->validIs(true);
  x->generationIdIs(Fru::GenerationId(id));
  x->idEepromContentsIs(Kiv::String8(eeprom(id)));
  x->idEepromEncodingIs("sff8636");
}

void populateSample(SlotDir& dir, unsigned slots, std::vector<Kiv::Ptr<Inventory::Port>> const& ports) {
  for (unsigned id = 1; id <= slots && id <= 1024; ++id) {
    SlotKind const& kind = kKinds[(id - 1) % std::size(kKinds)];
    Kiv::Ptr<Slot> slot = dir.xcvrSlotIs(Inventory::SlotId(id), kind.slotType);
    populateSampleSlot(*slot, id <= ports.size() ? ports[id - 1] : nullptr);
  }
}

}  // namespace vantro::tools
