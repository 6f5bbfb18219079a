// Text forms of the four value types: the writers (valueToStrep), the
// readers (the string-iterator constructors and sequenceToValue for
// MboDevice), the field readers of record texts, the whole-string readers and
// stream output.  The readers of entity references are in entity/References.cpp.
//
// ChannelDesc and XcvrSlotCapabilities share one record grammar, written and
// read by writeRecord and readRecord below.  Type and field names come from
// the schema tables, in field order, so the text and the schema cannot drift
// apart.
//
// Reading contract (every reader here): reads from `it`, never at or beyond
// `end` (nor beyond the string `it` walks), leaves `it` just past what it
// read, and reports every failure as Kiv::RangeException; no partly read
// value escapes.

#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>
#include <Kiv/Exception.h>
#include <Kiv/String8.h>
#include <Kiv/Text.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>

#include "schema/Schema.h"

namespace Inventory::Xcvr {
namespace {

using It = Kiv::String8::IteratorConst;

// True when no character is left to read before `end`.  Also true when `end`
// lies beyond the string `it` walks, so a mismatched `end` cannot make a
// reader look past the string.
bool atEnd(It const& it, It const& end) { return it.offset() >= std::min(end.offset(), it.string().size()); }

// A type name quoted and preceded by a blank, as one needString token:
// " 'Inventory::Xcvr::ChannelDesc'".  N is the name's length.
template <std::size_t N>
constexpr std::array<char, N + 4> quotedNameToken(std::string_view name) {
  std::array<char, N + 4> token{};
  token[0] = ' ';
  token[1] = '\'';
  for (std::size_t i = 0; i < N; ++i) token[i + 2] = name[i];
  token[N + 2] = '\'';
  token[N + 3] = '\0';
  return token;
}

// The fixed parts of one record type's text.  Every own attribute of a
// record type is a stored field, declared in field order.
template <schema::TypeIndex T>
struct Record {
  static constexpr schema::Type const& kType = schema::type(T);
  static constexpr std::span<schema::Attribute const> kFields = schema::ownAttributes(T);
  static constexpr std::size_t kFieldCount = kFields.size();
  static constexpr auto kTypeToken = quotedNameToken<kType.fullName.size()>(kType.fullName);

  static_assert(std::all_of(kFields.begin(), kFields.end(),
                            [](schema::Attribute const& a) { return a.role == schema::Role::field; }));
};

using ChannelDescRecord = Record<schema::TypeIndex::ChannelDesc>;
using CapabilitiesRecord = Record<schema::TypeIndex::XcvrSlotCapabilities>;

// The constructors below hand the fields over by position.
static_assert(ChannelDescRecord::kFieldCount == 2 && ChannelDescRecord::kFields[0].name == "txId" &&
              ChannelDescRecord::kFields[1].name == "rxId");
static_assert(CapabilitiesRecord::kFieldCount == 3 &&
              CapabilitiesRecord::kFields[0].name == "cfpxSupported" &&
              CapabilitiesRecord::kFields[1].name == "cfp2Supported" &&
              CapabilitiesRecord::kFields[2].name == "hitfullOnSpeedChange");

// The field name under which a lane's number is read and reported.
constexpr std::string_view kLaneField = schema::ownAttributes(schema::TypeIndex::LaneId)[0].name;
static_assert(kLaneField == "value");

// Value('<full type name>', ** {'<field>': <text>, ...}), the fields in
// schema order, `values` holding each field's text in that order.
template <class R>
Kiv::String8 writeRecord(std::array<Kiv::String8, R::kFieldCount> const& values) {
  std::string text = "Value(";
  text += Kiv::valueToStrep(R::kType.fullName).view();
  text += ", ** {";
  for (std::size_t i = 0; i < R::kFieldCount; ++i) {
    if (i != 0) text += ", ";
    text += Kiv::valueToStrep(R::kFields[i].name).view();
    text += ": ";
    text += values[i].view();
  }
  text += "})";
  return Kiv::String8(std::string_view(text));
}

// Reads a record text of type R, each field with Kiv::deserializeAttr<F>, and
// returns the fields in schema order; a field the text does not name keeps
// F's default (0, false), a field named twice keeps the later value.  The
// fields are returned unchecked: range checks are the caller's, after the
// whole text has been read.
template <class R, class F>
std::array<F, R::kFieldCount> readRecord(It& it, It const& end) {
  std::array<F, R::kFieldCount> fields{};
  Kiv::needString(it, end, " Value");
  Kiv::needString(it, end, " (");
  Kiv::needString(it, end, R::kTypeToken.data());
  Kiv::needString(it, end, " ,");
  Kiv::needString(it, end, " **");
  Kiv::needString(it, end, " {");
  for (bool first = true;; first = false) {
    Kiv::needString(it, end, " ");
    if (atEnd(it, end)) {
      Kiv::throwRangeException(Kiv::String8("premature end of value type ") +
                               Kiv::String8(R::kType.shortName));
    }
    if (*it == '}') break;
    if (!first) Kiv::needString(it, end, ", ");
    Kiv::String8 const name = Kiv::sequenceToValue(it, end, static_cast<Kiv::String8*>(nullptr));
    Kiv::needString(it, end, " : ");
    std::size_t i = 0;
    while (i < R::kFieldCount && name.view() != R::kFields[i].name) ++i;
    if (i == R::kFieldCount) {
      Kiv::throwRangeException(Kiv::String8(R::kType.shortName) + " has no such attribute: " + name);
    }
    Kiv::deserializeAttr<F>(it, end, fields[i], name);
  }
  Kiv::needString(it, end, "} ");
  Kiv::needString(it, end, ") ");
  return fields;
}

// Reads a one-byte field: a number read with the runtime's long long reader.
// A number outside 0..255 is refused rather than cut to its low eight bits,
// which would turn 268 into lane 12 and 256 into lane 0 without a word.
// The refusal is the runtime's own out-of-range error, naming the number as
// written and its column.
unsigned char readByteNumber(It& it, It const& end) {
  Kiv::skipWhitespace(it, end);
  It const start = it;
  long long const n = Kiv::sequenceToValue(it, end, static_cast<long long*>(nullptr));
  if (n < 0 || n > 255) Kiv::internal::throwNumberOutOfRange(start, it, typeid(unsigned char));
  return static_cast<unsigned char>(n);
}

unsigned char readLaneNumber(It& it, It const& end) {
  unsigned char n = 0;
  Kiv::deserializeAttr<unsigned char>(it, end, n, Kiv::String8(kLaneField));
  return n;
}

ChannelDesc readChannelDesc(It& it, It const& end) {
  std::array<unsigned char, 2> const f = readRecord<ChannelDescRecord, unsigned char>(it, end);
  return ChannelDesc(f[0], f[1]);  // checks txId, then rxId
}

XcvrSlotCapabilities readCapabilities(It& it, It const& end) {
  std::array<bool, 3> const f = readRecord<CapabilitiesRecord, bool>(it, end);
  return XcvrSlotCapabilities(f[0], f[1], f[2]);
}

Kiv::String8 numberText(unsigned char n) { return Kiv::valueToStrep(static_cast<unsigned long long>(n)); }

// Stream output bypasses formatting: width and fill never pad a value's
// text.  The width is still used up, as every inserter does, so that a width
// meant for the value does not pad the next item instead.
std::ostream& writeUnformatted(std::ostream& os, Kiv::String8 const& text) {
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
  os.width(0);
  return os;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writers.

Kiv::String8 valueToStrep(LaneId const& v) { return numberText(v.value()); }

Kiv::String8 valueToStrep(ChannelDesc const& v) {
  return writeRecord<ChannelDescRecord>({numberText(v.txId()), numberText(v.rxId())});
}

Kiv::String8 valueToStrep(XcvrSlotCapabilities const& v) {
  return writeRecord<CapabilitiesRecord>({Kiv::valueToStrep(v.cfpxSupported()),
                                          Kiv::valueToStrep(v.cfp2Supported()),
                                          Kiv::valueToStrep(v.hitfullOnSpeedChange())});
}

Kiv::String8 valueToStrep(MboDevice const& v) { return Kiv::String8("'") + stringValue(v) + "'"; }

// ---------------------------------------------------------------------------
// Readers.

LaneId::LaneId(It& it, It const& end) : LaneId(readLaneNumber(it, end)) {}

ChannelDesc::ChannelDesc(It& it, It const& end) : ChannelDesc(readChannelDesc(it, end)) {}

XcvrSlotCapabilities::XcvrSlotCapabilities(It& it, It const& end)
    : XcvrSlotCapabilities(readCapabilities(it, end)) {}

MboDevice sequenceToValue(It& it, It const& end, MboDevice*) {
  return MboDeviceInstance(Kiv::sequenceToValue(it, end, static_cast<Kiv::String8*>(nullptr)));
}

// ---------------------------------------------------------------------------
// Stream output.

std::ostream& operator<<(std::ostream& os, LaneId const& v) { return writeUnformatted(os, valueToStrep(v)); }

std::ostream& operator<<(std::ostream& os, ChannelDesc const& v) {
  return writeUnformatted(os, valueToStrep(v));
}

std::ostream& operator<<(std::ostream& os, XcvrSlotCapabilities const& v) {
  return writeUnformatted(os, valueToStrep(v));
}

std::ostream& operator<<(std::ostream& os, MboDevice const& v) {
  return writeUnformatted(os, stringValue(v));
}

}  // namespace Inventory::Xcvr

// ---------------------------------------------------------------------------
// The runtime's templates, completed and instantiated for the module's types.

namespace Kiv {

template <>
void deserializeAttr<bool>(String8::IteratorConst& it, String8::IteratorConst const& end, bool& field,
                           String8 const& attrName) {
  deserializeAttrWith(it, end, field, attrName, readValue<bool>);
}

template <>
void deserializeAttr<unsigned char>(String8::IteratorConst& it, String8::IteratorConst const& end,
                                    unsigned char& field, String8 const& attrName) {
  deserializeAttrWith(it, end, field, attrName, Inventory::Xcvr::readByteNumber);
}

template Inventory::Xcvr::MboDevice strepToValue(String8 const&, Inventory::Xcvr::MboDevice*);
template Inventory::Xcvr::XcvrSlotCapabilities strepToValue(String8 const&,
                                                            Inventory::Xcvr::XcvrSlotCapabilities*);
template Inventory::Xcvr::LaneId strepToValue(String8 const&, Inventory::Xcvr::LaneId*);
template Inventory::Xcvr::ChannelDesc strepToValue(String8 const&, Inventory::Xcvr::ChannelDesc*);

}  // namespace Kiv
