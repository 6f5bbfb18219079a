// Hardware::Mdio::PortAddr: the one-byte port address of an MDIO device.
#pragma once

#include <Kiv/ByteValue.h>
#include <Kiv/NboAttrLog.h>

namespace Kiv {
class KivType;
}

namespace Hardware::Mdio {

class PortAddr : public Kiv::internal::ByteValue<PortAddr> {
 public:
  using ByteValue::ByteValue;
  // The type's descriptor (never null).
  static Kiv::KivType* _fwkType();
};
static_assert(sizeof(PortAddr) == 1);

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, PortAddr v);

}  // namespace Hardware::Mdio
