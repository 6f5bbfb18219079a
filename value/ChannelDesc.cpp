#include <Inventory/Xcvr/ChannelDesc.h>

namespace Inventory::Xcvr {

// Members are initialised in declaration order, so txId is read first.
ChannelDesc::ChannelDesc(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
    : txId_(in->nextU8()), rxId_(in->nextU8()) {}

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, ChannelDesc v) {
  out << static_cast<unsigned char>(v.txId());
  return out << static_cast<unsigned char>(v.rxId());
}

}  // namespace Inventory::Xcvr
