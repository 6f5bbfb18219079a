// Change notification of the module's entities: registration order,
// attachment, weak references, switching notification off and on, and the
// dispatch loop (snapshot, exception reporting, notifiees released or
// registered while a change is being told, nested changes, the transceiver's
// filter over the shared component list, allocation).
#include <Hardware/Mdio/PortAddr.h>
#include <Hardware/SmbusDeviceId.h>
#include <Inventory/ComponentBase.h>
#include <Inventory/FruBase.h>
#include <Inventory/Port.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>
#include <Kiv/Entity.h>
#include <Kiv/Exception.h>
#include <Kiv/Notifiee.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/AllocationCount.h"
#include "tests/support/Log.h"

namespace {

using Inventory::ComponentBase;
using Inventory::FruBase;
using Inventory::SlotId;
using Inventory::Xcvr::ChannelDesc;
using Inventory::Xcvr::LaneId;
using Inventory::Xcvr::MboDevice;
using Inventory::Xcvr::Slot;
using Inventory::Xcvr::SlotDir;
using Inventory::Xcvr::Xcvr;
using Inventory::Xcvr::XcvrSlotCapabilities;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using NotifieeBase = Kiv::PtrInterface::NotifieeConst;

using vantro::test::allocationsOf;
using vantro::test::Log;

// A notifiee of any of the entities, with knobs: it can pose as an
// attribute-log adapter (its reactor is a stream adapter), throw from one
// callback or from onNotificationException, run an action inside its
// callbacks, and count its own destruction.
template <class Base>
class Watcher : public Base {
 public:
  // The log is borrowed, not owned, and every callback writes to it, so it must outlive the last
  // change told to this watcher.
  Watcher(Log* log, std::string tag, bool adapter = false)
      : log_(log), tag_(std::move(tag)), adapter_(adapter) {}
  // The counter is also borrowed. A test that sets it must keep the integer alive until the
  // watcher is gone.
  ~Watcher() override {
    if (destroyed) ++*destroyed;
  }

  std::string throwOn;                 // the callback that throws after logging
  bool throwFromReport = false;        // onNotificationException throws too
  std::function<void()> once;          // runs inside the next callback, after logging
  std::vector<unsigned> expectDepths;  // Kiv::Expect depth of id 0 in each call
  int* destroyed = nullptr;            // counts the watcher's destruction

  // An adapter names itself as its reactor and answers true in isStreamAdapter(), and the two
  // overrides have to agree. An ordinary watcher has no reactor. The cast is needed because the
  // method is const while the pointer it returns is not.
  Kiv::Ptr<NotifieeBase> kivReactor() const override {
    return adapter_ ? Kiv::Ptr<NotifieeBase>(const_cast<Watcher*>(this)) : nullptr;
  }
  bool isStreamAdapter() const override { return adapter_; }
  void onZeroReferences() override { hear("onZeroReferences"); }
  void onNotificationException(Kiv::AttributeId id) override {
    // The depth is noted before anything can throw. In a report it should be 0, because the scope
    // opened around the failed callback is closed by then.
    expectDepths.push_back(Kiv::Expect::depth(0));
    log_->record(tag_, "exception(" + std::to_string(id) + ")");
    if (throwFromReport) throw std::runtime_error("report failed");
  }

 protected:
  // The order is fixed: note the depth, log, run the action, then throw. A callback that throws is
  // therefore still in the log, and an action finishes before the failure. The comparison uses the
  // whole text with its key, so throwOn set to "onXcvrSlot(2)" leaves slot 1 alone.
  void hear(std::string const& what) {
    expectDepths.push_back(Kiv::Expect::depth(0));
    log_->record(tag_, what);
    // The action is taken out of the member before it runs. If it causes a nested change that
    // calls this watcher again, the member is already empty and the action does not repeat. The
    // action may even drop the last outside owner of this watcher; the dispatch's snapshot keeps
    // the object alive for the lines that follow.
    if (once) std::exchange(once, nullptr)();
    if (what == throwOn) throw std::runtime_error("callback failed");
  }

 private:
  Log* log_;
  std::string tag_;
  bool adapter_;
};

// Keyed callbacks write the key into the log text, so a test can check which entry was told and
// not just which collection. An unsigned char key is promoted to int by std::to_string and appears
// as a number.
class SlotWatcher : public Watcher<Slot::Notifiee> {
 public:
  using Watcher::Watcher;
  void onIsNondestructing() override { hear("onIsNondestructing"); }
  void onDerivedName() override { hear("onDerivedName"); }
  void onMboDevice() override { hear("onMboDevice"); }
  void onSmbusDeviceId(unsigned char k) override { hear("onSmbusDeviceId(" + std::to_string(k) + ")"); }
  void onMdioPortAddress() override { hear("onMdioPortAddress"); }
  void onXcvr() override { hear("onXcvr"); }
  void onPort(unsigned int k) override { hear("onPort(" + std::to_string(k) + ")"); }
  void onXcvrSlotCapabilities() override { hear("onXcvrSlotCapabilities"); }
  void onLaneToChannelMapping(LaneId k) override {
    hear("onLaneToChannelMapping(" + std::to_string(k.value()) + ")");
  }
  void onScaledXcvrRxTraceLength(unsigned char k) override {
    hear("onScaledXcvrRxTraceLength(" + std::to_string(k) + ")");
  }
  void onScaledXcvrTxTraceLength(unsigned char k) override {
    hear("onScaledXcvrTxTraceLength(" + std::to_string(k) + ")");
  }
};

class DirWatcher : public Watcher<SlotDir::Notifiee> {
 public:
  using Watcher::Watcher;
  void onIsNondestructing() override { hear("onIsNondestructing"); }
  void onXcvrSlot(SlotId id) override { hear("onXcvrSlot(" + std::to_string(id.value()) + ")"); }
  void onXum() override { hear("onXum"); }
};

// The component callbacks, for the plain component notifiee and the
// transceiver's alike.
template <class Base>
class ComponentCallbacks : public Watcher<Base> {
 public:
  using Watcher<Base>::Watcher;
  // The base depends on the template parameter, so hear() is found only when it is named through
  // this.
  void onIsNondestructing() override { this->hear("onIsNondestructing"); }
  void onDescription() override { this->hear("onDescription"); }
  void onSerialNum() override { this->hear("onSerialNum"); }
};

using ComponentWatcher = ComponentCallbacks<ComponentBase::Notifiee>;

class XcvrWatcher : public ComponentCallbacks<Xcvr::Notifiee> {
 public:
  using ComponentCallbacks::ComponentCallbacks;
  void onKvn() override { hear("onKvn"); }
  void onIdEepromContents() override { hear("onIdEepromContents"); }
  void onIdEepromEncoding() override { hear("onIdEepromEncoding"); }
};

// The flag is set while the watcher is still detached, and joining the notifier's list happens in
// notifierIs(). The caller has to keep the returned pointer: the list holds no reference, and a
// watcher without owners unlinks itself and hears nothing more.
template <class W, class E>
Kiv::Ptr<W> attach(Log* log, std::string tag, Kiv::Ptr<E> const& e, bool adapter = false) {
  auto n = Kiv::make<W>(log, std::move(tag), adapter);
  n->isRegisteredNotifieeIs(true);
  n->notifierIs(e);
  return n;
}

// --- the same rules on every entity -------------------------------------------
//
// Each subject names an entity type, its watcher, a change that every one of
// its watchers hears (`kCallback`, exception identifier `kId`) and an
// object of another type.

struct SlotSubject {
  using Entity = Slot;
  using W = SlotWatcher;
  // The tests are written against these names alone, so callback, identifier and change() must
  // describe the same attribute: derivedNameIs() calls onDerivedName, and a failure there is
  // reported with 260.
  static constexpr char const* kCallback = "onDerivedName";
  static constexpr Kiv::AttributeId kId = 260;
  static Kiv::Ptr<Slot> make() { return Kiv::make<Slot>(SlotId(1), "A"); }
  // Appending makes the new value differ from the stored one every time, which the tests need both
  // to provoke a call and to see that a change was kept.
  static void change(Slot& s) { s.derivedNameIs(s.derivedName() + "x"); }
  static std::string value(Slot const& s) { return s.derivedName().str(); }
  static Kiv::Ptr<Kiv::Entity> stranger() { return Kiv::make<SlotDir>(Kiv::Name("d")); }
};

struct SlotDirSubject {
  using Entity = SlotDir;
  using W = DirWatcher;
  static constexpr char const* kCallback = "onXum";
  static constexpr Kiv::AttributeId kId = 259;
  static Kiv::Ptr<SlotDir> make() { return Kiv::make<SlotDir>(Kiv::Name("d")); }
  static void change(SlotDir& d) { d.xumIs(d.xum() + 1); }
  static std::string value(SlotDir const& d) { return std::to_string(d.xum()); }
  static Kiv::Ptr<Kiv::Entity> stranger() { return Kiv::make<Slot>(SlotId(1), "A"); }
};

// The change is one of the transceiver's own attributes, not one it shares with components in
// general, so these tests also take the dispatch that filters the shared component list.
struct XcvrSubject {
  using Entity = Xcvr;
  using W = XcvrWatcher;
  static constexpr char const* kCallback = "onIdEepromContents";
  static constexpr Kiv::AttributeId kId = 515;
  static Kiv::Ptr<Xcvr> make() { return Kiv::make<Xcvr>(SlotId(1)); }
  static void change(Xcvr& x) { x.idEepromContentsIs(x.idEepromContents() + "x"); }
  static std::string value(Xcvr const& x) { return x.idEepromContents().str(); }
  static Kiv::Ptr<Kiv::Entity> stranger() { return Kiv::make<Slot>(SlotId(1), "A"); }
};

template <class S>
class NotificationTest : public ::testing::Test {
 protected:
  using W = typename S::W;

  // This pointer is the entity's first reference. The counts in the tests build on it: 1 means
  // that no notifiee holds the entity, 2 that one strong notifiee does.
  Kiv::Ptr<typename S::Entity> entity = S::make();
  Log log;

  Kiv::Ptr<W> watch(std::string tag, bool adapter = false) {
    return attach<W>(&log, std::move(tag), entity, adapter);
  }
  // The watcher starts neither registered nor attached, for tests that need to do those two steps
  // separately or in another order.
  Kiv::Ptr<W> detached(std::string tag, bool adapter = false) {
    return Kiv::make<W>(&log, std::move(tag), adapter);
  }
  // The tags of the notifiees told of one change, in order.
  std::vector<std::string> told() {
    S::change(*entity);
    std::vector<std::string> tags;
    for (std::string const& e : log.take()) {
      // An entry reads "tag:callback", for example "A:onXum", and is split at its first colon, so
      // a tag must not contain one. Anything but the expected callback, such as an exception
      // report, fails here instead of being counted as a watcher that was told.
      EXPECT_EQ(e.substr(e.find(':')), std::string(":") + S::kCallback);
      tags.push_back(e.substr(0, e.find(':')));
    }
    return tags;
  }
  std::string heard(std::string const& tag) const { return tag + ":" + S::kCallback; }
  std::uint32_t members() const { return entity->kivNotifieeList().count(); }
};

using Subjects = ::testing::Types<SlotSubject, SlotDirSubject, XcvrSubject>;
TYPED_TEST_SUITE(NotificationTest, Subjects);

// The two kinds of notifiee enter at opposite ends of one list: adapters at the head, others at
// the tail. Three registrations A, B, C with C an adapter give C, A, B, and a further adapter D
// gives D, C, A, B.
TYPED_TEST(NotificationTest, AdaptersAreToldFirstNewestFirstAndOthersInRegistrationOrder) {
  auto a = this->watch("A");
  auto b = this->watch("B");
  auto c = this->watch("C", true);
  EXPECT_THAT(this->told(), ElementsAre("C", "A", "B"));
  auto d = this->watch("D", true);
  EXPECT_THAT(this->told(), ElementsAre("D", "C", "A", "B"));

  // Registering again appends an ordinary notifiee, and puts an adapter at
  // the head once more.
  a->isRegisteredNotifieeIs(false);
  // The list goes from D, C, A, B to D, C, B, A when A leaves and comes back at the tail, and then
  // to C, D, B, A when C comes back at the head.
  a->isRegisteredNotifieeIs(true);
  c->isRegisteredNotifieeIs(false);
  c->isRegisteredNotifieeIs(true);
  EXPECT_THAT(this->told(), ElementsAre("C", "D", "B", "A"));
  EXPECT_EQ(this->members(), 4u);

  // A second registration is no duplicate; unregistering twice changes nothing.
  std::uint32_t const version = this->entity->kivNotifieeList().version();
  // The list's version counts changes of membership, so an unchanged number shows that nothing was
  // unlinked and linked again. The two removals below must move it by one, not by two.
  b->isRegisteredNotifieeIs(true);
  EXPECT_EQ(this->entity->kivNotifieeList().version(), version);
  b->isRegisteredNotifieeIs(false);
  b->isRegisteredNotifieeIs(false);
  EXPECT_EQ(this->entity->kivNotifieeList().version(), version + 1);
  EXPECT_THAT(this->told(), ElementsAre("C", "D", "A"));
}

TYPED_TEST(NotificationTest, NotifierIsMovesTheMembershipAndHoldsTheNotifier) {
  using S = TypeParam;
  auto other = S::make();
  auto n = this->detached("N");
  // Registered but without a notifier: there is no list to join yet, so the flag waits and takes
  // effect in notifierIs().
  n->isRegisteredNotifieeIs(true);
  EXPECT_TRUE(n->isRegisteredNotifiee());
  EXPECT_EQ(this->members(), 0u) << "registration while detached only sets the flag";

  n->notifierIs(this->entity);
  EXPECT_EQ(n->notifier(), this->entity.ptr());
  EXPECT_EQ(this->entity->references(), 2u) << "a notifiee holds its notifier";
  EXPECT_EQ(n->name(), this->entity->name().string());
  EXPECT_THAT(this->told(), ElementsAre("N"));
  std::uint32_t const version = this->entity->kivNotifieeList().version();
  n->notifierIs(this->entity);
  EXPECT_EQ(this->entity->kivNotifieeList().version(), version) << "the same notifier changes nothing";

  auto adapter = this->watch("Z", true);
  // Moving has to leave the old list, release the old notifier, hold the new one and join its
  // list. The old entity is left with two references, the fixture's and the adapter's; the new one
  // has the local pointer's and this notifiee's.
  n->notifierIs(other);
  EXPECT_EQ(this->entity->references(), 2u) << "the former notifier is released (the adapter holds it)";
  EXPECT_EQ(other->references(), 2u);
  EXPECT_THAT(this->told(), ElementsAre("Z"));
  adapter->notifierIs(other);
  S::change(*other);
  EXPECT_THAT(this->log.take(),
              ElementsAre("Z:" + std::string(S::kCallback), "N:" + std::string(S::kCallback)))
      << "a moved adapter goes to the head of its new list";

  // An entity of another type counts as no notifier at all.
  n->notifierIs(S::stranger());
  EXPECT_EQ(n->notifier(), nullptr);
  EXPECT_EQ(other->kivNotifieeList().count(), 1u);
  EXPECT_EQ(other->references(), 2u);
  EXPECT_TRUE(n->isRegisteredNotifiee());
  EXPECT_TRUE(n->name().empty());

  // An unregistered notifiee attaches without joining the list.
  auto u = this->detached("U");
  // Attaching and registering are independent: without the flag the notifiee has a notifier but is
  // told nothing.
  u->notifierIs(this->entity);
  EXPECT_EQ(this->members(), 0u);
  EXPECT_THAT(this->told(), IsEmpty());
}

TYPED_TEST(NotificationTest, WeakNotifieeHoldsNoReferenceAndSurvivesItsNotifier) {
  using S = TypeParam;
  auto other = S::make();
  auto w = this->detached("W");
  // Weakness is set before attaching here, so no reference is taken in the first place; the
  // notifiee S further down covers the switch after attaching.
  w->isWeakReferenceIs(true);
  w->isRegisteredNotifieeIs(true);
  w->notifierIs(this->entity);
  EXPECT_TRUE(w->isWeakReference());
  EXPECT_EQ(this->entity->references(), 1u);
  EXPECT_THAT(this->told(), ElementsAre("W"));
  w->notifierIs(other);
  EXPECT_EQ(this->entity->references(), 1u);
  EXPECT_EQ(other->references(), 1u);
  EXPECT_EQ(this->members(), 0u);

  // Turning a strong notifiee weak drops the reference it holds.
  auto s = this->watch("S");
  EXPECT_EQ(this->entity->references(), 2u);
  s->isWeakReferenceIs(true);
  EXPECT_EQ(this->entity->references(), 1u);

  // The notifier's destruction empties its list and leaves its weak
  // notifiees without a notifier; they may then go at any time.
  other = nullptr;
  EXPECT_EQ(w->notifier(), nullptr);
  EXPECT_TRUE(w->isRegisteredNotifiee()) << "the notifier leaves the members' flags alone";
  this->entity = nullptr;
  EXPECT_EQ(s->notifier(), nullptr);
  // Both notifiees now end after their notifiers. Their destruction must not try to unlink them
  // from a list that no longer exists.
  w = nullptr;
  s = nullptr;
}

// A weak notifiee that is attached but not in the list (never registered,
// or switched off) must not keep pointing at a notifier that has gone:
// registering it, asking its name or moving it would touch freed memory.
TYPED_TEST(NotificationTest, DetachedWeakNotifieeForgetsADeadNotifier) {
  using S = TypeParam;
  // Two ways to be attached outside the list: this one was a member and was switched off, the next
  // one never registered and became weak only after attaching.
  auto off = this->detached("Off");
  off->isWeakReferenceIs(true);
  off->isRegisteredNotifieeIs(true);
  off->notifierIs(this->entity);
  off->hasNotificationActiveIs(false);
  auto never = this->detached("Never");
  never->notifierIs(this->entity);
  never->isWeakReferenceIs(true);
  EXPECT_EQ(this->members(), 0u);

  // The list is empty at this point, so clearing the members of the list would not be enough: both
  // notifiees have to be reached although neither is in it.
  this->entity = nullptr;
  EXPECT_EQ(off->notifier(), nullptr);
  EXPECT_EQ(never->notifier(), nullptr);
  // With no notifier left, switching on and registering can only change flags. Those flags are
  // what lets the later notifierIs() join the new list straight away.
  off->hasNotificationActiveIs(true);
  never->isRegisteredNotifieeIs(true);
  EXPECT_TRUE(off->name().empty());

  // Still usable: attaching to a live notifier registers as usual.
  auto other = S::make();
  off->notifierIs(other);
  EXPECT_EQ(other->kivNotifieeList().count(), 1u);
  EXPECT_EQ(other->references(), 1u) << "still weak";
}

TYPED_TEST(NotificationTest, ReleasedNotifieeUnlinksItselfAndReleasesItsNotifier) {
  auto a = this->watch("A");
  auto b = this->watch("B");
  auto w = this->detached("W");
  w->isWeakReferenceIs(true);
  w->isRegisteredNotifieeIs(true);
  w->notifierIs(this->entity);
  EXPECT_EQ(this->members(), 3u);
  // The three references are the fixture's and those of A and B. W is a member of the list but
  // holds nothing, so its end below lowers the member count and not the reference count.
  EXPECT_EQ(this->entity->references(), 3u);

  a = nullptr;
  EXPECT_EQ(this->members(), 2u);
  EXPECT_EQ(this->entity->references(), 2u);
  w = nullptr;
  EXPECT_EQ(this->members(), 1u);
  EXPECT_EQ(this->entity->references(), 2u) << "a weak notifiee's end releases nothing";
  EXPECT_THAT(this->told(), ElementsAre("B"));
  // With one member left, head and tail must meet, which shows that both ends of the list were
  // repaired when A and W dropped out.
  EXPECT_EQ(this->entity->kivNotifieeList().head(), this->entity->kivNotifieeList().tail());

  // Marked for deletion while still a member: the list must not keep
  // pointing at it once it is gone.
  auto m = this->watch("M");
  m->kivMarkedForDeletionIs(true);
  m = nullptr;
  EXPECT_EQ(this->members(), 1u);
  EXPECT_THAT(this->told(), ElementsAre("B"));
}

TYPED_TEST(NotificationTest, SwitchingNotificationOffAndOnRestoresTheRegistration) {
  auto a = this->watch("A");
  auto b = this->watch("B");
  EXPECT_TRUE(a->hasNotificationActive());
  EXPECT_FALSE(a->kiv_bitSet().test(19));

  // Switching off takes the notifiee out of the list and clears its registration flag, so bit 19
  // is the one trace left that it must be put back later.
  a->hasNotificationActiveIs(false);
  EXPECT_FALSE(a->hasNotificationActive());
  EXPECT_FALSE(a->isRegisteredNotifiee());
  EXPECT_TRUE(a->kiv_bitSet().test(19)) << "bit 19 remembers the registration";
  EXPECT_THAT(this->told(), ElementsAre("B"));
  // By now the notifiee is unregistered. A second call that simply copied the current flag into
  // bit 19 would lose the registration.
  a->hasNotificationActiveIs(false);
  EXPECT_TRUE(a->kiv_bitSet().test(19));

  a->hasNotificationActiveIs(true);
  EXPECT_TRUE(a->hasNotificationActive());
  EXPECT_TRUE(a->isRegisteredNotifiee());
  EXPECT_TRUE(a->kiv_bitSet().test(19)) << "bit 19 stays set";
  EXPECT_THAT(this->told(), ElementsAre("B", "A")) << "re-registered at the tail";

  // Never registered: switching off and on leaves it unregistered.
  auto u = this->detached("U");
  // Attached but not registered: bit 19 stays clear when it is switched off, so switching it on
  // has nothing to restore.
  u->notifierIs(this->entity);
  u->hasNotificationActiveIs(false);
  EXPECT_FALSE(u->kiv_bitSet().test(19));
  u->hasNotificationActiveIs(true);
  EXPECT_FALSE(u->isRegisteredNotifiee());
  EXPECT_THAT(this->told(), ElementsAre("B", "A"));
}

TYPED_TEST(NotificationTest, ThrowingCallbackIsReportedOnceInsideNoExpectScopeAndDispatchGoesOn) {
  using S = TypeParam;
  auto a = this->watch("A");
  auto b = this->watch("B");
  auto c = this->watch("C", true);
  a->throwOn = S::kCallback;
  c->throwOn = S::kCallback;
  EXPECT_NO_THROW(S::change(*this->entity));
  std::string const id = "exception(" + std::to_string(S::kId) + ")";
  // C is an adapter and comes first. Each failure is reported to the notifiee that threw, directly
  // after its callback, and the next one is then called as usual, so B still hears the change.
  EXPECT_THAT(this->log.take(),
              ElementsAre(this->heard("C"), "C:" + id, this->heard("A"), "A:" + id, this->heard("B")));
  // Each callback runs inside a Kiv::Expect scope for identifier 0; the
  // report comes after the scope is closed.
  EXPECT_THAT(a->expectDepths, ElementsAre(1u, 0u));
  EXPECT_THAT(b->expectDepths, ElementsAre(1u));
  EXPECT_EQ(Kiv::Expect::depth(0), 0u);
  // One reference, the local pointer's, means that the dispatch let go of its snapshot even though
  // a callback threw.
  EXPECT_EQ(a->references(), 1u) << "the snapshot was released";
}

TYPED_TEST(NotificationTest, ThrowingReportLeavesTheMutatorWithTheValueStored) {
  using S = TypeParam;
  auto a = this->watch("A");
  auto b = this->watch("B");
  a->throwOn = S::kCallback;
  a->throwFromReport = true;
  std::string const before = S::value(*this->entity);
  // An exception from a callback is caught and reported, but one from the report itself passes
  // through the mutator to its caller. The rest of the dispatch is given up, so B hears nothing.
  EXPECT_THROW(S::change(*this->entity), std::runtime_error);
  EXPECT_THAT(this->log.take(), ElementsAre(this->heard("A"), "A:exception(" + std::to_string(S::kId) + ")"));
  // The value is stored before anyone is told, so a caller that catches the exception must expect
  // the change to have been made.
  EXPECT_NE(S::value(*this->entity), before);
  EXPECT_EQ(a->references(), 1u);
  EXPECT_EQ(b->references(), 1u) << "the snapshot's references were released on the way out";
  EXPECT_EQ(Kiv::Expect::depth(0), 0u);
}

TYPED_TEST(NotificationTest, SnapshotDecidesWhoIsToldOfTheChangeUnderWay) {
  auto a = this->watch("A");
  auto b = this->watch("B");
  Kiv::Ptr<typename TypeParam::W> late;
  // A unregisters B (still alive) and registers a newcomer: B is still told
  // of this change, the newcomer only of the next.
  a->once = [&] {
    b->isRegisteredNotifieeIs(false);
    late = this->watch("L");
  };
  EXPECT_THAT(this->told(), ElementsAre("A", "B"));
  EXPECT_THAT(this->told(), ElementsAre("A", "L"));
}

TYPED_TEST(NotificationTest, NotifieeReleasedByEveryOwnerDuringDispatchIsSkipped) {
  auto a = this->watch("A");
  auto b = this->watch("B");
  auto c = this->watch("C");
  auto d = this->watch("D");
  int destroyed = 0;
  b->destroyed = &destroyed;
  c->destroyed = &destroyed;
  // Dropping these pointers leaves the snapshot as the last holder of B and C. Such a notifiee is
  // not called any more, and both are destroyed once the snapshot lets them go. In the test before
  // this one B was also unregistered but still had an owner, and so was called.
  a->once = [&] {
    b = nullptr;
    c = nullptr;
  };
  EXPECT_THAT(this->told(), ElementsAre("A", "D"));
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(this->members(), 2u);

  // A notifiee that releases its own last owner is told, then goes.
  int gone = 0;
  a->destroyed = &gone;
  // A gives up its last owner in the middle of its own callback. The snapshot's reference keeps it
  // alive until the call returns; it is destroyed after that and is missing from the next change.
  a->once = [&] { a = nullptr; };
  EXPECT_THAT(this->told(), ElementsAre("A", "D"));
  EXPECT_EQ(gone, 1);
  EXPECT_THAT(this->told(), ElementsAre("D"));
}

// --- entity specifics -------------------------------------------------------

TEST(NotifieeState, NewNotifieesStartWithTheirFixedState) {
  Log log;
  auto s = Kiv::make<SlotWatcher>(&log, "S");
  auto d = Kiv::make<DirWatcher>(&log, "D");
  auto x = Kiv::make<XcvrWatcher>(&log, "X");
  for (NotifieeBase const* n : std::vector<NotifieeBase const*>{s.ptr(), d.ptr(), x.ptr()}) {
    // The word packs the reference count with flag bits: a count of 1 plus bit 29 is 1 + 536870912
    // = 536870913. Comparing the whole word also proves that no other bit is set.
    EXPECT_EQ(n->referenceWord(), 1u | (1u << 29)) << "count 1 and notification active";
    EXPECT_EQ(n->kiv_bitSet().value(), 1u << 26);
    EXPECT_EQ(n->kivRuntimeWord(), 0u);
    EXPECT_EQ(n->notifier(), nullptr);
    EXPECT_FALSE(n->isWeakReference());
    EXPECT_FALSE(n->isRegisteredNotifiee());
    EXPECT_EQ(n->listRawNext(), nullptr);
  }
  EXPECT_EQ(s->kivSmbusDeviceId.key, 0);
  EXPECT_EQ(s->kivPort.key, 0u);
  EXPECT_EQ(s->kivLaneToChannelMapping.key, LaneId());
  EXPECT_EQ(s->kivScaledXcvrTxTraceLength.flag, 0);
  // Slot identifiers start at 1, so the key of a new notifiee cannot be 0 here, unlike the plain
  // number keys above.
  EXPECT_EQ(d->kivXcvrSlot.key, SlotId(1)) << "the smallest slot identifier";
  EXPECT_EQ(d->kivXcvrSlot.flag, 0);
}

// Every mutator reports a failing callback with its own attribute identifier.
struct ReportCase {
  char const* callback;
  Kiv::AttributeId id;
  // Each change takes all three entities, so one table can serve them all, and uses the one it
  // needs. It is run twice in a row and must provoke a call both times, which is why most entries
  // step a value or toggle it.
  std::function<void(Slot&, SlotDir&, Xcvr&)> change;
};

// Attaches "F" and then "G" to `e`; returns F, keeps G.
template <class W, class E>
Kiv::Ptr<W> watchPair(Log* log, Kiv::Ptr<E> const& e, std::vector<Kiv::Ptr<NotifieeBase>>& keep) {
  // F is registered before G and so is called first. G's entry in the log then proves that the
  // dispatch went on after F threw. G needs an owner too, hence the vector.
  auto f = attach<W>(log, "F", e);
  keep.push_back(attach<W>(log, "G", e));
  return f;
}

TEST(ExceptionIdentifiers, EachChangeReportsItsAttributeIdentifier) {
  // Identifiers belong to an entity type, so a number can recur: 258 is xcvrSlot in the directory
  // and description in the transceiver. The zeroReferences entries pass the same value in both
  // rounds and still expect a call each time, unlike the other entries, which arrange a real
  // change.
  std::vector<ReportCase> const cases = {
      {"onIsNondestructing", 6,
       [](Slot& s, SlotDir&, Xcvr&) { s.isNondestructingIs(!s.isNondestructing()); }},
      {"onZeroReferences", 5, [](Slot& s, SlotDir&, Xcvr&) { s.zeroReferencesIs(true); }},
      {"onDerivedName", 260, [](Slot& s, SlotDir&, Xcvr&) { s.derivedNameIs(s.derivedName() + "x"); }},
      {"onMboDevice", 261,
       [](Slot& s, SlotDir&, Xcvr&) { s.mboDeviceIs(static_cast<MboDevice>(s.mboDevice() + 1)); }},
      {"onSmbusDeviceId(4)", 262,
       [](Slot& s, SlotDir&, Xcvr&) {
         // The addition is done in int, so the result is cast back to the byte that the
         // constructor is given.
         s.smbusDeviceIdIs(
             4, Hardware::SmbusDeviceId(static_cast<std::uint8_t>(s.smbusDeviceId(4).value() + 1)));
       }},
      {"onMdioPortAddress", 263,
       [](Slot& s, SlotDir&, Xcvr&) {
         s.mdioPortAddressIs(
             Hardware::Mdio::PortAddr(static_cast<std::uint8_t>(s.mdioPortAddress().value() + 1)));
       }},
      {"onXcvr", 264,
       [](Slot& s, SlotDir&, Xcvr&) { s.xcvr() ? (void)s.xcvrDel() : (void)s.xcvrIs(SlotId(2)); }},
      {"onPort(3)", 265,
       [](Slot& s, SlotDir&, Xcvr&) { s.portIs(3, s.port(3) ? nullptr : Kiv::make<Inventory::Port>()); }},
      {"onXcvrSlotCapabilities", 266,
       [](Slot& s, SlotDir&, Xcvr&) {
         s.xcvrSlotCapabilitiesIs(
             XcvrSlotCapabilities(!s.xcvrSlotCapabilities().cfpxSupported(), false, false));
       }},
      {"onLaneToChannelMapping(11)", 267,
       [](Slot& s, SlotDir&, Xcvr&) {
         // A lane without an entry reads as a default ChannelDesc, so this comparison tells absent
         // from present. The first round inserts (1, 2) and the second deletes it, which covers
         // both mutators of the collection.
         if (s.laneToChannelMapping(LaneId(11)) == ChannelDesc()) {
           s.laneToChannelMappingIs(LaneId(11), ChannelDesc(1, 2));
         } else {
           s.laneToChannelMappingDel(LaneId(11));
         }
       }},
      {"onScaledXcvrRxTraceLength(0)", 268,
       [](Slot& s, SlotDir&, Xcvr&) { s.scaledXcvrRxTraceLengthIs(0, s.scaledXcvrRxTraceLength(0) + 1); }},
      {"onScaledXcvrTxTraceLength(0)", 269,
       [](Slot& s, SlotDir&, Xcvr&) { s.scaledXcvrTxTraceLengthIs(0, s.scaledXcvrTxTraceLength(0) + 1); }},
      {"onIsNondestructing", 6,
       [](Slot&, SlotDir& d, Xcvr&) { d.isNondestructingIs(!d.isNondestructing()); }},
      {"onZeroReferences", 5, [](Slot&, SlotDir& d, Xcvr&) { d.zeroReferencesIs(false); }},
      {"onXcvrSlot(9)", 258,
       [](Slot&, SlotDir& d, Xcvr&) {
         // The first round makes slot 9 and the second deletes it. Both arms are cast to void,
         // which gives the conditional a single type and drops the results.
         d.xcvrSlot(SlotId(9)) ? (void)d.xcvrSlotDel(SlotId(9)) : (void)d.xcvrSlotIs(SlotId(9), "A");
       }},
      {"onXum", 259, [](Slot&, SlotDir& d, Xcvr&) { d.xumIs(d.xum() + 1); }},
      {"onIdEepromContents", 515,
       [](Slot&, SlotDir&, Xcvr& x) { x.idEepromContentsIs(x.idEepromContents() + "x"); }},
      {"onIdEepromEncoding", 516,
       [](Slot&, SlotDir&, Xcvr& x) { x.idEepromEncodingIs(x.idEepromEncoding() + "x"); }},
      {"onDescription", 258, [](Slot&, SlotDir&, Xcvr& x) { x.descriptionIs(x.description() + "x"); }},
      {"onKvn", 386, [](Slot&, SlotDir&, Xcvr& x) { x.kvnIs(x.kvn() + "x"); }},
  };
  Log log;
  auto slot = Kiv::make<Slot>(SlotId(1), "A");
  auto dir = Kiv::make<SlotDir>(Kiv::Name("d"));
  auto xcvr = Kiv::make<Xcvr>(SlotId(1));
  std::vector<Kiv::Ptr<NotifieeBase>> keep;
  auto fs = watchPair<SlotWatcher>(&log, slot, keep);
  auto fd = watchPair<DirWatcher>(&log, dir, keep);
  auto fx = watchPair<XcvrWatcher>(&log, xcvr, keep);
  for (ReportCase const& c : cases) {
    SCOPED_TRACE(c.callback);
    // All three F watchers are set to fail on the same name, but just the one on the changed
    // entity is called. The exact list of three entries below would show a call from another
    // entity.
    fs->throwOn = fd->throwOn = fx->throwOn = c.callback;
    for (int round = 0; round < 2; ++round) {  // both directions of each change
      c.change(*slot, *dir, *xcvr);
      std::string const cb = c.callback;
      EXPECT_THAT(log.take(), ElementsAre("F:" + cb, "F:exception(" + std::to_string(c.id) + ")", "G:" + cb));
    }
  }
}

// Only a real removal is told: an iterator still standing on an entry it has
// removed, or standing on another collection's entry, removes nothing.
TEST(RemovalThroughIterator, StaleOrForeignIteratorRemovesNothingAndTellsNobody) {
  Log log;
  auto slot = Kiv::make<Slot>(SlotId(1), "A");
  auto other = Kiv::make<Slot>(SlotId(2), "A");
  // Both slots get the same key with the same value. The foreign iterator below thus stands on a
  // key that exists in this slot too, and a removal that looked at the key alone would delete the
  // wrong entry.
  for (auto const& s : {slot, other}) s->smbusDeviceIdIs(3, Hardware::SmbusDeviceId(9));
  auto n = attach<SlotWatcher>(&log, "N", slot);

  auto foreign = other->smbusDeviceIdIterator();
  EXPECT_EQ(slot->smbusDeviceIdDel(foreign), Hardware::SmbusDeviceId());
  EXPECT_THAT(log.take(), IsEmpty());
  EXPECT_EQ(other->smbusDeviceIdMap().members(), 1u);

  auto it = slot->smbusDeviceIdIterator();
  EXPECT_EQ(slot->smbusDeviceIdDel(it), Hardware::SmbusDeviceId(9));
  // The iterator still stands on the entry that the line above removed. The second removal returns
  // the default value and tells nobody, so the log holds a single entry.
  EXPECT_EQ(slot->smbusDeviceIdDel(it), Hardware::SmbusDeviceId());
  EXPECT_THAT(log.take(), ElementsAre("N:onSmbusDeviceId(3)"));

  auto dir = Kiv::make<SlotDir>(Kiv::Name("d"));
  auto otherDir = Kiv::make<SlotDir>(Kiv::Name("e"));
  dir->xcvrSlotIs(SlotId(4), "A");
  // The kept pointer makes it possible to check afterwards that the refused removal did not cut
  // this slot off from its own directory.
  Kiv::Ptr<Slot> filedElsewhere = otherDir->xcvrSlotIs(SlotId(4), "A");
  // The watcher is attached after the slot was made, so the log contains the removal and not the
  // addition.
  auto d = attach<DirWatcher>(&log, "D", dir);
  auto stranger = otherDir->xcvrSlotIterator();
  EXPECT_EQ(dir->xcvrSlotDel(stranger), nullptr);
  EXPECT_EQ(filedElsewhere->parent(), otherDir.ptr()) << "another directory's slot must stay attached";
  auto mine = dir->xcvrSlotIterator();
  EXPECT_NE(dir->xcvrSlotDel(mine), nullptr);
  EXPECT_EQ(dir->xcvrSlotDel(mine), nullptr);
  EXPECT_THAT(log.take(), ElementsAre("D:onXcvrSlot(4)"));
}

// The removals that destruction tells run inside destructors: a failing
// report must not end the process, and every child is still detached.
TEST(DestructionWithFailingReports, ChildrenAreStillDetachedAndToldAndNothingEscapes) {
  Log log;
  auto dir = Kiv::make<SlotDir>(Kiv::Name("d"));
  Kiv::Ptr<Slot> keptSlot = dir->xcvrSlotIs(SlotId(1), "A");
  // This slot has no owner but the directory, while slot 1 is also held by the test, so that its
  // parent can be checked after the directory has gone.
  dir->xcvrSlotIs(SlotId(2), "A");
  Kiv::Ptr<Xcvr> keptXcvr = keptSlot->xcvrIs(SlotId(7));
  auto d = attach<DirWatcher>(&log, "D", dir);
  auto s = attach<SlotWatcher>(&log, "S", keptSlot);
  // Strong watchers would hold their entities, and clearing the pointers below would then destroy
  // nothing.
  for (auto* w : std::vector<NotifieeBase*>{d.ptr(), s.ptr()}) w->isWeakReferenceIs(true);
  d->throwOn = "onXcvrSlot(2)";
  d->throwFromReport = true;
  s->throwOn = "onXcvr";
  s->throwFromReport = true;

  dir = nullptr;
  // Slot 2 is told before slot 1. Its callback throws and so does the report, yet slot 1 is still
  // told: the exception is stopped around the single removal and not around the whole loop.
  EXPECT_THAT(log.take(),
              ElementsAre("D:onZeroReferences", "D:onXcvrSlot(2)", "D:exception(258)", "D:onXcvrSlot(1)"));
  EXPECT_EQ(keptSlot->parent(), nullptr);
  // The directory has gone, so this is the slot's last reference. The same rules now apply one
  // level down, to the transceiver that the slot holds.
  keptSlot = nullptr;
  EXPECT_THAT(log.take(), ElementsAre("S:onZeroReferences", "S:onXcvr", "S:exception(264)"));
  EXPECT_EQ(keptXcvr->parent(), nullptr);
}

TEST(NestedChange, RunsItsOwnWholeDispatchBeforeTheOuterOneGoesOn) {
  Log log;
  auto slot = Kiv::make<Slot>(SlotId(1), "A");
  auto a = attach<SlotWatcher>(&log, "A", slot);
  auto b = attach<SlotWatcher>(&log, "B", slot);
  // A changes a second attribute while the first change is still being told. The inner dispatch
  // reaches A and B before B hears of the outer one, so B learns of the two changes in the reverse
  // of the order in which they were made.
  a->once = [&] { slot->mboDeviceIs(Inventory::Xcvr::finisar300m); };
  slot->derivedNameIs("east");
  EXPECT_THAT(log.take(),
              ElementsAre("A:onDerivedName", "A:onMboDevice", "B:onMboDevice", "B:onDerivedName"));
}

TEST(XcvrFilter, OwnChangesReachOnlyTransceiverNotifieesComponentChangesReachAll) {
  Log log;
  auto x = Kiv::make<Xcvr>(SlotId(2));
  // A plain component notifiee can be attached to a transceiver and shares one list with the
  // transceiver's own notifiees. The order C, T, L is that of the whole list.
  auto c = attach<ComponentWatcher>(&log, "C", x);
  auto t = attach<XcvrWatcher>(&log, "T", x);
  auto late = attach<ComponentWatcher>(&log, "L", x);
  c->throwOn = "onIdEepromContents";  // never called, so never reported

  x->idEepromContentsIs("\x03\x07");
  x->idEepromEncodingIs("sff8636");
  x->kvnIs("k");
  EXPECT_THAT(log.take(), ElementsAre("T:onIdEepromContents", "T:onIdEepromEncoding", "T:onKvn"));
  x->descriptionIs("qsfp");
  EXPECT_THAT(log.take(), ElementsAre("C:onDescription", "T:onDescription", "L:onDescription"));
  // C was called once so far, for the description. Passing over it for the three transceiver
  // attributes must not even open a scope for it.
  EXPECT_THAT(c->expectDepths, ElementsAre(1u));

  // A component notifiee released during a transceiver-only change is
  // still dropped from the snapshot without being called.
  int destroyed = 0;
  late->destroyed = &destroyed;
  // L stands behind T in the list, so it loses its owner before its turn comes, while C in front
  // has already been called.
  t->once = [&] { late = nullptr; };
  x->serialNumIs("sn1");
  EXPECT_THAT(log.take(), ElementsAre("C:onSerialNum", "T:onSerialNum"));
  EXPECT_EQ(destroyed, 1);
}

// --- allocation ---------------------------------------------------------------

// A notifiee that only counts, so that what a dispatch allocates is the
// dispatch's own doing.
class Counter : public Slot::Notifiee {
 public:
  int calls = 0;
  void onMboDevice() override { ++calls; }
};

TEST(Allocation, MutatorsWithoutNotifieesAllocateNothingAndADispatchAtMostOnce) {
  auto slot = Kiv::make<Slot>(SlotId(1), "A");
  auto x = Kiv::make<Xcvr>(SlotId(1));
  // The texts are built before the measurement, so that making them is not counted against the
  // mutators.
  Kiv::String8 const names[2] = {"east", "west"};
  // Entry 1 is filled beforehand. The loop then replaces a value under an existing key, and does
  // not measure the insertion of a new one.
  slot->smbusDeviceIdIs(1, Hardware::SmbusDeviceId(1));
  slot->portIs(1, Kiv::make<Inventory::Port>());
  EXPECT_EQ(allocationsOf([&] {
              for (int i = 0; i < 4; ++i) {
                slot->derivedNameIs(names[i % 2]);
                slot->mboDeviceIs(static_cast<MboDevice>(i % 3));
                slot->smbusDeviceIdIs(1, Hardware::SmbusDeviceId(static_cast<std::uint8_t>(i)));
                // This deletion and the null port under key 2 act on keys that have no entry, so
                // the cases where nothing is changed are held to the same limit.
                slot->scaledXcvrRxTraceLengthDel(0);
                slot->portIs(2, nullptr);
                x->idEepromContentsIs(names[i % 2]);
                x->descriptionIs(names[i % 2]);
              }
            }),
            0);

  std::vector<Kiv::Ptr<Counter>> counters;
  // The loop above ends with mboDevice at 3 % 3 = 0, so the first value given below, 1, is a real
  // change.
  int value = 0;
  // The counters accumulate: 1, then 3 more, 1 more and 59 more. The limit of one allocation stays
  // the same for 64 notifiees, so a snapshot that grew step by step, or allocated per notifiee,
  // would fail.
  for (std::size_t n : {1u, 4u, 5u, 64u}) {
    while (counters.size() < n) {
      counters.push_back(Kiv::make<Counter>());
      counters.back()->isRegisteredNotifieeIs(true);
      counters.back()->notifierIs(slot);
    }
    EXPECT_LE(allocationsOf([&] { slot->mboDeviceIs(static_cast<MboDevice>(++value)); }), 1)
        << n << " notifiees";
    // The first counter is there for every change and must have heard all of them, so its calls
    // equal the value just stored: 1, 2, 3 and 4.
    EXPECT_EQ(counters.front()->calls, value);
  }
}

}  // namespace
