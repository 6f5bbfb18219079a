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
#define VANTRO_XCVR_FORWARD(callback)                   \
  void XcvrAdapter::callback() {                        \
    forward([](Xcvr::GenericIf_& w) { w.callback(); }); \
  }
VANTRO_XCVR_FORWARD(onIsNondestructing)
VANTRO_XCVR_FORWARD(onDescription)
VANTRO_XCVR_FORWARD(onModelName)
VANTRO_XCVR_FORWARD(onVendorType)
VANTRO_XCVR_FORWARD(onHardwareRev)
VANTRO_XCVR_FORWARD(onFirmwareRev)
VANTRO_XCVR_FORWARD(onSerialNum)
VANTRO_XCVR_FORWARD(onMfgName)
VANTRO_XCVR_FORWARD(onMfgDate)
VANTRO_XCVR_FORWARD(onApi)
VANTRO_XCVR_FORWARD(onRequirement)
VANTRO_XCVR_FORWARD(onUNum)
VANTRO_XCVR_FORWARD(onKvn)
VANTRO_XCVR_FORWARD(onComponent)
VANTRO_XCVR_FORWARD(onManagingCellId)
VANTRO_XCVR_FORWARD(onSliceId)
VANTRO_XCVR_FORWARD(onValid)
VANTRO_XCVR_FORWARD(onGenerationId)
VANTRO_XCVR_FORWARD(onIdEepromContents)
VANTRO_XCVR_FORWARD(onIdEepromEncoding)
#undef VANTRO_XCVR_FORWARD

void XcvrAdapter::onDeviation(Kiv::String8 key) {
  forward([&key](Xcvr::GenericIf_& w) { w.onDeviation(key); });
}
void XcvrAdapter::onDeviation() { forwardUnkeyed(Fru::kDeviationAttrId); }

}  // namespace Inventory::Xcvr
