#include "attrlog/XcvrAttrLog.h"

#include <Kiv/NboAttrLogDemuxer.h>

#include <utility>

#include "attrlog/AdapterCore.h"
#include "attrlog/AdapterLifecycle.h"
#include "attrlog/AttrHandles.h"
#include "attrlog/AttributeRows.h"
#include "attrlog/EntityOperations.h"
#include "attrlog/EntityOps.h"

namespace Inventory::Xcvr {

namespace {

using namespace internal::attrlog;
using SA = Xcvr::KivNboAttrLogSa;
using Base = Inventory::FruBase::KivNboAttrLogSa;
using Flow = Xcvr::KivNboAttrLogSa::FlowOut;
using Kiv::AttributeId;

constexpr auto& gHandles = vantroXcvrAttrHandles;

// A row per own attribute of <Inventory/Xcvr/XcvrAttributes.def> but the
// identity (sent in the orphan record); the inherited ones are the base
// adapter's.
constexpr FlowRow<SA> kRows[] = {
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) VANTRO_FLOW_ROW_##Log(Name, Id)
#include <Inventory/Xcvr/XcvrAttributes.def>
};

bool isOwnString(AttributeId a) {
  return a == Xcvr::kIdEepromContentsAttrId || a == Xcvr::kIdEepromEncodingAttrId;
}

}  // namespace

// --- the entity's operations --------------------------------------------------

VANTRO_ATTRLOG_ENTITY_OPERATIONS(Xcvr, SA)

// --- construction and lifecycle -----------------------------------------------

SA::KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<Xcvr> const& xcvr, unsigned int value,
                    Kiv::Ptr<Out> const& out, Kiv::PtrInterface* msgChannelEntry)
    : Base(KivNotifieeSupplied{}, flags, Kiv::Ptr<FruBase>(xcvr), value, out, msgChannelEntry) {
  notifieeAdapter_ = Kiv::make<KivNboAttrLogSaAdapter_>(this);
  notifieeAdapter_->isWeakReferenceIs(true);
  kivNotifieeAdapterIs(notifieeAdapter_.ptr());
  notifieeAdapter_->notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(xcvr.ptr()));
  notifieeAdapter_->isRegisteredNotifieeIs(true);
}

SA::~KivNboAttrLogSa() {
  if (notifieeAdapter_) {
    releaseNotifiee(notifieeAdapter_);
    kivNotifieeAdapterIs(nullptr);
    notifieeAdapter_ = nullptr;
  }
}

Kiv::Ptr<Xcvr const> SA::notifier() const { return Kiv::Ptr<Xcvr const>(xcvr()); }
Xcvr* SA::xcvr() const noexcept { return static_cast<Xcvr*>(fru()); }
Kiv::Ptr<Flow> SA::flowOut() const { return Kiv::Ptr<Flow>(dynamic_cast<Flow*>(kivFlow())); }

Kiv::Ptr<Kiv::NboAttrLog::FlowOut> SA::flowOutIs(Kiv::Ptr<Out> const& out, Kiv::ConnectDesc const& desc,
                                                 bool b, AttributeId start) {
  return Kiv::make<Flow>(out, this, desc, b, start);
}

void SA::freeResyncState(Kiv::Ptr<BaseFlowOut> const& flow) {
  if (flow && flow->valueIter() && isOwnString(flow->valueIterAttr())) flow->valueIterDel();
  Base::freeResyncState(flow);
}

void SA::onNotificationException(AttributeId attr) {
  settleFailure(
      failedWrite_, isOwnString(attr), [&] { Base::onNotificationException(attr); }, [&] { oweAgain(attr); });
}

void SA::oweAgain(AttributeId attr) {
  auto* f = dynamic_cast<Flow*>(ensureFlow(*this));
  if (!f) return;
  f->dirtyBitIs(
      attr == Xcvr::kIdEepromContentsAttrId ? Flow::kIdEepromContentsBit : Flow::kIdEepromEncodingBit, true);
}

// --- strings ---------------------------------------------------------------------------

void SA::onIdEepromContents() { kivHandleIdEepromContentsSerialize(); }
void SA::onIdEepromEncoding() { kivHandleIdEepromEncodingSerialize(); }

bool SA::kivHandleIdEepromContentsSerialize() {
  if (!xcvr()) return true;
  return serializeString<Flow>(
      *this, StringRow{Xcvr::kIdEepromContentsAttrId, gHandles.idEepromContents},
      [this] { return xcvr()->idEepromContents(); },
      [](Flow& f, bool owed) { f.kivIsIdEepromContentsDirtyIs(owed); });
}

bool SA::kivHandleIdEepromEncodingSerialize() {
  if (!xcvr()) return true;
  return serializeString<Flow>(
      *this, StringRow{Xcvr::kIdEepromEncodingAttrId, gHandles.idEepromEncoding},
      [this] { return xcvr()->idEepromEncoding(); },
      [](Flow& f, bool owed) { f.kivIsIdEepromEncodingDirtyIs(owed); });
}

// --- flow-out, transactions, notifications, orphans ------------------------------------------

AttributeId SA::handleAttrFlowOut(AttributeId start) {
  return walkFlowOut<SA, Flow>(*this, start, std::span<FlowRow<SA> const>(kRows),
                               [this](AttributeId a) { return Base::handleAttrFlowOut(a); });
}

void SA::handleAttrTransaction(AttributeId attr, AttrTransactionType type, unsigned int n) {
  if (!isOwnString(attr)) {
    Base::handleAttrTransaction(attr, type, n);
    return;
  }
  using It = Kiv::String8::Iterator;
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demux = streamDemuxer();
  Kiv::Ptr<Kiv::NboAttrLog::FlowIn> in = transactionFlowIn(*this, demux, attr, type);
  if (!in || in->aid() != attr) return;
  if (type == abort || type == end) {
    Kiv::NboAttrLog::kivFlowInIteratorDel<It>(in.ptr(), attr);
    demux->flowInDel(entityId());
  }
  Kiv::Entity::KivNboAttrLogSa::handleAttrTransaction(attr, type, n);
}

void SA::doNotification(AttributeId attr, void* key) {
  if (attr == Xcvr::kIdEepromContentsAttrId) {
    onIdEepromContents();
  } else if (attr == Xcvr::kIdEepromEncodingAttrId) {
    onIdEepromEncoding();
  } else {
    Base::doNotification(attr, key);
  }
}

void SA::doSerializeOrphan() {
  Xcvr* x = xcvr();
  if (!x) return;
  serializeOrphan(*this, {"Inventory::Xcvr::Xcvr", "Inventory::FruBase", "Inventory::ComponentBase"},
                  [x](Kiv::Ptr<Out> const& o) { Inventory::operator<<(o, x->slotId()); });
}

// --- the notifiee -----------------------------------------------------------------------------

struct XcvrAttrLogAccess {
  static void failed(SA& sa) { sa.failedWrite_ = std::current_exception(); }
  static void forgotten(SA& sa) noexcept { sa.failedWrite_ = nullptr; }
};

SA::KivNboAttrLogSaAdapter_::~KivNboAttrLogSaAdapter_() = default;

void SA::KivNboAttrLogSaAdapter_::onIdEepromContents() {
  forwardCallback<XcvrAttrLogAccess>(xcvrReactor(), [](SA& r) { r.onIdEepromContents(); });
}
void SA::KivNboAttrLogSaAdapter_::onIdEepromEncoding() {
  forwardCallback<XcvrAttrLogAccess>(xcvrReactor(), [](SA& r) { r.onIdEepromEncoding(); });
}

// --- the flow ---------------------------------------------------------------------------------

Flow::FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::StreamAdapter* sa, Kiv::ConnectDesc const& desc,
              bool b, AttributeId start)
    : Base::FlowOut(out, sa, desc, b, start) {
  kivIsIdEepromContentsDirtyIs(start <= Xcvr::kIdEepromContentsAttrId);
  kivIsIdEepromEncodingDirtyIs(start <= Xcvr::kIdEepromEncodingAttrId);
}

Flow::~FlowOut() = default;

bool Flow::hasDirtyAttributes() const {
  return Base::FlowOut::hasDirtyAttributes() || dirtyBit(kIdEepromContentsBit) ||
         dirtyBit(kIdEepromEncodingBit);
}

}  // namespace Inventory::Xcvr
