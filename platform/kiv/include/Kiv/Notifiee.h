// Kiv::PtrInterface::NotifieeConst: the base of every observer (notifiee).
//
// A notifiee observes one object, its notifier.  The notifier keeps its
// registered notifiees in an intrusive Kiv::ListRaw that owns nothing;
// registration never keeps a notifiee alive.  A notifiee holds its notifier
// by a counted reference, unless it is a weak reference (isWeakReference),
// in which case it holds a plain pointer that the notifier clears when it
// is destroyed first.
//
// State, in order: the reference word (born with count 1 and
// hasNotificationActive set), the Kiv_BitSet flags (bit 26 at construction),
// one runtime word (the pending attribute of a deferred notification, 0 when
// none), the notifier, isWeakReference, isRegisteredNotifiee, and the link
// to the next member of the notifier's list.
#pragma once

#include <Kiv/BitSet.h>
#include <Kiv/ListRaw.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <Kiv/Types.h>

#include <cstdint>

namespace Kiv {

class Activity;
class ActivityConfig;
class ActivitySm;

class PtrInterface::NotifieeConst : public VFPtrInterface {
 public:
  // The per-notifiee flag set.  The notification bits are those of
  // notificationBitMask(); the others belong to the runtime and to the
  // attribute-log adapters.
  class Kiv_BitSet : public BitSet<29, unsigned int> {
   public:
    using BitSet<29, unsigned int>::BitSet;
    constexpr Kiv_BitSet(BitSet<29, unsigned int> b) noexcept  // NOLINT
        : BitSet<29, unsigned int>(b.value()) {}

    static constexpr unsigned int kNotificationMask = 0xfa8fffffu;
    // Every bit except 20, 21, 22, 24 and 26.
    static constexpr Kiv_BitSet notificationBitMask() noexcept { return Kiv_BitSet(kNotificationMask); }
    // Replaces this set's notification bits by those of `f`.
    void notificationFlagsIs(Kiv_BitSet f) noexcept {
      *this = Kiv_BitSet((value() & ~kNotificationMask) | (f.value() & kNotificationMask));
    }
  };

  static constexpr int kLiveBit = 26;
  static constexpr int kRegisteredWhileInactiveBit = 19;

  NotifieeConst() noexcept;
  ~NotifieeConst() override;

  // Virtual operations, in the runtime's order (those of PtrInterface first).
  void hasNotificationActiveIs(bool active) override;
  virtual Ptr<NotifieeConst> kivReactor() const;
  virtual NotifieeConst* kivRawReactor() const;
  // True for attribute-log stream adapters: they are told of every change
  // before any other notifiee.
  virtual bool isStreamAdapter() const;
  // Adds the notifiee to, or removes it from, its notifier's list.  The base
  // only records the flag; notifiees of a concrete entity type maintain the
  // list membership.
  virtual void isRegisteredNotifieeIs(bool registered) const;
  virtual void kiv_bitSetIs(Kiv_BitSet flags);
  virtual String8 name() const;
  // Stores the notifier with a counted reference (the previous one is
  // released); see isWeakReferenceIs for the weak form.
  virtual void notifierIs(Ptr<PtrInterface const> const& notifier);
  virtual void handleNotification(ActivityConfig* config);
  virtual void handleDefault(ActivityConfig* config, AttributeId id, bool flag);
  virtual void onAttribute(AttributeId id);
  virtual void onNotification();
  virtual void onCollectionNotification(String8 attr);
  virtual void onNotificationException();
  virtual void onNotificationException(AttributeId id);
  virtual void handleNotificationException(AttributeId id);
  virtual void handleNotificationException();
  virtual void onZeroReferences();
  virtual Activity* activityPtr() const;
  virtual Activity* kivFwkActivity();
  virtual Activity const* kivFwkActivity() const;
  virtual ActivitySm* actsm();

  Kiv_BitSet kiv_bitSet() const noexcept { return flags_; }
  Kiv_BitSet& kivFlags() const noexcept { return flags_; }
  std::uint32_t kivRuntimeWord() const noexcept { return runtimeWord_; }
  void kivRuntimeWordIs(std::uint32_t w) noexcept { runtimeWord_ = w; }

  PtrInterface const* notifier() const noexcept { return notifier_; }
  bool isWeakReference() const noexcept { return isWeakReference_; }
  // Switches between holding the notifier by a counted reference (false)
  // and by a plain pointer (true), adjusting the reference held now.
  void isWeakReferenceIs(bool weak);
  bool isRegisteredNotifiee() const noexcept { return isRegisteredNotifiee_; }

  // List link, used by Kiv::ListRaw.
  NotifieeConst* listRawNext() const noexcept { return next_; }
  void listRawNextIs(NotifieeConst* n) const noexcept { next_ = n; }

  // Called by a notifier that is being destroyed while this weak notifiee
  // still points at it: forgets the notifier without releasing it.
  void kivNotifierGone() noexcept { notifier_ = nullptr; }

 protected:
  void isRegisteredNotifieeFlagIs(bool r) const noexcept { isRegisteredNotifiee_ = r; }

 private:
  mutable Kiv_BitSet flags_;
  std::uint32_t runtimeWord_ = 0;
  PtrInterface const* notifier_ = nullptr;
  bool isWeakReference_ = false;
  mutable bool isRegisteredNotifiee_ = false;
  unsigned char runtimeBytes_[2] = {0, 0};
  mutable NotifieeConst* next_ = nullptr;
};

namespace internal {

// The dispatch of one change to the notifiees of `list`.
//
// Walks a snapshot of the list taken now (notifiees registered during the
// dispatch are not told; notifiees unregistered during it still are, if
// someone keeps them alive).  Each call runs inside a Kiv::Expect scope for
// identifier 0.  A callback that throws is reported to its notifiee with
// onNotificationException(id) and the dispatch goes on; an exception from
// onNotificationException itself leaves the dispatch after the snapshot is
// released.  After each call, notifiees whose only reference is the
// snapshot's are released without being called.
//
// `call(N&)` performs the callback; it may decline (for a notifiee of
// another kind) simply by not calling anything.  An empty list costs a
// test and nothing else: no snapshot is built and nothing is allocated.
template <class N, class Call>
void dispatch(ListRaw<N> const& list, AttributeId id, Call&& call);

}  // namespace internal

}  // namespace Kiv

#include <Kiv/Exception.h>

namespace Kiv::internal {

template <class N, class Call>
void dispatch(ListRaw<N> const& list, AttributeId id, Call&& call) {
  if (list.count() == 0) return;
  SnapshotIterator<N> snap(list);
  while (!snap.atEnd()) {
    N* n = snap.current();
    bool threw = false;
    {
      Expect expect(0);
      try {
        call(*n);
      } catch (...) {
        threw = true;
      }
    }
    if (threw) n->onNotificationException(id);
    snap.releaseCurrent();
    while (!snap.atEnd() && snap.current()->references() == 1) snap.releaseCurrent();
  }
}

}  // namespace Kiv::internal
