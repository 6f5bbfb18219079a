/*
 * Replays a stream of plain updates onto real inventory objects, which it creates as the stream
 * first mentions them. Slot announcements make the directory and its slots, a description for an
 * unknown id makes a port, and a slot's transceiver attribute makes the transceiver. byId_ ties
 * each entity id to its object and kind, and later updates are routed through it to the matching
 * setter. An object must therefore be introduced before updates that address or refer to it.
 */
#include "baseline/ModelUpdates.h"

#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>

namespace vantro::bench {

using namespace Inventory::Xcvr;

ModelBuilder::ModelBuilder(std::function<void(Kiv::Ptr<SlotDir> const&)> watch) : watch_(std::move(watch)) {}
ModelBuilder::~ModelBuilder() = default;

void ModelBuilder::store(LogicalUpdate const& u) {
  // Counts every update, including those that also end up in unknown_.
  ++updates_;
  // Entity 3 stands for the directory here; its slot id attribute carries the new slot's number in
  // intKey.
  if (u.entityId == 3 && u.attrId == Slot::kSlotIdAttrId) {
    // The child announcement: the directory makes the slot.
    if (!dir_) {
      dir_ = slotDirFactory("xcvrSlotsModel");
      // Runs once, before the first slot is added, so a watcher is in place for everything that
      // follows. An empty function is skipped.
      if (watch_) watch_(dir_);
    }
    Kiv::Ptr<Slot> s = dir_->xcvrSlotIs(Inventory::SlotId(u.intKey), Kiv::String8(u.data));
    // Later updates address the slot by the id slotEntityId derives from its number, not by entity
    // 3.
    byId_[slotEntityId(u.intKey)] = Known{Kind::slot, s.ptr()};
    return;
  }
  auto it = byId_.find(u.entityId);
  if (it == byId_.end()) {
    // Only a text value for attribute 258, the description, may introduce an unknown id. Anything
    // else is counted and dropped, as nothing tells what kind of object it belongs to.
    if (u.attrId != 258 || u.kind != LogicalUpdate::Value::data) {
      ++unknown_;
      return;
    }
    // A port's first update: the port is made, as an announcement would.
    auto p = Kiv::make<Inventory::Port>(
        Kiv::Name(Kiv::format("port%u", static_cast<unsigned>(ports_.size() + 1))));
    // ports_ holds a reference to the port, while byId_ records its pointer. Names follow the
    // order of arrival: the first port is port1, whatever its entity id.
    ports_.push_back(p);
    it = byId_.emplace(u.entityId, Known{Kind::port, p.ptr()}).first;
  }
  Known const k = it->second;
  switch (k.kind) {
    case Kind::port:
      static_cast<Inventory::Port*>(k.entity)->descriptionIs(Kiv::String8(u.data));
      return;
    case Kind::slot: {
      auto& s = *static_cast<Slot*>(k.entity);
      switch (u.attrId) {
        case Slot::kDerivedNameAttrId:
          s.derivedNameIs(Kiv::String8(u.data));
          break;
        case Slot::kMboDeviceAttrId:
          s.mboDeviceIs(MboDeviceInstance(u.u32));
          break;
        case Slot::kMdioPortAddressAttrId:
          s.mdioPortAddressIs(Hardware::Mdio::PortAddr(static_cast<std::uint8_t>(u.u32)));
          break;
        // The low three bits are the three flags in order: 5 gives true, false, true.
        case Slot::kXcvrSlotCapabilitiesAttrId:
          s.xcvrSlotCapabilitiesIs(
              XcvrSlotCapabilities((u.u32 & 1) != 0, (u.u32 & 2) != 0, (u.u32 & 4) != 0));
          break;
        case Slot::kSmbusDeviceIdAttrId:
          s.smbusDeviceIdIs(static_cast<unsigned char>(u.intKey),
                            Hardware::SmbusDeviceId(static_cast<std::uint8_t>(u.u32)));
          break;
        case Slot::kPortAttrId: {
          auto p = byId_.find(u.entity);
          Kiv::Ptr<Inventory::Port> port;
          // The kind is checked before the cast, because the id may belong to a slot or
          // transceiver. An id that is unknown or of another kind passes a null port.
          if (p != byId_.end() && p->second.kind == Kind::port)
            port = Kiv::Ptr<Inventory::Port>(static_cast<Inventory::Port*>(p->second.entity));
          s.portIs(u.intKey, port);
          break;
        }
        // Both channel fields are packed into u32, the first in bits 8 to 15 and the second in the
        // low byte: 0x0305 gives 3 and 5.
        case Slot::kLaneToChannelMappingAttrId:
          s.laneToChannelMappingIs(
              LaneId(static_cast<unsigned char>(u.intKey)),
              ChannelDesc(static_cast<unsigned char>(u.u32 >> 8), static_cast<unsigned char>(u.u32 & 0xff)));
          break;
        case Slot::kScaledXcvrRxTraceLengthAttrId:
          s.scaledXcvrRxTraceLengthIs(static_cast<unsigned char>(u.intKey), u.f32);
          break;
        case Slot::kScaledXcvrTxTraceLengthAttrId:
          s.scaledXcvrTxTraceLengthIs(static_cast<unsigned char>(u.intKey), u.f32);
          break;
        // The transceiver is made under the slot's own id, and u.entity is registered so that its
        // attributes, arriving under that id, find it.
        case Slot::kXcvrAttrId: {
          Kiv::Ptr<Xcvr> x = s.xcvrIs(s.slotId());
          byId_[u.entity] = Known{Kind::xcvr, x.ptr()};
          break;
        }
        default:
          ++unknown_;
      }
      return;
    }
    case Kind::xcvr: {
      auto& x = *static_cast<Xcvr*>(k.entity);
      // Values of any other kind, a removal among them, give an empty string, so a removed text
      // attribute is set to empty.
      Kiv::String8 const text = u.kind == LogicalUpdate::Value::data ? Kiv::String8(u.data) : Kiv::String8();
      switch (u.attrId) {
        case 258:
          x.descriptionIs(text);
          break;
        case 259:
          x.modelNameIs(text);
          break;
        case 260:
          x.vendorTypeIs(text);
          break;
        case 261:
          x.hardwareRevIs(text);
          break;
        case 262:
          x.firmwareRevIs(text);
          break;
        case 263:
          x.serialNumIs(text);
          break;
        case 264:
          x.mfgNameIs(text);
          break;
        case 265:
          x.mfgDateIs(text);
          break;
        case 266:
          x.apiIs(text);
          break;
        case 267:
          x.requirementIs(Inventory::RequirementInstance(u.u32));
          break;
        case 268:
          x.uNumIs(static_cast<unsigned short>(u.u32));
          break;
        case Inventory::FruBase::kKvnAttrId:
          x.kvnIs(text);
          break;
        // The one attribute here with a string key; any nonzero value counts as true.
        case Inventory::FruBase::kDeviationAttrId:
          x.deviationIs(Kiv::String8(u.stringKey), u.u32 != 0);
          break;
        case Inventory::FruBase::kManagingCellIdAttrId:
          x.managingCellIdIs(::Cell::CellId(static_cast<std::uint16_t>(u.u32)));
          break;
        case Inventory::FruBase::kSliceIdAttrId:
          x.sliceIdIs(text);
          break;
        case Inventory::FruBase::kValidAttrId:
          x.validIs(u.u32 != 0);
          break;
        case Inventory::FruBase::kGenerationIdAttrId:
          x.generationIdIs(::Fru::GenerationId(u.u32));
          break;
        case Xcvr::kIdEepromContentsAttrId:
          x.idEepromContentsIs(text);
          break;
        case Xcvr::kIdEepromEncodingAttrId:
          x.idEepromEncodingIs(text);
          break;
        default:
          ++unknown_;
      }
      return;
    }
  }
}

}  // namespace vantro::bench
