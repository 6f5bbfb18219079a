// The module's schema as constant data.
//
// These tables are the single source of truth for the names, identifiers,
// value and key types and flags of the seven types of Inventory::Xcvr and of
// every attribute they declare.  The schema declaration routine walks them in
// order; the generic interface, the value types' text and the attribute-log
// code look names and identifiers up here instead of repeating literals.
//
// Order is part of the data: kTypes is in declaration order (and indexed by
// TypeIndex), kAttributes holds each type's own attributes as one contiguous
// run, runs in type order, each in the order the attributes are declared to
// the runtime.  SchemaChecks.cpp checks these invariants at compile time.
//
// Strings: every std::string_view here views a string literal, so its data()
// is NUL-terminated and may be passed where a C string is wanted.  An empty
// view means "none" (no base type, no key type, no key attribute).
//
// The flag words, introspection flags and further settings are the values
// passed to the runtime; what their bits mean is the runtime's business.
#pragma once

#include <Kiv/Types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Inventory::Xcvr::schema {

// ---------------------------------------------------------------------------
// Type names used by more than one table.

inline constexpr std::string_view kNameSpace[] = {"Inventory", "Xcvr"};

inline constexpr std::string_view kBuiltinBool = "Kiv::Builtin<bool>";
inline constexpr std::string_view kBuiltinU8 = "Kiv::Builtin<unsigned char>";
inline constexpr std::string_view kBuiltinU32 = "Kiv::Builtin<unsigned int>";
inline constexpr std::string_view kBuiltinFloat = "Kiv::Builtin<float>";
inline constexpr std::string_view kBuiltinString = "Kiv::Builtin<Kiv::String8>";
inline constexpr std::string_view kSlotIdType = "Inventory::SlotId";
inline constexpr std::string_view kMboDeviceType = "Inventory::Xcvr::MboDevice";
inline constexpr std::string_view kXcvrSlotCapabilitiesType = "Inventory::Xcvr::XcvrSlotCapabilities";
inline constexpr std::string_view kLaneIdType = "Inventory::Xcvr::LaneId";
inline constexpr std::string_view kChannelDescType = "Inventory::Xcvr::ChannelDesc";
inline constexpr std::string_view kXcvrType = "Inventory::Xcvr::Xcvr";
inline constexpr std::string_view kSlotType = "Inventory::Xcvr::Slot";
inline constexpr std::string_view kSlotDirType = "Inventory::Xcvr::SlotDir";

// ---------------------------------------------------------------------------
// Types.

// The module's types in declaration order; the number is the index into kTypes.
// clang-format off
enum class TypeIndex : unsigned char {
  MboDevice, XcvrSlotCapabilities, LaneId, ChannelDesc, Xcvr, Slot, SlotDir
};
// clang-format on
inline constexpr std::size_t kTypeCount = 7;

enum class Kind : unsigned char {
  value,        // a value type
  enumeration,  // a value type that is also flagged as an enumeration
  entity,
};
constexpr bool isValueKind(Kind k) noexcept { return k != Kind::entity; }

// One constructor argument as declared to the runtime: its name and the
// runtime's name of its type.
struct ConstructorArg {
  std::string_view name;
  std::string_view typeName;
};

struct Type {
  TypeIndex index;
  std::string_view fullName;   // "Inventory::Xcvr::LaneId"
  std::string_view shortName;  // "LaneId": the descriptor's name
  Kind kind;
  std::string_view baseType;  // full name of the base type; empty for value types
  // Size given to the runtime.  0 for entities: their size is the object's,
  // sizeof of the class, which only the registry can know.
  unsigned int size;
  std::span<ConstructorArg const> constructorArgs;
  // Name looked up in the type's attribute tree and given to valAttrIs;
  // empty when the type names no value attribute.
  std::string_view valueAttribute;
};

inline constexpr ConstructorArg kLaneIdArgs[] = {{"value", "U8"}};
inline constexpr ConstructorArg kChannelDescArgs[] = {{"txId", "U8"}, {"rxId", "U8"}};
inline constexpr ConstructorArg kXcvrArgs[] = {{"slotId", "Inventory::SlotId"}};
inline constexpr ConstructorArg kSlotArgs[] = {{"slotId", "Inventory::SlotId"}, {"slotType", "Kiv::String"}};
inline constexpr ConstructorArg kSlotDirArgs[] = {{"name", "Kiv::Name"}};

// clang-format off
inline constexpr std::array<Type, kTypeCount> kTypes = {{
    // index, full name, short name, kind, base type, size, constructor arguments, value attribute
    {TypeIndex::MboDevice, kMboDeviceType, "MboDevice", Kind::enumeration, "", 4, {}, "value"},
    {TypeIndex::XcvrSlotCapabilities, kXcvrSlotCapabilitiesType, "XcvrSlotCapabilities", Kind::value, "", 3,
     {}, ""},
    {TypeIndex::LaneId, kLaneIdType, "LaneId", Kind::value, "", 1, kLaneIdArgs, "value"},
    {TypeIndex::ChannelDesc, kChannelDescType, "ChannelDesc", Kind::value, "", 2, kChannelDescArgs, ""},
    {TypeIndex::Xcvr, kXcvrType, "Xcvr", Kind::entity, "Inventory::FruBase", 0, kXcvrArgs, ""},
    {TypeIndex::Slot, kSlotType, "Slot", Kind::entity, "Kiv::Entity", 0, kSlotArgs, ""},
    {TypeIndex::SlotDir, kSlotDirType, "SlotDir", Kind::entity, "Kiv::Entity", 0, kSlotDirArgs, ""},
}};
// clang-format on

// ---------------------------------------------------------------------------
// Attributes.

// Kiv::KivAttr::AttrFlags: two 32-bit words, passed as they stand.
struct AttrFlags {
  std::uint32_t word0;
  std::uint32_t word1;
  friend constexpr bool operator==(AttrFlags, AttrFlags) noexcept = default;
};

enum class DeclaredBy : unsigned char {
  reactor,  // defNoninstantiatingAttr on the introspection reactor
  attrIs,   // created on the owner's attribute tree; see kInstantiatingAttributes
};

// What an attribute is to its owner; says which code handles it.
enum class Role : unsigned char {
  enumerator,           // a MboDevice enumerator; its identifier is its number
  field,                // a stored field of a value type
  fieldAlias,           // LaneId.hash: reads and writes the lane number
  runtimeState,         // isNondestructing: the runtime's flag on the object
  constantTrue,         // kivHasAttrLogInterface: always true
  constructorArgument,  // an entity's constructor argument, fixed afterwards
  scalar,               // a stored scalar with a mutator
  keyedCollection,      // a keyed collection of values
  entityCollection,     // keyed references to foreign entities
  childEntity,          // one child entity the owner creates
  childCollection,      // keyed child entities the owner creates
  directoryKey,         // fwkKey: the owner's key type in its directory
};

struct Attribute {
  TypeIndex owner;
  std::string_view name;
  Kiv::AttributeId id;         // unique within the owner only
  std::string_view valueType;  // full name of the value's type
  std::string_view keyType;    // full name of the key's type; empty: not a collection
  AttrFlags flags;
  // Kiv::KivAttr::KivAttrIntrospectionFlags; reactor-declared attributes only.
  std::optional<std::uint32_t> introspection;
  DeclaredBy declaredBy;
  Role role;
};

// The flag words of each kind of attribute (each Role; the value types'
// fields come in two kinds, bool and number).  What the bits mean is the
// runtime's business; naming the pairs keeps the table readable and lets
// every attribute of a kind share one pair.
// clang-format off
inline constexpr AttrFlags kEnumeratorFlags       = {0x20001, 0x40200400};    // MboDevice's enumerators
inline constexpr AttrFlags kBoolFieldFlags        = {0x220107, 0x400};        // bool fields of value types
inline constexpr AttrFlags kNumberFieldFlags      = {0x22010f, 0x400};        // number fields of value types
inline constexpr AttrFlags kFieldAliasFlags       = {0x220007, 0x400};        // LaneId.hash, a second name
inline constexpr AttrFlags kConstantTrueFlags     = {0x22001, 0x400};         // kivHasAttrLogInterface
inline constexpr AttrFlags kRuntimeStateFlags     = {0x2043, 0x1000000};      // isNondestructing
inline constexpr AttrFlags kConstructorArgFlags   = {0x220109, 0x40000400};   // entity constructor arguments
inline constexpr AttrFlags kScalarFlags           = {0x220143, 0x1000400};    // scalars with a mutator
inline constexpr AttrFlags kKeyedCollectionFlags  = {0x1a20143, 0x1000400};   // keyed collections of values
inline constexpr AttrFlags kEntityCollectionFlags = {0x9a20143, 0x1000400};   // keyed references to entities
inline constexpr AttrFlags kChildEntityFlags      = {0x8220143, 0x11000400};  // a child entity it makes
inline constexpr AttrFlags kChildCollectionFlags  = {0x9a20143, 0x11000400};  // keyed child entities
inline constexpr AttrFlags kDirectoryKeyFlags     = {0x200001, 0x400};        // fwkKey
// clang-format on

// clang-format off
inline constexpr Attribute kAttributes[] = {
    // MboDevice: the enumerators, identified by their numbers.
    {TypeIndex::MboDevice, "avagoAFBR81RxyZ_AFBR82RxyZ", 0, kMboDeviceType, "", kEnumeratorFlags, 0,
     DeclaredBy::reactor, Role::enumerator},
    {TypeIndex::MboDevice, "finisarFBOxD1xSL1Lxx", 1, kMboDeviceType, "", kEnumeratorFlags, 0,
     DeclaredBy::reactor, Role::enumerator},
    {TypeIndex::MboDevice, "finisar300m", 2, kMboDeviceType, "", kEnumeratorFlags, 0, DeclaredBy::reactor,
     Role::enumerator},

    // XcvrSlotCapabilities: fields numbered from 2.
    {TypeIndex::XcvrSlotCapabilities, "cfpxSupported", 2, kBuiltinBool, "", kBoolFieldFlags, 2,
     DeclaredBy::reactor, Role::field},
    {TypeIndex::XcvrSlotCapabilities, "cfp2Supported", 3, kBuiltinBool, "", kBoolFieldFlags, 2,
     DeclaredBy::reactor, Role::field},
    {TypeIndex::XcvrSlotCapabilities, "hitfullOnSpeedChange", 4, kBuiltinBool, "", kBoolFieldFlags, 2,
     DeclaredBy::reactor, Role::field},

    // LaneId.
    {TypeIndex::LaneId, "value", 2, kBuiltinU8, "", kNumberFieldFlags, 2, DeclaredBy::reactor, Role::field},
    {TypeIndex::LaneId, "hash", 3, kBuiltinU8, "", kFieldAliasFlags, 0, DeclaredBy::reactor,
     Role::fieldAlias},

    // ChannelDesc.
    {TypeIndex::ChannelDesc, "txId", 2, kBuiltinU8, "", kNumberFieldFlags, 2, DeclaredBy::reactor,
     Role::field},
    {TypeIndex::ChannelDesc, "rxId", 3, kBuiltinU8, "", kNumberFieldFlags, 2, DeclaredBy::reactor,
     Role::field},

    // Xcvr: own attributes numbered from 514, after the inherited ones.
    {TypeIndex::Xcvr, "kivHasAttrLogInterface", 154, kBuiltinBool, "", kConstantTrueFlags, 8,
     DeclaredBy::reactor, Role::constantTrue},
    {TypeIndex::Xcvr, "slotId", 514, kSlotIdType, "", kConstructorArgFlags, 2, DeclaredBy::reactor,
     Role::constructorArgument},
    {TypeIndex::Xcvr, "idEepromContents", 515, kBuiltinString, "", kScalarFlags, 2,
     DeclaredBy::reactor, Role::scalar},
    {TypeIndex::Xcvr, "idEepromEncoding", 516, kBuiltinString, "", kScalarFlags, 2,
     DeclaredBy::reactor, Role::scalar},

    // Slot: own attributes numbered from 258.
    {TypeIndex::Slot, "isNondestructing", 6, kBuiltinBool, "", kRuntimeStateFlags, 0, DeclaredBy::reactor,
     Role::runtimeState},
    {TypeIndex::Slot, "kivHasAttrLogInterface", 154, kBuiltinBool, "", kConstantTrueFlags, 8,
     DeclaredBy::reactor, Role::constantTrue},
    {TypeIndex::Slot, "slotId", 258, kSlotIdType, "", kConstructorArgFlags, 2, DeclaredBy::reactor,
     Role::constructorArgument},
    {TypeIndex::Slot, "slotType", 259, kBuiltinString, "", kConstructorArgFlags, 2, DeclaredBy::reactor,
     Role::constructorArgument},
    {TypeIndex::Slot, "derivedName", 260, kBuiltinString, "", kScalarFlags, 2, DeclaredBy::reactor,
     Role::scalar},
    {TypeIndex::Slot, "mboDevice", 261, kMboDeviceType, "", kScalarFlags, 2, DeclaredBy::reactor,
     Role::scalar},
    {TypeIndex::Slot, "smbusDeviceId", 262, "Hardware::SmbusDeviceId", kBuiltinU8, kKeyedCollectionFlags, 2,
     DeclaredBy::reactor, Role::keyedCollection},
    {TypeIndex::Slot, "mdioPortAddress", 263, "Hardware::Mdio::PortAddr", "", kScalarFlags, 2,
     DeclaredBy::reactor, Role::scalar},
    {TypeIndex::Slot, "xcvr", 264, kXcvrType, "", kChildEntityFlags, std::nullopt, DeclaredBy::attrIs,
     Role::childEntity},
    {TypeIndex::Slot, "port", 265, "Inventory::Port", kBuiltinU32, kEntityCollectionFlags, 2,
     DeclaredBy::reactor, Role::entityCollection},
    {TypeIndex::Slot, "xcvrSlotCapabilities", 266, kXcvrSlotCapabilitiesType, "", kScalarFlags, 2,
     DeclaredBy::reactor, Role::scalar},
    {TypeIndex::Slot, "laneToChannelMapping", 267, kChannelDescType, kLaneIdType, kKeyedCollectionFlags, 2,
     DeclaredBy::reactor, Role::keyedCollection},
    {TypeIndex::Slot, "scaledXcvrRxTraceLength", 268, kBuiltinFloat, kBuiltinU8, kKeyedCollectionFlags, 2,
     DeclaredBy::reactor, Role::keyedCollection},
    {TypeIndex::Slot, "scaledXcvrTxTraceLength", 269, kBuiltinFloat, kBuiltinU8, kKeyedCollectionFlags, 2,
     DeclaredBy::reactor, Role::keyedCollection},
    {TypeIndex::Slot, "fwkKey", 0, kSlotIdType, "", kDirectoryKeyFlags, 0, DeclaredBy::reactor,
     Role::directoryKey},

    // SlotDir: own attributes numbered from 258 (identifiers are per type).
    {TypeIndex::SlotDir, "isNondestructing", 6, kBuiltinBool, "", kRuntimeStateFlags, 0, DeclaredBy::reactor,
     Role::runtimeState},
    {TypeIndex::SlotDir, "kivHasAttrLogInterface", 154, kBuiltinBool, "", kConstantTrueFlags, 8,
     DeclaredBy::reactor, Role::constantTrue},
    {TypeIndex::SlotDir, "xcvrSlot", 258, kSlotType, kSlotIdType, kChildCollectionFlags, std::nullopt,
     DeclaredBy::attrIs, Role::childCollection},
    {TypeIndex::SlotDir, "xum", 259, kBuiltinU32, "", kScalarFlags, 2, DeclaredBy::reactor,
     Role::scalar},
};
// clang-format on

// ---------------------------------------------------------------------------
// Instantiating attributes: what the two attributes declared by attrIs
// create.  Their key type is the attribute's keyType and the created entity's
// constructor arguments are those of its type in kTypes (see the accessors
// below), so neither is repeated here.

struct InstantiatingAttribute {
  TypeIndex owner;
  std::string_view name;
  TypeIndex created;
  // Name looked up in the owner's attribute tree for the key attribute handle
  // given to attrIs; empty: no key attribute (null).
  std::string_view keyAttribute;
  // The created entity's constructor argument that is its key; empty: none.
  std::string_view keyArgument;
  // The further settings, in the order they are given to the handle.
  std::span<std::uint32_t const> settings;
};

inline constexpr std::uint32_t kXcvrSettings[] = {2};
inline constexpr std::uint32_t kXcvrSlotSettings[] = {0, 34};

inline constexpr InstantiatingAttribute kInstantiatingAttributes[] = {
    {TypeIndex::Slot, "xcvr", TypeIndex::Xcvr, "", "", kXcvrSettings},
    {TypeIndex::SlotDir, "xcvrSlot", TypeIndex::Slot, "slotId", "slotId", kXcvrSlotSettings},
};

// ---------------------------------------------------------------------------
// Lookups.  All are constexpr and allocate nothing; "not found" is nullptr
// for the pointer forms and kNotFound for the index forms.  Compile-time code
// should test the index forms: GCC's UndefinedBehaviorSanitizer makes a
// comparison of a table address with nullptr non-constant.

inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

constexpr Type const& type(TypeIndex t) noexcept { return kTypes[static_cast<std::size_t>(t)]; }

// A type's own attributes: [first, first + count) of kAttributes.
struct AttributeRange {
  std::size_t first;
  std::size_t count;
};

namespace internal {

// Assumes each type's attributes are contiguous (checked in SchemaChecks.cpp).
constexpr std::array<AttributeRange, kTypeCount> ownAttributeRanges() noexcept {
  std::array<AttributeRange, kTypeCount> ranges{};
  for (std::size_t t = 0; t < kTypeCount; ++t) {
    std::size_t i = 0;
    while (i < std::size(kAttributes) && static_cast<std::size_t>(kAttributes[i].owner) != t) ++i;
    std::size_t n = 0;
    while (i + n < std::size(kAttributes) && static_cast<std::size_t>(kAttributes[i + n].owner) == t) ++n;
    ranges[t] = {n ? i : 0, n};
  }
  return ranges;
}

template <class T, std::size_t N>
constexpr T const* entryAt(T const (&table)[N], std::size_t i) noexcept {
  return i == kNotFound ? nullptr : &table[i];
}

}  // namespace internal

inline constexpr std::array<AttributeRange, kTypeCount> kOwnAttributeRanges = internal::ownAttributeRanges();

// The type's own attributes in declaration order (inherited ones are the
// base type's and are not listed here).
constexpr std::span<Attribute const> ownAttributes(TypeIndex t) noexcept {
  AttributeRange r = kOwnAttributeRanges[static_cast<std::size_t>(t)];
  return std::span<Attribute const>(kAttributes).subspan(r.first, r.count);
}

// Index into kTypes by full name ("Inventory::Xcvr::Slot") or by short name
// ("Slot").
constexpr std::size_t typeIndexOf(std::string_view fullName) noexcept {
  for (std::size_t i = 0; i < kTypeCount; ++i) {
    if (kTypes[i].fullName == fullName) return i;
  }
  return kNotFound;
}
constexpr std::size_t typeIndexOfShortName(std::string_view shortName) noexcept {
  for (std::size_t i = 0; i < kTypeCount; ++i) {
    if (kTypes[i].shortName == shortName) return i;
  }
  return kNotFound;
}
constexpr Type const* findType(std::string_view fullName) noexcept {
  std::size_t i = typeIndexOf(fullName);
  return i == kNotFound ? nullptr : &kTypes[i];
}
constexpr Type const* findTypeByShortName(std::string_view shortName) noexcept {
  std::size_t i = typeIndexOfShortName(shortName);
  return i == kNotFound ? nullptr : &kTypes[i];
}

// Index into kAttributes of an owner's attribute, by name or by identifier.
constexpr std::size_t attributeIndexOf(TypeIndex owner, std::string_view name) noexcept {
  AttributeRange r = kOwnAttributeRanges[static_cast<std::size_t>(owner)];
  for (std::size_t i = r.first; i < r.first + r.count; ++i) {
    if (kAttributes[i].name == name) return i;
  }
  return kNotFound;
}
constexpr std::size_t attributeIndexOf(TypeIndex owner, Kiv::AttributeId id) noexcept {
  AttributeRange r = kOwnAttributeRanges[static_cast<std::size_t>(owner)];
  for (std::size_t i = r.first; i < r.first + r.count; ++i) {
    if (kAttributes[i].id == id) return i;
  }
  return kNotFound;
}
constexpr Attribute const* findAttribute(TypeIndex owner, std::string_view name) noexcept {
  return internal::entryAt(kAttributes, attributeIndexOf(owner, name));
}
constexpr Attribute const* findAttribute(TypeIndex owner, Kiv::AttributeId id) noexcept {
  return internal::entryAt(kAttributes, attributeIndexOf(owner, id));
}

// The attribute's name as a C string, or nullptr when the owner declares no
// such identifier.
constexpr char const* attributeName(TypeIndex owner, Kiv::AttributeId id) noexcept {
  std::size_t i = attributeIndexOf(owner, id);
  return i == kNotFound ? nullptr : kAttributes[i].name.data();
}

// The identifier of a declared attribute, for names fixed in code: a
// misspelt name fails to compile.
consteval Kiv::AttributeId attributeId(TypeIndex owner, std::string_view name) {
  std::size_t i = attributeIndexOf(owner, name);
  if (i == kNotFound) throw "no such attribute in the schema";
  return kAttributes[i].id;
}

constexpr std::size_t instantiatingIndexOf(TypeIndex owner, std::string_view name) noexcept {
  for (std::size_t i = 0; i < std::size(kInstantiatingAttributes); ++i) {
    if (kInstantiatingAttributes[i].owner == owner && kInstantiatingAttributes[i].name == name) return i;
  }
  return kNotFound;
}
constexpr InstantiatingAttribute const* findInstantiating(TypeIndex owner, std::string_view name) noexcept {
  return internal::entryAt(kInstantiatingAttributes, instantiatingIndexOf(owner, name));
}

// The attribute-table entry of an instantiating attribute (always present,
// checked in SchemaChecks.cpp).
constexpr Attribute const& attribute(InstantiatingAttribute const& i) noexcept {
  return kAttributes[attributeIndexOf(i.owner, i.name)];
}

// The key type of an instantiating attribute; empty when it is no collection.
constexpr std::string_view keyType(InstantiatingAttribute const& i) noexcept { return attribute(i).keyType; }

// The created entity's constructor arguments, in order.
constexpr std::span<ConstructorArg const> constructorArgs(InstantiatingAttribute const& i) noexcept {
  return type(i.created).constructorArgs;
}

}  // namespace Inventory::Xcvr::schema
