#include <Kiv/Notifiee.h>

#include <atomic>
#include <map>
#include <mutex>

namespace Kiv {

PtrInterface::NotifieeConst::~NotifieeConst() {
  kivWeakUnwatch();
  if (notifier_ && !isWeakReference_) notifier_->deleteRef();
}

namespace {

// Weak notifiees attached to a notifier without being in its list, by
// notifier.  Such notifiees are rare (generic adapters switched off, weak
// observers not yet registered; attribute-log adapters are told by their
// own notifiee instead), so one locked table serves the process.  A
// 256-bit filter of the notifiers filed keeps the lock off the destruction
// of every other entity: a notifier whose bit is clear has no watcher.
// Bits are only cleared when the table empties.
struct WeakWatchers {
  std::mutex mutex;
  std::multimap<PtrInterface const*, PtrInterface::NotifieeConst const*> byNotifier;
  std::atomic<std::size_t> size{0};
  std::atomic<std::uint64_t> filter[4] = {};

  static unsigned bitOf(PtrInterface const* p) noexcept {
    auto const v = reinterpret_cast<std::uintptr_t>(p);
    return static_cast<unsigned>(((v >> 4) ^ (v >> 12) ^ (v >> 20)) & 255u);
  }
  bool mayWatch(PtrInterface const* p) const noexcept {
    unsigned const b = bitOf(p);
    return (filter[b / 64].load(std::memory_order_acquire) >> (b % 64)) & 1u;
  }
  void mark(PtrInterface const* p) noexcept {
    unsigned const b = bitOf(p);
    filter[b / 64].fetch_or(std::uint64_t{1} << (b % 64), std::memory_order_release);
  }
  // Called with the lock held after a removal.
  void updated() noexcept {
    size.store(byNotifier.size(), std::memory_order_release);
    if (byNotifier.empty()) {
      for (auto& f : filter) f.store(0, std::memory_order_release);
    }
  }
};

WeakWatchers& weakWatchers() {
  static WeakWatchers* const w = new WeakWatchers;  // never freed: used from destructors
  return *w;
}

}  // namespace

void PtrInterface::NotifieeConst::kivSyncWeakWatch() const noexcept {
  bool const watch = isWeakReference_ && notifier_ && !isRegisteredNotifiee_ && !kivWeakWatchExempt_;
  if (watch == kivWeakWatched_) return;
  if (!watch) {
    kivWeakUnwatch();
    return;
  }
  WeakWatchers& w = weakWatchers();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.byNotifier.emplace(notifier_, this);  // an allocation failure ends the process
  w.mark(notifier_);
  w.size.store(w.byNotifier.size(), std::memory_order_release);
  kivWeakWatched_ = true;
}

void PtrInterface::NotifieeConst::kivWeakUnwatch() const noexcept {
  if (!kivWeakWatched_) return;
  WeakWatchers& w = weakWatchers();
  std::lock_guard<std::mutex> lock(w.mutex);
  auto [first, last] = w.byNotifier.equal_range(notifier_);
  for (auto it = first; it != last; ++it) {
    if (it->second == this) {
      w.byNotifier.erase(it);
      break;
    }
  }
  w.updated();
  kivWeakWatched_ = false;
}

void PtrInterface::NotifieeConst::kivNotifierGone() noexcept {
  PtrInterface const* const gone = notifier_;
  kivWeakUnwatch();
  notifier_ = nullptr;
  if (!gone) return;
  NotifieeConst* const reactor = kivRawReactor();
  if (reactor && reactor != this && reactor->notifier_ == gone && reactor->isWeakReference_) {
    reactor->kivNotifierGone();
  }
}

void PtrInterface::NotifieeConst::kivNotifierDestroyedWeak(PtrInterface const* notifier) noexcept {
  WeakWatchers& w = weakWatchers();
  if (w.size.load(std::memory_order_acquire) == 0 || !w.mayWatch(notifier)) return;
  // Collected under the lock, told outside it: telling a watcher also
  // tells its reactor, which may take the lock itself.
  NotifieeConst* gone[16];
  for (;;) {
    std::size_t n = 0;
    {
      std::lock_guard<std::mutex> lock(w.mutex);
      auto [first, last] = w.byNotifier.equal_range(notifier);
      for (auto it = first; it != last && n < std::size(gone);) {
        // The watcher objects are alive (a watcher leaves the table before
        // it dies); only their notifier is going.
        auto* watcher = const_cast<NotifieeConst*>(it->second);
        watcher->kivWeakWatched_ = false;
        gone[n++] = watcher;
        it = w.byNotifier.erase(it);
      }
      w.updated();
    }
    if (n == 0) return;
    for (std::size_t i = 0; i < n; ++i) gone[i]->kivNotifierGone();
  }
}

void PtrInterface::NotifieeConst::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  if (!active) {
    notificationActiveBitIs(false);
    flags_.set(kRegisteredWhileInactiveBit, isRegisteredNotifiee_);
    isRegisteredNotifieeIs(false);
  } else {
    notificationActiveBitIs(true);
    if (flags_.test(kRegisteredWhileInactiveBit)) isRegisteredNotifieeIs(true);
  }
}

Ptr<PtrInterface::NotifieeConst> PtrInterface::NotifieeConst::kivReactor() const { return nullptr; }
PtrInterface::NotifieeConst* PtrInterface::NotifieeConst::kivRawReactor() const { return nullptr; }
bool PtrInterface::NotifieeConst::isStreamAdapter() const { return false; }
void PtrInterface::NotifieeConst::isRegisteredNotifieeIs(bool registered) const {
  isRegisteredNotifieeFlagIs(registered);
}
void PtrInterface::NotifieeConst::kiv_bitSetIs(Kiv_BitSet flags) { flags_ = flags; }
String8 PtrInterface::NotifieeConst::name() const { return String8(); }

void PtrInterface::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& notifier) {
  PtrInterface const* old = notifier_;
  if (old == notifier.ptr()) return;
  kivWeakUnwatch();
  notifier_ = notifier.ptr();
  if (notifier_) notifier_->newRef();
  // A weak notifiee held no reference on the old notifier.
  if (old && !isWeakReference_) old->deleteRef();
  kivSyncWeakWatch();
}

void PtrInterface::NotifieeConst::isWeakReferenceIs(bool weak) {
  if (weak == isWeakReference_) return;
  isWeakReference_ = weak;
  kivSyncWeakWatch();
  if (!notifier_) return;
  if (weak) {
    notifier_->deleteRef();
  } else {
    notifier_->newRef();
  }
}

void PtrInterface::NotifieeConst::handleNotification(ActivityConfig* config) {
  AttributeId const pending = kivPendingAttribute();
  kivPendingAttributeIs(kPendingNone);
  if (pending == kPendingNone) return;
  if (pending == kPendingAll || pending == kPendingAllUnkeyed) {
    onNotification();
  } else {
    handleDefault(config, pending, false);
  }
}

void PtrInterface::NotifieeConst::handleDefault(ActivityConfig*, AttributeId id, bool) { onAttribute(id); }
void PtrInterface::NotifieeConst::onAttribute(AttributeId) {}
void PtrInterface::NotifieeConst::onNotification() {}
void PtrInterface::NotifieeConst::onCollectionNotification(String8) {}
void PtrInterface::NotifieeConst::onNotificationException() {}
void PtrInterface::NotifieeConst::onNotificationException(AttributeId) {}
void PtrInterface::NotifieeConst::handleNotificationException(AttributeId id) { onNotificationException(id); }
void PtrInterface::NotifieeConst::handleNotificationException() { onNotificationException(); }
void PtrInterface::NotifieeConst::onZeroReferences() {}
Activity* PtrInterface::NotifieeConst::activityPtr() const { return nullptr; }
Activity* PtrInterface::NotifieeConst::kivFwkActivity() { return nullptr; }
Activity const* PtrInterface::NotifieeConst::kivFwkActivity() const { return nullptr; }
ActivitySm* PtrInterface::NotifieeConst::actsm() { return nullptr; }

// ---------------------------------------------------------------------------
// Deferred notification.

namespace {

// The process-wide policy; null never defers.
std::atomic<PtrInterface::NotifieeConst::DeferPolicy> deferPolicy{nullptr};

}  // namespace

void PtrInterface::NotifieeConst::kivDeferPolicyIs(DeferPolicy policy) noexcept {
  deferPolicy.store(policy, std::memory_order_relaxed);
}

PtrInterface::NotifieeConst::DeferPolicy PtrInterface::NotifieeConst::kivDeferPolicy() noexcept {
  return deferPolicy.load(std::memory_order_relaxed);
}

bool PtrInterface::NotifieeConst::kivDeferAlways(NotifieeConst const&, AttributeId) noexcept { return true; }

bool PtrInterface::NotifieeConst::kivOnAttribute(AttributeId id, unsigned char* flag) {
  // A redispatched callback is delivered once, whatever else holds.
  if (runtimeBytes_[kRedispatchByte] != 0) {
    runtimeBytes_[kRedispatchByte] = 0;
    return false;
  }
  if (runtimeBytes_[kDeliveringByte] != 0) return false;
  DeferPolicy const policy = kivDeferPolicy();
  if (!policy || !policy(*this, id)) return false;
  AttributeId const pending = kivPendingAttribute();
  if (pending == kPendingNone) {
    kivPendingAttributeIs(id);
  } else if (pending != id && pending != kPendingAll && pending != kPendingAllUnkeyed) {
    // One word holds one identifier: two different attributes pending
    // means looking at all of them.  Collections keep their key state, so
    // a collection with a single pending key is still reported by key.
    kivPendingAttributeIs(kPendingAll);
  }
  if (flag && *flag != 0xff) ++*flag;
  return true;
}

void PtrInterface::NotifieeConst::redispatch(ActivitySm*) { runtimeBytes_[kRedispatchByte] = 1; }

void PtrInterface::NotifieeConst::kivDoDeferredNotification(ActivityConfig* config) {
  AttributeId const pending = kivPendingAttribute();
  if (pending == kPendingNone) return;
  // The handling may release the last other reference to this notifiee.
  Ptr<NotifieeConst> keep(this);
  KivDeliveryScope delivering(*this);
  try {
    handleNotification(config);
  } catch (...) {
    handleNotificationException(pending);
  }
}

}  // namespace Kiv
