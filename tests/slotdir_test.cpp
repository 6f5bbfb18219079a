// SlotDir: creating, finding and removing slots, the directory's own scalar,
// and what its destruction tells.
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Kiv/Entity.h>
#include <Kiv/Exception.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Log.h"

namespace {

using Inventory::SlotId;
using Inventory::Xcvr::Slot;
using Inventory::Xcvr::SlotDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the notifiees heard, in order: "<tag>:<callback>", followed by
// "=<probe()>" when a probe is set (the directory's state at the time).
using vantro::test::Log;

// Logs the keyed callback with the slot's identifier, for example "onXcvrSlot(5)". The unkeyed and
// immediate forms are logged too, so a directory that called them would break the exact match in a
// test.
class DirRecorder : public SlotDir::Notifiee, vantro::test::Recording {
 public:
  DirRecorder(Log* log, std::string tag) : Recording(log, std::move(tag)) {}

  void onIsNondestructing() override { rec("onIsNondestructing"); }
  void onZeroReferences() override { rec("onZeroReferences"); }
  void onXcvrSlot(SlotId id) override { rec("onXcvrSlot(" + std::to_string(id.value()) + ")"); }
  void onXcvrSlotkivImmediate() override { rec("onXcvrSlotkivImmediate"); }
  void onXcvrSlot() override { rec("onXcvrSlot()"); }
  void onXum() override { rec("onXum"); }
  void onNotificationException(Kiv::AttributeId id) override { rec("exception(" + std::to_string(id) + ")"); }
};

Kiv::String8 fresh(char const* s) { return Kiv::String8(std::string(s)); }

// Collects identifiers in the order the const iterator gives them, unsorted, because the tests
// check that order.
std::vector<unsigned> slotIdsOf(SlotDir const& dir) {
  std::vector<unsigned> ids;
  for (auto it = dir.xcvrSlotIteratorConst(); !it.atEnd(); it.advance()) ids.push_back(it->slotId().value());
  return ids;
}

// Gives each test an empty directory and a log. The recorder from watch() holds a strong reference
// to the directory, so the destruction test has to build a weak one by hand.
class SlotDirTest : public ::testing::Test {
 protected:
  Kiv::Ptr<SlotDir> dir = Kiv::make<SlotDir>(Kiv::Name("xcvrSlots"));
  Log log;

  Kiv::Ptr<DirRecorder> watch(std::string tag = "A") {
    auto n = Kiv::make<DirRecorder>(&log, std::move(tag));
    n->notifierIs(dir);
    n->isRegisteredNotifieeIs(true);
    return n;
  }
};

TEST_F(SlotDirTest, XcvrSlotIsCreatesAndFilesASlotOnceThenReturnsIt) {
  auto n = watch();
  log.probe = [&] { return std::to_string(dir->xcvrSlot(SlotId(5)) != nullptr); };
  Kiv::Ptr<Slot> s = dir->xcvrSlotIs(SlotId(5), fresh("A"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dir->xcvrSlotIs(SlotId(5), fresh("A")), s) << "an equal slot type in another buffer is the same";
  EXPECT_THAT(log.take(), ElementsAre("A:onXcvrSlot(5)=1")) << "filed before anyone is told";
  EXPECT_EQ(dir->xcvrSlot(SlotId(5)), s);
  EXPECT_EQ(dir->xcvrSlotMap().members(), 1u);
  EXPECT_EQ(s->slotId(), SlotId(5));
  EXPECT_EQ(s->slotType(), Kiv::String8("A"));
  EXPECT_EQ(s->parent(), dir.ptr());
  EXPECT_EQ(s->parentAttrId(), 258);
  EXPECT_EQ(dir->xcvrSlot(SlotId(6)), nullptr);
}

TEST_F(SlotDirTest, XcvrSlotIsWithAnotherSlotTypeIsRefusedAndChangesNothing) {
  // Created before the recorder is attached, so that an empty log later means the refused call
  // told nobody.
  Kiv::Ptr<Slot> s = dir->xcvrSlotIs(SlotId(5), fresh("A"));
  auto n = watch();
  try {
    dir->xcvrSlotIs(SlotId(5), fresh("B"));
    FAIL() << "no exception";
  } catch (Kiv::NameInUseException const& e) {
    // The quoted name is empty because a slot made this way has no name. The refused type comes
    // first, then the type the slot keeps.
    EXPECT_EQ(e.message().str(),
              "Reinstantiating the entity with name '' where constructor parameter attribute _slotType has a "
              "different value of 'B' than the current value of 'A' not allowed");
    EXPECT_TRUE(e.ids().test(Kiv::NameInUseException::kId));
  }
  EXPECT_THAT(log.take(), IsEmpty());
  EXPECT_EQ(dir->xcvrSlot(SlotId(5)), s);
  EXPECT_EQ(s->slotType(), Kiv::String8("A"));
  EXPECT_EQ(dir->xcvrSlotMap().members(), 1u);
}

// The node factory never files a second slot under a taken identifier.
TEST_F(SlotDirTest, NewXcvrSlotRefusesATakenIdentifier) {
  Kiv::Ptr<Slot> s = dir->newXcvrSlot(SlotId(9), fresh("A"));
  // The factory refuses even the same slot type. xcvrSlotIs would return the existing slot for
  // these arguments, so code that may meet a taken identifier has to call that one.
  EXPECT_THROW(dir->newXcvrSlot(SlotId(9), fresh("A")), Kiv::NameInUseException);
  EXPECT_EQ(dir->xcvrSlotMap().members(), 1u);
  EXPECT_EQ(dir->xcvrSlot(SlotId(9)), s);
}

TEST_F(SlotDirTest, RefusalMessageWritesTheSlotTypesInTheRuntimeTextForm) {
  dir->xcvrSlotIs(SlotId(9), fresh("it's"));
  try {
    dir->xcvrSlotIs(SlotId(9), fresh("a\\b"));
    FAIL() << "no exception";
  } catch (Kiv::NameInUseException const& e) {
    // As characters, a\b becomes a\\b and it's becomes it\'s: backslash and single quote each get
    // a backslash in front, which keeps the surrounding quotes unambiguous. The C++ literal
    // doubles the backslashes once more.
    EXPECT_EQ(e.message().str(),
              "Reinstantiating the entity with name '' where constructor parameter attribute _slotType has a "
              "different value of 'a\\\\b' than the current value of 'it\\'s' not allowed");
  }
}

TEST_F(SlotDirTest, SlotsIterateInBitReversedIdentifierOrder) {
  for (unsigned id : {3u, 1u, 4u, 2u}) dir->xcvrSlotIs(SlotId(id), "A");
  // Reversed in three bits, 4 (100) is 1, 2 (010) is 2, 1 (001) is 4 and 3 (011) is 6, hence this
  // order.
  EXPECT_THAT(slotIdsOf(*dir), ElementsAre(4u, 2u, 1u, 3u));

  // A lower-bound iterator stands on the key, or on the first slot after
  // where it would sort; only slot 1 (the smallest identifier) has no bookmark.
  auto on1 = dir->xcvrSlotIteratorConst(SlotId(1));
  ASSERT_FALSE(on1.atEnd());
  EXPECT_EQ(on1->slotId(), SlotId(1));
  EXPECT_FALSE(on1.hasBookmark());
  auto on3 = dir->xcvrSlotIteratorConst(SlotId(3));
  ASSERT_FALSE(on3.atEnd());
  EXPECT_TRUE(on3.hasBookmark());
  // In four bits, 12 (1100) reversed is 3, while 4 gives 2 and 2 gives 4. There is no slot 12, so
  // the iterator stands on slot 2, the next in order.
  auto after12 = dir->xcvrSlotIteratorConst(SlotId(12));  // sorts between 4 and 2
  ASSERT_FALSE(after12.atEnd());
  EXPECT_EQ(after12->slotId(), SlotId(2));
}

TEST_F(SlotDirTest, XcvrSlotDelDetachesTheSlotAndASecondDelTellsNobody) {
  // 2, 6, 10 and 14 share their top reversed bits, so they share a chain and
  // the removal of 6 unlinks a node in the middle of one.
  for (unsigned id : {2u, 6u, 10u, 14u}) dir->xcvrSlotIs(SlotId(id), "A");
  Kiv::Ptr<Slot> six = dir->xcvrSlot(SlotId(6));
  auto n = watch();
  log.probe = [&] { return std::to_string(dir->xcvrSlot(SlotId(6)) == nullptr); };

  EXPECT_EQ(dir->xcvrSlotDel(SlotId(6)), six);
  EXPECT_THAT(log.take(), ElementsAre("A:onXcvrSlot(6)=1"));
  EXPECT_EQ(six->parent(), nullptr);
  EXPECT_EQ(six->fwkHmNext(), nullptr) << "a slot in no directory must not hold a chain link";
  EXPECT_EQ(six->references(), 1u) << "the directory released the slot";
  EXPECT_EQ(dir->xcvrSlot(SlotId(6)), nullptr);
  // Reversed in four bits, 2 gives 4, 10 gives 5, 6 gives 6 and 14 gives 7, so slot 6 stood
  // between 10 and 14. The slots on both sides must still be reachable.
  EXPECT_THAT(slotIdsOf(*dir), ElementsAre(2u, 10u, 14u));

  EXPECT_EQ(dir->xcvrSlotDel(SlotId(6)), nullptr);
  EXPECT_THAT(log.take(), IsEmpty());
}

TEST_F(SlotDirTest, XcvrSlotDelAllRemovesEverySlotInIterationOrder) {
  std::vector<Kiv::Ptr<Slot>> held;
  // The returned slots are held so that their parent and chain link can be checked after the
  // directory has released them.
  for (unsigned id : {1u, 2u, 3u}) held.push_back(dir->xcvrSlotIs(SlotId(id), "A"));
  auto n = watch();
  dir->xcvrSlotDelAll();
  EXPECT_THAT(log.take(), ElementsAre("A:onXcvrSlot(2)", "A:onXcvrSlot(1)", "A:onXcvrSlot(3)"));
  EXPECT_EQ(dir->xcvrSlotMap().members(), 0u);
  for (auto const& s : held) {
    EXPECT_EQ(s->parent(), nullptr);
    EXPECT_EQ(s->fwkHmNext(), nullptr);
  }
  // On an empty directory the iterator starts at its end, and deleting through it returns null
  // without a callback.
  auto end = dir->xcvrSlotIterator();
  EXPECT_EQ(dir->xcvrSlotDel(end), nullptr);
  EXPECT_THAT(log.take(), IsEmpty());
}

TEST_F(SlotDirTest, DestructionTellsEachRemovalInOrderWhileTheObserverIsRegistered) {
  for (unsigned id : {1u, 2u, 3u}) dir->xcvrSlotIs(SlotId(id), "A");
  Kiv::Ptr<Slot> kept = dir->xcvrSlot(SlotId(3));
  auto w = Kiv::make<DirRecorder>(&log, "W");
  w->isWeakReferenceIs(true);  // so that the directory can go while watched
  w->isRegisteredNotifieeIs(true);
  w->notifierIs(dir);
  ASSERT_EQ(dir->references(), 1u);

  // Confirms on each callback that the recorder is still registered and still has its directory,
  // so an observer can use notifier() while the removals are told.
  log.probe = [&] { return std::to_string(w->isRegisteredNotifiee() && w->notifier() != nullptr); };
  dir = nullptr;
  // Unlike a slot, which drops its keyed entries silently, the directory reports each slot it
  // removes during destruction, after the zero-references call.
  EXPECT_THAT(log.take(), ElementsAre("W:onZeroReferences=1", "W:onXcvrSlot(2)=1", "W:onXcvrSlot(1)=1",
                                      "W:onXcvrSlot(3)=1"));
  EXPECT_EQ(w->notifier(), nullptr);
  EXPECT_EQ(kept->parent(), nullptr);
  EXPECT_EQ(kept->references(), 1u);
}

TEST_F(SlotDirTest, XumNotifiesOnlyOnChange) {
  auto n = watch();
  dir->xumIs(0);
  EXPECT_THAT(log.take(), IsEmpty());
  log.probe = [&] { return std::to_string(dir->xum()); };
  // Close to the top of the 32-bit range: 4294967294 in the log shows that the value is kept and
  // printed as unsigned. The second, equal write adds no entry.
  dir->xumIs(0xfffffffeu);
  dir->xumIs(0xfffffffeu);
  EXPECT_THAT(log.take(), ElementsAre("A:onXum=4294967294"));
  dir->xumIs(0);
  EXPECT_THAT(log.take(), ElementsAre("A:onXum=0"));
}

TEST_F(SlotDirTest, AttributeStringNamesOwnAttributesAndDefersToTheEntityForOthers) {
  EXPECT_EQ(dir->attributeString(258).str(), "xcvrSlot");
  EXPECT_EQ(dir->attributeString(259).str(), "xum");
  Kiv::Ptr<Kiv::Entity> plain = Kiv::make<Kiv::Entity>();
  // 257 and 260 sit on either side of the directory's own 258 and 259, so a range check that is
  // off by one shows here.
  for (Kiv::AttributeId id : {0, 1, 5, 6, 154, 257, 260}) {
    EXPECT_EQ(dir->attributeString(id), plain->attributeString(id)) << id;
  }
  EXPECT_TRUE(dir->kivHasAttrLogInterface());
  EXPECT_EQ(dir->name(), Kiv::Name("xcvrSlots"));
}

}  // namespace
