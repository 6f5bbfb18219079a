// vantro_schema: prints the schema the module declared to the runtime's
// introspection reactor when it was loaded: namespaces, types (with base
// type, size and constructor arguments) and attributes (identifier, value
// and key types, both flag words, introspection flags).
//
//   vantro_schema            the whole declared schema
//   vantro_schema Slot       only the types whose short name matches

#include <Inventory/Xcvr/Slot.h>
#include <Kiv/KivType.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string typeName(Kiv::KivType const* t) { return t ? t->name().string().str() : "-"; }

void printAttr(Kiv::KivAttr const& a, bool inherited) {
  std::string intro = a.hasIntrospectionFlags() ? std::to_string(a.introspectionFlags().value) : "-";
  std::printf("    %-26s %5d  %-22s %-22s 0x%08x 0x%08x %5s%s\n", a.name().c_str(), a.id(),
              typeName(a.valueType()).c_str(), typeName(a.keyType()).c_str(), a.flags().word0, a.flags().word1,
              intro.c_str(), inherited ? "  (inherited)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  char const* only = argc > 1 ? argv[1] : nullptr;
  if (argc > 2 || (only && (std::strcmp(only, "-h") == 0 || std::strcmp(only, "--help") == 0))) {
    std::fprintf(stderr, "usage: %s [TypeShortName]\n", argv[0]);
    return 2;
  }
  // Linking the module is enough: its registration ran when it was loaded.
  (void)Inventory::Xcvr::Slot::_fwkType();
  auto reactor = Kiv::IntrospectionReactor::global();
  int depth = 0;
  bool show = true;
  Kiv::KivType const* current = nullptr;
  bool printedAny = false;
  bool ownStarted = false;
  for (auto const& e : reactor->events()) {
    using Event = Kiv::IntrospectionReactor::Event;
    switch (e.kind) {
      case Event::Kind::nameSpace:
        if (!only) std::printf("%*snamespace %s\n", depth * 2, "", e.text.c_str());
        ++depth;
        break;
      case Event::Kind::type:
        current = e.type.ptr();
        ownStarted = false;
        show = !only || current->name() == Kiv::Name(only);
        if (show) {
          printedAny = true;
          std::printf("\ntype %s%s%s  size %u  %s\n", current->name().c_str(), e.base ? " : " : "",
                      e.base ? e.base->name().c_str() : "", current->size(),
                      current->isEntity() ? "entity" : "value");
          auto const& names = current->constructorArgNames();
          auto const& types = current->constructorArgTypes();
          for (std::size_t i = 0; i < names.size() && i < types.size(); ++i) {
            std::printf("    constructor argument %s: %s\n", names[i].c_str(), types[i].c_str());
          }
          std::printf("    %-26s %5s  %-22s %-22s %-10s %-10s %5s\n", "attribute", "id", "value type", "key type",
                      "word 0", "word 1", "intro");
        }
        ++depth;
        break;
      case Event::Kind::noninstantiatingAttr:
        ownStarted = true;
        if (show && e.attribute) printAttr(*e.attribute, false);
        break;
      case Event::Kind::attr:
        // Inherited copies are reported before the type's own attributes.
        if (show && e.attribute) printAttr(*e.attribute, !ownStarted);
        break;
      case Event::Kind::attrContextExit:
        break;
      case Event::Kind::scopeExit:
        if (depth > 0) --depth;
        break;
    }
  }
  if (only && !printedAny) {
    std::fprintf(stderr, "no declared type named %s\n", only);
    return 1;
  }
  return 0;
}
