// The rows of FruBase::KivNboAttrLogSa: every attribute the adapter logs,
// in identifier order, with its kind, its dirty bit in the flow and, for
// scalars, its record layout.  One table read by the flow's dirty state,
// the change callbacks and the flow-out walk.
#pragma once

#include <Inventory/FruBase.h>
#include <Kiv/NboAttrLog.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Inventory::internal {

enum class FruRowKind : unsigned char { scalar, string, collection };

struct FruRow {
  Kiv::AttributeId id;
  FruRowKind kind;
  // The dirty bit: KivDirtyBitSet0 (word 0) or KivDirtyBitSet1 (word 1).
  unsigned char word;
  unsigned char bit;
  // Scalars: the record's fixed payload size (sizeVaries false), or 0 with
  // sizeVaries true (the component record), and the payload writer.
  std::uint32_t fixedSize;
  void (*payload)(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, FruBase const& f);
  // Strings: the value.
  Kiv::String8 (*value)(FruBase const& f);
};

inline constexpr FruRow kFruRows[] = {
    {Kiv::Entity::kIsNondestructingAttrId, FruRowKind::scalar, 0, 0, 1,
     [](auto const& out, FruBase const& f) { out << f.isNondestructing(); }, nullptr},
    {ComponentBase::kDescriptionAttrId, FruRowKind::string, 0, 1, 0, nullptr,
     [](FruBase const& f) { return f.description(); }},
    {ComponentBase::kModelNameAttrId, FruRowKind::string, 0, 2, 0, nullptr,
     [](FruBase const& f) { return f.modelName(); }},
    {ComponentBase::kVendorTypeAttrId, FruRowKind::string, 0, 3, 0, nullptr,
     [](FruBase const& f) { return f.vendorType(); }},
    {ComponentBase::kHardwareRevAttrId, FruRowKind::string, 0, 4, 0, nullptr,
     [](FruBase const& f) { return f.hardwareRev(); }},
    {ComponentBase::kFirmwareRevAttrId, FruRowKind::string, 0, 5, 0, nullptr,
     [](FruBase const& f) { return f.firmwareRev(); }},
    {ComponentBase::kSerialNumAttrId, FruRowKind::string, 0, 6, 0, nullptr,
     [](FruBase const& f) { return f.serialNum(); }},
    {ComponentBase::kMfgNameAttrId, FruRowKind::string, 0, 7, 0, nullptr,
     [](FruBase const& f) { return f.mfgName(); }},
    {ComponentBase::kMfgDateAttrId, FruRowKind::string, 0, 8, 0, nullptr,
     [](FruBase const& f) { return f.mfgDate(); }},
    {ComponentBase::kApiAttrId, FruRowKind::string, 0, 9, 0, nullptr,
     [](FruBase const& f) { return f.api(); }},
    {ComponentBase::kRequirementAttrId, FruRowKind::scalar, 0, 10, 4,
     [](auto const& out, FruBase const& f) { out << static_cast<unsigned int>(f.requirement()); }, nullptr},
    {ComponentBase::kUNumAttrId, FruRowKind::scalar, 0, 11, 2,
     [](auto const& out, FruBase const& f) { out << f.uNum(); }, nullptr},
    {FruBase::kKvnAttrId, FruRowKind::string, 1, 0, 0, nullptr, [](FruBase const& f) { return f.kvn(); }},
    {FruBase::kDeviationAttrId, FruRowKind::collection, 1, 1, 0, nullptr, nullptr},
    {FruBase::kComponentAttrId, FruRowKind::scalar, 1, 2, 0, nullptr, nullptr},
    {FruBase::kManagingCellIdAttrId, FruRowKind::scalar, 1, 3, 2,
     [](auto const& out, FruBase const& f) { out << f.managingCellId().value(); }, nullptr},
    {FruBase::kSliceIdAttrId, FruRowKind::string, 1, 4, 0, nullptr,
     [](FruBase const& f) { return f.sliceId(); }},
    {FruBase::kValidAttrId, FruRowKind::scalar, 1, 5, 1,
     [](auto const& out, FruBase const& f) { out << f.valid(); }, nullptr},
    {FruBase::kGenerationIdAttrId, FruRowKind::scalar, 1, 6, 4,
     [](auto const& out, FruBase const& f) { out << f.generationId().value(); }, nullptr},
};

inline constexpr FruRow const* kFruRowsEnd = std::end(kFruRows);

// The identifiers form three runs (the runtime's isNondestructing, the
// component's, the unit's), so a row is found by arithmetic, not a search:
// the change callbacks, the dirty bits and the flow-out walk look rows up
// on every record.
inline constexpr Kiv::AttributeId kFruComponentFirst = ComponentBase::kDescriptionAttrId;
inline constexpr Kiv::AttributeId kFruComponentLast = ComponentBase::kUNumAttrId;
inline constexpr Kiv::AttributeId kFruUnitFirst = FruBase::kKvnAttrId;
inline constexpr Kiv::AttributeId kFruUnitLast = FruBase::kGenerationIdAttrId;

// The row of `id`, or null.
constexpr FruRow const* fruRowOf(Kiv::AttributeId id) noexcept {
  constexpr std::size_t kUnitRow = 1 + (kFruComponentLast - kFruComponentFirst + 1);
  if (id >= kFruComponentFirst && id <= kFruComponentLast) return &kFruRows[1 + (id - kFruComponentFirst)];
  if (id >= kFruUnitFirst && id <= kFruUnitLast) return &kFruRows[kUnitRow + (id - kFruUnitFirst)];
  if (id == Kiv::Entity::kIsNondestructingAttrId) return &kFruRows[0];
  return nullptr;
}

// fruRowOf's arithmetic holds for every row of the table.
constexpr bool fruRowsIndexed() noexcept {
  if (std::size(kFruRows) !=
      1 + (kFruComponentLast - kFruComponentFirst + 1) + (kFruUnitLast - kFruUnitFirst + 1))
    return false;
  for (FruRow const& r : kFruRows) {
    if (fruRowOf(r.id) != &r) return false;
  }
  return true;
}
static_assert(fruRowsIndexed(), "the FRU rows must be the three identifier runs, in order");

// The first row whose identifier is at least `id` (kFruRowsEnd when none).
constexpr FruRow const* fruRowFrom(Kiv::AttributeId id) noexcept {
  FruRow const* r = std::begin(kFruRows);
  while (r != kFruRowsEnd && r->id < id) ++r;
  return r;
}

constexpr bool isFruString(Kiv::AttributeId id) noexcept {
  FruRow const* r = fruRowOf(id);
  return r && r->kind == FruRowKind::string;
}

}  // namespace Inventory::internal
