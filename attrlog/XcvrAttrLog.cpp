/*
 * Carries a transceiver's attribute changes to one log by splitting the work by identifier: those
 * with a row in kRows are handled here, and the rest go to the inventory base's adapter. A change
 * reaches the notifiee, which forwards it to the adapter's on-callback. What is still owed is kept
 * as bits in the flow, which the flow-out walk visits through the same kRows table. A failed write
 * is parked in failedWrite_ until onNotificationException settles it, so the notifiee, the adapter
 * and the flow must agree on the rows.
 */
#include "attrlog/XcvrAttrLog.h"

#include <Kiv/NboAttrLogDemuxer.h>

#include <utility>

#include "attrlog/AdapterCore.h"
#include "attrlog/AdapterLifecycle.h"
#include "attrlog/AttrHandles.h"
#include "attrlog/AttributeRows.h"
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

// Whether `a` is one of the transceiver's own attributes (the rest are the
// inventory base's).
bool isOwn(AttributeId a) {
  // The identity has no row, so it counts as not own and its calls go to the base.
  for (FlowRow<SA> const& row : kRows) {
    if (row.id == a) return true;
  }
  return false;
}

}  // namespace

// --- the entity's operations --------------------------------------------------

template struct internal::attrlog::EntityAttrLog<Xcvr, SA>;

// --- construction and lifecycle -----------------------------------------------

SA::KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<Xcvr> const& xcvr, unsigned int value,
                    Kiv::Ptr<Out> const& out, Kiv::PtrInterface* msgChannelEntry)
    : Base(KivNotifieeSupplied{}, flags, Kiv::Ptr<FruBase>(xcvr), value, out, msgChannelEntry) {
  // The base was constructed with KivNotifieeSupplied, so this body has to provide the notifiee.
  // The base receives a raw pointer, while notifieeAdapter_ holds the reference.
  notifieeAdapter_ = Kiv::make<KivNboAttrLogSaAdapter_>(this);
  notifieeAdapter_->isWeakReferenceIs(true);
  kivNotifieeAdapterIs(notifieeAdapter_.ptr());
  // Registered before it meets the transceiver: it goes straight into the
  // list, and a weak notifiee outside every list (which the process-wide
  // table of weak watchers must track) it never is.
  notifieeAdapter_->isRegisteredNotifieeIs(true);
  notifieeAdapter_->notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(xcvr.ptr()));
}

SA::~KivNboAttrLogSa() {
  // The base's destructor runs after this one, so its raw pointer is cleared before the reference
  // behind it is dropped.
  if (notifieeAdapter_) {
    releaseNotifiee(notifieeAdapter_);
    kivNotifieeAdapterIs(nullptr);
    notifieeAdapter_ = nullptr;
  }
}

Kiv::Ptr<Xcvr const> SA::notifier() const { return Kiv::Ptr<Xcvr const>(xcvr()); }
// The downcast holds because the constructor passes the base an Xcvr as its FruBase.
Xcvr* SA::xcvr() const noexcept { return static_cast<Xcvr*>(fru()); }
Kiv::Ptr<Flow> SA::flowOut() const { return Kiv::Ptr<Flow>(dynamic_cast<Flow*>(kivFlow())); }

Kiv::Ptr<Kiv::NboAttrLog::FlowOut> SA::flowOutIs(Kiv::Ptr<Out> const& out, Kiv::ConnectDesc const& desc,
                                                 bool b, AttributeId start) {
  // Creating the derived class here is what lets the dynamic_cast in flowOut() and oweAgain()
  // succeed.
  return Kiv::make<Flow>(out, this, desc, b, start);
}

void SA::freeResyncState(Kiv::Ptr<BaseFlowOut> const& flow) {
  // The iterator may belong to an inherited attribute, in which case it is left for the base call
  // below.
  if (flow && flow->valueIter() && isOwn(flow->valueIterAttr())) flow->valueIterDel();
  Base::freeResyncState(flow);
}

void SA::onNotificationException(AttributeId attr) {
  settleFailure(
      failedWrite_, isOwn(attr), [&] { Base::onNotificationException(attr); }, [&] { oweAgain(attr); });
}

void SA::oweAgain(AttributeId attr) {
  // Without a flow of this class there is no bit to set, and the call does nothing.
  auto* f = dynamic_cast<Flow*>(ensureFlow(*this));
  if (!f) return;
  for (FlowRow<SA> const& row : kRows) {
    if (row.id == attr) f->dirtyBitIs(row.dirtyBit, true);
  }
}

// --- strings ---------------------------------------------------------------------------

#define VANTRO_ATTRLOG_CALLBACK_string(Name, name, Type, Id) \
  VANTRO_ATTRLOG_STRING_CALLBACK(Name, name, Id, xcvr)
// The Log column selects the callback macro by token pasting, so a new kind of row needs a macro
// with that suffix in scope.
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  VANTRO_ATTRLOG_CALLBACK_##Log(Name, name, Type, Id)
#include <Inventory/Xcvr/XcvrAttributes.def>
#undef VANTRO_ATTRLOG_CALLBACK_string

// --- flow-out, transactions, notifications, orphans ------------------------------------------

AttributeId SA::handleAttrFlowOut(AttributeId start) {
  return walkFlowOut<SA, Flow>(*this, start, std::span<FlowRow<SA> const>(kRows),
                               [this](AttributeId a) { return Base::handleAttrFlowOut(a); });
}

void SA::handleAttrTransaction(AttributeId attr, AttrTransactionType type, unsigned int n) {
  if (!isOwn(attr)) {
    Base::handleAttrTransaction(attr, type, n);
    return;
  }
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demux = streamDemuxer();
  Kiv::Ptr<Kiv::NboAttrLog::FlowIn> in = transactionFlowIn(*this, demux, attr, type);
  switch (attr) {
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) VANTRO_TRANSACTION_##Log(Id)
#include <Inventory/Xcvr/XcvrAttributes.def>
    default:
      break;
  }
  // Calls the entity's adapter directly, passing over the inventory base's override, which handles
  // the identifiers that returned early above.
  Kiv::Entity::KivNboAttrLogSa::handleAttrTransaction(attr, type, n);
}

void SA::doNotification(AttributeId attr, void* key) {
  switch (attr) {
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  case Id:                                                  \
    on##Name();                                             \
    return;
#include <Inventory/Xcvr/XcvrAttributes.def>
    default:
      // The key matters to the base alone; the transceiver's own rows are scalars and ignore it.
      Base::doNotification(attr, key);
  }
}

void SA::doSerializeOrphan() {
  Xcvr* x = xcvr();
  // With no transceiver there is no slotId to write, so no record is sent.
  if (!x) return;
  serializeOrphan(*this, {"Inventory::Xcvr::Xcvr", "Inventory::FruBase", "Inventory::ComponentBase"},
                  [x](Kiv::Ptr<Out> const& o) { Inventory::operator<<(o, x->slotId()); });
}

// --- the notifiee -----------------------------------------------------------------------------

struct XcvrAttrLogAccess {
  // Must run inside a catch handler; elsewhere std::current_exception() yields null and the
  // failure would be lost.
  static void failed(SA& sa) { sa.failedWrite_ = std::current_exception(); }
  static void forgotten(SA& sa) noexcept { sa.failedWrite_ = nullptr; }
};

SA::KivNboAttrLogSaAdapter_::~KivNboAttrLogSaAdapter_() = default;

// Only the transceiver's own callbacks are expanded here; the inherited ones come from
// KivForwardingNotifiee.
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log)                         \
  void SA::KivNboAttrLogSaAdapter_::on##Name() {                                    \
    forwardCallback<XcvrAttrLogAccess>(xcvrReactor(), [](SA& r) { r.on##Name(); }); \
  }
#include <Inventory/Xcvr/XcvrAttributes.def>

// --- the flow ---------------------------------------------------------------------------------

Flow::FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::StreamAdapter* sa, Kiv::ConnectDesc const& desc,
              bool b, AttributeId start)
    : Base::FlowOut(out, sa, desc, b, start) {
  // With start 516, the bit of 515 is cleared and that of 516 set; a start of 515 or lower sets
  // both.
  for (FlowRow<SA> const& row : kRows) dirtyBitIs(row.dirtyBit, row.id >= start);
}

Flow::~FlowOut() = default;

bool Flow::hasDirtyAttributes() const {
  // Inherited and own attributes are tracked separately, so both must be clear before the flow
  // counts as having nothing to send.
  if (Base::FlowOut::hasDirtyAttributes()) return true;
  for (FlowRow<SA> const& row : kRows) {
    if (dirtyBit(row.dirtyBit)) return true;
  }
  return false;
}

}  // namespace Inventory::Xcvr
