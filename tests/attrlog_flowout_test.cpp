// Flow-out through the log's scheduler: whole-collection passes with their
// markers and bookmarks, owed keys, pending aborts, transactions that
// delete what the peer did not send again, ports without ids, the resume
// identifiers of the row walk, and orphan records.

#include <Inventory/Port.h>

#include <set>

#include "attrlog_fixture.h"

namespace attrlog_test {
namespace {

using Kiv::NboAttrLog::FlowOut;

// Mounts a directory with one slot and then drives the log by hand, so that a test decides what is
// owed, how much room there is and when the log is serviced.
class FlowOutTest : public AttrLogTest {
 protected:
  Ptr<SlotDir> dir = slotDirFactory(Kiv::Name("dir"));
  Ptr<Slot> slot = dir->xcvrSlotIs(Inventory::SlotId(1), String8("sfp"));
  SlotDir::KivNboAttrLogSa* dirSa = nullptr;
  Slot::KivNboAttrLogSa* slotSa = nullptr;

  void SetUp() override {
    dirSa = mountQuiet(dir);
    slotSa = dynamic_cast<Slot::KivNboAttrLogSa*>(slot->kivNboAttrLogSa(out()).ptr());
    ASSERT_TRUE(dirSa && slotSa);
  }
  // A flow for `sa` owing everything from `start` on, queued for servicing.
  Ptr<FlowOut> owe(Kiv::StreamAdapter* sa, AttributeId start) {
    // Goes through the demultiplexer, which queues the flow with the log's scheduler. A start of
    // 0x7fffffff owes nothing yet and leaves it to the test to mark the debts.
    return a().demuxer()->createFlowOut(Ptr<Kiv::StreamAdapter>(sa), Kiv::ConnectDesc(), false, start);
  }
  // Services until nothing moves; returns the frames written.
  std::vector<Frame> serviceAll() {
    // Frames are collected after every service, which also empties the log and makes room for the
    // next one. The bound of 1000 ends the loop should the log never run dry.
    std::vector<Frame> all;
    for (int i = 0; i < 1000; ++i) {
      std::size_t const n = out()->service();
      std::vector<Frame> fs = take();
      all.insert(all.end(), fs.begin(), fs.end());
      if (n == 0) break;
    }
    return all;
  }
  // Gives the marker types of one attribute in the order written: 0 is a begin, 1 an abort and 2
  // an end.
  static std::vector<unsigned> markers(std::vector<Frame> const& fs, AttributeId attr) {
    std::vector<unsigned> r;
    for (Frame const& f : fs) {
      if (isMarker(f) && f.header.attrId == attr) r.push_back(markerType(f));
    }
    return r;
  }
};

// What a receiver holds for a trace-length collection after these frames:
// a begin dooms everything, an entry refreshes it, an end deletes the
// doomed, a removal deletes.
std::set<unsigned> replay(std::vector<Frame> const& fs, AttributeId attr, std::set<unsigned> held = {}) {
  // Starts from what the receiver already held, which matters because entries are deleted only by
  // an end marker or an explicit removal. For example, holding {1, 2} and reading begin, entry 2,
  // end leaves {2}.
  std::set<unsigned> doomed;
  for (Frame const& f : fs) {
    if (isMarker(f) && f.header.attrId == attr) {
      // A begin copies the whole held set, so an entry added later in the same pass is never
      // doomed.
      if (markerType(f) == 0) doomed = held;
      if (markerType(f) == 2) {
        for (unsigned k : doomed) held.erase(k);
        doomed.clear();
      }
    } else if (f.header.attrId == attr) {
      // The key is the first payload byte, so this works for collections keyed by a single byte
      // only.
      held.insert(f.payload.at(0));
      doomed.erase(f.payload.at(0));
    } else if (f.header.attrId == -attr) {
      held.erase(f.payload.at(0));
      doomed.erase(f.payload.at(0));
    }
  }
  return held;
}

std::set<unsigned> keysOf(Slot const& s) {
  std::set<unsigned> r;
  for (Slot::ScaledXcvrRxTraceLengthMap::IteratorConst it(s.scaledXcvrRxTraceLengthMap()); !it.atEnd();
       it.advance()) {
    r.insert(it.key());
  }
  return r;
}

// Changes the collection while a pass over it is under way, then checks the result by replaying
// the frames on a receiver that held all 40 entries.
TEST_F(FlowOutTest, APassOverNEntriesWithRoomForKTakesAboutNOverKServicesAndOneBeginAndEnd) {
  constexpr unsigned kN = 40;
  constexpr std::size_t kK = 5;
  constexpr std::size_t kRecord = 9;  // frame of one trace-length entry (a marker is a little less)
  for (unsigned k = 0; k < kN; ++k) slot->scaledXcvrRxTraceLengthIs(static_cast<unsigned char>(k), 1.0f);
  drain();
  out()->sufficientBytesIs(kRecord);
  // 9 * 5 + 8 = 53 bytes: five records fit and a sixth misses by one byte, so a service has to
  // stop and leave a bookmark.
  out()->capacityIs(kRecord * kK + kRecord - 1);
  // Starting at 268 also owes 269, the collection after it, which is empty here; its markers are
  // checked below as well.
  Ptr<FlowOut> f = owe(slotSa, 268);
  std::vector<Frame> all;
  int services = 0;
  bool removedBookmark = false;
  for (; services < 100; ++services) {
    std::size_t const n = out()->service();
    std::vector<Frame> fs = take();
    all.insert(all.end(), fs.begin(), fs.end());
    if (n == 0) break;
    // Between services the collection changes: the entry the pass will
    // resume at goes, others come and go.
    if (f->bookmark() && f->bookmarkAttr() == 268 && !removedBookmark) {
      // The bookmark holds a key and not a reference to an entry, so the pass must be able to go
      // on when that very entry has disappeared.
      slot->scaledXcvrRxTraceLengthDel(*static_cast<unsigned char*>(f->bookmark()));
      removedBookmark = true;
    }
    // Key 200 comes after the keys of the pass and 39 is the last of them, so both changes fall in
    // the part the pass has yet to reach or has just reached.
    if (services == 2) slot->scaledXcvrRxTraceLengthIs(200, 2.0f);
    if (services == 3) slot->scaledXcvrRxTraceLengthDel(39);
  }
  EXPECT_TRUE(removedBookmark);
  // 40 / 5 is 8 services; the bounds of 7 and 14 leave room for the markers, the empty second
  // collection and the changes made in between.
  EXPECT_LE(services, static_cast<int>(kN / kK) + 6);
  EXPECT_GE(services, static_cast<int>(kN / kK) - 1);
  EXPECT_EQ(markers(all, 268), (std::vector<unsigned>{0, 2})) << "exactly one begin and one end";
  EXPECT_EQ(markers(all, 269), (std::vector<unsigned>{0, 2})) << "an empty collection: begin, then end";
  std::set<unsigned> everything;
  for (unsigned k = 0; k < kN; ++k) everything.insert(k);
  // The receiver starts with all 40 keys, so a deleted entry that the frames neither removed nor
  // left doomed would show up here.
  EXPECT_EQ(replay(all, 268, everything), keysOf(*slot));
}

TEST_F(FlowOutTest, AnEntryTheLogRefusedIsWrittenAgainAndHoldsTheEndMarkerBack) {
  for (unsigned char k : {1, 2, 3}) slot->scaledXcvrRxTraceLengthIs(k, 1.0f);
  drain();
  // With this answer entries are refused while markers still go out, so the pass begins but cannot
  // finish.
  settings().prepareImmediateTransmission = Kiv::NboAttrLog::Demuxer::Answer::no;
  Ptr<FlowOut> f = owe(slotSa, 268);
  std::vector<Frame> first = serviceAll();
  // An end marker sent now would make the receiver delete all three entries, as none of them has
  // been sent since the begin.
  EXPECT_EQ(markers(first, 268), (std::vector<unsigned>{0})) << "begun, not ended";
  EXPECT_TRUE(ofAttr(first, 268).empty());
  settings().prepareImmediateTransmission = Kiv::NboAttrLog::Demuxer::Answer::byDefault;
  std::vector<Frame> rest = serviceAll();
  EXPECT_EQ(markers(rest, 268), (std::vector<unsigned>{2}));
  EXPECT_EQ(ofAttr(rest, 268).size(), 3u) << "every entry once, none lost";
  // The begin went out with the first batch, so this replay dooms nothing and only confirms that
  // the entries sent match the slot's.
  EXPECT_EQ(replay(rest, 268, {1, 2, 3}), keysOf(*slot));
}

TEST_F(FlowOutTest, ASkippedPassSendsNoEndWithoutABegin) {
  slot->scaledXcvrRxTraceLengthIs(1, 1.0f);
  drain();
  Ptr<FlowOut> f = owe(slotSa, 268);
  // Set before the first service, so the flow owes passes from 268 on but is told to skip them. An
  // end marker without its begin would be wrong, so neither is expected.
  f->kivDataBitsIs(FlowOut::kSkipFullPassBit);
  std::vector<Frame> fs = serviceAll();
  EXPECT_TRUE(markers(fs, 268).empty());
  EXPECT_TRUE(markers(fs, 269).empty());
}

TEST_F(FlowOutTest, PendingAbortsGoBeforeAnyAttributeRecord) {
  Ptr<FlowOut> f = owe(slotSa, 0x7fffffff);
  // Entered as 267 and then 262, yet expected in ascending order ahead of the record for 261,
  // although 261 is the lowest attribute of the three.
  f->pendingAbortIs(267);
  f->pendingAbortIs(262);
  static_cast<Slot::KivNboAttrLogSa::FlowOut&>(*f).kivIsMboDeviceDirtyIs(true);
  std::vector<Frame> fs = serviceAll();
  ASSERT_EQ(fs.size(), 3u);
  EXPECT_TRUE(isMarker(fs[0]) && fs[0].header.attrId == 262 && markerType(fs[0]) == 1);
  EXPECT_TRUE(isMarker(fs[1]) && fs[1].header.attrId == 267 && markerType(fs[1]) == 1);
  EXPECT_EQ(fs[2].header.attrId, 261);
}

// An observer that puts an entry back whenever it is removed.
class Restorer : public Slot::Notifiee {
 public:
  unsigned char key = 0;
  int restored = 0;
  // Called for changes as well as removals, so it looks the key up to tell them apart and reacts
  // only if the entry is gone.
  void onScaledXcvrRxTraceLength(unsigned char k) override {
    Slot* s = notifierEntity();
    if (k == key && s && !s->scaledXcvrRxTraceLengthMap().find(k) && restored < 100) {
      // Counted before the entry is put back, because that mutation calls this observer again. The
      // nested call finds the entry present and stops, and the bound of 100 ends any longer chain.
      ++restored;
      s->scaledXcvrRxTraceLengthIs(k, 5.0f);
    }
  }
};

// Mounts the slot on a second, unrelated log as well. The deletions at the end of a transaction
// must stay off the log of the peer that caused them but must reach the other one.
TEST_F(FlowOutTest, ATransactionEndDeletesExactlyWhatWasNotSentAgainAndEchoesNothing) {
  Kiv::NboAttrLog::LoopbackPair other;
  other.a().mount(Kiv::Ptr<Kiv::Entity>(slot.ptr()));
  for (unsigned char k : {1, 2, 3, 4, 5}) slot->scaledXcvrRxTraceLengthIs(k, 1.0f);
  drain();
  while (other.a().out()->service() != 0) {
  }
  // Drops the other log's frames up to here, so that what is read from it later covers only the
  // transaction.
  other.a().out()->takeClosed();
  auto restorer = Kiv::make<Restorer>();
  restorer->key = 5;
  restorer->isRegisteredNotifieeIs(true);
  restorer->notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(slot.ptr()));

  // Dooms keys 1 to 5. Key 2 is then released by hand and key 3 by its local change, so the end
  // deletes 1, 4 and 5, and the observer puts 5 back.
  slotSa->handleAttrTransaction(268, SA::begin, 0);
  slotSa->scaledXcvrRxTraceLengthDoomDel(2);  // the peer sent 2 again, unchanged
  slot->scaledXcvrRxTraceLengthIs(3, 9.0f);   // changed here meanwhile
  // Drops the record of the local change to key 3 on this log; the other log keeps its copy for
  // the replay below.
  take();
  slotSa->handleAttrTransaction(268, SA::end, 0);
  EXPECT_EQ(keysOf(*slot), (std::set<unsigned>{2, 3, 5})) << "1 and 4 deleted; 5 put back by an observer";
  EXPECT_EQ(restorer->restored, 1);
  std::vector<Frame> mine = take();
  EXPECT_TRUE(ofAttr(mine, -268).empty() || ofAttr(mine, 268).size() == 1u);
  for (Frame const& f : mine) EXPECT_NE(f.header.attrId, -268) << "no deletion echoed to the peer";
  std::vector<unsigned char> bytes = other.a().out()->takeClosed();
  // The replay starts from the five entries that log had sent before, so a deletion withheld from
  // it would leave a key too many.
  std::vector<Frame> theirs = Kiv::NboAttrLog::readFrames(bytes);
  EXPECT_EQ(replay(theirs, 268, {1, 2, 3, 4, 5}), keysOf(*slot)) << "the other log hears every deletion";
  restorer->notifierIs(nullptr);
  // An end without a begin deletes nothing.
  slotSa->handleAttrTransaction(268, SA::end, 0);
  // Keys 2, 3 and 5 are left, the same three as after the first end.
  EXPECT_EQ(keysOf(*slot).size(), 3u);
}

TEST_F(FlowOutTest, ADirectoryTransactionKeepsSlotsAnnouncedAgainOrMadeHereAndLocalChangesStillGoOut) {
  for (unsigned i : {2u, 3u}) dir->xcvrSlotIs(Inventory::SlotId(i), String8("sfp"));
  drain();
  // Dooms slots 1, 2 and 3. Slot 2 is announced again and slot 4 is made after the begin, so the
  // end removes 1 and 3.
  dirSa->handleAttrTransaction(258, SA::begin, 0);
  slot->mboDeviceIs(MboDevice::finisar300m);
  EXPECT_EQ(ofAttr(take(), 261).size(), 1u) << "a doomed slot's adapter still writes";
  dirSa->xcvrSlotDoomDel(Inventory::SlotId(2));
  dir->xcvrSlotIs(Inventory::SlotId(4), String8("sfp"));
  // Drops the record for the new slot 4, which has the same attribute and would spoil the check
  // for echoes at the end.
  take();
  dirSa->handleAttrTransaction(258, SA::end, 0);
  EXPECT_EQ(dir->xcvrSlot(Inventory::SlotId(1)), nullptr);
  EXPECT_NE(dir->xcvrSlot(Inventory::SlotId(2)), nullptr);
  EXPECT_EQ(dir->xcvrSlot(Inventory::SlotId(3)), nullptr);
  EXPECT_NE(dir->xcvrSlot(Inventory::SlotId(4)), nullptr);
  EXPECT_TRUE(ofAttr(take(), 258).empty()) << "the deletions are not echoed";
}

TEST_F(FlowOutTest, APortWithoutAnIdStaysOwedWithoutStallingTheFlow) {
  auto mounted = Kiv::make<Inventory::Port>(Kiv::Name("p2"));
  a().mount(Kiv::Ptr<Kiv::Entity>(mounted.ptr()));
  drain();
  // Never mounted so far, so it has no id on this log and a record could not name it.
  auto loose = Kiv::make<Inventory::Port>(Kiv::Name("p1"));
  slot->portIs(1, loose);
  slot->portIs(2, mounted);
  std::vector<Frame> fs = ofAttr(take(), 265);
  ASSERT_EQ(fs.size(), 1u);
  // Four bytes of key followed by eight bytes of the port's entity id.
  ASSERT_EQ(fs[0].payload.size(), 12u);
  EXPECT_EQ(u32At(fs[0].payload, 0), 2u);
  EXPECT_EQ(Kiv::EntityId(u64At(fs[0].payload, 4)), mounted->kivNboAttrLogSa(out())->entityId());
  // A full pass ends although key 1 cannot go yet; later rows still go.
  owe(slotSa, 265);
  slot->xcvrSlotCapabilitiesIs(XcvrSlotCapabilities(true, true, true));
  std::vector<Frame> pass = serviceAll();
  EXPECT_EQ(markers(pass, 265), (std::vector<unsigned>{0, 2}));
  // Key 2 goes again as part of the pass, and key 1 is passed over without holding back the end
  // marker.
  EXPECT_EQ(ofAttr(pass, 265).size(), 1u);
  // Attribute 269 comes after 265, so its finished pass shows that the owed key did not block the
  // rest of the walk.
  EXPECT_EQ(markers(pass, 269), (std::vector<unsigned>{0, 2}));
  ASSERT_NE(slotSa->flowOut(), nullptr);
  EXPECT_TRUE(slotSa->flowOut()->hasDirtyAttributes()) << "key 1 is still owed";
  // Once the port has an id on this log the key goes.
  a().mount(Kiv::Ptr<Kiv::Entity>(loose.ptr()));
  // Mounting the port gives it an id; the key had stayed owed in the flow, so it goes without any
  // new change to the slot.
  std::vector<Frame> later = ofAttr(serviceAll(), 265);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(u32At(later[0].payload, 0), 1u);
}

// A port whose lookup on the log fails outright (not merely "no id yet").
class FailingPort : public Inventory::Port {
 public:
  using Inventory::Port::Port;
  bool failing = true;
  Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSa(Ptr<Kiv::NboAttrLog::Out const> const& out) override {
    // An exception and not a null result: null would mean a port without an id, which is the case
    // of the test above and takes a different path.
    if (failing) Kiv::throwStreamException(String8("lookup failed"));
    return Inventory::Port::kivNboAttrLogSa(out);
  }
};

// The slot's dispatch swallows a failing observer; a change whose write
// failed inside the adapter is owed again instead (for a collection: a full
// resynchronisation), and goes out once the failure has passed.
TEST_F(FlowOutTest, AWriteThatFailedInsideTheDispatchIsOwedAgain) {
  auto port = Kiv::make<FailingPort>(Kiv::Name("p9"));
  // Off during the mount, so that the port gets an adapter and an id; the failure then comes from
  // the lookup alone and not from a missing id.
  port->failing = false;
  a().mount(Kiv::Ptr<Kiv::Entity>(port.ptr()));
  drain();
  port->failing = true;
  // The exception ends inside the dispatch and the caller sees a successful change, so the debt in
  // the flow is the only trace of the failed write.
  EXPECT_NO_THROW(slot->portIs(9, port));
  EXPECT_TRUE(ofAttr(take(), 265).empty());
  ASSERT_NE(slotSa->flowOut(), nullptr);
  EXPECT_TRUE(slotSa->flowOut()->hasDirtyAttributes());
  // A clear synced bit means a full pass is owed and not just key 9, which is why a begin and an
  // end marker surround the record later.
  EXPECT_FALSE(slotSa->flowOut()->dirtyBit(Slot::KivNboAttrLogSa::FlowOut::kPortSyncedBit));
  port->failing = false;
  std::vector<Frame> fs = serviceAll();
  EXPECT_EQ(markers(fs, 265), (std::vector<unsigned>{0, 2}));
  ASSERT_EQ(ofAttr(fs, 265).size(), 1u);
  EXPECT_EQ(u32At(ofAttr(fs, 265)[0].payload, 0), 9u);
}

// Calls the row walk directly, without the scheduler. It returns 0 when it has finished and
// otherwise the attribute to start from next time.
TEST_F(FlowOutTest, TheRowWalkResumesAtTheNextRowAndKeepsAnUnfinishedLastRow) {
  EXPECT_EQ(slotSa->handleAttrFlowOut(300), 0) << "a start past every row: nothing";
  EXPECT_TRUE(take().empty());
  Ptr<FlowOut> f = owe(slotSa, 0x7fffffff);
  auto& sf = static_cast<Slot::KivNboAttrLogSa::FlowOut&>(*f);
  // The change is written at once and its frame dropped; the debt is then marked by hand, so that
  // the record checked below can come only from the walk.
  slot->derivedNameIs(String8("name"));
  take();
  sf.kivIsDerivedNameDirtyIs(true);
  // 259 is no attribute of the slot, so the walk has to take the next row, 260.
  EXPECT_EQ(slotSa->handleAttrFlowOut(259), 0);
  EXPECT_EQ(ofAttr(take(), 260).size(), 1u) << "a start naming no row continues at the next one";

  // The transceiver's last string, unfinished, is where the walk resumes.
  Ptr<Xcvr> x = slot->xcvrIs(Inventory::SlotId(1));
  drain();
  auto* xsa = dynamic_cast<Xcvr::KivNboAttrLogSa*>(x->kivNboAttrLogSa(out()).ptr());
  ASSERT_NE(xsa, nullptr);
  out()->maxMessageSizeIs(64);
  out()->capacityIs(150);
  out()->sufficientBytesIs(10);
  // 500 characters cannot fit in a log of 150 bytes, so the string goes out in pieces and one call
  // of the walk cannot finish it.
  std::string const enc(500, 'e');
  x->idEepromEncodingIs(String8(enc.c_str()));
  take();
  // The mutator wrote what it could and left the rest to a flow, which the walk needs in order to
  // continue.
  ASSERT_NE(xsa->flowOut(), nullptr);
  // Returning 0 or a later attribute here would lose the rest of the string, even though 516 is
  // the last row.
  EXPECT_EQ(xsa->handleAttrFlowOut(516), 516);
  // Some bytes did move, so the unchanged return value means progress within the row and not a
  // stall.
  EXPECT_FALSE(take().empty());
}

TEST_F(FlowOutTest, TheDirectorysLastRowAndAnAdapterWithoutAFlow) {
  ASSERT_EQ(dirSa->flowOut(), nullptr);
  // A call without a flow must neither fail nor create one.
  EXPECT_EQ(dirSa->handleAttrFlowOut(0), 0) << "no flow: nothing is owed afterwards";
  EXPECT_EQ(dirSa->flowOut(), nullptr);
  take();
  Ptr<FlowOut> f = owe(dirSa, 0x7fffffff);
  auto& df = static_cast<SlotDir::KivNboAttrLogSa::FlowOut&>(*f);
  dir->xumIs(3);
  take();
  df.kivIsXumDirtyIs(true);
  // Makes the runtime decline to go on after a row, so each call handles one row and its return
  // value shows where the next would start.
  settings().continueFlowOut = Kiv::NboAttrLog::Demuxer::Answer::no;
  EXPECT_EQ(dirSa->handleAttrFlowOut(259), 0) << "the last scalar row has no next row";
  EXPECT_EQ(ofAttr(take(), 259).size(), 1u);
  EXPECT_FALSE(f->hasDirtyAttributes());
  df.kivIsIsNondestructingDirtyIs(true);
  df.kivIsXumDirtyIs(true);
  // The call settles one scalar and stops, although the debt marked for 259 remains; 258 is the
  // row after it and the start for the next call.
  EXPECT_EQ(dirSa->handleAttrFlowOut(6), 258) << "a scalar row resumes at the next row";
}

TEST_F(FlowOutTest, OrphanRecordsNameTheirTypesArgumentsAndIdentity) {
  Ptr<Xcvr> x = slot->xcvrIs(Inventory::SlotId(1));
  drain();
  auto* xsa = dynamic_cast<Xcvr::KivNboAttrLogSa*>(x->kivNboAttrLogSa(out()).ptr());
  ASSERT_NE(xsa, nullptr);
  struct Case {
    Kiv::Entity::KivNboAttrLogSa* sa;
    std::vector<char const*> types;
    std::size_t argumentBytes;
  };
  // The argument bytes are a four-byte length and the three characters of "dir" for the directory,
  // four bytes of slot id plus the same for "sfp" for the slot, and the slot id alone for the
  // transceiver.
  Case const cases[] = {
      {dirSa, {"Inventory::Xcvr::SlotDir"}, 4 + 3},
      {slotSa, {"Inventory::Xcvr::Slot"}, 4 + 4 + 3},
      {xsa, {"Inventory::Xcvr::Xcvr", "Inventory::FruBase", "Inventory::ComponentBase"}, 4},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.types[0]);
    c.sa->doSerializeOrphan();
    std::vector<Frame> fs = take();
    ASSERT_EQ(fs.size(), 1u);
    Frame const& f = fs[0];
    EXPECT_EQ(f.header.entityId, Kiv::NboAttrLog::kOrphanEntityId);
    EXPECT_EQ(f.header.attrId, Kiv::NboAttrLog::kOrphanAttrId);
    EXPECT_TRUE(f.header.sizeVaries);
    std::vector<unsigned char> const& p = f.payload;
    // The payload is a row of sections, each a tag byte, a four-byte length and the body. For the
    // directory, tag 1 is at 0 with its type id at 5, tag 3 at 9 with 7 bytes of arguments from
    // 14, and tag 4 at 21 with the entity id at 26.
    ASSERT_EQ(p.at(0), 1u);
    // Four bytes for each type id, so 12 for the transceiver, which lists its own type first and
    // then its bases.
    ASSERT_EQ(u32At(p, 1), 4 * c.types.size());
    for (std::size_t i = 0; i < c.types.size(); ++i) {
      EXPECT_EQ(u32At(p, 5 + 4 * i), Kiv::TypeId::of(c.types[i]).value());
    }
    std::size_t at = 5 + 4 * c.types.size();
    ASSERT_EQ(p.at(at), 3u);
    EXPECT_EQ(u32At(p, at + 1), c.argumentBytes);
    // Skips the tag, the length and the arguments to reach the last section, so a wrong argument
    // size would also break the checks that follow.
    at += 5 + c.argumentBytes;
    ASSERT_EQ(p.at(at), 4u);
    EXPECT_EQ(u32At(p, at + 1), 8u);
    // The frame's header carries the orphan id shared by all such records, so the entity's own id
    // has to travel in the payload.
    EXPECT_EQ(Kiv::EntityId(u64At(p, at + 5)), c.sa->entityId());
  }
}

}  // namespace
}  // namespace attrlog_test
