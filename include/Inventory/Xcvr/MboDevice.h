// Inventory::Xcvr::MboDevice: the model of mid-board optical device fitted
// to a transceiver slot.
//
// An unscoped enumeration with a fixed 32-bit signed underlying type.  The
// fixed type is deliberate: a MboDevice variable can hold any 32-bit number,
// not only the three named models, because the inbound attribute-log decoder
// stores a number it does not know as received.  Everything that turns a
// MboDevice into text (stringValue) handles such numbers; only the
// MboDeviceInstance converters insist on a named model.  The default value
// (MboDevice{}) is 0, avagoAFBR81RxyZ_AFBR82RxyZ.
#pragma once

#include <Kiv/NboAttrLog.h>
#include <Kiv/String8.h>

#include <cstdint>
#include <iosfwd>

namespace Kiv {
class KivType;
}

namespace Inventory::Xcvr {

enum MboDevice : std::int32_t {
  avagoAFBR81RxyZ_AFBR82RxyZ = 0,
  finisarFBOxD1xSL1Lxx = 1,
  finisar300m = 2,
};
static_assert(sizeof(MboDevice) == 4);

class MboDevice__Type;
class MboDevice_GenericIf_;
// The enumeration's descriptor, made on first use (never null).
Kiv::KivType* _fwkType_MboDevice();
Kiv::KivType const* fwkType(MboDevice v);

// The model numbered `n`; any number other than 0, 1 and 2 raises
// Kiv::RangeException with the message "MboDevice".
MboDevice MboDeviceInstance(unsigned int n);
// The model whose enumerator name is exactly `name` (case matters); any other
// text raises Kiv::RangeException with the message "MboDevice".
MboDevice MboDeviceInstance(Kiv::String8 name);

// The enumerator's name for a named model; for any other number
// "MboDevice(<n>)" with the number in signed decimal.  Allocates the result.
Kiv::String8 stringValue(MboDevice v);

// Writes the number as a 32-bit signed integer with the runtime's int
// writer; returns the log.  A reader takes it back with nextU32() and
// MboDeviceInstance(unsigned int): the four bytes are the same either way.
Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, MboDevice v);

// Text form: stringValue(v) between single quotes ('finisar300m',
// 'MboDevice(3)').  Allocates the result.
Kiv::String8 valueToStrep(MboDevice const& v);
// Reads a quoted string at `it` with the runtime's string reader and leaves
// `it` just past it, reading nothing at or beyond `end`; the string must be
// one of the three enumerator names, else Kiv::RangeException "MboDevice"
// (so the text of a number outside 0..2 is refused).  The pointer only
// selects the overload and is never dereferenced.
MboDevice sequenceToValue(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end,
                          MboDevice*);
// Writes stringValue(v), without quotes, unformatted (the stream's width and
// fill do not apply); returns `os`.
std::ostream& operator<<(std::ostream& os, MboDevice const& v);

}  // namespace Inventory::Xcvr
