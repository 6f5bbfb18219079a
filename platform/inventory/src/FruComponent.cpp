/*
 * Defines a named entity type that reports having an attribute-log interface.
 */
#include <Inventory/FruComponent.h>

namespace Inventory {

FruComponent::FruComponent(Kiv::Name name) : Kiv::Entity(std::move(name)) {}
FruComponent::~FruComponent() = default;

bool FruComponent::kivHasAttrLogInterface() const { return true; }

}  // namespace Inventory
