// The module's type descriptors, schema declaration and factories, as seen
// by a process that links the library (so the loader has registered it).

#include <Inventory/FruBase.h>
#include <Kiv/KivType.h>

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "registry/Registration.h"
#include "registry/Types.h"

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
  std::vector<std::pair<std::string, Kiv::AttributeId>> own(q.begin() + static_cast<long>(entity.size()), q.end());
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
  for (Row r : {Row{"Inventory::Xcvr::MboDevice", _fwkType_MboDevice()},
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
  EXPECT_EQ(sectionStrings(VANTRO_LIBRARY_PATH, ".kiv.type"),
            (std::vector<std::string>{"Inventory::Xcvr::SlotDir", "Inventory::Xcvr::Slot", "Inventory::Xcvr::Xcvr",
                                      "Inventory::Xcvr::ChannelDesc", "Inventory::Xcvr::LaneId",
                                      "Inventory::Xcvr::XcvrSlotCapabilities", "Inventory::Xcvr::MboDevice"}));
}

}  // namespace
}  // namespace Inventory::Xcvr
