// Lifecycle helpers shared by the module's attribute-log adapters and
// their notifiees: the release of a notifiee, the keyed transactions of the
// sync mode, the settling of a failed write, the forwarding of a callback,
// the orphan record, the inbound flow of a transaction and the notifiee's
// side of the runtime's notifiee operations.  AdapterBase
// (attrlog/AdapterBase.h) is built on them; the transceiver's adapter,
// whose runtime base is the inventory library's, uses them directly.
// Internal to the module.
//
// Contracts:
//   - releaseNotifiee is safe on a null notifiee and never throws beyond
//     what the notifiee's own setters throw;
//   - the forwarding of callbacks remembers the exception a callback leaves
//     with, for the onNotificationException the dispatch calls next.
#pragma once

#include <Kiv/NboAttrLogDemuxer.h>
#include <Kiv/StreamAdapter.h>

#include <exception>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "attrlog/AdapterCore.h"

namespace Inventory::Xcvr::internal::attrlog {

// Unregisters `notifiee`, detaches it from its entity and makes it forget
// its adapter; does nothing for a null notifiee.  The reference is kept.
template <class Notifiee>
void releaseNotifiee(Kiv::Ptr<Notifiee> const& notifiee) {
  if (!notifiee) return;
  notifiee->isRegisteredNotifieeIs(false);
  notifiee->notifierIs(nullptr);
  notifiee->kivReactorAdapterIs(nullptr);
}

// The adapter's entity as `Entity` (its notifier), or null.
template <class Entity>
Entity* notifierAs(Sa const& sa) noexcept {
  return static_cast<Entity*>(
      const_cast<Kiv::PtrInterface*>(sa.Kiv::PtrInterface::NotifieeConst::notifier()));
}

// Below protocol level 2 and with suppressEcho set, mode 2 holds every
// keyed collection of `keyed` inside a transaction; another mode closes
// only the transactions this adapter opened (`open`), so an adapter made
// outside mode 2 never ends a transaction that did not begin (which would
// delete entries the peer never saw).
inline void applyKeyedSyncMode(Sa& sa, bool& open, std::span<Kiv::AttributeId const> keyed) {
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demux = sa.streamDemuxer();
  if (!demux || demux->protocolLevel() >= 2 || !sa.flag(Kiv::StreamAdapter::kSuppressEchoBit)) return;
  bool const now = sa.syncMode() == Kiv::StreamAdapter::syncModeTransaction;
  if (now == open) return;
  open = now;
  for (Kiv::AttributeId a : keyed) {
    sa.handleAttrTransaction(a, now ? Kiv::StreamAdapter::begin : Kiv::StreamAdapter::end, 0);
  }
}

// onNotificationException of an adapter: takes the remembered failure; with
// none, or when `own` is false, calls `base()`.  A refusal is rethrown to
// the mutator's caller; any other failure calls `oweAgain()`.
template <class Base, class OweAgain>
void settleFailure(std::exception_ptr& failed, bool own, Base&& base, OweAgain&& oweAgain) {
  std::exception_ptr e = std::exchange(failed, nullptr);
  if (!e || !own) {
    base();
    return;
  }
  if (isRefusal(e)) std::rethrow_exception(e);
  oweAgain();
}

// Forwards one notifiee callback to `reactor` (nothing when null).  Any
// earlier failure is forgotten first; an exception leaving the call is
// remembered through `Access::failed(reactor)` and propagates.
template <class Access, class Adapter, class Call>
void forwardCallback(Adapter* reactor, Call&& call) {
  if (!reactor) return;
  // A new callback forgets any earlier failure.
  Access::forgotten(*reactor);
  try {
    call(*reactor);
  } catch (...) {
    Access::failed(*reactor);
    throw;
  }
}

// The orphan record of `sa` on its log, from which the peer creates the
// mirror: `types` as TypeIds (most derived first), `args(o)` writing the
// construction arguments, the entity id; then doThis().  Nothing without
// a log.  The record is rolled back whole when a writer throws.
template <class Args>
void serializeOrphan(Sa& sa, std::initializer_list<std::string_view> types, Args&& args) {
  Kiv::Ptr<Out> out = sa.nboAttrLogOut();
  if (!out) return;
  Kiv::NboAttrLog::MsgHeader const h{
      Kiv::NboAttrLog::kOrphanEntityId, Kiv::NboAttrLog::kOrphanAttrId, true, 0, 0, false};
  Kiv::NboAttrLog::writeRecord(out, h, [&](Kiv::Ptr<Out> const& o) {
    o->currentPayloadSectionIs(Kiv::NboAttrLog::kTypesSection);
    for (std::string_view t : types) o << Kiv::TypeId::of(t);
    o->currentPayloadSectionIs(Kiv::NboAttrLog::kArgumentsSection);
    args(o);
    o->currentPayloadSectionIs(Kiv::NboAttrLog::kIdentitySection);
    o << sa.entityId();
  });
  sa.doThis();
}

// The flow-in a transaction marker on `attr` works with: the one `demux`
// holds for the adapter's entity id (marked as handling the transaction
// when this is the end of its own attribute), or else, for a begin on an
// adapter that is not muted, a new one remembering `attr`; null otherwise.
inline Kiv::Ptr<Kiv::NboAttrLog::FlowIn> transactionFlowIn(Sa& sa,
                                                           Kiv::Ptr<Kiv::NboAttrLog::Demuxer> const& demux,
                                                           Kiv::AttributeId attr,
                                                           Kiv::StreamAdapter::AttrTransactionType type) {
  Kiv::Ptr<Kiv::NboAttrLog::FlowIn> in = demux ? demux->flowIn(sa.entityId()) : nullptr;
  if (in) {
    if (type == Kiv::StreamAdapter::end && attr == in->aid()) in->handlingTransactionIs(true);
  } else if (demux && !sa.flag(Kiv::StreamAdapter::kMutedBit) && type == Kiv::StreamAdapter::begin) {
    in = demux->flowInIs(sa.entityId());
    in->aidIs(attr);
  }
  return in;
}

// A transaction on a string attribute `attr`: only while the entity's
// inbound flow `in` carries that string does anything happen; then an
// abort or end frees its partly received value and removes the flow.
// Answers whether the runtime base is to be told.
inline bool stringTransaction(Sa& sa, Kiv::Ptr<Kiv::NboAttrLog::Demuxer> const& demux,
                              Kiv::Ptr<Kiv::NboAttrLog::FlowIn> const& in, Kiv::AttributeId attr,
                              Kiv::StreamAdapter::AttrTransactionType type) {
  if (!in || in->aid() != attr) return false;
  if (type == Kiv::StreamAdapter::abort || type == Kiv::StreamAdapter::end) {
    Kiv::NboAttrLog::kivFlowInIteratorDel<Kiv::String8::Iterator>(in.ptr(), attr);
    demux->flowInDel(sa.entityId());
  }
  return true;
}

// --- the notifiee's side -----------------------------------------------------
// `Base` is the entity's Notifiee class the adapter's notifiee derives from;
// `reactor` is the notifiee's adapter, null once the adapter has gone.

// hasNotificationActiveIs of a notifiee: its own, then its adapter's unless
// the notifiee is a zombie; nothing when unchanged.
template <class Base, class Notifiee, class Reactor>
void notifieeActiveIs(Notifiee& n, Reactor* reactor, bool active) {
  if (active == n.hasNotificationActive()) return;
  n.Base::hasNotificationActiveIs(active);
  if (reactor && !n.kivMarkedForDeletion()) reactor->hasNotificationActiveIs(active);
}

// kivDoZombieReactors of a notifiee: a zombie stops receiving callbacks
// while it has an entity; nothing when unchanged.
template <class Base, class Notifiee>
void notifieeZombieIs(Notifiee& n, bool zombie) {
  if (zombie == n.kivMarkedForDeletion()) return;
  if (n.notifier()) n.Base::hasNotificationActiveIs(!zombie);
  n.kivMarkedForDeletionIs(zombie);
}

// onZeroReferences of a notifiee: the adapter's, then no more callbacks.
template <class Base, class Notifiee, class Reactor>
void notifieeZeroReferences(Notifiee& n, Reactor* reactor) {
  if (reactor) reactor->onZeroReferences();
  n.Base::hasNotificationActiveIs(false);
}

}  // namespace Inventory::Xcvr::internal::attrlog
