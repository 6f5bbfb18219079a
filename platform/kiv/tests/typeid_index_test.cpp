// Orphan records name their types by TypeId: the registry answers for the
// types registered at the moment of the lookup, whatever was registered,
// replaced or destroyed since the last one.
#include <Kiv/KivType.h>
#include <Kiv/String8.h>
#include <Kiv/Types.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

using Kiv::KivType;
using Kiv::Name;
using Kiv::TypeId;

TEST(TypeIdIndex, FollowsRegistrationReplacementAndDestruction) {
  TypeId const a = TypeId::of("TypeIdIndexTest::A");
  TypeId const b = TypeId::of("TypeIdIndexTest::B");
  auto first = std::make_unique<KivType>(Name("A"), nullptr, nullptr, KivType::KivTypeFlags());
  KivType::typeNodeIs(first.get(), Name("TypeIdIndexTest::A"));
  EXPECT_EQ(KivType::typeNodeById(a), first.get());
  EXPECT_EQ(KivType::typeNodeById(b), nullptr);

  // Registered after a lookup: found.
  auto second = std::make_unique<KivType>(Name("B"), nullptr, nullptr, KivType::KivTypeFlags());
  KivType::typeNodeIs(second.get(), Name("TypeIdIndexTest::B"));
  EXPECT_EQ(KivType::typeNodeById(b), second.get());

  // A name registered again answers its new type.
  auto replacement = std::make_unique<KivType>(Name("A"), nullptr, nullptr, KivType::KivTypeFlags());
  KivType::typeNodeIs(replacement.get(), Name("TypeIdIndexTest::A"));
  EXPECT_EQ(KivType::typeNodeById(a), replacement.get());

  // A destroyed type is no longer found.
  second.reset();
  EXPECT_EQ(KivType::typeNodeById(b), nullptr);
  replacement.reset();
  EXPECT_EQ(KivType::typeNodeById(a), nullptr);
}

}  // namespace
