// vantro_schema: prints the schema the module declared to the runtime's
// introspection reactor when it was loaded: namespaces, types (with base
// type, size and constructor arguments) and attributes (identifier, value
// and key types, both flag words, introspection flags), one table per type.
// Attributes that create the owner's child entities are followed by what
// they create (constructor arguments, key argument, further settings).
//
//   vantro_schema            the whole declared schema
//   vantro_schema Slot       only the types whose short name matches
//   vantro_schema Inventory::Xcvr::Slot
//                            the same, by full name
//
// Exit status: 0, 1 when the named type was not declared, 2 on bad usage.

#include <Inventory/Xcvr/Slot.h>
#include <Kiv/KivType.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Event = Kiv::IntrospectionReactor::Event;

std::string typeName(Kiv::KivType const* t) { return t ? t->name().string().str() : "-"; }

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// One declared type and its attributes, in declaration order.
struct TypeBlock {
  Kiv::KivType const* type = nullptr;
  Kiv::KivType const* base = nullptr;
  std::string nameSpace;
  struct Row {
    Kiv::KivAttr const* attr;
    bool inherited;
  };
  std::vector<Row> rows;
};

// Inherited copies are reported (handleAttr) before the type's first own
// attribute; the instantiating attributes, reported the same way, come
// after it.
std::vector<TypeBlock> collect(std::vector<Event> const& events) {
  std::vector<TypeBlock> blocks;
  std::vector<std::string> scopes;
  bool inType = false;
  bool ownStarted = false;
  for (Event const& e : events) {
    switch (e.kind) {
      case Event::Kind::nameSpace:
        scopes.push_back(e.text.str());
        break;
      case Event::Kind::type: {
        TypeBlock b;
        b.type = e.type.ptr();
        b.base = e.base.ptr();
        for (std::string const& s : scopes) b.nameSpace += (b.nameSpace.empty() ? "" : "::") + s;
        blocks.push_back(std::move(b));
        inType = true;
        ownStarted = false;
        break;
      }
      case Event::Kind::noninstantiatingAttr:
        ownStarted = true;
        if (inType && e.attribute) blocks.back().rows.push_back({e.attribute.ptr(), false});
        break;
      case Event::Kind::attr:
        if (inType && e.attribute) blocks.back().rows.push_back({e.attribute.ptr(), !ownStarted});
        break;
      case Event::Kind::attrContextExit:
        break;
      case Event::Kind::scopeExit:
        if (inType) {
          inType = false;
        } else if (!scopes.empty()) {
          scopes.pop_back();
        }
        break;
    }
  }
  return blocks;
}

// Types are separated by a blank line; the first one starts the output.
void print(TypeBlock const& b, bool first) {
  Kiv::KivType const& t = *b.type;
  std::printf("%stype %s%s%s%s%s  size %u  %s%s\n", first ? "" : "\n", b.nameSpace.c_str(),
              b.nameSpace.empty() ? "" : "::", t.name().c_str(), b.base ? " : " : "",
              b.base ? b.base->name().c_str() : "", t.size(), t.isEntity() ? "entity" : "value",
              (t.typeFlags().value & Kiv::KivType::kEnumerationFlag) ? ", enumeration" : "");
  auto const& names = t.constructorArgNames();
  auto const& types = t.constructorArgTypes();
  for (std::size_t i = 0; i < names.size() && i < types.size(); ++i) {
    std::printf("  constructor argument %s: %s\n", names[i].c_str(), types[i].c_str());
  }
  if (Kiv::KivAttr const* v = t.valAttr()) std::printf("  value attribute %s\n", v->name().c_str());

  std::size_t nameW = 9, valueW = 10, keyW = 8;  // the headings' widths
  for (TypeBlock::Row const& r : b.rows) {
    nameW = std::max(nameW, r.attr->name().string().size());
    valueW = std::max(valueW, typeName(r.attr->valueType()).size());
    keyW = std::max(keyW, typeName(r.attr->keyType()).size());
  }
  int const nw = static_cast<int>(nameW), vw = static_cast<int>(valueW), kw = static_cast<int>(keyW);
  std::printf("  %-*s %5s  %-*s  %-*s  %-10s %-10s %5s\n", nw, "attribute", "id", vw, "value type", kw,
              "key type", "word 0", "word 1", "intro");
  for (TypeBlock::Row const& r : b.rows) {
    Kiv::KivAttr const& a = *r.attr;
    std::string const intro = a.hasIntrospectionFlags() ? std::to_string(a.introspectionFlags().value) : "-";
    std::printf("  %-*s %5d  %-*s  %-*s  %s %s %5s%s\n", nw, a.name().c_str(), a.id(), vw,
                typeName(a.valueType()).c_str(), kw, typeName(a.keyType()).c_str(),
                hex(a.flags().word0).c_str(), hex(a.flags().word1).c_str(), intro.c_str(),
                r.inherited ? "  (inherited)" : "");
    if (a.constructorArgNames().empty() && !a.hasLastSetting()) continue;
    std::string args;
    for (std::size_t i = 0; i < a.constructorArgNames().size(); ++i) {
      if (i) args += ", ";
      args += a.constructorArgNames()[i].string().str();
      if (i < a.constructorArgTypes().size()) args += ": " + a.constructorArgTypes()[i].string().str();
    }
    std::string settings = a.hasFirstSetting() ? std::to_string(a.firstSetting()) + ", " : "";
    settings += a.hasLastSetting() ? std::to_string(a.lastSetting()) : "-";
    std::printf("  %-*s        creates %s(%s)  key argument %s  settings %s\n", nw, "",
                typeName(a.valueType()).c_str(), args.c_str(), a.keyArg().empty() ? "-" : a.keyArg().c_str(),
                settings.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  char const* only = argc > 1 ? argv[1] : nullptr;
  bool const asked = only && (std::strcmp(only, "-h") == 0 || std::strcmp(only, "--help") == 0);
  if (argc > 2 || asked) {
    std::fprintf(asked ? stdout : stderr, "usage: %s [TYPE]   (a short name such as Slot, or a full name)\n",
                 argv[0]);
    return asked ? 0 : 2;
  }
  // Linking the module is enough: its registration ran when it was loaded.
  (void)Inventory::Xcvr::Slot::_fwkType();
  std::vector<TypeBlock> const blocks = collect(Kiv::IntrospectionReactor::global()->events());
  bool printedAny = false;
  for (TypeBlock const& b : blocks) {
    if (only) {
      std::string const full = b.nameSpace.empty() ? typeName(b.type) : b.nameSpace + "::" + typeName(b.type);
      if (b.type->name() != Kiv::Name(only) && full != only) continue;
    }
    print(b, !printedAny);
    printedAny = true;
  }
  if (only && !printedAny) {
    std::fprintf(stderr, "no declared type named %s\n", only);
    return 1;
  }
  return 0;
}
