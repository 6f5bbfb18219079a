// A connection that lives for months sees entities come and go without
// end: slots removed and made again, transceivers replaced, components
// changed.  Whatever an entity held on the connection (its adapter, its
// flows, its entries in the runtime's tables) must go with it, on both
// sides, or the source grows by a few entries per change for as long as a
// mirror stays connected.
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/AttrLogTransport.h>
#include <gtest/gtest.h>

#include <string>

#include "mirror_helpers.h"
#include "tools/Dump.h"
#include "tools/SampleInventory.h"

namespace {

using namespace Inventory::Xcvr;
using Kiv::NboAttrLog::Demuxer;
using Kiv::NboAttrLog::Endpoint;
using Kiv::NboAttrLog::LoopbackPair;
using vantro::tools::canonicalDump;

// The tables that must be back at their starting sizes.  An inbound flow
// lives while its entity's transaction or string is open, so its count
// depends on what arrived last; it is checked against the adapters.
std::string describe(Demuxer::TableSizes const& t) {
  return "reactors " + std::to_string(t.reactors) + ", byEntity " + std::to_string(t.byEntity) +
         ", orphans " + std::to_string(t.orphans) + ", flowsOut " + std::to_string(t.flowsOut) +
         ", flowsQueued " + std::to_string(t.flowsQueued);
}

class ChurnTest : public ::testing::Test {
 public:
  static constexpr unsigned kSlots = 8;

  void SetUp() override {
    ports_ = vantro::tools::samplePorts(kSlots);
    dir_ = slotDirFactory("xcvrSlots");
    vantro::tools::populateSample(*dir_, kSlots, ports_);
    for (auto const& p : ports_) pair_.a().mount(p);
    pair_.a().mount(dir_);
    settle();
  }

  void settle() { vantro::testing::settle(pair_); }

  Kiv::Ptr<SlotDir> mirror() { return vantro::testing::mirroredDir(pair_); }

  Kiv::Ptr<Slot> slot(unsigned id) { return dir_->xcvrSlot(Inventory::SlotId(id)); }

  void replaceSlot(unsigned id) {
    Kiv::String8 const type = slot(id)->slotType();
    dir_->xcvrSlotDel(Inventory::SlotId(id));
    Kiv::Ptr<Slot> s = dir_->xcvrSlotIs(Inventory::SlotId(id), type);
    vantro::tools::populateSampleSlot(*s, ports_[id - 1]);
  }

  void replaceXcvr(unsigned id) {
    Kiv::Ptr<Slot> s = slot(id);
    s->xcvrDel();
    Kiv::Ptr<Xcvr> x = s->xcvrIs(Inventory::SlotId(id));
    x->modelNameIs(Kiv::format("model-%u", id));
    x->deviationIs("lowPowerMode", true);
  }

  void changeComponent(unsigned id, unsigned n) {
    if (Kiv::Ptr<Xcvr> x = slot(id)->xcvr())
      x->componentIs(Kiv::Name(Kiv::format("component%u", n)), nullptr);
  }

  // The same shape whatever came before: every slot with a new
  // transceiver that has a component.
  void normalize() {
    for (unsigned id = 1; id <= kSlots; ++id) {
      replaceXcvr(id);
      changeComponent(id, 0);
    }
    settle();
  }

  std::vector<Kiv::Ptr<Inventory::Port>> ports_;
  Kiv::Ptr<SlotDir> dir_;
  LoopbackPair pair_;
};

// Each kind of churn alone and all of them mixed, with the connection
// settled after every step and, in the last row, under buffer pressure so
// that the changes wait in flows first.
TEST_F(ChurnTest, TablesReturnToTheirStartingSizesOnBothSides) {
  struct Case {
    char const* what;
    unsigned cycles;
    std::size_t capacity;  // 0: the default
    void (*step)(ChurnTest&, unsigned);
  };
  Case const cases[] = {
      {"slot replacements", 1500, 0, [](ChurnTest& t, unsigned i) { t.replaceSlot(1 + i % kSlots); }},
      {"transceiver replacements", 1500, 0, [](ChurnTest& t, unsigned i) { t.replaceXcvr(1 + i % kSlots); }},
      {"component changes", 1500, 0, [](ChurnTest& t, unsigned i) { t.changeComponent(1 + i % kSlots, i); }},
      {"all of them under pressure", 1000, 1500,
       [](ChurnTest& t, unsigned i) {
         unsigned const id = 1 + i % kSlots;
         switch (i % 3) {
           case 0:
             t.replaceSlot(id);
             break;
           case 1:
             t.replaceXcvr(id);
             break;
           default:
             t.changeComponent(id, i);
         }
       }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    normalize();
    Demuxer::TableSizes const a0 = pair_.a().demuxer()->tableSizes();
    Demuxer::TableSizes const b0 = pair_.b().demuxer()->tableSizes();
    if (c.capacity) pair_.capacityIs(c.capacity);
    for (unsigned i = 0; i < c.cycles; ++i) {
      c.step(*this, i);
      if (i % 7 == 0 || !c.capacity) settle();
    }
    pair_.capacityIs(Kiv::Connection::Out::kDefaultBufferSize);
    settle();
    normalize();
    EXPECT_EQ(describe(pair_.a().demuxer()->tableSizes()), describe(a0)) << "source side";
    EXPECT_EQ(describe(pair_.b().demuxer()->tableSizes()), describe(b0)) << "mirror side";
    for (Endpoint* e : {&pair_.a(), &pair_.b()}) {
      EXPECT_LE(e->demuxer()->tableSizes().flowsIn, e->demuxer()->tableSizes().reactors) << e->name().c_str();
    }
    ASSERT_TRUE(mirror());
    EXPECT_EQ(canonicalDump(*mirror()), canonicalDump(*dir_)) << "the mirror stays in step";
  }
}

}  // namespace
