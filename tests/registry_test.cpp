// The module's type descriptors, schema declaration and factories, as seen
// by a process that links the library (so the loader has registered it).

#include <Inventory/FruBase.h>
#include <Kiv/KivType.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "registry/Registration.h"
#include "registry/SchemaDeclaration.h"
#include "registry/Types.h"

namespace Inventory::Xcvr {
namespace {

// Checks what registering the module leaves behind: its type descriptors, attribute declarations,
// cached handles and entity constructors. The tests share the process-wide type registry and
// introspection reactor, so the full event comparison depends on no test adding events to that
// record. Smaller tests query descriptors directly, with queueOf flattening an attribute queue
// into comparable name and identifier pairs. The reactor test turns each event into a line of text
// through the describe helpers and compares the lines with a written list. The construction tests
// feed byte streams to newEntity, and the last test reads the library file itself as ELF.
std::vector<std::pair<std::string, Kiv::AttributeId>> queueOf(Kiv::KivType const* t) {
  std::vector<std::pair<std::string, Kiv::AttributeId>> out;
  // Pairs are appended in queue order, so comparing two results checks the order as well as the
  // content, and a repeated declaration shows up as an extra pair.
  for (auto const& a : t->attributeQ()) out.emplace_back(a->name().string().str(), a->id());
  return out;
}

// The queue is checked in two pieces: the front must equal the whole queue of Kiv::Entity, and
// whatever follows must equal a written list. A change to the base's attributes therefore moves
// the split point without touching the list of own attributes.
TEST(RegistryTest, SlotAttributeQueueHasEntityCopiesThenOwnAttributesInOrder) {
  auto q = queueOf(Slot::_fwkType());
  auto entity = queueOf(Kiv::Entity::_fwkType());
  // This has to stop the test on failure, because the iterator arithmetic below would run past the
  // end of q if the slot's queue were shorter than the base's.
  ASSERT_GT(q.size(), entity.size());
  EXPECT_EQ(std::vector(q.begin(), q.begin() + static_cast<long>(entity.size())), entity);
  std::vector<std::pair<std::string, Kiv::AttributeId>> own(q.begin() + static_cast<long>(entity.size()),
                                                            q.end());
  // The first two names also occur among the base copies, so a name can stand in one queue twice:
  // once as a copy and once as the slot's own declaration. The list ends with fwkKey at identifier
  // 0, so identifiers do not rise steadily along the queue and must not be used to infer position.
  std::vector<std::pair<std::string, Kiv::AttributeId>> expected = {
      {"isNondestructing", 6},
      {"kivHasAttrLogInterface", 154},
      {"slotId", 258},
      {"slotType", 259},
      {"derivedName", 260},
      {"mboDevice", 261},
      {"smbusDeviceId", 262},
      {"mdioPortAddress", 263},
      {"xcvr", 264},
      {"port", 265},
      {"xcvrSlotCapabilities", 266},
      {"laneToChannelMapping", 267},
      {"scaledXcvrRxTraceLength", 268},
      {"scaledXcvrTxTraceLength", 269},
      {"fwkKey", 0},
  };
  EXPECT_EQ(own, expected);
}

// An identifier means something only together with its type: 258 is slotId on Slot but xcvrSlot on
// SlotDir, and 259 is likewise used by both. Code that looks up an attribute by number has to fix
// the type first.
TEST(RegistryTest, IdentifiersAreUniquePerTypeOnly) {
  EXPECT_EQ(Slot::_fwkType()->attr("slotId")->id(), 258);
  EXPECT_EQ(SlotDir::_fwkType()->attr("xcvrSlot")->id(), 258);
  EXPECT_EQ(Slot::_fwkType()->attr("slotType")->id(), 259);
  EXPECT_EQ(SlotDir::_fwkType()->attr("xum")->id(), 259);
}

// Samples one or two properties from several kinds of type: an entity, a value type and an
// enumeration. Type properties are compared by descriptor address, which works because each
// accessor returns one shared descriptor.
TEST(RegistryTest, DeclaredValuesFollowTheSchema) {
  Kiv::KivType const* slot = Slot::_fwkType();
  Kiv::KivAttr const* mbo = slot->attr("mboDevice");
  // A misspelled or undeclared name gives null here, and the lines below dereference the pointer,
  // so the test must end at this point.
  ASSERT_NE(mbo, nullptr);
  EXPECT_EQ(mbo->valueType(), _fwkType_MboDevice());
  EXPECT_EQ(mbo->flags(), (Kiv::KivAttr::AttrFlags{0x220143, 0x1000400}));
  EXPECT_EQ(mbo->introspectionFlags().value, 2u);
  Kiv::KivAttr const* lanes = slot->attr("laneToChannelMapping");
  EXPECT_EQ(lanes->keyType(), LaneId::_fwkType());
  EXPECT_EQ(lanes->valueType(), ChannelDesc::_fwkType());
  EXPECT_TRUE(slot->isEntity());
  // Comparing with sizeof lets the expectation follow a change in the object's layout, whereas the
  // size of LaneId is pinned to one byte below.
  EXPECT_EQ(slot->size(), sizeof(Slot));
  // Argument names and argument types are two parallel lists matched by index: slotId goes with
  // Inventory::SlotId and slotType with Kiv::String. Adding a constructor argument means extending
  // both in the same position.
  EXPECT_EQ(slot->constructorArgNames(), (std::vector<Kiv::Name>{"slotId", "slotType"}));
  EXPECT_EQ(slot->constructorArgTypes(), (std::vector<Kiv::Name>{"Inventory::SlotId", "Kiv::String"}));
  EXPECT_TRUE(LaneId::_fwkType()->isValue());
  EXPECT_EQ(LaneId::_fwkType()->size(), 1u);
  // This is an identity check: the value attribute has to be the very object that a lookup by name
  // returns, not a second attribute with equal contents.
  EXPECT_EQ(LaneId::_fwkType()->valAttr(), LaneId::_fwkType()->attr("value"));
  // Only the enumeration bit is masked out, so other type flags may be set without affecting the
  // result.
  EXPECT_NE(_fwkType_MboDevice()->typeFlags().value & Kiv::KivType::kEnumerationFlag, 0u);
  EXPECT_EQ(_fwkType_MboDevice()->embeddedWriteConstraints(), 1u);
  EXPECT_TRUE(SlotDir::_fwkType()->hasGenericIfSupport());
}

// Covers the two attributes that carry constructor information: xcvr, which has no key, and
// xcvrSlot, which is keyed by slot identifier. Each must name the created entity's descriptor as
// its value type and repeat that entity's constructor arguments.
TEST(RegistryTest, InstantiatingAttributesDescribeTheEntitiesTheyCreate) {
  Kiv::KivAttr const* xcvr = Slot::_fwkType()->attr("xcvr");
  ASSERT_NE(xcvr, nullptr);
  EXPECT_EQ(xcvr->valueType(), Xcvr::_fwkType());
  // Having no introspection flags differs from having flags of value zero. The event text below
  // keeps the two apart by printing a dash for the first and 0 for the second.
  EXPECT_FALSE(xcvr->hasIntrospectionFlags());
  EXPECT_EQ(xcvr->flags(), (Kiv::KivAttr::AttrFlags{0x8220143, 0x11000400}));
  EXPECT_EQ(xcvr->constructorArgNames(), (std::vector<Kiv::Name>{"slotId"}));
  // A missing first setting is a state of its own, not a zero: xcvr has only a last setting of 2,
  // while xcvrSlot below explicitly has a first setting of 0.
  EXPECT_FALSE(xcvr->hasFirstSetting());
  EXPECT_EQ(xcvr->lastSetting(), 2u);

  Kiv::KivAttr const* slots = SlotDir::_fwkType()->attr("xcvrSlot");
  ASSERT_NE(slots, nullptr);
  EXPECT_EQ(slots->valueType(), Slot::_fwkType());
  EXPECT_EQ(slots->keyType(), Inventory::SlotId::_fwkType());
  EXPECT_EQ(slots->constructorArgNames(), (std::vector<Kiv::Name>{"slotId", "slotType"}));
  // The key argument names one of the constructor arguments listed above, and the attribute's key
  // type is the type of that same argument, Inventory::SlotId.
  EXPECT_EQ(slots->keyArg(), Kiv::Name("slotId"));
  EXPECT_EQ(slots->firstSetting(), 0u);
  EXPECT_EQ(slots->lastSetting(), 34u);
}

// Follows several routes to a descriptor, namely the static accessor, an object, an enumerator,
// the registered name and the base's list of derived types, and requires them to meet at one
// address.
TEST(RegistryTest, DescriptorsAreSingletonsFoundByFullNameAndInTheirBasesQueues) {
  // Two calls must return the same address. Other checks here compare descriptors by pointer, so
  // they would lose their meaning if a call could build a new one.
  EXPECT_EQ(Slot::_fwkType(), Slot::_fwkType());
  Kiv::Ptr<Slot> slot = Kiv::make<Slot>(Inventory::SlotId(3), "qsfp");
  EXPECT_EQ(slot->fwkType(), Slot::_fwkType());
  EXPECT_EQ(LaneId(3).fwkType(), LaneId::_fwkType());
  // An enumeration cannot have member functions, so its descriptor is reached through free
  // functions instead of a static member like those of the class types.
  EXPECT_EQ(fwkType(finisar300m), _fwkType_MboDevice());
  EXPECT_TRUE(Slot::_fwkType()->isNondestructing());
  struct Row {
    char const* name;
    Kiv::KivType const* type;
  };
  // Each row pairs a registered name with the accessor expected to return the same descriptor. The
  // name is streamed into the failure message, since a bare pointer mismatch would not tell which
  // row failed.
  for (Row r :
       {Row{"Inventory::Xcvr::MboDevice", _fwkType_MboDevice()},
        Row{"Inventory::Xcvr::XcvrSlotCapabilities", XcvrSlotCapabilities::_fwkType()},
        Row{"Inventory::Xcvr::LaneId", LaneId::_fwkType()},
        Row{"Inventory::Xcvr::ChannelDesc", ChannelDesc::_fwkType()},
        Row{"Inventory::Xcvr::Xcvr", Xcvr::_fwkType()}, Row{"Inventory::Xcvr::Slot", Slot::_fwkType()},
        Row{"Inventory::Xcvr::SlotDir", SlotDir::_fwkType()}}) {
    EXPECT_EQ(Kiv::KivType::typeNode(r.name), r.type) << r.name;
  }
  // Scans the base's derived types and matches by address, so a different descriptor with the same
  // name would not count.
  auto contains = [](Kiv::KivType const* base, Kiv::KivType const* t) {
    for (auto const& d : base->derivedTypeQ()) {
      if (d.ptr() == t) return true;
    }
    return false;
  };
  EXPECT_TRUE(contains(Kiv::Entity::_fwkType(), Slot::_fwkType()));
  EXPECT_TRUE(contains(Kiv::Entity::_fwkType(), SlotDir::_fwkType()));
  // Xcvr is looked for under Inventory::FruBase, the base its type event reports, while Slot and
  // SlotDir have Kiv::Entity as theirs.
  EXPECT_TRUE(contains(Inventory::FruBase::_fwkType(), Xcvr::_fwkType()));
}

// These handles are set while the library loads with the reactor ready. The loader test shows the
// other case: after a load with an unready reactor, the mboDevice handle stays null even when a
// later call declares the schema. Code using a handle therefore depends on the reactor's state at
// load time.
TEST(RegistryTest, CachedHandlesPointAtTheDeclaredAttributes) {
  ASSERT_NE(vantroSlotAttrHandles.mboDevice, nullptr);
  EXPECT_EQ(vantroSlotAttrHandles.mboDevice->id(), 261);
  EXPECT_EQ(vantroSlotAttrHandles.isNondestructing->id(), 6);
  EXPECT_EQ(vantroSlotDirAttrHandles.xcvrSlot->id(), 258);
  EXPECT_EQ(vantroXcvrAttrHandles.idEepromEncoding->id(), 516);
}

TEST(RegistryTest, ASecondSchemaRunDeclaresNothing) {
  // The schema must already be declared, or the call below could be the one that declares it and
  // the counts would rightly change.
  ASSERT_TRUE(kivVantroSchemaDeclared());
  auto reactor = Kiv::IntrospectionReactor::global();
  // Both the event count and the slot's queue length are taken beforehand, because a repeated
  // declaration could lengthen either one. Extra events would also disturb the test that compares
  // the reactor's entire record.
  std::size_t before = reactor->events().size();
  std::size_t queue = Slot::_fwkType()->attributeQ().size();
  kivInitVantro();
  EXPECT_EQ(reactor->events().size(), before);
  EXPECT_EQ(Slot::_fwkType()->attributeQ().size(), queue);
}

// --- the declaration record, against the schema tables ---------------------

// The full name a descriptor is registered under; "-" for null.
std::string fullNameOf(Kiv::KivType const* t) {
  // The null case lets callers pass optional types directly, such as the key type of an unkeyed
  // attribute or the base of a value type.
  if (!t) return "-";
  // The registry is searched by address because a descriptor's own name may be just the short
  // form, while the registry's entries are filed under the full name.
  for (auto const& [name, type] : Kiv::KivType::typeNodes()) {
    if (type == t) return name.string().str();
  }
  // A descriptor missing from the registry still yields text, and the prefix makes the compared
  // line differ from the expected one, so the gap is reported instead of hidden.
  return "unregistered " + t->name().string().str();
}

// The longest result is 0xffffffff, ten characters and a terminator, which fits the 16-byte
// buffer. No padding is added, so 0x400 prints exactly as written in the expected lines.
std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// A comma is added once the output holds something, so 0 and 34 become "0,34" and a single 2 stays
// "2". An empty list becomes a dash, which keeps the field visible in the line.
std::string joined(std::vector<std::string> const& parts) {
  std::string out;
  for (std::string const& p : parts) out += (out.empty() ? "" : ",") + p;
  return out.empty() ? "-" : out;
}

// The list of names drives the loop and types are matched by index. A name with no matching type
// prints with a question mark, so unequal lists produce a text mismatch rather than an access
// beyond the end of the types.
std::string argsOf(std::vector<Kiv::Name> const& names, std::vector<Kiv::Name> const& types) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < names.size(); ++i) {
    parts.push_back(names[i].string().str() + ":" + (i < types.size() ? types[i].string().str() : "?"));
  }
  return joined(parts);
}

// Everything a declared attribute carries, as one line.
std::string describe(Kiv::KivAttr const& a) {
  // Types are written by full registered name and flags in hexadecimal, so the line is the same in
  // every run; printed addresses would not be.
  std::string s = fullNameOf(a.owner()) + "." + a.name().string().str() + " id " + std::to_string(a.id()) +
                  " value " + fullNameOf(a.valueType()) + " key " + fullNameOf(a.keyType()) + " flags " +
                  hex(a.flags().word0) + "," + hex(a.flags().word1) + " intro " +
                  (a.hasIntrospectionFlags() ? std::to_string(a.introspectionFlags().value) : "-");
  // The extra fields are printed when any constructor argument, key attribute or setting is
  // present. A plain attribute such as slotId ends after its introspection flags, while xcvr goes
  // on with "keyAttr - args slotId:Inventory::SlotId keyArg - settings 2".
  bool const instantiating =
      !a.constructorArgNames().empty() || a.keyAttr() || a.hasFirstSetting() || a.hasLastSetting();
  if (instantiating) {
    // Settings are listed first then last, without labels, and an absent one is left out. Thus
    // xcvr prints "2" from its last setting alone, and xcvrSlot prints "0,34".
    std::vector<std::string> settings;
    if (a.hasFirstSetting()) settings.push_back(std::to_string(a.firstSetting()));
    if (a.hasLastSetting()) settings.push_back(std::to_string(a.lastSetting()));
    s += " keyAttr " + (a.keyAttr() ? a.keyAttr()->name().string().str() : "-") + " args " +
         argsOf(a.constructorArgNames(), a.constructorArgTypes()) + " keyArg " +
         (a.keyArg().empty() ? "-" : a.keyArg().string().str()) + " settings " + joined(settings);
  }
  return s;
}

// The base comes in as a parameter because the event carries it beside the type. Words such as
// value, entity and generic appear only when they hold, and the write constraint count is printed
// for enumerations alone, as in "enumeration x1". A value attribute is expanded in full by the
// attribute overload, so LaneId's type line contains the whole description of its value attribute.
std::string describe(Kiv::KivType const& t, Kiv::KivType const* base) {
  bool const enumeration = t.typeFlags().value & Kiv::KivType::kEnumerationFlag;
  return "type " + fullNameOf(&t) + " base " + fullNameOf(base) + " size " + std::to_string(t.size()) +
         (t.isValue() ? " value" : "") + (t.isEntity() ? " entity" : "") +
         (t.hasGenericIfSupport() ? " generic" : "") +
         (enumeration ? " enumeration x" + std::to_string(t.embeddedWriteConstraints()) : "") + " args " +
         argsOf(t.constructorArgNames(), t.constructorArgTypes()) + " valAttr " +
         (t.valAttr() ? describe(*t.valAttr()) : "-");
}

// The reactor's record of the load-time declaration, event by event: the
// namespaces; per type its values, the copies of its base's attributes,
// its own attributes, the scope exit; and the two closing scope exits.  Each type's attribute queue is what
// was declared for it, and its tree files its own attributes.
TEST(RegistryTest, ReactorRecordIsTheSchemaTablesInOrder) {
  using Kind = Kiv::IntrospectionReactor::Event::Kind;
  // Written out, not derived from the schema tables, so that a table and
  // the declaration that reads it cannot be wrong together.  An entity's
  // size is its object's.
  std::vector<std::string> const expected = {
      "namespace Inventory",
      "namespace Xcvr",
      "type Inventory::Xcvr::MboDevice base - size 4 value generic enumeration x1 args - valAttr -",
      "declare on Inventory::Xcvr::MboDevice: Inventory::Xcvr::MboDevice.avagoAFBR81RxyZ_AFBR82RxyZ id 0 "
      "value Inventory::Xcvr::MboDevice key - flags 0x20001,0x40200400 intro 0",
      "declare on Inventory::Xcvr::MboDevice: Inventory::Xcvr::MboDevice.finisarFBOxD1xSL1Lxx id 1 value "
      "Inventory::Xcvr::MboDevice key - flags 0x20001,0x40200400 intro 0",
      "declare on Inventory::Xcvr::MboDevice: Inventory::Xcvr::MboDevice.finisar300m id 2 value "
      "Inventory::Xcvr::MboDevice key - flags 0x20001,0x40200400 intro 0",
      "scope exit",
      "type Inventory::Xcvr::XcvrSlotCapabilities base - size 3 value generic args - valAttr -",
      "declare on Inventory::Xcvr::XcvrSlotCapabilities: Inventory::Xcvr::XcvrSlotCapabilities.cfpxSupported "
      "id 2 value Kiv::Builtin<bool> key - flags 0x220107,0x400 intro 2",
      "declare on Inventory::Xcvr::XcvrSlotCapabilities: Inventory::Xcvr::XcvrSlotCapabilities.cfp2Supported "
      "id 3 value Kiv::Builtin<bool> key - flags 0x220107,0x400 intro 2",
      "declare on Inventory::Xcvr::XcvrSlotCapabilities: "
      "Inventory::Xcvr::XcvrSlotCapabilities.hitfullOnSpeedChange id 4 value Kiv::Builtin<bool> key - flags "
      "0x220107,0x400 intro 2",
      "scope exit",
      "type Inventory::Xcvr::LaneId base - size 1 value generic args value:U8 valAttr "
      "Inventory::Xcvr::LaneId.value id 2 value Kiv::Builtin<unsigned char> key - flags 0x22010f,0x400 intro "
      "2",
      "declare on Inventory::Xcvr::LaneId: Inventory::Xcvr::LaneId.value id 2 value Kiv::Builtin<unsigned "
      "char> key - flags 0x22010f,0x400 intro 2",
      "declare on Inventory::Xcvr::LaneId: Inventory::Xcvr::LaneId.hash id 3 value Kiv::Builtin<unsigned "
      "char> key - flags 0x220007,0x400 intro 0",
      "scope exit",
      "type Inventory::Xcvr::ChannelDesc base - size 2 value generic args txId:U8,rxId:U8 valAttr -",
      "declare on Inventory::Xcvr::ChannelDesc: Inventory::Xcvr::ChannelDesc.txId id 2 value "
      "Kiv::Builtin<unsigned char> key - flags 0x22010f,0x400 intro 2",
      "declare on Inventory::Xcvr::ChannelDesc: Inventory::Xcvr::ChannelDesc.rxId id 3 value "
      "Kiv::Builtin<unsigned char> key - flags 0x22010f,0x400 intro 2",
      "scope exit",
      "type Inventory::Xcvr::Xcvr base Inventory::FruBase size " + std::to_string(sizeof(Xcvr)) +
          " entity generic args slotId:Inventory::SlotId valAttr -",
      "attr Inventory::Xcvr::Xcvr.name id 1 value Kiv::Builtin<Kiv::Name> key - flags 0x220109,0x40000400 "
      "intro 2",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.parent id 2 value Kiv::Entity key - flags 0x8220143,0x1000400 intro 2",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.parentAttrId id 3 value Kiv::Builtin<unsigned int> key - flags "
      "0x220143,0x1000400 intro 2",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.isNondestructing id 6 value Kiv::Builtin<bool> key - flags "
      "0x2043,0x1000000 intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.kivHasAttrLogInterface id 154 value Kiv::Builtin<bool> key - flags "
      "0x22001,0x400 intro 8",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.description id 258 value Kiv::Builtin<Kiv::String8> key - flags "
      "0x22001,0x400 intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.modelName id 259 value Kiv::Builtin<Kiv::String8> key - flags "
      "0x22001,0x400 intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.vendorType id 260 value Kiv::Builtin<Kiv::String8> key - flags "
      "0x22001,0x400 intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.hardwareRev id 261 value Kiv::Builtin<Kiv::String8> key - flags "
      "0x22001,0x400 intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.firmwareRev id 262 value Kiv::Builtin<Kiv::String8> key - flags "
      "0x22001,0x400 intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.serialNum id 263 value Kiv::Builtin<Kiv::String8> key - flags "
      "0x22001,0x400 intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.mfgName id 264 value Kiv::Builtin<Kiv::String8> key - flags 0x22001,0x400 "
      "intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.mfgDate id 265 value Kiv::Builtin<Kiv::String8> key - flags 0x22001,0x400 "
      "intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.api id 266 value Kiv::Builtin<Kiv::String8> key - flags 0x22001,0x400 "
      "intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.requirement id 267 value Inventory::Requirement key - flags 0x22001,0x400 "
      "intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.uNum id 268 value Kiv::Builtin<unsigned short> key - flags 0x22001,0x400 "
      "intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.kvn id 386 value Kiv::Builtin<Kiv::String8> key - flags 0x22001,0x400 "
      "intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.deviation id 387 value Kiv::Builtin<bool> key Kiv::Builtin<Kiv::String8> "
      "flags 0x22041,0x400 intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.component id 388 value Kiv::Builtin<Kiv::Name> key - flags 0x22001,0x400 "
      "intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.managingCellId id 389 value Cell::CellId key - flags 0x22001,0x400 intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.sliceId id 390 value Kiv::Builtin<Kiv::String8> key - flags 0x22001,0x400 "
      "intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.valid id 391 value Kiv::Builtin<bool> key - flags 0x22001,0x400 intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Xcvr.generationId id 392 value Fru::GenerationId key - flags 0x22001,0x400 "
      "intro 0",
      "attr context exit",
      "declare on Inventory::Xcvr::Xcvr: Inventory::Xcvr::Xcvr.kivHasAttrLogInterface id 154 value "
      "Kiv::Builtin<bool> key - flags 0x22001,0x400 intro 8",
      "declare on Inventory::Xcvr::Xcvr: Inventory::Xcvr::Xcvr.slotId id 514 value Inventory::SlotId key - "
      "flags 0x220109,0x40000400 intro 2",
      "declare on Inventory::Xcvr::Xcvr: Inventory::Xcvr::Xcvr.idEepromContents id 515 value "
      "Kiv::Builtin<Kiv::String8> key - flags 0x220143,0x1000400 intro 2",
      "declare on Inventory::Xcvr::Xcvr: Inventory::Xcvr::Xcvr.idEepromEncoding id 516 value "
      "Kiv::Builtin<Kiv::String8> key - flags 0x220143,0x1000400 intro 2",
      "scope exit",
      "type Inventory::Xcvr::Slot base Kiv::Entity size " + std::to_string(sizeof(Slot)) +
          " entity generic args slotId:Inventory::SlotId,slotType:Kiv::String valAttr -",
      "attr Inventory::Xcvr::Slot.name id 1 value Kiv::Builtin<Kiv::Name> key - flags 0x220109,0x40000400 "
      "intro 2",
      "attr context exit",
      "attr Inventory::Xcvr::Slot.parent id 2 value Kiv::Entity key - flags 0x8220143,0x1000400 intro 2",
      "attr context exit",
      "attr Inventory::Xcvr::Slot.parentAttrId id 3 value Kiv::Builtin<unsigned int> key - flags "
      "0x220143,0x1000400 intro 2",
      "attr context exit",
      "attr Inventory::Xcvr::Slot.isNondestructing id 6 value Kiv::Builtin<bool> key - flags "
      "0x2043,0x1000000 intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::Slot.kivHasAttrLogInterface id 154 value Kiv::Builtin<bool> key - flags "
      "0x22001,0x400 intro 8",
      "attr context exit",
      "declare on Inventory::Xcvr::Slot: Inventory::Xcvr::Slot.isNondestructing id 6 value "
      "Kiv::Builtin<bool> key - flags 0x2043,0x1000000 intro 0",
      "declare on Inventory::Xcvr::Slot: Inventory::Xcvr::Slot.kivHasAttrLogInterface id 154 value "
      "Kiv::Builtin<bool> key - flags 0x22001,0x400 intro 8",
      "declare on Inventory::Xcvr::Slot: Inventory::Xcvr::Slot.slotId id 258 value Inventory::SlotId key - "
      "flags 0x220109,0x40000400 intro 2",
      "declare on Inventory::Xcvr::Slot: Inventory::Xcvr::Slot.slotType id 259 value "
      "Kiv::Builtin<Kiv::String8> key - flags 0x220109,0x40000400 intro 2",
      "declare on Inventory::Xcvr::Slot: Inventory::Xcvr::Slot.derivedName id 260 value "
      "Kiv::Builtin<Kiv::String8> key - flags 0x220143,0x1000400 intro 2",
      "declare on Inventory::Xcvr::Slot: Inventory::Xcvr::Slot.mboDevice id 261 value "
      "Inventory::Xcvr::MboDevice key - flags 0x220143,0x1000400 intro 2",
      "declare on Inventory::Xcvr::Slot: Inventory::Xcvr::Slot.smbusDeviceId id 262 value "
      "Hardware::SmbusDeviceId key Kiv::Builtin<unsigned char> flags 0x1a20143,0x1000400 intro 2",
      "declare on Inventory::Xcvr::Slot: Inventory::Xcvr::Slot.mdioPortAddress id 263 value "
      "Hardware::Mdio::PortAddr key - flags 0x220143,0x1000400 intro 2",
      "attr Inventory::Xcvr::Slot.xcvr id 264 value Inventory::Xcvr::Xcvr key - flags 0x8220143,0x11000400 "
      "intro - keyAttr - args slotId:Inventory::SlotId keyArg - settings 2",
      "attr context exit",
      "declare on Inventory::Xcvr::Slot: Inventory::Xcvr::Slot.port id 265 value Inventory::Port key "
      "Kiv::Builtin<unsigned int> flags 0x9a20143,0x1000400 intro 2",
      "declare on Inventory::Xcvr::Slot: Inventory::Xcvr::Slot.xcvrSlotCapabilities id 266 value "
      "Inventory::Xcvr::XcvrSlotCapabilities key - flags 0x220143,0x1000400 intro 2",
      "declare on Inventory::Xcvr::Slot: Inventory::Xcvr::Slot.laneToChannelMapping id 267 value "
      "Inventory::Xcvr::ChannelDesc key Inventory::Xcvr::LaneId flags 0x1a20143,0x1000400 intro 2",
      "declare on Inventory::Xcvr::Slot: Inventory::Xcvr::Slot.scaledXcvrRxTraceLength id 268 value "
      "Kiv::Builtin<float> key Kiv::Builtin<unsigned char> flags 0x1a20143,0x1000400 intro 2",
      "declare on Inventory::Xcvr::Slot: Inventory::Xcvr::Slot.scaledXcvrTxTraceLength id 269 value "
      "Kiv::Builtin<float> key Kiv::Builtin<unsigned char> flags 0x1a20143,0x1000400 intro 2",
      "declare on Inventory::Xcvr::Slot: Inventory::Xcvr::Slot.fwkKey id 0 value Inventory::SlotId key - "
      "flags 0x200001,0x400 intro 0",
      "scope exit",
      "type Inventory::Xcvr::SlotDir base Kiv::Entity size " + std::to_string(sizeof(SlotDir)) +
          " entity generic args name:Kiv::Name valAttr -",
      "attr Inventory::Xcvr::SlotDir.name id 1 value Kiv::Builtin<Kiv::Name> key - flags 0x220109,0x40000400 "
      "intro 2",
      "attr context exit",
      "attr Inventory::Xcvr::SlotDir.parent id 2 value Kiv::Entity key - flags 0x8220143,0x1000400 intro 2",
      "attr context exit",
      "attr Inventory::Xcvr::SlotDir.parentAttrId id 3 value Kiv::Builtin<unsigned int> key - flags "
      "0x220143,0x1000400 intro 2",
      "attr context exit",
      "attr Inventory::Xcvr::SlotDir.isNondestructing id 6 value Kiv::Builtin<bool> key - flags "
      "0x2043,0x1000000 intro 0",
      "attr context exit",
      "attr Inventory::Xcvr::SlotDir.kivHasAttrLogInterface id 154 value Kiv::Builtin<bool> key - flags "
      "0x22001,0x400 intro 8",
      "attr context exit",
      "declare on Inventory::Xcvr::SlotDir: Inventory::Xcvr::SlotDir.isNondestructing id 6 value "
      "Kiv::Builtin<bool> key - flags 0x2043,0x1000000 intro 0",
      "declare on Inventory::Xcvr::SlotDir: Inventory::Xcvr::SlotDir.kivHasAttrLogInterface id 154 value "
      "Kiv::Builtin<bool> key - flags 0x22001,0x400 intro 8",
      "attr Inventory::Xcvr::SlotDir.xcvrSlot id 258 value Inventory::Xcvr::Slot key Inventory::SlotId flags "
      "0x9a20143,0x11000400 intro - keyAttr - args slotId:Inventory::SlotId,slotType:Kiv::String keyArg "
      "slotId settings 0,34",
      "attr context exit",
      "declare on Inventory::Xcvr::SlotDir: Inventory::Xcvr::SlotDir.xum id 259 value Kiv::Builtin<unsigned "
      "int> key - flags 0x220143,0x1000400 intro 2",
      "scope exit",
      "scope exit",
      "scope exit",
  };

  std::vector<std::string> actual;
  // Stays null until the first type event, so the two namespace events at the start are recorded
  // without any queue to check.
  Kiv::KivType const* current = nullptr;
  std::vector<Kiv::KivAttr const*> declared;  // for `current`, in event order
  // Compares the attributes announced since the last type event with that type's queue, by address
  // and in order. It runs when the next type begins and once more after the loop, so each type in
  // the record is checked once, after all its events have been collected.
  auto checkQueue = [&] {
    if (!current) return;
    std::vector<Kiv::KivAttr const*> queue;
    for (auto const& a : current->attributeQ()) queue.push_back(a.ptr());
    EXPECT_EQ(queue, declared) << fullNameOf(current);
  };
  for (auto const& e : Kiv::IntrospectionReactor::global()->events()) {
    switch (e.kind) {
      case Kind::nameSpace:
        actual.push_back("namespace " + e.text.str());
        break;
      case Kind::type:
        // The finished type must be checked before the next two lines replace it and empty its
        // list.
        checkQueue();
        current = e.type.ptr();
        declared.clear();
        actual.push_back(describe(*e.type, e.base.ptr()));
        break;
      case Kind::noninstantiatingAttr:
        actual.push_back("declare on " + fullNameOf(e.type.ptr()) + ": " + describe(*e.attribute));
        declared.push_back(e.attribute.ptr());
        // The lookup runs after loading has finished, so it shows which of two equal names
        // prevails. For Slot, isNondestructing arrives first as a base copy and later as the
        // slot's own declaration, and the name must lead to the latter.
        EXPECT_EQ(e.type->attr(e.attribute->name()), e.attribute.ptr()) << describe(*e.attribute);
        break;
      // Both base copies and instantiating attributes such as xcvr arrive as this kind. They count
      // towards the queue, but their lookup by name is not checked here, since a base copy may
      // share its name with a later declaration of the type's own.
      case Kind::attr:
        actual.push_back("attr " + describe(*e.attribute));
        declared.push_back(e.attribute.ptr());
        break;
      // In the expected record this event closes each "attr" line, whereas a "declare on" line has
      // no closing event.
      case Kind::attrContextExit:
        actual.push_back("attr context exit");
        break;
      // A scope exit does not trigger the queue check, because types and namespaces end with the
      // same kind of event: the record finishes with one exit for SlotDir followed by two for the
      // namespaces.
      case Kind::scopeExit:
        actual.push_back("scope exit");
        break;
    }
  }
  // No further type event follows the last type, so its queue has to be checked here.
  checkQueue();
  // Running to the longer of the two lengths makes missing and surplus events both visible, with a
  // placeholder on the short side. One lost event shifts all that follow, so the first reported
  // index is the one to look at.
  for (std::size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    std::string const got = i < actual.size() ? actual[i] : "(no event)";
    std::string const want = i < expected.size() ? expected[i] : "(no event)";
    EXPECT_EQ(got, want) << "event " << i;
  }
}

// Builds a stream in the order the constructors read it: the slot identifier, then the text if
// there is one. A null text leaves the string out altogether, which suits Xcvr, whose only
// argument is the identifier; an empty string would still write its length.
Kiv::Ptr<Kiv::NboAttrLog::In> inputOf(std::uint32_t slotId, char const* text) {
  auto out = Kiv::make<Kiv::NboAttrLog::Out>();
  out << slotId;
  if (text) out << Kiv::String8(text);
  std::vector<unsigned char> bytes = out->take();
  return Kiv::make<Kiv::NboAttrLog::In>(std::move(bytes));
}

TEST(RegistryTest, AnnouncedEntitiesCheckTheSlotIdentifierFirst) {
  // The two values lie just outside the accepted range: zero is below the minimum, and 1025 is one
  // above the 1024 that is accepted further down.
  for (std::uint32_t bad : {0u, 1025u}) {
    auto in = inputOf(bad, "cfp2");
    try {
      Slot::_fwkType()->newEntity(in, {}, 0, nullptr);
      // Reached only when no exception was thrown. It ends the test and prints the identifier that
      // was wrongly accepted.
      FAIL() << bad;
    } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), "SlotId::value < SlotId::min or > SlotId::max not allowed");
    }
    // The stream held twelve bytes: four for the identifier, four for the string length and four
    // for the characters of "cfp2". Eight left over means that only the identifier was consumed
    // before the exception.
    EXPECT_EQ(in->remaining(), 4u + 4u) << "the slot type must not have been read";
    // A new stream is needed, because the identifier has already been read from the one above.
    EXPECT_THROW(Xcvr::_fwkType()->newEntity(inputOf(bad, nullptr), {}, 0, nullptr), Kiv::RangeException);
  }
  Kiv::Ptr<Kiv::Entity> e = Slot::_fwkType()->newEntity(inputOf(1024, "cfp2"), {}, 0, nullptr);
  // newEntity returns the base type, so the cast also proves that the descriptor created the right
  // class; a wrong one gives null and stops the test before the pointer is used.
  auto* slot = dynamic_cast<Slot*>(e.ptr());
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->slotId().value(), 1024u);
  EXPECT_EQ(slot->slotType(), Kiv::String8("cfp2"));
  EXPECT_EQ(slot->parent(), nullptr);

  Kiv::Ptr<Kiv::Entity> x = Xcvr::_fwkType()->newEntity(inputOf(7, nullptr), {}, 0, nullptr);
  EXPECT_EQ(dynamic_cast<Xcvr*>(x.ptr())->slotId().value(), 7u);

  // A directory's announcement starts with its name and has no slot identifier, so the helper
  // above cannot build it.
  auto named = Kiv::make<Kiv::NboAttrLog::Out>();
  named << Kiv::String8("slots");
  Kiv::Ptr<Kiv::Entity> d =
      SlotDir::_fwkType()->newEntity(Kiv::make<Kiv::NboAttrLog::In>(named->take()), {}, 0, nullptr);
  EXPECT_EQ(d->name(), Kiv::Name("slots"));
  // Together with the stream form above and the factory below, this covers three ways of creating
  // a directory, each of which must keep the name it was given.
  EXPECT_EQ(SlotDir::_fwkType()->newEntity(Kiv::Name("other"), nullptr)->name(), Kiv::Name("other"));
  EXPECT_EQ(slotDirFactory("third")->name(), Kiv::Name("third"));
  // A short announcement is refused, not read past its end.
  auto shortIn = Kiv::make<Kiv::NboAttrLog::In>(std::vector<unsigned char>{0, 0});
  // Two bytes cannot hold the four-byte identifier, so the read fails before there is a value to
  // check against the range.
  EXPECT_THROW(Slot::_fwkType()->newEntity(shortIn, {}, 0, nullptr), Kiv::StreamException);
}

// Announcements cut short anywhere are refused with the stream exception;
// nothing is read past their end.
TEST(RegistryTest, ShortAnnouncementsAreRefused) {
  struct Case {
    char const* what;
    Kiv::KivType const* type;
    std::vector<unsigned char> bytes;
  };
  // Numbers are written with the high byte first, so 0, 0, 0, 5 is slot 5. That identifier is
  // within range, which leaves the missing bytes as the reason for refusal. In the "slot type cut"
  // case the length says 9 but only two characters follow; in "name cut" it says 3 and one
  // follows.
  Case const cases[] = {
      {"slot: empty", Slot::_fwkType(), {}},
      {"slot: no slot type", Slot::_fwkType(), {0, 0, 0, 5}},
      {"slot: slot type cut", Slot::_fwkType(), {0, 0, 0, 5, 0, 0, 0, 9, 'q', 's'}},
      {"slot: length cut", Slot::_fwkType(), {0, 0, 0, 5, 0, 0}},
      {"transceiver: id cut", Xcvr::_fwkType(), {0, 0, 7}},
      {"directory: empty", SlotDir::_fwkType(), {}},
      {"directory: name cut", SlotDir::_fwkType(), {0, 0, 0, 3, 'a'}},
  };
  for (Case const& c : cases) {
    // Each case reads from its own new stream, so bytes consumed by one cannot affect the next.
    auto in = Kiv::make<Kiv::NboAttrLog::In>(c.bytes);
    EXPECT_THROW(c.type->newEntity(in, {}, 0, nullptr), Kiv::StreamException) << c.what;
  }
}

// The names listed in a section of an ELF file, empty strings dropped.
std::vector<std::string> sectionStrings(std::string const& path, char const* section) {
  std::ifstream f(path, std::ios::binary);
  // The iterators copy raw bytes without skipping whitespace. The extra parentheses around the
  // first argument keep the line from being parsed as a function declaration. A file that cannot
  // be opened gives an empty buffer, which the first size check below reports as truncated.
  std::vector<char> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The test is split so that nothing can wrap around. With 100 bytes, offset 90 and length 20,
  // the second part compares 20 with 10 and throws; an offset of 200 is caught by the first part
  // before the unsigned subtraction. Adding offset and length instead could overflow for large
  // header values.
  auto need = [&](std::size_t off, std::size_t n) {
    if (off > file.size() || n > file.size() - off) throw std::runtime_error("truncated ELF file");
  };
  need(0, sizeof(Elf64_Ehdr));
  Elf64_Ehdr eh;
  // Copying into a local structure avoids reading the header through a pointer into a character
  // buffer, which may not have the alignment the structure needs.
  std::memcpy(&eh, file.data(), sizeof eh);
  // The class is checked along with the magic bytes because the 64-bit structures used here would
  // misread the fields of a 32-bit file.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) {
    throw std::runtime_error("not a 64-bit ELF file");
  }
  // Headers are read at a stride of the structure's size, 64 bytes, so header 2 begins 128 bytes
  // after the table's offset. The range is checked before each copy.
  auto sectionHeader = [&](std::size_t i) {
    Elf64_Shdr sh;
    need(eh.e_shoff + i * sizeof sh, sizeof sh);
    std::memcpy(&sh, file.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
    return sh;
  };
  // Section names are not stored in the headers: each header holds an offset into the string
  // section that this index selects, so that section has to be located first.
  Elf64_Shdr names = sectionHeader(eh.e_shstrndx);
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh = sectionHeader(i);
    need(names.sh_offset + sh.sh_name, 1);
    if (std::strcmp(file.data() + names.sh_offset + sh.sh_name, section) != 0) continue;
    need(sh.sh_offset, sh.sh_size);
    std::vector<std::string> out;
    std::string cur;
    // Strings end at zero bytes, and a run of them adds nothing: A, two zero bytes, B and one zero
    // byte give just A and B. Padding between names therefore does not affect the comparison.
    for (std::size_t j = 0; j < sh.sh_size; ++j) {
      char c = file[sh.sh_offset + j];
      if (c != '\0') {
        cur += c;
      } else if (!cur.empty()) {
        out.push_back(cur);
        cur.clear();
      }
    }
    // Keeps a final string that runs up to the end of the section without a terminator.
    if (!cur.empty()) out.push_back(cur);
    // The search ends at the first section with a matching name.
    return out;
  }
  // A file without the section gives an empty list, which the caller's comparison then reports as
  // a mismatch, not as an exception.
  return {};
}

// This reads the file on disk, not the descriptors in memory. The expected order is the reverse of
// the order in which the reactor sees the types: SlotDir comes first here and last there.
// Comparing whole lists means that a missing, repeated or moved name fails the test.
TEST(RegistryTest, TypeNameSectionListsTheSevenTypesInOrder) {
  EXPECT_EQ(
      sectionStrings(VANTRO_LIBRARY_PATH, ".kiv.type"),
      (std::vector<std::string>{"Inventory::Xcvr::SlotDir", "Inventory::Xcvr::Slot", "Inventory::Xcvr::Xcvr",
                                "Inventory::Xcvr::ChannelDesc", "Inventory::Xcvr::LaneId",
                                "Inventory::Xcvr::XcvrSlotCapabilities", "Inventory::Xcvr::MboDevice"}));
}

}  // namespace
}  // namespace Inventory::Xcvr
