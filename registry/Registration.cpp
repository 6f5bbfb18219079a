// The module's registration with the runtime when the library is loaded.

#include "registry/Registration.h"

#include <span>

#include "registry/Types.h"
#include "schema/Schema.h"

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

// One cached handle: the attribute's name and where its handle is kept.
struct HandleEntry {
  char const* name;
  Kiv::KivAttr const** target;
};

constexpr auto& gXcvr = vantroXcvrAttrHandles;
constexpr auto& gSlot = vantroSlotAttrHandles;
constexpr auto& gSlotDir = vantroSlotDirAttrHandles;

// The handles cached per type, in lookup order.
constexpr HandleEntry kXcvrHandles[] = {
    {"idEepromContents", &gXcvr.idEepromContents},
    {"idEepromEncoding", &gXcvr.idEepromEncoding},
};
constexpr HandleEntry kSlotHandles[] = {
    {"isNondestructing", &gSlot.isNondestructing},
    {"derivedName", &gSlot.derivedName},
    {"mboDevice", &gSlot.mboDevice},
    {"smbusDeviceId", &gSlot.smbusDeviceId},
    {"mdioPortAddress", &gSlot.mdioPortAddress},
    {"xcvr", &gSlot.xcvr},
    {"port", &gSlot.port},
    {"xcvrSlotCapabilities", &gSlot.xcvrSlotCapabilities},
    {"laneToChannelMapping", &gSlot.laneToChannelMapping},
    {"scaledXcvrRxTraceLength", &gSlot.scaledXcvrRxTraceLength},
    {"scaledXcvrTxTraceLength", &gSlot.scaledXcvrTxTraceLength},
};
constexpr HandleEntry kSlotDirHandles[] = {
    {"isNondestructing", &gSlotDir.isNondestructing},
    {"xcvrSlot", &gSlotDir.xcvrSlot},
    {"xum", &gSlotDir.xum},
};

// The module's types in registration order, each with the handles cached
// from its attribute tree.
struct TypeEntry {
  Kiv::KivType* (*get)();
  schema::TypeIndex index;
  std::span<HandleEntry const> handles;
};
constexpr TypeEntry kTypes[] = {
    {&_fwkType_MboDevice, schema::TypeIndex::MboDevice, {}},
    {&XcvrSlotCapabilities::_fwkType, schema::TypeIndex::XcvrSlotCapabilities, {}},
    {&LaneId::_fwkType, schema::TypeIndex::LaneId, {}},
    {&ChannelDesc::_fwkType, schema::TypeIndex::ChannelDesc, {}},
    {&Xcvr::_fwkType, schema::TypeIndex::Xcvr, kXcvrHandles},
    {&Slot::_fwkType, schema::TypeIndex::Slot, kSlotHandles},
    {&SlotDir::_fwkType, schema::TypeIndex::SlotDir, kSlotDirHandles},
};

// A misspelt handle name would leave its handle null for good.
constexpr bool handlesNameDeclaredAttributes() {
  for (TypeEntry const& t : kTypes) {
    for (HandleEntry const& h : t.handles) {
      if (schema::attributeIndexOf(t.index, h.name) == schema::kNotFound) return false;
    }
  }
  return true;
}
static_assert(handlesNameDeclaredAttributes());

// The first descriptor request runs the schema routine, which declares the
// whole schema when the reactor is ready; the handles are looked up after
// that, so they are null only for attributes that were not declared.
void registerModule() {
  for (TypeEntry const& t : kTypes) {
    Kiv::KivType* type = t.get();
    Kiv::KivType::typeNodeIs(type, Kiv::Name(schema::type(t.index).fullName));
    for (HandleEntry const& h : t.handles) *h.target = type->attr(Kiv::Name(h.name));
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
