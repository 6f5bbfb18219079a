// Hardware::SmbusDeviceId: the one-byte address of a device on an SMBus.
#pragma once

#include <Kiv/ByteValue.h>
#include <Kiv/NboAttrLog.h>

namespace Kiv {
class KivType;
}

namespace Hardware {

class SmbusDeviceId : public Kiv::internal::ByteValue<SmbusDeviceId> {
 public:
  using ByteValue::ByteValue;
  // The type's descriptor (never null).
  static Kiv::KivType* _fwkType();
};
static_assert(sizeof(SmbusDeviceId) == 1);

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, SmbusDeviceId v);

}  // namespace Hardware
