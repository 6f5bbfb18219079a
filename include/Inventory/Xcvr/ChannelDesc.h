// Inventory::Xcvr::ChannelDesc: the transmit and receive channel wired to one
// lane of a transceiver slot.
//
// A plain two-byte value (txId, then rxId): copied, never shared, no heap
// storage.  Valid channels are 0 to kMax.  The checking constructor tests
// txId before rxId, so a pair with both out of range reports txId; the
// mutators apply the same test to their field.  The decoding constructor
// keeps whatever bytes a peer sent, unchecked.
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

class ChannelDesc {
 public:
  class _Type;
  class GenericIf_;

  // The type's descriptor, made on first use (never null).
  static Kiv::KivType* _fwkType();
  Kiv::KivType const* fwkType() const;

  static constexpr unsigned char kMax = 23;
  static constexpr char kTxIdRangeMessage[] = "ChannelDesc::txId < 0 or > 23 not allowed";
  static constexpr char kRxIdRangeMessage[] = "ChannelDesc::rxId < 0 or > 23 not allowed";

  // Both channels 0.
  constexpr ChannelDesc() noexcept = default;
  // Raises Kiv::RangeException with kTxIdRangeMessage when txId > kMax, else
  // with kRxIdRangeMessage when rxId > kMax; no object is made then.
  ChannelDesc(unsigned char txId, unsigned char rxId)
      : txId_(checked(txId, kTxIdRangeMessage)), rxId_(checked(rxId, kRxIdRangeMessage)) {}
  // Reads txId, then rxId, one unsigned byte each (nextU8), from `in`, which
  // must not be null; no check.  A short input raises StreamException.
  ChannelDesc(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
  // Reads the record text (the form valueToStrep writes; fields in any
  // order, a missing field 0, a repeated one the last given) at `it` and
  // leaves `it` just past it, reading nothing at or beyond `end`.  The range
  // checks (txId, then rxId) run once the whole text has been read.  Every
  // failure raises Kiv::RangeException and makes no object.
  ChannelDesc(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end);

  constexpr unsigned char txId() const noexcept { return txId_; }
  constexpr unsigned char rxId() const noexcept { return rxId_; }

  // Field mutators of the reflective interface.  Writing the number already
  // held succeeds and changes nothing; any other number passes the
  // constructor's check for that field, and a refused one changes nothing.
  void txIdIs(unsigned char v) {
    if (v != txId_) txId_ = checked(v, kTxIdRangeMessage);
  }
  void rxIdIs(unsigned char v) {
    if (v != rxId_) rxId_ = checked(v, kRxIdRangeMessage);
  }

  friend constexpr bool operator==(ChannelDesc a, ChannelDesc b) noexcept {
    return a.txId_ == b.txId_ && a.rxId_ == b.rxId_;
  }
  friend constexpr bool operator!=(ChannelDesc a, ChannelDesc b) noexcept { return !(a == b); }

 private:
  static unsigned char checked(unsigned char v, char const* message) {
    if (v > kMax) Kiv::throwRangeException(message);
    return v;
  }

  unsigned char txId_ = 0;
  unsigned char rxId_ = 0;
};
static_assert(sizeof(ChannelDesc) == 2);
static_assert(std::is_trivially_copyable_v<ChannelDesc>);

// Writes txId, then rxId, with the runtime's unsigned-char writer; returns the log.
Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, ChannelDesc v);

// Text form: Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 3, 'rxId': 17}).
// Allocates the result.
Kiv::String8 valueToStrep(ChannelDesc const& v);
// Writes valueToStrep(v) unformatted (the stream's width and fill do not
// apply); returns `os`.
std::ostream& operator<<(std::ostream& os, ChannelDesc const& v);

}  // namespace Inventory::Xcvr

namespace Kiv {
// The module's reader of one-byte number fields; see LaneId.h.
template <>
void deserializeAttr<unsigned char>(String8::IteratorConst& it, String8::IteratorConst const& end,
                                    unsigned char& field, String8 const& attrName);
}  // namespace Kiv
