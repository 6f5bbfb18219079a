// Loading the module with dlopen, in a fresh process per case, after the
// test has set the introspection reactor's readiness.

#include <Kiv/KivType.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr char const* kFullNames[] = {
    "Inventory::Xcvr::MboDevice", "Inventory::Xcvr::XcvrSlotCapabilities", "Inventory::Xcvr::LaneId",
    "Inventory::Xcvr::ChannelDesc", "Inventory::Xcvr::Xcvr", "Inventory::Xcvr::Slot",
    "Inventory::Xcvr::SlotDir"};

// Reports a failed check from the child process and exits with status 1.
[[noreturn]] void fail(char const* what) {
  std::fprintf(stderr, "check failed: %s\n", what);
  std::_Exit(1);
}

void* load() {
  void* lib = dlopen(VANTRO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!lib) fail(dlerror());
  return lib;
}

// Declared attributes whose owner is one of the module's types.
std::size_t moduleAttributes() {
  std::size_t n = 0;
  for (char const* name : kFullNames) {
    Kiv::KivType const* t = Kiv::KivType::typeNode(name);
    if (t) n += t->attributeQ().size() + t->attrTree().children().size();
  }
  return n;
}

struct SlotHandles {
  Kiv::KivAttr const* handles[11];
};

TEST(RegistryLoaderDeathTest, ReadyReactorDeclaresTheWholeSchema) {
  EXPECT_EXIT(
      {
        Kiv::IntrospectionReactor::global()->readyIs(true);
        if (Kiv::KivType::typeNode("Inventory::Xcvr::Slot")) fail("registered before loading");
        void* lib = load();
        for (char const* name : kFullNames) {
          Kiv::KivType const* t = Kiv::KivType::typeNode(name);
          if (!t) fail(name);
          if (std::strstr(name, t->name().c_str()) == nullptr) fail("short name");
        }
        auto* handles = static_cast<SlotHandles*>(dlsym(lib, "vantroSlotAttrHandles"));
        if (!handles) fail("cached handles not found");
        Kiv::KivAttr const* mbo = handles->handles[2];
        if (!mbo || mbo->id() != 261) fail("mboDevice handle");
        if (moduleAttributes() == 0) fail("no declared attributes");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RegistryLoaderDeathTest, ReactorNotReadyRegistersDescriptorsButDeclaresNothing) {
  EXPECT_EXIT(
      {
        Kiv::IntrospectionReactor::global()->readyIs(false);
        void* lib = load();
        for (char const* name : kFullNames) {
          if (!Kiv::KivType::typeNode(name)) fail(name);
        }
        if (moduleAttributes() != 0) fail("attributes were declared");
        auto* handles = static_cast<SlotHandles*>(dlsym(lib, "vantroSlotAttrHandles"));
        if (!handles || handles->handles[2] != nullptr) fail("mboDevice handle should be unset");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
