// A peer that writes into an inventory it only mirrors.  A serves its
// directory with the check-peer-writable bit set on the root adapter (the
// children inherit it) on a log that is read-only for the peer, so the
// runtime converts no adapter to writable.  B's records for A's entities
// come back through real frames, and A refuses each with the read-only
// message naming the entity and the peer, keeping every value it had.
// Nothing comes back to B either, so both sides stay as they were.
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/AttrLogTransport.h>
#include <Kiv/Exception.h>
#include <Kiv/StreamAdapter.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/Dump.h"
#include "tools/SampleInventory.h"

namespace {

using namespace Inventory::Xcvr;
using Kiv::Ptr;
using Kiv::NboAttrLog::LoopbackPair;
using Kiv::NboAttrLog::Out;
using vantro::tools::canonicalDump;

class PeerWritesTest : public ::testing::Test {
 protected:
  static constexpr unsigned kSlots = 4;

  void SetUp() override {
    ports_ = vantro::tools::samplePorts(kSlots);
    dir_ = slotDirFactory("xcvrSlots");
    vantro::tools::populateSample(*dir_, kSlots, ports_);
    Kiv::PtrInterface::NotifieeConst::Kiv_BitSet const readOnlyPeer(
        1u << Kiv::StreamAdapter::kCheckPeerWritableBit);
    for (auto const& p : ports_) pair_.a().mount(p);
    pair_.a().mount(dir_, readOnlyPeer);
    pair_.a().out()->readOnlyIs(true);
    settle();
    for (auto const& e : pair_.b().demuxer()->orphans()) {
      if (auto* d = dynamic_cast<SlotDir*>(e.ptr())) mirror_ = Ptr<SlotDir>(d);
    }
    ASSERT_TRUE(mirror_);
    ASSERT_EQ(canonicalDump(*mirror_), canonicalDump(*dir_));
  }

  void settle() {
    for (int round = 0; round < 1000 && pair_.pump() != 0; ++round) {
    }
  }

  // The id B's adapter of `mirrorEntity` carries: the id A's entity has on
  // A's log, so a record under it reaches A's adapter.
  Kiv::EntityId idOnB(Kiv::Entity const& mirrorEntity) const {
    Ptr<Out const> out = pair_.b().out();
    return mirrorEntity.entityId(out, false, false, false);
  }

  // Delivers B's closed frames to A one by one; returns the refusals.
  std::vector<std::string> deliverFromB() {
    std::vector<std::string> refusals;
    for (;;) {
      try {
        if (!pair_.deliverOne(pair_.b())) break;
      } catch (Kiv::Exception const& e) {
        refusals.push_back(e.message().str());
      }
    }
    return refusals;
  }

  std::string refusal(Kiv::Entity const& sourceEntity) const {
    return "write-update from readonly proxy: " + sourceEntity.fullName().str() +
           " peerName: " + pair_.a().out()->peerName().str();
  }

  std::vector<Ptr<Inventory::Port>> ports_;
  Ptr<SlotDir> dir_;
  Ptr<SlotDir> mirror_;
  mutable LoopbackPair pair_;
};

TEST_F(PeerWritesTest, RecordsBWritesForAsEntitiesAreRefusedAndChangeNothing) {
  Ptr<Slot> const source = dir_->xcvrSlot(Inventory::SlotId(2));
  Ptr<Slot> const mirrored = mirror_->xcvrSlot(Inventory::SlotId(2));
  ASSERT_TRUE(source && mirrored && source->xcvr() && mirrored->xcvr());
  std::string const sourceBefore = canonicalDump(*dir_);
  std::string const mirrorBefore = canonicalDump(*mirror_);
  Ptr<Out> const out = pair_.b().out();

  struct Write {
    char const* what;
    Kiv::Entity const* target;  // on A
    Kiv::EntityId id;
    Kiv::AttributeId attr;
    std::function<void()> payload;
  };
  Kiv::String8 const name("hijacked");
  std::vector<Write> const writes = {
      {"a slot's string", source.ptr(), idOnB(*mirrored), Slot::kDerivedNameAttrId,
       [&] {
         Kiv::String8::IteratorConst it = name.begin();
         out << it;
       }},
      {"a slot's scalar", source.ptr(), idOnB(*mirrored), 261, [&] { out << 2u; }},
      {"a slot's collection entry", source.ptr(), idOnB(*mirrored), 268,
       [&] { out << static_cast<unsigned char>(9) << 4.5f; }},
      {"a slot's entry removal", source.ptr(), idOnB(*mirrored), -267,
       [&] { out << static_cast<unsigned char>(0); }},
      {"the transceiver's removal", source.ptr(), idOnB(*mirrored), -264, [] {}},
      {"a transceiver's string", source->xcvr().ptr(), idOnB(*mirrored->xcvr()),
       Xcvr::kIdEepromEncodingAttrId,
       [&] {
         Kiv::String8::IteratorConst it = name.begin();
         out << it;
       }},
      {"the directory's scalar", dir_.ptr(), idOnB(*mirror_), SlotDir::kXumAttrId, [&] { out << 77u; }},
  };
  for (Write const& w : writes) {
    out->nextHeaderIs({w.id, w.attr, true, 0, 0, false});
    out << Kiv::Connection::Out::kBeginPayload;
    w.payload();
    out << Kiv::Connection::Out::kEndPayload;
    std::vector<std::string> const refusals = deliverFromB();
    ASSERT_EQ(refusals.size(), 1u) << w.what;
    EXPECT_EQ(refusals[0], refusal(*w.target)) << w.what;
    settle();
    EXPECT_EQ(canonicalDump(*dir_), sourceBefore) << w.what << ": A keeps every value";
    EXPECT_EQ(canonicalDump(*mirror_), mirrorBefore) << w.what << ": nothing comes back to B";
  }
  // A's adapters are not left mid-record: A's own changes still reach B.
  source->derivedNameIs("renamed on A");
  settle();
  EXPECT_EQ(canonicalDump(*mirror_), canonicalDump(*dir_));
}

TEST_F(PeerWritesTest, AMirrorsOwnMutatorReachesASourceThatRefusesIt) {
  Ptr<Slot> const source = dir_->xcvrSlot(Inventory::SlotId(3));
  Ptr<Slot> const mirrored = mirror_->xcvrSlot(Inventory::SlotId(3));
  std::string const sourceBefore = canonicalDump(*dir_);
  mirrored->mboDeviceIs(MboDevice::finisar300m == source->mboDevice() ? MboDevice::avagoAFBR81RxyZ_AFBR82RxyZ
                                                                      : MboDevice::finisar300m);
  std::vector<std::string> const refusals = deliverFromB();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0], refusal(*source));
  EXPECT_EQ(canonicalDump(*dir_), sourceBefore);
}

}  // namespace
