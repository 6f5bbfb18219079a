#include <Inventory/Xcvr/XcvrSlotCapabilities.h>

namespace Inventory::Xcvr {

// Members are initialised in declaration order, which is the wire order.
XcvrSlotCapabilities::XcvrSlotCapabilities(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
    : cfpxSupported_(in->nextbool()), cfp2Supported_(in->nextbool()), hitfullOnSpeedChange_(in->nextbool()) {}

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                 XcvrSlotCapabilities v) {
  out << v.cfpxSupported();
  out << v.cfp2Supported();
  return out << v.hitfullOnSpeedChange();
}

}  // namespace Inventory::Xcvr
