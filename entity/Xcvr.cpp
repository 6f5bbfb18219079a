/*
 * Binds a transceiver entity to its slot id, and turns each change of its own scalars into a
 * callback on those inherited-list notifiees that answer to the NotifieeConst tag.
 */
#include <Inventory/Xcvr/Xcvr.h>

#include "entity/Dispatch.h"
#include "entity/RuntimeOps.h"
#include "schema/Schema.h"

namespace Inventory::Xcvr {

namespace {
using schema::TypeIndex;
// Each row becomes a compile-time check, so an identifier that differs between the class and the
// schema stops the build.
#define VANTRO_ATTRIBUTE(Name, name, Id) \
  static_assert(Xcvr::k##Name##AttrId == schema::attributeId(TypeIndex::Xcvr, #name));
#include <Inventory/Xcvr/XcvrAttributes.def>
}  // namespace

Xcvr::Xcvr(Inventory::SlotId slotId) : Inventory::FruBase(Kiv::Name()), slotId_(slotId) {}

// idEepromEncoding, idEepromContents, then the unit base.
Xcvr::~Xcvr() = default;

Kiv::String8 Xcvr::attributeString(Kiv::AttributeId id) const {
  return internal::attributeString<Inventory::FruBase>(*this, TypeIndex::Xcvr, kSlotIdAttrId, id);
}

Kiv::String8 Xcvr::kivChildKey() const { return Kiv::String8(); }

// The notifiees live in the inherited component list; only those that are
// Xcvr::NotifieeConst hear the transceiver's own changes.
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log)                                              \
  void Xcvr::name##Changed() {                                                                           \
    internal::notifyChange<NotifieeConst>(kivNotifieeList(), k##Name##AttrId, &NotifieeConst::on##Name); \
  }
#include <Inventory/Xcvr/XcvrAttributes.def>

Xcvr::Notifiee::~Notifiee() = default;

// Only the address identifies the type; the value is not read.
char const Xcvr::NotifieeConst::kivNotifieeTag = 0;
void* Xcvr::NotifieeConst::kivNotifieeAs(void const* tag) noexcept {
  // The void pointer is this class's own `this`, so it is valid only for its own tag; other tags
  // go up to the base.
  return tag == &kivNotifieeTag ? this : Inventory::FruBase::NotifieeConst::kivNotifieeAs(tag);
}

}  // namespace Inventory::Xcvr
