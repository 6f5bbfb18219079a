// Outbound records of the module's adapters, read back from the real log
// with the runtime's frame reader: scalar and entry layouts, the decision
// procedure (echo, muting, direct mode, deferral), strings in pieces, and
// failures that must reach the caller or stay owed.

#include <Kiv/Exception.h>

#include <string>

#include "attrlog_fixture.h"

namespace attrlog_test {
namespace {

// Holds a directory with one slot and the adapters of both. The adapter pointers are plain and own
// nothing, so the tests depend on the adapters staying alive elsewhere.
class Records : public AttrLogTest {
 protected:
  Ptr<SlotDir> dir = slotDirFactory(Kiv::Name("dir"));
  Ptr<Slot> slot = dir->xcvrSlotIs(Inventory::SlotId(5), String8("qsfp"));
  SlotDir::KivNboAttrLogSa* dirSa = nullptr;
  Slot::KivNboAttrLogSa* slotSa = nullptr;

  // The slot exists before the directory is mounted, so mounting announces it and gives it an
  // adapter, which is then looked up here. This is done in SetUp because gtest's fatal assertions
  // cannot be used in a constructor.
  void SetUp() override {
    dirSa = mountQuiet(dir);
    ASSERT_NE(dirSa, nullptr);
    slotSa = dynamic_cast<Slot::KivNboAttrLogSa*>(slot->kivNboAttrLogSa(out()).ptr());
    ASSERT_NE(slotSa, nullptr) << "the directory's pass announced the slot with its own adapter";
  }
};

// The expected header and payload of one record. fixedSize is 0 wherever sizeVaries is set, even
// if the payload happens to have a constant length, as with mboDevice.
struct ScalarCase {
  char const* what;
  AttributeId attr;
  bool sizeVaries;
  std::uint32_t fixedSize;
  std::vector<unsigned char> payload;
};

TEST_F(Records, ScalarsMatchTheirLayouts) {
  // Rows are matched to frames by index, so they must stay in the order of the setter calls below.
  // Integers are written high byte first, and the three capability flags take one byte each.
  std::vector<ScalarCase> const cases = {
      {"mboDevice", 261, true, 0, {0, 0, 0, 2}},
      {"xum", 259, false, 4, {0, 0, 0, 7}},
      {"isNondestructing", 6, false, 1, {1}},
      {"mdioPortAddress", 263, true, 0, {9}},
      {"xcvrSlotCapabilities", 266, true, 0, {1, 0, 1}},
  };
  slot->mboDeviceIs(MboDevice::finisar300m);
  dir->xumIs(7);
  slot->isNondestructingIs(true);
  slot->mdioPortAddressIs(Hardware::Mdio::PortAddr(9));
  slot->xcvrSlotCapabilitiesIs(XcvrSlotCapabilities(true, false, true));
  std::vector<Frame> fs = take();
  ASSERT_EQ(fs.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    Frame const& f = fs[i];
    EXPECT_EQ(f.header.attrId, cases[i].attr);
    EXPECT_EQ(f.header.sizeVaries, cases[i].sizeVaries);
    EXPECT_EQ(f.header.fixedSize, cases[i].fixedSize);
    EXPECT_EQ(f.header.childCode, 0u);
    EXPECT_FALSE(f.header.lastFlag);
    EXPECT_EQ(f.payload, cases[i].payload);
    // Only xum (259) belongs to the directory; the other rows are attributes of the slot.
    Kiv::EntityId const id = cases[i].attr == 259 ? dirSa->entityId() : slotSa->entityId();
    EXPECT_EQ(f.header.entityId, id);
  }
  // The slot's records carry its own adapter's id, not the directory's.
  EXPECT_NE(slotSa->entityId(), dirSa->entityId());
  slot->isNondestructingIs(false);  // so that the slot can go
}

// Seven changes give seven frames in the same order, so inserting a change shifts the indices of
// all the checks after it.
TEST_F(Records, EntriesAndRemovalsCarryTheirKeys) {
  slot->smbusDeviceIdIs(3, Hardware::SmbusDeviceId(0x50));
  slot->smbusDeviceIdDel(3);
  slot->laneToChannelMappingIs(LaneId(4), ChannelDesc(1, 2));
  slot->scaledXcvrRxTraceLengthIs(7, 1.5f);
  slot->xcvrIs(Inventory::SlotId(5));
  slot->xcvrDel();
  dir->xcvrSlotDel(Inventory::SlotId(5));
  std::vector<Frame> fs = take();
  ASSERT_EQ(fs.size(), 7u);
  EXPECT_EQ(fs[0].header.attrId, 262);
  EXPECT_EQ(fs[0].payload, (std::vector<unsigned char>{3, 0x50}));
  EXPECT_EQ(fs[1].header.attrId, -262);
  EXPECT_EQ(fs[1].payload, (std::vector<unsigned char>{3})) << "a removal carries the key only";
  EXPECT_EQ(fs[2].header.attrId, 267);
  EXPECT_EQ(fs[2].payload, (std::vector<unsigned char>{4, 1, 2}));
  EXPECT_EQ(fs[3].header.attrId, 268);
  // The key 7 takes one byte; 1.5f is 0x3fc00000 and follows high byte first.
  EXPECT_EQ(fs[3].payload, (std::vector<unsigned char>{7, 0x3f, 0xc0, 0, 0}));
  // The transceiver's child record: slotId and the child adapter's id.
  EXPECT_EQ(fs[4].header.attrId, 264);
  EXPECT_EQ(fs[4].header.childCode, Kiv::NboAttrLog::kChildRecordCode);
  // Four bytes of slot id plus eight of entity id make 12, so the child's id starts at offset 4.
  // Its value is chosen at run time, hence the check that it is merely assigned.
  ASSERT_EQ(fs[4].payload.size(), 12u);
  EXPECT_EQ(u32At(fs[4].payload, 0), 5u);
  EXPECT_TRUE(Kiv::EntityId(u64At(fs[4].payload, 4)).isAssigned());
  EXPECT_EQ(fs[5].header.attrId, -264);
  // A slot has one transceiver, so its removal has no key to carry: a fixed size of 0 and no
  // payload. The slot's own removal below does need its key, in four bytes.
  EXPECT_FALSE(fs[5].header.sizeVaries);
  EXPECT_EQ(fs[5].header.fixedSize, 0u);
  EXPECT_TRUE(fs[5].payload.empty());
  EXPECT_EQ(fs[6].header.attrId, -258);
  EXPECT_EQ(fs[6].header.entityId, dirSa->entityId());
  EXPECT_EQ(fs[6].payload, (std::vector<unsigned char>{0, 0, 0, 5}));
}

TEST_F(Records, EchoSuppressionSwallowsOneChangeAndMutingTouchesNothing) {
  // The flag covers exactly one change: the change it swallows also clears it, so the following
  // one is written normally.
  slotSa->flagIs(SA::kSuppressEchoBit, true);
  slot->mboDeviceIs(MboDevice::finisar300m);
  EXPECT_TRUE(take().empty());
  EXPECT_FALSE(slotSa->flag(SA::kSuppressEchoBit));
  slot->mboDeviceIs(MboDevice::finisarFBOxD1xSL1Lxx);
  EXPECT_EQ(take().size(), 1u) << "the next change is written";

  // Muting is decided before echo suppression, so a muted change does not use up the flag. Both a
  // scalar and a string are tried.
  slotSa->flagIs(SA::kMutedBit, true);
  slotSa->flagIs(SA::kSuppressEchoBit, true);
  slot->mboDeviceIs(MboDevice::finisar300m);
  slot->derivedNameIs(String8("x"));
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(slotSa->flag(SA::kSuppressEchoBit)) << "muting leaves suppressEcho as it was";
  // No flow means that muted changes are dropped, not owed for later.
  EXPECT_EQ(slotSa->flowOut(), nullptr);
}

TEST_F(Records, DirectModeWithAFullBufferOwesOnlyTheChangedAttributes) {
  slotSa->flagIs(SA::kDirectModeBit, true);
  // A threshold above the whole capacity can never be met by free space, so even an empty log
  // counts as full and the change has to be owed.
  out()->sufficientBytesIs(out()->capacity() + 1);  // never room
  slot->mboDeviceIs(MboDevice::finisar300m);
  EXPECT_TRUE(take().empty());
  Ptr<Slot::KivNboAttrLogSa::FlowOut> f = slotSa->flowOut();
  ASSERT_NE(f, nullptr);
  // The scalar bits; the collections' has-synced bits are all set.
  constexpr std::uint32_t kScalars = 0b10110111;
  // Bit 2 stands for mboDevice. Had the new flow started with every scalar owed, the whole mask
  // would be set here.
  EXPECT_EQ(f->kivDirtyBitSet0() & kScalars, 1u << 2) << "a flow created for the change owes only it";
  // These are bits 3, 6, 8, 9 and 10, the ones left out of kScalars.
  EXPECT_EQ(f->kivDirtyBitSet0() & ~kScalars, 0b11101001000u);
  slot->mdioPortAddressIs(Hardware::Mdio::PortAddr(3));
  EXPECT_EQ(slotSa->flowOut(), f) << "the same flow";
  // The second change adds bit 4 to the existing flow and keeps bit 2, so both records are still
  // owed.
  EXPECT_EQ(f->kivDirtyBitSet0() & kScalars, (1u << 2) | (1u << 4));
  // The threshold must come down before servicing, or the log would still report no room and the
  // two owed records could not go out.
  out()->sufficientBytesIs(Kiv::NboAttrLog::Out::kDefaultSufficientBytes);
  out()->service();
  std::vector<Frame> fs = take();
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[0].header.attrId, 261);
  EXPECT_EQ(fs[1].header.attrId, 263);
}

// The log has its default threshold and is empty, so only the defer flag can hold the record back.
// The flag is still set during service(), which writes the record all the same.
TEST_F(Records, DeferWritesDefersEvenWithRoomUnlessServicing) {
  slotSa->flagIs(SA::kDirectModeBit, true);
  slotSa->flagIs(SA::kDeferWritesBit, true);
  slot->mboDeviceIs(MboDevice::finisar300m);
  EXPECT_TRUE(take().empty());
  out()->service();
  EXPECT_EQ(ofAttr(take(), 261).size(), 1u);
}

// Only the attribute is marked as owed, not its value, so the value is read when the record is
// written. 300m is 2 and the second device is 1, hence a single payload ending in 1.
TEST_F(Records, TwoChangesWhileDeferredGiveOneRecordWithTheValueWhenSent) {
  settings().prepareImmediateTransmission = Kiv::NboAttrLog::Demuxer::Answer::no;
  slot->mboDeviceIs(MboDevice::finisar300m);
  slot->mboDeviceIs(MboDevice::finisarFBOxD1xSL1Lxx);
  EXPECT_TRUE(take().empty()) << "nothing before the log is serviced";
  // Restored before servicing, so that the refusal of immediate transmission applies to the two
  // changes alone.
  settings().prepareImmediateTransmission = Kiv::NboAttrLog::Demuxer::Answer::byDefault;
  out()->service();
  std::vector<Frame> fs = ofAttr(take(), 261);
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].payload, (std::vector<unsigned char>{0, 0, 0, 1}));
}

// The pieces of one string value: (offset, length) of each, checked to be
// contiguous from 0 to the total.
std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces(std::vector<Frame> const& fs, std::size_t total) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> r;
  std::uint32_t next = 0;
  for (Frame const& f : fs) {
    // A piece starts with 9 bytes: a marker, a 4-byte word and a 4-byte length. The early return
    // below keeps the reads inside the payload, since a failed EXPECT carries on and gtest's
    // ASSERT cannot be used in a function that returns a value.
    EXPECT_GE(f.payload.size(), 9u);
    if (f.payload.size() < 9) return r;
    // The word at 1 has two meanings. With marker 1 it is the total and the piece starts at 0;
    // otherwise it is the offset. For 8 characters in two halves, the first piece reads 1, 8, 4
    // and moves next to 4; the second has offset 4 and length 4 and moves it to 8.
    std::uint32_t const offset = f.payload[0] == 1 ? 0 : u32At(f.payload, 1);
    if (f.payload[0] == 1) {
      EXPECT_EQ(u32At(f.payload, 1), total);
    }
    std::uint32_t const n = u32At(f.payload, 5);
    EXPECT_EQ(offset, next) << "each piece resumes at the next character";
    EXPECT_EQ(f.payload.size(), 9u + n);
    next = offset + n;
    r.emplace_back(offset, n);
  }
  // Catches a string that stopped early, which the checks on each piece would not notice.
  EXPECT_EQ(next, total);
  return r;
}

TEST_F(Records, LongStringsGoInResumedPiecesAndTheEmptyStringIsOneEmptyRecord) {
  out()->maxMessageSizeIs(64);
  std::string const text(1000, 'n');
  slot->derivedNameIs(String8(text.c_str()));
  std::vector<Frame> fs = ofAttr(take(), 260);
  EXPECT_EQ(fs.size(), 1u) << "without a flow one piece goes at once and the rest is owed";
  // A result of 0 means that nothing was left to write, which ends the loop.
  while (out()->service() != 0) {
  }
  std::vector<Frame> rest = ofAttr(take(), 260);
  fs.insert(fs.end(), rest.begin(), rest.end());
  // A payload of at most 64 bytes with 9 of header leaves 55 characters, so 1000 characters need
  // at least 19 pieces; the bound is deliberately looser than that.
  EXPECT_GE(fs.size(), 16u);
  pieces(fs, text.size());
  for (Frame const& f : fs) EXPECT_LE(f.payload.size(), 64u);

  slot->derivedNameIs(String8());
  out()->service();
  fs = ofAttr(take(), 260);
  ASSERT_EQ(fs.size(), 1u);
  // An empty string has no piece header at all, so this frame must not be given to pieces(), which
  // expects at least 9 bytes.
  EXPECT_TRUE(fs[0].payload.empty());
}

// A service ends after the piece that leaves less than a message free; the
// next resumes at the next character.  A log whose capacity is below the
// message size still makes progress once it has drained.
TEST_F(Records, AStringStopsWhenTheLogRunsShortAndResumesAtTheNextCharacter) {
  // The first size fits several times into the capacity of 300; the default one is larger than the
  // whole log, the case where waiting for a full message of free space would never end.
  for (std::size_t maxMessage : {std::size_t{64}, Kiv::NboAttrLog::Out::kDefaultMaxMessageSize}) {
    SCOPED_TRACE(maxMessage);
    out()->maxMessageSizeIs(maxMessage);
    out()->capacityIs(300);
    out()->sufficientBytesIs(64);
    // Different letters make the second pass a real change of value.
    std::string const text(1000, maxMessage == 64 ? 'q' : 'r');
    slot->derivedNameIs(String8(text.c_str()));
    std::vector<Frame> all = ofAttr(take(), 260);
    // The flow disappears once nothing is owed, which ends the loop; the limit of 100 stops a
    // string that makes no progress from hanging the test. Taking the frames in each round is what
    // frees the log again.
    for (int round = 0; round < 100 && slotSa->flowOut(); ++round) {
      out()->service();
      std::vector<Frame> fs = ofAttr(take(), 260);
      // 300 / 64 is a little under 5, so one service of the drained log cannot hold more than five
      // full messages.
      EXPECT_LE(fs.size(), 5u) << "each service stops when less than a message is free";
      all.insert(all.end(), fs.begin(), fs.end());
    }
    pieces(all, text.size());
  }
}

TEST_F(Records, TwoStringsOfOneTransceiverNeverInterleave) {
  Ptr<Xcvr> x = slot->xcvrIs(Inventory::SlotId(5));
  // Clears out the transceiver's own announcement before the limits shrink, so that only the
  // strings compete for the small log.
  drain();
  out()->maxMessageSizeIs(64);
  out()->capacityIs(200);
  out()->sufficientBytesIs(64);
  std::string const contents(400, 'c');
  x->idEepromContentsIs(String8(contents.c_str()));
  x->idEepromEncodingIs(String8("sff8472"));
  std::vector<Frame> strings;
  for (int round = 0; round < 100; ++round) {
    // Frames are taken before each service, so the piece written directly by the setter is
    // collected first and the order of arrival is kept.
    for (Frame const& f : take()) {
      if (f.header.attrId == 515 || f.header.attrId == 516) strings.push_back(f);
    }
    if (out()->service() == 0) break;
  }
  ASSERT_FALSE(strings.empty());
  // Every piece of 515 comes before the first piece of 516.
  std::size_t first516 = strings.size();
  for (std::size_t i = 0; i < strings.size(); ++i) {
    // first516 equal to the size means "not found yet", so only the first match is stored. The
    // ASSERT_LT below relies on the same convention.
    if (strings[i].header.attrId == 516 && first516 == strings.size()) first516 = i;
    if (i > first516) {
      EXPECT_EQ(strings[i].header.attrId, 516);
    }
  }
  std::vector<Frame> c(strings.begin(), strings.begin() + static_cast<std::ptrdiff_t>(first516));
  pieces(c, contents.size());
  ASSERT_LT(first516, strings.size());
  // The short string needs 7 characters plus 9 bytes of header, 16 in all, so it fits in one
  // message of 64.
  EXPECT_EQ(strings.size() - first516, 1u);
}

// A string that stops for lack of room holds the flow's value iterator;
// the other string waits, and the walk comes back to the one that holds
// it rather than to the waiting one.
TEST_F(Records, AStringWaitingForAnotherNeverHoldsItUp) {
  out()->capacityIs(1500);
  Ptr<Xcvr> x = slot->xcvrIs(Inventory::SlotId(5));
  drain();
  std::string const contents(3000, 'k');
  x->idEepromContentsIs(String8(contents.c_str()));  // one piece now, the rest owed
  std::vector<Frame> strings = ofAttr(take(), 515);
  // Something small owed ahead of the strings leaves the log short of a
  // whole message but not of room.
  settings().prepareImmediateTransmission = Kiv::NboAttrLog::Demuxer::Answer::no;
  // Sent while immediate transmission is refused, so uNum becomes owed alongside the rest of 515.
  // The setting is restored before the encoding is set.
  x->uNumIs(5);
  settings().prepareImmediateTransmission = Kiv::NboAttrLog::Demuxer::Answer::byDefault;
  x->idEepromEncodingIs(String8("sff8636"));
  for (int round = 0; round < 200; ++round) {
    std::size_t const n = out()->service();
    // Taken before the break, so frames written by the setters are collected even if service()
    // itself writes nothing.
    for (Frame const& f : take()) {
      if (f.header.attrId == 515 || f.header.attrId == 516) strings.push_back(f);
    }
    if (n == 0) break;
  }
  std::vector<Frame> c, e;
  for (Frame const& f : strings) (f.header.attrId == 515 ? c : e).push_back(f);
  pieces(c, contents.size());
  // One frame, and the last of all: the waiting string went out once, after the string holding the
  // iterator had finished.
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(strings.back().header.attrId, 516);
}

TEST_F(Records, DirectModeWhileServicingResumesAStringInsteadOfRestartingIt) {
  slotSa->flagIs(SA::kDirectModeBit, true);
  out()->maxMessageSizeIs(64);
  std::string const text(600, 'd');
  slot->derivedNameIs(String8(text.c_str()));
  std::vector<Frame> all = ofAttr(take(), 260);
  EXPECT_EQ(all.size(), 1u) << "outside servicing, direct mode sends one piece and owes the rest";
  for (int round = 0; round < 50 && slotSa->flowOut(); ++round) {
    out()->service();
    std::vector<Frame> fs = ofAttr(take(), 260);
    all.insert(all.end(), fs.begin(), fs.end());
  }
  // A restarted string would show offset 0 again while next is already further on, so the
  // contiguity check fails on it.
  pieces(all, text.size());
}

TEST_F(Records, AReadOnlyRefusalReachesTheCallerAndWritesNothing) {
  // With this flag the adapter asks whether the entity may be written before it logs a change, and
  // the runtime is set to answer no.
  slotSa->flagIs(SA::kCheckWritableBit, true);
  settings().convertedToWritable = Kiv::NboAttrLog::Demuxer::Answer::no;
  // The setter stores the value first and the adapter refuses afterwards, so the exception reaches
  // the caller with the new value already in place.
  EXPECT_THROW(slot->mboDeviceIs(MboDevice::finisar300m), Kiv::InternalException);
  EXPECT_EQ(slot->mboDevice(), MboDevice::finisar300m) << "the value stays stored";
  EXPECT_TRUE(take().empty());
  EXPECT_FALSE(slotSa->flag(SA::kSuppressEchoBit));
  // The entity still counts as not writable; only the throw is turned off. A different device is
  // used because the refused value is already stored.
  settings().throwReadOnly = false;
  slot->mboDeviceIs(MboDevice::finisarFBOxD1xSL1Lxx);
  EXPECT_EQ(ofAttr(take(), 261).size(), 1u) << "a runtime that lets the write through gets the record";
}

// Unlike a string attribute, a child record cannot be split into pieces. A type of 100 characters
// can never fit a 64-byte message, so owing the record would not help and the caller gets the
// exception.
TEST_F(Records, AChildRecordThatCanNeverFitIsRefused) {
  out()->maxMessageSizeIs(64);
  std::string const longType(100, 't');
  EXPECT_THROW(dir->xcvrSlotIs(Inventory::SlotId(9), String8(longType.c_str())), Kiv::RangeException);
  EXPECT_TRUE(ofAttr(take(), 258).empty());
  // The slot is added before its record is attempted and is not taken back when that fails.
  EXPECT_NE(dir->xcvrSlot(Inventory::SlotId(9)), nullptr) << "the directory keeps the slot";
}

}  // namespace
}  // namespace attrlog_test
