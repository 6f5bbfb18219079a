#include "generic/EntityGenericIf.h"

namespace Inventory::Xcvr {

namespace {
namespace eg = internal::entity_generic;
using Component = Inventory::ComponentBase;
using Fru = Inventory::FruBase;

// The transceiver's own attributes; the inherited ones are the base
// type's generic interface's.
constexpr eg::AttrRow<Xcvr> kRows[] = {
#define VANTRO_IDENTITY(Name, name, Type, Get, Id) \
  {Xcvr::k##Name##AttrId, #name, &eg::scalarOp<&Xcvr::name>, nullptr},
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  {Xcvr::k##Name##AttrId, #name, &eg::scalarOp<&Xcvr::name, &Xcvr::name##Is>, nullptr},
#include <Inventory/Xcvr/XcvrAttributes.def>
};

}  // namespace

std::span<Xcvr::GenericIf_::Row const> const Xcvr::GenericIf_::kAttributes = kRows;

// Every attribute in identifier order: the component's, the unit's (with
// the deviation collection), then the transceiver's own.
Xcvr::GenericIf_::Reactor const Xcvr::GenericIf_::kReactors[] = {
    {kIsNondestructingAttrId, &GenericIf_::onIsNondestructing, nullptr},
#define VANTRO_BASE_SCALAR(Name, name, Owner) {Owner::k##Name##AttrId, &GenericIf_::on##Name, nullptr},
#define VANTRO_BASE_COLLECTION(Name, name, Owner, Key) \
  {Owner::k##Name##AttrId, nullptr, &GenericIf_::name##Step},
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) {k##Name##AttrId, &GenericIf_::on##Name, nullptr},
#include <Inventory/Xcvr/XcvrAttributes.def>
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
#define VANTRO_BASE_SCALAR(Name, name, Owner) \
  void Xcvr::GenericIf_::on##Name() { scalarChanged(Owner::k##Name##AttrId); }
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  void Xcvr::GenericIf_::on##Name() { scalarChanged(k##Name##AttrId); }
#include <Inventory/Xcvr/XcvrAttributes.def>

// The key state of the deviation collection is the inventory base
// library's (FruBase::NotifieeConst), with a string key.
void Xcvr::GenericIf_::onDeviation(Kiv::String8 key) {
  Adapter& a = *kivAdapter();
  a.kivDeviationKeyIs(key);
  keyChanged(Fru::kDeviationAttrId, a.kivDeviationFlagPtr(), key);
}
void Xcvr::GenericIf_::onDeviation() { onAttribute(Fru::kDeviationAttrId); }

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
#define VANTRO_BASE_SCALAR(Name, name, Owner) \
  void XcvrAdapter::on##Name() { forwardTo<&GenericIf_::on##Name>(); }
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  void XcvrAdapter::on##Name() { forwardTo<&GenericIf_::on##Name>(); }
#include <Inventory/Xcvr/XcvrAttributes.def>

void XcvrAdapter::onDeviation(Kiv::String8 key) {
  forward([&key](Xcvr::GenericIf_& w) { w.onDeviation(key); });
}
void XcvrAdapter::onDeviation() { forwardUnkeyed(Fru::kDeviationAttrId); }

}  // namespace Inventory::Xcvr
