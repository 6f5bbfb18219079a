// The lifecycle shared by the module's attribute-log adapters and their
// notifiees (Slot::KivNboAttrLogSa, SlotDir::KivNboAttrLogSa and, where its
// inventory base allows, Xcvr::KivNboAttrLogSa).  Internal to the module.
//
// Each adapter owns one notifiee (`Notifiee`, its KivNboAttrLogSaAdapter_)
// registered on the entity; the notifiee points back by a raw pointer that
// the adapter clears before it goes.  The templates below are the bodies of
// the adapter operations that only differ by the entity's type; each
// adapter's override is a one-line call, so every name and override stays
// where the adapter's header declares it.
//
// Contracts:
//   - attachNotifiee leaves nothing registered when the initial sync mode
//     throws (the notifiee is unregistered, detached and forgets the
//     adapter); the exception propagates;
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

// The constructor body of an adapter on a runtime base: makes and registers
// the notifiee (held weakly by the entity), marks the adapter weak when flag
// bit 6 asks for it, keeps `entity` as the notifier (sa.notifierIs) and runs
// `applySyncMode()`.  When that throws, the notifiee is released again.
template <class Notifiee, class Adapter, class ApplySync>
void attachNotifiee(Adapter& sa, Kiv::Ptr<Notifiee>& notifiee, Kiv::PtrInterface const* entity,
                    ApplySync&& applySyncMode) {
  notifiee = Kiv::make<Notifiee>(&sa);
  notifiee->isRegisteredNotifieeIs(true);
  notifiee->isWeakReferenceIs(true);
  if (sa.flag(Kiv::StreamAdapter::kWeakRefBit)) sa.isWeakReferenceIs(true);
  sa.isRegisteredNotifieeIs(false);
  sa.notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(entity));
  try {
    applySyncMode();
  } catch (...) {
    releaseNotifiee(notifiee);
    throw;
  }
}

// The destructor body: the adapter no longer counts as weak (so its
// notifier is not released twice), then the notifiee is released and
// dropped.
template <class Notifiee>
void detachNotifiee(Sa& sa, Kiv::Ptr<Notifiee>& notifiee) {
  sa.isWeakReferenceIs(false);
  releaseNotifiee(notifiee);
  notifiee = nullptr;
}

// The adapter's entity as `Entity` (its notifier), or null.
template <class Entity>
Entity* notifierAs(Sa const& sa) noexcept {
  return static_cast<Entity*>(
      const_cast<Kiv::PtrInterface*>(sa.Kiv::PtrInterface::NotifieeConst::notifier()));
}

// notifierIs of an adapter: hands `n` (when it is an `Entity`, null
// otherwise) to the notifiee, then keeps it as the adapter's notifier,
// giving back the reference a weak adapter must not hold.  The adapter
// itself is never registered.
template <class Entity, class Notifiee>
void notifierIsTyped(Sa& sa, Kiv::Ptr<Notifiee> const& notifiee, Kiv::Ptr<Kiv::PtrInterface const> const& n) {
  Entity const* typed = dynamic_cast<Entity const*>(n.ptr());
  if (notifiee) notifiee->notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(typed));
  if (typed != notifierAs<Entity>(sa)) {
    sa.Kiv::PtrInterface::NotifieeConst::notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(typed));
    if (sa.isWeakReference() && typed) typed->deleteRef();
  }
  sa.isRegisteredNotifieeIs(false);
}

// hasNotificationActiveIs of an adapter: the runtime's, then the notifiee's;
// nothing when unchanged.
template <class Notifiee>
void notificationActiveIs(Sa& sa, Kiv::Ptr<Notifiee> const& notifiee, bool active) {
  if (active == sa.hasNotificationActive()) return;
  sa.Kiv::Entity::KivNboAttrLogSa::hasNotificationActiveIs(active);
  if (notifiee) notifiee->hasNotificationActiveIs(active);
}

// kivDoZombieReactors of an adapter: the notifiee first, then the runtime;
// nothing when unchanged.
template <class Notifiee>
void zombieReactorsIs(Sa& sa, Kiv::Ptr<Notifiee> const& notifiee, bool zombie) {
  if (zombie == sa.kivMarkedForDeletion()) return;
  if (notifiee) notifiee->kivDoZombieReactors(zombie);
  sa.Kiv::Entity::KivNboAttrLogSa::kivDoZombieReactors(zombie);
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
  writeRecordWith(out, h, [&](Kiv::Ptr<Out> const& o) {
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

// The lifecycle an entity's own adapter class `SA` (of entity `E`, whose
// notifier accessor is `entity()`) shares with the others, written once in
// the adapter's source: construction (the notifiee attached, the sync mode
// applied) and destruction, the typed notifier and flow, and the notifiee
// operations passed on to its notifiee; syncModeIs applies the mode after
// the base.  The adapter supplies notifieeAdapter_ and applySyncMode().
#define VANTRO_ATTRLOG_ADAPTER_LIFECYCLE(E, entity)                                                         \
  SA::KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<E> const& e, unsigned int value, Kiv::Ptr<Out> const& out, \
                      Kiv::PtrInterface* msgChannelEntry)                                                   \
      : Kiv::Entity::KivNboAttrLogSa(flags, value, out, msgChannelEntry) {                                  \
    attachNotifiee(*this, notifieeAdapter_, e.ptr(), [this] { applySyncMode(); });                          \
  }                                                                                                         \
  SA::~KivNboAttrLogSa() { detachNotifiee(*this, notifieeAdapter_); }                                       \
  Kiv::Ptr<E const> SA::notifier() const { return Kiv::Ptr<E const>(entity()); }                            \
  E* SA::entity() const noexcept { return notifierAs<E>(*this); }                                           \
  Kiv::Entity const* SA::kivNotifierEntity() const { return entity(); }                                     \
  Kiv::Entity* SA::kivNotifierEntity() { return entity(); }                                                 \
  Kiv::Ptr<Flow> SA::flowOut() const { return Kiv::Ptr<Flow>(flowOf<Flow>(*this)); }                        \
  void SA::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) {                                         \
    notifierIsTyped<E>(*this, notifieeAdapter_, n);                                                         \
  }                                                                                                         \
  void SA::hasNotificationActiveIs(bool active) { notificationActiveIs(*this, notifieeAdapter_, active); }  \
  void SA::kivDoZombieReactors(bool zombie) { zombieReactorsIs(*this, notifieeAdapter_, zombie); }          \
  void SA::syncModeIs(SyncMode mode) {                                                                      \
    Kiv::Entity::KivNboAttrLogSa::syncModeIs(mode);                                                         \
    applySyncMode();                                                                                        \
  }
