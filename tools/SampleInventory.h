// A realistic example inventory: a directory of transceiver slots of mixed
// types, each with its scalars and collections filled in, most holding a
// transceiver with its identification data and EEPROM contents.
//
// The contents depend only on the arguments, so two processes that build
// the same sample hold equal inventories.
#pragma once

#include <Inventory/Port.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Kiv/Ptr.h>

#include <iosfwd>
#include <string>
#include <vector>

namespace vantro::tools {

// The front-panel ports that sample slots refer to, one per slot, named
// "Ethernet<n>".  The caller keeps them alive.
std::vector<Kiv::Ptr<Inventory::Port>> samplePorts(unsigned slots);

// Fills `dir` with slots 1..`slots` (at most 1024).  Slot n refers to
// ports[n-1] when that port exists.
void populateSample(Inventory::Xcvr::SlotDir& dir, unsigned slots,
                    std::vector<Kiv::Ptr<Inventory::Port>> const& ports);

// Fills one slot and its transceiver the way populateSample does.
void populateSampleSlot(Inventory::Xcvr::Slot& slot, Kiv::Ptr<Inventory::Port> const& port);

// An inventory read from a file of inspection-shell commands: the
// directory it makes and the ports it files in the root (which the caller
// keeps alive), for a source to serve.
struct LoadedInventory {
  Kiv::Ptr<Inventory::Xcvr::SlotDir> dir;
  std::vector<Kiv::Ptr<Inventory::Port>> ports;
};

// Runs the inventory file `path` in a fresh inspection shell.  Errors go to
// `err` as FILE:LINE:COLUMN: error: MESSAGE, with what was expected, the
// line and a caret.  Loading stops at the first refused command; with
// `keepGoing` it goes on and reports every independent error (commands
// that need what a refused command would have made are skipped, and
// counted).  A file must make exactly one SlotDir: a second one is refused
// at the line that makes it (a source serves one directory).  Returns
// whether the file was loaded; `out` is filled only then.
bool loadInventoryFile(std::string const& path, bool keepGoing, std::ostream& err, LoadedInventory& out);

}  // namespace vantro::tools
