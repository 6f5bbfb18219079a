#include <Hardware/Mdio/PortAddr.h>

namespace Hardware::Mdio {

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, PortAddr v) {
  return out << static_cast<unsigned char>(v.value());
}

}  // namespace Hardware::Mdio
