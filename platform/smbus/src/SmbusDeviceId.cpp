#include <Hardware/SmbusDeviceId.h>

namespace Hardware {

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, SmbusDeviceId v) {
  return out << static_cast<unsigned char>(v.value());
}

}  // namespace Hardware
