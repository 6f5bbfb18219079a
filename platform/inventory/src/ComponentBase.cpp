#include <Inventory/ComponentBase.h>

namespace Inventory {

namespace {

using N = ComponentBase::NotifieeConst;

// One component mutator: store-then-dispatch over the component's list.
template <class T, class U>
void update(ComponentBase const& c, T& field, U&& v, Kiv::AttributeId id, void (N::*callback)()) {
  internal::storeThenDispatch<N>(c.kivNotifieeList(), field, std::forward<U>(v), id, callback);
}

}  // namespace

ComponentBase::ComponentBase(Kiv::Name name) : Kiv::Entity(std::move(name)) {}

ComponentBase::~ComponentBase() { NotifieeConst::kivNotifierDestroyed(notifiees_); }

void ComponentBase::isNondestructingIs(bool nondestructing) {
  if (nondestructing == isNondestructing()) return;
  Kiv::Entity::isNondestructingIs(nondestructing);
  internal::dispatchTo<N>(notifiees_, kIsNondestructingAttrId, &N::onIsNondestructing);
}

void ComponentBase::zeroReferencesIs(bool) {
  internal::dispatchTo<N>(notifiees_, kZeroReferencesAttrId, &N::onZeroReferences);
}

Kiv::String8 ComponentBase::attributeString(Kiv::AttributeId id) const {
  if (char const* name = internal::attrNameOf(kAttrNames, id)) return name;
  return Kiv::Entity::attributeString(id);
}

void ComponentBase::descriptionIs(Kiv::String8 v) {
  update(*this, description_, std::move(v), kDescriptionAttrId, &N::onDescription);
}
void ComponentBase::modelNameIs(Kiv::String8 v) {
  update(*this, modelName_, std::move(v), kModelNameAttrId, &N::onModelName);
}
void ComponentBase::vendorTypeIs(Kiv::String8 v) {
  update(*this, vendorType_, std::move(v), kVendorTypeAttrId, &N::onVendorType);
}
void ComponentBase::hardwareRevIs(Kiv::String8 v) {
  update(*this, hardwareRev_, std::move(v), kHardwareRevAttrId, &N::onHardwareRev);
}
void ComponentBase::firmwareRevIs(Kiv::String8 v) {
  update(*this, firmwareRev_, std::move(v), kFirmwareRevAttrId, &N::onFirmwareRev);
}
void ComponentBase::serialNumIs(Kiv::String8 v) {
  update(*this, serialNum_, std::move(v), kSerialNumAttrId, &N::onSerialNum);
}
void ComponentBase::mfgNameIs(Kiv::String8 v) {
  update(*this, mfgName_, std::move(v), kMfgNameAttrId, &N::onMfgName);
}
void ComponentBase::mfgDateIs(Kiv::String8 v) {
  update(*this, mfgDate_, std::move(v), kMfgDateAttrId, &N::onMfgDate);
}
void ComponentBase::apiIs(Kiv::String8 v) { update(*this, api_, std::move(v), kApiAttrId, &N::onApi); }
void ComponentBase::requirementIs(Requirement v) {
  update(*this, requirement_, v, kRequirementAttrId, &N::onRequirement);
}
void ComponentBase::uNumIs(unsigned short v) { update(*this, uNum_, v, kUNumAttrId, &N::onUNum); }

// Kiv::internal::TypedNotifiee's destructor unlinks the notifiee from its
// component's list (unless the runtime has marked it for deletion); it
// works on the list link alone, so it may run after this part is gone.
ComponentBase::NotifieeConst::~NotifieeConst() = default;
char const ComponentBase::NotifieeConst::kivNotifieeTag = 0;
void* ComponentBase::NotifieeConst::kivNotifieeAs(void const* tag) noexcept {
  return tag == &kivNotifieeTag ? this : nullptr;
}
ComponentBase::Notifiee::~Notifiee() = default;

}  // namespace Inventory
