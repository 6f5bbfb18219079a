// The entity side of the attribute log, declared for the entity classes:
// the find, attach and detach of an entity's adapter on a log, one class
// template for the three entities (Slot, SlotDir, Xcvr), whose operations
// <Inventory/Xcvr/AttrLogOperations.def> calls.  Defined and instantiated
// for each entity by the module's attribute log (attrlog/EntityOps.h);
// not for use outside the module.
#pragma once

#include <Kiv/Entity.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/Ptr.h>
#include <Kiv/StreamAdapter.h>

namespace Inventory::Xcvr::internal::attrlog {

// `E` the entity, `A` its adapter class.
template <class E, class A>
struct EntityAttrLog {
  using AdapterPtr = Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>;
  using Bits = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet;

  // The adapter of `e` on `out`, or null.
  static AdapterPtr find(E const& e, Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out);
  // The adapter of `e`, other than `other`, sharing `other`'s message
  // channel, or null.
  static AdapterPtr forMsgChannel(E const& e, AdapterPtr const& other);
  // Finds or creates `e`'s adapter of class A on `out` (a null `out`
  // raises the range exception "null ValidPtr").
  static Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> attach(E& e, Bits flags, unsigned int value,
                                                            Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                            Kiv::PtrInterface* msgChannelEntry);
  // Removes the registration of `e`'s adapter from `out`'s demultiplexer
  // and returns the adapter (not destroyed), or null.
  static AdapterPtr detach(E& e, Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out);
};

}  // namespace Inventory::Xcvr::internal::attrlog
