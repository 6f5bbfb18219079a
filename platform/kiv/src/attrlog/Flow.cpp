// Outbound and inbound flows.
#include <Kiv/NboAttrLogFlow.h>

#include <algorithm>

namespace Kiv::NboAttrLog {

// Pushes the flow onto the head of its Out's doubly linked list of live flows and raises the
// count; with a null Out it joins no list.
FlowOut::FlowOut(Ptr<Out> const& out, StreamAdapter* sa, ConnectDesc const& desc, bool b, AttributeId start)
    : out_(out.ptr()), sa_(sa), desc_(desc), flag_(b), start_(start) {
  if (out_) {
    liveNext_ = out_->liveFlows_;
    if (liveNext_) liveNext_->livePrev_ = this;
    out_->liveFlows_ = this;
    ++out_->flowsLive_;
  }
}

FlowOut::~FlowOut() {
  bookmark_.clear();
  valueIter_.clear();
  if (out_) {
    // A flow with no predecessor is the list's head, so the Out's own pointer has to move on to
    // the next flow.
    if (livePrev_) {
      livePrev_->liveNext_ = liveNext_;
    } else {
      out_->liveFlows_ = liveNext_;
    }
    if (liveNext_) liveNext_->livePrev_ = livePrev_;
    --out_->flowsLive_;
  }
}

bool FlowOut::hasDirtyAttributes() const { return !pendingAborts_.empty(); }

void FlowOut::bookmarkIs(void* p, void (*free)(void*), void const* type, AttributeId attr) noexcept {
  bookmark_.clear();
  bookmark_ = internal::ResumeSlot{p, free, type, attr};
}

void FlowOut::valueIterIs(void* p, void (*free)(void*), void const* type, AttributeId attr) noexcept {
  valueIter_.clear();
  valueIter_ = internal::ResumeSlot{p, free, type, attr};
}

FlowIn::~FlowIn() { iter_.clear(); }

// The slot takes the flow's own aid_ as its attribute, so aid_ must already be current when this
// is called.
void FlowIn::iterIs(void* p, void (*free)(void*), void const* type) noexcept {
  iter_.clear();
  iter_ = internal::ResumeSlot{p, free, type, aid_};
}

}  // namespace Kiv::NboAttrLog
