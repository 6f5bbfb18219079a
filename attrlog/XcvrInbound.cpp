// Xcvr::KivNboAttrLogSa::handleAttrDeserialization: the transceiver's rows,
// its own attributes (expanded from its attribute list) and every one it
// inherits from the inventory base library (written here, as that
// library's writer sends them).  The shared steps are
// attrlog/CommonInbound.h's.
//
// Payload of each row, in read order:
//   6        bool                       isNondestructing
//   258..266 one string piece           description .. api (table below)
//   267      u32                        requirement (unknown numbers counted, kept)
//   268      u16                        uNum
//   386      one string piece           kvn
//   ±387     string key [, bool]        deviation entry / removal
//   388      string name, entity ref    component (the directory may be none;
//            (a Kiv::Dir), u64 id       the id is left for the child echo)
//   -388     nothing                    component removed
//   389      u16                        managingCellId
//   390      one string piece           sliceId
//   391      bool                       valid
//   392      u32                        generationId
//   515, 516 one string piece           idEepromContents, idEepromEncoding (the list)
// Every other identifier (514 slotId among them) goes to the runtime base.
#include <Inventory/BaseTypes.h>
#include <Inventory/FruBase.h>
#include <Inventory/FruBaseAttrLog.h>
#include <Inventory/Requirement.h>
#include <Inventory/Xcvr/Xcvr.h>

#include "attrlog/CommonInbound.h"
#include "attrlog/XcvrAttrLog.h"

namespace Inventory::Xcvr {

namespace {

using namespace internal::attrlog::inbound;
using Adapter = Xcvr::KivNboAttrLogSa;

// The inherited string attributes: the mutator applied and the adapter's
// callback that re-announces.
struct StringAttr {
  AttributeId id;
  void (Xcvr::*apply)(Kiv::String8);
  void (Adapter::*announce)();
};
constexpr StringAttr kStrings[] = {
    {Inventory::ComponentBase::kDescriptionAttrId, &Xcvr::descriptionIs, &Adapter::onDescription},
    {Inventory::ComponentBase::kModelNameAttrId, &Xcvr::modelNameIs, &Adapter::onModelName},
    {Inventory::ComponentBase::kVendorTypeAttrId, &Xcvr::vendorTypeIs, &Adapter::onVendorType},
    {Inventory::ComponentBase::kHardwareRevAttrId, &Xcvr::hardwareRevIs, &Adapter::onHardwareRev},
    {Inventory::ComponentBase::kFirmwareRevAttrId, &Xcvr::firmwareRevIs, &Adapter::onFirmwareRev},
    {Inventory::ComponentBase::kSerialNumAttrId, &Xcvr::serialNumIs, &Adapter::onSerialNum},
    {Inventory::ComponentBase::kMfgNameAttrId, &Xcvr::mfgNameIs, &Adapter::onMfgName},
    {Inventory::ComponentBase::kMfgDateAttrId, &Xcvr::mfgDateIs, &Adapter::onMfgDate},
    {Inventory::ComponentBase::kApiAttrId, &Xcvr::apiIs, &Adapter::onApi},
    {Inventory::FruBase::kKvnAttrId, &Xcvr::kvnIs, &Adapter::onKvn},
    {Inventory::FruBase::kSliceIdAttrId, &Xcvr::sliceIdIs, &Adapter::onSliceId},
};

StringAttr const* stringAttr(AttributeId id) noexcept {
  for (StringAttr const& s : kStrings) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

bool decodeRow(Record& r) {
  auto& sa = static_cast<Adapter&>(r.sa);
  auto& xcvr = static_cast<Xcvr&>(r.entity);
  auto& e = xcvr;
  In& in = *r.in;
  switch (r.id) {
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  case Id:                                                  \
    VANTRO_INBOUND_ROW_##Log(Name, name, Type) return true;
#include <Inventory/Xcvr/XcvrAttributes.def>
    default:
      break;
  }
  if (StringAttr const* s = stringAttr(r.id)) {
    stringRow(
        r, [&](Kiv::String8 v) { (xcvr.*s->apply)(std::move(v)); }, [&] { (sa.*s->announce)(); });
    return true;
  }
  switch (r.id) {
    case Kiv::Entity::kIsNondestructingAttrId: {
      bool const v = in.nextbool();
      applyOrAnnounce(
          r, [&] { xcvr.isNondestructingIs(v); }, [&] { sa.onIsNondestructing(); });
      return true;
    }
    case Inventory::ComponentBase::kRequirementAttrId: {
      Inventory::Requirement const v = enumValue<Inventory::Requirement>(
          r, in.nextU32(), [](std::uint32_t n) { return Inventory::RequirementInstance(n); });
      applyOrAnnounce(
          r, [&] { xcvr.requirementIs(v); }, [&] { sa.onRequirement(); });
      return true;
    }
    case Inventory::ComponentBase::kUNumAttrId: {
      unsigned short const v = in.nextU16();
      applyOrAnnounce(
          r, [&] { xcvr.uNumIs(v); }, [&] { sa.onUNum(); });
      return true;
    }
    case Inventory::FruBase::kDeviationAttrId: {
      Kiv::String8 const key = in.nextString();
      bool const v = in.nextbool();
      applyOrAnnounce(
          r,
          [&] {
            xcvr.deviationIs(key, v);
            sa.kivDeviationDoomDel(key);
          },
          [&] { sa.onDeviation(key); });
      return true;
    }
    case -Inventory::FruBase::kDeviationAttrId: {
      Kiv::String8 const key = in.nextString();
      applyOrAnnounce(
          r, [&] { xcvr.deviationDel(key); }, [&] { sa.onDeviation(key); });
      return true;
    }
    case Inventory::FruBase::kComponentAttrId: {
      Kiv::Name const name(in.nextString());
      Kiv::Ptr<Kiv::Dir> const dir = in.nextEntity<Kiv::Dir>();
      r.channelModeIs(kChannelModeDecoded);
      r.skipToRecordSize();
      if (!r.apply) {
        sa.onComponent();
        return true;
      }
      applySingleChild(
          r, [&] { xcvr.componentIs(name, dir.ptr()); }, [&] { return xcvr.component(); },
          [&] { xcvr.componentDel(); }, [&] { sa.onComponent(); },
          [&](Kiv::Ptr<Kiv::Entity> const& old) { sa.componentNboAttrLogAdapterDel(old); });
      return true;
    }
    case -Inventory::FruBase::kComponentAttrId:
      applyOrAnnounce(
          r, [&] { sa.componentNboAttrLogAdapterDel(xcvr.componentDel()); }, [&] { sa.onComponent(); });
      return true;
    case Inventory::FruBase::kManagingCellIdAttrId: {
      Cell::CellId const v(in.nextU16());
      applyOrAnnounce(
          r, [&] { xcvr.managingCellIdIs(v); }, [&] { sa.onManagingCellId(); });
      return true;
    }
    case Inventory::FruBase::kValidAttrId: {
      bool const v = in.nextbool();
      applyOrAnnounce(
          r, [&] { xcvr.validIs(v); }, [&] { sa.onValid(); });
      return true;
    }
    case Inventory::FruBase::kGenerationIdAttrId: {
      Fru::GenerationId const v(in.nextU32());
      applyOrAnnounce(
          r, [&] { xcvr.generationIdIs(v); }, [&] { sa.onGenerationId(); });
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void Xcvr::KivNboAttrLogSa::handleAttrDeserialization(Kiv::AttributeId attr, DeserializationOptions options,
                                                      unsigned int size,
                                                      Kiv::Ptr<Kiv::NboAttrLog::In> const& in) {
  deserialize<&decodeRow>(*this, xcvr(), attr, options, size, in, Inventory::FruBase::kComponentAttrId,
                          applyingRecord_);
}

}  // namespace Inventory::Xcvr
