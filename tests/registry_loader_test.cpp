// Loading the module with dlopen, in a fresh process per case, after the
// test has set the introspection reactor's readiness.

#include <Kiv/KivType.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "registry/Registration.h"

namespace {

constexpr char const* kFullNames[] = {"Inventory::Xcvr::MboDevice", "Inventory::Xcvr::XcvrSlotCapabilities",
                                      "Inventory::Xcvr::LaneId",    "Inventory::Xcvr::ChannelDesc",
                                      "Inventory::Xcvr::Xcvr",      "Inventory::Xcvr::Slot",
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

using Inventory::Xcvr::internal::SlotAttrHandles;

// A function of the library, looked up by its (mangled) name.
template <class F>
F* symbol(void* lib, char const* name) {
  auto* f = reinterpret_cast<F*>(dlsym(lib, name));
  if (!f) fail(name);
  return f;
}
constexpr char kInitSymbol[] = "_ZN9Inventory4Xcvr13kivInitVantroEv";
constexpr char kDeclaredSymbol[] = "_ZN9Inventory4Xcvr23kivVantroSchemaDeclaredEv";

Kiv::KivAttr const* slotAttr(char const* name) {
  return Kiv::KivType::typeNode("Inventory::Xcvr::Slot")->attr(Kiv::Name(name));
}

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
        auto* handles = static_cast<SlotAttrHandles*>(dlsym(lib, "vantroSlotAttrHandles"));
        if (!handles) fail("cached handles not found");
        Kiv::KivAttr const* mbo = handles->mboDevice;
        if (!mbo || mbo->id() != 261 || mbo != slotAttr("mboDevice")) fail("mboDevice handle");
        if (moduleAttributes() == 0) fail("no declared attributes");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A reactor that is not ready at load: every descriptor is registered, the
// schema is not declared, and a later call of the schema routine, once the
// reactor is ready, declares it; the cached handles stay as the load left
// them.
TEST(RegistryLoaderDeathTest, ReactorNotReadyRegistersDescriptorsAndALaterCallDeclares) {
  EXPECT_EXIT(
      {
        auto reactor = Kiv::IntrospectionReactor::global();
        reactor->readyIs(false);
        void* lib = load();
        for (char const* name : kFullNames) {
          if (!Kiv::KivType::typeNode(name)) fail(name);
        }
        if (moduleAttributes() != 0) fail("attributes were declared");
        if (!reactor->events().empty()) fail("the reactor was told something");
        auto* declared = symbol<bool() noexcept>(lib, kDeclaredSymbol);
        if (declared()) fail("schema-declared flag set");
        auto* handles = static_cast<SlotAttrHandles*>(dlsym(lib, "vantroSlotAttrHandles"));
        if (!handles || handles->mboDevice != nullptr) fail("mboDevice handle should be unset");

        auto* init = symbol<void()>(lib, kInitSymbol);
        init();  // still not ready: nothing, and the next call tries again
        if (declared() || !reactor->events().empty()) fail("declared while not ready");
        reactor->readyIs(true);
        init();
        if (!declared()) fail("schema-declared flag clear after declaring");
        Kiv::KivAttr const* mbo = slotAttr("mboDevice");
        if (!mbo || mbo->id() != 261) fail("mboDevice not declared by the later call");
        if (handles->mboDevice != nullptr) fail("cached handle changed after load");
        std::size_t const events = reactor->events().size();
        init();
        if (reactor->events().size() != events) fail("declared twice");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
