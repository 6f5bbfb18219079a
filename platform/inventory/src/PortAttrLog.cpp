// Port::KivNboAttrLogSa: attachment, the orphan record, the description's
// records both ways and the flow that owes it.
#include <Inventory/PortAttrLog.h>
#include <Kiv/KivType.h>
#include <Kiv/NboAttrLogDemuxer.h>

#include "FruBaseAttrLogWrite.h"

namespace Inventory {

using Sa = Port::KivNboAttrLogSa;
using internal::EchoClear;
using StringIt = Kiv::String8::Iterator;

bool Port::kivHasAttrLogInterface() const { return true; }

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> Port::kivNboAttrLogSaIs(
    Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags, unsigned int value,
    Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* msgChannelEntry) {
  if (!out) Kiv::throwRangeException("null ValidPtr");
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> existing = kivNboAttrLogSa(out);
  if (existing && dynamic_cast<Sa*>(existing.ptr())) {
    existing->kivFlags().notificationFlagsIs(flags);
    return Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>(existing);
  }
  if (existing) kivNboAttrLogSaDel(out);
  auto sa = Kiv::make<Sa>(flags, Kiv::Ptr<Port>(this), value, out, msgChannelEntry);
  sa->hasNotificationActiveIs(true);
  // Found again through the demultiplexer once it has an id.
  sa->doAssignEntityId();
  return Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>(Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>(sa));
}

// --- construction -----------------------------------------------------------------------

Sa::KivNboAttrLogSaAdapter_::~KivNboAttrLogSaAdapter_() = default;

Sa::KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<Port> const& port, unsigned int value,
                    Kiv::Ptr<Out> const& out, Kiv::PtrInterface* msgChannelEntry)
    : Kiv::Entity::KivNboAttrLogSa(flags, value, out, msgChannelEntry) {
  // Weak before it meets the port: the notifiee never holds a reference.
  notifiee_ = Kiv::adopt(new KivNboAttrLogSaAdapter_(this));
  notifiee_->isWeakReferenceIs(true);
  // Registered before it meets the port: it goes straight into the list,
  // never through the table of weak notifiees outside every list.
  notifiee_->isRegisteredNotifieeIs(true);
  notifiee_->notifierIs(port);
  notifierIs(port);
  if (flag(kWeakRefBit)) {
    // The weak-notifiee table tells the adapter when the port goes.
    kivWeakWatchIs(true);
    isWeakReferenceIs(true);
  }
}

Sa::~KivNboAttrLogSa() {
  notifiee_->isRegisteredNotifieeIs(false);
  notifiee_->notifierIs(nullptr);
  notifiee_->kivReactorAdapterIs(nullptr);
  notifiee_ = nullptr;
}

Port* Sa::port() const noexcept {
  return static_cast<Port*>(const_cast<Kiv::PtrInterface*>(Kiv::PtrInterface::NotifieeConst::notifier()));
}

void Sa::kivFlowOutChanged() {
  kivFlow_ = dynamic_cast<FlowOut*>(flowOut().ptr());
  Kiv::Entity::KivNboAttrLogSa::kivFlowOutChanged();
}

void Sa::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  Kiv::Entity::KivNboAttrLogSa::hasNotificationActiveIs(active);
  if (notifiee_) notifiee_->hasNotificationActiveIs(active);
}

void Sa::onNotificationException(Kiv::AttributeId attr) {
  if (std::exception_ptr e = std::exchange(refusal_, nullptr)) std::rethrow_exception(e);
  Kiv::Entity::KivNboAttrLogSa::onNotificationException(attr);
}

Kiv::Ptr<Kiv::NboAttrLog::FlowOut> Sa::flowOutIs(Kiv::Ptr<Out> const& out, Kiv::ConnectDesc const& desc,
                                                 bool b, Kiv::AttributeId start) {
  return Kiv::adopt(new FlowOut(out, this, desc, b, start));
}

Sa::FlowOut::FlowOut(Kiv::Ptr<Out> const& out, Kiv::StreamAdapter* sa, Kiv::ConnectDesc const& desc, bool b,
                     Kiv::AttributeId start)
    : Kiv::NboAttrLog::FlowOut(out, sa, desc, b, start), descriptionDirty_(kDescriptionAttrId >= start) {}

Sa::FlowOut::~FlowOut() = default;

bool Sa::FlowOut::hasDirtyAttributes() const {
  return Kiv::NboAttrLog::FlowOut::hasDirtyAttributes() || descriptionDirty_;
}

Sa::FlowOut* Sa::kivFlowOrNew() { return internal::flowOrNew(*this); }

void Sa::kivCheckWritable() {
  refusal_ = nullptr;
  if (!flag(kCheckWritableBit) || convertedToWritable(false)) return;
  try {
    doThrowReadOnly(Kiv::Ptr<Kiv::KivAttr const>(Port::_fwkType()->attrById(kDescriptionAttrId)));
  } catch (...) {
    refusal_ = std::current_exception();
    throw;
  }
}

// --- the orphan record ---------------------------------------------------------------

void Sa::doSerializeOrphan() {
  Kiv::Ptr<Kiv::NboAttrLog::Out> const& out = nboAttrLogOut();
  Kiv::Ptr<Port> p(port());
  if (!out || !p) return;
  internal::MsgHeader h =
      internal::header(Kiv::NboAttrLog::kOrphanEntityId, Kiv::NboAttrLog::kOrphanAttrId, 0);
  internal::writeRecord(out, h, [&] {
    out->currentPayloadSectionIs(Kiv::NboAttrLog::kTypesSection);
    out << Kiv::TypeId::of("Inventory::Port");
    out->currentPayloadSectionIs(Kiv::NboAttrLog::kArgumentsSection);
    out << p->name().string() << p->description();
    out->currentPayloadSectionIs(Kiv::NboAttrLog::kIdentitySection);
    out << entityId();
  });
  // The record carried the description as it stands: a flow owing it
  // from the mount need not send it again (pieces of it already going
  // out still finish).
  if (FlowOut* f = kivFlow(); f && !f->valueIter()) f->kivIsDescriptionDirtyIs(false);
  doThis();
}

// --- the description, outbound ---------------------------------------------------------

void Sa::onDescription() { kivHandleDescriptionSerialize(); }

bool Sa::kivHandleDescriptionSerialize() {
  constexpr Kiv::AttributeId attr = kDescriptionAttrId;
  if (flag(kMutedBit)) return false;
  if (!flag(kSuppressEchoBit) && handlingFlowInFor(attr)) return false;
  EchoClear clear(*this);
  if (internal::outboundStopped(*this)) return true;
  Kiv::Ptr<Out> out = nboAttrLogOut();
  Kiv::Ptr<Port> p(port());
  if (!out || !p) return true;
  kivCheckWritable();

  Kiv::Ptr<Kiv::NboAttrLog::FlowOut> keep = flowOut();
  FlowOut* flow = kivFlow();
  bool const servicing = flow && flag(kHandlingScheduledFlowOutBit);
  Kiv::String8::IteratorConst it;
  if (servicing) {
    it = flow->valueIter() ? Kiv::NboAttrLog::kivFlowOutValueDeq<Kiv::String8::IteratorConst>(flow)
                           : p->description().begin();
  } else if (flow && (!flag(kDirectModeBit) || flow->valueIter())) {
    // Outside servicing the value waits for the scheduler, and so does a
    // new value while pieces of the old one are owed (starting afresh now
    // would interleave them at the peer).
    if (!flag(kDirectModeBit)) prepareImmediateTransmission(attr, true);
    flow->kivIsDescriptionDirtyIs(true);
    return false;
  } else {
    it = p->description().begin();
  }

  // Stop (servicing): keep the position for the next call.
  auto stop = [&]() {
    flow->attrIdIs(attr);
    flow->kivIsDescriptionDirtyIs(true);
    if (it.offset() != 0) Kiv::NboAttrLog::kivFlowOutValueEnq(flow, it);
    return false;
  };
  // Defer (outside servicing): a flow owes the rest.
  auto defer = [&]() {
    if (FlowOut* fl = kivFlowOrNew()) {
      fl->attrIdIs(attr);
      fl->kivIsDescriptionDirtyIs(true);
      fl->outstandingKeysIs(1);
      if (it.offset() != 0 && !fl->valueIter()) Kiv::NboAttrLog::kivFlowOutValueEnq(fl, it);
    }
    return false;
  };
  // The current value: the port may have changed it while pieces went out.
  return Kiv::NboAttrLog::writeStringPieces(
      *this, out, internal::header(entityId(), attr, 0), servicing, kStringRoomOutsideFlow, it,
      [&] { return p->description(); }, stop, defer);
}

Kiv::AttributeId Sa::handleAttrFlowOut(Kiv::AttributeId start) {
  Kiv::Ptr<Kiv::NboAttrLog::FlowOut> keep = flowOut();
  FlowOut* flow = kivFlow();
  HandlingScheduledFlowOutAnchor anchor(this, flow != nullptr);
  Kiv::NboAttrLog::beginFlowOutPass(*this, flow);
  if (Kiv::AttributeId r = internal::baseRowsFlowOut(*this, start, kDescriptionAttrId)) return r;
  if (start > kDescriptionAttrId || !flow) return 0;
  flow->attrIdIs(kDescriptionAttrId);
  if (flow->kivIsDescriptionDirty() || flow->valueIter()) {
    bool const finished = kivHandleDescriptionSerialize();
    if (FlowOut* fl = kivFlow()) fl->kivIsDescriptionDirtyIs(!finished);
  }
  flow = kivFlow();
  // Not finished: resume at this row (the scheduler starts an owing flow
  // that answers 0 again at its first row all the same).
  if (flow && (flow->stopRequested() || flow->kivIsDescriptionDirty())) return kDescriptionAttrId;
  return 0;
}

void Sa::freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& flow) {
  if (!flow) return;
  if (flow->attrId() == kDescriptionAttrId && flow->valueIter()) flow->valueIterDel();
}

void Sa::doNotification(Kiv::AttributeId attr, void*) {
  if (attr == kDescriptionAttrId) onDescription();
}

// --- the description, inbound ----------------------------------------------------------

void Sa::handleAttrDeserialization(Kiv::AttributeId attr, DeserializationOptions options, unsigned int size,
                                   Kiv::Ptr<Kiv::NboAttrLog::In> const& in) {
  if (attr != kDescriptionAttrId) {
    Kiv::Entity::KivNboAttrLogSa::handleAttrDeserialization(attr, options, size, in);
    return;
  }
  if (in) {
    // Re-announce: the port's current description goes out again.
    onDescription();
    return;
  }
  Kiv::Ptr<Out> const& out = nboAttrLogOut();
  Kiv::Ptr<Kiv::NboAttrLog::In> input = out ? out->reverseLog() : nullptr;
  Kiv::Ptr<Port> p(port());
  if (!input || !p) return;
  // Admission: no re-entry, suppressEcho for the call, the peer-write rule.
  if (applying_) Kiv::throwInternalException("entity reactor is already active");
  struct Applying {
    Sa& sa;
    explicit Applying(Sa& s) : sa(s) {
      sa.applying_ = true;
      sa.flagIs(kSuppressEchoBit, true);
    }
    ~Applying() {
      sa.flagIs(kSuppressEchoBit, false);
      sa.applying_ = false;
    }
  } applying(*this);
  if (!peerWriteAdmitted(attr)) throwPeerWriteRefused();

  // One piece, joined with those before it in the port's inbound flow.
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demux = streamDemuxer();
  Kiv::Ptr<Kiv::NboAttrLog::FlowIn> flow = demux ? demux->flowIn(entityId()) : nullptr;
  StringIt local;
  StringIt* it = flow ? Kiv::NboAttrLog::kivFlowInIterator<StringIt>(flow.ptr(), attr, false) : &local;
  if (size == 0) {
    it->restart(0);
  } else {
    Kiv::ConnectionInSizeAnchor limit(input, size);
    input >> *it;
  }
  if (it->pending() == 0) {
    Kiv::String8 value = it->string();
    if (flow) {
      Kiv::NboAttrLog::kivFlowInIteratorDel<StringIt>(flow.ptr(), attr);
      demux->flowInDel(entityId());
    }
    p->descriptionIs(std::move(value));
    return;
  }
  if (flow) return;  // stays saved for the next piece
  if (!demux) {
    Kiv::throwInternalException(
        Kiv::format("description of %s: no demultiplexer to keep a partial value", p->fullName().c_str()));
  }
  Kiv::NboAttrLog::kivFlowInIteratorIs<StringIt>(demux->flowInIs(entityId()).ptr(), attr, local);
}

void Sa::handleAttrTransaction(Kiv::AttributeId attr, AttrTransactionType type, unsigned int n) {
  if (attr == kDescriptionAttrId && type != begin) {
    Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demux = streamDemuxer();
    Kiv::Ptr<Kiv::NboAttrLog::FlowIn> flow = demux ? demux->flowIn(entityId()) : nullptr;
    if (flow && flow->aid() == attr) {
      Kiv::NboAttrLog::kivFlowInIteratorDel<StringIt>(flow.ptr(), attr);
      demux->flowInDel(entityId());
    }
  }
  Kiv::Entity::KivNboAttrLogSa::handleAttrTransaction(attr, type, n);
}

}  // namespace Inventory
