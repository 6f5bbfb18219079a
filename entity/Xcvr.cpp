#include <Inventory/Xcvr/Xcvr.h>

#include "schema/Schema.h"

namespace Inventory::Xcvr {

namespace {
using schema::TypeIndex;
static_assert(Xcvr::kSlotIdAttrId == schema::attributeId(TypeIndex::Xcvr, "slotId"));
static_assert(Xcvr::kIdEepromContentsAttrId == schema::attributeId(TypeIndex::Xcvr, "idEepromContents"));
static_assert(Xcvr::kIdEepromEncodingAttrId == schema::attributeId(TypeIndex::Xcvr, "idEepromEncoding"));
}  // namespace

Xcvr::Xcvr(Inventory::SlotId slotId) : Inventory::FruBase(Kiv::Name()), slotId_(slotId) {}

// idEepromEncoding, idEepromContents, then the unit base.
Xcvr::~Xcvr() = default;

Kiv::String8 Xcvr::attributeString(Kiv::AttributeId id) const {
  if (id >= kSlotIdAttrId) {
    if (char const* name = schema::attributeName(TypeIndex::Xcvr, id)) return name;
  }
  return Inventory::FruBase::attributeString(id);
}

Kiv::String8 Xcvr::kivChildKey() const { return Kiv::String8(); }
bool Xcvr::kivHasAttrLogInterface() const { return true; }

void Xcvr::idEepromContentsIs(Kiv::String8 v) {
  Inventory::internal::storeThenDispatch<NotifieeConst>(kivNotifieeList(), idEepromContents_, std::move(v),
                                                        kIdEepromContentsAttrId,
                                                        &NotifieeConst::onIdEepromContents);
}

void Xcvr::idEepromEncodingIs(Kiv::String8 v) {
  Inventory::internal::storeThenDispatch<NotifieeConst>(kivNotifieeList(), idEepromEncoding_, std::move(v),
                                                        kIdEepromEncodingAttrId,
                                                        &NotifieeConst::onIdEepromEncoding);
}

Xcvr::Notifiee::~Notifiee() = default;

}  // namespace Inventory::Xcvr
