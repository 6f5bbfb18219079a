#include <Inventory/Port.h>

namespace Inventory {

Port::Port(Kiv::Name name) : Kiv::Entity(std::move(name)) {}
Port::~Port() = default;

void Port::descriptionIs(Kiv::String8 v) { description_ = std::move(v); }

Kiv::String8 Port::attributeString(Kiv::AttributeId id) const {
  if (id == kDescriptionAttrId) return "description";
  return Kiv::Entity::attributeString(id);
}

}  // namespace Inventory
