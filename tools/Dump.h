// The canonical dump of an inventory: every attribute of every entity,
// read through the generic interface and written in the system's text
// forms, one line each, entity by entity: a directory, then each of its
// slots by slot number, each followed by its transceiver, then the ports
// the slots refer to, by name.  Collection entries are listed by key
// (numbers in numeric order), whatever order the collection keeps.
//
// Two inventories are in step exactly when their dumps are equal: the dump
// lists what the type descriptors declare, so no attribute is forgotten,
// and entity references print as paths, which match when both sides file
// their entities under the same names.  The dumped directory and the ports
// are listed without their parent links (where each process files them is
// its own business); a port is listed with the slots that refer to it.
//
// The JSON form carries the same content in a stable shape (one object):
//   {"format": "vantro-dump", "version": 1, "entities": [ENTITY, ...]}
//   ENTITY    = {"path": "/xcvrSlots/xcvrSlot[1]",       the path, plain
//                "ref": "'/xcvrSlots/xcvrSlot[1]'",      its text form
//                "type": "Slot",                         the type's short name
//                "attributes": [ATTRIBUTE, ...],         descriptor order
//                "referredBy": [{"ref": "'/xcvrSlots/xcvrSlot[1]'",
//                                "attribute": "port", "key": "1"}, ...]}
//                                                        ports only
//   ATTRIBUTE = {"name": "derivedName", "value": "'Ethernet1'"}     a scalar
//             | {"name": "port", "entries": [{"key": "1", "value": "'/Ethernet1'"}, ...]}
//             | {"name": "...", "error": "the runtime's message"}  a refused read
// Every key and value is the system's text form as a JSON string, so that
// a script can hand it back to the inspection shell unchanged.  Bytes
// outside printable ASCII (which text forms escape themselves) are written
// as \u00XX.  Members are always in the order shown.
#pragma once

#include <Kiv/Entity.h>

#include <string>
#include <string_view>
#include <vector>

namespace vantro::tools {

// The dump of `root` and of the entities it holds.  Never throws for a
// refused read: the runtime's message stands in the line instead.
std::string canonicalDump(Kiv::Entity const& root);
std::string canonicalDumpJson(Kiv::Entity const& root);

// The dump of one entity's own attributes (no children), as canonicalDump
// writes it; the inspection shell's `show`.  Attributes the generic
// interface cannot read (the runtime's bookkeeping) are left out.  For a
// port, `scope` (a directory, or null) is searched for the slots that
// refer to it.
std::string entityDump(Kiv::Entity const& e, Kiv::Entity const* scope = nullptr);
std::string entityJson(Kiv::Entity const& e, Kiv::Entity const* scope = nullptr);

// The ports the slots of directory `dir` refer to, by name, each once.
std::vector<Kiv::Ptr<Kiv::Entity>> referencedPorts(Kiv::Entity const& dir);

// Where the slots of directory `dir` refer to `port`: the slot's text form
// and the key of the port entry, in slot order.
struct PortReference {
  std::string slot;
  std::string attribute;
  std::string key;
};
std::vector<PortReference> referencesTo(Kiv::Entity const& port, Kiv::Entity const& dir);

// `s` as a JSON string, quotes included.
std::string jsonQuoted(std::string_view s);

}  // namespace vantro::tools
