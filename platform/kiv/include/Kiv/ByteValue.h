// A one-byte value type of a hardware types library (a bus or port
// address): the shape that those libraries' value types share.
//
// Namespace internal is the runtime's interface for type modules (see
// <Kiv/KivType.h>): used across library boundaries, kept stable.
//
// A value type derives from ByteValue<Self>, inherits its constructors and
// declares its descriptor accessor; Kiv::internal::ByteValueType
// (<Kiv/GenericValue.h>) declares the descriptor.  Values of different
// types never compare equal: equality is defined per Self.
#pragma once

#include <Kiv/NboAttrLog.h>
#include <Kiv/Types.h>

#include <cstdint>

namespace Kiv::internal {

template <class Self>
class ByteValue {
 public:
  constexpr ByteValue() noexcept = default;
  constexpr explicit ByteValue(std::uint8_t v) noexcept : value_(v) {}
  // Reads the byte that the type's operator<< writes.  Any byte is accepted;
  // a log with no byte left raises the reader's exception.
  ByteValue(NboAttrLog::In* in, StreamBogon) : value_(in->nextU8()) {}

  constexpr std::uint8_t value() const noexcept { return value_; }
  constexpr bool operator==(ByteValue const&) const noexcept = default;

 private:
  std::uint8_t value_ = 0;
};

}  // namespace Kiv::internal
