// Consistency of a directory tree, as a peer's records must leave it: every
// slot filed in the directory has the directory as parent and is found
// under its own identifier, every transceiver has its slot as parent, and
// every collection's iteration visits each key once and as many entries as
// its count says.
//
// Header-only, shared by the fuzz targets and the convergence test.  The
// checks only read; they never throw for a fault, they describe it.
#pragma once

#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tree_checks {

// The text of a collection key, for the visited-once check and messages.
template <class Key>
std::string keyText(Key const& k) {
  std::ostringstream o;
  if constexpr (requires { k.value(); }) {
    o << static_cast<unsigned long>(k.value());
  } else if constexpr (requires { k.str(); }) {
    o << k.str();
  } else {
    o << static_cast<unsigned long>(k);
  }
  return o.str();
}

// Walks `map` in its order, calling `each(node)`; appends to `faults` a key
// visited twice and a walk whose length is not the map's count.
template <class Map, class F>
void walk(Map const& map, std::string const& what, std::vector<std::string>& faults, F&& each) {
  std::set<std::string> seen;
  std::uint32_t n = 0;
  for (typename Map::IteratorConst it(map); !it.atEnd(); ++it) {
    std::string const key = keyText(it->key());
    if (!seen.insert(key).second) faults.push_back(what + ": key " + key + " visited twice");
    ++n;
    each(*it);
  }
  if (n != map.members()) {
    faults.push_back(what + ": iteration visits " + std::to_string(n) + " entries, the count says " +
                     std::to_string(map.members()));
  }
}

inline void slotFaults(Inventory::Xcvr::Slot const& slot, std::string const& p,
                       std::vector<std::string>& faults) {
  auto const none = [](auto const&) {};
  walk(slot.smbusDeviceIdMap(), p + " smbusDeviceId", faults, none);
  walk(slot.portMap(), p + " port", faults, none);
  walk(slot.laneToChannelMappingMap(), p + " laneToChannelMapping", faults, none);
  walk(slot.scaledXcvrRxTraceLengthMap(), p + " scaledXcvrRxTraceLength", faults, none);
  walk(slot.scaledXcvrTxTraceLengthMap(), p + " scaledXcvrTxTraceLength", faults, none);
  if (Kiv::Ptr<Inventory::Xcvr::Xcvr> x = slot.xcvr()) {
    if (x->parent() != &slot) faults.push_back(p + ": its transceiver's parent is not the slot");
    walk(x->deviationMap(), p + " deviation", faults, none);
  }
}

// Every fault of `dir`'s tree; empty when it is consistent.
inline std::vector<std::string> treeFaults(Inventory::Xcvr::SlotDir const& dir) {
  std::vector<std::string> faults;
  walk(dir.xcvrSlotMap(), "directory", faults, [&](Inventory::Xcvr::Slot const& slot) {
    std::string const p = "slot " + std::to_string(slot.slotId().value());
    if (slot.parent() != &dir) faults.push_back(p + ": its parent is not the directory");
    if (dir.xcvrSlot(slot.slotId()).ptr() != &slot) faults.push_back(p + ": not found under its own id");
    slotFaults(slot, p, faults);
  });
  return faults;
}

}  // namespace tree_checks
