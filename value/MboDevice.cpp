/*
 * Converts MboDevice to and from numbers, names and log output, with the schema's enumerators as
 * the one table for names.
 */
#include <Inventory/Xcvr/MboDevice.h>
#include <Kiv/Exception.h>

#include "schema/Schema.h"

namespace Inventory::Xcvr {
namespace {

// The enumerator names come from the schema, in value order.
constexpr std::span<schema::Attribute const> kEnumerators =
    schema::ownAttributes(schema::TypeIndex::MboDevice);
static_assert(kEnumerators.size() == 3);
// stringValue uses the value itself as an index into this table, so ids and positions must agree.
static_assert(kEnumerators[0].id == avagoAFBR81RxyZ_AFBR82RxyZ &&
              kEnumerators[1].id == finisarFBOxD1xSL1Lxx && kEnumerators[2].id == finisar300m);

constexpr char kRangeMessage[] = "MboDevice";

// 64 bits hold unsigned input and negative values unchanged, so 3 and -1 both fail.
constexpr bool isNamed(std::int64_t n) noexcept { return n >= 0 && n < std::int64_t{kEnumerators.size()}; }

}  // namespace

MboDevice MboDeviceInstance(unsigned int n) {
  if (!isNamed(n)) Kiv::throwRangeException(kRangeMessage);
  return static_cast<MboDevice>(n);
}

MboDevice MboDeviceInstance(Kiv::String8 name) {
  for (schema::Attribute const& e : kEnumerators) {
    if (name.view() == e.name) return static_cast<MboDevice>(e.id);
  }
  Kiv::throwRangeException(kRangeMessage);
}

Kiv::String8 stringValue(MboDevice v) {
  if (isNamed(v)) return Kiv::String8(kEnumerators[static_cast<std::size_t>(v)].name);
  // A value without an enumerator still gets a text instead of throwing: 7 gives MboDevice(7).
  return Kiv::format("MboDevice(%d)", static_cast<int>(v));
}

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, MboDevice v) {
  return out << static_cast<int>(v);
}

}  // namespace Inventory::Xcvr
