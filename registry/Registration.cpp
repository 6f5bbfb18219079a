// The module's registration with the runtime when the library is loaded.

#include "registry/Registration.h"

#include "registry/Types.h"

extern "C" {
Inventory::Xcvr::internal::XcvrAttrHandles vantroXcvrAttrHandles;
Inventory::Xcvr::internal::SlotAttrHandles vantroSlotAttrHandles;
Inventory::Xcvr::internal::SlotDirAttrHandles vantroSlotDirAttrHandles;
}

namespace Inventory::Xcvr {

namespace {

// The names of the types this library defines, for tools that inspect the
// library file.  One array keeps the names in this order in the section.
[[gnu::used, gnu::section(".kiv.type")]] char const kKivTypeNames[] =
    "Inventory::Xcvr::SlotDir\0"
    "Inventory::Xcvr::Slot\0"
    "Inventory::Xcvr::Xcvr\0"
    "Inventory::Xcvr::ChannelDesc\0"
    "Inventory::Xcvr::LaneId\0"
    "Inventory::Xcvr::XcvrSlotCapabilities\0"
    "Inventory::Xcvr::MboDevice";

struct HandleEntry {
  char const* name;
  Kiv::KivAttr const** target;
};

void cacheHandles(Kiv::KivType const* type, std::initializer_list<HandleEntry> entries) {
  for (HandleEntry const& e : entries) *e.target = type->attr(Kiv::Name(e.name));
}

void registerModule() {
  using internal::SlotAttrHandles;
  struct TypeEntry {
    Kiv::KivType* (*get)();
    char const* fullName;
  };
  static constexpr TypeEntry kTypes[] = {
      {&_fwkType_MboDevice, "Inventory::Xcvr::MboDevice"},
      {&XcvrSlotCapabilities::_fwkType, "Inventory::Xcvr::XcvrSlotCapabilities"},
      {&LaneId::_fwkType, "Inventory::Xcvr::LaneId"},
      {&ChannelDesc::_fwkType, "Inventory::Xcvr::ChannelDesc"},
      {&Xcvr::_fwkType, "Inventory::Xcvr::Xcvr"},
      {&Slot::_fwkType, "Inventory::Xcvr::Slot"},
      {&SlotDir::_fwkType, "Inventory::Xcvr::SlotDir"},
  };
  for (TypeEntry const& t : kTypes) {
    Kiv::KivType* type = t.get();
    Kiv::KivType::typeNodeIs(type, Kiv::Name(t.fullName));
    if (t.get == &Xcvr::_fwkType) {
      auto& h = vantroXcvrAttrHandles;
      cacheHandles(type, {{"idEepromContents", &h.idEepromContents}, {"idEepromEncoding", &h.idEepromEncoding}});
    } else if (t.get == &Slot::_fwkType) {
      auto& h = vantroSlotAttrHandles;
      cacheHandles(type, {{"isNondestructing", &h.isNondestructing},
                          {"derivedName", &h.derivedName},
                          {"mboDevice", &h.mboDevice},
                          {"smbusDeviceId", &h.smbusDeviceId},
                          {"mdioPortAddress", &h.mdioPortAddress},
                          {"xcvr", &h.xcvr},
                          {"port", &h.port},
                          {"xcvrSlotCapabilities", &h.xcvrSlotCapabilities},
                          {"laneToChannelMapping", &h.laneToChannelMapping},
                          {"scaledXcvrRxTraceLength", &h.scaledXcvrRxTraceLength},
                          {"scaledXcvrTxTraceLength", &h.scaledXcvrTxTraceLength}});
    } else if (t.get == &SlotDir::_fwkType) {
      auto& h = vantroSlotDirAttrHandles;
      cacheHandles(type, {{"isNondestructing", &h.isNondestructing}, {"xcvrSlot", &h.xcvrSlot}, {"xum", &h.xum}});
    }
  }
  kivInitVantro();
}

// Runs once per process, under the loader, before any other code of the
// module.  Exceptions from the runtime are not caught.
struct Registration {
  Registration() { registerModule(); }
} const gRegistration;

}  // namespace

}  // namespace Inventory::Xcvr
