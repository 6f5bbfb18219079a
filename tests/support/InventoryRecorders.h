// Recording observers of the inventory base types' callbacks, for the
// tests of the component and unit bases and of the transceiver (whose
// notifiee derives from the unit's).  Each callback is recorded under its
// own name (Recording::rec); a failure report as "<tag>:exception(<id>)".
#pragma once

#include <Inventory/ComponentBase.h>
#include <Inventory/FruBase.h>
#include <Kiv/String8.h>

#include <string>
#include <utility>

#include "tests/support/Log.h"

namespace vantro::test {

// Base: Inventory::ComponentBase::Notifiee or a notifiee derived from it.
template <class Base>
class ComponentRecorder : public Base, public Recording {
 public:
  ComponentRecorder(Log* log, std::string tag) : Recording(log, std::move(tag)) {}

  void onIsNondestructing() override { rec("onIsNondestructing"); }
  void onDescription() override { rec("onDescription"); }
  void onModelName() override { rec("onModelName"); }
  void onVendorType() override { rec("onVendorType"); }
  void onHardwareRev() override { rec("onHardwareRev"); }
  void onFirmwareRev() override { rec("onFirmwareRev"); }
  void onSerialNum() override { rec("onSerialNum"); }
  void onMfgName() override { rec("onMfgName"); }
  void onMfgDate() override { rec("onMfgDate"); }
  void onApi() override { rec("onApi"); }
  void onRequirement() override { rec("onRequirement"); }
  void onUNum() override { rec("onUNum"); }
  void onZeroReferences() override { rec("onZeroReferences"); }
  void onNotificationException(Kiv::AttributeId id) override { recException(id); }
};

// Base: Inventory::FruBase::Notifiee or a notifiee derived from it.
template <class Base>
class FruRecorder : public ComponentRecorder<Base> {
 public:
  using ComponentRecorder<Base>::ComponentRecorder;

  void onKvn() override { this->rec("onKvn"); }
  void onDeviation(Kiv::String8 key) override { this->rec("onDeviation(" + key.str() + ")"); }
  void onDeviationkivImmediate() override { this->rec("onDeviationkivImmediate"); }
  void onDeviation() override { this->rec("onDeviation()"); }
  void onComponent() override { this->rec("onComponent"); }
  void onManagingCellId() override { this->rec("onManagingCellId"); }
  void onSliceId() override { this->rec("onSliceId"); }
  void onValid() override { this->rec("onValid"); }
  void onGenerationId() override { this->rec("onGenerationId"); }
};

}  // namespace vantro::test
