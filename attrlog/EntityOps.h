// The entity side of the attribute log, shared by Slot, SlotDir and Xcvr:
// finding, attaching and detaching an entity's adapter on a log, and the
// definition of EntityAttrLog (<Inventory/Xcvr/AttrLogEntity.h>), which
// each adapter's source instantiates for its entity.  Internal to the
// module.
//
// `A` is the entity's adapter class, `E` the entity; the entity's notifiee
// list is walked from its head, where the adapters' notifiees stand.
#pragma once

#include <Inventory/FruBaseAttrLog.h>
#include <Inventory/Xcvr/AttrLogEntity.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/NboAttrLogDemuxer.h>
#include <Kiv/StreamAdapter.h>

namespace Inventory::Xcvr::internal::attrlog {

using AdapterPtr = Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>;

// The demultiplexer of `out`'s paired inbound side, or null.
inline Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demuxOf(Kiv::NboAttrLog::Out const* out) {
  if (!out) return nullptr;
  Kiv::Ptr<Kiv::NboAttrLog::In> in = out->reverseLog();
  return in ? Kiv::demuxFor(in) : nullptr;
}

// The adapter of `e` on `out` (see Inventory::internal::nboAttrLogSaInList).
template <class E>
AdapterPtr adapterOf(E const& e, Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  return Inventory::internal::nboAttrLogSaInList(e.kivNotifieeList(), &e, out);
}

// The adapter of `e`, other than `other`, that shares `other`'s message
// channel: assigned id, its log's inbound side selected, and either the
// same entry or, for a null entry, a unified id (or no entry either).
template <class E>
AdapterPtr adapterForMsgChannel(E const& e, AdapterPtr const& other) {
  Kiv::PtrInterface* const m = other ? other->msgChannelEntry() : nullptr;
  for (auto* n = e.kivNotifieeList().head(); n; n = static_cast<decltype(n)>(n->listRawNext())) {
    Kiv::PtrInterface::NotifieeConst* r = n->kivRawReactor();
    if (!r || !r->isStreamAdapter()) continue;
    auto* sa = dynamic_cast<Kiv::Entity::KivNboAttrLogSa*>(r);
    if (!sa || sa == other.ptr() || !sa->entityId().isAssigned()) continue;
    Kiv::NboAttrLog::Out const* own = sa->nboAttrLogOut().ptr();
    Kiv::Ptr<Kiv::NboAttrLog::In> in = own ? own->reverseLog() : nullptr;
    if (!in || !in->selected()) continue;
    if ((!m && sa->hasUnifiedEntityId()) || sa->msgChannelEntry() == m) return AdapterPtr(sa);
  }
  return nullptr;
}

// Removes the registration of `e`'s adapter on `out` from the log's
// demultiplexer and returns the adapter; null without a demultiplexer or
// an adapter.
template <class E>
AdapterPtr detachAdapter(E& e, Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demux = demuxOf(out.ptr());
  if (!demux) return nullptr;
  AdapterPtr sa = e.kivNboAttrLogSa(out);
  if (!sa) return nullptr;
  if (sa->entityId().isAssigned()) {
    Kiv::Ptr<Kiv::StreamAdapter> reg = demux->reactor(sa->entityId());
    if (reg.ptr() == sa.ptr()) demux->reactorDel(sa->entityId());
  }
  return sa;
}

// Finds or creates `e`'s adapter of class A on `out`.  An adapter of A
// already there only has its notification bits replaced by `flags`; one of
// another class is detached first.
template <class A, class E>
Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> attachAdapter(E& e,
                                                          Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags,
                                                          unsigned int value,
                                                          Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                          Kiv::PtrInterface* msgChannelEntry) {
  using Bits = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet;
  if (!out) Kiv::throwNullValidPtr();
  Kiv::Ptr<Kiv::NboAttrLog::Out const> const key(out.ptr());
  AdapterPtr existing = e.kivNboAttrLogSa(key);
  if (auto* mine = dynamic_cast<A*>(existing.ptr())) {
    Bits const mask = Bits::notificationBitMask();
    if ((mine->kiv_bitSet() & mask) != (flags & mask)) mine->kivFlags().notificationFlagsIs(flags);
    return existing;
  }
  if (existing) e.kivNboAttrLogSaDel(key);
  Kiv::Ptr<A> sa = Kiv::make<A>(flags, Kiv::Ptr<E>(&e), value, out, msgChannelEntry);
  sa->hasNotificationActiveIs(true);
  return Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa>(AdapterPtr(sa));
}

template <class E, class A>
AdapterPtr EntityAttrLog<E, A>::find(E const& e, Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  return adapterOf(e, out);
}
template <class E, class A>
AdapterPtr EntityAttrLog<E, A>::forMsgChannel(E const& e, AdapterPtr const& other) {
  return adapterForMsgChannel(e, other);
}
template <class E, class A>
Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> EntityAttrLog<E, A>::attach(
    E& e, Bits flags, unsigned int value, Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
    Kiv::PtrInterface* msgChannelEntry) {
  return attachAdapter<A>(e, flags, value, out, msgChannelEntry);
}
template <class E, class A>
AdapterPtr EntityAttrLog<E, A>::detach(E& e, Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  return detachAdapter(e, out);
}

// Instantiated once, in each entity's adapter source.
extern template struct EntityAttrLog<Slot, Slot::KivNboAttrLogSa>;
extern template struct EntityAttrLog<SlotDir, SlotDir::KivNboAttrLogSa>;
extern template struct EntityAttrLog<Xcvr, Xcvr::KivNboAttrLogSa>;

}  // namespace Inventory::Xcvr::internal::attrlog
