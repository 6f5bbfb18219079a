#include <Kiv/Notifiee.h>

namespace Kiv {

PtrInterface::NotifieeConst::NotifieeConst() noexcept {
  notificationActiveBitIs(true);
  flags_.set(kLiveBit);
}

PtrInterface::NotifieeConst::~NotifieeConst() {
  if (notifier_ && !isWeakReference_) notifier_->deleteRef();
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
  isRegisteredNotifiee_ = registered;
}
void PtrInterface::NotifieeConst::kiv_bitSetIs(Kiv_BitSet flags) { flags_ = flags; }
String8 PtrInterface::NotifieeConst::name() const { return String8(); }

void PtrInterface::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& notifier) {
  PtrInterface const* old = notifier_;
  if (old == notifier.ptr()) return;
  notifier_ = notifier.ptr();
  if (notifier_) notifier_->newRef();
  // A weak notifiee held no reference on the old notifier.
  if (old && !isWeakReference_) old->deleteRef();
}

void PtrInterface::NotifieeConst::isWeakReferenceIs(bool weak) {
  if (weak == isWeakReference_) return;
  isWeakReference_ = weak;
  if (!notifier_) return;
  if (weak) {
    notifier_->deleteRef();
  } else {
    notifier_->newRef();
  }
}

void PtrInterface::NotifieeConst::handleNotification(ActivityConfig*) {}
void PtrInterface::NotifieeConst::handleDefault(ActivityConfig*, AttributeId, bool) {}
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

}  // namespace Kiv
