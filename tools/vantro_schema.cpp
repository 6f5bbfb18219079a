// vantro_schema: prints the schema the module declared to the runtime's
// introspection reactor when it was loaded: namespaces, types (with base
// type, size and constructor arguments) and attributes (identifier, value
// and key types, flags by name, introspection flags), one table per type,
// after a legend of the columns and the flag names.  Each attribute is
// listed once: an inherited attribute that the type declares again is
// shown as declared, marked so.  Attributes that create the owner's child
// entities are followed by what they create (constructor arguments, key
// argument, further settings).
//
//   vantro_schema            the whole declared schema
//   vantro_schema Slot       only the types whose short name matches
//   vantro_schema Inventory::Xcvr::Slot
//                            the same, by full name
//   vantro_schema --raw ...  the two flag words in hex as well
//
// Exit status: 0, 1 when the named type was not declared, 2 on bad usage.

#include <Inventory/Xcvr/Slot.h>
#include <Kiv/KivType.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Cli.h"

namespace {

using Event = Kiv::IntrospectionReactor::Event;

std::string typeName(Kiv::KivType const* t) { return t ? t->name().string().str() : "-"; }

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// The flag bits this schema gives a meaning, by name.  A name stands when
// all its bits are set; the runtime's other bits are left to --raw.
struct FlagName {
  char const* name;
  std::uint32_t word0;
  std::uint32_t word1;
  char const* says;
};
constexpr FlagName kFlagNames[] = {
    {"field", 0x4, 0, "a field of a value type"},
    {"ctor", 0x8, 0, "a constructor argument"},
    {"mutable", 0x40, 0x1000000, "changes after construction (has a mutator)"},
    {"stored", 0x100, 0, "stored in the type's own fields"},
    {"collection", 0x1800000, 0, "a keyed collection"},
    {"ref", 0x8000000, 0, "its values are entity references"},
    {"creates", 0, 0x10000000, "the owner creates its entities"},
    {"identity", 0, 0x40000000, "a constructor argument of an entity, or an enumerator"},
};

std::string flagNames(Kiv::KivAttr::AttrFlags f) {
  std::string s;
  for (FlagName const& n : kFlagNames) {
    if ((f.word0 & n.word0) == n.word0 && (f.word1 & n.word1) == n.word1)
      s += (s.empty() ? "" : ",") + std::string(n.name);
  }
  if (s.empty()) s = "-";
  return s;
}

void legend() {
  std::printf(
      "Columns: attribute and id (its identifier); value type; key type (collections only, - otherwise);\n"
      "flags, by name; intro, the introspection flags (- when declared without); (inherited) marks\n"
      "an attribute copied from the base type, (inherited, declared again) one the type redeclares.\n"
      "Flag names:\n");
  for (FlagName const& n : kFlagNames) std::printf("  %-10s %s\n", n.name, n.says);
  std::printf(
      "The runtime's further bits are not named here (vantro_schema --raw shows both words in hex).\n\n");
}

// One declared type and its attributes, in declaration order.
struct TypeBlock {
  Kiv::KivType const* type = nullptr;
  Kiv::KivType const* base = nullptr;
  std::string nameSpace;
  struct Row {
    Kiv::KivAttr const* attr;
    bool inherited;
    bool redeclared = false;  // an inherited attribute the type declares again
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
  // Each attribute once: the type's own declaration stands for the
  // inherited copy it replaces.
  for (TypeBlock& b : blocks) {
    std::vector<TypeBlock::Row> rows;
    for (std::size_t i = 0; i < b.rows.size(); ++i) {
      bool replaced = false;
      for (std::size_t j = i + 1; j < b.rows.size(); ++j)
        replaced = replaced || b.rows[j].attr->name() == b.rows[i].attr->name();
      if (replaced) continue;
      TypeBlock::Row r = b.rows[i];
      for (std::size_t j = 0; j < i; ++j)
        r.redeclared = r.redeclared || b.rows[j].attr->name() == r.attr->name();
      rows.push_back(r);
    }
    b.rows = std::move(rows);
  }
  return blocks;
}

// Types are separated by a blank line; the first one starts the output.
void print(TypeBlock const& b, bool first, bool raw) {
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

  std::size_t nameW = 9, valueW = 10, keyW = 8, flagW = 5;  // the headings' widths
  for (TypeBlock::Row const& r : b.rows) {
    nameW = std::max(nameW, r.attr->name().string().size());
    valueW = std::max(valueW, typeName(r.attr->valueType()).size());
    keyW = std::max(keyW, typeName(r.attr->keyType()).size());
    flagW = std::max(flagW, flagNames(r.attr->flags()).size());
  }
  int const nw = static_cast<int>(nameW), vw = static_cast<int>(valueW), kw = static_cast<int>(keyW),
            fw = static_cast<int>(flagW);
  std::printf("  %-*s %5s  %-*s  %-*s  %-*s %5s%s\n", nw, "attribute", "id", vw, "value type", kw, "key type",
              fw, "flags", "intro", raw ? "  word 0     word 1" : "");
  for (TypeBlock::Row const& r : b.rows) {
    Kiv::KivAttr const& a = *r.attr;
    std::string const intro = a.hasIntrospectionFlags() ? std::to_string(a.introspectionFlags().value) : "-";
    std::string const words = raw ? "  " + hex(a.flags().word0) + " " + hex(a.flags().word1) : std::string();
    std::printf("  %-*s %5d  %-*s  %-*s  %-*s %5s%s%s\n", nw, a.name().c_str(), a.id(), vw,
                typeName(a.valueType()).c_str(), kw, typeName(a.keyType()).c_str(), fw,
                flagNames(a.flags()).c_str(), intro.c_str(), words.c_str(),
                r.redeclared  ? "  (inherited, declared again)"
                : r.inherited ? "  (inherited)"
                              : "");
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
  namespace cli = vantro::tools::cli;
  static cli::Command const kSchema{
      "vantro_schema",
      "",
      "[--raw] [TYPE]",
      "Prints the schema the library declared to the runtime: types and their attributes, with\n"
      "identifiers, value and key types and flags by name.  TYPE (a short name such as Slot, or a full\n"
      "name) limits it to that type.",
      {{"--raw", "", "show the two flag words in hex as well"}},
      0,
      1};
  cli::Parsed args;
  if (int const status = cli::parse(kSchema, argc, argv, 1, args); status >= 0) return status;
  char const* only = args.operands.empty() ? nullptr : args.operands[0].c_str();
  bool const raw = args.has("--raw");
  // Linking the module is enough: its registration ran when it was loaded.
  (void)Inventory::Xcvr::Slot::_fwkType();
  std::vector<TypeBlock> const blocks = collect(Kiv::IntrospectionReactor::global()->events());
  bool printedAny = false;
  for (TypeBlock const& b : blocks) {
    if (only) {
      std::string const full = b.nameSpace.empty() ? typeName(b.type) : b.nameSpace + "::" + typeName(b.type);
      if (b.type->name() != Kiv::Name(only) && full != only) continue;
    }
    if (!printedAny) legend();
    print(b, !printedAny, raw);
    printedAny = true;
  }
  if (only && !printedAny) {
    std::string names;
    for (TypeBlock const& b : blocks) names += (names.empty() ? "" : ", ") + typeName(b.type);
    std::fprintf(stderr, "vantro_schema: no declared type named %s\n  expected: one of %s\n", only,
                 names.c_str());
    return 1;
  }
  return 0;
}
