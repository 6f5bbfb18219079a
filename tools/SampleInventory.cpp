/*
 * Builds a repeatable inventory of transceiver slots, or loads one from a file of shell commands.
 * Sample values are computed from the slot's id, and one table row supplies both the slot's type
 * and its lane count, so populateSample and populateSampleSlot must index that table the same way.
 * The loader runs the commands in an InspectShell, then looks in the Kiv root for the directory
 * and ports. It fills the caller's result as its last step, once the checks have passed.
 */
#include "SampleInventory.h"

#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/Entity.h>
#include <Kiv/String8.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "InspectShell.h"

namespace vantro::tools {

namespace {

using namespace Inventory::Xcvr;

// One position of a panel pattern that repeats along the slots: with eight rows, slots 1, 9 and 17
// share the first one.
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
  // Mixes position and id so that neighbouring slots hold different pages. For id 1, byte 1 is 7 +
  // 13 = 20, and byte 36 is 265, which the mask wraps to 9.
  for (unsigned i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7 + id * 13) & 0xff);
  s[0] = static_cast<char>(0x18);
  return s;
}

}  // namespace

std::vector<Kiv::Ptr<Inventory::Port>> samplePorts(unsigned slots) {
  std::vector<Kiv::Ptr<Inventory::Port>> ports;
  for (unsigned n = 1; n <= slots; ++n) {
    // Names count from 1, as slot ids do, while the vector counts from 0: "Ethernet1" is ports[0].
    auto p = Kiv::make<Inventory::Port>(Kiv::Name(Kiv::format("Ethernet%u", n)));
    p->descriptionIs(Kiv::format("front-panel port %u", n));
    ports.push_back(p);
  }
  return ports;
}

void populateSampleSlot(Slot& slot, Kiv::Ptr<Inventory::Port> const& port) {
  unsigned const id = slot.slotId().value();
  // The row follows from the id, not from the slot's own type. A slot made with a different type
  // still gets the lanes and device of its id's row.
  SlotKind const& kind = kKinds[(id - 1) % std::size(kKinds)];
  slot.derivedNameIs(Kiv::format("Ethernet%u", id));
  slot.mboDeviceIs(kind.withMbo ? finisar300m : avagoAFBR81RxyZ_AFBR82RxyZ);
  // The mask keeps the address within 0 to 31, so ids 1 and 33 get the same one.
  slot.mdioPortAddressIs(Hardware::Mdio::PortAddr(static_cast<std::uint8_t>(id & 0x1f)));
  slot.xcvrSlotCapabilitiesIs(XcvrSlotCapabilities(kind.lanes == 4, id % 7 == 0, id % 2 == 0));
  slot.smbusDeviceIdIs(0, Hardware::SmbusDeviceId(0x50));
  slot.smbusDeviceIdIs(1, Hardware::SmbusDeviceId(static_cast<std::uint8_t>(0x51 + id % 4)));
  if (port) slot.portIs(1, port);
  for (unsigned lane = 0; lane < kind.lanes; ++lane) {
    auto const l = static_cast<unsigned char>(lane);
    // Rotates by one so that the two numbers differ where they can: with four lanes, lane 0 gets 1
    // and lane 3 wraps to 0. A single lane gets 0.
    slot.laneToChannelMappingIs(LaneId(l),
                                ChannelDesc(l, static_cast<unsigned char>((lane + 1) % kind.lanes)));
  }
  for (unsigned char i = 0; i < 4; ++i) {
    // Multiples of 1.25 and 0.75 this small are exact in a float, so they compare equal after a
    // round trip. Slot 10 at index 2 gets 1.25 * (1 + 2) = 3.75 here and 0.75 * (0 + 2) = 1.5
    // below.
    slot.scaledXcvrRxTraceLengthIs(i, 1.25f * static_cast<float>(id % 9 + i));
    slot.scaledXcvrTxTraceLengthIs(i, 0.75f * static_cast<float>(id % 5 + i));
  }
  // Slots 5, 10, 15 and so on keep the settings made above but hold no transceiver, so readers of
  // a sample must expect both cases.
  if (id % 5 == 0) return;  // an empty cage
  Kiv::Ptr<Xcvr> x = slot.xcvrIs(slot.slotId());
  x->descriptionIs(Kiv::format("%s transceiver", kind.slotType));
  x->modelNameIs(Kiv::format("XM-%u-%s", kind.lanes * 50, kind.slotType));
  x->vendorTypeIs("optical");
  x->hardwareRevIs("B1");
  x->firmwareRevIs(Kiv::format("2.%u.%u", id % 4, id % 10));
  // Zero-padded to at least eight digits: slot 3 gives 3 * 7919 = 23757, hence SN00023757.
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
    // With fewer ports than slots, the later slots get null and populateSampleSlot leaves their
    // port unset.
    populateSampleSlot(*slot, id <= ports.size() ? ports[id - 1] : nullptr);
  }
}

bool loadInventoryFile(std::string const& path, bool keepGoing, std::ostream& err, LoadedInventory& out) {
  std::ifstream file(path);
  if (!file) {
    err << path << ": error: cannot read the inventory file\n";
    return false;
  }
  // The lines are kept apart from the script because the second-directory report below quotes the
  // offending one.
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  std::ostringstream script, quiet;
  for (std::string const& l : lines) script << l << '\n';
  std::istringstream in(script.str());
  InspectShell shell(quiet, err);
  shell.sourceIs(path);
  InspectShell::RunOptions options;
  // The two options move together: going on after an error makes sense only if commands that
  // depend on the failed one are skipped.
  options.stopAtError = !keepGoing;
  options.skipDependents = keepGoing;
  bool const ok = shell.run(in, options);
  // A single refused command fails the load even with keepGoing, which changes how much is
  // reported and not what is accepted.
  if (!ok) {
    if (keepGoing) {
      err << path << ": " << shell.failures() << " error(s)";
      if (shell.skipped()) {
        err << "; " << shell.skipped()
            << " later command(s) skipped: they need what a refused command would have made";
      }
      err << '\n';
    } else {
      err << path << ": stopped at the first error (--keep-going reports every independent error)\n";
    }
    return false;
  }
  LoadedInventory loaded;
  InspectShell::Made const* first = nullptr;
  for (InspectShell::Made const& m : shell.made()) {
    if (m.type != "SlotDir") continue;
    if (!first) {
      first = &m;
      continue;
    }
    // A source serves one directory: which of two the user meant is not
    // for the tool to guess.
    std::string const text = m.line >= 1 && m.line <= lines.size() ? lines[m.line - 1] : std::string();
    // The column printed is 1-based and points at the first non-blank character: a command
    // indented by two spaces is reported at column 3, with the caret beneath it.
    std::size_t const col = text.find_first_not_of(" \t");
    err << path << ':' << m.line << ':' << (col == std::string::npos ? 1 : col + 1)
        << ": error: a second directory, '" << m.path << "': a source serves one directory\n"
        << "  expected: one new SlotDir per file ('" << first->path << "' is made on line " << first->line
        << ")\n"
        << "  " << text << "\n  " << std::string(col == std::string::npos ? 0 : col, ' ') << "^\n";
    return false;
  }
  for (auto const& [name, e] : Kiv::Dir::root()->entryMap()) {
    // Matching by path picks the directory this run made, even if the root holds another SlotDir.
    // Ports are chosen by type alone, so each Port filed in the root is collected.
    if (first && e->uriPath().str() == first->path)
      loaded.dir = Kiv::Ptr<Inventory::Xcvr::SlotDir>(dynamic_cast<Inventory::Xcvr::SlotDir*>(e.ptr()));
    if (auto* p = dynamic_cast<Inventory::Port*>(e.ptr())) loaded.ports.emplace_back(p);
  }
  // Also reached when the SlotDir that was made is not among the root's entries at its recorded
  // path.
  if (!loaded.dir) {
    err << path << ": error: the file makes no SlotDir\n"
        << "  expected: a line such as new SlotDir ('xcvrSlots') before the slots it holds\n";
    return false;
  }
  out = std::move(loaded);
  return true;
}

}  // namespace vantro::tools
