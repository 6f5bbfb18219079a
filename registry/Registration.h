// Attribute handles cached when the library is loaded.
//
// Process-wide plain pointers, set once by the module's static initialiser
// and never changed.  They hold no reference: the type's schema keeps the
// attributes alive.  The outbound attribute-log adapters hand them to the
// runtime when a write is refused.  A handle is null when its attribute was
// not declared at load time (the reactor was not ready).
#pragma once

#include <Kiv/KivType.h>

namespace Inventory::Xcvr::internal {

struct XcvrAttrHandles {
  Kiv::KivAttr const* idEepromContents = nullptr;
  Kiv::KivAttr const* idEepromEncoding = nullptr;
};

struct SlotAttrHandles {
  Kiv::KivAttr const* isNondestructing = nullptr;
  Kiv::KivAttr const* derivedName = nullptr;
  Kiv::KivAttr const* mboDevice = nullptr;
  Kiv::KivAttr const* smbusDeviceId = nullptr;
  Kiv::KivAttr const* mdioPortAddress = nullptr;
  Kiv::KivAttr const* xcvr = nullptr;
  Kiv::KivAttr const* port = nullptr;
  Kiv::KivAttr const* xcvrSlotCapabilities = nullptr;
  Kiv::KivAttr const* laneToChannelMapping = nullptr;
  Kiv::KivAttr const* scaledXcvrRxTraceLength = nullptr;
  Kiv::KivAttr const* scaledXcvrTxTraceLength = nullptr;
};

struct SlotDirAttrHandles {
  Kiv::KivAttr const* isNondestructing = nullptr;
  Kiv::KivAttr const* xcvrSlot = nullptr;
  Kiv::KivAttr const* xum = nullptr;
};

}  // namespace Inventory::Xcvr::internal

// C linkage so that a process that loads the library with dlopen can find
// them by name.
extern "C" {
extern Inventory::Xcvr::internal::XcvrAttrHandles vantroXcvrAttrHandles;
extern Inventory::Xcvr::internal::SlotAttrHandles vantroSlotAttrHandles;
extern Inventory::Xcvr::internal::SlotDirAttrHandles vantroSlotDirAttrHandles;
}
