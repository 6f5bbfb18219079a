// Inventory::Xcvr::XcvrSlotCapabilities: three capability flags of a
// transceiver slot.
//
// A plain three-byte value (cfpxSupported, cfp2Supported,
// hitfullOnSpeedChange, in that order): copied, never shared, no heap
// storage.  Every combination of flags is valid, so nothing here can fail
// except reading past the end of an attribute-log input.
#pragma once

#include <Kiv/NboAttrLog.h>
#include <Kiv/Types.h>

#include <type_traits>

namespace Inventory::Xcvr {

class XcvrSlotCapabilities {
 public:
  // All three flags false.
  constexpr XcvrSlotCapabilities() noexcept = default;
  constexpr XcvrSlotCapabilities(bool cfpxSupported, bool cfp2Supported, bool hitfullOnSpeedChange) noexcept
      : cfpxSupported_(cfpxSupported),
        cfp2Supported_(cfp2Supported),
        hitfullOnSpeedChange_(hitfullOnSpeedChange) {}
  // Reads the three flags in field order, one bool each (nextbool), from
  // `in`, which must not be null.  A short input raises StreamException.
  XcvrSlotCapabilities(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);

  constexpr bool cfpxSupported() const noexcept { return cfpxSupported_; }
  constexpr bool cfp2Supported() const noexcept { return cfp2Supported_; }
  constexpr bool hitfullOnSpeedChange() const noexcept { return hitfullOnSpeedChange_; }

  // Field mutators of the reflective interface; every value is accepted.
  constexpr void cfpxSupportedIs(bool v) noexcept { cfpxSupported_ = v; }
  constexpr void cfp2SupportedIs(bool v) noexcept { cfp2Supported_ = v; }
  constexpr void hitfullOnSpeedChangeIs(bool v) noexcept { hitfullOnSpeedChange_ = v; }

  // Compares the flags in field order, stopping at the first difference.
  friend constexpr bool operator==(XcvrSlotCapabilities a, XcvrSlotCapabilities b) noexcept {
    return a.cfpxSupported_ == b.cfpxSupported_ && a.cfp2Supported_ == b.cfp2Supported_ &&
           a.hitfullOnSpeedChange_ == b.hitfullOnSpeedChange_;
  }
  friend constexpr bool operator!=(XcvrSlotCapabilities a, XcvrSlotCapabilities b) noexcept {
    return !(a == b);
  }

 private:
  bool cfpxSupported_ = false;
  bool cfp2Supported_ = false;
  bool hitfullOnSpeedChange_ = false;
};
static_assert(sizeof(XcvrSlotCapabilities) == 3);
static_assert(std::is_trivially_copyable_v<XcvrSlotCapabilities>);

// Writes the three flags in field order with the runtime's bool writer;
// returns the log.
Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                 XcvrSlotCapabilities v);

}  // namespace Inventory::Xcvr
