// What a unit's adapter owes its log and how the scheduler sends it: the
// flow's dirty state, deferral in direct and non-direct mode, strings in
// pieces, the deviation collection's full pass with its markers, and the
// transactions a peer opens on it.

#include <Kiv/ByteConnection.h>

#include <map>
#include <set>
#include <string>

#include "FruLogFixture.h"

namespace {

using namespace frulog;
using Flow = Sa::FlowOut;
using Answer = Kiv::NboAttrLog::Demuxer::Answer;
using Kiv::ByteConnection::In;
using Kiv_BitSet = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet;

// 387 is left out because the collection is not owed through kivIsDirty alone: a synced flag
// stands for its full pass and a map holds the single keys still to send.
constexpr AttributeId kScalarsAndStrings[] = {6,   258, 259, 260, 261, 262, 263, 264, 265,
                                              266, 267, 268, 386, 388, 389, 390, 391, 392};

Kiv_BitSet bits(std::initializer_list<int> bs) {
  Kiv_BitSet f;
  for (int b : bs) f.set(b);
  return f;
}

// --- dirty state --------------------------------------------------------------------

TEST_F(FruLogTest, AFlowOwesWhatLiesAtOrAfterItsStart) {
  Ptr<Sa> sa = attach();
  struct Case {
    AttributeId start;
    AttributeId firstOwed;  // every scalar and string from here on is owed
    bool passOwed;
  };
  // The bound is inclusive, so a start of 387 still owes the collection's pass while 389 lies
  // beyond it. 0x7fffffff is above all the ids used here, so that flow owes nothing; later tests
  // use the same start to get an empty flow.
  for (Case c :
       {Case{0, 0, true}, Case{387, 387, true}, Case{389, 389, false}, Case{0x7fffffff, 0x7fffffff, false}}) {
    SCOPED_TRACE(c.start);
    Ptr<Flow> flow = Kiv::ptr_cast<Flow>(sa->flowOutIs(out(), Kiv::ConnectDesc(), false, c.start));
    for (AttributeId id : kScalarsAndStrings) EXPECT_EQ(flow->kivIsDirty(id), id >= c.firstOwed) << id;
    // The flag has the opposite sense of the other dirty bits: set means that no pass is owed.
    EXPECT_EQ(flow->kivDeviationHasSynced(), !c.passOwed);
    EXPECT_EQ(flow->hasDirtyAttributes(), c.start != 0x7fffffff);
  }

  Ptr<Flow> flow = Kiv::ptr_cast<Flow>(sa->flowOutIs(out(), Kiv::ConnectDesc(), false, 0x7fffffff));
  flow->kivIsDeviationDirtyIs("a", true);
  // The second call replaces the stored true with false under the same key, so the map still has
  // one member. The key is owed because it is present, not because of its value.
  flow->kivIsDeviationDirtyIs("a", false);
  EXPECT_EQ(flow->kivDeviationDirtyMap().members(), 1u) << "a key occurs once";
  EXPECT_TRUE(flow->hasDirtyAttributes()) << "an owed key, whatever its value";
  EXPECT_FALSE(flow->kivIsDeviationDirtyDel("absent"));
  // The result cannot tell a missing key from one stored as false. Both calls return false, yet
  // this one did remove the entry, as the next check shows.
  EXPECT_FALSE(flow->kivIsDeviationDirtyDel("a")) << "returns the value it held";
  EXPECT_FALSE(flow->hasDirtyAttributes());
  flow->kivIsUNumDirtyIs(true);
  EXPECT_EQ(flow->kivDirtyBitSet0(), 1u << Flow::kUNumBit) << "each setter its own bit";
  flow->kivIsGenerationIdDirtyIs(true);
  flow->kivIsUNumDirtyIs(false);
  // The synced bit is present although only generationId was marked: this flow began past 387 and
  // so counts the pass as done. Clearing uNum in the other word leaves this one alone.
  EXPECT_EQ(flow->kivDirtyBitSet1(), (1u << Flow::kDeviationHasSyncedBit) | (1u << Flow::kGenerationIdBit));
}

// A flow can hold two places at once, a bookmark in a collection and an iterator in a string.
// freeResyncState goes by the flow's current attrId, so the test moves that id around and watches
// which of the two disappears.
TEST_F(FruLogTest, ResumeStateIsFreedOnlyForTheAttributeThatStoredIt) {
  Ptr<Sa> sa = attach();
  Ptr<Kiv::NboAttrLog::FlowOut> flow = sa->flowOutIs(out(), Kiv::ConnectDesc(), false, 0x7fffffff);
  flow->attrIdIs(387);
  Kiv::NboAttrLog::kivFlowOutBookmarkEnq<String8>(flow, String8("dev"));
  flow->attrIdIs(259);
  Kiv::NboAttrLog::kivFlowOutValueEnq(flow, String8("model").begin());
  // A deferral moved the current attribute on while both walks still hold
  // their place: neither is freed under another attribute's name.
  flow->attrIdIs(258);
  sa->freeResyncState(flow);
  EXPECT_NE(flow->bookmark(), nullptr);
  EXPECT_NE(flow->valueIter(), nullptr);
  flow->attrIdIs(387);
  // With 387 current again only the bookmark goes; the string iterator stored under 259 has to
  // survive, or the rest of that string could not be resumed.
  sa->freeResyncState(flow);
  EXPECT_EQ(flow->bookmark(), nullptr);
  EXPECT_NE(flow->valueIter(), nullptr);
  flow->attrIdIs(259);
  sa->freeResyncState(flow);
  EXPECT_EQ(flow->valueIter(), nullptr);
}

// --- deferral ------------------------------------------------------------------------

TEST_F(FruLogTest, DirectModeWithAFullBufferOwesOnlyWhatChangedAndSendsTheLatestValue) {
  Ptr<Sa> sa = attachDirect();
  // A threshold one byte above the capacity can't be met even by an empty buffer, so each write in
  // direct mode has to be deferred to the flow.
  out()->sufficientBytesIs(out()->capacity() + 1);  // never enough room
  fru->uNumIs(1);
  ASSERT_NE(sa->kivFlow(), nullptr);
  Flow& flow = *sa->kivFlow();
  EXPECT_EQ(flow.kivDirtyBitSet0(), 1u << Flow::kUNumBit);
  // On an empty flow this word holds just the synced bit, so equality here proves that valid and
  // generationId are not owed and that no pass was scheduled.
  EXPECT_EQ(flow.kivDirtyBitSet1(), 1u << Flow::kDeviationHasSyncedBit) << "nothing else owed";
  fru->validIs(true);
  fru->uNumIs(2);
  EXPECT_TRUE(frames().empty());

  // With the usual threshold back, one service sends all that is owed. Three changes give two
  // records, because the flow remembers only that uNum is dirty and reads the value 2 at sending
  // time.
  out()->sufficientBytesIs(Kiv::NboAttrLog::Out::kDefaultSufficientBytes);
  out()->service();
  std::vector<Frame> fs = frames();
  ASSERT_EQ(of(fs, 268).size(), 1u);
  EXPECT_EQ(In(of(fs, 268)[0].payload).nextU16(), 2) << "read when sent";
  EXPECT_EQ(of(fs, 391).size(), 1u);
  EXPECT_EQ(fs.size(), 2u);
  // A flow with nothing left to send is dropped, so a null flowOut() is how the tests in this file
  // recognise that the adapter has caught up.
  EXPECT_EQ(sa->flowOut(), nullptr);
}

TEST_F(FruLogTest, DeferWritesDefersInDirectModeEvenWithRoom) {
  // Without this bit direct mode would write at once here, since the buffer has its normal room;
  // the bit sends the change through the flow all the same.
  Ptr<Sa> sa = attachDirect(bits({Sa::kDeferWritesBit}));
  fru->requirementIs(Inventory::required);
  EXPECT_TRUE(frames().empty());
  out()->service();
  EXPECT_EQ(of(frames(), 267).size(), 1u) << "the scheduler writes it";
}

TEST_F(FruLogTest, NonDirectModeWaitsWhileTheRuntimeSaysNotNow) {
  Ptr<Sa> sa = attach();
  // The refusal comes from the runtime and not from lack of room. A scalar and a collection entry
  // are both changed because they are owed in different ways, one by a bit and the other by its
  // key.
  a().demuxer()->settings().prepareImmediateTransmission = Answer::no;
  fru->generationIdIs(Fru::GenerationId(4));
  fru->deviationIs("d", true);
  EXPECT_TRUE(frames().empty());
  a().demuxer()->settings().prepareImmediateTransmission = Answer::byDefault;
  out()->service();
  std::vector<Frame> fs = frames();
  EXPECT_EQ(of(fs, 392).size(), 1u);
  EXPECT_EQ(of(fs, 387).size(), 1u);
  EXPECT_EQ(sa->flowOut(), nullptr);
}

TEST_F(FruLogTest, AStartThatNamesNoRowContinuesAtTheNextAndAbortsGoFirst) {
  Ptr<Sa> sa = attach();
  // Creating the flow by hand at the highest start gives one that owes nothing, so the two records
  // expected below come only from the two marks set next.
  a().demuxer()->createFlowOut(sa, Kiv::ConnectDesc(), false, 0x7fffffff);
  Flow& flow = *sa->kivFlow();
  flow.kivIsKvnDirtyIs(true);
  flow.pendingAbortIs(387);
  // 300 falls between 268 and 386, so the walk goes on at 386. The abort for 387 is still written
  // before it, although its id is higher. The return value 0 goes with a flow that has nothing
  // left to send.
  EXPECT_EQ(sa->handleAttrFlowOut(300), 0);
  std::vector<Frame> fs = frames();
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_TRUE(isMarker(fs[0]));
  EXPECT_EQ(fs[0].header.attrId, 387);
  EXPECT_EQ(markerType(fs[0]), 1u);
  EXPECT_EQ(fs[1].header.attrId, 386);
  EXPECT_FALSE(flow.hasDirtyAttributes());
}

// --- strings -------------------------------------------------------------------------

// Joins consecutive pieces of `attr` as a receiver would.
std::string joined(std::vector<Frame> const& fs, std::size_t* records = nullptr) {
  // One inbound log and one iterator serve all the frames. The iterator carries the partial text
  // and the count still pending from one payload to the next, so a fresh one per frame would lose
  // the string.
  auto in = Kiv::make<Kiv::NboAttrLog::In>();
  String8::Iterator it;
  std::size_t n = 0;
  for (Frame const& f : fs) {
    in->dataIs(f.payload);
    in >> it;
    ++n;
  }
  if (records) *records = n;
  // A piece that went missing at the end would leave characters pending, so this check is needed
  // even where the caller only looks at the text.
  EXPECT_EQ(it.pending(), 0u) << "complete";
  return it.string().str();
}

TEST_F(FruLogTest, ALongStringGoesInPiecesResumedAtTheNextCharacter) {
  out()->maxMessageSizeIs(64);
  // Two limits act at once: the message size caps each piece at 64 bytes, and the small margin
  // above the sufficient-bytes threshold lets only some of the pieces into one service.
  out()->capacityIs(Kiv::NboAttrLog::Out::kDefaultSufficientBytes + 300);
  Ptr<Sa> sa = attach();
  std::string value;
  // A running alphabet makes a piece that is repeated, dropped or resumed one character off show
  // up in the joined text, which a string of equal characters would hide unless its length
  // changed.
  for (int i = 0; i < 1000; ++i) value += static_cast<char>('a' + i % 26);
  a().demuxer()->createFlowOut(sa, Kiv::ConnectDesc(), false, 0x7fffffff);
  fru->descriptionIs(String8(value));
  EXPECT_TRUE(frames().empty()) << "outside servicing a string waits for the scheduler";

  std::vector<Frame> pieces;
  int services = 0;
  // The limit on services ends the test with a failure instead of a hang if a pass stops making
  // progress; the other loops that wait for the flow to vanish are bounded for the same reason.
  while (sa->flowOut() && services < 100) {
    out()->service();
    ++services;
    for (Frame const& f : frames()) {
      EXPECT_LE(f.payload.size(), 64u);
      pieces.push_back(f);
    }
  }
  std::size_t records = 0;
  EXPECT_EQ(joined(of(pieces, 258), &records), value);
  // At most 64 characters fit into one payload, so 1000 characters need at least 16 records (15 ×
  // 64 = 960). Piece headers can only raise that number.
  EXPECT_GE(records, 16u);
  EXPECT_GT(services, 2) << "the pass was interrupted and resumed";
}

TEST_F(FruLogTest, PiecesOfTwoStringsNeverInterleave) {
  // At 40 bytes a message, a string of 300 characters has to be cut, which leaves modelName half
  // sent at the moment description changes.
  out()->maxMessageSizeIs(40);
  Ptr<Sa> sa = attachDirect();
  std::string const first(300, 'x'), second(300, 'y');
  fru->modelNameIs(String8(first));  // direct mode: one piece now, the rest owed
  // The walk visits 258 before 259: description must still wait for
  // modelName's last piece.
  fru->descriptionIs(String8(second));
  std::vector<Frame> all = frames();
  for (int i = 0; i < 100 && sa->flowOut(); ++i) {
    out()->service();
    for (Frame const& f : frames()) all.push_back(f);
  }
  std::vector<Frame> strings;
  for (Frame const& f : all) {
    if (f.header.attrId == 258 || f.header.attrId == 259) strings.push_back(f);
  }
  ASSERT_FALSE(strings.empty());
  EXPECT_EQ(strings.front().header.attrId, 259);
  // Every piece of modelName comes before the first of description.
  std::size_t switches = 0;
  // Each change of attribute between neighbours is counted. One string sent wholly before the
  // other gives exactly one switch, while 259, 258, 259 would already give two.
  for (std::size_t i = 1; i < strings.size(); ++i)
    switches += strings[i].header.attrId != strings[i - 1].header.attrId;
  EXPECT_EQ(switches, 1u);
  EXPECT_EQ(joined(of(all, 259)), first);
  EXPECT_EQ(joined(of(all, 258)), second);
}

TEST_F(FruLogTest, AStringChangedWhileItsPiecesGoOutIsSentAgainWhole) {
  out()->maxMessageSizeIs(40);
  Ptr<Sa> sa = attachDirect();
  // Direct mode sends a first piece of the 200 characters at once, so the next change arrives
  // while the receiver already holds part of the old value.
  fru->serialNumIs(String8(std::string(200, 'o')));
  std::vector<Frame> all = frames();
  fru->serialNumIs("new");
  for (int i = 0; i < 100 && sa->flowOut(); ++i) {
    out()->service();
    for (Frame const& f : frames()) all.push_back(f);
  }
  std::vector<Frame> fs = of(all, 263);
  // A receiver that has a first piece expects the announced total. The old string therefore has to
  // be finished before the new one begins, which gives at least one old piece and the new one.
  ASSERT_GE(fs.size(), 2u);
  EXPECT_EQ(pieceText(fs.back()), "new") << "the current value comes last, in a first piece of its own";
  // Without the final record, what remains must join to the old value with nothing pending.
  fs.pop_back();
  EXPECT_EQ(joined(fs), std::string(200, 'o')) << "the old value completes first";
}

TEST_F(FruLogTest, ACapacityBelowTheMessageSizeStillMakesProgress) {
  out()->capacityIs(Kiv::NboAttrLog::Out::kDefaultSufficientBytes + 100);  // far below 32768
  Ptr<Sa> sa = attach();
  a().demuxer()->createFlowOut(sa, Kiv::ConnectDesc(), false, 0x7fffffff);
  std::string const value(5000, 'z');
  // A full-size message can never fit into this log, so a writer that waited for such room would
  // wait for ever. The 5000 characters must go out in pieces cut to the room there is.
  fru->apiIs(String8(value));
  std::vector<Frame> all;
  for (int i = 0; i < 100 && sa->flowOut(); ++i) {
    out()->service();
    for (Frame const& f : frames()) all.push_back(f);
  }
  EXPECT_EQ(sa->flowOut(), nullptr);
  EXPECT_EQ(joined(of(all, 266)), value);
}

TEST_F(FruLogTest, ASmallLogThatAlwaysHoldsOtherRecordsStillTakesStrings) {
  out()->capacityIs(1500);  // below the message size: never a full piece's room once anything is held
  Ptr<Sa> sa = attach();
  a().demuxer()->createFlowOut(sa, Kiv::ConnectDesc(), false, 0x7fffffff);
  fru->descriptionIs("short");
  fru->serialNumIs(String8(std::string(3000, 's')));
  std::vector<Frame> all;
  for (int i = 0; i < 50 && sa->flowOut(); ++i) {
    // The number changes every round, so the log is not empty when the service starts. A rule that
    // allowed a small piece only into an empty log would starve the strings here.
    fru->uNumIs(static_cast<unsigned short>(i + 1));  // a record already in the log at every service
    out()->service();
    for (Frame const& f : frames()) all.push_back(f);
  }
  EXPECT_EQ(sa->flowOut(), nullptr);
  EXPECT_EQ(joined(of(all, 258)), "short");
  EXPECT_EQ(joined(of(all, 263)), std::string(3000, 's'));
}

// --- the deviation collection -----------------------------------------------------------

TEST_F(FruLogTest, AFullPassIsOneTransactionResumedAtItsBookmarkWhileEntriesChange) {
  // Thirty entries against a margin of 250 bytes keep the pass from finishing in one service,
  // which is what makes the changes in the middle possible.
  for (int i = 0; i < 30; ++i) fru->deviationIs(Kiv::format("dev%02d", i), i % 2 == 0);
  out()->capacityIs(Kiv::NboAttrLog::Out::kDefaultSufficientBytes + 250);  // a few records per service
  Ptr<Sa> sa = attach();
  sa->kivOnInit();  // a flow at 0: everything owed
  ASSERT_NE(sa->kivFlow(), nullptr);

  std::vector<Frame> all;
  int services = 0;
  bool changed = false;
  while (sa->flowOut() && services < 200) {
    out()->service();
    ++services;
    std::vector<Frame> fs = frames();
    all.insert(all.end(), fs.begin(), fs.end());
    Flow* flow = sa->kivFlow();
    // A bookmark for 387 shows that the pass stopped between two entries. The changes are made
    // once only, at the first such stop.
    if (!changed && flow && flow->bookmark() && flow->bookmarkAttr() == 387) {
      // Mid-pass: remove the bookmarked entry and one already sent, add one.
      String8 const bookmarked = *static_cast<String8 const*>(flow->bookmark());
      fru->deviationDel(bookmarked);
      std::vector<Frame> sent = of(all, 387);
      if (!sent.empty()) fru->deviationDel(In(sent.front().payload).nextString());
      fru->deviationIs("late", true);
      changed = true;
    }
  }
  ASSERT_TRUE(changed) << "the pass needed more than one service";
  EXPECT_EQ(sa->flowOut(), nullptr);

  int begins = 0, ends = 0;
  std::map<std::string, bool> peer;  // what a receiver holds after the pass
  bool open = false;
  // This replays the records in the order they were sent. Entries set a key, -387 records erase
  // one, and the markers only track whether the transaction is open.
  for (Frame const& f : all) {
    if (isMarker(f) && f.header.attrId == 387) {
      if (markerType(f) == 0) {
        ++begins;
        open = true;
      }
      if (markerType(f) == 2) {
        ++ends;
        open = false;
      }
      continue;
    }
    if (f.header.attrId == 387) {
      In in(f.payload);
      std::string key = in.nextString().str();
      peer[key] = in.nextbool();
    } else if (f.header.attrId == -387) {
      peer.erase(In(f.payload).nextString().str());
    }
  }
  EXPECT_FALSE(open);
  // A count of one begin shows that each later service continued the same pass instead of starting
  // over, which would open a second transaction.
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  std::map<std::string, bool> local;
  for (auto it = fru->deviationIteratorConst(); !it.atEnd(); it.advance())
    local[it->key().str()] = it->value();
  // The two maps agree only if both removals and the added entry reached the peer, whether the
  // pass or single records carried them.
  EXPECT_EQ(peer, local);
}

TEST_F(FruLogTest, AnEmptyCollectionsPassIsABeginAndAnEnd) {
  Ptr<Sa> sa = attach();
  a().demuxer()->createFlowOut(sa, Kiv::ConnectDesc(), false, 387);
  out()->service();
  std::vector<Frame> fs;
  for (Frame const& f : frames()) {
    if (f.header.attrId == 387) fs.push_back(f);
  }
  // The pair is sent even with no entries, because the receiver deletes at the end whatever was
  // not re-sent. Without it a peer would keep stale entries of a collection that has become empty.
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(markerType(fs[0]), 0u);
  EXPECT_EQ(markerType(fs[1]), 2u);
}

TEST_F(FruLogTest, ASkippedPassSendsNoEndWithoutABegin) {
  fru->deviationIs("d", true);
  Ptr<Sa> sa = attach();
  a().demuxer()->createFlowOut(sa, Kiv::ConnectDesc(), false, 387);
  // The flow starts at 387 and an entry exists, so a begin and an end would normally follow. With
  // the bit set the pass counts as done, and the flow can still empty and go.
  sa->kivFlow()->kivDataBitsIs(Kiv::NboAttrLog::FlowOut::kSkipFullPassBit);
  out()->service();
  for (Frame const& f : frames()) EXPECT_NE(f.header.attrId, 387) << "no marker, no entry";
  EXPECT_EQ(sa->flowOut(), nullptr);
}

TEST_F(FruLogTest, AnEntryTheLogCannotTakeDuringAPassIsSentOnResume) {
  for (int i = 0; i < 4; ++i) fru->deviationIs(Kiv::format("d%d", i), true);
  Ptr<Sa> sa = attach();
  a().demuxer()->createFlowOut(sa, Kiv::ConnectDesc(), false, 387);
  // The runtime refuses every immediate write once: the pass must keep the
  // entry owed rather than drop it.
  a().demuxer()->settings().prepareImmediateTransmission = Answer::no;
  out()->service();
  a().demuxer()->settings().prepareImmediateTransmission = Answer::byDefault;
  for (int i = 0; i < 10 && sa->flowOut(); ++i) out()->service();
  std::set<std::string> sent;
  for (Frame const& f : of(frames(), 387)) sent.insert(In(f.payload).nextString().str());
  // A set is compared, so an entry may arrive more than once; what must not happen is that one of
  // the four is missing after the refused service.
  EXPECT_EQ(sent, (std::set<std::string>{"d0", "d1", "d2", "d3"}));
  EXPECT_EQ(sa->flowOut(), nullptr);
}

// --- transactions from the peer ----------------------------------------------------------

class FruTransactionTest : public FruLogTest {
 protected:
  void SetUp() override {
    FruLogTest::SetUp();
    // All entries are stored before the first adapter is attached, and both logs are drained at
    // the end of the setup, so each test sees only the records it causes itself.
    for (char const* k : {"keep-resent", "keep-local", "drop-1", "drop-2"}) fru->deviationIs(k, true);
    sa = attach();
    // A second log, whose adapter must hear the deletions.
    other = Kiv::ptr_cast<Sa>(fru->kivNboAttrLogSaIs({}, 1, second.a().out(), nullptr));
    other->doAssignEntityId();
    frames();
    second.a().out()->takeClosed();
  }
  std::set<std::string> keys() const {
    std::set<std::string> r;
    for (auto it = fru->deviationIteratorConst(); !it.atEnd(); it.advance()) r.insert(it->key().str());
    return r;
  }
  Kiv::NboAttrLog::LoopbackPair second{"c", "d"};
  Ptr<Sa> sa;
  Ptr<Sa> other;
};

TEST_F(FruTransactionTest, AnEndDeletesExactlyWhatWasNeitherResentNorWritten) {
  sa->handleAttrTransaction(387, Sa::begin, 0);
  EXPECT_TRUE(sa->kivDeviationDoomed("drop-1"));
  // The peer re-sends one entry unchanged (the decoder clears its doom);
  // local code writes another meanwhile.
  sa->flagIs(Sa::kSuppressEchoBit, true);
  fru->deviationIs("keep-resent", true);
  // The entry already held true, so the write may bring no notification to consume the flag. Left
  // set, it would swallow the local change below.
  sa->flagIs(Sa::kSuppressEchoBit, false);
  sa->kivDeviationDoomDel("keep-resent");
  // No doom is removed by hand for this key: the local write from true to false is itself enough
  // to keep the entry at the end.
  fru->deviationIs("keep-local", false);
  frames();
  second.a().out()->takeClosed();

  sa->handleAttrTransaction(387, Sa::end, 0);
  EXPECT_EQ(keys(), (std::set<std::string>{"keep-local", "keep-resent"}));
  EXPECT_TRUE(frames().empty()) << "the deletions are not echoed to the peer that caused them";
  auto onSecond = Kiv::NboAttrLog::readFrames(second.a().out()->takeClosed());
  // The two records are the removals of drop-1 and drop-2. Echo suppression belongs to one
  // adapter, so the second log is still told.
  EXPECT_EQ(onSecond.size(), 2u) << "the other log hears both removals";
  for (Frame const& f : onSecond) EXPECT_EQ(f.header.attrId, -387);
  EXPECT_FALSE(sa->flag(Sa::kSuppressEchoBit));
}

TEST_F(FruTransactionTest, AnAbortOrAnEndWithoutBeginDeletesNothing) {
  sa->handleAttrTransaction(387, Sa::end, 0);
  EXPECT_EQ(keys().size(), 4u);
  sa->handleAttrTransaction(387, Sa::begin, 0);
  sa->handleAttrTransaction(387, Sa::abort, 0);
  // This end follows an abort, which has already lifted the dooms, so it acts like an end without
  // a begin and all four entries stay.
  sa->handleAttrTransaction(387, Sa::end, 0);
  EXPECT_EQ(keys().size(), 4u);
  EXPECT_FALSE(fru->deviationMap().find("drop-1")->kivMarkedForDeletion());
}

TEST_F(FruTransactionTest, OverlappingTransactionsOnTwoLogsKeepWhatEitherPeerResent) {
  sa->handleAttrTransaction(387, Sa::begin, 0);
  other->handleAttrTransaction(387, Sa::begin, 0);
  sa->kivDeviationDoomDel("keep-resent");  // re-sent by the first peer
  // Both transactions doomed all four entries, and this peer re-sent none. The first peer's
  // re-send still protects keep-resent, so only the other three go, and the end of the first
  // transaction finds nothing more to delete.
  other->handleAttrTransaction(387, Sa::end, 0);
  EXPECT_EQ(keys(), (std::set<std::string>{"keep-resent"}));
  sa->handleAttrTransaction(387, Sa::end, 0);
  EXPECT_EQ(keys(), (std::set<std::string>{"keep-resent"}));
}

TEST_F(FruTransactionTest, SyncModeTwoOpensTheTransactionAndLeavingItCloses) {
  a().demuxer()->protocolLevelIs(1);
  sa->flagIs(Sa::kSuppressEchoBit, true);
  sa->syncModeIs(Sa::syncModeTransaction);
  EXPECT_TRUE(sa->kivDeviationDoomed("drop-2"));
  sa->kivDeviationDoomDel("keep-resent");
  // The flag is set before each mode change, as for a change applied from the peer. Leaving
  // transaction mode then acts as the end and deletes the three entries that were not re-sent.
  sa->flagIs(Sa::kSuppressEchoBit, true);
  sa->syncModeIs(Sa::syncModeLive);
  EXPECT_EQ(keys(), (std::set<std::string>{"keep-resent"}));
}

TEST_F(FruTransactionTest, AStringsAbortDropsItsPartlyReceivedValue) {
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> d = a().demuxer();
  sa->handleAttrTransaction(258, Sa::begin, 0);
  Ptr<Kiv::NboAttrLog::FlowIn> in = d->flowIn(sa->entityId());
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->aid(), 258);
  // This stores a string iterator in the flow, standing for a value of which some pieces have
  // arrived. The local pointer keeps the flow alive after the demultiplexer drops it, so the
  // iterator can still be checked.
  Kiv::NboAttrLog::kivFlowInIterator<String8::Iterator>(in.ptr(), 258, false);
  sa->handleAttrTransaction(258, Sa::abort, 0);
  EXPECT_EQ(d->flowIn(sa->entityId()), nullptr);
  EXPECT_EQ(in->iter(), nullptr);
}

}  // namespace
