// Entity references in their text form: quoted paths from the root
// directory, None for null, and the readers' refusals.
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/EntityText.h>
#include <Kiv/Exception.h>
#include <gtest/gtest.h>

namespace {

using Inventory::SlotId;
using Inventory::Xcvr::Slot;
using Inventory::Xcvr::SlotDir;
using Inventory::Xcvr::Xcvr;

class EntityTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = Inventory::Xcvr::slotDirFactory("textSlots");
    Kiv::Dir::root()->entryIs(dir);
    slot = dir->xcvrSlotIs(SlotId(17), "qsfp");
    xcvr = slot->xcvrIs(SlotId(17));
  }
  void TearDown() override { Kiv::Dir::root()->entryDel(Kiv::Name("textSlots")); }

  Kiv::Ptr<SlotDir> dir;
  Kiv::Ptr<Slot> slot;
  Kiv::Ptr<Xcvr> xcvr;
};

TEST_F(EntityTextTest, ReferencesRoundTripThroughTheirPaths) {
  EXPECT_EQ(Kiv::valueToStrep(dir), Kiv::String8("'/textSlots'"));
  EXPECT_EQ(Kiv::valueToStrep(slot), Kiv::String8("'/textSlots/xcvrSlot[17]'"));
  EXPECT_EQ(Kiv::valueToStrep(xcvr), Kiv::String8("'/textSlots/xcvrSlot[17]/xcvr'"));
  EXPECT_EQ(Kiv::valueToStrep(Kiv::Ptr<Slot>()), Kiv::String8("None"));

  EXPECT_EQ(Kiv::strepToValue(Kiv::valueToStrep(dir), static_cast<Kiv::Ptr<SlotDir>*>(nullptr)), dir);
  EXPECT_EQ(Kiv::strepToValue(Kiv::valueToStrep(slot), static_cast<Kiv::Ptr<Slot>*>(nullptr)), slot);
  EXPECT_EQ(Kiv::strepToValue(Kiv::valueToStrep(xcvr), static_cast<Kiv::Ptr<Xcvr>*>(nullptr)), xcvr);
  EXPECT_EQ(Kiv::strepToValue(Kiv::String8("None"), static_cast<Kiv::Ptr<Slot>*>(nullptr)), nullptr);
}

TEST_F(EntityTextTest, ReadersRefuseWhatNamesNoEntityOrAnotherType) {
  auto const readSlot = [](char const* text) {
    return Kiv::strepToValue(Kiv::String8(text), static_cast<Kiv::Ptr<Slot>*>(nullptr));
  };
  // Paths that name nothing: unknown entry, absent slot, keys that are not
  // slot numbers, an attribute that holds no child.
  for (char const* text :
       {"'/nowhere'", "'/textSlots/xcvrSlot[18]'", "'/textSlots/xcvrSlot[0]'", "'/textSlots/xcvrSlot[x1]'",
        "'/textSlots/xcvrSlot[99999999999]'", "'/textSlots/xcvrSlot[17]/port[1]'"}) {
    EXPECT_THROW(readSlot(text), Kiv::RangeException) << text;
  }
  // A transceiver is not a slot; trailing text is junk.
  EXPECT_THROW(readSlot("'/textSlots/xcvrSlot[17]/xcvr'"), Kiv::Exception);
  EXPECT_THROW(readSlot("'/textSlots/xcvrSlot[17]' x"), Kiv::Exception);
  EXPECT_EQ(readSlot("'/textSlots/xcvrSlot[17]'"), slot) << "nothing was disturbed";
}

// Names may hold the path's own punctuation: it is escaped in the path, so
// every reference reads back.
TEST(EntityTextNames, PathPunctuationInNamesIsEscapedAndReadsBack) {
  for (char const* name : {"a/b", "x[1]", "100%", "%2F", "]["}) {
    Kiv::Ptr<SlotDir> d = Inventory::Xcvr::slotDirFactory(name);
    Kiv::Dir::root()->entryIs(d);
    Kiv::Ptr<Slot> s = d->xcvrSlotIs(SlotId(3), "qsfp");
    Kiv::String8 const text = Kiv::valueToStrep(s);
    EXPECT_EQ(Kiv::strepToValue(text, static_cast<Kiv::Ptr<Slot>*>(nullptr)), s) << text.c_str();
    EXPECT_EQ(Kiv::strepToValue(Kiv::valueToStrep(d), static_cast<Kiv::Ptr<SlotDir>*>(nullptr)), d);
    Kiv::Dir::root()->entryDel(Kiv::Name(name));
  }
  EXPECT_EQ(Kiv::valueToStrep(Inventory::Xcvr::slotDirFactory("a/b")), Kiv::String8("'/a%2Fb'"));
  // A malformed escape names nothing.
  for (char const* text : {"'/a%2'", "'/a%zz'", "'/%'"}) {
    EXPECT_THROW(Kiv::strepToValue(Kiv::String8(text), static_cast<Kiv::Ptr<SlotDir>*>(nullptr)),
                 Kiv::RangeException)
        << text;
  }
}

}  // namespace
