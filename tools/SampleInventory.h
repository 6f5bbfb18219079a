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

}  // namespace vantro::tools
