// The storage of the attribute handles (attrlog/AttrHandles.h).
#include "attrlog/AttrHandles.h"

extern "C" {
Inventory::Xcvr::internal::XcvrAttrHandles vantroXcvrAttrHandles;
Inventory::Xcvr::internal::SlotAttrHandles vantroSlotAttrHandles;
Inventory::Xcvr::internal::SlotDirAttrHandles vantroSlotDirAttrHandles;
}
