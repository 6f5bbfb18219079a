// Fuzz target: the inspection shell.
//
// Input: command lines separated by '\n', run one after another by one
// InspectShell, after a fixed setup: the directory /fz with slots 1 and 2,
// a transceiver in slot 2 and a few collection entries.  Whatever the lines
// create or change is removed after each input, so that every input starts
// from the same state.
//
// Properties: nothing escapes execute(); the library throws nothing but
// runtime exceptions, even where the shell would catch and print another
// (the shell's own usage errors are its business); no crash, no undefined
// behaviour.
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/Entity.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "InspectShell.h"

namespace {

using namespace Inventory::Xcvr;

// The shell's own refusal, which it throws and catches itself.
constexpr char kShellUsageError[] = "vantro::tools::(anonymous namespace)::UsageError";

// Root entries that were there before any input ran (left alone).
std::set<Kiv::Name>& baseline() {
  static std::set<Kiv::Name> names;
  return names;
}

void buildEntities() {
  Kiv::Ptr<SlotDir> dir = slotDirFactory(Kiv::Name("fz"));
  Kiv::Dir::root()->entryIs(dir);
  Kiv::Ptr<Slot> one = dir->xcvrSlotIs(Inventory::SlotId(1), "qsfp");
  Kiv::Ptr<Slot> two = dir->xcvrSlotIs(Inventory::SlotId(2), "osfp");
  two->xcvrIs(Inventory::SlotId(2));
  one->laneToChannelMappingIs(LaneId(1), ChannelDesc(3, 4));
  two->mboDeviceIs(finisar300m);
}

// Removes every root entry an input left (its own and /fz), and so
// everything below them.
void removeEntities() {
  std::vector<Kiv::Name> left;
  for (auto const& [name, entity] : Kiv::Dir::root()->entryMap()) {
    if (!baseline().count(name)) left.push_back(name);
  }
  for (Kiv::Name const& name : left) Kiv::Dir::root()->entryDel(name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::ostringstream out;
  vantro::tools::InspectShell shell(out);  // registers the module's types
  for (auto const& [name, entity] : Kiv::Dir::root()->entryMap()) baseline().insert(name);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view const input(reinterpret_cast<char const*>(data), size);
  {
    fuzz::Guard guard(kShellUsageError);
    buildEntities();
    std::ostringstream out;
    vantro::tools::InspectShell shell(out);
    std::size_t start = 0;
    while (start <= input.size()) {
      std::size_t const stop = std::min(input.find('\n', start), input.size());
      std::string const line(input.substr(start, stop - start));
      try {
        shell.execute(line);
      } catch (...) {
        fuzz::fail("an exception escaped InspectShell::execute(\"%s\")", line.c_str());
      }
      start = stop + 1;
    }
  }
  if (!fuzz::refusedOrDone(removeEntities)) fuzz::fail("removing what an input built raised an exception");
  return 0;
}
