// Small value types of the inventory base library: Cell::CellId, the cell
// that manages a field-replaceable unit, and Fru::GenerationId, the
// generation counter of a unit's record.
//
// Both are plain values: default 0, compared by value, every value of their
// width accepted (they carry no range of their own).
#pragma once

#include <cstdint>

namespace Cell {

class CellId {
 public:
  constexpr CellId() noexcept = default;
  constexpr explicit CellId(std::uint16_t v) noexcept : value_(v) {}

  constexpr std::uint16_t value() const noexcept { return value_; }
  constexpr bool operator==(CellId const&) const noexcept = default;

 private:
  std::uint16_t value_ = 0;
};
static_assert(sizeof(CellId) == 2);

}  // namespace Cell

namespace Fru {

class GenerationId {
 public:
  constexpr GenerationId() noexcept = default;
  constexpr explicit GenerationId(std::uint32_t v) noexcept : value_(v) {}

  constexpr std::uint32_t value() const noexcept { return value_; }
  constexpr bool operator==(GenerationId const&) const noexcept = default;

 private:
  std::uint32_t value_ = 0;
};
static_assert(sizeof(GenerationId) == 4);

}  // namespace Fru
