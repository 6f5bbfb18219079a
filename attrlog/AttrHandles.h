// The attribute handles the attribute-log adapters hand to the runtime when
// a write is refused (doThrowReadOnly), one per logged attribute of each
// entity, expanded from the entity's attribute list
// (<Inventory/Xcvr/*Attributes.def>).
//
// The attribute log owns them; the registry fills them once, when the
// library is loaded (registry/Registration.cpp), so nothing below the
// registry needs to include it.  Process-wide plain pointers, never
// changed after that; they hold no reference (the type's schema keeps the
// attributes alive).  A handle is null when its attribute was not declared
// at load time (the reactor was not ready).
//
// Threads: written by the loader's thread before any other code of the
// module runs, read-only afterwards.
#pragma once

#include <Kiv/KivType.h>

namespace Inventory::Xcvr::internal {

// isNondestructing (the runtime's, logged by every adapter), then one
// handle per attribute of the list, named after the attribute.
struct SlotAttrHandles {
  Kiv::KivAttr const* isNondestructing = nullptr;
#define VANTRO_ATTRIBUTE(Name, name, Id) Kiv::KivAttr const* name = nullptr;
#include <Inventory/Xcvr/SlotAttributes.def>
};

struct SlotDirAttrHandles {
  Kiv::KivAttr const* isNondestructing = nullptr;
#define VANTRO_ATTRIBUTE(Name, name, Id) Kiv::KivAttr const* name = nullptr;
#include <Inventory/Xcvr/SlotDirAttributes.def>
};

// The transceiver's own attributes only: the inherited ones are the
// inventory base library's.
struct XcvrAttrHandles {
#define VANTRO_ATTRIBUTE(Name, name, Id) Kiv::KivAttr const* name = nullptr;
#include <Inventory/Xcvr/XcvrAttributes.def>
};

}  // namespace Inventory::Xcvr::internal

// C linkage so that a process that loads the library with dlopen can find
// them by name.
extern "C" {
extern Inventory::Xcvr::internal::XcvrAttrHandles vantroXcvrAttrHandles;
extern Inventory::Xcvr::internal::SlotAttrHandles vantroSlotAttrHandles;
extern Inventory::Xcvr::internal::SlotDirAttrHandles vantroSlotDirAttrHandles;
}
