// The canonical text dump of an inventory: every attribute of every entity,
// read through the generic interface and written in the system's text
// forms, one line each, entity by entity (a directory, then each of its
// slots in collection order, each followed by its transceiver).
//
// Two inventories are in step exactly when their dumps are equal: the dump
// lists what the type descriptors declare, so no attribute is forgotten,
// and entity references print as paths, which match when both sides file
// their entities under the same names.
#pragma once

#include <Kiv/Entity.h>

#include <string>

namespace vantro::tools {

// The dump of `root` and of the entities it holds.  Never throws for a
// refused read: the runtime's message stands in the line instead.
std::string canonicalDump(Kiv::Entity const& root);

// The dump of one entity's own attributes (no children), as canonicalDump
// writes it; the inspection shell's `show`.  Attributes the generic
// interface cannot read (the runtime's bookkeeping) are left out.
std::string entityDump(Kiv::Entity const& e);

}  // namespace vantro::tools
