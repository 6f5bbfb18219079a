// Inventory::Xcvr::LaneId: the number of one lane of a transceiver slot.
//
// A plain one-byte value: copied, never shared, no heap storage.  Valid lanes
// are 0 to kMax.  The checking constructor and valueIs() refuse anything above
// kMax with Kiv::RangeException carrying kValueRangeMessage; the decoding
// constructor keeps whatever byte a peer sent, so a LaneId received from the
// attribute log may hold an out-of-range number.
//
// As a collection key a lane hashes to its number (kivHash) and orders by it
// (operator<), which is how keyed collections place and order their nodes.
#pragma once

#include <Kiv/Exception.h>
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

class LaneId {
 public:
  class _Type;
  class GenericIf_;

  // The type's descriptor, made on first use (never null).
  static Kiv::KivType* _fwkType();
  Kiv::KivType const* fwkType() const;

  static constexpr unsigned char kMax = 11;
  static constexpr char kValueRangeMessage[] = "LaneId::value < 0 or > 11 not allowed";

  // Lane 0.
  constexpr LaneId() noexcept = default;
  // Raises Kiv::RangeException (kValueRangeMessage) when value > kMax; no
  // object is made then.
  explicit LaneId(unsigned char value) : value_(checked(value)) {}
  // Reads one unsigned byte (nextU8) from `in`, which must not be null, and
  // keeps it unchecked.  A short input raises the runtime's StreamException.
  LaneId(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
  // Reads a lane number (the text valueToStrep writes) at `it` and leaves
  // `it` just past it, reading nothing at or beyond `end`.  A number outside
  // 0..255 raises Kiv::RangeException naming the field `value`; 12..255 raise
  // kValueRangeMessage.  No object is made on failure.
  LaneId(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end);

  constexpr unsigned char value() const noexcept { return value_; }
  // The reflective attribute `hash`: the lane number itself.
  constexpr unsigned char hash() const noexcept { return value_; }

  // Field mutator of the reflective interface.  Writing the number already
  // held always succeeds and changes nothing (even an unchecked number that
  // came from a peer); any other number passes the constructor's check, and a
  // refused one leaves the lane unchanged.
  void valueIs(unsigned char value) {
    if (value != value_) value_ = checked(value);
  }

  friend constexpr bool operator==(LaneId a, LaneId b) noexcept { return a.value_ == b.value_; }
  friend constexpr bool operator!=(LaneId a, LaneId b) noexcept { return !(a == b); }
  // Orders by number; keyed collections break hash ties with it.
  friend constexpr bool operator<(LaneId a, LaneId b) noexcept { return a.value_ < b.value_; }

 private:
  static unsigned char checked(unsigned char v) {
    if (v > kMax) Kiv::throwRangeException(kValueRangeMessage);
    return v;
  }

  unsigned char value_ = 0;
};
static_assert(sizeof(LaneId) == 1);
static_assert(std::is_trivially_copyable_v<LaneId>);

// The key hash of a lane: its number, zero-extended.
constexpr unsigned int kivHash(LaneId v) noexcept { return v.value(); }

// Writes `value` with the runtime's unsigned-char writer; returns the log.
Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, LaneId v);

// Text form: the lane number in decimal ("7").  Allocates the result.
Kiv::String8 valueToStrep(LaneId const& v);
// Writes valueToStrep(v) unformatted (the stream's width and fill do not
// apply); returns `os`.
std::ostream& operator<<(std::ostream& os, LaneId const& v);

}  // namespace Inventory::Xcvr

namespace Kiv {
// The module's reader of one-byte number fields of record texts: reads a
// number with the runtime's long long reader into `field`.  A number outside
// 0..255 is refused, never truncated; every reader error is raised through
// rethrowFromDeserializeAttr with `attrName`.  Defined in value/TextForms.cpp.
template <>
void deserializeAttr<unsigned char>(String8::IteratorConst& it, String8::IteratorConst const& end,
                                    unsigned char& field, String8 const& attrName);
}  // namespace Kiv
