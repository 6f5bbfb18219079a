// Flows and their resume slots, entity ids, the demultiplexer's record
// loop and the flow-out scheduler.

#include <Kiv/AttrLogStats.h>
#include <Kiv/AttrLogTransport.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "Counter.h"

namespace {

using counter::Bits;
using counter::Counter;
using counter::CounterSa;
using Kiv::AttributeId;
using Kiv::Ptr;
using Kiv::String8;
using namespace Kiv::NboAttrLog;

// Builds a flow on `out` with a null second argument and a default connect description. Unless a
// test passes `start`, the flow begins at attribute 0, the value the scheduler tests below treat
// as the first row.
Ptr<FlowOut> newFlow(Ptr<Out> const& out, AttributeId start = 0) {
  return Kiv::make<FlowOut>(out, nullptr, Kiv::ConnectDesc(), false, start);
}

// --- resume slots ------------------------------------------------------------------

TEST(ResumeSlots, BookmarksRememberTheirAttributeAndAreTakenOnce) {
  auto out = Kiv::make<Out>();
  auto flow = newFlow(out);
  EXPECT_EQ(kivFlowOutBookmarkDeq<unsigned char>(flow), 0) << "no bookmark gives the zero key";
  // The flow's current attribute has to be set before the bookmark is queued, because the slot
  // records that attribute with the key. The next check reads 265 back from the slot.
  flow->attrIdIs(265);
  kivFlowOutBookmarkEnq<unsigned int>(flow, 42u);
  EXPECT_EQ(flow->bookmarkAttr(), 265);
  EXPECT_EQ(kivFlowOutBookmarkDeq<unsigned int>(flow), 42u);
  EXPECT_EQ(flow->bookmark(), nullptr);
  // Taking the key emptied the slot, so a second take gives 0 just as an unused slot does. A
  // caller that stores 0 as a real key can't tell it from no bookmark by the returned value alone.
  EXPECT_EQ(kivFlowOutBookmarkDeq<unsigned int>(flow), 0u);
}

TEST(ResumeSlots, ValueIteratorsKeepTheirStringAlive) {
  auto out = Kiv::make<Out>();
  auto flow = newFlow(out);
  auto none = kivFlowOutValueDeq<String8::IteratorConst>(flow);
  EXPECT_TRUE(none.string().empty());
  EXPECT_EQ(none.offset(), 0u);
  {
    // The string and the iterator both end with this block, so the queued copy has to hold the
    // characters itself. Taken out afterwards, it must still name all nine characters of
    // "resumable" and stand at offset 4.
    String8 s("resumable");
    String8::IteratorConst it = s.begin();
    it += 4;
    flow->attrIdIs(260);
    kivFlowOutValueEnq(flow, it);
  }
  EXPECT_EQ(flow->valueIterAttr(), 260);
  auto it = kivFlowOutValueDeq<String8::IteratorConst>(flow);
  EXPECT_EQ(it.string(), String8("resumable"));
  EXPECT_EQ(it.offset(), 4u);
}

// Leaves the three slots full on purpose: an outbound bookmark, an outbound value iterator and an
// inbound iterator. There is nothing to expect in the body, since the outcome lies in the
// destructors that run when the flows go out of scope.
TEST(ResumeSlots, AFlowFreesWhatItStillHoldsWhenDestroyed) {
  // Leaks would fail the sanitizer build.
  auto out = Kiv::make<Out>();
  auto flow = newFlow(out);
  kivFlowOutBookmarkEnq<unsigned int>(flow, 1u);
  kivFlowOutValueEnq(flow, String8("x").begin());
  auto in = Kiv::make<FlowIn>(Kiv::EntityId(5));
  // With false as the last argument the call creates the iterator when the slot is empty, so the
  // inbound flow has something to free.
  kivFlowInIterator<String8::Iterator>(in.ptr(), 260, false);
}

// A log knows its live flows whatever order they go in, forgets them when
// it goes first, and drops every stored piece position when it is cleared.
TEST(LiveFlows, ALogTracksItsFlowsAndLeavesThoseThatOutliveIt) {
  auto out = Kiv::make<Out>();
  std::vector<Ptr<FlowOut>> flows;
  for (int i = 0; i < 5; ++i) flows.push_back(newFlow(out));
  EXPECT_EQ(out->flowsLive(), 5u);
  // Assigning null drops the last reference and destroys the flow at once. The three positions
  // exercise removal from the middle and from both ends of the log's bookkeeping, and leave flows
  // 1 and 3 alive.
  for (std::size_t i : {2u, 4u, 0u}) flows[i] = nullptr;  // middle, newest, oldest
  EXPECT_EQ(out->flowsLive(), 2u);
  for (std::size_t i : {1u, 3u}) {
    kivFlowOutValueEnq<String8::IteratorConst>(flows[i], String8("pieces").begin());
  }
  // Clearing empties the value slots but keeps the flows attached: two are still counted, so the
  // one pushed next makes three. It lands at index 5, because the destroyed flows left null
  // entries in the vector.
  out->clear();
  for (std::size_t i : {1u, 3u}) EXPECT_EQ(flows[i]->valueIter(), nullptr) << "flow " << i;
  flows.push_back(newFlow(out));
  EXPECT_EQ(out->flowsLive(), 3u);
  // This is the test's one pointer to the log, so the log is destroyed here while flows 1, 3 and 5
  // still exist. That works because a flow does not own its log; it reads null from `out()`
  // afterwards.
  out = nullptr;
  for (std::size_t i : {1u, 3u, 5u}) EXPECT_EQ(flows[i]->out(), nullptr) << "flow " << i;
  flows.clear();  // flows that outlived their log go without touching it
}

TEST(ResumeSlotsDeathTest, QueuingIntoAFullSlotDiesOnItsAssertion) {
  auto out = Kiv::make<Out>();
  auto flow = newFlow(out);
  kivFlowOutBookmarkEnq<unsigned char>(flow, 1);
  // A death test runs its statement in a child process, so this parent keeps the bookmark 1 it
  // queued above. The later checks rely on that: the last one takes the same `unsigned char` key
  // as an `unsigned int` and must die on the type check.
  EXPECT_DEATH(kivFlowOutBookmarkEnq<unsigned char>(flow, 2), "Kiv/NboAttrLogFlow:.*!rsc->bookmark\\(\\)");
  kivFlowOutValueEnq(flow, String8("a").begin());
  EXPECT_DEATH(kivFlowOutValueEnq(flow, String8("b").begin()), "!rsc->valueIter\\(\\)");
  auto in = Kiv::make<FlowIn>(Kiv::EntityId(5));
  kivFlowInIteratorIs(in.ptr(), 260, String8::Iterator());
  EXPECT_DEATH(kivFlowInIteratorIs(in.ptr(), 260, String8::Iterator()), "!rrc->iter\\(\\)");
  EXPECT_DEATH(kivFlowOutBookmarkDeq<unsigned int>(flow), "bookmarkType") << "taken as another key type";
}

TEST(ResumeSlots, InboundIteratorsAreCreatedOnRequestAndFreedByDel) {
  auto in = Kiv::make<FlowIn>(Kiv::EntityId(5));
  // The last argument chooses between looking and making: true returns null when the slot is
  // empty, false fills the slot and records the attribute.
  EXPECT_EQ(kivFlowInIterator<String8::Iterator>(in.ptr(), 260, true), nullptr);
  String8::Iterator* it = kivFlowInIterator<String8::Iterator>(in.ptr(), 260, false);
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(in->aid(), 260);
  // A flow has one iterator slot, not one for each attribute. Asking with 515 therefore finds the
  // iterator saved under 260, and the caller has to compare `aid()` itself if the attribute
  // matters.
  EXPECT_EQ(kivFlowInIterator<String8::Iterator>(in.ptr(), 515, true), it) << "whatever attribute saved it";
  kivFlowInIteratorDel<String8::Iterator>(in.ptr(), 260);
  EXPECT_EQ(in->iter(), nullptr);
  EXPECT_EQ(in->aid(), 0);
}

// --- entity ids --------------------------------------------------------------------

TEST(EntityIds, TheTwoSidesOfAConnectionNeverAllocateTheSameId) {
  LoopbackPair link;
  // One set serves both endpoints, so an id repeated by either side, or given out by both, makes
  // `insert` report false. The two sides allocate in alternation without exchanging a message,
  // hence the ids must differ by construction.
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 1000; ++i) {
    for (Endpoint* e : {&link.a(), &link.b()}) {
      Kiv::EntityId const id = e->demuxer()->newEntityId();
      EXPECT_TRUE(id.isAssigned());
      EXPECT_GT(id.value(), kOrphanEntityId.value() + 2) << "never the orphan id";
      EXPECT_TRUE(seen.insert(id.value()).second) << id.value();
    }
  }
}

TEST(EntityIds, UnassignedIdsAreNeverRegisteredAndTakenIdsAreRefused) {
  LoopbackPair link;
  auto demux = link.a().demuxer();
  auto x = Kiv::make<Counter>("x");
  auto y = Kiv::make<Counter>("y");
  Ptr<Kiv::Entity::KivNboAttrLogSa> sx = x->kivNboAttrLogSaIs({}, 1, link.a().out(), nullptr);
  Ptr<Kiv::Entity::KivNboAttrLogSa> sy = y->kivNboAttrLogSaIs({}, 1, link.a().out(), nullptr);
  EXPECT_FALSE(sx->entityId().isAssigned());
  // Registration requires an adapter that already carries an id. `sx` has none yet, so the
  // demultiplexer refuses it, and the lookup that follows shows that id 8 was not left half
  // registered.
  EXPECT_THROW(demux->reactorIs(Kiv::EntityId(8), sx), Kiv::InternalException);
  EXPECT_EQ(demux->reactor(Kiv::EntityId(8)), nullptr);
  EXPECT_EQ(demux->reactor(Kiv::EntityId()), nullptr);
  // Asked with the last two flags set, an entity without an id throws; with them clear, the next
  // call returns the unassigned id instead. Neither call assigns one, since the flag after the log
  // is false in both.
  EXPECT_THROW(x->entityId(link.a().out(), false, true, true), Kiv::EntityIdUnavailableException);
  EXPECT_EQ(x->entityId(link.a().out(), false, false, false), Kiv::EntityId());

  // Assigning does two things at once: the adapter gets an id from the log's demultiplexer and is
  // registered under it. The checks below look at both sides of that link.
  sx->doAssignEntityId();
  Kiv::EntityId const id = sx->entityId();
  EXPECT_EQ(demux->reactor(id), sx);
  EXPECT_EQ(x->entityId(link.a().out(), false, true, true), id);
  // A refused id must change nothing: the table still leads to `sx`, and `sy` stays without an id.
  // If `sy` kept the id after the throw, two adapters would claim the same records.
  EXPECT_THROW(sy->doEntityIdIs(id, demux, true), Kiv::InternalException) << "held by another entity";
  EXPECT_EQ(demux->reactor(id), sx);
  EXPECT_FALSE(sy->entityId().isAssigned());
  sx->doEntityIdIs(id, demux, true);  // the same adapter again: fine
  EXPECT_EQ(demux->reactorDel(id), sx);
  EXPECT_EQ(demux->reactor(id), nullptr);
  // A freed id can go to another adapter; lookups follow every change.
  sy->doEntityIdIs(id, demux, true);
  EXPECT_EQ(demux->reactor(id), sy);

  // Inbound flows likewise.
  Ptr<Kiv::NboAttrLog::FlowIn> const in = demux->flowInIs(id);
  EXPECT_EQ(demux->flowIn(id), in);
  demux->flowInDel(id);
  EXPECT_EQ(demux->flowIn(id), nullptr);
  Ptr<Kiv::NboAttrLog::FlowIn> const again = demux->flowInIs(id);
  // The old flow is still held by `in`, so its memory can't be reused and comparing the two
  // pointers does prove that a new flow was made.
  EXPECT_NE(again, in);
  EXPECT_EQ(demux->flowIn(id), again);
  // The lookup remembers its last answer, absent ones included, and
  // forgets it with every change of the table.
  Kiv::EntityId const other(id.value() + 4);
  // The miss comes first on purpose. If the remembered "absent" survived the insertion on the next
  // line, the lookup after it would still answer null.
  EXPECT_EQ(demux->flowIn(other), nullptr);
  Ptr<Kiv::NboAttrLog::FlowIn> const otherIn = demux->flowInIs(other);
  EXPECT_EQ(demux->flowIn(other), otherIn);
  EXPECT_EQ(demux->flowIn(id), again);
  EXPECT_EQ(demux->reactorDel(id), sy);
  EXPECT_EQ(demux->flowIn(id), nullptr) << "an adapter's withdrawal takes its flow";
  EXPECT_EQ(demux->flowIn(other), otherIn);
  demux->clear();
  EXPECT_EQ(demux->flowIn(other), nullptr);
}

TEST(EntityIds, APeersChildIdMovesOnlyToTheChildThatReplacedADetachedOne) {
  LoopbackPair link;  // a is side 0
  auto demux = link.a().demuxer();
  auto parent = Kiv::make<Counter>("parent");
  auto old = Kiv::make<Counter>("old");
  auto fresh = Kiv::make<Counter>("fresh");
  old->parentIs(parent);
  // The value is 20 + 2 + 1 = 23. What matters here is whose id it is: endpoint a, which is side
  // 0, did not allocate it, and the move below depends on that.
  Kiv::EntityId const peerId((5u << 2) | (1u << 1) | 1u);  // allocated by side 1
  Ptr<Kiv::Entity::KivNboAttrLogSa> const sOld = old->kivNboAttrLogSaIs({}, 1, link.a().out(), nullptr);
  Ptr<Kiv::Entity::KivNboAttrLogSa> const sFresh = fresh->kivNboAttrLogSaIs({}, 1, link.a().out(), nullptr);
  sOld->doEntityIdIs(peerId, demux, true);
  EXPECT_THROW(sFresh->doEntityIdIs(peerId, demux, true), Kiv::InternalException)
      << "the holder is in the tree";
  old->parentIs(nullptr);  // replaced: taken out of its parent
  // The same call that threw a moment ago succeeds now. Nothing changed except that `old` lost its
  // parent, so a peer's id is given up by a holder outside the tree and kept by one inside it.
  sFresh->doEntityIdIs(peerId, demux, true);
  EXPECT_EQ(demux->reactor(peerId), sFresh);
  // An id this side allocated never moves to another entity.
  Kiv::EntityId const own = demux->newEntityId();
  auto other = Kiv::make<Counter>("other");
  Ptr<Kiv::Entity::KivNboAttrLogSa> const sOther = other->kivNboAttrLogSaIs({}, 1, link.a().out(), nullptr);
  sOld->doEntityIdIs(own, demux, true);
  // `old` is still detached here, so its place in the tree can't be the reason for the refusal.
  // What differs from the move above is the id itself, which this endpoint allocated.
  EXPECT_THROW(sOther->doEntityIdIs(own, demux, true), Kiv::InternalException);
}

TEST(EntityIds, TheBaseEntityOperationsAttachAPlainAdapterThatCarriesAnId) {
  LoopbackPair link;
  auto plain = Kiv::make<Kiv::Entity>(Kiv::Name("plain"));
  EXPECT_EQ(plain->kivNboAttrLogSa(link.a().out()), nullptr);
  // An adapter belongs to a log, so asking for one with a null log is a range error rather than a
  // null result.
  EXPECT_THROW(plain->kivNboAttrLogSaIs({}, 1, nullptr, nullptr), Kiv::RangeException);
  // The true after the log asks for an id to be made. On a plain entity that attaches an adapter
  // first, which is why the lookup that gave null above finds one below.
  Kiv::EntityId const id = plain->entityId(link.a().out(), true, true, true);
  EXPECT_TRUE(id.isAssigned());
  auto sa = plain->kivNboAttrLogSa(link.a().out());
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(plain->kivNboAttrLogSaIs({}, 1, link.a().out(), nullptr).ptr(), sa.ptr())
      << "found, not made again";
  // Removal hands the adapter back and also withdraws its id from the demultiplexer. A second
  // removal finds nothing and returns null, so repeating it does no harm.
  EXPECT_EQ(plain->kivNboAttrLogSaDel(link.a().out()), sa);
  EXPECT_EQ(link.a().demuxer()->reactor(id), nullptr);
  EXPECT_EQ(plain->kivNboAttrLogSaDel(link.a().out()), nullptr);
}

TEST(EntityIds, AWeakAdapterOutlivingItsEntityForgetsIt) {
  LoopbackPair link;
  Ptr<Kiv::Entity::KivNboAttrLogSa> sa;
  {
    auto x = Kiv::make<Counter>("x");
    Bits weak;
    // The bit makes the adapter refer to its entity without keeping it alive. Without it `x` would
    // live on through `sa`, and there would be no destroyed entity to forget.
    weak.set(Kiv::StreamAdapter::kWeakRefBit);
    sa = x->kivNboAttrLogSaIs(weak, 1, link.a().out(), nullptr);
    auto plain = Kiv::make<Kiv::Entity>(Kiv::Name("plain"));
    plain->kivNboAttrLogSaIs(weak, 1, link.a().out(), nullptr);
  }
  EXPECT_EQ(sa->kivNotifierEntity(), nullptr);
  // The plain entity's adapter isn't held by the test, so if it is still registered it can be
  // reached through the demultiplexer's table alone.
  for (auto const& [id, r] : link.a().demuxer()->reactors()) EXPECT_EQ(r->kivNotifierEntity(), nullptr);
}

// --- the record loop ---------------------------------------------------------------

struct Mounted : ::testing::Test {
  // Declared first, so it is destroyed last: the adapter and the counter below let go of their
  // references while both endpoints and their logs still exist.
  LoopbackPair link;
  Ptr<Counter> x = Kiv::make<Counter>("x");
  Ptr<CounterSa> sa;
  // The copy of `x` that endpoint b makes. This plain pointer does not keep the copy alive; it
  // stays null until the orphan handler has seen a counter.
  Counter* mirror = nullptr;

  void SetUp() override {
    sa = Kiv::ptr_cast<CounterSa>(link.a().mount(x));
    // The handler has to be in place before the pump, since the pump delivers the record that
    // creates the copy. If the copy isn't a counter the cast gives null, and the assertion below
    // ends the test before its body runs.
    link.b().demuxer()->orphanHandlerIs(
        [this](Ptr<Kiv::Entity> const& e) { mirror = dynamic_cast<Counter*>(e.ptr()); });
    link.pump();
    ASSERT_NE(mirror, nullptr);
  }
  // Writes a raw record on A's log, as a peer would.
  void raw(Kiv::EntityId id, AttributeId attr, std::vector<unsigned char> const& payload,
           bool sizeVaries = true) {
    auto const& out = link.a().out();
    // The fixed size is filled in only when the size does not vary, because the log refuses a
    // header that states both.
    out->nextHeaderIs(
        {id, attr, sizeVaries, sizeVaries ? 0u : static_cast<unsigned>(payload.size()), 0, false});
    out << Out::kBeginPayload;
    out->putBytes(payload.data(), payload.size());
    out << Out::kEndPayload;
  }
};

TEST_F(Mounted, RecordsForUnknownIdsAreCountedAndSkipped) {
  // The first record names an entity b does not have and the second names the mirror. The value 9
  // arriving shows that the loop stepped over the whole unknown record and not just its header.
  raw(Kiv::EntityId(0x1001), 300, {0, 0, 0, 1}, false);
  raw(sa->entityId(), 300, {0, 0, 0, 9}, false);
  link.deliverAll(link.a());
  EXPECT_EQ(link.b().demuxer()->counters().unknownEntity, 1u);
  EXPECT_EQ(mirror->value(), 9);
}

TEST_F(Mounted, AHandlerReadingPastItsRecordFailsAndTheNextRecordIsDecoded) {
  // The size is marked as varying, so a two-byte payload still makes a valid frame. The failure
  // therefore happens inside the handler, which runs into the end of its record instead of
  // borrowing two bytes from the next one.
  raw(sa->entityId(), 300, {0, 0}, true);  // two bytes where four are read
  raw(sa->entityId(), 300, {0, 0, 0, 4}, false);
  EXPECT_THROW(link.deliverOne(link.a()), Kiv::StreamException);
  EXPECT_EQ(mirror->value(), 0) << "nothing applied";
  EXPECT_EQ(link.b().demuxer()->counters().recordErrors, 1u);
  ConnectionStats const stats = statsOf(link.b());
  EXPECT_EQ(stats.recordErrors, 1u);
  EXPECT_EQ(stats.refusedWrites, 0u) << "a failed record is not a refused write";
  // No reset is needed after a handler's failure, because the loop already stands at the next
  // record. Damage to the framing itself is different and blocks the input until a reset, as a
  // later test shows.
  link.deliverOne(link.a());
  EXPECT_EQ(mirror->value(), 4);
}

TEST_F(Mounted, UnhandledRecordsReachTheBaseWithTheInputAtTheirEnd) {
  // Attribute 999 has no row in the counter and none of its three bytes is read by a handler. The
  // next record decodes to 5 only if the loop moves to the record's end by itself.
  raw(sa->entityId(), 999, {1, 2, 3}, true);
  raw(sa->entityId(), 300, {0, 0, 0, 5}, false);
  link.deliverAll(link.a());
  EXPECT_EQ(link.b().demuxer()->counters().baseRecords, 1u);
  EXPECT_EQ(mirror->value(), 5);
}

TEST_F(Mounted, OneByteFragmentsDecodeTheSameRecords) {
  link.fragmentSizeIs(1);
  x->valueIs(77);
  x->labelIs(String8(std::string(3000, 'L')));
  link.a().out()->maxMessageSizeIs(512);
  link.pump();
  EXPECT_EQ(mirror->value(), 77);
  EXPECT_EQ(mirror->label(), x->label());
}

TEST_F(Mounted, AMalformedFrameBreaksTheInputUntilReset) {
  // Byte 0 is the length, which takes one byte in a frame this short, so byte 1 holds the flags.
  link.tapIs([](Endpoint&, std::vector<unsigned char>& frame) { frame[1] |= 0x80; });  // an undefined flag
  x->valueIs(3);
  EXPECT_THROW(link.deliverOne(link.a()), Kiv::StreamException);
  EXPECT_TRUE(link.b().demuxer()->broken());
  link.tapIs(nullptr);
  // The tap is gone and this frame is good, yet it is refused too. After bad framing the reader
  // can't know where a record starts, so it stays broken until `reset`.
  x->valueIs(4);
  EXPECT_THROW(link.deliverOne(link.a()), Kiv::StreamException);
  link.b().demuxer()->reset();
  x->valueIs(5);
  link.deliverAll(link.a());
  EXPECT_EQ(mirror->value(), 5);
}

TEST_F(Mounted, ATruncatedFrameIsRefusedOnceItsDeliveryEndsAndStateStaysIntact) {
  // In this mode each delivery is expected to end on a frame boundary. The missing byte is then an
  // error when the delivery ends, whereas the stream mode of the next test just waits for it.
  link.wholeFramesIs(true);
  link.tapIs([&](Endpoint&, std::vector<unsigned char>& frame) { frame.resize(frame.size() - 1); });
  x->valueIs(6);
  EXPECT_THROW(link.deliverOne(link.a()), Kiv::StreamException);
  EXPECT_EQ(mirror->value(), 0);
  link.tapIs(nullptr);
  link.b().demuxer()->reset();
  x->valueIs(7);
  link.deliverAll(link.a());
  EXPECT_EQ(mirror->value(), 7);
}

TEST_F(Mounted, AFrameArrivingInPartsWaitsForItsLastByte) {
  // On a stream a cut frame is only a frame not yet complete.
  link.tapIs([&](Endpoint&, std::vector<unsigned char>& frame) { frame.resize(frame.size() - 1); });
  x->valueIs(5);
  link.deliverOne(link.a());
  EXPECT_EQ(mirror->value(), 0);
  // Discards the partial frame still held for the value 5. Without this, the first byte of the
  // next frame would be taken as the last byte of the old one.
  link.b().demuxer()->reset();
  link.tapIs(nullptr);
  x->valueIs(6);
  std::vector<unsigned char> const frame = link.a().out()->takeClosed();
  link.b().receive(frame.data(), frame.size() - 1);
  EXPECT_EQ(mirror->value(), 0);
  link.b().receive(frame.data() + frame.size() - 1, 1);
  EXPECT_EQ(mirror->value(), 6);
}

// --- the scheduler -----------------------------------------------------------------

TEST_F(Mounted, OwedChangesWaitForServicingAndGoOutWithTheValueOfThatTime) {
  // With immediate transmission off, a change marks the attribute as owed and queues the flow, and
  // writes no record. The two changes below thus become one record, carrying the 2 that is current
  // when servicing runs.
  link.b().demuxer()->settings().prepareImmediateTransmission = Demuxer::Answer::no;
  link.a().demuxer()->settings().prepareImmediateTransmission = Demuxer::Answer::no;
  std::uint64_t const before = link.a().out()->records();
  x->valueIs(1);
  x->valueIs(2);
  EXPECT_EQ(link.a().out()->records(), before) << "nothing written inside the change";
  EXPECT_EQ(link.a().out()->flowsQueued(), 1u);
  EXPECT_EQ(link.a().out()->service(), 1u);
  EXPECT_EQ(link.a().out()->flowsQueued(), 0u) << "dropped: owes nothing";
  EXPECT_EQ(sa->flowOut(), nullptr);
  link.deliverAll(link.a());
  EXPECT_EQ(mirror->value(), 2);
}

TEST_F(Mounted, ServicingStopsWhenTheLogIsShortAndResumesWhenItHasRoom) {
  link.a().out()->maxMessageSizeIs(256);
  // A 256-byte payload carries 247 characters after its 9-byte piece header, so 4000 characters
  // need 17 pieces, far more than the log is given room for.
  String8 const label(std::string(4000, 'p'));
  x->labelIs(label);
  // Room for a few pieces only: the rest stays owed with its position.
  link.a().out()->capacityIs(link.a().out()->closedBytes().size() + 1100);
  link.a().out()->sufficientBytesIs(256);
  link.a().out()->service();
  EXPECT_EQ(link.a().out()->flowsQueued(), 1u);
  ASSERT_NE(sa->flow(), nullptr);
  EXPECT_NE(sa->flow()->valueIter(), nullptr);
  std::size_t const rounds = [&] {
    std::size_t n = 0;
    // Delivery makes room and servicing fills it again, so the label moves on a few pieces at a
    // time. The bound of 100 ends the loop if the flow stops making progress.
    while (link.a().out()->flowsQueued() != 0 && n < 100) {
      link.deliverAll(link.a());
      link.a().out()->service();
      ++n;
    }
    return n;
  }();
  EXPECT_GT(rounds, 2u);
  EXPECT_LT(rounds, 100u);
  // The last round serviced after it delivered, so the final pieces are still in the log and need
  // one more delivery.
  link.deliverAll(link.a());
  EXPECT_EQ(mirror->label(), label);
}

TEST_F(Mounted, ARoundThatWritesNothingEndsServicing) {
  // A flow that always owes and never writes (the log refuses to continue).
  link.a().demuxer()->settings().prepareImmediateTransmission = Demuxer::Answer::no;
  link.a().demuxer()->settings().continueFlowOut = Demuxer::Answer::no;
  x->labelIs(String8("never"));
  EXPECT_EQ(link.a().out()->service(), 0u);  // returns: no spinning
  EXPECT_EQ(link.a().out()->flowsQueued(), 1u) << "still owed";
  link.a().demuxer()->settings().continueFlowOut = Demuxer::Answer::byDefault;
  link.pump();
  EXPECT_EQ(mirror->label(), String8("never"));
}

TEST(Scheduler, OwedFlowsAreServicedRoundRobin) {
  LoopbackPair link;
  link.a().demuxer()->settings().prepareImmediateTransmission = Demuxer::Answer::no;
  std::vector<Ptr<Counter>> counters;
  for (char const* n : {"p", "q", "r"}) {
    counters.push_back(Kiv::make<Counter>(Kiv::Name(n)));
    link.a().mount(counters.back());
  }
  // Writes what mounting still owes, so that later only the labels keep the flows queued.
  link.a().out()->service();
  link.a().out()->maxMessageSizeIs(64);
  // Each label repeats its counter's one-letter name, so the last byte of a piece tells which flow
  // sent it. A piece holds 64 - 9 = 55 characters, so each label of 200 takes four pieces.
  for (auto& c : counters) c->labelIs(String8(std::string(200, c->name().c_str()[0])));
  // Room for one piece per turn: each servicing call sends one piece of
  // each flow in turn, so the labels interleave.
  link.a().out()->takeClosed();
  // The capacity is 132 bytes. After one piece 132 - 69 = 63 remain, one below the 64 that count
  // as sufficient, so servicing stops and the next call must go on with the next flow.
  link.a().out()->capacityIs(64 + 68);  // one 69-byte piece leaves it short
  link.a().out()->sufficientBytesIs(64);
  std::string order;
  while (link.a().out()->flowsQueued() != 0) {
    link.a().out()->service();
    for (auto& f : readFrames(link.a().out()->closedBytes())) {
      if (f.header.attrId == Counter::kLabelAttrId) order += static_cast<char>(f.payload.back());
    }
    link.a().out()->takeClosed();
    ASSERT_LT(order.size(), 100u);
  }
  EXPECT_EQ(order.substr(0, 3), "pqr");
  EXPECT_NE(order.find("pqrpqr"), std::string::npos) << order;
}

TEST(Scheduler, AFlowStuckAtItsResumeRowStartsAgainAtItsFirstRow) {
  LoopbackPair link;
  // The label row waits while the value row, before it, still owes; the
  // adapter wrongly answers the label row each time.
  struct Waiting : CounterSa {
    using CounterSa::CounterSa;
    std::vector<AttributeId> starts;
    AttributeId handleAttrFlowOut(AttributeId start) override {
      // Keeps every starting row the scheduler asks for, so that the test can see when it gives up
      // the resume row and goes back to 0.
      starts.push_back(start);
      if (start == Counter::kLabelAttrId && flow()->valueDirty) return Counter::kLabelAttrId;
      return CounterSa::handleAttrFlowOut(start);
    }
  };
  auto c = Kiv::make<Counter>("w");
  auto sa = Kiv::make<Waiting>(Bits(), c.ptr(), 1, link.a().out(), nullptr);
  link.a().demuxer()->settings().prepareImmediateTransmission = Demuxer::Answer::no;
  sa->doAssignEntityId();
  c->valueIs(5);
  // Forces the flow to resume at the label although the value is what it owes. The adapter then
  // answers with the row it was asked to start from, which is no progress, and the scheduler has
  // to restart at 0 to reach the value.
  sa->flow()->resumeAttrIs(Counter::kLabelAttrId);
  link.a().out()->service();
  EXPECT_EQ(sa->starts.front(), Counter::kLabelAttrId);
  EXPECT_EQ(link.a().out()->service() + link.a().out()->service(), 1u) << "the value went out";
  EXPECT_NE(std::find(sa->starts.begin(), sa->starts.end(), 0), sa->starts.end())
      << "restarted at the first row";
  EXPECT_EQ(link.a().out()->flowsQueued(), 0u);
}

TEST(Scheduler, AFlowAnsweringZeroWhileItStillOwesStartsAgainAtItsFirstRow) {
  LoopbackPair link;
  struct Stubborn : CounterSa {
    using CounterSa::CounterSa;
    std::vector<AttributeId> starts;
    AttributeId handleAttrFlowOut(AttributeId start) override {
      starts.push_back(start);
      AttributeId const r = CounterSa::handleAttrFlowOut(start);
      // An answer of 0 normally means that the pass is finished. Here it comes while pieces of the
      // 300-character label are left, so the scheduler has to go by what the flow still owes and
      // not by the answer alone.
      return starts.size() == 1 ? 0 : r;  // the first answer forgets what it still owes
    }
  };
  auto c = Kiv::make<Counter>("s");
  auto sa = Kiv::make<Stubborn>(Bits(), c.ptr(), 1, link.a().out(), nullptr);
  sa->kivOnInit();
  link.a().out()->maxMessageSizeIs(64);
  c->labelIs(String8(std::string(300, 's')));
  link.a().out()->takeClosed();
  link.a().out()->capacityIs(64 + 91);
  link.a().out()->sufficientBytesIs(64);
  link.a().out()->service();
  link.a().out()->takeClosed();
  link.a().out()->service();
  ASSERT_GE(sa->starts.size(), 2u);
  EXPECT_EQ(sa->starts[1], 0) << "restarted at the first row";
  while (link.a().out()->flowsQueued() != 0 && sa->starts.size() < 100) {
    link.a().out()->takeClosed();
    link.a().out()->service();
  }
  EXPECT_EQ(link.a().out()->flowsQueued(), 0u);
}

}  // namespace

// Damaged streams (bytes flipped anywhere in valid traffic) raise the
// runtime's exceptions and nothing else; the sanitizer build checks that
// no read strays outside the input.
TEST_F(Mounted, DamagedStreamsRaiseRuntimeExceptionsOnly) {
  link.a().out()->maxMessageSizeIs(64);
  x->labelIs(String8(std::string(500, 'd')));
  x->valueIs(11);
  link.a().out()->service();
  std::vector<unsigned char> const traffic = link.a().out()->takeClosed();
  ASSERT_GT(traffic.size(), 100u);
  std::uint32_t seed = 12345;
  // A small generator with a fixed seed, wrapping at 32 bits, so each run damages the same bits
  // and a failure can be repeated.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 300; ++round) {
    std::vector<unsigned char> bytes = traffic;
    // One to four single-bit flips at any position, so lengths, flags, ids and characters can all
    // be hit.
    for (int flips = 1 + next() % 4; flips > 0; --flips) bytes[next() % bytes.size()] ^= 1u << (next() % 8);
    link.b().demuxer()->reset();
    for (std::size_t at = 0; at < bytes.size();) {
      // Fragments of 1 to 40 bytes, cut to what is left, so damage also meets frames that arrive
      // in parts.
      std::size_t const n = std::min<std::size_t>(1 + next() % 40, bytes.size() - at);
      try {
        link.b().receive(bytes.data() + at, n);
      } catch (Kiv::Exception const&) {
        // Only broken framing ends the round. After a record whose handler failed, the loop can
        // still read on, so the remaining fragments are delivered too. An exception of any other
        // type isn't caught here and fails the test.
        if (link.b().demuxer()->broken()) break;
      }
      at += n;
    }
  }
  // The mirror still answers to clean traffic.
  link.b().demuxer()->reset();
  link.b().receive(traffic.data(), traffic.size());
  EXPECT_EQ(mirror->value(), 11);
}
