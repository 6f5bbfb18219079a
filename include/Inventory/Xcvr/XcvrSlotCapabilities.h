// Inventory::Xcvr::XcvrSlotCapabilities: three capability flags of a
// transceiver slot.
//
// A plain three-byte value (cfpxSupported, cfp2Supported,
// hitfullOnSpeedChange, in that order): copied, never shared, no heap
// storage.  Every combination of flags is valid, so nothing here can fail
// except reading past the end of an attribute-log input.
#pragma once

#include <Kiv/NboAttrLog.h>
#include <Kiv/String8.h>
#include <Kiv/Text.h>
#include <Kiv/Types.h>

#include <iosfwd>
#include <type_traits>

namespace Kiv {
class KivType;
}

namespace Inventory::Xcvr {

class XcvrSlotCapabilities {
 public:
  class _Type;
  class GenericIf_;

  // The type's descriptor, made on first use (never null).
  static Kiv::KivType* _fwkType();
  Kiv::KivType const* fwkType() const;

  // All three flags false.
  constexpr XcvrSlotCapabilities() noexcept = default;
  constexpr XcvrSlotCapabilities(bool cfpxSupported, bool cfp2Supported, bool hitfullOnSpeedChange) noexcept
      : cfpxSupported_(cfpxSupported),
        cfp2Supported_(cfp2Supported),
        hitfullOnSpeedChange_(hitfullOnSpeedChange) {}
  // Reads the three flags in field order, one bool each (nextbool), from
  // `in`, which must not be null.  A short input raises StreamException.
  XcvrSlotCapabilities(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
  // Reads the record text (the form valueToStrep writes; fields in any
  // order, a missing flag false, a repeated one the last given) at `it` and
  // leaves `it` just past it, reading nothing at or beyond `end`.  Every
  // failure raises Kiv::RangeException and makes no object.
  XcvrSlotCapabilities(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end);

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

// Text form: Value('Inventory::Xcvr::XcvrSlotCapabilities', ** {'cfpxSupported':
// True, 'cfp2Supported': False, 'hitfullOnSpeedChange': False}), on one line.
// Allocates the result.
Kiv::String8 valueToStrep(XcvrSlotCapabilities const& v);
// Writes valueToStrep(v) unformatted (the stream's width and fill do not
// apply); returns `os`.
std::ostream& operator<<(std::ostream& os, XcvrSlotCapabilities const& v);

}  // namespace Inventory::Xcvr

namespace Kiv {
// The module's reader of flag fields of record texts: reads with the
// runtime's bool reader into `field`; every reader error is raised through
// rethrowFromDeserializeAttr with `attrName`.  Defined in value/TextForms.cpp.
template <>
void deserializeAttr<bool>(String8::IteratorConst& it, String8::IteratorConst const& end, bool& field,
                           String8 const& attrName);
}  // namespace Kiv
