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
#include <Kiv/Types.h>

#include <type_traits>

namespace Inventory::Xcvr {

class LaneId {
 public:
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

}  // namespace Inventory::Xcvr
