// Attachment and lifecycle of the module's adapters: lookup, attachment,
// detachment, notification order, weak adapters, child adapters, the sync
// mode's transactions and zombie marking; and one end-to-end run in which
// the peer's directory comes from the orphan record alone.

#include <Kiv/Exception.h>

#include "attrlog_fixture.h"
#include "registry/Types.h"

namespace attrlog_test {
namespace {

// An observer that only counts.
class Counting : public Slot::Notifiee {
 public:
  int changes = 0;
  void onMboDevice() override { ++changes; }
};

// The notifiees of `s` from the head of its list.
std::vector<Kiv::PtrInterface::NotifieeConst*> listOf(Slot const& s) {
  // The result holds raw pointers in list order and keeps nothing alive, so it is a snapshot: take
  // it again after any step that adds or removes a notifiee.
  std::vector<Kiv::PtrInterface::NotifieeConst*> r;
  for (auto* n = s.kivNotifieeList().head(); n; n = static_cast<Slot::NotifieeConst*>(n->listRawNext())) {
    r.push_back(n);
  }
  return r;
}

class Attach : public AttrLogTest {
 protected:
  // Made directly, not through a directory, so no directory holds a reference to it; the weak
  // adapter test counts references and relies on that.
  Ptr<Slot> slot = Kiv::make<Slot>(Inventory::SlotId(3), String8("sfp"));
};

TEST_F(Attach, AttachingTwiceReturnsTheFirstAdapterAndOnlyUpdatesItsBits) {
  Ptr<Kiv::Entity::KivNboAttrLogSa> first = slot->kivNboAttrLogSaIs(Bits(1u << 3), 1, out(), nullptr);
  // The second call passes a different mask, so the flags checked below tell whose bits hold. Had
  // the masks been merged, the bit from the first call would still be set.
  Ptr<Kiv::Entity::KivNboAttrLogSa> second = slot->kivNboAttrLogSaIs(Bits(1u << 2), 1, out(), nullptr);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first->flag(SA::kCheckWritableBit));
  EXPECT_FALSE(first->flag(SA::kCheckPeerWritableBit));
  EXPECT_TRUE(first->flag(SA::kLiveAdapterBit));
  EXPECT_EQ(slot->kivNotifieeList().count(), 1u) << "one notifiee, not two";
  EXPECT_EQ(slot->kivNboAttrLogSa(out()), first);
  // Attaching needs a log and throws without one, whereas the lookup with a null log in
  // LookupRules simply returns null.
  EXPECT_THROW(slot->kivNboAttrLogSaIs(Bits(), 1, nullptr, nullptr), Kiv::RangeException);
}

TEST_F(Attach, TheAdapterIsToldFirstAndStaysFirstAcrossNotificationsOffAndOn) {
  auto o1 = Kiv::make<Counting>();
  auto o2 = Kiv::make<Counting>();
  // Both observers join before the adapter does. An adapter that was merely appended would come
  // third, so finding it at the head shows that it was put there on purpose.
  for (auto& o : {o1, o2}) {
    o->isRegisteredNotifieeIs(true);
    o->notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(slot.ptr()));
  }
  auto* sa = mountQuiet(slot);
  ASSERT_NE(sa, nullptr);
  auto order = listOf(*slot);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], sa->notifieeAdapter().ptr());
  EXPECT_EQ(order[1], o1.ptr());
  // Turning notifications off takes the adapter's notifiee out of the list instead of leaving it
  // there muted, hence two entries and not three.
  sa->hasNotificationActiveIs(false);
  EXPECT_EQ(listOf(*slot).size(), 2u);
  // This change reaches the two observers but not the log, because the adapter is out of the list
  // at this moment.
  slot->mboDeviceIs(MboDevice::finisar300m);
  EXPECT_TRUE(take().empty());
  sa->hasNotificationActiveIs(true);
  order = listOf(*slot);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], sa->notifieeAdapter().ptr()) << "back at the head";
  slot->mboDeviceIs(MboDevice::finisarFBOxD1xSL1Lxx);
  // One record, for the second change; the change missed while notifications were off does not
  // follow as a record of its own.
  EXPECT_EQ(ofAttr(take(), 261).size(), 1u);
  // The observers heard both changes, so switching the adapter off and on did not disturb the rest
  // of the list.
  EXPECT_EQ(o1->changes, 2);
  for (auto& o : {o1, o2}) o->notifierIs(nullptr);
}

// A notifiee whose reactor is an adapter of another class on the same log.
class ForeignNotifiee : public Slot::Notifiee {
 public:
  explicit ForeignNotifiee(Kiv::Entity::KivNboAttrLogSa* sa) : sa_(sa) {}
  // Both reactor getters must name the same adapter. The slot's lookup by log finds the plain
  // adapter through this notifiee, as the assertion before the attachment shows.
  Kiv::PtrInterface::NotifieeConst* kivRawReactor() const override { return sa_; }
  Kiv::Ptr<Kiv::PtrInterface::NotifieeConst> kivReactor() const override {
    return Kiv::Ptr<Kiv::PtrInterface::NotifieeConst>(sa_);
  }

 private:
  // Not owned: the test has to keep the adapter alive for as long as this notifiee can be asked
  // for its reactor.
  Kiv::Entity::KivNboAttrLogSa* sa_;
};

TEST_F(Attach, AnotherClassesAdapterIsDetachedFirst) {
  // An adapter of the base class, made directly and not through the slot, so it becomes the slot's
  // adapter for this log only when the notifiee below is attached.
  auto plain = Kiv::make<Kiv::Entity::KivNboAttrLogSa>(Bits(), 1, out(), nullptr);
  // Registers the adapter under an id of its own; without that, the final check of the
  // demultiplexer would find nothing to have been withdrawn.
  plain->doEntityIdIs(a().demuxer()->newEntityId(), a().demuxer(), true);
  auto n = Kiv::make<ForeignNotifiee>(plain.ptr());
  n->isRegisteredNotifieeIs(true);
  n->notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(slot.ptr()));
  ASSERT_EQ(slot->kivNboAttrLogSa(out()), plain);
  // Copied before the attachment, because the check below needs the id after the adapter has been
  // detached.
  Kiv::EntityId const plainId = plain->entityId();
  Ptr<Kiv::Entity::KivNboAttrLogSa> mine = slot->kivNboAttrLogSaIs(Bits(), 1, out(), nullptr);
  // A plain base-class adapter fails this cast, so the slot must have made one of its own class
  // instead of returning the one it found.
  EXPECT_NE(dynamic_cast<Slot::KivNboAttrLogSa*>(mine.ptr()), nullptr);
  EXPECT_EQ(a().demuxer()->reactor(plainId), nullptr) << "the other adapter's registration is gone";
  n->notifierIs(nullptr);
}

TEST_F(Attach, LookupRules) {
  Ptr<Kiv::Entity::KivNboAttrLogSa> sa = slot->kivNboAttrLogSaIs(Bits(), 1, out(), nullptr);
  // Unassigned: found by its log only, never through another log's table.
  EXPECT_EQ(slot->kivNboAttrLogSa(out()), sa);
  EXPECT_EQ(slot->kivNboAttrLogSa(b().out()), nullptr);
  // A null log finds an adapter only with unified ids and a selected inbound side.
  EXPECT_EQ(slot->kivNboAttrLogSa(nullptr), nullptr);
  // From the next line on both conditions for a null log hold, so the null returned below is due
  // to the missing id alone.
  settings().unifiedEntityIds = true;
  a().in()->selectedIs(true);
  EXPECT_EQ(slot->kivNboAttrLogSa(nullptr), nullptr) << "a unified id must be assigned";
  // This is the step that gives the adapter its id; attaching alone left it unassigned.
  sa->kivOnInit();
  EXPECT_EQ(slot->kivNboAttrLogSa(nullptr), sa);
  // Detaching withdraws the registration and hands the adapter back.
  Kiv::EntityId const id = sa->entityId();
  // With an unassigned id the later check for a null reactor could pass without proving that
  // anything was withdrawn.
  ASSERT_TRUE(id.isAssigned());
  EXPECT_EQ(a().demuxer()->reactor(id), sa);
  EXPECT_EQ(slot->kivNboAttrLogSaDel(out()), sa);
  EXPECT_EQ(a().demuxer()->reactor(id), nullptr);
  // Message channels: another adapter with the same (null) entry and a
  // selected side; never the asking adapter itself.
  EXPECT_EQ(slot->kivNboAttrLogSaForMsgChannel(sa), nullptr);
}

TEST_F(Attach, AWeakAdapterOutlivesItsEntitySafelyAndADeadAdapterLeavesItsNotifieeInert) {
  Ptr<Kiv::Entity::KivNboAttrLogSa> sa =
      slot->kivNboAttrLogSaIs(Bits(1u << SA::kWeakRefBit), 1, out(), nullptr);
  auto* mine = dynamic_cast<Slot::KivNboAttrLogSa*>(sa.ptr());
  ASSERT_NE(mine, nullptr);
  // The one reference is the fixture's own pointer, so clearing that pointer below destroys the
  // slot while the adapter still exists.
  EXPECT_EQ(slot->references(), 1u) << "a weak adapter holds no reference";
  // Holds the notifiee on its own, so that it can still be examined after its adapter is gone.
  Ptr<Slot::KivNboAttrLogSa::KivNboAttrLogSaAdapter_> n = mine->notifieeAdapter();
  slot = nullptr;
  EXPECT_EQ(mine->slot(), nullptr);
  // The callbacks are called by hand, since no entity is left to call them. They must notice the
  // missing slot and write nothing.
  mine->onMboDevice();
  mine->kivInstantiateSerialize();
  EXPECT_TRUE(take().empty());
  // Releases the adapter; `mine` dangles from here on, and only `n` may still be used.
  sa = nullptr;
  EXPECT_EQ(n->reactor(), nullptr);
  EXPECT_FALSE(n->isRegisteredNotifiee());
  n->onMboDevice();  // nothing happens
}

TEST_F(Attach, AChildAdapterThatWasAnnouncedWritesNoSecondChildRecord) {
  auto* sa = mountQuiet(slot);
  Ptr<Xcvr> x = slot->xcvrIs(Inventory::SlotId(3));
  // Making the transceiver under a mounted slot writes the child record at once and gives the
  // transceiver an adapter, which is fetched next.
  ASSERT_EQ(ofAttr(take(), 264).size(), 1u);
  Ptr<Xcvr::KivNboAttrLogSa> child = sa->xcvrNboAttrLogAdapter(Kiv::Ptr<Xcvr const>(x));
  ASSERT_NE(child, nullptr);
  // Set by hand to stand for a child that was announced already; the same call is then made with
  // the bit set and with it clear.
  child->flagIs(SA::kChildAnnouncedBit, true);
  EXPECT_EQ(sa->xcvrNboAttrLogAdapterIs(Bits(), x, 1, out(), nullptr), child);
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(child->flag(SA::kChildAnnouncedBit)) << "the flags handed down do not clear it";
  // With the bit cleared, the same call on the same child writes the record again, so it is this
  // bit and not the child's existence that holds the record back.
  child->flagIs(SA::kChildAnnouncedBit, false);
  EXPECT_EQ(sa->xcvrNboAttrLogAdapterIs(Bits(), x, 1, out(), nullptr), child);
  EXPECT_EQ(ofAttr(take(), 264).size(), 1u);
  // Remounting the slot's adapter unmounts the transceiver's.
  sa->doRemountSelf(nullptr);
  // A null log means unmounting, and the child follows its parent: it no longer names any log.
  EXPECT_EQ(child->nboAttrLogOut(), nullptr);
}

TEST_F(Attach, ChildAttrLogIsDefersForOtherAttributesAndNeedsAMountedParent) {
  Ptr<Xcvr> x = slot->xcvrIs(Inventory::SlotId(3));
  Kiv::KivType const* type = Slot::_fwkType();
  auto xcvrAttr =
      Kiv::make<Kiv::KivAttr>(Kiv::Name("xcvr"), 264, type, nullptr, nullptr, Kiv::KivAttr::AttrFlags());
  auto otherAttr =
      Kiv::make<Kiv::KivAttr>(Kiv::Name("port"), 265, type, nullptr, nullptr, Kiv::KivAttr::AttrFlags());
  // The type's hook takes the child as a base pointer, so the transceiver is wrapped once here and
  // passed to each call that concerns it.
  Kiv::Ptr<Kiv::PtrInterface> child(x.ptr());
  // An attribute other than 264 gets null and no exception, even though the child itself is a
  // valid transceiver.
  EXPECT_EQ(type->childAttrLogIs(otherAttr, child, out()), nullptr);
  EXPECT_EQ(type->childAttrLogIs(xcvrAttr, child, out()), nullptr) << "the slot is not mounted on this log";
  auto* sa = mountQuiet(slot);
  // Two flags are set on the parent after mounting to see which reach the child: the writable
  // check is handed down, the no-inherit bit is not.
  sa->flagIs(SA::kNoChildInheritBit, true);
  sa->flagIs(SA::kCheckWritableBit, true);
  Ptr<Kiv::Entity::KivNboAttrLogSa> childSa = type->childAttrLogIs(xcvrAttr, child, out());
  ASSERT_NE(childSa, nullptr);
  EXPECT_EQ(childSa, x->kivNboAttrLogSa(out()));
  EXPECT_TRUE(childSa->flag(SA::kCheckWritableBit));
  EXPECT_FALSE(childSa->flag(SA::kNoChildInheritBit));
  // mountQuiet() had already sent and dropped everything owed, so this one record comes from the
  // childAttrLogIs() call itself.
  EXPECT_EQ(ofAttr(take(), 264).size(), 1u);
  Ptr<Slot> loose = Kiv::make<Slot>(Inventory::SlotId(4), String8("sfp"));
  // Made directly and not through xcvrIs(), so it belongs to no slot. That is an error and throws,
  // unlike a slot that is merely not mounted, which gives null.
  Ptr<Xcvr> orphanXcvr = Kiv::make<Xcvr>(Inventory::SlotId(4));
  EXPECT_THROW(type->childAttrLogIs(xcvrAttr, Kiv::Ptr<Kiv::PtrInterface>(orphanXcvr.ptr()), out()),
               Kiv::InternalException);
}

// An adapter made with suppressEcho at a protocol level below 2 and a sync
// mode other than 2 ends no transaction: the directory keeps its slots.
// Entering mode 2 dooms them; leaving it deletes those neither announced
// again nor changed meanwhile.
TEST_F(Attach, TheSyncModeClosesOnlyTheTransactionsItOpened) {
  Ptr<SlotDir> dir = slotDirFactory(Kiv::Name("d"));
  for (unsigned i : {1u, 2u, 3u}) dir->xcvrSlotIs(Inventory::SlotId(i), String8("t"));
  // The level is set before the adapter is made, so that it is below 2 from the adapter's creation
  // on.
  a().demuxer()->protocolLevelIs(1);
  Ptr<Kiv::Entity::KivNboAttrLogSa> base =
      dir->kivNboAttrLogSaIs(Bits(1u << SA::kSuppressEchoBit), 1, out(), nullptr);
  auto* sa = dynamic_cast<SlotDir::KivNboAttrLogSa*>(base.ptr());
  ASSERT_NE(sa, nullptr);
  // Creating the adapter in this state must not act as the end of a transaction, which could
  // delete slots nobody had announced.
  EXPECT_EQ(dir->xcvrSlotMap().members(), 3u);
  sa->kivOnInit();
  sa->flagIs(SA::kSuppressEchoBit, true);
  // Entering the mode dooms slots 1, 2 and 3. Slot 2 is then taken off the list and slot 4 is made
  // too late to be on it, so leaving the mode deletes 1 and 3 and keeps 2 and 4.
  sa->syncModeIs(SA::syncModeTransaction);
  EXPECT_TRUE(sa->xcvrSlotDoomed(Inventory::SlotId(1)));
  sa->xcvrSlotDoomDel(Inventory::SlotId(2));            // the peer announced slot 2 again
  dir->xcvrSlotIs(Inventory::SlotId(4), String8("t"));  // made here meanwhile
  // Raised afresh because a change callback clears this flag, and a slot has just been made.
  sa->flagIs(SA::kSuppressEchoBit, true);
  sa->syncModeIs(SA::syncModeLive);
  EXPECT_EQ(dir->xcvrSlot(Inventory::SlotId(1)), nullptr);
  EXPECT_NE(dir->xcvrSlot(Inventory::SlotId(2)), nullptr);
  EXPECT_EQ(dir->xcvrSlot(Inventory::SlotId(3)), nullptr);
  EXPECT_NE(dir->xcvrSlot(Inventory::SlotId(4)), nullptr);
  // The first end used up the doomed set, so the two remaining slots are not touched.
  sa->syncModeIs(SA::syncModeLive);
  EXPECT_EQ(dir->xcvrSlotMap().members(), 2u) << "a second end deletes nothing";
}

// At protocol level 2 the sync mode holds no transaction at all.
TEST_F(Attach, AtProtocolLevelTwoTheSyncModeDoomsNothing) {
  Ptr<SlotDir> dir = slotDirFactory(Kiv::Name("d2"));
  for (unsigned i : {1u, 2u, 3u}) dir->xcvrSlotIs(Inventory::SlotId(i), String8("t"));
  a().demuxer()->protocolLevelIs(2);
  Ptr<Kiv::Entity::KivNboAttrLogSa> base =
      dir->kivNboAttrLogSaIs(Bits(1u << SA::kSuppressEchoBit), 1, out(), nullptr);
  auto* sa = dynamic_cast<SlotDir::KivNboAttrLogSa*>(base.ptr());
  ASSERT_NE(sa, nullptr);
  sa->kivOnInit();
  sa->flagIs(SA::kSuppressEchoBit, true);
  // The same steps as in the test before, at level 2: no slot is doomed on entry, so leaving the
  // mode has nothing to delete and all three remain.
  sa->syncModeIs(SA::syncModeTransaction);
  EXPECT_FALSE(sa->xcvrSlotDoomed(Inventory::SlotId(1)));
  sa->flagIs(SA::kSuppressEchoBit, true);
  sa->syncModeIs(SA::syncModeLive);
  EXPECT_EQ(dir->xcvrSlotMap().members(), 3u);
}

TEST_F(Attach, AZombieAdapterHearsNothingUntilRevived) {
  auto* sa = mountQuiet(slot);
  // Marks the adapter while it stays attached; passing false below revives the same object without
  // a new mount.
  sa->kivDoZombieReactors(true);
  EXPECT_TRUE(sa->kivMarkedForDeletion());
  slot->mboDeviceIs(MboDevice::finisar300m);
  EXPECT_TRUE(take().empty());
  sa->kivDoZombieReactors(false);
  slot->mboDeviceIs(MboDevice::finisarFBOxD1xSL1Lxx);
  // Only the change made after the revival is written; the one made meanwhile is not caught up as
  // a second record.
  EXPECT_EQ(ofAttr(take(), 261).size(), 1u);
}

TEST(AttachEndToEnd, ThePeersDirectoryComesFromTheOrphanRecordAlone) {
  Kiv::NboAttrLog::LoopbackPair link;
  Ptr<SlotDir> dir = slotDirFactory(Kiv::Name("inventory"));
  Ptr<Slot> s = dir->xcvrSlotIs(Inventory::SlotId(5), String8("qsfp"));
  // The slot and its value are set before anything is mounted, so the peer can learn them only
  // from what mounting makes the log send.
  s->mboDeviceIs(MboDevice::finisar300m);
  link.a().mount(Kiv::Ptr<Kiv::Entity>(dir.ptr()));
  link.pump();
  auto const& orphans = link.b().demuxer()->orphans();
  // The directory alone arrives as an orphan; the slot is reached through it, not as a second
  // root.
  ASSERT_EQ(orphans.size(), 1u);
  auto* mirror = dynamic_cast<SlotDir*>(orphans[0].ptr());
  ASSERT_NE(mirror, nullptr);
  // Both ends live in one process, so this makes sure that the peer built its own directory and
  // was not handed the original.
  EXPECT_NE(mirror, dir.ptr());
  EXPECT_EQ(mirror->name(), dir->name());
  Ptr<Slot> ms = mirror->xcvrSlot(Inventory::SlotId(5));
  ASSERT_NE(ms, nullptr);
  EXPECT_EQ(ms->slotType(), String8("qsfp"));
  EXPECT_EQ(ms->mboDevice(), MboDevice::finisar300m);
}

}  // namespace
}  // namespace attrlog_test
