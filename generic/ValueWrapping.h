// Values as generic wrappers, for the module's entity wrappers: the
// descriptor that wraps a value type, a new wrapper of a value or an
// entity, and the value or entity a wrapper holds.  Internal to the module.
//
// Errors: a wrapper of another type, or a null one where a value is
// needed, raises the generic interface's type exception; nothing changes.
// Threads: as the values and wrappers themselves (one thread at a time).
#pragma once

#include <Hardware/Mdio/PortAddr.h>
#include <Hardware/SmbusDeviceId.h>
#include <Inventory/Port.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/KeyedNode.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>
#include <Kiv/Assert.h>
#include <Kiv/Builtin.h>
#include <Kiv/GenericIf.h>
#include <Kiv/GenericIfEntity.h>
#include <Kiv/KivType.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace Inventory::Xcvr::internal::entity_generic {

using AttributeIterator = Kiv::GenericIf::AttributeIteratorConst;
using Op = Kiv::GenericIf::AttributeOp;

template <class T>
inline constexpr bool kIsBuiltin =
    std::is_same_v<T, bool> || std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short> ||
    std::is_same_v<T, unsigned int> || std::is_same_v<T, float> || std::is_same_v<T, long long> ||
    std::is_same_v<T, Kiv::String8> || std::is_same_v<T, Kiv::Name>;

// The descriptor whose generic-wrapper operations make and read wrappers of
// T: Kiv::Builtin<T> for the runtime's built-in types, the enumeration's
// for MboDevice, T::_fwkType() for every other value type.
template <class T>
Kiv::KivType const* descriptorOf() {
  if constexpr (kIsBuiltin<T>) {
    return Kiv::Builtin<T>::_fwkType();
  } else if constexpr (std::is_same_v<T, MboDevice>) {
    return _fwkType_MboDevice();
  } else {
    return T::_fwkType();
  }
}

// A new wrapper of the value `v`, made by its type's generic-wrapper
// operation with the const flag `isConst`.
template <class T>
Kiv::Ptr<Kiv::GenericIf> wrapValue(T const& v, bool isConst) {
  return descriptorOf<T>()->genericIf(static_cast<void const*>(&v), isConst);
}

// A wrapper of the entity `e`, or of null through T's descriptor.
template <class T>
Kiv::Ptr<Kiv::GenericIf> wrapValue(Kiv::Ptr<T> const& e, bool isConst) {
  return Kiv::KivType::genericIf(e.ptr(), isConst, T::_fwkType());
}

// The T held by the wrapper `w`, read through its voidPtrIs (which refuses
// a wrapper of another type).  A null `w` raises the type exception `what`.
template <class T>
T readValue(Kiv::Ptr<Kiv::GenericIf const> const& w, char const* what) {
  return Kiv::genericValue<T>(w, descriptorOf<T>(), what);
}

// The entity an entity wrapper holds; null for a null `w` or a wrapper of
// no entity.  A wrapper of another entity type is refused by its voidPtrIs.
template <class T>
Kiv::Ptr<T> readEntity(Kiv::Ptr<Kiv::GenericIf const> const& w) {
  if (!w) return nullptr;
  return Kiv::Ptr<T>(static_cast<T*>(w->voidPtrIs(Kiv::Ptr<Kiv::KivType const>(T::_fwkType()))));
}

}  // namespace Inventory::Xcvr::internal::entity_generic
