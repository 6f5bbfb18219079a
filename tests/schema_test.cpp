// The schema tables: lookups by name and identifier, Slot's declaration
// order, and a cross-check of every attribute's flag words against what the
// attribute is (so that a mistyped flag in the tables shows up here).

#include "schema/Schema.h"

#include <Inventory/Xcvr/MboDevice.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace schema = Inventory::Xcvr::schema;
using schema::TypeIndex;

namespace {

// Gives names such as "Slot.slotId". The owner is needed because attribute names repeat between
// types: Xcvr has a slotId as well.
std::string qualified(schema::Attribute const& a) {
  return std::string(schema::type(a.owner).shortName) + "." + std::string(a.name);
}

// Keeps the order of the table, so comparing the result checks declaration order as well as
// content.
std::vector<std::string> namesOf(std::span<schema::Attribute const> attrs) {
  std::vector<std::string> names;
  for (schema::Attribute const& a : attrs) names.emplace_back(a.name);
  return names;
}

// The expected list is matched by position against kTypes, so moving a type in the table fails
// here even if its entry is unchanged.
TEST(SchemaTest, TypesAreInDeclarationOrderWithTheirNamesSizesAndArguments) {
  struct {
    char const* fullName;
    char const* shortName;
    schema::Kind kind;
    // Empty for the enumeration and the value types; the entities name their base by its full
    // name.
    char const* base;
    // Entities are listed with size 0. The value types carry a real size: ChannelDesc, with two U8
    // fields, has 2.
    unsigned int size;
    std::vector<std::string> args;  // "name:type"
  } const expected[] = {
      {"Inventory::Xcvr::MboDevice", "MboDevice", schema::Kind::enumeration, "", 4, {}},
      {"Inventory::Xcvr::XcvrSlotCapabilities", "XcvrSlotCapabilities", schema::Kind::value, "", 3, {}},
      {"Inventory::Xcvr::LaneId", "LaneId", schema::Kind::value, "", 1, {"value:U8"}},
      {"Inventory::Xcvr::ChannelDesc", "ChannelDesc", schema::Kind::value, "", 2, {"txId:U8", "rxId:U8"}},
      {"Inventory::Xcvr::Xcvr",
       "Xcvr",
       schema::Kind::entity,
       "Inventory::FruBase",
       0,
       {"slotId:Inventory::SlotId"}},
      {"Inventory::Xcvr::Slot",
       "Slot",
       schema::Kind::entity,
       "Kiv::Entity",
       0,
       {"slotId:Inventory::SlotId", "slotType:Kiv::String"}},
      {"Inventory::Xcvr::SlotDir", "SlotDir", schema::Kind::entity, "Kiv::Entity", 0, {"name:Kiv::Name"}},
  };
  // Must be an assertion that stops the test, because the loop uses the same index for both
  // arrays.
  ASSERT_EQ(std::size(expected), schema::kTypes.size());
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    schema::Type const& t = schema::kTypes[i];
    SCOPED_TRACE(expected[i].shortName);
    EXPECT_EQ(t.fullName, expected[i].fullName);
    EXPECT_EQ(t.shortName, expected[i].shortName);
    EXPECT_EQ(t.kind, expected[i].kind);
    EXPECT_EQ(t.baseType, expected[i].base);
    EXPECT_EQ(t.size, expected[i].size);
    // Each argument is joined into one "name:type" text, so that name, type and order are checked
    // in a single comparison.
    std::vector<std::string> args;
    for (schema::ConstructorArg const& a : t.constructorArgs) {
      args.push_back(std::string(a.name) + ":" + std::string(a.typeName));
    }
    EXPECT_EQ(args, expected[i].args);
    // Compares addresses, so the lookup has to return this very entry. An earlier entry with the
    // same name would be found first and fail the check.
    EXPECT_EQ(schema::findType(t.fullName), &t);
    EXPECT_EQ(schema::findTypeByShortName(t.shortName), &t);
  }
  EXPECT_EQ(schema::findType("Slot"), nullptr);  // full names only
  // The attribute that stands for the whole value. For LaneId it is the constructor argument as
  // well, while MboDevice has the same entry without any constructor arguments.
  EXPECT_EQ(schema::type(TypeIndex::LaneId).valueAttribute, "value");
  EXPECT_EQ(schema::type(TypeIndex::MboDevice).valueAttribute, "value");
}

TEST(SchemaTest, OwnAttributesOfSlotAndSlotDirAreInDeclarationOrder) {
  EXPECT_EQ(namesOf(schema::ownAttributes(TypeIndex::Slot)),
            (std::vector<std::string>{"isNondestructing", "kivHasAttrLogInterface", "slotId", "slotType",
                                      "derivedName", "mboDevice", "smbusDeviceId", "mdioPortAddress", "xcvr",
                                      "port", "xcvrSlotCapabilities", "laneToChannelMapping",
                                      "scaledXcvrRxTraceLength", "scaledXcvrTxTraceLength", "fwkKey"}));
  // The identifiers pair with the names above by position: mboDevice is the sixth of both lists
  // and has 261. They run without a gap from slotId at 258 to scaledXcvrTxTraceLength at 269. The
  // last one, fwkKey, has 0, so 0 is an identifier in use and cannot stand for "none".
  std::vector<Kiv::AttributeId> ids;
  for (schema::Attribute const& a : schema::ownAttributes(TypeIndex::Slot)) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<Kiv::AttributeId>{6, 154, 258, 259, 260, 261, 262, 263, 264, 265, 266, 267, 268,
                                                269, 0}));
  EXPECT_EQ(namesOf(schema::ownAttributes(TypeIndex::SlotDir)),
            (std::vector<std::string>{"isNondestructing", "kivHasAttrLogInterface", "xcvrSlot", "xum"}));
  // Own attributes leave out what comes from the base type: modelName, which the replication test
  // sets on a transceiver, is not listed here.
  EXPECT_EQ(
      namesOf(schema::ownAttributes(TypeIndex::Xcvr)),
      (std::vector<std::string>{"kivHasAttrLogInterface", "slotId", "idEepromContents", "idEepromEncoding"}));
}

// Identifiers are looked up together with an owner, so a repeat matters only within one type. Each
// type therefore starts with an empty set.
TEST(SchemaTest, IdentifiersAreUniquePerTypeOnly) {
  for (std::size_t t = 0; t < schema::kTypeCount; ++t) {
    std::set<Kiv::AttributeId> seen;
    for (schema::Attribute const& a : schema::ownAttributes(static_cast<TypeIndex>(t))) {
      // insert() reports false in its second member if the identifier is already there, so the
      // message names the later of the two attributes.
      EXPECT_TRUE(seen.insert(a.id).second) << qualified(a) << " repeats identifier " << a.id;
    }
  }
  // The same numbers name different attributes on Slot and SlotDir.
  EXPECT_EQ(schema::findAttribute(TypeIndex::Slot, 258)->name, "slotId");
  // The pairs show why an identifier means nothing without its type: 258 is slotId on a Slot but
  // the slot collection on a SlotDir.
  EXPECT_EQ(schema::findAttribute(TypeIndex::SlotDir, 258)->name, "xcvrSlot");
  EXPECT_EQ(schema::findAttribute(TypeIndex::Slot, 259)->name, "slotType");
  EXPECT_EQ(schema::findAttribute(TypeIndex::SlotDir, 259)->name, "xum");
}

TEST(SchemaTest, LookupsByNameAndByIdentifierAgree) {
  for (schema::Attribute const& a : schema::kAttributes) {
    SCOPED_TRACE(qualified(a));
    // The overloads for name and identifier must both lead back to this same table entry. A
    // duplicate of either within one owner would make an earlier entry win and fail here.
    EXPECT_EQ(schema::findAttribute(a.owner, a.name), &a);
    EXPECT_EQ(schema::findAttribute(a.owner, a.id), &a);
    // The copy into a std::string gives EXPECT_STREQ the terminated text it needs, and the
    // temporary lives through the comparison.
    EXPECT_STREQ(schema::attributeName(a.owner, a.id), std::string(a.name).c_str());
  }
  // Attributes are looked up within their owner only.
  EXPECT_EQ(schema::findAttribute(TypeIndex::SlotDir, "slotId"), nullptr);
  // Slot and SlotDir both have this attribute but Xcvr does not, so a lookup that ignored the
  // owner would wrongly find one.
  EXPECT_EQ(schema::findAttribute(TypeIndex::Xcvr, "isNondestructing"), nullptr);
  // One past Slot's highest identifier, 269.
  EXPECT_EQ(schema::findAttribute(TypeIndex::Slot, 270), nullptr);
  // An unknown identifier gives a null pointer and not an empty text, so callers have to check
  // before using the result.
  EXPECT_EQ(schema::attributeName(TypeIndex::MboDevice, 3), nullptr);
  // Evaluated by the compiler: the lookup has to stay constexpr, and a changed identifier stops
  // the build before any test runs.
  static_assert(schema::attributeId(TypeIndex::Slot, "mboDevice") == 261);
  static_assert(schema::attributeId(TypeIndex::Xcvr, "idEepromEncoding") == 516);
}

TEST(SchemaTest, EnumeratorNamesAreTheTextOfMboDevice) {
  // Enumerators are stored as attributes of their enumeration, with the enumerator's value as the
  // identifier. That is what allows the cast from a.id. A renamed or renumbered enumerator fails
  // here if only one side was changed.
  for (schema::Attribute const& a : schema::ownAttributes(TypeIndex::MboDevice)) {
    EXPECT_EQ(Inventory::Xcvr::stringValue(static_cast<Inventory::Xcvr::MboDevice>(a.id)).view(), a.name);
  }
}

// Each flag bit marks exactly the attributes named; checked over every
// attribute of the tables.
TEST(SchemaTest, FlagBitsMarkExactlyTheirAttributes) {
  // One flag bit and the complete set of attributes that carry it. An attribute added to the
  // schema has to be added to the sets of all its bits as well.
  struct Rule {
    char const* meaning;
    // 0 selects word0 and any other value word1. The word matters as much as the mask: 0x1000000
    // marks a keyed collection in word 0 but a changeable attribute in word 1.
    int word;
    std::uint32_t mask;
    std::set<std::string> marked;
  };
  // LaneId.hash is a field but not a constructor argument, so it is in this set and missing from
  // the one for bit 0x8.
  std::set<std::string> const valueFields = {"XcvrSlotCapabilities.cfpxSupported",
                                             "XcvrSlotCapabilities.cfp2Supported",
                                             "XcvrSlotCapabilities.hitfullOnSpeedChange",
                                             "LaneId.value",
                                             "LaneId.hash",
                                             "ChannelDesc.txId",
                                             "ChannelDesc.rxId"};
  // slotId and slotType are left out because they are fixed at construction: giving a slot another
  // type means deleting it and creating a new one.
  std::set<std::string> const changeable = {"Xcvr.idEepromContents",
                                            "Xcvr.idEepromEncoding",
                                            "Slot.isNondestructing",
                                            "Slot.derivedName",
                                            "Slot.mboDevice",
                                            "Slot.smbusDeviceId",
                                            "Slot.mdioPortAddress",
                                            "Slot.xcvr",
                                            "Slot.port",
                                            "Slot.xcvrSlotCapabilities",
                                            "Slot.laneToChannelMapping",
                                            "Slot.scaledXcvrRxTraceLength",
                                            "Slot.scaledXcvrTxTraceLength",
                                            "SlotDir.isNondestructing",
                                            "SlotDir.xcvrSlot",
                                            "SlotDir.xum"};
  // Slot.xcvr is missing because a slot holds a single transceiver without a key, whereas its
  // ports are numbered.
  std::set<std::string> const collections = {"Slot.smbusDeviceId",           "Slot.port",
                                             "Slot.laneToChannelMapping",    "Slot.scaledXcvrRxTraceLength",
                                             "Slot.scaledXcvrTxTraceLength", "SlotDir.xcvrSlot"};
  // Changeable attributes and keyed collections are each marked by two bits, so the same set is
  // checked against both. Slot.port is a reference but is not created by its owner, so it is in
  // the set for 0x8000000 and not in the one for 0x10000000.
  Rule const rules[] = {
      {"value-type field", 0, 0x4, valueFields},
      {"constructor argument",
       0,
       0x8,
       {"LaneId.value", "ChannelDesc.txId", "ChannelDesc.rxId", "Xcvr.slotId", "Slot.slotId",
        "Slot.slotType"}},
      {"changes after construction (word 0)", 0, 0x40, changeable},
      {"changes after construction (word 1)", 1, 0x1000000, changeable},
      {"keyed collection (0x800000)", 0, 0x800000, collections},
      {"keyed collection (0x1000000)", 0, 0x1000000, collections},
      {"entity reference", 0, 0x8000000, {"Slot.xcvr", "Slot.port", "SlotDir.xcvrSlot"}},
      {"created by the owner", 1, 0x10000000, {"Slot.xcvr", "SlotDir.xcvrSlot"}},
      {"entity constructor argument or enumerator",
       1,
       0x40000000,
       {"Xcvr.slotId", "Slot.slotId", "Slot.slotType", "MboDevice.avagoAFBR81RxyZ_AFBR82RxyZ",
        "MboDevice.finisarFBOxD1xSL1Lxx", "MboDevice.finisar300m"}},
  };
  for (Rule const& rule : rules) {
    std::set<std::string> marked;
    for (schema::Attribute const& a : schema::kAttributes) {
      std::uint32_t const word = rule.word == 0 ? a.flags.word0 : a.flags.word1;
      // Each mask is a single bit, so a result other than zero means that the bit is set.
      if (word & rule.mask) marked.insert(qualified(a));
    }
    // Equality of the sets checks both directions: a bit missing where it belongs fails just like
    // a bit set where it does not.
    EXPECT_EQ(marked, rule.marked) << rule.meaning;
  }
}

// The same bits, against the structure of each entry rather than a list.
TEST(SchemaTest, FlagBitsAgreeWithEachAttributesShape) {
  // No attribute names are listed here, so a new attribute is checked without any change to this
  // test.
  for (schema::Attribute const& a : schema::kAttributes) {
    SCOPED_TRACE(qualified(a));
    bool const stored = a.flags.word0 & 0x100;
    // Reactor-declared: stored in the type's own fields exactly when
    // introspection flags are 2.
    if (a.declaredBy == schema::DeclaredBy::reactor) {
      // Stops the test before the optional is dereferenced on the next line.
      ASSERT_TRUE(a.introspection.has_value());
      EXPECT_EQ(stored, *a.introspection == 2);
    } else {
      EXPECT_FALSE(a.introspection.has_value());
      EXPECT_TRUE(stored);
      // An attribute not declared by the reactor must have an entry that says what it creates. The
      // lookup for Slot.port gives null in the last test, so port has to be a reactor attribute.
      EXPECT_NE(schema::findInstantiating(a.owner, a.name), nullptr);
    }
    // A key type is what makes a keyed collection.
    bool const keyed = (a.flags.word0 & 0x1800000) == 0x1800000;
    // The mask joins 0x800000 and 0x1000000, and both must be set to count as keyed. An attribute
    // with a key type and only one of the two bits fails.
    EXPECT_EQ(keyed, !a.keyType.empty());
    // Entity references hold entity types of this module or Inventory::Port.
    bool const reference = a.flags.word0 & 0x8000000;
    // Null for a type outside these tables, such as Inventory::Port or a plain scalar. Port is
    // therefore matched by name below, and the pointer is tested before its kind is read.
    schema::Type const* valueType = schema::findType(a.valueType);
    bool const entityValue =
        a.valueType == "Inventory::Port" || (valueType && valueType->kind == schema::Kind::entity);
    EXPECT_EQ(reference, entityValue);
  }
}

TEST(SchemaTest, InstantiatingAttributesDescribeWhatTheyCreate) {
  schema::InstantiatingAttribute const* xcvr = schema::findInstantiating(TypeIndex::Slot, "xcvr");
  ASSERT_NE(xcvr, nullptr);
  EXPECT_EQ(schema::type(xcvr->created).fullName, "Inventory::Xcvr::Xcvr");
  // A slot has one transceiver at most, so nothing serves as a key, and the key's type and
  // argument are empty along with it.
  EXPECT_TRUE(xcvr->keyAttribute.empty());
  EXPECT_TRUE(schema::keyType(*xcvr).empty());
  EXPECT_TRUE(xcvr->keyArgument.empty());
  EXPECT_EQ(std::vector<std::uint32_t>(xcvr->settings.begin(), xcvr->settings.end()),
            (std::vector<std::uint32_t>{2}));
  // Asserted first, because the lines after it index the first argument. This single slotId is
  // what xcvrIs() takes when it creates a transceiver.
  ASSERT_EQ(schema::constructorArgs(*xcvr).size(), 1u);
  EXPECT_EQ(schema::constructorArgs(*xcvr)[0].name, "slotId");
  EXPECT_EQ(schema::constructorArgs(*xcvr)[0].typeName, "Inventory::SlotId");

  schema::InstantiatingAttribute const* slot = schema::findInstantiating(TypeIndex::SlotDir, "xcvrSlot");
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(schema::type(slot->created).fullName, "Inventory::Xcvr::Slot");
  // The key is an attribute of the created slot itself, and its value also fills the constructor
  // argument of the same name. In a call such as xcvrSlotIs(SlotId(77), "sfp") the first argument
  // is thus both key and slotId.
  EXPECT_EQ(slot->keyAttribute, "slotId");
  EXPECT_EQ(schema::keyType(*slot), "Inventory::SlotId");
  EXPECT_EQ(slot->keyArgument, "slotId");
  EXPECT_EQ(std::vector<std::uint32_t>(slot->settings.begin(), slot->settings.end()),
            (std::vector<std::uint32_t>{0, 34}));
  // Guards the access to index 1 below. The second argument, slotType, is not part of the key and
  // has to be given when the slot is created.
  ASSERT_EQ(schema::constructorArgs(*slot).size(), 2u);
  EXPECT_EQ(schema::constructorArgs(*slot)[1].name, "slotType");
  EXPECT_EQ(schema::constructorArgs(*slot)[1].typeName, "Kiv::String");

  // A slot only refers to ports that exist elsewhere and never creates one, so the lookup gives
  // null although the attribute itself exists.
  EXPECT_EQ(schema::findInstantiating(TypeIndex::Slot, "port"), nullptr);
}

}  // namespace
