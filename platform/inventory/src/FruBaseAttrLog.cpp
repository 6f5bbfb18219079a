// FruBase::KivNboAttrLogSa: attachment, notifiee forwarding and the change
// callbacks with their decision procedure.  The flow-out walk, the
// deviation collection and transactions are in FruBaseAttrLogService.cpp.
#include <Inventory/FruBaseAttrLog.h>
#include <Kiv/KivType.h>
#include <Kiv/NboAttrLogDemuxer.h>

#include <utility>

#include "FruBaseAttrLogRows.h"
#include "FruBaseAttrLogWrite.h"

namespace Inventory {

using Sa = FruBase::KivNboAttrLogSa;
using internal::EchoClear;
using internal::FruRow;

// --- the unit's entity operations ---------------------------------------------------

bool FruBase::kivHasAttrLogInterface() const { return true; }

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> FruBase::kivNboAttrLogSa(
    Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  return internal::nboAttrLogSaInList(kivNotifieeList(), this, out);
}

Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> FruBase::kivNboAttrLogSaIs(
    Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags, unsigned int value,
    Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* msgChannelEntry) {
  if (!out) Kiv::throwRangeException("null ValidPtr");
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> existing = kivNboAttrLogSa(out);
  if (existing && dynamic_cast<Sa*>(existing.ptr())) {
    constexpr unsigned int kMask = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet::kNotificationMask;
    if ((existing->kiv_bitSet().value() & kMask) != (flags.value() & kMask)) {
      existing->kivFlags().notificationFlagsIs(flags);
    }
    return Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>(existing);
  }
  if (existing) kivNboAttrLogSaDel(out);
  auto sa = Kiv::make<Sa>(flags, Kiv::Ptr<FruBase>(this), value, out, msgChannelEntry);
  sa->hasNotificationActiveIs(true);
  return Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>(Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>(sa));
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> FruBase::kivNboAttrLogSaDel(
    Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  if (!out) return nullptr;
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> d = Kiv::demuxFor(out->reverseLog());
  if (!d) return nullptr;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> sa = kivNboAttrLogSa(out);
  if (sa && sa->entityId().isAssigned() && d->reactor(sa->entityId()) == sa) d->reactorDel(sa->entityId());
  return sa;
}

// --- construction -----------------------------------------------------------------------

Sa::KivNboAttrLogSaAdapter_::~KivNboAttrLogSaAdapter_() = default;

Sa::KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<FruBase> const& fru, unsigned int value,
                    Kiv::Ptr<Out> const& out, Kiv::PtrInterface* msgChannelEntry)
    : Kiv::Entity::KivNboAttrLogSa(flags, value, out, msgChannelEntry) {
  init(fru, true);
}

Sa::KivNboAttrLogSa(KivNotifieeSupplied, Kiv_BitSet flags, Kiv::Ptr<FruBase> const& fru, unsigned int value,
                    Kiv::Ptr<Out> const& out, Kiv::PtrInterface* msgChannelEntry)
    : Kiv::Entity::KivNboAttrLogSa(flags, value, out, msgChannelEntry) {
  init(fru, false);
}

void Sa::init(Kiv::Ptr<FruBase> const& fru, bool ownNotifiee) {
  if (ownNotifiee) {
    // Weak before it meets the unit: it never holds a reference on it.
    ownNotifiee_ = Kiv::adopt(new KivNboAttrLogSaAdapter_(this));
    ownNotifiee_->isWeakReferenceIs(true);
    notifieeAdapter_ = ownNotifiee_.ptr();
  }
  if (flag(kWeakRefBit)) isWeakReferenceIs(true);
  // Registered before it meets the unit: straight into the list, never
  // through the table of weak notifiees outside every list.
  if (ownNotifiee_) ownNotifiee_->isRegisteredNotifieeIs(true);
  notifierIs(fru);
  kivSyncModeTransactions();
}

Sa::~KivNboAttrLogSa() {
  if (ownNotifiee_) {
    ownNotifiee_->isRegisteredNotifieeIs(false);
    ownNotifiee_->notifierIs(nullptr);
    ownNotifiee_->kivReactorAdapterIs(nullptr);
    ownNotifiee_ = nullptr;
  }
  notifieeAdapter_ = nullptr;
}

FruBase* Sa::fru() const noexcept {
  return static_cast<FruBase*>(const_cast<Kiv::PtrInterface*>(Kiv::PtrInterface::NotifieeConst::notifier()));
}

void Sa::kivFlowCast(Kiv::NboAttrLog::FlowOut* f) const noexcept {
  kivFlowKey_ = f;
  kivFlow_ = dynamic_cast<FlowOut*>(f);
}

void Sa::kivFlowOutChanged() {
  kivFlowCast(flowOut().ptr());
  Kiv::Entity::KivNboAttrLogSa::kivFlowOutChanged();
}

void Sa::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  Kiv::Entity::KivNboAttrLogSa::hasNotificationActiveIs(active);
  if (notifieeAdapter_) notifieeAdapter_->hasNotificationActiveIs(active);
}

void Sa::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) {
  FruBase const* typed = dynamic_cast<FruBase const*>(n.ptr());
  if (notifieeAdapter_) notifieeAdapter_->notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(typed));
  if (typed != Kiv::PtrInterface::NotifieeConst::notifier()) {
    Kiv::Entity::KivNboAttrLogSa::notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(typed));
    // The runtime's notifierIs counts a reference a weak adapter does not hold.
    if (isWeakReference() && typed) typed->deleteRef();
  }
  isRegisteredNotifieeIs(false);
}

void Sa::kivDoZombieReactors(bool zombie) {
  if (zombie == kivMarkedForDeletion()) return;
  if (Kiv::PtrInterface::NotifieeConst* n = notifieeAdapter_; n && zombie != n->kivMarkedForDeletion()) {
    // The notifiee's own switch, without telling this adapter back.
    if (n->notifier()) n->PtrInterface::NotifieeConst::hasNotificationActiveIs(!zombie);
    n->kivMarkedForDeletionIs(zombie);
  }
  Kiv::Entity::KivNboAttrLogSa::kivDoZombieReactors(zombie);
}

Sa::Kiv_BitSet Sa::kivInheritedFlags() const noexcept {
  std::uint32_t v = kiv_bitSet().value() & Kiv_BitSet::kNotificationMask;
  for (int bit : {4, 5, 10, 11, 12, 13}) v &= ~(1u << bit);
  return Kiv_BitSet(v);
}

// --- the decision procedure ----------------------------------------------------------

void Sa::kivCheckWritable(Kiv::AttributeId attr) {
  if (refusal_) refusal_ = nullptr;
  if (!flag(kCheckWritableBit) || convertedToWritable(false)) return;
  try {
    doThrowReadOnly(Kiv::Ptr<Kiv::KivAttr const>(FruBase::_fwkType()->attrById(attr)));
  } catch (...) {
    refusal_ = std::current_exception();
    throw;
  }
}

void Sa::onNotificationException(Kiv::AttributeId attr) {
  if (std::exception_ptr e = std::exchange(refusal_, nullptr)) std::rethrow_exception(e);
  Kiv::Entity::KivNboAttrLogSa::onNotificationException(attr);
}

Sa::FlowOut* Sa::kivFlowOrNew() { return internal::flowOrNew(*this); }

void Sa::kivOwe(Kiv::AttributeId attr, bool setCurrent) {
  FlowOut* f = kivFlowOrNew();
  if (!f) return;
  if (setCurrent) f->attrIdIs(attr);
  f->kivIsDirtyIs(attr, true);
}

void Sa::kivWriteScalar(Kiv::Ptr<Out> const& out, Kiv::AttributeId attr) {
  FruRow const& row = *internal::fruRowOf(attr);
  FruBase const& f = *fru();
  internal::writeRecord(out, internal::header(entityId(), attr, row.fixedSize), [&] { row.payload(out, f); });
}

void Sa::kivScalarChange(Kiv::AttributeId attr) {
  if (flag(kMutedBit)) return;
  if (!flag(kSuppressEchoBit) && handlingFlowInFor(attr)) return;
  EchoClear clear(*this);
  if (internal::outboundStopped(*this)) return;
  // Borrowed: deciding and writing one record replace neither the log nor
  // the unit.
  Kiv::Ptr<Out> const& out = nboAttrLogOut();
  if (!out || !fru()) return;
  kivCheckWritable(attr);
  bool const room = out->hasSufficientBuffer();
  bool now;
  if (!flag(kDirectModeBit)) {
    now = prepareImmediateTransmission(attr, !room);
  } else {
    now = flag(kHandlingScheduledFlowOutBit) || (room && !flag(kDeferWritesBit));
  }
  if (!now) {
    kivOwe(attr, flag(kDirectModeBit));
    return;
  }
  try {
    kivWriteScalar(out, attr);
  } catch (...) {
    kivOwe(attr, false);  // still owed: a failed write must not lose the change
    throw;
  }
  if (FlowOut* fl = kivFlow()) fl->kivIsDirtyIs(attr, false);
}

// --- strings ------------------------------------------------------------------------

bool Sa::kivStringSerialize(Kiv::AttributeId attr) {
  if (flag(kMutedBit)) return false;
  if (!flag(kSuppressEchoBit) && handlingFlowInFor(attr)) return false;
  EchoClear clear(*this);
  if (internal::outboundStopped(*this)) return true;
  // Borrowed, not counted: writing pieces calls back into nothing that
  // could replace the log, drop the unit or replace the flow (a flow made
  // by defer() is one where there was none).
  Kiv::Ptr<Out> const& out = nboAttrLogOut();
  FruBase const* f = fru();
  if (!out || !f) return true;
  kivCheckWritable(attr);
  FruRow const& row = *internal::fruRowOf(attr);

  FlowOut* flow = kivFlow();
  bool const servicing = flow && flag(kHandlingScheduledFlowOutBit);
  Kiv::String8::IteratorConst it;
  if (servicing) {
    if (flow->valueIter() && flow->valueIterAttr() != attr) {
      // Another string's pieces are still owed: they go first, so that the
      // peer never receives pieces of two values interleaved.
      flow->kivIsDirtyIs(attr, true);
      return false;
    }
    if (flow->valueIter()) {
      it = Kiv::NboAttrLog::kivFlowOutValueDeq<Kiv::String8::IteratorConst>(flow);
    } else {
      it = row.value(*f).begin();
    }
  } else if (flow && !flag(kDirectModeBit)) {
    // Outside servicing, strings always wait for the scheduler.
    prepareImmediateTransmission(attr, true);
    flow->kivIsDirtyIs(attr, true);
    return false;
  } else {
    if (flow && flow->valueIter()) {
      // Pieces of a value are owed (this one's or another's): starting
      // afresh now would interleave them at the peer.
      flow->kivIsDirtyIs(attr, true);
      return false;
    }
    it = row.value(*f).begin();
  }

  // Stop (servicing): keep the position for the next call.
  auto stop = [&]() {
    flow->attrIdIs(attr);
    flow->kivIsDirtyIs(attr, true);
    if (it.offset() != 0) Kiv::NboAttrLog::kivFlowOutValueEnq(flow, it);
    return false;
  };
  // Defer (outside servicing): a flow owes the rest.
  auto defer = [&]() {
    if (FlowOut* fl = kivFlowOrNew()) {
      fl->attrIdIs(attr);
      fl->kivIsDirtyIs(attr, true);
      fl->outstandingKeysIs(1);
      if (it.offset() != 0 && !fl->valueIter()) Kiv::NboAttrLog::kivFlowOutValueEnq(fl, it);
    }
    return false;
  };

  // The current value: the unit may have changed it while pieces went out.
  return Kiv::NboAttrLog::writeStringPieces(
      *this, out, internal::header(entityId(), attr, 0), servicing, kStringRoomOutsideFlow, it,
      [&] { return row.value(*f); }, stop, defer);
}

bool Sa::kivHandleDescriptionSerialize() { return kivStringSerialize(kDescriptionAttrId); }
bool Sa::kivHandleModelNameSerialize() { return kivStringSerialize(kModelNameAttrId); }
bool Sa::kivHandleVendorTypeSerialize() { return kivStringSerialize(kVendorTypeAttrId); }
bool Sa::kivHandleHardwareRevSerialize() { return kivStringSerialize(kHardwareRevAttrId); }
bool Sa::kivHandleFirmwareRevSerialize() { return kivStringSerialize(kFirmwareRevAttrId); }
bool Sa::kivHandleSerialNumSerialize() { return kivStringSerialize(kSerialNumAttrId); }
bool Sa::kivHandleMfgNameSerialize() { return kivStringSerialize(kMfgNameAttrId); }
bool Sa::kivHandleMfgDateSerialize() { return kivStringSerialize(kMfgDateAttrId); }
bool Sa::kivHandleApiSerialize() { return kivStringSerialize(kApiAttrId); }
bool Sa::kivHandleKvnSerialize() { return kivStringSerialize(kKvnAttrId); }
bool Sa::kivHandleSliceIdSerialize() { return kivStringSerialize(kSliceIdAttrId); }

// --- change callbacks ---------------------------------------------------------------

void Sa::onIsNondestructing() { kivScalarChange(kIsNondestructingAttrId); }
void Sa::onDescription() { kivHandleDescriptionSerialize(); }
void Sa::onModelName() { kivHandleModelNameSerialize(); }
void Sa::onVendorType() { kivHandleVendorTypeSerialize(); }
void Sa::onHardwareRev() { kivHandleHardwareRevSerialize(); }
void Sa::onFirmwareRev() { kivHandleFirmwareRevSerialize(); }
void Sa::onSerialNum() { kivHandleSerialNumSerialize(); }
void Sa::onMfgName() { kivHandleMfgNameSerialize(); }
void Sa::onMfgDate() { kivHandleMfgDateSerialize(); }
void Sa::onApi() { kivHandleApiSerialize(); }
void Sa::onRequirement() { kivScalarChange(kRequirementAttrId); }
void Sa::onUNum() { kivScalarChange(kUNumAttrId); }
void Sa::onKvn() { kivHandleKvnSerialize(); }
void Sa::onManagingCellId() { kivScalarChange(kManagingCellIdAttrId); }
void Sa::onSliceId() { kivHandleSliceIdSerialize(); }
void Sa::onValid() { kivScalarChange(kValidAttrId); }
void Sa::onGenerationId() { kivScalarChange(kGenerationIdAttrId); }

void Sa::onDeviation(Kiv::String8 key) {
  if (flag(kMutedBit)) return;
  // Any change of the key, the peer's or a local one, makes the entry live:
  // an open transaction must not delete it.
  doomed_.erase(key);
  Kiv::Ptr<FruBase> f(fru());
  if (!f) return;
  if (KivDeviation const* d = f->deviationMap().find(key)) {
    kivHandleDeviationSerializeSing(key, d->value(), false);
  } else {
    kivHandleDeviationSerializeSing(key, false, true);
  }
}

void Sa::doNotification(Kiv::AttributeId attr, void* key) {
  switch (attr) {
    case kIsNondestructingAttrId:
      onIsNondestructing();
      return;
    case kDescriptionAttrId:
      onDescription();
      return;
    case kModelNameAttrId:
      onModelName();
      return;
    case kVendorTypeAttrId:
      onVendorType();
      return;
    case kHardwareRevAttrId:
      onHardwareRev();
      return;
    case kFirmwareRevAttrId:
      onFirmwareRev();
      return;
    case kSerialNumAttrId:
      onSerialNum();
      return;
    case kMfgNameAttrId:
      onMfgName();
      return;
    case kMfgDateAttrId:
      onMfgDate();
      return;
    case kApiAttrId:
      onApi();
      return;
    case kRequirementAttrId:
      onRequirement();
      return;
    case kUNumAttrId:
      onUNum();
      return;
    case kKvnAttrId:
      onKvn();
      return;
    case kDeviationAttrId:
    case -kDeviationAttrId:
      if (key) onDeviation(*static_cast<Kiv::String8 const*>(key));
      return;
    case kComponentAttrId:
      onComponent();
      return;
    case kManagingCellIdAttrId:
      onManagingCellId();
      return;
    case kSliceIdAttrId:
      onSliceId();
      return;
    case kValidAttrId:
      onValid();
      return;
    case kGenerationIdAttrId:
      onGenerationId();
      return;
    default:
      return;
  }
}

// --- the component child -------------------------------------------------------------

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Sa::componentNboAttrLogAdapter(
    Kiv::Ptr<Kiv::Entity const> const& c) const {
  if (!c || !nboAttrLogOut()) return nullptr;
  if (componentAdapter_ && announcedComponent_ == c) return componentAdapter_;
  return c->kivNboAttrLogSa(nboAttrLogOut());
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Sa::componentNboAttrLogAdapterIs(Kiv_BitSet flags,
                                                                        Kiv::Ptr<Kiv::Entity> const& c,
                                                                        unsigned int value,
                                                                        Kiv::Ptr<Out> const& out,
                                                                        Kiv::PtrInterface* msgChannelEntry) {
  if (!c || !out) return nullptr;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> child = c->kivNboAttrLogSa(out);
  if (child) {
    // The adapter's own bit 25 decides, not the flags handed down now.
    bool const announced = child->flag(kChildAnnouncedBit);
    child->kivFlags().notificationFlagsIs(flags);
    if (announced) {
      child->flagIs(kChildAnnouncedBit, true);
      return child;
    }
  } else {
    child = c->kivNboAttrLogSaIs(flags, value, out, msgChannelEntry);
    child->hasNotificationActiveIs(true);
    if (!child->entityId().isAssigned()) child->kivOnInit();
  }
  FruBase const& f = *fru();
  Kiv::Dir const* dir = f.componentDir();
  // A directory that has no adapter on this log could never be resolved by
  // the peer: it travels as none.  One whose adapter has no id yet raises
  // Kiv::EntityIdUnavailableException (the caller owes the record).
  Kiv::Entity const* dirRef = dir && dir->kivNboAttrLogSa(out) ? dir : nullptr;
  internal::MsgHeader h = internal::header(entityId(), kComponentAttrId, 0);
  h.childCode = Kiv::NboAttrLog::kChildRecordCode;
  internal::writeRecord(out, h, [&] {
    out << c->name().string();
    out->nextEntityIs(dirRef);
    out << child->entityId();
  });
  return child;
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Sa::componentNboAttrLogAdapterDel(Kiv::Ptr<Kiv::Entity> const& c) {
  if (!c) return nullptr;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> child = componentNboAttrLogAdapter(c);
  if (child) child->doRemountSelf(nullptr);
  if (announcedComponent_ == c) {
    announcedComponent_ = nullptr;
    componentAdapter_ = nullptr;
  }
  return child;
}

// Forgets the adapter of a component the unit no longer holds.
void Sa::kivComponentEcho() {
  EchoClear clear(*this);
  Kiv::Ptr<FruBase> f(fru());
  Kiv::Ptr<Kiv::Entity> c = f ? f->component() : nullptr;
  if (announcedComponent_ && announcedComponent_ != c) componentNboAttrLogAdapterDel(announcedComponent_);
  Kiv::Ptr<Out> out = nboAttrLogOut();
  if (!c || !out) return;
  Kiv::Ptr<Kiv::NboAttrLog::In> in = out->reverseLog();
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demux = Kiv::demuxFor(in);
  if (!demux) return;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> child =
      c->kivNboAttrLogSaIs(kivInheritedFlags(), 1, out, msgChannelEntry());
  // The peer's id for its component, where the decoder left it.
  Kiv::EntityId const id = in->nextEntityId();
  child->doEntityIdIs(id, demux, true);
  child->flagIs(kOutboundOffBit, false);
  announcedComponent_ = c;
  componentAdapter_ = child;
}

// Writes the component record (or -388).  False when the directory's id is
// not available yet: the record is then owed.
bool Sa::kivWriteComponent(Kiv::Ptr<Out> const& out) {
  Kiv::Ptr<FruBase> f(fru());
  Kiv::Ptr<Kiv::Entity> c = f->component();
  if (announcedComponent_ && announcedComponent_ != c) componentNboAttrLogAdapterDel(announcedComponent_);
  if (!c) {
    internal::MsgHeader h = internal::header(entityId(), -kComponentAttrId, 0);
    h.sizeVaries = false;
    internal::writeRecord(out, h, [] {});
    return true;
  }
  for (int attempt = 0;; ++attempt) {
    Kiv::Expect expect(Kiv::kAttrLogRecordExceptionId);
    try {
      Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> child =
          componentNboAttrLogAdapterIs(kivInheritedFlags(), c, 1, out, msgChannelEntry());
      doFixChildFlags(child);
      if (syncMode() == syncModeTransaction || flag(kHandlingScheduledFlowOutBit)) doThis();
      announcedComponent_ = c;
      componentAdapter_ = child;
      return true;
    } catch (Kiv::AttrLogRecordException const&) {
      if (attempt + 1 >= kRecordRetries) throw;
    } catch (Kiv::EntityIdUnavailableException const&) {
      // Owed until the directory's id is there.  The flow is not stopped:
      // the attributes after this one need not wait for it, and every
      // later service tries the record again.
      if (FlowOut* fl = kivFlowOrNew()) fl->kivIsComponentDirtyIs(true);
      return false;
    }
  }
}

void Sa::onComponent() {
  if (flag(kMutedBit)) return;
  if (flag(kSuppressEchoBit)) {
    kivComponentEcho();
    return;
  }
  if (handlingFlowInFor(kComponentAttrId)) return;
  EchoClear clear(*this);
  if (internal::outboundStopped(*this)) return;
  Kiv::Ptr<Out> out = nboAttrLogOut();
  Kiv::Ptr<FruBase> f(fru());
  if (!out || !f) return;
  kivCheckWritable(kComponentAttrId);
  bool const room = out->hasSufficientBuffer();
  bool now;
  if (!flag(kDirectModeBit)) {
    now = prepareImmediateTransmission(kComponentAttrId, !room);
  } else {
    now = flag(kHandlingScheduledFlowOutBit) || (room && !flag(kDeferWritesBit));
  }
  if (!now) {
    kivOwe(kComponentAttrId, flag(kDirectModeBit));
    return;
  }
  bool written;
  try {
    written = kivWriteComponent(out);
  } catch (...) {
    kivOwe(kComponentAttrId, false);
    throw;
  }
  if (FlowOut* fl = kivFlow(); fl && written) fl->kivIsComponentDirtyIs(false);
}

}  // namespace Inventory
