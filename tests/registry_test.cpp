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
#include "schema/Schema.h"

namespace Inventory::Xcvr {
namespace {

std::vector<std::pair<std::string, Kiv::AttributeId>> queueOf(Kiv::KivType const* t) {
  std::vector<std::pair<std::string, Kiv::AttributeId>> out;
  for (auto const& a : t->attributeQ()) out.emplace_back(a->name().string().str(), a->id());
  return out;
}

TEST(RegistryTest, SlotAttributeQueueHasEntityCopiesThenOwnAttributesInOrder) {
  auto q = queueOf(Slot::_fwkType());
  auto entity = queueOf(Kiv::Entity::_fwkType());
  ASSERT_GT(q.size(), entity.size());
  EXPECT_EQ(std::vector(q.begin(), q.begin() + static_cast<long>(entity.size())), entity);
  std::vector<std::pair<std::string, Kiv::AttributeId>> own(q.begin() + static_cast<long>(entity.size()),
                                                            q.end());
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

TEST(RegistryTest, IdentifiersAreUniquePerTypeOnly) {
  EXPECT_EQ(Slot::_fwkType()->attr("slotId")->id(), 258);
  EXPECT_EQ(SlotDir::_fwkType()->attr("xcvrSlot")->id(), 258);
  EXPECT_EQ(Slot::_fwkType()->attr("slotType")->id(), 259);
  EXPECT_EQ(SlotDir::_fwkType()->attr("xum")->id(), 259);
}

TEST(RegistryTest, DeclaredValuesFollowTheSchema) {
  Kiv::KivType const* slot = Slot::_fwkType();
  Kiv::KivAttr const* mbo = slot->attr("mboDevice");
  ASSERT_NE(mbo, nullptr);
  EXPECT_EQ(mbo->valueType(), _fwkType_MboDevice());
  EXPECT_EQ(mbo->flags(), (Kiv::KivAttr::AttrFlags{0x220143, 0x1000400}));
  EXPECT_EQ(mbo->introspectionFlags().value, 2u);
  Kiv::KivAttr const* lanes = slot->attr("laneToChannelMapping");
  EXPECT_EQ(lanes->keyType(), LaneId::_fwkType());
  EXPECT_EQ(lanes->valueType(), ChannelDesc::_fwkType());
  EXPECT_TRUE(slot->isEntity());
  EXPECT_EQ(slot->size(), sizeof(Slot));
  EXPECT_EQ(slot->constructorArgNames(), (std::vector<Kiv::Name>{"slotId", "slotType"}));
  EXPECT_EQ(slot->constructorArgTypes(), (std::vector<Kiv::Name>{"Inventory::SlotId", "Kiv::String"}));
  EXPECT_TRUE(LaneId::_fwkType()->isValue());
  EXPECT_EQ(LaneId::_fwkType()->size(), 1u);
  EXPECT_EQ(LaneId::_fwkType()->valAttr(), LaneId::_fwkType()->attr("value"));
  EXPECT_NE(_fwkType_MboDevice()->typeFlags().value & Kiv::KivType::kEnumerationFlag, 0u);
  EXPECT_EQ(_fwkType_MboDevice()->embeddedWriteConstraints(), 1u);
  EXPECT_TRUE(SlotDir::_fwkType()->hasGenericIfSupport());
}

TEST(RegistryTest, InstantiatingAttributesDescribeTheEntitiesTheyCreate) {
  Kiv::KivAttr const* xcvr = Slot::_fwkType()->attr("xcvr");
  ASSERT_NE(xcvr, nullptr);
  EXPECT_EQ(xcvr->valueType(), Xcvr::_fwkType());
  EXPECT_FALSE(xcvr->hasIntrospectionFlags());
  EXPECT_EQ(xcvr->flags(), (Kiv::KivAttr::AttrFlags{0x8220143, 0x11000400}));
  EXPECT_EQ(xcvr->constructorArgNames(), (std::vector<Kiv::Name>{"slotId"}));
  EXPECT_FALSE(xcvr->hasFirstSetting());
  EXPECT_EQ(xcvr->lastSetting(), 2u);

  Kiv::KivAttr const* slots = SlotDir::_fwkType()->attr("xcvrSlot");
  ASSERT_NE(slots, nullptr);
  EXPECT_EQ(slots->valueType(), Slot::_fwkType());
  EXPECT_EQ(slots->keyType(), Inventory::SlotId::_fwkType());
  EXPECT_EQ(slots->constructorArgNames(), (std::vector<Kiv::Name>{"slotId", "slotType"}));
  EXPECT_EQ(slots->keyArg(), Kiv::Name("slotId"));
  EXPECT_EQ(slots->firstSetting(), 0u);
  EXPECT_EQ(slots->lastSetting(), 34u);
}

TEST(RegistryTest, DescriptorsAreSingletonsFoundByFullNameAndInTheirBasesQueues) {
  EXPECT_EQ(Slot::_fwkType(), Slot::_fwkType());
  Kiv::Ptr<Slot> slot = Kiv::make<Slot>(Inventory::SlotId(3), "qsfp");
  EXPECT_EQ(slot->fwkType(), Slot::_fwkType());
  EXPECT_EQ(LaneId(3).fwkType(), LaneId::_fwkType());
  EXPECT_EQ(fwkType(finisar300m), _fwkType_MboDevice());
  EXPECT_TRUE(Slot::_fwkType()->isNondestructing());
  struct Row {
    char const* name;
    Kiv::KivType const* type;
  };
  for (Row r :
       {Row{"Inventory::Xcvr::MboDevice", _fwkType_MboDevice()},
        Row{"Inventory::Xcvr::XcvrSlotCapabilities", XcvrSlotCapabilities::_fwkType()},
        Row{"Inventory::Xcvr::LaneId", LaneId::_fwkType()},
        Row{"Inventory::Xcvr::ChannelDesc", ChannelDesc::_fwkType()},
        Row{"Inventory::Xcvr::Xcvr", Xcvr::_fwkType()}, Row{"Inventory::Xcvr::Slot", Slot::_fwkType()},
        Row{"Inventory::Xcvr::SlotDir", SlotDir::_fwkType()}}) {
    EXPECT_EQ(Kiv::KivType::typeNode(r.name), r.type) << r.name;
  }
  auto contains = [](Kiv::KivType const* base, Kiv::KivType const* t) {
    for (auto const& d : base->derivedTypeQ()) {
      if (d.ptr() == t) return true;
    }
    return false;
  };
  EXPECT_TRUE(contains(Kiv::Entity::_fwkType(), Slot::_fwkType()));
  EXPECT_TRUE(contains(Kiv::Entity::_fwkType(), SlotDir::_fwkType()));
  EXPECT_TRUE(contains(Inventory::FruBase::_fwkType(), Xcvr::_fwkType()));
}

TEST(RegistryTest, CachedHandlesPointAtTheDeclaredAttributes) {
  ASSERT_NE(vantroSlotAttrHandles.mboDevice, nullptr);
  EXPECT_EQ(vantroSlotAttrHandles.mboDevice->id(), 261);
  EXPECT_EQ(vantroSlotAttrHandles.isNondestructing->id(), 6);
  EXPECT_EQ(vantroSlotDirAttrHandles.xcvrSlot->id(), 258);
  EXPECT_EQ(vantroXcvrAttrHandles.idEepromEncoding->id(), 516);
}

TEST(RegistryTest, ASecondSchemaRunDeclaresNothing) {
  ASSERT_TRUE(kivVantroSchemaDeclared());
  auto reactor = Kiv::IntrospectionReactor::global();
  std::size_t before = reactor->events().size();
  std::size_t queue = Slot::_fwkType()->attributeQ().size();
  kivInitVantro();
  EXPECT_EQ(reactor->events().size(), before);
  EXPECT_EQ(Slot::_fwkType()->attributeQ().size(), queue);
}

// --- the declaration record, against the schema tables ---------------------

// The full name a descriptor is registered under; "-" for null.
std::string fullNameOf(Kiv::KivType const* t) {
  if (!t) return "-";
  for (auto const& [name, type] : Kiv::KivType::typeNodes()) {
    if (type == t) return name.string().str();
  }
  return "unregistered " + t->name().string().str();
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

std::string joined(std::vector<std::string> const& parts) {
  std::string out;
  for (std::string const& p : parts) out += (out.empty() ? "" : ",") + p;
  return out.empty() ? "-" : out;
}

std::string argsOf(std::vector<Kiv::Name> const& names, std::vector<Kiv::Name> const& types) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < names.size(); ++i) {
    parts.push_back(names[i].string().str() + ":" + (i < types.size() ? types[i].string().str() : "?"));
  }
  return joined(parts);
}

std::string argsOf(std::span<schema::ConstructorArg const> args) {
  std::vector<std::string> parts;
  for (schema::ConstructorArg const& a : args)
    parts.push_back(std::string(a.name) + ":" + std::string(a.typeName));
  return joined(parts);
}

// Everything a declared attribute carries, as one line.
std::string describe(Kiv::KivAttr const& a) {
  std::string s = fullNameOf(a.owner()) + "." + a.name().string().str() + " id " + std::to_string(a.id()) +
                  " value " + fullNameOf(a.valueType()) + " key " + fullNameOf(a.keyType()) + " flags " +
                  hex(a.flags().word0) + "," + hex(a.flags().word1) + " intro " +
                  (a.hasIntrospectionFlags() ? std::to_string(a.introspectionFlags().value) : "-");
  bool const instantiating =
      !a.constructorArgNames().empty() || a.keyAttr() || a.hasFirstSetting() || a.hasLastSetting();
  if (instantiating) {
    std::vector<std::string> settings;
    if (a.hasFirstSetting()) settings.push_back(std::to_string(a.firstSetting()));
    if (a.hasLastSetting()) settings.push_back(std::to_string(a.lastSetting()));
    s += " keyAttr " + (a.keyAttr() ? a.keyAttr()->name().string().str() : "-") + " args " +
         argsOf(a.constructorArgNames(), a.constructorArgTypes()) + " keyArg " +
         (a.keyArg().empty() ? "-" : a.keyArg().string().str()) + " settings " + joined(settings);
  }
  return s;
}

// The same line built from a table entry of `owner`.
std::string describe(schema::Attribute const& a) {
  std::string const owner(schema::type(a.owner).fullName);
  std::string s = owner + "." + std::string(a.name) + " id " + std::to_string(a.id) + " value " +
                  std::string(a.valueType) + " key " + (a.keyType.empty() ? "-" : std::string(a.keyType)) +
                  " flags " + hex(a.flags.word0) + "," + hex(a.flags.word1) + " intro " +
                  (a.introspection ? std::to_string(*a.introspection) : "-");
  if (schema::InstantiatingAttribute const* i = schema::findInstantiating(a.owner, a.name)) {
    // The key attribute is what the owner's tree holds under that name: an
    // attribute the owner itself declares, if any.
    schema::Attribute const* key =
        i->keyAttribute.empty() ? nullptr : schema::findAttribute(a.owner, i->keyAttribute);
    std::vector<std::string> settings;
    for (std::uint32_t v : i->settings) settings.push_back(std::to_string(v));
    s += " keyAttr " + (key ? std::string(key->name) : "-") + " args " + argsOf(schema::constructorArgs(*i)) +
         " keyArg " + (i->keyArgument.empty() ? "-" : std::string(i->keyArgument)) + " settings " +
         joined(settings);
  }
  return s;
}

std::string describe(Kiv::KivType const& t, Kiv::KivType const* base) {
  bool const enumeration = t.typeFlags().value & Kiv::KivType::kEnumerationFlag;
  return "type " + fullNameOf(&t) + " base " + fullNameOf(base) + " size " + std::to_string(t.size()) +
         (t.isValue() ? " value" : "") + (t.isEntity() ? " entity" : "") +
         (t.hasGenericIfSupport() ? " generic" : "") +
         (enumeration ? " enumeration x" + std::to_string(t.embeddedWriteConstraints()) : "") + " args " +
         argsOf(t.constructorArgNames(), t.constructorArgTypes()) + " valAttr " +
         (t.valAttr() ? describe(*t.valAttr()) : "-");
}

unsigned int entitySize(schema::TypeIndex t) {
  switch (t) {
    case schema::TypeIndex::Xcvr:
      return sizeof(Xcvr);
    case schema::TypeIndex::Slot:
      return sizeof(Slot);
    case schema::TypeIndex::SlotDir:
      return sizeof(SlotDir);
    default:
      return 0;
  }
}

std::string describe(schema::Type const& t) {
  schema::Attribute const* valAttr =
      t.valueAttribute.empty() ? nullptr : schema::findAttribute(t.index, t.valueAttribute);
  bool const entity = t.kind == schema::Kind::entity;
  return "type " + std::string(t.fullName) + " base " + (entity ? std::string(t.baseType) : "-") + " size " +
         std::to_string(entity ? entitySize(t.index) : t.size) + (entity ? " entity" : " value") +
         " generic" + (t.kind == schema::Kind::enumeration ? " enumeration x1" : "") + " args " +
         argsOf(t.constructorArgs) + " valAttr " + (valAttr ? describe(*valAttr) : "-");
}

// The reactor's record of the load-time declaration, event by event, must
// be the schema tables in order: the namespaces; per type its values, the
// copies of its base's attributes, its own attributes, the scope exit; and
// the two closing scope exits.  Each type's attribute queue is what was
// declared for it, and its tree files its own attributes.
TEST(RegistryTest, ReactorRecordIsTheSchemaTablesInOrder) {
  using Kind = Kiv::IntrospectionReactor::Event::Kind;
  std::vector<std::string> expected = {"namespace Inventory", "namespace Xcvr"};
  for (schema::Type const& t : schema::kTypes) {
    expected.push_back(describe(t));
    std::string const owner(t.fullName);
    if (t.kind == schema::Kind::entity) {
      Kiv::KivType const* base = Kiv::KivType::typeNode(Kiv::Name(t.baseType));
      ASSERT_NE(base, nullptr) << t.baseType;
      for (auto const& a : base->attributeQ()) {
        std::string line = describe(*a);
        expected.push_back("attr " + owner + line.substr(line.find('.')));
        expected.push_back("attr context exit");
      }
    }
    for (schema::Attribute const& a : schema::ownAttributes(t.index)) {
      if (a.declaredBy == schema::DeclaredBy::reactor) {
        expected.push_back("declare on " + owner + ": " + describe(a));
      } else {
        expected.push_back("attr " + describe(a));
        expected.push_back("attr context exit");
      }
    }
    expected.push_back("scope exit");
  }
  expected.insert(expected.end(), {"scope exit", "scope exit"});

  std::vector<std::string> actual;
  Kiv::KivType const* current = nullptr;
  std::vector<Kiv::KivAttr const*> declared;  // for `current`, in event order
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
        checkQueue();
        current = e.type.ptr();
        declared.clear();
        actual.push_back(describe(*e.type, e.base.ptr()));
        break;
      case Kind::noninstantiatingAttr:
        actual.push_back("declare on " + fullNameOf(e.type.ptr()) + ": " + describe(*e.attribute));
        declared.push_back(e.attribute.ptr());
        EXPECT_EQ(e.type->attr(e.attribute->name()), e.attribute.ptr()) << describe(*e.attribute);
        break;
      case Kind::attr:
        actual.push_back("attr " + describe(*e.attribute));
        declared.push_back(e.attribute.ptr());
        break;
      case Kind::attrContextExit:
        actual.push_back("attr context exit");
        break;
      case Kind::scopeExit:
        actual.push_back("scope exit");
        break;
    }
  }
  checkQueue();
  for (std::size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    std::string const got = i < actual.size() ? actual[i] : "(no event)";
    std::string const want = i < expected.size() ? expected[i] : "(no event)";
    EXPECT_EQ(got, want) << "event " << i;
  }
}

Kiv::Ptr<Kiv::NboAttrLog::In> inputOf(std::uint32_t slotId, char const* text) {
  auto out = Kiv::make<Kiv::NboAttrLog::Out>();
  out << slotId;
  if (text) out << Kiv::String8(text);
  std::vector<unsigned char> bytes = out->take();
  return Kiv::make<Kiv::NboAttrLog::In>(std::move(bytes));
}

TEST(RegistryTest, AnnouncedEntitiesCheckTheSlotIdentifierFirst) {
  for (std::uint32_t bad : {0u, 1025u}) {
    auto in = inputOf(bad, "cfp2");
    try {
      Slot::_fwkType()->newEntity(in, {}, 0, nullptr);
      FAIL() << bad;
    } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), "SlotId::value < SlotId::min or > SlotId::max not allowed");
    }
    EXPECT_EQ(in->remaining(), 4u + 4u) << "the slot type must not have been read";
    EXPECT_THROW(Xcvr::_fwkType()->newEntity(inputOf(bad, nullptr), {}, 0, nullptr), Kiv::RangeException);
  }
  Kiv::Ptr<Kiv::Entity> e = Slot::_fwkType()->newEntity(inputOf(1024, "cfp2"), {}, 0, nullptr);
  auto* slot = dynamic_cast<Slot*>(e.ptr());
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->slotId().value(), 1024u);
  EXPECT_EQ(slot->slotType(), Kiv::String8("cfp2"));
  EXPECT_EQ(slot->parent(), nullptr);

  Kiv::Ptr<Kiv::Entity> x = Xcvr::_fwkType()->newEntity(inputOf(7, nullptr), {}, 0, nullptr);
  EXPECT_EQ(dynamic_cast<Xcvr*>(x.ptr())->slotId().value(), 7u);

  auto named = Kiv::make<Kiv::NboAttrLog::Out>();
  named << Kiv::String8("slots");
  Kiv::Ptr<Kiv::Entity> d =
      SlotDir::_fwkType()->newEntity(Kiv::make<Kiv::NboAttrLog::In>(named->take()), {}, 0, nullptr);
  EXPECT_EQ(d->name(), Kiv::Name("slots"));
  EXPECT_EQ(SlotDir::_fwkType()->newEntity(Kiv::Name("other"), nullptr)->name(), Kiv::Name("other"));
  EXPECT_EQ(slotDirFactory("third")->name(), Kiv::Name("third"));
  // A short announcement is refused, not read past its end.
  auto shortIn = Kiv::make<Kiv::NboAttrLog::In>(std::vector<unsigned char>{0, 0});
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
    auto in = Kiv::make<Kiv::NboAttrLog::In>(c.bytes);
    EXPECT_THROW(c.type->newEntity(in, {}, 0, nullptr), Kiv::StreamException) << c.what;
  }
}

// The names listed in a section of an ELF file, empty strings dropped.
std::vector<std::string> sectionStrings(std::string const& path, char const* section) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto need = [&](std::size_t off, std::size_t n) {
    if (off > file.size() || n > file.size() - off) throw std::runtime_error("truncated ELF file");
  };
  need(0, sizeof(Elf64_Ehdr));
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) {
    throw std::runtime_error("not a 64-bit ELF file");
  }
  auto sectionHeader = [&](std::size_t i) {
    Elf64_Shdr sh;
    need(eh.e_shoff + i * sizeof sh, sizeof sh);
    std::memcpy(&sh, file.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
    return sh;
  };
  Elf64_Shdr names = sectionHeader(eh.e_shstrndx);
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh = sectionHeader(i);
    need(names.sh_offset + sh.sh_name, 1);
    if (std::strcmp(file.data() + names.sh_offset + sh.sh_name, section) != 0) continue;
    need(sh.sh_offset, sh.sh_size);
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t j = 0; j < sh.sh_size; ++j) {
      char c = file[sh.sh_offset + j];
      if (c != '\0') {
        cur += c;
      } else if (!cur.empty()) {
        out.push_back(cur);
        cur.clear();
      }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
  }
  return {};
}

TEST(RegistryTest, TypeNameSectionListsTheSevenTypesInOrder) {
  EXPECT_EQ(
      sectionStrings(VANTRO_LIBRARY_PATH, ".kiv.type"),
      (std::vector<std::string>{"Inventory::Xcvr::SlotDir", "Inventory::Xcvr::Slot", "Inventory::Xcvr::Xcvr",
                                "Inventory::Xcvr::ChannelDesc", "Inventory::Xcvr::LaneId",
                                "Inventory::Xcvr::XcvrSlotCapabilities", "Inventory::Xcvr::MboDevice"}));
}

}  // namespace
}  // namespace Inventory::Xcvr
