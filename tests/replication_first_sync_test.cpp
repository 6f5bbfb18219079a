// The first-sync mark with the module's own adapters: when it arrives, the
// mirror holds everything the source had mounted, strings sent in pieces
// and transceivers announced through their slots included, however the
// scheduler paced the sync.
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/AttrLogTransport.h>
#include <gtest/gtest.h>

#include <string>

#include "tools/Dump.h"
#include "tools/SampleInventory.h"

namespace {

using namespace Inventory::Xcvr;
using Kiv::NboAttrLog::LoopbackPair;
using vantro::tools::canonicalDump;

TEST(FirstSyncMark, TheMirrorHoldsTheWholeInventoryWhenTheMarkArrives) {
  for (std::size_t capacity : {std::size_t{0}, std::size_t{1500}, std::size_t{300}}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    auto ports = vantro::tools::samplePorts(12);
    Kiv::Ptr<SlotDir> dir = slotDirFactory("xcvrSlots");
    vantro::tools::populateSample(*dir, 12, ports);
    dir->xcvrSlot(Inventory::SlotId(3))->xcvr()->idEepromContentsIs(Kiv::String8(std::string(20000, 'e')));
    LoopbackPair pair;
    if (capacity) pair.capacityIs(capacity);
    std::string atMark;
    int marks = 0;
    pair.b().demuxer()->firstSyncHandlerIs([&](Kiv::NboAttrLog::FirstSyncMark const& m) {
      ++marks;
      EXPECT_EQ(m.roots, ports.size() + 1);
      for (auto const& e : pair.b().demuxer()->orphans()) {
        if (auto* d = dynamic_cast<SlotDir*>(e.ptr())) atMark = canonicalDump(*d);
      }
    });
    for (auto const& p : ports) pair.a().mount(p);
    pair.a().mount(dir);
    std::string const expected = canonicalDump(*dir);
    for (int round = 0; round < 100000 && pair.pump() != 0; ++round) {
    }
    EXPECT_EQ(marks, 1);
    EXPECT_EQ(atMark, expected);
  }
}

}  // namespace
