#include <Inventory/ComponentBase.h>
#include <Inventory/Port.h>

namespace Inventory {

Port::Port(Kiv::Name name) : Kiv::Entity(std::move(name)) {}

Port::~Port() { NotifieeConst::kivNotifierDestroyed(notifiees_); }

void Port::descriptionIs(Kiv::String8 v) {
  // Sent in pieces like every other long string: a value no reader takes
  // is refused here, never stored.
  internal::requirePiecedString(v, "Port::description longer than 16777216 bytes not allowed");
  internal::storeThenDispatch<NotifieeConst>(notifiees_, description_, std::move(v), kDescriptionAttrId,
                                             &NotifieeConst::onDescription);
}

Kiv::String8 Port::attributeString(Kiv::AttributeId id) const {
  if (id == kDescriptionAttrId) return "description";
  return Kiv::Entity::attributeString(id);
}

Port::NotifieeConst::~NotifieeConst() = default;
Port::Notifiee::~Notifiee() = default;

}  // namespace Inventory
