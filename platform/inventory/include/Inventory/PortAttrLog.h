// Inventory::Port::KivNboAttrLogSa: the attribute-log adapter of a port.
//
// A port replicates no attributes of its own through records: it is
// announced once, by its orphan record, and found afterwards through its
// entity id (the slots' port entries carry that id).  The orphan record:
//
//   section 1 (types)      TypeId of "Inventory::Port"
//   section 3 (arguments)  the port's name, its description (whole strings)
//   section 4 (identity)   the adapter's entity id
//
// On the peer the port type's descriptor makes the port from section 3
// (Port::_fwkType()->newEntity(in, ...)), and the demultiplexer binds its
// adapter to the sender's id.
//
// Ownership: the adapter holds its port by a counted reference unless flag
// bit 6 is set (then the runtime's weak-notifiee table tells it when the
// port goes).  The demultiplexer holds the adapter under its id.
//
// Threads: used by the thread that owns the port and the log; nothing
// here locks.
#pragma once

#include <Inventory/Port.h>
#include <Kiv/StreamAdapter.h>

namespace Inventory {

class Port::KivNboAttrLogSa : public Kiv::Entity::KivNboAttrLogSa {
 public:
  using Kiv_BitSet = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet;

  KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<Port> const& port, unsigned int value,
                  Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* msgChannelEntry);
  ~KivNboAttrLogSa() override;

  // The port (null once a weakly held port is gone).
  Port* port() const noexcept;

  // Writes the orphan record above, then doThis().  No log: nothing.
  void doSerializeOrphan() override;
};

}  // namespace Inventory
