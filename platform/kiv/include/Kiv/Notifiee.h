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

  // Born with hasNotificationActive and the live bit set.
  NotifieeConst() noexcept {
    notificationActiveBitIs(true);
    flags_.set(kLiveBit);
  }
  ~NotifieeConst() override;

  // True when the notifiee is exactly as it was born: one reference (its
  // creator's), notifications active, not nondestructing or marked, flags
  // as at construction, nothing pending or being delivered, no notifier,
  // not registered, not weak.  The runtime reuses value wrappers in that
  // state instead of making new ones.
  bool kivIsAsBorn() const noexcept {
    return referenceWord() == (1u | kNotificationActiveBit) && flags_.value() == (1u << kLiveBit) &&
           runtimeWord_ == 0 && notifier_ == nullptr && !isWeakReference_ && !isRegisteredNotifiee_ &&
           !kivWeakWatched_ && !kivWeakWatchExempt_ && runtimeBytes_[0] == 0 && runtimeBytes_[1] == 0 &&
           next_ == nullptr;
  }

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
  // Delivers the pending change (the pending identifier, see the deferred
  // notification below).  The base takes the pending identifier and clears
  // it; kPendingAll and kPendingAllUnkeyed call onNotification(); any other
  // identifier calls handleDefault(config, id, false); nothing pending does
  // nothing.  Notifiees that know their attributes override it and call it
  // for what they do not know.
  virtual void handleNotification(ActivityConfig* config);
  // The delivery of a change the notifiee has no own handling for; the base
  // calls onAttribute(id).  `flag` is the runtime's and unused here.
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

  // --- deferred notification ----------------------------------------------
  //
  // A notifiee may have a change delivered later instead of at once.  The
  // process-wide deferral policy decides, for each change a notifiee is
  // offered through kivOnAttribute, whether it is deferred; the default
  // policy (null) never defers.  A deferred change leaves its attribute
  // identifier in the notifiee's runtime word (the pending identifier) and,
  // for a keyed collection, counts the change in the caller's flag; the
  // runtime later runs the notifiee's handleNotification, which delivers
  // what is pending (kivDoDeferredNotification).
  //
  // Pending identifiers: 0 nothing; an attribute identifier; kPendingAll
  // (every attribute: the notifiee must look at all of them, collections
  // through their key state); kPendingAllUnkeyed (every attribute, and each
  // collection is reported without a key, whatever its key state says).

  static constexpr AttributeId kPendingNone = 0;
  static constexpr AttributeId kPendingAll = -1;
  static constexpr AttributeId kPendingAllUnkeyed = -2;

  // Decides whether the change `id` offered to `notifiee` is deferred.  It
  // must not throw, and must not change the notifiee.
  using DeferPolicy = bool (*)(NotifieeConst const& notifiee, AttributeId id);

  // Sets the process-wide policy; null restores the default (never defer).
  // The policy is read and written atomically; changing it while another
  // thread dispatches is allowed but races with that dispatch's decisions.
  static void kivDeferPolicyIs(DeferPolicy policy) noexcept;
  static DeferPolicy kivDeferPolicy() noexcept;
  // A ready-made policy that defers every change.
  static bool kivDeferAlways(NotifieeConst const& notifiee, AttributeId id) noexcept;

  // Offers the change `id` to the runtime before the notifiee handles it.
  // Returns false when the notifiee is to handle it now: no policy, the
  // policy declines, or the notifiee is delivering deferred changes right
  // now (inside kivDoDeferredNotification or after redispatch).  Returns
  // true when the runtime took the change: the pending identifier becomes
  // `id` when nothing was pending or `id` was pending already, kPendingAll
  // when another attribute was pending, and stays kPendingAll or
  // kPendingAllUnkeyed when one of those was pending.  If `flag` is not
  // null (the collection's entry in the key state), *flag is incremented,
  // saturating at 255: 1 means one key changed (the key stored in the key
  // state), more than 1 several.  Allocates nothing; never throws unless
  // the policy does.
  bool kivOnAttribute(AttributeId id, unsigned char* flag);

  // Prepares the delivery of the next deferred callback through the
  // activity state machine `sm` (may be null): the next kivOnAttribute call
  // answers false, so the callback is delivered and not deferred again.
  // Called by handleNotification before each attribute of an
  // every-attribute handling; an unused redispatch lapses when the
  // handling's delivery scope ends.  This runtime delivers synchronously
  // and keeps no state in `sm`.
  void redispatch(ActivitySm* sm);

  // The pending identifier (see above); kPendingNone when nothing waits.
  AttributeId kivPendingAttribute() const noexcept { return static_cast<AttributeId>(runtimeWord_); }
  void kivPendingAttributeIs(AttributeId id) noexcept { runtimeWord_ = static_cast<std::uint32_t>(id); }
  bool kivHasPendingNotification() const noexcept { return runtimeWord_ != 0; }
  // True while the notifiee delivers deferred changes.
  bool kivIsDelivering() const noexcept { return runtimeBytes_[kDeliveringByte] != 0; }

  // Delivers what is pending now, as the runtime's activity loop does: if a
  // change is pending, calls handleNotification(config) with deliveries
  // switched on (kivOnAttribute answers false throughout), then switches
  // them off again.  An exception from the handling does not escape: the
  // notifiee is told handleNotificationException(pending identifier).
  // Nothing pending: does nothing.
  void kivDoDeferredNotification(ActivityConfig* config = nullptr);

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
  // still points at it: forgets the notifier without releasing it.  The
  // notifiee's reactor (kivRawReactor), when it is a weak notifiee of the
  // same notifier, forgets it too: an attribute-log adapter learns of its
  // entity's end from its notifiee in the list and is kept out of the
  // process-wide table below.
  void kivNotifierGone() noexcept;

  // Called by every notifier at the end of its life (Kiv::Entity's
  // destructor): each weak notifiee still pointing at `notifier` without
  // sitting in its list (attached but unregistered, for instance switched
  // off with hasNotificationActiveIs(false)) forgets it, so that no later
  // registration, name() or notifierIs reaches the dead object.  Members of
  // the list are the notifier's own business (kivNotifierDestroyed).  Costs
  // one atomic load when no such notifiee exists.
  static void kivNotifierDestroyedWeak(PtrInterface const* notifier) noexcept;

 protected:
  // Exempts this notifiee from the weak-notifiee table: something else (its
  // notifiee in the notifier's list, see kivNotifierGone) tells it when
  // its notifier dies.
  void kivWeakWatchExemptIs(bool exempt) noexcept {
    kivWeakWatchExempt_ = exempt;
    kivSyncWeakWatch();
  }

  void isRegisteredNotifieeFlagIs(bool r) const noexcept {
    isRegisteredNotifiee_ = r;
    kivSyncWeakWatch();
  }

  // Switches deliveries of deferred changes on for the guard's lifetime
  // (kivOnAttribute answers false meanwhile), restoring the previous state.
  // Its end also drops a redispatch that no callback used, so that it
  // cannot let a later change through undeferred.
  class KivDeliveryScope {
   public:
    explicit KivDeliveryScope(NotifieeConst& n) noexcept : n_(n), was_(n.runtimeBytes_[kDeliveringByte]) {
      n_.runtimeBytes_[kDeliveringByte] = 1;
    }
    ~KivDeliveryScope() {
      n_.runtimeBytes_[kDeliveringByte] = was_;
      n_.runtimeBytes_[kRedispatchByte] = 0;
    }
    KivDeliveryScope(KivDeliveryScope const&) = delete;
    KivDeliveryScope& operator=(KivDeliveryScope const&) = delete;

   private:
    NotifieeConst& n_;
    unsigned char was_;
  };

 private:
  mutable Kiv_BitSet flags_;
  std::uint32_t runtimeWord_ = 0;
  PtrInterface const* notifier_ = nullptr;
  bool isWeakReference_ = false;
  mutable bool isRegisteredNotifiee_ = false;
  // Invariant: true exactly when the notifiee is weak, has a notifier and
  // is not registered; it is then filed in the runtime's table of weak
  // watchers under its notifier (kivNotifierDestroyedWeak).
  mutable bool kivWeakWatched_ = false;
  bool kivWeakWatchExempt_ = false;
  void kivSyncWeakWatch() const noexcept;
  void kivWeakUnwatch() const noexcept;
  // [kDeliveringByte]: delivering deferred changes now; [kRedispatchByte]:
  // the next kivOnAttribute answers false (redispatch).
  static constexpr int kDeliveringByte = 0;
  static constexpr int kRedispatchByte = 1;
  unsigned char runtimeBytes_[2] = {0, 0};
  mutable NotifieeConst* next_ = nullptr;
};

// Sets the process-wide deferral policy for the guard's lifetime and
// restores the previous one afterwards (tests, embedders).
class DeferPolicyScope {
 public:
  explicit DeferPolicyScope(PtrInterface::NotifieeConst::DeferPolicy policy) noexcept
      : previous_(PtrInterface::NotifieeConst::kivDeferPolicy()) {
    PtrInterface::NotifieeConst::kivDeferPolicyIs(policy);
  }
  ~DeferPolicyScope() { PtrInterface::NotifieeConst::kivDeferPolicyIs(previous_); }
  DeferPolicyScope(DeferPolicyScope const&) = delete;
  DeferPolicyScope& operator=(DeferPolicyScope const&) = delete;

 private:
  PtrInterface::NotifieeConst::DeferPolicy previous_;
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
// Up to DispatchSnapshot::kInline (16) notifiees the snapshot lives on the
// stack; only a longer list allocates, once per change.
template <class N, class Call>
void dispatch(ListRaw<N> const& list, AttributeId id, Call&& call);

}  // namespace internal

}  // namespace Kiv

#include <Kiv/Exception.h>

namespace Kiv::internal {

// The dispatch's snapshot: the members of the list when the change began,
// each held by one counted reference.  Up to kInline members live on the
// stack (no allocation); a longer list takes one allocation.  The loop in
// dispatch() keeps its position in a local and hands it back through
// `from` before anything that may throw past it, so the destructor
// releases exactly the references not yet given back.
template <class N>
class DispatchSnapshot {
 public:
  static constexpr unsigned kInline = 16;

  DispatchSnapshot(ListRaw<N> const& list, unsigned count, bool threadSafe)
      : slots_(count <= kInline ? inline_ : static_cast<N**>(::operator new(sizeof(N*) * count))),
        threadSafe_(threadSafe) {
    unsigned n = 0;
    for (N* cur = list.head(); cur && n < count; cur = static_cast<N*>(cur->listRawNext())) {
      cur->newRef(threadSafe);
      slots_[n++] = cur;
    }
    size_ = n;
  }
  DispatchSnapshot(DispatchSnapshot const&) = delete;
  DispatchSnapshot& operator=(DispatchSnapshot const&) = delete;
  ~DispatchSnapshot() {
    // Only on the way out of an exception is anything left here.
    while (from < size_) slots_[from++]->deleteRef(threadSafe_);
    if (slots_ != inline_) ::operator delete(slots_);
  }

  N* const* slots() const noexcept { return slots_; }
  unsigned size() const noexcept { return size_; }

  // The first member whose reference the snapshot still holds.
  unsigned from = 0;

 private:
  N** const slots_;
  unsigned size_ = 0;
  bool const threadSafe_;
  N* inline_[kInline];
};

// The loop of dispatch(), one copy per pointer mode so that no count
// change tests the mode.
template <bool kThreadSafe, class N, class Call>
[[gnu::noinline]] void dispatchLoop(ListRaw<N> const& list, unsigned count, AttributeId id, Call& call) {
  DispatchSnapshot<N> snap(list, count, kThreadSafe);
  N* const* const slots = snap.slots();
  unsigned const size = snap.size();
  unsigned pos = 0;
  while (pos < size) {
    N* const n = slots[pos];
    bool threw = false;
    {
      Expect expect(0);
      try {
        call(*n);
      } catch (...) {
        threw = true;
      }
    }
    if (threw) {
      snap.from = pos;  // the report may throw: the snapshot releases from here
      n->onNotificationException(id);
    }
    // The current member, then those only the snapshot still holds, are
    // given back; `pos` moves first so that nothing is released twice.
    snap.from = ++pos;
    n->deleteRef(kThreadSafe);
    while (pos < size && slots[pos]->references(kThreadSafe) == 1) {
      N* const dropped = slots[pos];
      snap.from = ++pos;
      dropped->deleteRef(kThreadSafe);
    }
  }
}

// The dispatch to a list of one: the same rules with a snapshot of one
// reference and nothing to pass over.
//
// The shared pointer mode's release is out of line, so that the atomic
// decrement does not cost the caller a register (every dispatch inlines
// this path); the plain one is inline.
template <class N>
[[gnu::noinline]] void releaseShared(N* n) {
  n->deleteRef(true);
}
template <bool kThreadSafe, class N, class Call>
[[gnu::always_inline]] inline void dispatchOne(N* n, AttributeId id, Call& call) {
  n->newRef(kThreadSafe);
  struct Release {
    N* n;
    ~Release() {
      if constexpr (kThreadSafe) {
        releaseShared(n);
      } else {
        n->deleteRef(false);
      }
    }
  } const release{n};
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
}

// Inline into its caller, so that a callback the caller names as a
// constant (a pointer to member) becomes a direct virtual call.
template <class N, class Call>
[[gnu::always_inline]] inline void dispatch(ListRaw<N> const& list, AttributeId id, Call&& call) {
  unsigned const count = list.count();
  if (count == 0) return;
  // The pointer mode is read once for the whole dispatch, not at every
  // count change (it is chosen at start-up; a callback that changes it
  // leaves every count consistent all the same).
  bool const threadSafe = internal::threadSafe();
  if (count == 1 && list.head()) {
    if (threadSafe) {
      dispatchOne<true>(list.head(), id, call);
    } else {
      dispatchOne<false>(list.head(), id, call);
    }
  } else if (threadSafe) {
    dispatchLoop<true>(list, count, id, call);
  } else {
    dispatchLoop<false>(list, count, id, call);
  }
}

}  // namespace Kiv::internal
