#include "generic/EntityGenericIf.h"

namespace Inventory::Xcvr {

namespace {
namespace eg = internal::entity_generic;
using Component = Inventory::ComponentBase;
using Fru = Inventory::FruBase;

// The transceiver's own attributes; the inherited ones are the base
// type's generic interface's.
constexpr eg::AttrRow<Xcvr> kRows[] = {
    {Xcvr::kSlotIdAttrId, "slotId", &eg::scalarOp<&Xcvr::slotId>, nullptr},
    {Xcvr::kIdEepromContentsAttrId, "idEepromContents",
     &eg::scalarOp<&Xcvr::idEepromContents, &Xcvr::idEepromContentsIs>, nullptr},
    {Xcvr::kIdEepromEncodingAttrId, "idEepromEncoding",
     &eg::scalarOp<&Xcvr::idEepromEncoding, &Xcvr::idEepromEncodingIs>, nullptr},
};

}  // namespace

std::span<Xcvr::GenericIf_::Row const> const Xcvr::GenericIf_::kAttributes = kRows;

// Every attribute in identifier order: the component's, the unit's (with
// the deviation collection), then the transceiver's own.
Xcvr::GenericIf_::Reactor const Xcvr::GenericIf_::kReactors[] = {
    {kIsNondestructingAttrId, &GenericIf_::onIsNondestructing, nullptr},
    {Component::kDescriptionAttrId, &GenericIf_::onDescription, nullptr},
    {Component::kModelNameAttrId, &GenericIf_::onModelName, nullptr},
    {Component::kVendorTypeAttrId, &GenericIf_::onVendorType, nullptr},
    {Component::kHardwareRevAttrId, &GenericIf_::onHardwareRev, nullptr},
    {Component::kFirmwareRevAttrId, &GenericIf_::onFirmwareRev, nullptr},
    {Component::kSerialNumAttrId, &GenericIf_::onSerialNum, nullptr},
    {Component::kMfgNameAttrId, &GenericIf_::onMfgName, nullptr},
    {Component::kMfgDateAttrId, &GenericIf_::onMfgDate, nullptr},
    {Component::kApiAttrId, &GenericIf_::onApi, nullptr},
    {Component::kRequirementAttrId, &GenericIf_::onRequirement, nullptr},
    {Component::kUNumAttrId, &GenericIf_::onUNum, nullptr},
    {Fru::kKvnAttrId, &GenericIf_::onKvn, nullptr},
    {Fru::kDeviationAttrId, nullptr, &GenericIf_::deviationStep},
    {Fru::kComponentAttrId, &GenericIf_::onComponent, nullptr},
    {Fru::kManagingCellIdAttrId, &GenericIf_::onManagingCellId, nullptr},
    {Fru::kSliceIdAttrId, &GenericIf_::onSliceId, nullptr},
    {Fru::kValidAttrId, &GenericIf_::onValid, nullptr},
    {Fru::kGenerationIdAttrId, &GenericIf_::onGenerationId, nullptr},
    {kIdEepromContentsAttrId, &GenericIf_::onIdEepromContents, nullptr},
    {kIdEepromEncodingAttrId, &GenericIf_::onIdEepromEncoding, nullptr},
};

// --- wrapper ----------------------------------------------------------------

Xcvr::GenericIf_::GenericIf_(Kiv::Ptr<Xcvr> const& xcvr, bool isConst) : EntityWrapper(isConst) {
  attach(xcvr);
}
Xcvr::GenericIf_::~GenericIf_() = default;

void Xcvr::GenericIf_::handleNotification(Kiv::ActivityConfig* config) { handleReactors(config, kReactors); }

void Xcvr::GenericIf_::deviationStep(GenericIf_& w, bool unkeyed) {
  Adapter& a = *w.kivAdapter();
  w.deferredCollectionStep(Fru::kDeviationAttrId, *a.kivDeviationFlagPtr(), unkeyed, [&w, &a] {
    Kiv::String8 const key = a.kivDeviationKey();
    w.onDeviation(key);
  });
}

void Xcvr::GenericIf_::onIsNondestructing() { quietChanged(kIsNondestructingAttrId); }
void Xcvr::GenericIf_::onDescription() { scalarChanged(Component::kDescriptionAttrId); }
void Xcvr::GenericIf_::onModelName() { scalarChanged(Component::kModelNameAttrId); }
void Xcvr::GenericIf_::onVendorType() { scalarChanged(Component::kVendorTypeAttrId); }
void Xcvr::GenericIf_::onHardwareRev() { scalarChanged(Component::kHardwareRevAttrId); }
void Xcvr::GenericIf_::onFirmwareRev() { scalarChanged(Component::kFirmwareRevAttrId); }
void Xcvr::GenericIf_::onSerialNum() { scalarChanged(Component::kSerialNumAttrId); }
void Xcvr::GenericIf_::onMfgName() { scalarChanged(Component::kMfgNameAttrId); }
void Xcvr::GenericIf_::onMfgDate() { scalarChanged(Component::kMfgDateAttrId); }
void Xcvr::GenericIf_::onApi() { scalarChanged(Component::kApiAttrId); }
void Xcvr::GenericIf_::onRequirement() { scalarChanged(Component::kRequirementAttrId); }
void Xcvr::GenericIf_::onUNum() { scalarChanged(Component::kUNumAttrId); }
void Xcvr::GenericIf_::onKvn() { scalarChanged(Fru::kKvnAttrId); }
// The key state of the deviation collection is the inventory base
// library's (FruBase::NotifieeConst), with a string key.
void Xcvr::GenericIf_::onDeviation(Kiv::String8 key) {
  Adapter& a = *kivAdapter();
  a.kivDeviationKeyIs(key);
  keyChanged(Fru::kDeviationAttrId, a.kivDeviationFlagPtr(), key);
}
void Xcvr::GenericIf_::onDeviation() { onAttribute(Fru::kDeviationAttrId); }
void Xcvr::GenericIf_::onComponent() { scalarChanged(Fru::kComponentAttrId); }
void Xcvr::GenericIf_::onManagingCellId() { scalarChanged(Fru::kManagingCellIdAttrId); }
void Xcvr::GenericIf_::onSliceId() { scalarChanged(Fru::kSliceIdAttrId); }
void Xcvr::GenericIf_::onValid() { scalarChanged(Fru::kValidAttrId); }
void Xcvr::GenericIf_::onGenerationId() { scalarChanged(Fru::kGenerationIdAttrId); }
void Xcvr::GenericIf_::onIdEepromContents() { scalarChanged(kIdEepromContentsAttrId); }
void Xcvr::GenericIf_::onIdEepromEncoding() { scalarChanged(kIdEepromEncodingAttrId); }

// --- adapter ----------------------------------------------------------------

using XcvrAdapter = Xcvr::GenericIf_::GenericIf_Adapter_;

Kiv::Ptr<XcvrAdapter> XcvrAdapter::GenericIf_Adapter_Is(Kiv::Ptr<Xcvr> const& xcvr,
                                                        Kiv::Ptr<Xcvr::GenericIf_> const& wrapper) {
  // Registration and attachment are the inventory base library's notifiee
  // operations (ComponentBase::NotifieeConst).
  return create<GenericIf_Adapter_>(xcvr, wrapper);
}
XcvrAdapter::~GenericIf_Adapter_() = default;

// Each entity callback is the wrapper's callback of the same name.
void XcvrAdapter::onIsNondestructing() { forwardTo<&GenericIf_::onIsNondestructing>(); }
void XcvrAdapter::onDescription() { forwardTo<&GenericIf_::onDescription>(); }
void XcvrAdapter::onModelName() { forwardTo<&GenericIf_::onModelName>(); }
void XcvrAdapter::onVendorType() { forwardTo<&GenericIf_::onVendorType>(); }
void XcvrAdapter::onHardwareRev() { forwardTo<&GenericIf_::onHardwareRev>(); }
void XcvrAdapter::onFirmwareRev() { forwardTo<&GenericIf_::onFirmwareRev>(); }
void XcvrAdapter::onSerialNum() { forwardTo<&GenericIf_::onSerialNum>(); }
void XcvrAdapter::onMfgName() { forwardTo<&GenericIf_::onMfgName>(); }
void XcvrAdapter::onMfgDate() { forwardTo<&GenericIf_::onMfgDate>(); }
void XcvrAdapter::onApi() { forwardTo<&GenericIf_::onApi>(); }
void XcvrAdapter::onRequirement() { forwardTo<&GenericIf_::onRequirement>(); }
void XcvrAdapter::onUNum() { forwardTo<&GenericIf_::onUNum>(); }
void XcvrAdapter::onKvn() { forwardTo<&GenericIf_::onKvn>(); }
void XcvrAdapter::onComponent() { forwardTo<&GenericIf_::onComponent>(); }
void XcvrAdapter::onManagingCellId() { forwardTo<&GenericIf_::onManagingCellId>(); }
void XcvrAdapter::onSliceId() { forwardTo<&GenericIf_::onSliceId>(); }
void XcvrAdapter::onValid() { forwardTo<&GenericIf_::onValid>(); }
void XcvrAdapter::onGenerationId() { forwardTo<&GenericIf_::onGenerationId>(); }
void XcvrAdapter::onIdEepromContents() { forwardTo<&GenericIf_::onIdEepromContents>(); }
void XcvrAdapter::onIdEepromEncoding() { forwardTo<&GenericIf_::onIdEepromEncoding>(); }

void XcvrAdapter::onDeviation(Kiv::String8 key) {
  forward([&key](Xcvr::GenericIf_& w) { w.onDeviation(key); });
}
void XcvrAdapter::onDeviation() { forwardUnkeyed(Fru::kDeviationAttrId); }

}  // namespace Inventory::Xcvr
