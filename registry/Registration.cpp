// The module's registration with the runtime when the library is loaded.

#include "registry/Registration.h"

#include <array>
#include <cstddef>
#include <span>

#include "registry/ModuleTypes.h"
#include "registry/SchemaDeclaration.h"
#include "schema/Schema.h"

namespace Inventory::Xcvr {

namespace {

// The full names of the seven types, each followed by a NUL, in the reverse
// of kModuleTypes (the order the section has always listed them in), for
// tools that read the library file without loading it.
constexpr std::size_t kTypeNamesSize = [] {
  std::size_t n = 0;
  for (internal::ModuleType const& t : internal::kModuleTypes) n += t.fullName().size() + 1;
  return n;
}();
constexpr std::array<char, kTypeNamesSize> typeNamesText() {
  std::array<char, kTypeNamesSize> text{};
  std::size_t at = 0;
  for (std::size_t i = std::size(internal::kModuleTypes); i-- > 0;) {
    for (char c : internal::kModuleTypes[i].fullName()) text[at++] = c;
    text[at++] = '\0';
  }
  return text;
}
[[gnu::used, gnu::section(".kiv.type")]] constexpr std::array<char, kTypeNamesSize> kKivTypeNames =
    typeNamesText();

// One cached handle: the attribute's name and where its handle is kept.
struct HandleEntry {
  char const* name;
  Kiv::KivAttr const** target;
};

constexpr auto& gXcvr = vantroXcvrAttrHandles;
constexpr auto& gSlot = vantroSlotAttrHandles;
constexpr auto& gSlotDir = vantroSlotDirAttrHandles;

// The handles cached per type, in lookup order, expanded from the same
// attribute lists as the handles themselves (attrlog/AttrHandles.h).
constexpr HandleEntry kXcvrHandles[] = {
#define VANTRO_ATTRIBUTE(Name, name, Id) {#name, &gXcvr.name},
#include <Inventory/Xcvr/XcvrAttributes.def>
};
constexpr HandleEntry kSlotHandles[] = {
    {"isNondestructing", &gSlot.isNondestructing},
#define VANTRO_ATTRIBUTE(Name, name, Id) {#name, &gSlot.name},
#include <Inventory/Xcvr/SlotAttributes.def>
};
constexpr HandleEntry kSlotDirHandles[] = {
    {"isNondestructing", &gSlotDir.isNondestructing},
#define VANTRO_ATTRIBUTE(Name, name, Id) {#name, &gSlotDir.name},
#include <Inventory/Xcvr/SlotDirAttributes.def>
};

// The handles cached from each type's attribute tree.
struct TypeHandles {
  schema::TypeIndex index;
  std::span<HandleEntry const> handles;
};
constexpr TypeHandles kTypeHandles[] = {
    {schema::TypeIndex::Xcvr, kXcvrHandles},
    {schema::TypeIndex::Slot, kSlotHandles},
    {schema::TypeIndex::SlotDir, kSlotDirHandles},
};

// A misspelt handle name would leave its handle null for good.
constexpr bool handlesNameDeclaredAttributes() {
  for (TypeHandles const& t : kTypeHandles) {
    for (HandleEntry const& h : t.handles) {
      if (schema::attributeIndexOf(t.index, h.name) == schema::kNotFound) return false;
    }
  }
  return true;
}
static_assert(handlesNameDeclaredAttributes());

// The first descriptor request runs the schema routine, which declares the
// whole schema when the reactor is ready; the handles are looked up after
// that, so they are null only for attributes that were not declared.
void registerModule() {
  for (internal::ModuleType const& t : internal::kModuleTypes) {
    Kiv::KivType* type = t.descriptor();
    Kiv::KivType::typeNodeIs(type, Kiv::Name(t.fullName()));
    for (TypeHandles const& th : kTypeHandles) {
      if (th.index != t.index) continue;
      for (HandleEntry const& h : th.handles) *h.target = type->attr(Kiv::Name(h.name));
    }
  }
  kivInitVantro();
}

// Runs once per process, under the loader, before any other code of the
// module.  Exceptions from the runtime are not caught.
struct Registration {
  Registration() { registerModule(); }
} const gRegistration;

}  // namespace

}  // namespace Inventory::Xcvr
