// Hardware::Mdio::PortAddr: the one-byte port address of an MDIO device.
#pragma once

#include <Kiv/NboAttrLog.h>

#include <cstdint>

namespace Kiv {
class KivType;
}

namespace Hardware::Mdio {

class PortAddr {
 public:
  constexpr PortAddr() noexcept = default;
  constexpr explicit PortAddr(std::uint8_t v) noexcept : value_(v) {}
  // Reads the byte written by operator<<.  Any byte is accepted.
  PortAddr(Kiv::NboAttrLog::In* in, Kiv::StreamBogon) : value_(in->nextU8()) {}

  constexpr std::uint8_t value() const noexcept { return value_; }
  // The type's descriptor (never null).
  static Kiv::KivType* _fwkType();
  constexpr bool operator==(PortAddr const&) const noexcept = default;

 private:
  std::uint8_t value_ = 0;
};
static_assert(sizeof(PortAddr) == 1);

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, PortAddr v);

}  // namespace Hardware::Mdio
