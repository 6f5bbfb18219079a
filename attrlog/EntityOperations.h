// The definitions of the attribute-log operations each entity declares
// through <Inventory/Xcvr/AttrLogOperations.def>, written once:
// VANTRO_ATTRLOG_ENTITY_OPERATIONS(E, Adapter) in the adapter's source
// (namespace Inventory::Xcvr) defines them for entity `E`, whose adapter
// class is `Adapter`, as calls into attrlog/EntityOps.h.  The rules (null
// answers, the "null ValidPtr" refusal, removal without destruction) are
// those functions'.
#pragma once

#include "attrlog/EntityOps.h"

// Gives an entity its lookup, attach and detach members, which work in a loop with the shared
// templates: attachAdapter calls back into kivNboAttrLogSa to find an adapter already on the log,
// and into kivNboAttrLogSaDel when that one is of another class; detachAdapter repeats the lookup.
// A change to one member therefore alters the others. The const lookup casts const away to pick
// the non-const overload, since the same call on a const object would select itself and recurse
// without end; adapterOf takes the entity as const, so the cast modifies nothing. Adapter matters
// only to attaching, where it decides between reuse and replacement.
#define VANTRO_ATTRLOG_ENTITY_OPERATIONS(E, Adapter)                                                         \
  bool E::kivHasAttrLogInterface() const { return true; }                                                    \
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> E::kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) \
      const {                                                                                                \
    return const_cast<E*>(this)->kivNboAttrLogSa(out);                                                       \
  }                                                                                                          \
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> E::kivNboAttrLogSa(                                                 \
      Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {                                                     \
    return internal::attrlog::adapterOf(*this, out);                                                         \
  }                                                                                                          \
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> E::kivNboAttrLogSaForMsgChannel(                                    \
      Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const& other) const {                                           \
    return internal::attrlog::adapterForMsgChannel(*this, other);                                            \
  }                                                                                                          \
  Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> E::kivNboAttrLogSaIs(                                          \
      Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags, unsigned int value,                                \
      Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* msgChannelEntry) {                       \
    return internal::attrlog::attachAdapter<Adapter>(*this, flags, value, out, msgChannelEntry);             \
  }                                                                                                          \
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> E::kivNboAttrLogSaDel(                                              \
      Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {                                                     \
    return internal::attrlog::detachAdapter(*this, out);                                                     \
  }
