// Inventory::SlotId: the number of a slot, SlotId::min (1) to SlotId::max (1024).
#pragma once

#include <Kiv/Exception.h>
#include <Kiv/NboAttrLog.h>

#include <cstdint>

namespace Kiv {
class KivType;
}

namespace Inventory {

class SlotId {
 public:
  static constexpr std::uint32_t min = 1;
  static constexpr std::uint32_t max = 1024;

  // The smallest slot identifier.
  constexpr SlotId() noexcept = default;
  // The checking constructor: 0 and every value above max are refused with
  // the range exception.  Defined inline so that every user (the modules
  // built on this library among them) carries its own copy.
  explicit SlotId(std::uint32_t v) : value_(v) {
    if (v < min || v > max) {
      Kiv::throwRangeException("SlotId::value < SlotId::min or > SlotId::max not allowed");
    }
  }

  constexpr std::uint32_t value() const noexcept { return value_; }
  // The type's descriptor (never null).
  static Kiv::KivType* _fwkType();
  constexpr bool operator==(SlotId const& o) const noexcept { return value_ == o.value_; }
  constexpr bool operator!=(SlotId const& o) const noexcept { return value_ != o.value_; }
  constexpr bool operator<(SlotId const& o) const noexcept { return value_ < o.value_; }

 private:
  std::uint32_t value_ = min;
};
static_assert(sizeof(SlotId) == 4);

// Writes the value as an unsigned 32-bit number.
Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, SlotId v);

}  // namespace Inventory
