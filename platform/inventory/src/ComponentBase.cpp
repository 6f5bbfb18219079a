/*
 * Implements the setters of a component's descriptive attributes and the dispatch of changes to
 * the notifiees on its list. A setter passes its field, the new value, an attribute id and a
 * callback to one of two update overloads, which store first and dispatch afterwards, so a
 * callback that reads the component finds the new value. Two attributes have no field here:
 * isNondestructing is kept by the base entity, and zeroReferences is a bare notification.
 */
#include <Inventory/ComponentBase.h>

namespace Inventory {

namespace {

using N = ComponentBase::NotifieeConst;

// One component mutator: store-then-dispatch over the component's list.
template <class T, class U>
void update(ComponentBase const& c, T& field, U&& v, Kiv::AttributeId id, void (N::*callback)()) {
  internal::storeThenDispatch<N>(c.kivNotifieeList(), field, std::forward<U>(v), id, callback);
}

// A string mutator: the attribute log sends these strings in pieces, and a
// value longer than every reader takes is refused here, never stored.
void update(ComponentBase const& c, Kiv::String8& field, Kiv::String8 v, Kiv::AttributeId id,
            void (N::*callback)(), char const* tooLong) {
  // The check must precede the store: when it throws, the field keeps its old value and no
  // notifiee is called.
  internal::requirePiecedString(v, tooLong);
  internal::storeThenDispatch<N>(c.kivNotifieeList(), field, std::move(v), id, callback);
}

}  // namespace

ComponentBase::ComponentBase(Kiv::Name name) : Kiv::Entity(std::move(name)) {}

// Done in the body because notifiees_ still exists there; members are destroyed after it. A
// derived part, such as that of FruBase, is already gone.
ComponentBase::~ComponentBase() { NotifieeConst::kivNotifierDestroyed(notifiees_); }

void ComponentBase::isNondestructingIs(bool nondestructing) {
  // The base keeps this value, so there is no field to hand to update; a repeated value has to be
  // caught here, before it dispatches.
  if (nondestructing == isNondestructing()) return;
  Kiv::Entity::isNondestructingIs(nondestructing);
  internal::dispatchTo<N>(notifiees_, kIsNondestructingAttrId, &N::onIsNondestructing);
}

// The argument is ignored and nothing is stored: two calls with the same value dispatch twice.
void ComponentBase::zeroReferencesIs(bool) {
  internal::dispatchTo<N>(notifiees_, kZeroReferencesAttrId, &N::onZeroReferences);
}

Kiv::String8 ComponentBase::attributeString(Kiv::AttributeId id) const {
  if (char const* name = internal::attrNameOf(kAttrNames, id)) return name;
  return Kiv::Entity::attributeString(id);
}

// The last argument selects the string overload. Without it the call would go through the template
// and skip the length check.
void ComponentBase::descriptionIs(Kiv::String8 v) {
  update(*this, description_, std::move(v), kDescriptionAttrId, &N::onDescription,
         "ComponentBase::description longer than 16777216 bytes not allowed");
}
void ComponentBase::modelNameIs(Kiv::String8 v) {
  update(*this, modelName_, std::move(v), kModelNameAttrId, &N::onModelName,
         "ComponentBase::modelName longer than 16777216 bytes not allowed");
}
void ComponentBase::vendorTypeIs(Kiv::String8 v) {
  update(*this, vendorType_, std::move(v), kVendorTypeAttrId, &N::onVendorType,
         "ComponentBase::vendorType longer than 16777216 bytes not allowed");
}
void ComponentBase::hardwareRevIs(Kiv::String8 v) {
  update(*this, hardwareRev_, std::move(v), kHardwareRevAttrId, &N::onHardwareRev,
         "ComponentBase::hardwareRev longer than 16777216 bytes not allowed");
}
void ComponentBase::firmwareRevIs(Kiv::String8 v) {
  update(*this, firmwareRev_, std::move(v), kFirmwareRevAttrId, &N::onFirmwareRev,
         "ComponentBase::firmwareRev longer than 16777216 bytes not allowed");
}
void ComponentBase::serialNumIs(Kiv::String8 v) {
  update(*this, serialNum_, std::move(v), kSerialNumAttrId, &N::onSerialNum,
         "ComponentBase::serialNum longer than 16777216 bytes not allowed");
}
void ComponentBase::mfgNameIs(Kiv::String8 v) {
  update(*this, mfgName_, std::move(v), kMfgNameAttrId, &N::onMfgName,
         "ComponentBase::mfgName longer than 16777216 bytes not allowed");
}
void ComponentBase::mfgDateIs(Kiv::String8 v) {
  update(*this, mfgDate_, std::move(v), kMfgDateAttrId, &N::onMfgDate,
         "ComponentBase::mfgDate longer than 16777216 bytes not allowed");
}
void ComponentBase::apiIs(Kiv::String8 v) {
  update(*this, api_, std::move(v), kApiAttrId, &N::onApi,
         "ComponentBase::api longer than 16777216 bytes not allowed");
}
void ComponentBase::requirementIs(Requirement v) {
  update(*this, requirement_, v, kRequirementAttrId, &N::onRequirement);
}
void ComponentBase::uNumIs(unsigned short v) { update(*this, uNum_, v, kUNumAttrId, &N::onUNum); }

// Kiv::internal::TypedNotifiee's destructor unlinks the notifiee from its
// component's list (unless the runtime has marked it for deletion); it
// works on the list link alone, so it may run after this part is gone.
ComponentBase::NotifieeConst::~NotifieeConst() = default;
char const ComponentBase::NotifieeConst::kivNotifieeTag = 0;
// Matches the tag's address, not its value. The void pointer refers to this class and must be cast
// back to exactly this type.
void* ComponentBase::NotifieeConst::kivNotifieeAs(void const* tag) noexcept {
  return tag == &kivNotifieeTag ? this : nullptr;
}
ComponentBase::Notifiee::~Notifiee() = default;

}  // namespace Inventory
