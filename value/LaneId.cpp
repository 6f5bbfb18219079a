/*
 * Carries a lane number through the attribute log as one unsigned byte, in both directions alike.
 */
#include <Inventory/Xcvr/LaneId.h>

namespace Inventory::Xcvr {

LaneId::LaneId(Kiv::NboAttrLog::In* in, Kiv::StreamBogon) : value_(in->nextU8()) {}

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, LaneId v) {
  return out << static_cast<unsigned char>(v.value());
}

}  // namespace Inventory::Xcvr
