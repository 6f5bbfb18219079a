// Helpers of the replication tests: the directory a mirror made from its
// peer's announcement, and a link serviced until nothing moves.
#pragma once

#include <Inventory/Xcvr/SlotDir.h>
#include <Kiv/AttrLogTransport.h>

namespace vantro::testing {

// The first slot directory among the roots B made from A's announcements
// (null before one arrived).
inline Kiv::Ptr<Inventory::Xcvr::SlotDir> mirroredDir(Kiv::NboAttrLog::LoopbackPair& pair) {
  for (auto const& e : pair.b().demuxer()->orphans()) {
    if (auto* d = dynamic_cast<Inventory::Xcvr::SlotDir*>(e.ptr()))
      return Kiv::Ptr<Inventory::Xcvr::SlotDir>(d);
  }
  return nullptr;
}

// Services and delivers both ways until a round moves nothing; false when
// it still moved after `rounds` rounds.
inline bool settle(Kiv::NboAttrLog::LoopbackPair& pair, int rounds = 100000) {
  for (int round = 0; round < rounds; ++round) {
    if (pair.pump() == 0) return true;
  }
  return false;
}

}  // namespace vantro::testing
