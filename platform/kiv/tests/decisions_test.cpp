// The runtime's decisions for adapters, each driven both ways through the
// demultiplexer's settings; transaction markers and the base orphan
// record on the wire; what the adapter base does with the records and
// transactions no type handles.

#include <Kiv/AttrLogTransport.h>
#include <gtest/gtest.h>

#include "Counter.h"

namespace {

using counter::Counter;
using Kiv::AttributeId;
using Kiv::Ptr;
using Kiv::StreamAdapter;
using namespace Kiv::NboAttrLog;
using Answer = Demuxer::Answer;

// `settings` belongs to the endpoint whose outgoing log `sa` writes to, so a change to it shows in
// the adapter's next answer. Members are initialised in the order they stand: `sa` needs both
// `link` and `x`, and `settings` needs `link`.
struct Decisions : ::testing::Test {
  LoopbackPair link;
  Ptr<Counter> x = Kiv::make<Counter>("x");
  Ptr<Kiv::Entity::KivNboAttrLogSa> sa = x->kivNboAttrLogSaIs({}, 1, link.a().out(), nullptr);
  Demuxer::Settings& settings = link.a().demuxer()->settings();
};

TEST_F(Decisions, EachAnswerFollowsItsDefaultRuleUnlessForced) {
  struct Case {
    char const* what;
    // A pointer to member, so that one loop can force a different setting in each row. The first
    // two rows share a setting: by default a short buffer turns the answer from yes to no, while a
    // forced answer overrides either.
    Answer Demuxer::Settings::*setting;
    std::function<bool()> ask;
    bool byDefault;
  } const cases[] = {
      {"prepareImmediateTransmission, buffer not short", &Demuxer::Settings::prepareImmediateTransmission,
       [&] { return sa->prepareImmediateTransmission(300, false); }, true},
      {"prepareImmediateTransmission, buffer short", &Demuxer::Settings::prepareImmediateTransmission,
       [&] { return sa->prepareImmediateTransmission(300, true); }, false},
      {"continueFlowOut with room", &Demuxer::Settings::continueFlowOut,
       [&] { return sa->continueFlowOut(); }, true},
      {"convertedToWritable", &Demuxer::Settings::convertedToWritable,
       [&] { return sa->convertedToWritable(false); }, true},
      {"readOnlyRemoteOk", &Demuxer::Settings::readOnlyRemoteOk, [&] { return sa->readOnlyRemoteOk(300); },
       false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    settings.*c.setting = Answer::byDefault;
    EXPECT_EQ(c.ask(), c.byDefault);
    settings.*c.setting = Answer::yes;
    EXPECT_TRUE(c.ask());
    settings.*c.setting = Answer::no;
    EXPECT_FALSE(c.ask());
    // Back to the default, so that a forced no is not still in force while later rows put their
    // own questions.
    settings.*c.setting = Answer::byDefault;
  }
}

// The answers come from the demultiplexer the log is paired with at the
// moment of asking: through a new pairing, a replaced demultiplexer, an
// unpairing and the inbound side's end (the defaults then, and nothing
// left pointing at what went).
TEST(Pairing, TheAnswersFollowTheDemultiplexerTheLogIsPairedWithNow) {
  auto out = Kiv::make<Out>();
  auto x = Kiv::make<Counter>("x");
  // The adapter is made once, before any pairing, and is told of none of the changes below; each
  // new answer has to reach it through `out`.
  Ptr<Kiv::Entity::KivNboAttrLogSa> sa = x->kivNboAttrLogSaIs({}, 1, out, nullptr);
  auto refusing = [] {
    auto d = Kiv::make<Demuxer>(Kiv::Name("refusing"));
    d->settings().prepareImmediateTransmission = Answer::no;
    return d;
  };
  EXPECT_TRUE(sa->prepareImmediateTransmission(300, false)) << "unpaired: the default";
  auto in = Kiv::make<In>();
  pair(out, in, refusing());
  EXPECT_EQ(out->reverseDemuxerRaw(), in->demuxerRaw());
  EXPECT_FALSE(sa->prepareImmediateTransmission(300, false));
  // Replaced on `in` alone, with no second call to pair: `out` has to follow the change, or the
  // answer would still be the refusing demultiplexer's no.
  in->demuxerIs(Kiv::make<Demuxer>(Kiv::Name("plain")));
  EXPECT_TRUE(sa->prepareImmediateTransmission(300, false)) << "the replacement's answer";
  in->demuxerIs(refusing());
  EXPECT_FALSE(sa->prepareImmediateTransmission(300, false));
  unpair(out, in);
  EXPECT_EQ(out->reverseDemuxerRaw(), nullptr);
  EXPECT_TRUE(sa->prepareImmediateTransmission(300, false));
  pair(out, in, refusing());
  EXPECT_FALSE(sa->prepareImmediateTransmission(300, false));
  in = nullptr;  // the inbound side goes first
  // A raw pointer does not keep the demultiplexer alive, so it has to be cleared as `in` goes;
  // otherwise the questions below would go through a dangling pointer.
  EXPECT_EQ(out->reverseDemuxerRaw(), nullptr);
  EXPECT_TRUE(sa->prepareImmediateTransmission(300, false));
  EXPECT_FALSE(sa->handlingFlowInFor(300));
}

TEST_F(Decisions, TheDefaultRulesReadTheLog) {
  // Both questions get a yes by default on the fixture's fresh log. A capacity of 10 leaves no
  // room to continue, and a read-only log cannot be converted to writable.
  link.a().out()->capacityIs(10);
  EXPECT_FALSE(sa->continueFlowOut()) << "no room";
  link.a().out()->readOnlyIs(true);
  EXPECT_FALSE(sa->convertedToWritable(false));
}

TEST_F(Decisions, AWriteThroughAReadOnlyAdapterIsReportedWithTheAttributeName) {
  Ptr<Kiv::KivAttr const> attr =
      Kiv::make<Kiv::KivAttr>(Kiv::Name("value"), 300, nullptr, nullptr, nullptr, Kiv::KivAttr::AttrFlags());
  // Caught by hand because the message is examined too: it must contain the attribute's name.
  // ADD_FAILURE covers a call that returns without throwing.
  try {
    sa->doThrowReadOnly(attr);
    ADD_FAILURE() << "no exception";
  } catch (Kiv::InternalException const& e) {
    EXPECT_NE(e.message().view().find("value"), std::string_view::npos) << e.message().view();
  }
  settings.throwReadOnly = false;
  sa->doThrowReadOnly(attr);  // returns
}

TEST_F(Decisions, TheEphemeralCheckAnswersItsSettingAndIsCounted) {
  EXPECT_FALSE(link.a().demuxer()->checkEphemeralEntityDeletion(x.ptr(), Kiv::EntityId(5), false));
  settings.ephemeralEntityDeletion = true;
  EXPECT_TRUE(link.a().demuxer()->checkEphemeralEntityDeletion(x.ptr(), Kiv::EntityId(5), true));
  EXPECT_EQ(link.a().demuxer()->counters().ephemeralChecks, 2u);
  EXPECT_EQ(link.a().demuxer()->protocolLevel(), 2u);
}

TEST(UnifiedIds, AnEntityKeepsOneIdOnEveryLogWhenTheSettingSaysSo) {
  for (bool unified : {false, true}) {
    SCOPED_TRACE(unified);
    LoopbackPair one("u1", "u1peer");
    LoopbackPair two("u2", "u2peer");
    one.a().demuxer()->settings().unifiedEntityIds = unified;
    two.a().demuxer()->settings().unifiedEntityIds = unified;
    auto w = Kiv::make<Counter>("w");
    auto x = Kiv::make<Counter>("x");
    auto y = Kiv::make<Counter>("y");
    // Without this mount x would be the first entity on both logs and could get equal ids by
    // coincidence, which the round without unified ids must not see.
    auto sw = two.a().mount(w);  // the two logs' counters now differ
    auto s1 = one.a().mount(x);
    auto s2 = two.a().mount(x);
    EXPECT_EQ(s1->entityId() == s2->entityId(), unified);
    EXPECT_EQ(s2->hasUnifiedEntityId(), unified);
    auto sy = two.a().mount(y);
    EXPECT_NE(sy->entityId(), s2->entityId()) << "never handed out twice";
    EXPECT_NE(sy->entityId(), sw->entityId());
  }
}

TEST_F(Decisions, SyncModesAboveTwoAreOutOfRange) {
  // Mode 2 is the last valid value and 3 the first refused, so both sides of the limit are tried.
  EXPECT_EQ(StreamAdapter::SyncModeInstance(2), StreamAdapter::syncModeTransaction);
  EXPECT_THROW(StreamAdapter::SyncModeInstance(3), Kiv::RangeException);
}

// An adapter that records what the runtime hands it.
struct Recorder : counter::CounterSa {
  using CounterSa::CounterSa;
  // One entry per call in order of arrival, so that a test can compare the whole sequence at once.
  // Both overrides then forward to CounterSa, which keeps the ordinary handling and counting at
  // work.
  std::vector<std::string> seen;
  void handleAttrTransaction(AttributeId attr, AttrTransactionType type, unsigned int n) override {
    seen.push_back("tx " + std::to_string(attr) + " " + std::to_string(type) + " " + std::to_string(n));
    CounterSa::handleAttrTransaction(attr, type, n);
  }
  void handleAttrDeserialization(AttributeId attr, DeserializationOptions o, unsigned int size,
                                 Ptr<Kiv::NboAttrLog::In> const& in) override {
    // The suffixes record what handlingFlowInFor answers during delivery for the attribute, its
    // negated id and the next id. Attribute 300 gives "rec 300 flowIn negated": 300 and -300 both
    // count as flowing in, 301 does not.
    seen.push_back("rec " + std::to_string(attr) + (handlingFlowInFor(attr) ? " flowIn" : "") +
                   (handlingFlowInFor(-attr) ? " negated" : "") +
                   (handlingFlowInFor(attr + 1) ? " other" : ""));
    CounterSa::handleAttrDeserialization(attr, o, size, in);
  }
};

TEST(Markers, ATransactionMarkerTravelsAsItsReservedRecordAndReachesHandleAttrTransaction) {
  LoopbackPair link;
  auto x = Kiv::make<Counter>("x");
  auto sa = Kiv::ptr_cast<Kiv::Entity::KivNboAttrLogSa>(link.a().mount(x));
  // Makes the mirror on b and clears the mount's records out of a's log, so that the marker is the
  // only frame read below.
  link.pump();
  auto* mirror = dynamic_cast<Counter*>(link.b().demuxer()->orphans().at(0).ptr());
  // A second adapter on the mirror, attached by hand. Records are routed by entity id, so it hears
  // of x only after taking over the id that the mirror's first adapter had.
  auto rec = Kiv::make<Recorder>(counter::Bits(), mirror, 1, link.b().out(), nullptr);
  rec->doEntityIdIs(sa->entityId(), link.b().demuxer(), true);  // takes over the mirror's id

  sa->sendTransactionMarker(262, StreamAdapter::end, 7);
  // Looking at closedBytes leaves the frames in the log: the pump further down still delivers this
  // marker, ahead of the value change.
  auto frames = readFrames(link.a().out()->closedBytes());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].header.childCode, kTransactionMarkerCode);
  EXPECT_EQ(frames[0].header.attrId, 262);
  EXPECT_TRUE(frames[0].header.sizeVaries);
  EXPECT_EQ(frames[0].payload, (std::vector<unsigned char>{2, 7})) << "the type and the count as a varint";
  x->valueIs(3);
  link.pump();
  EXPECT_EQ(rec->seen, (std::vector<std::string>{"tx 262 2 7", "rec 300 flowIn negated"}));
  EXPECT_FALSE(rec->handlingFlowInFor(300)) << "only while the record is delivered";
  // The recorder forwards the marker to CounterSa; this count shows that it went on to the adapter
  // base.
  EXPECT_EQ(link.b().demuxer()->counters().baseTransactions, 1u);
}

TEST(Markers, TheBaseOrphanRecordNamesTheTypeChainAndTheId) {
  LoopbackPair link;
  auto plain = Kiv::make<Kiv::Entity>(Kiv::Name("plain"));
  auto sa = plain->kivNboAttrLogSaIs({}, 1, link.a().out(), nullptr);
  sa->doSerializeOrphan();
  auto frames = readFrames(link.a().out()->closedBytes());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].header.entityId, kOrphanEntityId);
  EXPECT_EQ(frames[0].header.attrId, kOrphanAttrId);
  auto const& p = frames[0].payload;
  ASSERT_GE(p.size(), 5u);
  EXPECT_EQ(p[0], kTypesSection);
  // A section starts with a one-byte tag and a four-byte length, most significant byte first: 0,
  // 0, 0, 8 reads as 8.
  std::uint32_t const typesLength = (p[1] << 24) | (p[2] << 16) | (p[3] << 8) | p[4];
  EXPECT_GE(typesLength, 4u);
  EXPECT_EQ(typesLength % 4, 0u);
  // Each of the three sections costs 5 bytes of tag and length; the arguments add nothing more and
  // the identity adds 8. With 8 bytes of types that is 5 + 8 + 5 + 5 + 8 = 31.
  EXPECT_EQ(p.size(), 5 + typesLength + 5 + 5 + 8) << "types, empty arguments, identity";
  EXPECT_EQ(link.a().demuxer()->counters().doThis, 1u);
  // A type the peer does not know is reported, not guessed.
  EXPECT_THROW(link.deliverAll(link.a()), Kiv::AttrLogEntityException);
  EXPECT_TRUE(link.b().demuxer()->orphans().empty());
}

// The receiving side's own settings: how long a frame may be, and the
// flags of the adapter an orphan record attaches — each both ways.
TEST(ReceiverSettings, AFrameLongerThanTheLimitIsRefusedAndTheDefaultTakesIt) {
  for (std::size_t limit : {std::size_t{16}, kDefaultMaxFrameLength}) {
    SCOPED_TRACE(limit);
    LoopbackPair link;
    // Set before anything is delivered, since b applies the limit to frames as they arrive. What
    // the mount sends exceeds 16: even the plain entity's orphan payload above takes 23 bytes
    // besides its types.
    link.b().demuxer()->settings().maxFrameLength = limit;
    Ptr<Counter> x = Kiv::make<Counter>("x");
    link.a().mount(x);
    if (limit < kDefaultMaxFrameLength) {
      EXPECT_THROW(link.pump(), Kiv::StreamException);
      EXPECT_TRUE(link.b().demuxer()->orphans().empty());
    } else {
      link.pump();
      EXPECT_EQ(link.b().demuxer()->orphans().size(), 1u);
    }
  }
}

TEST(ReceiverSettings, AnOrphansAdapterCarriesTheConfiguredFlags) {
  using Bits = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet;
  for (bool checked : {false, true}) {
    SCOPED_TRACE(checked);
    LoopbackPair link;
    // The weak bit is set in both rounds, so that they differ in the check bit alone.
    Bits flags(1u << StreamAdapter::kWeakRefBit);
    if (checked) flags.set(StreamAdapter::kCheckPeerWritableBit);
    link.b().demuxer()->settings().orphanAdapterFlags = flags;
    Ptr<Counter> x = Kiv::make<Counter>("x");
    link.a().mount(x);
    link.pump();
    ASSERT_EQ(link.b().demuxer()->orphans().size(), 1u);
    Ptr<Kiv::Entity::KivNboAttrLogSa> mirror =
        link.b().demuxer()->orphans()[0]->kivNboAttrLogSa(link.b().out());
    ASSERT_TRUE(mirror);
    EXPECT_EQ(mirror->flag(StreamAdapter::kCheckPeerWritableBit), checked);
  }
}

}  // namespace

namespace {

// Whether a peer's orphan record is a write to check: only once the side
// serves an adapter that checks its peer (or its orphans' adapters would),
// so that a side whose own log is read-only still receives its source's
// roots.  Checked, it passes the adapters' rule (readOnlyRemoteOk, a
// writable log) or is refused with the read-only message naming what was
// announced, counted once, and nothing is made.
TEST(ReceiverSettings, AnOrphanRecordIsCheckedWhenTheSideChecksItsPeer) {
  struct Case {
    char const* what;
    // Either of the first two turns the check on: one through an adapter already mounted on b, the
    // other only through the flags that b would give to its orphans' adapters.
    bool checkingAdapter, checkingOrphanFlags, readOnly, remoteOk;
    bool made;
  } const cases[] = {
      {"nothing checks the peer, read-only log", false, false, true, false, true},
      {"a checking adapter, writable log", true, false, false, false, true},
      {"a checking adapter, read-only log", true, false, true, false, false},
      {"checking orphan flags, read-only log", false, true, true, false, false},
      {"a checking adapter, read-only log, readOnlyRemoteOk", true, false, true, true, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackPair link;
    Demuxer& b = *link.b().demuxer();
    Ptr<Counter> served = Kiv::make<Counter>("served");
    Kiv::PtrInterface::NotifieeConst::Kiv_BitSet checked(1u << StreamAdapter::kWeakRefBit);
    checked.set(StreamAdapter::kCheckPeerWritableBit);
    // `served` is unrelated to the x announced later: one checking adapter is enough to have
    // orphan records for other entities checked on this side.
    if (c.checkingAdapter) link.b().mount(served, checked);
    if (c.checkingOrphanFlags) b.settings().orphanAdapterFlags = checked;
    link.b().out()->readOnlyIs(c.readOnly);
    if (c.remoteOk) b.settings().readOnlyRemoteOk = Answer::yes;
    Ptr<Counter> x = Kiv::make<Counter>("x");
    Kiv::EntityId const id = link.a().mount(x)->entityId();
    std::string refused;
    try {
      // Only a's log is delivered, so whatever b wrote for `served` plays no part. A refusal in a
      // row that expects none also lands in the handler and then shows in the two counts below.
      link.deliverAll(link.a());
    } catch (Kiv::InternalException const& e) {
      refused = e.message().str();
    }
    EXPECT_EQ(b.orphans().size(), c.made ? 1u : 0u);
    EXPECT_EQ(b.counters().refusedWrites, c.made ? 0u : 1u);
    if (!c.made) {
      EXPECT_EQ(refused, "write-update from readonly proxy: orphan record for Test::Counter (entity id " +
                             std::to_string(id.value()) + ") peerName: a");
      EXPECT_FALSE(b.reactor(id)) << "nothing kept";
    }
  }
}

}  // namespace
