// A peer that writes into an inventory it only mirrors.  A serves its
// directory with the check-peer-writable bit set on the root adapter (the
// children inherit it) on a log that is read-only for the peer, so the
// runtime converts no adapter to writable.  B's records for A's entities
// come back through real frames, and A refuses each with the read-only
// message naming the entity and the peer, keeping every value it had.
// Nothing comes back to B either, so both sides stay as they were.  A
// second, honest mirror C follows A on a log of its own throughout.
//
// Then: the same transaction markers on a writable log doing their work,
// the limits on what one peer may cost (frame length, roots, strings set
// longer than any peer takes), and payload bools other than 0 and 1.
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/AttrLogTransport.h>
#include <Kiv/Exception.h>
#include <Kiv/KivType.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/StreamAdapter.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mirror_helpers.h"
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
    for (LoopbackPair* pair : {&pair_, &honest_}) {
      for (auto const& p : ports_) pair->a().mount(p, readOnlyPeer);
      pair->a().mount(dir_, readOnlyPeer);
      pair->a().out()->readOnlyIs(!peerMayWrite());
    }
    settle();
    mirror_ = mirrorOn(pair_);
    honestMirror_ = mirrorOn(honest_);
    ASSERT_TRUE(mirror_ && honestMirror_);
    ASSERT_EQ(canonicalDump(*mirror_), canonicalDump(*dir_));
    ASSERT_EQ(canonicalDump(*honestMirror_), canonicalDump(*dir_));
  }

  // Whether A's log to B (and to C) is writable for the peer.
  virtual bool peerMayWrite() const { return false; }

  static Ptr<SlotDir> mirrorOn(LoopbackPair& pair) { return vantro::testing::mirroredDir(pair); }

  void settle() {
    for (LoopbackPair* pair : {&pair_, &honest_}) vantro::testing::settle(*pair, 1000);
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

  // The id A's entity `e` has on A's log to B.
  Kiv::EntityId idOnA(Kiv::Entity const& e) const {
    Ptr<Out const> out = pair_.a().out();
    return e.entityId(out, false, false, false);
  }

  // Frames B writes by hand into its log.
  void record(Kiv::EntityId id, Kiv::AttributeId attr, std::function<void(Ptr<Out> const&)> const& payload,
              std::uint32_t childCode = 0) const {
    Ptr<Out> const out = pair_.b().out();
    out->nextHeaderIs({id, attr, true, 0, childCode, false});
    out << Kiv::Connection::Out::kBeginPayload;
    payload(out);
    out << Kiv::Connection::Out::kEndPayload;
  }
  void marker(Kiv::EntityId id, Kiv::AttributeId attr, Kiv::StreamAdapter::AttrTransactionType type) const {
    Ptr<Out> const out = pair_.b().out();
    Kiv::NboAttrLog::writeTransactionMarker(out, id, attr, type, 0);
  }
  void beginAndEnd(Kiv::EntityId id, Kiv::AttributeId attr) const {
    marker(id, attr, Kiv::StreamAdapter::begin);
    marker(id, attr, Kiv::StreamAdapter::end);
  }

  // B's closed frames, after B's log has written everything it owes.
  std::vector<std::string> serviceAndDeliverFromB() {
    for (int round = 0; round < 1000 && pair_.b().out()->service() != 0; ++round) {
    }
    return deliverFromB();
  }

  std::vector<Ptr<Inventory::Port>> ports_;
  Ptr<SlotDir> dir_;
  Ptr<SlotDir> mirror_;
  Ptr<SlotDir> honestMirror_;
  mutable LoopbackPair pair_;
  LoopbackPair honest_{Kiv::Name("a"), Kiv::Name("c")};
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

namespace {

template <class Map>
std::size_t entries(Map const& m) {
  std::size_t n = 0;
  for (auto it = m.begin(); !it.atEnd(); it.advance()) ++n;
  return n;
}

// Everything a peer may send, each refused on a log it may only read:
// transaction markers on every keyed collection, an abort, an orphan root
// with its children, child, selector and sync-mode records, a port's
// records, a string above the cap and a bool no writer sends.  For each:
// the refusals are exactly the frames sent, each counted once; A's dump is
// unchanged and A keeps nothing of it (no root, no inbound flow, no
// adapter); the honest mirror C stays equal to A.
TEST_F(PeerWritesTest, EveryKindOfFrameFromAReadOnlyPeerIsRefusedOnceAndChangesNothing) {
  Ptr<Slot> const slot = dir_->xcvrSlot(Inventory::SlotId(2));
  ASSERT_TRUE(slot && slot->xcvr());
  Kiv::EntityId const slotId = idOnA(*slot);
  Kiv::EntityId const dirId = idOnA(*dir_);
  Kiv::EntityId const xcvrId = idOnA(*slot->xcvr());
  Kiv::EntityId const portId = idOnA(*ports_[0]);
  ASSERT_TRUE(slotId.isAssigned() && dirId.isAssigned() && xcvrId.isAssigned() && portId.isAssigned());
  std::string const bySlot = refusal(*slot);
  std::string const byDir = refusal(*dir_);
  std::string const byXcvr = refusal(*slot->xcvr());
  std::string const byPort = refusal(*ports_[0]);

  // B's own root, with slots and long names, announced to A.
  Ptr<SlotDir> stolen;
  Kiv::EntityId stolenId;
  auto announceRoot = [&] {
    stolen = slotDirFactory("stolen");
    for (unsigned n = 1; n <= 3; ++n) {
      stolen->xcvrSlotIs(Inventory::SlotId(n), "qsfp")
          ->derivedNameIs(Kiv::String8(std::string(256 * 1024, 'x')));
    }
    stolenId = pair_.b().mount(stolen)->entityId();
  };

  using Tx = Kiv::StreamAdapter;
  struct Attack {
    std::string what;
    std::function<void()> send;
    std::function<std::vector<std::string>()> refusals;
  };
  auto times = [](std::string const& m, std::size_t n) { return std::vector<std::string>(n, m); };
  std::vector<Attack> attacks;
  for (Kiv::AttributeId attr : {262, 264, 265, 267, 268, 269}) {
    attacks.push_back({"begin and end on the slot's " + std::to_string(attr),
                       [&, attr] { beginAndEnd(slotId, attr); }, [&] { return times(bySlot, 2); }});
  }
  attacks.push_back({"begin and end on the directory's slots",
                     [&] { beginAndEnd(dirId, SlotDir::kXcvrSlotAttrId); }, [&] { return times(byDir, 2); }});
  attacks.push_back({"begin and end on the deviations",
                     [&] { beginAndEnd(xcvrId, Inventory::FruBase::kDeviationAttrId); },
                     [&] { return times(byXcvr, 2); }});
  attacks.push_back({"an abort", [&] { marker(slotId, Slot::kDerivedNameAttrId, Tx::abort); },
                     [&] { return times(bySlot, 1); }});
  attacks.push_back({"an orphan root and its children", announceRoot, [&] {
                       // The children go to an id A never made: dropped.
                       return times(
                           "write-update from readonly proxy: orphan record for Inventory::Xcvr::SlotDir "
                           "(entity id " +
                               std::to_string(stolenId.value()) +
                               ") peerName: " + pair_.a().out()->peerName().str(),
                           1);
                     }});
  attacks.push_back(
      {"a child record for a new slot",
       [&] {
         record(
             dirId, SlotDir::kXcvrSlotAttrId,
             [](Ptr<Out> const& out) { out << 9u << Kiv::String8("qsfp") << Kiv::EntityId(0x9001); },
             Kiv::NboAttrLog::kChildRecordCode);
       },
       [&] { return times(byDir, 1); }});
  attacks.push_back({"a child record for a new transceiver",
                     [&] {
                       record(
                           slotId, Slot::kXcvrAttrId,
                           [](Ptr<Out> const& out) { out << 2u << Kiv::EntityId(0x9005); },
                           Kiv::NboAttrLog::kChildRecordCode);
                     },
                     [&] { return times(bySlot, 1); }});
  attacks.push_back({"a selector record",
                     [&] {
                       record(slotId, 144, [](Ptr<Out> const& out) {
                         out->putU16(8);
                         out->putU16(16);
                         out << Slot::kXcvrAttrId << 0u << 7u << Kiv::EntityId(0x9009);
                       });
                     },
                     [&] { return times(bySlot, 1); }});
  attacks.push_back({"sync-mode records",
                     [&] {
                       record(slotId, 135, [](Ptr<Out> const& out) { out << 2u; });
                       record(dirId, 135, [](Ptr<Out> const& out) { out << 2u; });
                     },
                     [&] {
                       return std::vector<std::string>{bySlot, byDir};
                     }});
  attacks.push_back({"a port's description and another port record",
                     [&] {
                       record(portId, Inventory::Port::kDescriptionAttrId,
                              [](Ptr<Out> const& out) { out << Kiv::String8("hijacked"); });
                       record(portId, 259, [](Ptr<Out> const& out) { out << Kiv::String8("hijacked"); });
                     },
                     [&] { return times(byPort, 2); }});
  attacks.push_back({"a string above the cap",
                     [&] {
                       record(slotId, Slot::kDerivedNameAttrId, [](Ptr<Out> const& out) {
                         out->putU8(1);  // a first piece
                         out->putU32(17u << 20);
                         out->putU32(4);
                         out->putBytes("abcd", 4);
                       });
                     },
                     [&] { return times(bySlot, 1); }});
  attacks.push_back({"a bool no writer sends",
                     [&] {
                       record(slotId, Kiv::Entity::kIsNondestructingAttrId,
                              [](Ptr<Out> const& out) { out->putU8(0xc7); });
                     },
                     [&] { return times(bySlot, 1); }});

  Kiv::NboAttrLog::Demuxer const& demux = *pair_.a().demuxer();
  std::string const before = canonicalDump(*dir_);
  std::size_t const adapters = demux.reactors().size();
  for (Attack const& a : attacks) {
    SCOPED_TRACE(a.what);
    auto const counted = demux.counters();
    a.send();
    std::vector<std::string> const refused = serviceAndDeliverFromB();
    std::vector<std::string> const expected = a.refusals();
    EXPECT_EQ(refused, expected);
    EXPECT_EQ(demux.counters().refusedWrites - counted.refusedWrites, expected.size()) << "counted once each";
    EXPECT_EQ(demux.counters().recordErrors - counted.recordErrors, expected.size());
    EXPECT_EQ(canonicalDump(*dir_), before);
    EXPECT_TRUE(demux.orphans().empty()) << "no root made";
    EXPECT_EQ(demux.flowsIn(), 0u) << "no partial value kept";
    EXPECT_EQ(demux.reactors().size(), adapters) << "no adapter added or dropped";
    EXPECT_FALSE(slot->isNondestructing());
    settle();
    EXPECT_EQ(canonicalDump(*honestMirror_), before) << "the honest mirror stays in step";
  }
  EXPECT_GT(demux.counters().unknownEntity, 0u) << "the refused root's children reached nobody";
  // A goes on serving both peers.
  slot->derivedNameIs("renamed on A");
  dir_->xcvrSlotDel(Inventory::SlotId(3));
  settle();
  EXPECT_EQ(canonicalDump(*honestMirror_), canonicalDump(*dir_));
  EXPECT_EQ(canonicalDump(*mirror_), canonicalDump(*dir_));
}

// The rule is the adapters' own: readOnlyRemoteOk lets a marker through on a
// read-only log, as it does a record.
TEST_F(PeerWritesTest, ReadOnlyRemoteOkAdmitsAMarkerAsItAdmitsARecord) {
  Ptr<Slot> const slot = dir_->xcvrSlot(Inventory::SlotId(2));
  ASSERT_GT(entries(slot->scaledXcvrRxTraceLengthMap()), 0u);
  pair_.a().demuxer()->settings().readOnlyRemoteOk = Kiv::NboAttrLog::Demuxer::Answer::yes;
  beginAndEnd(idOnA(*slot), 268);
  EXPECT_TRUE(serviceAndDeliverFromB().empty());
  EXPECT_EQ(entries(slot->scaledXcvrRxTraceLengthMap()), 0u) << "admitted, the transaction ran";
}

// On a log the peer may write, the markers do their work: a begin dooms
// every entry of the collection, what the peer sends again is kept and
// the end removes the rest; the removals reach the other mirror.
class WritablePeerTest : public PeerWritesTest {
 protected:
  bool peerMayWrite() const override { return true; }
};

TEST_F(WritablePeerTest, ABeginAndEndKeepExactlyWhatThePeerSentAgain) {
  Ptr<Slot> const slot = dir_->xcvrSlot(Inventory::SlotId(2));
  Ptr<Slot> const kept = dir_->xcvrSlot(Inventory::SlotId(3));
  Ptr<Xcvr> const xcvr = slot->xcvr();
  ASSERT_TRUE(slot && kept && xcvr);
  Kiv::EntityId const slotId = idOnA(*slot);
  Kiv::EntityId const xcvrId = idOnA(*xcvr);
  Kiv::EntityId const keptId = idOnA(*kept);
  Kiv::String8 const keptType = kept->slotType();
  struct Case {
    char const* what;
    Kiv::EntityId id;
    Kiv::AttributeId attr;
    std::function<void()> sendAgain;
    std::function<std::vector<std::string>()> left;
  } const cases[] = {
      {"a slot's entries", slotId, 268,
       [&] {
         record(slotId, 268, [](Ptr<Out> const& out) { out << static_cast<unsigned char>(1) << 9.5f; });
       },
       [&] {
         std::vector<std::string> v;
         for (auto it = slot->scaledXcvrRxTraceLengthIteratorConst(); !it.atEnd(); it.advance())
           v.push_back(std::to_string(it->key()) + "=" + std::to_string(it->value()));
         return v;
       }},
      {"a transceiver's deviations", xcvrId, Inventory::FruBase::kDeviationAttrId,
       [&] {
         record(xcvrId, Inventory::FruBase::kDeviationAttrId,
                [](Ptr<Out> const& out) { out << Kiv::String8("txDisableSupported") << true; });
       },
       [&] {
         std::vector<std::string> v;
         for (auto it = xcvr->deviationIteratorConst(); !it.atEnd(); it.advance())
           v.push_back(it->key().str() + "=" + (it->value() ? "true" : "false"));
         return v;
       }},
      {"the directory's slots", idOnA(*dir_), SlotDir::kXcvrSlotAttrId,
       [&] {
         record(
             idOnA(*dir_), SlotDir::kXcvrSlotAttrId,
             [&](Ptr<Out> const& out) { out << 3u << keptType << keptId; },
             Kiv::NboAttrLog::kChildRecordCode);
       },
       [&] {
         std::vector<std::string> v;
         for (auto it = dir_->xcvrSlotIteratorConst(); !it.atEnd(); it.advance())
           v.push_back(std::to_string(it->slotId().value()));
         return v;
       }},
  };
  std::vector<std::string> const expected[] = {{"1=9.500000"}, {"txDisableSupported=true"}, {"3"}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Case const& c = cases[i];
    SCOPED_TRACE(c.what);
    marker(c.id, c.attr, Kiv::StreamAdapter::begin);
    c.sendAgain();
    marker(c.id, c.attr, Kiv::StreamAdapter::end);
    EXPECT_TRUE(serviceAndDeliverFromB().empty());
    EXPECT_EQ(c.left(), expected[i]);
    settle();
    EXPECT_EQ(canonicalDump(*honestMirror_), canonicalDump(*dir_)) << "the removals reached the other mirror";
  }
  EXPECT_EQ(pair_.a().demuxer()->counters().refusedWrites, 0u);
  EXPECT_EQ(dir_->xcvrSlot(Inventory::SlotId(3)), kept) << "the slot sent again is the same slot";
}

// A payload bool is 0 or 1; any other byte is refused as a malformed
// payload (the frame's own bools are), before the entity changes.
TEST_F(WritablePeerTest, APayloadBoolOtherThanZeroOrOneIsRefused) {
  Ptr<Slot> const slot = dir_->xcvrSlot(Inventory::SlotId(2));
  XcvrSlotCapabilities const caps = slot->xcvrSlotCapabilities();
  std::string const before = canonicalDump(*dir_);
  record(idOnA(*slot), Kiv::Entity::kIsNondestructingAttrId, [](Ptr<Out> const& out) { out->putU8(0xc7); });
  record(idOnA(*slot), Slot::kXcvrSlotCapabilitiesAttrId, [](Ptr<Out> const& out) {
    out->putU8(1);
    out->putU8(2);
    out->putU8(0);
  });
  record(idOnA(*slot->xcvr()), Inventory::FruBase::kDeviationAttrId, [](Ptr<Out> const& out) {
    out << Kiv::String8("lowPowerMode") << static_cast<unsigned char>(0x80);
  });
  std::vector<std::string> const refused = serviceAndDeliverFromB();
  ASSERT_EQ(refused.size(), 3u);
  for (std::string const& r : refused) EXPECT_NE(r.find("is neither 0 nor 1"), std::string::npos) << r;
  EXPECT_FALSE(slot->isNondestructing());
  EXPECT_EQ(slot->xcvrSlotCapabilities(), caps);
  EXPECT_EQ(canonicalDump(*dir_), before);
}

// --- limits --------------------------------------------------------------------

// A frame longer than the receiver's limit breaks that connection alone: the
// source goes on serving its other mirror.
TEST_F(PeerWritesTest, APeerAtTheFrameLimitIsRefusedWhileTheOtherMirrorIsServed) {
  pair_.a().demuxer()->settings().maxFrameLength = 4096;
  Ptr<Slot> const slot = dir_->xcvrSlot(Inventory::SlotId(2));
  record(idOnA(*slot), 9999, [](Ptr<Out> const& out) {
    std::vector<unsigned char> const filler(5000, 0);
    out->putBytes(filler.data(), filler.size());
  });
  EXPECT_THROW(pair_.deliverOne(pair_.b()), Kiv::StreamException);
  EXPECT_TRUE(pair_.a().demuxer()->broken());
  slot->derivedNameIs("after the refusal");
  settle();
  EXPECT_EQ(canonicalDump(*honestMirror_), canonicalDump(*dir_));
}

// A peer that may write makes roots up to the receiver's cap; a further new
// root is refused and nothing of it is kept, one announced again is
// accepted, and another peer's roots are counted on their own.
TEST(PeerLimits, APeerAtTheRootCapIsRefusedAndAnotherIsServed) {
  LoopbackPair capped(Kiv::Name("capped"), Kiv::Name("peer1"));
  LoopbackPair other(Kiv::Name("other"), Kiv::Name("peer2"));
  capped.a().demuxer()->settings().maxPeerRoots = 2;
  other.a().demuxer()->settings().maxPeerRoots = 3;
  std::vector<Ptr<SlotDir>> roots;
  std::vector<Ptr<Kiv::Entity::KivNboAttrLogSa>> adapters;
  for (LoopbackPair* pair : {&capped, &other}) {
    for (int n = 0; n < 3; ++n) {
      roots.push_back(slotDirFactory(Kiv::Name(Kiv::format("root%d", n))));
      roots.back()->xcvrSlotIs(Inventory::SlotId(1), "qsfp")->derivedNameIs("made by the peer");
      adapters.push_back(pair->b().mount(roots.back()));
    }
  }
  auto deliver = [](LoopbackPair& pair) {
    std::vector<std::string> refusals;
    for (int round = 0; round < 1000 && pair.b().out()->service() != 0; ++round) {
    }
    for (;;) {
      try {
        if (!pair.deliverOne(pair.b())) break;
      } catch (Kiv::Exception const& e) {
        refusals.push_back(e.message().str());
      }
    }
    return refusals;
  };
  std::vector<std::string> const refused = deliver(capped);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("has made 2 roots"), std::string::npos) << refused[0];
  EXPECT_EQ(capped.a().demuxer()->orphans().size(), 2u);
  EXPECT_EQ(capped.a().demuxer()->counters().refusedRoots, 1u);
  EXPECT_TRUE(deliver(other).empty());
  EXPECT_EQ(other.a().demuxer()->orphans().size(), 3u);
  // At the cap, a root the receiver holds may be announced again.
  adapters[0]->doSerializeOrphan();
  EXPECT_TRUE(deliver(capped).empty());
  EXPECT_EQ(capped.a().demuxer()->orphans().size(), 2u);
}

// A string sent in pieces is refused where it is set when it is longer than
// any peer takes, with the mutator's message; the entity keeps its value.
// At the cap it is taken.
TEST(PeerLimits, AStringLongerThanAnyPeerTakesIsRefusedByItsMutator) {
  Ptr<SlotDir> const dir = slotDirFactory("strings");
  Ptr<Slot> const slot = dir->xcvrSlotIs(Inventory::SlotId(1), "qsfp");
  Ptr<Xcvr> const xcvr = slot->xcvrIs(Inventory::SlotId(1));
  std::size_t const cap = Kiv::ByteConnection::In::kDefaultMaxStringSize;
  Kiv::String8 const over(std::string(cap + 1, 'x'));
  Kiv::String8 const at(std::string(cap, 'y'));
  struct Mutator {
    char const* message;
    std::function<void(Kiv::String8 const&)> set;
    std::function<Kiv::String8()> get;
  } const mutators[] = {
      {"Slot::derivedName", [&](auto const& v) { slot->derivedNameIs(v); },
       [&] { return slot->derivedName(); }},
      {"Xcvr::idEepromContents", [&](auto const& v) { xcvr->idEepromContentsIs(v); },
       [&] { return xcvr->idEepromContents(); }},
      {"Xcvr::idEepromEncoding", [&](auto const& v) { xcvr->idEepromEncodingIs(v); },
       [&] { return xcvr->idEepromEncoding(); }},
      {"ComponentBase::description", [&](auto const& v) { xcvr->descriptionIs(v); },
       [&] { return xcvr->description(); }},
      {"ComponentBase::modelName", [&](auto const& v) { xcvr->modelNameIs(v); },
       [&] { return xcvr->modelName(); }},
      {"ComponentBase::vendorType", [&](auto const& v) { xcvr->vendorTypeIs(v); },
       [&] { return xcvr->vendorType(); }},
      {"ComponentBase::hardwareRev", [&](auto const& v) { xcvr->hardwareRevIs(v); },
       [&] { return xcvr->hardwareRev(); }},
      {"ComponentBase::firmwareRev", [&](auto const& v) { xcvr->firmwareRevIs(v); },
       [&] { return xcvr->firmwareRev(); }},
      {"ComponentBase::serialNum", [&](auto const& v) { xcvr->serialNumIs(v); },
       [&] { return xcvr->serialNum(); }},
      {"ComponentBase::mfgName", [&](auto const& v) { xcvr->mfgNameIs(v); }, [&] { return xcvr->mfgName(); }},
      {"ComponentBase::mfgDate", [&](auto const& v) { xcvr->mfgDateIs(v); }, [&] { return xcvr->mfgDate(); }},
      {"ComponentBase::api", [&](auto const& v) { xcvr->apiIs(v); }, [&] { return xcvr->api(); }},
      {"FruBase::kvn", [&](auto const& v) { xcvr->kvnIs(v); }, [&] { return xcvr->kvn(); }},
      {"FruBase::sliceId", [&](auto const& v) { xcvr->sliceIdIs(v); }, [&] { return xcvr->sliceId(); }},
  };
  for (Mutator const& m : mutators) {
    SCOPED_TRACE(m.message);
    m.set(Kiv::String8("kept"));
    try {
      m.set(over);
      ADD_FAILURE() << "taken";
    } catch (Kiv::RangeException const& e) {
      EXPECT_EQ(e.message().str(), std::string(m.message) + " longer than 16777216 bytes not allowed");
    }
    EXPECT_EQ(m.get(), Kiv::String8("kept"));
    m.set(at);
    EXPECT_EQ(m.get().size(), cap);
  }
}

}  // namespace
