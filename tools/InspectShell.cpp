#include "InspectShell.h"

#include <Inventory/Xcvr/SlotDir.h>
#include <Kiv/Entity.h>
#include <Kiv/EntityText.h>
#include <Kiv/Exception.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>

#include <exception>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "Dump.h"

namespace vantro::tools {

namespace {

using Kiv::GenericIf;
using Op = Kiv::GenericIf::AttributeOp;

// A refusal of the shell itself (bad usage), reported like the runtime's.
struct UsageError {
  std::string message;
};

[[noreturn]] void usage(std::string message) { throw UsageError{std::move(message)}; }

// Splits a command line into words.  A word ends at a blank outside quotes
// and brackets, so texts such as
//   Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 3, 'rxId': 4})
// and 'a quoted string' are single words.  Quotes keep their backslash
// escapes; unbalanced quotes or brackets are refused.
std::vector<std::string> words(std::string const& line) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  char quote = 0;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char const c = line[i];
    if (quote) {
      cur += c;
      if (c == '\\' && i + 1 < line.size()) {
        cur += line[++i];
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if ((c == ' ' || c == '\t' || c == '\r') && depth == 0) {
      if (inWord) out.push_back(cur);
      cur.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    cur += c;
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth < 0) usage("unbalanced '" + std::string(1, c) + "'");
    }
  }
  if (quote) usage("unterminated quoted text");
  if (depth != 0) usage("unbalanced brackets");
  if (inWord) out.push_back(cur);
  return out;
}

// The elements of a constructor-argument text "(a, b, ...)" ("()" has
// none), split at the top-level commas.
std::vector<std::string> listElements(std::string const& text) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
    usage("constructor arguments are written (a, b, ...), not " + text);
  }
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  char quote = 0;
  bool any = false;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    char const c = text[i];
    if (quote) {
      cur += c;
      if (c == '\\' && i + 2 < text.size()) {
        cur += text[++i];
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == ',' && depth == 0) {
      out.push_back(cur);
      cur.clear();
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (c != ' ') any = true;
    if (c != ' ' || !cur.empty()) cur += c;
  }
  if (any || !out.empty()) out.push_back(cur);
  for (std::string& e : out) {
    while (!e.empty() && e.back() == ' ') e.pop_back();
    if (e.empty()) usage("empty element in " + text);
  }
  return out;
}

// The descriptor registered under a full name, or else the one whose short
// name is `name`.
Kiv::KivType const* findType(std::string const& name) {
  if (Kiv::KivType const* t = Kiv::KivType::typeNode(Kiv::Name(name))) return t;
  for (auto const& [fullName, type] : Kiv::KivType::typeNodes()) {
    if (type->name() == Kiv::Name(name)) return type;
  }
  return nullptr;
}

// The descriptor of a constructor argument's declared type.  Schemas name
// built-in types in their short spelling ("Kiv::String", "U8").
Kiv::KivType const* argumentType(Kiv::Name const& typeName) {
  std::string const n(typeName.c_str());
  char const* builtin = nullptr;
  if (n == "Kiv::String") builtin = "Kiv::Builtin<Kiv::String8>";
  if (n == "Kiv::Name") builtin = "Kiv::Builtin<Kiv::Name>";
  if (n == "U8") builtin = "Kiv::Builtin<unsigned char>";
  if (n == "U32") builtin = "Kiv::Builtin<unsigned int>";
  if (n == "bool") builtin = "Kiv::Builtin<bool>";
  Kiv::KivType const* t = findType(builtin ? builtin : n);
  if (!t) usage("no type descriptor for " + n);
  return t;
}

Kiv::Ptr<GenericIf> valueOf(Kiv::KivType const* type, std::string const& text) {
  if (!type) usage("the attribute has no value type");
  return type->genericIf(Kiv::String8(text), false);
}

// "(slotId, slotType)": the declared arguments, for messages.
std::string argumentNames(std::vector<Kiv::Name> const& names, std::vector<Kiv::Name> const& types) {
  std::string s = "(";
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i) s += ", ";
    s += i < names.size() ? names[i].c_str() : types[i].c_str();
  }
  return s + ")";
}

// A constructor-argument list built from "(a, b, ...)" for arguments of the
// given types, in order.  More elements than declared arguments are
// refused, naming the arguments expected; fewer are left to the receiver,
// whose message names the first one missing.
Kiv::Ptr<GenericIf> argumentList(std::string const& what, std::vector<Kiv::Name> const& names,
                                 std::vector<Kiv::Name> const& types, std::string const& text) {
  std::vector<Kiv::Ptr<GenericIf const>> elements;
  std::vector<std::string> const texts = listElements(text);
  if (texts.size() > types.size()) {
    usage(what + " takes " + std::to_string(types.size()) + " argument" + (types.size() == 1 ? "" : "s") +
          " " + argumentNames(names, types) + ", not " + std::to_string(texts.size()));
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Kiv::KivType const* t =
        i < types.size() ? argumentType(types[i]) : argumentType(Kiv::Name("Kiv::String"));
    elements.emplace_back(valueOf(t, texts[i]));
  }
  return Kiv::make<GenericIf::List_>(std::move(elements));
}

std::string text(Kiv::Ptr<GenericIf const> const& w) {
  return w ? std::string(w->strRep().c_str()) : std::string("None");
}

// A path as typed: bare, or quoted the way the shell prints references.
std::string pathText(std::string const& path) {
  if (path.size() >= 2 && (path.front() == '\'' || path.front() == '"')) {
    return Kiv::strepToValue(Kiv::String8(path), static_cast<Kiv::String8*>(nullptr)).str();
  }
  return path;
}

// The wrapper of the entity at `path`.
Kiv::Ptr<GenericIf> entityAt(std::string const& typed) {
  std::string const path = pathText(typed);
  Kiv::Ptr<Kiv::Entity> e = Kiv::entityAtPath(Kiv::String8(path));
  if (!e) usage("no entity at " + path);
  return Kiv::KivType::genericIf(e.ptr(), false);
}

struct Target {
  Kiv::Ptr<GenericIf> wrapper;
  Kiv::AttributeId id;
  Kiv::KivAttr const* attr;  // may be null for attributes the descriptor does not list
};

Target targetOf(std::string const& path, std::string const& attrName) {
  Target t;
  t.wrapper = entityAt(path);
  t.id = t.wrapper->attributeId(Kiv::String8(attrName));
  t.attr = t.wrapper->type()->attr(Kiv::Name(attrName));
  if (!t.attr) t.attr = t.wrapper->type()->attrById(t.id);
  return t;
}

// A keyed collection is read and removed entry by entry: without a key the
// command is refused here, naming the key the attribute takes, rather than
// by the runtime in its own terms.
void requireKey(Target const& t, std::size_t given, std::string const& form) {
  if (given == 0 && t.attr && t.attr->keyType()) {
    usage("attribute " + std::string(t.attr->name().c_str()) + " is a collection keyed by " +
          t.attr->keyType()->name().c_str() + ": " + form);
  }
}

Kiv::Ptr<GenericIf> keyOf(Target const& t, std::string const& keyText) {
  if (!t.attr || !t.attr->keyType())
    usage("attribute " + std::string(t.attr ? t.attr->name().c_str() : "") + " takes no key");
  return valueOf(t.attr->keyType(), keyText);
}

// Walks a keyed attribute through the wrapper's attribute iterator.
void iterate(std::ostream& out, Target const& t, std::string const& indent) {
  GenericIf const& w = *t.wrapper;
  GenericIf::AttributeIteratorConst it = w.attributeIteratorConst(t.id);
  try {
    while (w.attributeIterator_nonNull(it)) {
      out << indent << text(w.attributeIterator_iterKey(it)) << ": " << text(w.attributeIterator_iterObj(it))
          << '\n';
      w.attributeIterator_iterInc(it);
    }
  } catch (...) {
    w.attributeIterator_iterDel(it);
    throw;
  }
  w.attributeIterator_iterDel(it);
}

// The entity's attributes, written as the canonical dump writes them.
void show(std::ostream& out, std::string const& typed) {
  Kiv::Ptr<Kiv::Entity> e = Kiv::entityAtPath(Kiv::String8(pathText(typed)));
  if (!e) usage("no entity at " + typed);
  out << entityDump(*e);
}

void requireArgs(std::vector<std::string> const& w, std::size_t min, std::size_t max, char const* form) {
  if (w.size() < min || w.size() > max) usage(std::string("usage: ") + form);
}

}  // namespace

InspectShell::InspectShell(std::ostream& out, std::ostream& err) : out_(out), err_(err) {
  // A reference into the module keeps the linker from dropping it.
  Inventory::Xcvr::SlotDir::_fwkType();
}

char const* InspectShell::help() {
  return "new TYPE (ARGS...)            create an entity (e.g. new SlotDir ('slots')) and file it in the "
         "root\n"
         "ls                            list the root directory\n"
         "show PATH                     print every attribute of the entity at PATH\n"
         "get PATH ATTR [KEY]           print an attribute, or the entry under KEY\n"
         "set PATH ATTR VALUE           set a scalar; child attributes take (ARGS...)\n"
         "insert PATH ATTR KEY VALUE    set the entry under KEY\n"
         "remove PATH ATTR [KEY]        remove a child, or the entry under KEY\n"
         "count PATH ATTR               the number of entries\n"
         "contains PATH ATTR KEY        whether an entry exists under KEY\n"
         "iter PATH ATTR                every entry, in collection order\n"
         "parse TYPE TEXT               read a value and print it back normalised\n"
         "help, quit\n"
         "PATH is an entity's path such as /slots/xcvrSlot[5]; values are written in their text forms.\n";
}

bool parseValue(std::ostream& out, std::string const& type, std::string const& text) {
  try {
    Kiv::KivType const* t = findType(type);
    if (!t) t = findType("Inventory::Xcvr::" + type);
    if (!t) usage("unknown type " + type);
    out << valueOf(t, text)->strRep().c_str() << '\n';
    return true;
  } catch (UsageError const& e) {
    out << "error: " << e.message << '\n';
  } catch (std::exception const& e) {
    out << "error: " << e.what() << '\n';
  }
  return false;
}

bool InspectShell::execute(std::string const& line) {
  try {
    // A comment is skipped whatever it holds (quotes and brackets included).
    std::size_t const first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') return true;
    std::vector<std::string> const w = words(line);
    if (w.empty()) return true;
    std::string const& cmd = w[0];
    if (cmd == "quit" || cmd == "exit") return false;
    if (cmd == "help") {
      out_ << help();
    } else if (cmd == "parse") {
      requireArgs(w, 3, 3, "parse TYPE TEXT");
      parseValue(out_, w[1], w[2]);
    } else if (cmd == "new") {
      requireArgs(w, 3, 3, "new TYPE (ARGS...)");
      Kiv::KivType const* t = findType(w[1]);
      if (!t) t = findType("Inventory::Xcvr::" + w[1]);
      if (!t || !t->isEntity()) usage("unknown entity type " + w[1]);
      std::vector<std::string> const texts = listElements(w[2]);
      // The name comes first in every root entity's arguments; refuse before
      // building anything, so that an existing entity is never replaced.
      if (!texts.empty()) {
        Kiv::String8 const name = valueOf(argumentType(Kiv::Name("Kiv::String")), texts[0])
                                      ->attributeOp(Op(0, Op::kGet), nullptr, nullptr)
                                      ->strRep();
        std::string const plain = pathText(name.str());
        if (plain.empty()) usage("an entity filed in the root needs a name that is not empty");
        if (Kiv::Dir::root()->entry(Kiv::Name(plain))) {
          usage("an entity named '" + plain + "' exists already (remove it first)");
        }
      }
      Kiv::Entity* e = nullptr;
      Kiv::Ptr<Kiv::Entity> held;
      Kiv::Ptr<GenericIf> made;
      if (t->constructorArgTypes().empty() && texts.size() == 1) {
        // A type without a generic constructor is made from its name.
        held = t->newEntity(Kiv::Name(pathText(texts[0])), nullptr);
        e = held.ptr();
        made = Kiv::KivType::genericIf(e, false);
      } else {
        Kiv::Ptr<GenericIf> args =
            argumentList(w[1], t->constructorArgNames(), t->constructorArgTypes(), w[2]);
        made = t->genericIf(args.ptr(), false);
        e = made ? static_cast<Kiv::Entity*>(
                       made->voidPtrIs(Kiv::Ptr<Kiv::KivType const>(Kiv::kivEntityType())))
                 : nullptr;
      }
      if (!e) usage("the type made no entity");
      if (!e->parent()) Kiv::Dir::root()->entryIs(Kiv::Ptr<Kiv::Entity>(e));
      out_ << text(made) << '\n';
    } else if (cmd == "ls") {
      requireArgs(w, 1, 1, "ls");
      for (auto const& [name, e] : Kiv::Dir::root()->entryMap()) {
        out_ << Kiv::valueToStrepOfRawPtr(e.ptr()).c_str() << '\n';
      }
    } else if (cmd == "show") {
      requireArgs(w, 2, 2, "show PATH");
      show(out_, w[1]);
    } else if (cmd == "get") {
      requireArgs(w, 3, 4, "get PATH ATTR [KEY]");
      Target t = targetOf(w[1], w[2]);
      requireKey(t, w.size() - 3, "get PATH " + w[2] + " KEY (or iter PATH " + w[2] + ")");
      Kiv::Ptr<GenericIf> key = w.size() == 4 ? keyOf(t, w[3]) : nullptr;
      out_ << text(t.wrapper->attributeOp(Op(t.id, Op::kGet), key, nullptr)) << '\n';
    } else if (cmd == "set") {
      requireArgs(w, 4, 4, "set PATH ATTR VALUE");
      Target t = targetOf(w[1], w[2]);
      Kiv::Ptr<GenericIf> value;
      if (t.attr && !t.attr->constructorArgTypes().empty()) {
        value = argumentList(w[2], t.attr->constructorArgNames(), t.attr->constructorArgTypes(), w[3]);
      } else if (w[3] != "None") {
        value = valueOf(t.attr ? t.attr->valueType() : nullptr, w[3]);
      }
      Kiv::Ptr<GenericIf> r = t.wrapper->attributeOp(Op(t.id, Op::kSet), nullptr, value);
      if (r) out_ << text(r) << '\n';
    } else if (cmd == "insert") {
      requireArgs(w, 5, 5, "insert PATH ATTR KEY VALUE");
      Target t = targetOf(w[1], w[2]);
      Kiv::Ptr<GenericIf> key = keyOf(t, w[3]);
      Kiv::Ptr<GenericIf> value = w[4] == "None" ? nullptr : valueOf(t.attr->valueType(), w[4]);
      if (!value && t.attr && t.attr->valueType() && !t.attr->valueType()->isEntity()) {
        usage("attribute " + w[2] + " takes a " + t.attr->valueType()->name().c_str() +
              " value (remove PATH " + w[2] + " KEY removes an entry)");
      }
      t.wrapper->attributeOp(Op(t.id, Op::kSet), key, value);
    } else if (cmd == "remove") {
      requireArgs(w, 3, 4, "remove PATH ATTR [KEY]");
      Target t = targetOf(w[1], w[2]);
      requireKey(t, w.size() - 3, "remove PATH " + w[2] + " KEY");
      Kiv::Ptr<GenericIf> key = w.size() == 4 ? keyOf(t, w[3]) : nullptr;
      out_ << text(t.wrapper->attributeOp(Op(t.id, Op::kDelete), key, nullptr)) << '\n';
    } else if (cmd == "count") {
      requireArgs(w, 3, 3, "count PATH ATTR");
      Target t = targetOf(w[1], w[2]);
      out_ << text(t.wrapper->attributeOp(Op(t.id, Op::kCount), nullptr, nullptr)) << '\n';
    } else if (cmd == "contains") {
      requireArgs(w, 4, 4, "contains PATH ATTR KEY");
      Target t = targetOf(w[1], w[2]);
      out_ << text(t.wrapper->attributeOp(Op(t.id, Op::kContains), keyOf(t, w[3]), nullptr)) << '\n';
    } else if (cmd == "iter") {
      requireArgs(w, 3, 3, "iter PATH ATTR");
      iterate(out_, targetOf(w[1], w[2]), "");
    } else {
      usage("unknown command " + cmd + " (try help)");
    }
  } catch (UsageError const& e) {
    ++failures_;
    err_ << "error: " << e.message << '\n';
  } catch (std::exception const& e) {
    ++failures_;
    err_ << "error: " << e.what() << '\n';
  }
  return true;
}

bool InspectShell::run(std::istream& in, bool prompt) {
  unsigned const before = failures_;
  std::string line;
  while (true) {
    if (prompt) out_ << "vantro> " << std::flush;
    if (!std::getline(in, line)) break;
    if (!execute(line)) break;
  }
  return failures_ == before;
}

}  // namespace vantro::tools
