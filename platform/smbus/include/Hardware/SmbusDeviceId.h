// Hardware::SmbusDeviceId: the one-byte address of a device on an SMBus.
#pragma once

#include <Kiv/NboAttrLog.h>

#include <cstdint>

namespace Kiv {
class KivType;
}

namespace Hardware {

class SmbusDeviceId {
 public:
  constexpr SmbusDeviceId() noexcept = default;
  constexpr explicit SmbusDeviceId(std::uint8_t v) noexcept : value_(v) {}
  // Reads the byte written by operator<<.  Any byte is accepted.
  SmbusDeviceId(Kiv::NboAttrLog::In* in, Kiv::StreamBogon) : value_(in->nextU8()) {}

  constexpr std::uint8_t value() const noexcept { return value_; }
  // The type's descriptor (never null).
  static Kiv::KivType* _fwkType();
  constexpr bool operator==(SmbusDeviceId const&) const noexcept = default;

 private:
  std::uint8_t value_ = 0;
};
static_assert(sizeof(SmbusDeviceId) == 1);

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, SmbusDeviceId v);

}  // namespace Hardware
