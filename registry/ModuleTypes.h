// The seven types this library defines, as one table.
//
// Everything that lists the module's types derives from kModuleTypes: the
// load-time registration and the `.kiv.type` section text
// (Registration.cpp), the type-name lookup and the warm-up requests of the
// schema declaration (SchemaDeclaration.cpp).  Names come from the schema
// tables (schema/Schema.h); this table adds only each type's descriptor
// accessor.  Constant data: nothing here runs.
#pragma once

#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>
#include <Kiv/KivType.h>

#include <cstddef>
#include <string_view>

#include "schema/Schema.h"

namespace Inventory::Xcvr::internal {

struct ModuleType {
  schema::TypeIndex index;
  Kiv::KivType* (*descriptor)();  // the type's _fwkType(): made on first request

  constexpr std::string_view fullName() const noexcept { return schema::type(index).fullName; }
};

// In TypeIndex order, which is also the registration order.
inline constexpr ModuleType kModuleTypes[] = {
    {schema::TypeIndex::MboDevice, &_fwkType_MboDevice},
    {schema::TypeIndex::XcvrSlotCapabilities, &XcvrSlotCapabilities::_fwkType},
    {schema::TypeIndex::LaneId, &LaneId::_fwkType},
    {schema::TypeIndex::ChannelDesc, &ChannelDesc::_fwkType},
    {schema::TypeIndex::Xcvr, &Xcvr::_fwkType},
    {schema::TypeIndex::Slot, &Slot::_fwkType},
    {schema::TypeIndex::SlotDir, &SlotDir::_fwkType},
};

constexpr bool moduleTypesFollowTypeIndex() {
  if (std::size(kModuleTypes) != schema::kTypeCount) return false;
  for (std::size_t i = 0; i < std::size(kModuleTypes); ++i) {
    if (static_cast<std::size_t>(kModuleTypes[i].index) != i) return false;
  }
  return true;
}
static_assert(moduleTypesFollowTypeIndex());

}  // namespace Inventory::Xcvr::internal
