// The directory's inbound decoder, fed real frames: slots created under
// the peer's ids, found again, replaced when the slot type differs,
// removed; out-of-range slot identifiers; xum; the selector record.
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Kiv/MsgChannel.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attrlog/SlotAttrLog.h"
#include "attrlog/SlotDirAttrLog.h"
#include "tests/attrlog_inbound_fixture.h"

namespace {

using namespace inbound_test;
using Inventory::SlotId;
using Inventory::Xcvr::Slot;
using Inventory::Xcvr::SlotDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using DirSa = SlotDir::KivNboAttrLogSa;

class Heard : public SlotDir::Notifiee {
 public:
  std::vector<std::string> events;
  // With the entity id being deserialised at the time, when there is one.
  void onXcvrSlot(SlotId id) override {
    Kiv::EntityId const anchored = Kiv::MsgChannel::DeserializingEidAnchor::currentEntityId();
    events.push_back("xcvrSlot " + std::to_string(id.value()) +
                     (anchored.isAssigned() ? " @" + std::to_string(anchored.value()) : ""));
  }
  void onXum() override { events.push_back("xum"); }
  std::vector<std::string> take() { return std::exchange(events, {}); }
};

class SlotDirInbound : public ::testing::Test {
 protected:
  SlotDirInbound() : sa(rx.attach<DirSa>(dir, kPeerId)) {
    heard->notifierIs(dir);
    heard->isRegisteredNotifieeIs(true);
    rx.sentBack();
  }

  static auto slotRecord(std::uint32_t slotId, char const* type, EntityId child) {
    return [=](Ptr<Out> const& o) { o << slotId << Kiv::String8(type) << child; };
  }
  void sendSlot(std::uint32_t slotId, char const* type, EntityId child) {
    wire.rec(kPeerId, 258, slotRecord(slotId, type, child), Kiv::NboAttrLog::kChildRecordCode);
    rx.deliver(wire);
  }
  bool boundTo(Ptr<Slot> const& slot, EntityId id) const {
    Ptr<Kiv::StreamAdapter> sa = rx.demux().reactor(id);
    return slot && sa && sa->kivNotifierEntity() == slot.ptr();
  }

  Receiver rx;
  Wire wire;
  Ptr<SlotDir> dir = Kiv::make<SlotDir>(Kiv::Name("xcvrSlots"));
  Ptr<DirSa> sa;
  Ptr<Heard> heard = Kiv::make<Heard>();
};

TEST_F(SlotDirInbound, ASlotRecordCreatesTheSlotUnderThePeersId) {
  sendSlot(5, "cfp2", kChildId);
  Ptr<Slot> const slot = dir->xcvrSlot(SlotId(5));
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->slotType(), "cfp2");
  EXPECT_TRUE(boundTo(slot, kChildId));
  EXPECT_THAT(heard->take(), ElementsAre("xcvrSlot 5 @8193"));
  EXPECT_EQ(rx.sentBack(), 0u);

  // The slot's own records now reach it.
  wire.rec(kChildId, 261, [](Ptr<Out> const& o) { o << 2u; });
  rx.deliver(wire);
  EXPECT_EQ(static_cast<unsigned>(slot->mboDevice()), 2u);
}

TEST_F(SlotDirInbound, AnExistingSlotOfTheSameTypeIsBoundAgain) {
  sendSlot(5, "cfp2", kChildId);
  Ptr<Slot> const slot = dir->xcvrSlot(SlotId(5));
  heard->take();
  slot->kivMarkedForDeletionIs(true);
  std::uint64_t const checks = rx.demux().counters().ephemeralChecks;
  sendSlot(5, "cfp2", kOtherId);  // announced again under a new id (a restarted peer)
  EXPECT_EQ(dir->xcvrSlot(SlotId(5)), slot);
  EXPECT_EQ(rx.demux().counters().ephemeralChecks, checks + 1);
  EXPECT_TRUE(boundTo(slot, kOtherId));
  EXPECT_FALSE(slot->kivMarkedForDeletion());
  EXPECT_THAT(heard->take(), IsEmpty());
  EXPECT_EQ(rx.sentBack(), 0u);
}

// The slot is removed and made again with the peer's type, under the id
// in the record (the deletion's echo consumes nothing the re-creation
// needs); nothing reaches the caller, and nothing goes back to the peer.
TEST_F(SlotDirInbound, ASlotOfAnotherTypeIsReplaced) {
  sendSlot(5, "cfp2", kChildId);
  Ptr<Slot> const old = dir->xcvrSlot(SlotId(5));
  heard->take();
  sendSlot(5, "qsfp", kOtherId);
  Ptr<Slot> const now = dir->xcvrSlot(SlotId(5));
  ASSERT_TRUE(now);
  EXPECT_NE(now, old);
  EXPECT_EQ(now->slotType(), "qsfp");
  EXPECT_EQ(old->parent(), nullptr);
  EXPECT_TRUE(boundTo(now, kOtherId));
  // The removal is no part of the peer's record; the creation is, under its id.
  EXPECT_THAT(heard->take(), ElementsAre("xcvrSlot 5", "xcvrSlot 5 @12289"));
  EXPECT_EQ(rx.sentBack(), 0u);
}

TEST_F(SlotDirInbound, RemovalsAndOutOfRangeSlots) {
  wire.rec(kPeerId, -258, [](Ptr<Out> const& o) { o << 7u; });
  rx.deliver(wire);
  EXPECT_THAT(heard->take(), IsEmpty());

  sendSlot(7, "cfp2", kChildId);
  heard->take();
  wire.rec(kPeerId, -258, [](Ptr<Out> const& o) { o << 7u; });
  rx.deliver(wire);
  EXPECT_FALSE(dir->xcvrSlot(SlotId(7)));
  EXPECT_THAT(heard->take(), ElementsAre("xcvrSlot 7"));  // a removal: no id being deserialised

  char const* const range = "SlotId::value < SlotId::min or > SlotId::max not allowed";
  for (std::uint32_t bad : {0u, 1025u}) {
    wire.rec(kPeerId, 258, slotRecord(bad, "cfp2", kChildId), Kiv::NboAttrLog::kChildRecordCode);
    EXPECT_EQ(messageOf([&] { rx.deliver(wire); }), range);
    wire.rec(kPeerId, -258, [bad](Ptr<Out> const& o) { o << bad; });
    EXPECT_EQ(messageOf([&] { rx.deliver(wire); }), range);
  }
  EXPECT_EQ(dir->xcvrSlotMap().members(), 0u);
  EXPECT_THAT(heard->take(), IsEmpty());
  EXPECT_EQ(rx.sentBack(), 0u);
}

TEST_F(SlotDirInbound, XumAndTheSelectorRecord) {
  wire.rec(kPeerId, 259, [](Ptr<Out> const& o) { o << 77u; });
  rx.deliver(wire);
  EXPECT_EQ(dir->xum(), 77u);
  EXPECT_THAT(heard->take(), ElementsAre("xum"));

  // listLength 8, recordSize 24: the value, slotId and "cfp2" (8 bytes) end at 24.
  wire.rec(kPeerId, 144, [](Ptr<Out> const& o) {
    o->putU16(8);
    o->putU16(24);
    o << 258 << 0u << 9u << Kiv::String8("cfp2") << kChildId;
  });
  rx.deliver(wire);
  EXPECT_TRUE(boundTo(dir->xcvrSlot(SlotId(9)), kChildId));
  EXPECT_EQ(rx.sentBack(), 0u);
}

}  // namespace
