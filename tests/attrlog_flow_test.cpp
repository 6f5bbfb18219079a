// The module's flow classes: initial dirty state by start attribute,
// hasDirtyAttributes, dirty maps, resume slots and freeResyncState.

#include "attrlog_fixture.h"

namespace attrlog_test {
namespace {

// Works on flows directly, without servicing the log. The three entities form one chain,
// directory, slot and transceiver, so that the flow class of each adapter can be tried from the
// same mounted state.
class Flows : public AttrLogTest {
 protected:
  Ptr<SlotDir> dir = slotDirFactory(Kiv::Name("dir"));
  Ptr<Slot> slot = dir->xcvrSlotIs(Inventory::SlotId(2), String8("sfp"));
  Ptr<Xcvr> xcvr = slot->xcvrIs(Inventory::SlotId(2));
  SlotDir::KivNboAttrLogSa* dirSa = nullptr;
  Slot::KivNboAttrLogSa* slotSa = nullptr;
  Xcvr::KivNboAttrLogSa* xcvrSa = nullptr;

  void SetUp() override {
    // Mounting the directory is enough: the slot and the transceiver get their adapters as its
    // children, which is why the next two are looked up and not mounted.
    dirSa = mountQuiet(dir);
    slotSa = dynamic_cast<Slot::KivNboAttrLogSa*>(slot->kivNboAttrLogSa(out()).ptr());
    xcvrSa = dynamic_cast<Xcvr::KivNboAttrLogSa*>(xcvr->kivNboAttrLogSa(out()).ptr());
    ASSERT_TRUE(dirSa && slotSa && xcvrSa);
  }
  template <class A>
  Ptr<typename A::FlowOut> flowAt(A* sa, AttributeId start) {
    // Asks the adapter itself for a flow, which therefore has the adapter's own flow class and can
    // be cast back to it.
    Ptr<Kiv::NboAttrLog::FlowOut> f = sa->flowOutIs(out(), Kiv::ConnectDesc(), false, start);
    return Kiv::ptr_cast<typename A::FlowOut>(f);
  }
};

TEST_F(Flows, TheStartAttributeDecidesWhatANewFlowOwes) {
  struct Case {
    AttributeId start;
    std::uint32_t slotWord;  // KivDirtyBitSet0 of a slot's flow
    std::uint32_t dirWord;
    std::uint8_t xcvrByte;
    bool slotOwes;
  };
  // Slot bits: scalars 0,1,2,4,5,7 set when owed; has-synced 3,6,8,9,10 set when not.
  Case const cases[] = {
      {0, 0b00010110111, 0b101, 0b11, true},
      {263, 0b00010111000, 0b010, 0b11, true},
      {516, 0b11101001000, 0b010, 0b10, false},
      {0x7fffffff, 0b11101001000, 0b010, 0b00, false},
  };
  // Take start 263: the slot's word has bits 3, 4, 5 and 7 set. Scalars 0 to 2 lie before the
  // start and are not owed, and bit 3 counts its collection as synced. Scalars 4, 5 and 7 are
  // owed, and the clear bits 6, 8, 9 and 10 each owe a full pass.
  for (Case const& c : cases) {
    SCOPED_TRACE(c.start);
    auto sf = flowAt(slotSa, c.start);
    auto df = flowAt(dirSa, c.start);
    auto xf = flowAt(xcvrSa, c.start);
    EXPECT_EQ(sf->kivDirtyBitSet0(), c.slotWord);
    EXPECT_EQ(df->kivDirtyBitSet0(), c.dirWord);
    EXPECT_EQ(xf->kivDirtyBitSet2(), c.xcvrByte);
    EXPECT_EQ(sf->hasDirtyAttributes(), c.slotOwes);
    // The directory's last attribute is 259, so any later start leaves its flow owing nothing.
    EXPECT_EQ(df->hasDirtyAttributes(), c.start <= 259);
  }
  EXPECT_FALSE(flowAt(xcvrSa, 0x7fffffff)->hasDirtyAttributes());
}

TEST_F(Flows, HasDirtyAttributesSeesEveryKindOfDebt) {
  // A start beyond every attribute gives a flow that owes nothing, so each debt added below is the
  // sole reason for the answer.
  auto f = flowAt(slotSa, 0x7fffffff);
  ASSERT_FALSE(f->hasDirtyAttributes());
  f->kivIsPortDirtyIs(9, true);
  EXPECT_TRUE(f->hasDirtyAttributes());
  // Removing the key settles the debt again; otherwise the next check would pass because of it.
  f->kivIsPortDirtyDel(9);
  f->kivScaledXcvrTxTraceLengthHasSyncedIs(false);
  EXPECT_TRUE(f->hasDirtyAttributes()) << "a full pass owed";
  f->kivScaledXcvrTxTraceLengthHasSyncedIs(true);
  f->pendingAbortIs(262);
  EXPECT_TRUE(f->hasDirtyAttributes()) << "the runtime base's answer comes first";
  auto xf = flowAt(xcvrSa, 0x7fffffff);
  xf->kivIsIdEepromEncodingDirtyIs(true);
  EXPECT_TRUE(xf->hasDirtyAttributes());
}

TEST_F(Flows, DirtyMapsHoldEachKeyOnce) {
  auto f = flowAt(slotSa, 0x7fffffff);
  f->kivIsPortDirtyIs(7, true);
  // A key that is present with the value false is not the same as an absent key: the entry stays
  // in the map until it is deleted.
  f->kivIsPortDirtyIs(7, false);
  EXPECT_EQ(f->kivIsPortDirtyMap().members(), 1u) << "setting a key again changes its value";
  EXPECT_FALSE(f->kivIsPortDirtyMap().find(7)->value());
  EXPECT_FALSE(f->kivIsPortDirtyDel(8)) << "an absent key";
  EXPECT_EQ(f->kivIsPortDirtyMap().members(), 1u);
  f->kivIsPortDirtyIs(7, true);
  EXPECT_TRUE(f->kivIsPortDirtyDel(7));
  EXPECT_EQ(f->kivIsPortDirtyMap().members(), 0u);
  f->newKivIsLaneToChannelMappingDirty(LaneId(3), true);
  // The lane map holds just the key added above, so a fresh iterator stands on it and the deletion
  // through the iterator removes that entry.
  Slot::KivNboAttrLogSa::FlowOut::LaneToChannelMappingDirtyMap::Iterator it(
      f->kivIsLaneToChannelMappingDirtyMap());
  EXPECT_TRUE(f->kivIsLaneToChannelMappingDirtyDel(it));
  auto df = flowAt(dirSa, 0x7fffffff);
  df->kivIsXcvrSlotDirtyIs(Inventory::SlotId(4), true);
  EXPECT_TRUE(df->hasDirtyAttributes());
}

TEST_F(Flows, BookmarksAndValueIteratorsAreOneAtATime) {
  auto f = flowAt(slotSa, 0x7fffffff);
  // With nothing stored, taking a bookmark yields the key type's starting point: 0 for a byte, 1
  // for a slot id.
  EXPECT_EQ(Kiv::NboAttrLog::kivFlowOutBookmarkDeq<unsigned char>(f), 0u);
  EXPECT_EQ(Kiv::NboAttrLog::kivFlowOutBookmarkDeq<Inventory::SlotId>(f), Inventory::SlotId(1));
  EXPECT_TRUE(Kiv::NboAttrLog::kivFlowOutValueDeq<String8::IteratorConst>(f).atEnd());
  // A bookmark is filed under the flow's current attribute, so that has to be set first.
  f->attrIdIs(268);
  Kiv::NboAttrLog::kivFlowOutBookmarkEnq<unsigned char>(f, 5);
  // A second bookmark on top of a stored one fails an assertion. The failing statement runs in a
  // child process, so the 5 stored here is still there to be taken on the next line.
  EXPECT_DEATH(Kiv::NboAttrLog::kivFlowOutBookmarkEnq<unsigned char>(f, 6), "!rsc->bookmark\\(\\)");
  EXPECT_EQ(Kiv::NboAttrLog::kivFlowOutBookmarkDeq<unsigned char>(f), 5u);
}

// Resume state is freed by the attribute that stored it, whatever the
// flow's current attribute has become since (a deferral sets it too).
TEST_F(Flows, FreeResyncStateFreesByTheAttributeThatStoredIt) {
  auto f = flowAt(slotSa, 0x7fffffff);
  f->attrIdIs(265);
  Kiv::NboAttrLog::kivFlowOutBookmarkEnq<unsigned int>(f, 40);
  f->attrIdIs(260);
  Kiv::NboAttrLog::kivFlowOutValueEnq(f, String8("abc").begin());
  f->attrIdIs(261);
  // The bookmark was stored under 265 and the iterator under 260, while the current attribute is
  // now 261; going by the current one would free neither.
  slotSa->freeResyncState(f);
  EXPECT_EQ(f->bookmark(), nullptr);
  EXPECT_EQ(f->valueIter(), nullptr);
  slotSa->freeResyncState(f);  // nothing left: nothing happens

  auto xf = flowAt(xcvrSa, 0x7fffffff);
  xf->attrIdIs(516);
  Kiv::NboAttrLog::kivFlowOutValueEnq(xf, String8("enc").begin());
  xf->attrIdIs(387);
  xcvrSa->freeResyncState(xf);
  EXPECT_EQ(xf->valueIter(), nullptr);

  auto df = flowAt(dirSa, 0x7fffffff);
  df->attrIdIs(258);
  Kiv::NboAttrLog::kivFlowOutBookmarkEnq<Inventory::SlotId>(df, Inventory::SlotId(9));
  df->attrIdIs(259);
  dirSa->freeResyncState(df);
  EXPECT_EQ(df->bookmark(), nullptr);
}

}  // namespace
}  // namespace attrlog_test
