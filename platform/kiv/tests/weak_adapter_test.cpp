// A weak adapter learns of its entity's end from its own notifiee in the
// entity's list, whether that notifiee is registered or switched off, so
// the adapter needs no place in the process-wide weak-notifiee table.

#include <Kiv/Entity.h>
#include <Kiv/StreamAdapter.h>
#include <gtest/gtest.h>

namespace {

using Kiv::Ptr;

class Watched;

// The notifiee an adapter keeps in its entity's list.
class WatchedNotifiee : public Kiv::internal::TypedNotifiee<Watched, WatchedNotifiee> {
 public:
  explicit WatchedNotifiee(Kiv::StreamAdapter* reactor) : reactor_(reactor) {}
  Kiv::PtrInterface::NotifieeConst* kivRawReactor() const override { return reactor_; }

 private:
  Kiv::StreamAdapter* reactor_;
};

class Watched : public Kiv::Entity {
 public:
  Watched() : Kiv::Entity(Kiv::Name("w")) {}
  ~Watched() override { WatchedNotifiee::kivNotifierDestroyed(list_); }
  Kiv::ListRaw<WatchedNotifiee>& kivNotifieeList() const { return list_; }

 private:
  mutable Kiv::ListRaw<WatchedNotifiee> list_;
};

struct Attached {
  Ptr<Kiv::Entity::KivNboAttrLogSa> sa;
  Ptr<WatchedNotifiee> notifiee;

  explicit Attached(Watched* w) {
    sa = Kiv::make<Kiv::Entity::KivNboAttrLogSa>(Bits(), 1, nullptr, nullptr);
    sa->notifierIs(Ptr<Kiv::PtrInterface const>(w));
    sa->isWeakReferenceIs(true);
    notifiee = Kiv::make<WatchedNotifiee>(sa.ptr());
    notifiee->notifierIs(Ptr<Kiv::PtrInterface const>(w));
    notifiee->isWeakReferenceIs(true);
    notifiee->isRegisteredNotifieeIs(true);
  }
  using Bits = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet;
};

TEST(WeakAdapter, ItsRegisteredNotifieeTellsItWhenTheEntityDies) {
  auto* w = new Watched;  // born with one reference, released below
  Attached a(w);
  EXPECT_EQ(w->references(), 1u) << "neither holds the entity";
  EXPECT_EQ(a.sa->kivNotifierEntity(), w);
  w->deleteRef();
  EXPECT_EQ(a.notifiee->notifier(), nullptr);
  EXPECT_EQ(a.sa->notifier(), nullptr);
  EXPECT_EQ(a.sa->kivNotifierEntity(), nullptr);
}

TEST(WeakAdapter, ASwitchedOffNotifieeStillTellsIt) {
  auto* w = new Watched;
  Attached a(w);
  a.notifiee->hasNotificationActiveIs(false);  // leaves the list: the table watches it
  EXPECT_EQ(w->kivNotifieeList().count(), 0u);
  w->deleteRef();
  EXPECT_EQ(a.notifiee->notifier(), nullptr);
  EXPECT_EQ(a.sa->notifier(), nullptr);
  a.notifiee->hasNotificationActiveIs(true);  // nothing to rejoin: no dangling registration
}

}  // namespace
