// The three decoders on the records the module's own outbound side writes:
// a populated directory mounted on side a appears on side b (built from
// a's bytes alone), later changes follow, long strings arrive in pieces
// and frames in fragments.
#include <Hardware/Mdio/PortAddr.h>
#include <Hardware/SmbusDeviceId.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>
#include <Kiv/AttrLogTransport.h>
#include <Kiv/NboAttrLogDemuxer.h>
#include <Kiv/StreamAdapter.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using Inventory::SlotId;
using Kiv::Ptr;
using namespace Inventory::Xcvr;

// Both tests start from the state this fixture builds and has already pumped once. Side b gets its
// objects only through the link, so what a test reads there was rebuilt from records.
class RoundTrip : public ::testing::Test {
 protected:
  RoundTrip() {
    Ptr<Slot> s5 = dir->xcvrSlotIs(SlotId(5), "cfp2");
    s5->derivedNameIs("slot five");
    s5->mboDeviceIs(MboDevice::finisar300m);
    s5->mdioPortAddressIs(Hardware::Mdio::PortAddr(9));
    s5->xcvrSlotCapabilitiesIs(XcvrSlotCapabilities(true, false, true));
    s5->smbusDeviceIdIs(1, Hardware::SmbusDeviceId(0x50));
    s5->laneToChannelMappingIs(LaneId(2), ChannelDesc(3, 4));
    // 1.5 and -0.5 have exact binary forms, so the tests can compare these floats with plain
    // equality.
    s5->scaledXcvrRxTraceLengthIs(1, 1.5f);
    s5->scaledXcvrTxTraceLengthIs(2, -0.5f);
    Ptr<Xcvr> x = s5->xcvrIs(SlotId(5));
    x->descriptionIs("transceiver");
    x->requirementIs(Inventory::required);
    x->deviationIs("d1", true);
    x->idEepromContentsIs("contents");
    x->idEepromEncodingIs("hex");
    dir->xcvrSlotIs(SlotId(7), "qsfp");
    dir->xumIs(3);
    // Mounting comes after the directory is filled, so its content must cross as existing state
    // and not as a series of changes. Nothing may be read on b before the pump.
    link.a().mount(dir);
    link.pump();
  }

  // The directory has no parent on b, so it is found among the demultiplexer's orphans; as the
  // only mount it is the front one. The result is null when nothing arrived, so callers assert it
  // before use.
  Ptr<SlotDir> mirror() {
    auto const& orphans = link.b().demuxer()->orphans();
    return orphans.empty() ? nullptr : Kiv::ptr_cast<SlotDir>(orphans.front());
  }

  Kiv::NboAttrLog::LoopbackPair link;
  Ptr<SlotDir> dir = slotDirFactory(Kiv::Name("xcvrSlots"));
};

TEST_F(RoundTrip, APopulatedDirectoryAppearsOnThePeer) {
  Ptr<SlotDir> m = mirror();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->xum(), 3u);
  EXPECT_EQ(m->xcvrSlotMap().members(), 2u);
  Ptr<Slot> s = m->xcvrSlot(SlotId(5));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->slotType(), "cfp2");
  EXPECT_EQ(s->derivedName(), "slot five");
  EXPECT_EQ(s->mboDevice(), MboDevice::finisar300m);
  EXPECT_EQ(s->mdioPortAddress(), Hardware::Mdio::PortAddr(9));
  EXPECT_EQ(s->xcvrSlotCapabilities(), XcvrSlotCapabilities(true, false, true));
  EXPECT_EQ(s->smbusDeviceId(1), Hardware::SmbusDeviceId(0x50));
  EXPECT_EQ(s->laneToChannelMapping(LaneId(2)), ChannelDesc(3, 4));
  EXPECT_EQ(s->scaledXcvrRxTraceLength(1), 1.5f);
  EXPECT_EQ(s->scaledXcvrTxTraceLength(2), -0.5f);
  Ptr<Xcvr> x = s->xcvr();
  ASSERT_TRUE(x);
  EXPECT_EQ(x->slotId(), SlotId(5));
  EXPECT_EQ(x->description(), "transceiver");
  EXPECT_EQ(x->requirement(), Inventory::required);
  EXPECT_TRUE(x->deviation("d1"));
  EXPECT_EQ(x->idEepromContents(), "contents");
  EXPECT_EQ(x->idEepromEncoding(), "hex");
  ASSERT_TRUE(m->xcvrSlot(SlotId(7)));
  EXPECT_EQ(m->xcvrSlot(SlotId(7))->slotType(), "qsfp");
}

TEST_F(RoundTrip, LaterChangesFollowLongStringsInPieces) {
  Ptr<SlotDir> m = mirror();
  ASSERT_TRUE(m);
  // Lowered only after the first pump, so that the 200-character value below no longer fits in one
  // message and must be split.
  link.a().out()->maxMessageSizeIs(32);
  // A first piece opens with 9 bytes (kind, total, length), so 3-byte fragments cut even that and
  // the receiver has to hold incomplete frames.
  link.fragmentSizeIs(3);  // frames arrive split at arbitrary points
  std::string const longText(200, 'x');
  Ptr<Slot> s5 = dir->xcvrSlot(SlotId(5));
  s5->derivedNameIs(Kiv::String8(longText));
  s5->xcvr()->modelNameIs("model of five");
  s5->smbusDeviceIdDel(1);
  s5->xcvrIs(SlotId(6));
  // The transceiver is fetched again because xcvrIs may have replaced it. Its 201 characters
  // differ from the slot's 200, so mixing up the two partial strings would show.
  s5->xcvr()->idEepromContentsIs(Kiv::String8(longText + "y"));
  dir->xcvrSlotDel(SlotId(7));
  // No pump separates removal and re-creation, so b must end with "cfp8" and not keep "qsfp".
  dir->xcvrSlotIs(SlotId(7), "cfp8");
  dir->xcvrSlotIs(SlotId(9), "osfp");
  link.pump();

  Ptr<Slot> b5 = m->xcvrSlot(SlotId(5));
  ASSERT_TRUE(b5);
  EXPECT_EQ(b5->derivedName(), Kiv::String8(longText));
  EXPECT_EQ(b5->smbusDeviceIdMap().members(), 0u);
  ASSERT_TRUE(b5->xcvr());
  EXPECT_EQ(b5->xcvr()->slotId(), SlotId(6));
  EXPECT_EQ(b5->xcvr()->idEepromContents(), Kiv::String8(longText + "y"));
  ASSERT_TRUE(m->xcvrSlot(SlotId(7)));
  EXPECT_EQ(m->xcvrSlot(SlotId(7))->slotType(), "cfp8");
  ASSERT_TRUE(m->xcvrSlot(SlotId(9)));
  EXPECT_EQ(link.b().demuxer()->counters().unknownEntity, 0u);
  // No partial string may remain for slot 5 once its last piece is applied; the id comes from b's
  // own adapter.
  EXPECT_FALSE(link.b().demuxer()->flowIn(b5->kivNboAttrLogSa(link.b().out())->entityId()));
}

}  // namespace
