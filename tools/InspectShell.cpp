/*
 * Reads commands line by line and runs them against the entities filed in the root directory,
 * through the runtime's generic interface. run feeds lines to execute, which splits them with
 * words and hands them to dispatch; there helpers turn words into entities, attributes and values.
 * A refusal travels as a thrown UsageError, which execute catches, counts and has report print.
 * dispatch sets wouldMake_ while some creating commands are under way, and on failure execute adds
 * it to unmade_, by which later dependent lines can be skipped. Path lookups also reach ports that
 * slots hold but the root does not.
 */
#include "InspectShell.h"

#include <Inventory/Port.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Kiv/Entity.h>
#include <Kiv/EntityText.h>
#include <Kiv/Exception.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "Dump.h"

namespace vantro::tools {

using detail::Word;

namespace {

using Kiv::GenericIf;
using Op = Kiv::GenericIf::AttributeOp;

// A refused command: the message (the runtime's, exactly, or the shell's
// own), what would have been accepted, and the 0-based column in the line
// it is about (npos: the command as a whole).  Thrown and caught inside the
// shell only.
struct UsageError {
  std::string message;
  std::string expected;
  std::size_t column = std::string::npos;
};
using Refusal = UsageError;

// Throws a type with no base class: handlers for Kiv::Exception and std::exception let it pass, so
// a refusal raised inside a catch block or a guarded call reaches execute or parseValue with its
// message and column intact.
[[noreturn]] void refuse(std::string message, std::string expected = std::string(),
                         std::size_t column = std::string::npos) {
  throw Refusal{std::move(message), std::move(expected), column};
}

// Splits a command line into words.  A word ends at a blank outside quotes
// and brackets, so texts such as
//   Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 3, 'rxId': 4})
// and 'a quoted string' are single words.  Quotes keep their backslash
// escapes; unbalanced quotes or brackets are refused.
std::vector<Word> words(std::string const& line) {
  std::vector<Word> out;
  std::string cur;
  std::size_t start = 0;
  std::vector<std::size_t> opened;  // columns of the open brackets
  char quote = 0;
  std::size_t quoteAt = 0;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char const c = line[i];
    if (quote) {
      cur += c;
      // A backslash takes the next character with it, so an escaped quote does not end the text.
      // Both characters stay in the word, which is handed on as it was typed.
      if (c == '\\' && i + 1 < line.size()) {
        cur += line[++i];
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    // Blanks separate words just when nothing is open: in get /slots 'a b' the words start at
    // columns 0, 4 and 11, and the blank inside the quotes stays. inWord keeps a run of blanks
    // from producing empty words.
    if ((c == ' ' || c == '\t' || c == '\r') && opened.empty()) {
      if (inWord) out.push_back({cur, start});
      cur.clear();
      inWord = false;
      continue;
    }
    if (!inWord) start = i;
    inWord = true;
    cur += c;
    if (c == '\'' || c == '"') {
      quote = c;
      quoteAt = i;
    } else if (c == '(' || c == '[' || c == '{') {
      opened.push_back(i);
    } else if (c == ')' || c == ']' || c == '}') {
      if (opened.empty()) {
        refuse("unbalanced '" + std::string(1, c) + "'", "a closing bracket only after its opening one", i);
      }
      opened.pop_back();
    }
  }
  if (quote) {
    refuse("unterminated quoted text",
           std::string("a closing ") + quote + " (a quote inside a text is written \\" + quote + ")",
           quoteAt);
  }
  if (!opened.empty()) refuse("unbalanced brackets", "a closing bracket for this one", opened.back());
  if (inWord) out.push_back({cur, start});
  return out;
}

// The elements of a constructor-argument text "(a, b, ...)" ("()" has
// none), split at the top-level commas, each with its column in the line.
std::vector<Word> listElements(Word const& word) {
  std::string const& text = word.text;
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
    refuse("constructor arguments are written (a, b, ...), not " + text,
           "the arguments in brackets, such as (1, 'osfp')", word.column);
  }
  std::vector<Word> out;
  std::string cur;
  // Offset of the current element within text, so word.column + curAt is its column in the line.
  // For (1, 'osfp') the elements start at offsets 1 and 4.
  std::size_t curAt = 1;
  int depth = 0;
  char quote = 0;
  bool any = false;
  // The loop leaves out the closing bracket, and the escape test below stops one character earlier
  // for the same reason.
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
      out.push_back({cur, word.column + curAt});
      cur.clear();
      curAt = i + 1;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (c != ' ') any = true;
    if (c != ' ' || !cur.empty()) {
      if (cur.empty()) curAt = i;
      cur += c;
    }
  }
  // any tells an empty list from one whose last element is empty: () and ( ) give no elements,
  // while (1,) pushes an empty second one, which the loop below refuses.
  if (any || !out.empty()) out.push_back({cur, word.column + curAt});
  for (Word& e : out) {
    while (!e.text.empty() && e.text.back() == ' ') e.text.pop_back();
    if (e.text.empty()) refuse("empty element in " + text, "a value between every two commas", e.column);
  }
  return out;
}

// The descriptor registered under a full name, or else the one whose short
// name is `name`.
Kiv::KivType const* findType(std::string const& name) {
  if (Kiv::KivType const* t = Kiv::KivType::typeNode(Kiv::Name(name))) return t;
  // When two types share a short name, the first match in the registry's order wins, so a full
  // name is the way to pick a particular type.
  for (auto const& [fullName, type] : Kiv::KivType::typeNodes()) {
    if (type->name() == Kiv::Name(name)) return type;
  }
  return nullptr;
}

Kiv::KivType const* findTypeOrModule(std::string const& name) {
  // Tries the name as typed, then as one inside Inventory::Xcvr, which helps with a partly
  // qualified name that matches neither a full nor a short name.
  Kiv::KivType const* t = findType(name);
  return t ? t : findType("Inventory::Xcvr::" + name);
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
  if (!t) refuse("no type descriptor for " + n);
  return t;
}

std::string text(Kiv::Ptr<GenericIf const> const& w) {
  return w ? std::string(w->strRep().c_str()) : std::string("None");
}

std::string quoted(std::string const& s) { return Kiv::valueToStrep(Kiv::String8(s)).str(); }

// The column a runtime message names ("... at column N ..."), or 0.
std::size_t columnIn(std::string const& message, std::size_t limit) {
  std::size_t const at = message.rfind("at column ");
  if (at == std::string::npos) return 0;
  char* end = nullptr;
  // Ten is the length of "at column ", and rfind above takes the last mention. A missing number,
  // or one beyond limit, gives 0, which puts the caret at the start of the value.
  unsigned long const n = std::strtoul(message.c_str() + at + 10, &end, 10);
  return end != message.c_str() + at + 10 && n <= limit ? n : 0;
}

// The second line of a refused value: what a value of `type` looks like.
std::string expectedValue(Kiv::KivType const* type, std::string const& typed) {
  if (!type) return std::string();
  std::string const name = type->name().c_str();
  std::string full;
  // type->name() is the short name, while most of what follows is listed by full name, so the full
  // name is looked up by the descriptor's address.
  for (auto const& [n, t] : Kiv::KivType::typeNodes()) {
    if (t == type) full = n.string().str();
  }
  struct Range {
    char const* type;
    char const* says;
  };
  static constexpr Range kRanges[] = {
      {"Kiv::Builtin<unsigned char>", "a whole number from 0 to 255"},
      {"Kiv::Builtin<unsigned short>", "a whole number from 0 to 65535"},
      {"Kiv::Builtin<unsigned int>", "a whole number from 0 to 4294967295"},
      {"Kiv::Builtin<long long>", "a whole number, such as -3 or 42"},
      {"Kiv::Builtin<float>", "a number, such as 3.5 or -0.25"},
      {"Kiv::Builtin<bool>", "True or False"},
      {"Inventory::Xcvr::LaneId", "a lane number from 0 to 11"},
      {"Inventory::SlotId", "a slot number from 1 to 1024"},
      {"Inventory::Xcvr::ChannelDesc",
       "Value('Inventory::Xcvr::ChannelDesc', ** {'txId': T, 'rxId': R}), T and R from 0 to 23"},
      {"Inventory::Xcvr::XcvrSlotCapabilities",
       "Value('Inventory::Xcvr::XcvrSlotCapabilities', ** {'cfpxSupported': B, 'cfp2Supported': B, "
       "'hitfullOnSpeedChange': B}), each B True or False"},
  };
  for (Range const& r : kRanges) {
    if (full == r.type || name == r.type) return r.says;
  }
  if (full == "Kiv::Builtin<Kiv::String8>" || full == "Kiv::Builtin<Kiv::Name>") {
    // An unquoted word is echoed back in its quoted form: typing osfp suggests 'osfp'. A word
    // already in quotes failed for another reason, so the advice turns to escaping.
    bool const isQuoted = !typed.empty() && (typed.front() == '\'' || typed.front() == '"');
    return isQuoted ? std::string("a text in quotes; a quote inside it is written \\'")
                    : "a text in quotes, such as " + quoted(typed);
  }
  if (type->isEntity()) return "the path of " + name + " in quotes, such as '/" + name + "1', or None";
  if (type->typeFlags().value & Kiv::KivType::kEnumerationFlag) {
    std::string names;
    for (Kiv::Ptr<Kiv::KivAttr> const& a : type->attributeQ()) {
      // The queue of an enumeration may hold other attributes too; its values are the ones typed
      // as the enumeration itself.
      if (a->valueType() != type) continue;
      names += (names.empty() ? "" : ", ") + quoted(a->name().c_str());
    }
    return "one of " + names + " (in quotes)";
  }
  // Any other value type: its text form, shown by its default value.
  try {
    // This may run inside a handler for a refused value, so a runtime exception from building the
    // default must be caught here, or it would replace the message being reported.
    return "a " + name + " in its text form, such as " +
           text(type->genericIf(static_cast<void const*>(nullptr), true));
  } catch (Kiv::Exception const&) {
    return "a " + name + " in its text form";
  }
}

// The wrapper of the value `word` holds, read as `type`.  A refusal keeps
// the runtime's message and points at the character it names.
Kiv::Ptr<GenericIf> valueOf(Kiv::KivType const* type, Word const& word) {
  if (!type) refuse("the attribute has no value type", std::string(), word.column);
  try {
    return type->genericIf(Kiv::String8(word.text), false);
  } catch (Kiv::Exception const& e) {
    // columnIn is relative to the value's own text, so the word's column is added. A value
    // starting at column 20 with a message naming column 3 is marked at 23.
    refuse(e.what(), expectedValue(type, word.text), word.column + columnIn(e.what(), word.text.size()));
  }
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
                                 std::vector<Kiv::Name> const& types, Word const& word) {
  std::vector<Kiv::Ptr<GenericIf const>> elements;
  std::vector<Word> const texts = listElements(word);
  // Checked before the conversion so that the loop below never indexes past types.
  // texts[types.size()] is the first element too many: with two declared arguments and three
  // given, it is texts[2].
  if (texts.size() > types.size()) {
    refuse(what + " takes " + std::to_string(types.size()) + " argument" + (types.size() == 1 ? "" : "s") +
               " " + argumentNames(names, types) + ", not " + std::to_string(texts.size()),
           "the arguments " + argumentNames(names, types), texts[types.size()].column);
  }
  for (std::size_t i = 0; i < texts.size(); ++i)
    elements.emplace_back(valueOf(argumentType(types[i]), texts[i]));
  return Kiv::make<GenericIf::List_>(std::move(elements));
}

// A path as typed: bare, or quoted the way the shell prints references.
std::string pathText(std::string const& path) {
  if (path.size() >= 2 && (path.front() == '\'' || path.front() == '"')) {
    try {
      return Kiv::strepToValue(Kiv::String8(path), static_cast<Kiv::String8*>(nullptr)).str();
    } catch (Kiv::Exception const&) {
      // Bad quoting is not refused here: the text goes on as typed, and a path lookup then reports
      // that it names nothing.
      return path;
    }
  }
  return path;
}

// The directories filed in the root, by name.
std::vector<Kiv::Entity*> rootDirs() {
  // These are borrowed pointers: the root keeps hold of the entities, so use them before something
  // is removed from it.
  std::vector<Kiv::Entity*> out;
  for (auto const& [name, e] : Kiv::Dir::root()->entryMap()) {
    if (dynamic_cast<Inventory::Xcvr::SlotDir*>(e.ptr())) out.push_back(e.ptr());
  }
  return out;
}

// The ports the root's directories refer to that the root itself does not
// hold (a mirror's: they arrive with the slots that refer to them).
std::vector<Kiv::Ptr<Kiv::Entity>> unfiledPorts() {
  std::vector<Kiv::Ptr<Kiv::Entity>> out;
  for (Kiv::Entity* d : rootDirs()) {
    for (Kiv::Ptr<Kiv::Entity> const& p : referencedPorts(*d)) {
      // Compared by address: a port counts as filed when the root's entry under its name is the
      // very same object, not just one with an equal name. The search in out then drops ports that
      // several directories share.
      if (Kiv::Dir::root()->entry(p->name()).ptr() == p.ptr()) continue;
      if (std::find_if(out.begin(), out.end(), [&](auto const& q) { return q.ptr() == p.ptr(); }) ==
          out.end())
        out.push_back(p);
    }
  }
  return out;
}

// The directory whose slots refer to port `p` (for `show`), or null.
Kiv::Entity const* scopeOf(Kiv::Entity const& p) {
  if (!dynamic_cast<Inventory::Port const*>(&p)) return nullptr;
  // The first directory with a reference is taken, so show lists the slots of that one, while the
  // ports command goes through them all.
  for (Kiv::Entity* d : rootDirs()) {
    if (!referencesTo(p, *d).empty()) return d;
  }
  return nullptr;
}

// The entity at the path `word` names, or a refusal that says how far the
// path goes and how a '/' inside a name is written.
Kiv::Ptr<Kiv::Entity> entityNamed(Word const& word) {
  std::string const path = pathText(word.text);
  // Tries the tree first, then the ports that slots hold without the root filing them. What
  // follows only builds the hint: first for a name containing '/', then from the longest part of
  // the path that exists. refuse does not return, so this function never gives back a null entity.
  if (Kiv::Ptr<Kiv::Entity> e = Kiv::entityAtPath(Kiv::String8(path))) return e;
  for (Kiv::Ptr<Kiv::Entity> const& p : unfiledPorts()) {
    if (p->uriPath().str() == path) return p;
  }
  std::string expected = "the path of an entity, such as /xcvrSlots/xcvrSlot[1] (ls lists the root)";
  if (!path.empty() && path[0] == '/') {
    // A name holding a '/' reads as two components: say how to write it.
    std::string const rest = path.substr(1);
    for (auto const& [name, e] : Kiv::Dir::root()->entryMap()) {
      std::string const n = name.c_str();
      // For a root entry named Ethernet1/1, typing /Ethernet1/1[2] or /Ethernet1/1/x matches as
      // well, and what follows the name is appended to the escaped path in the hint.
      if (n.find('/') != std::string::npos &&
          (rest == n || rest.rfind(n + "/", 0) == 0 || rest.rfind(n + "[", 0) == 0))
        refuse("no entity at " + path,
               "a '/' inside a name is written %2F: " + e->uriPath().str() + rest.substr(n.size()),
               word.column);
    }
    for (Kiv::Ptr<Kiv::Entity> const& p : unfiledPorts()) {
      std::string const n = p->name().c_str();
      if (n.find('/') != std::string::npos && rest == n)
        refuse("no entity at " + path, "a '/' inside a name is written %2F: " + p->uriPath().str(),
               word.column);
    }
    // The longest part of the path that names an entity.
    for (std::size_t cut = path.rfind('/'); cut != std::string::npos && cut > 0;
         cut = path.rfind('/', cut - 1)) {
      // For /slots/xcvrSlot[9]/xcvr the parts tried are /slots/xcvrSlot[9], then /slots. If just
      // /slots exists, the hint says that it has no xcvrSlot[9]/xcvr. The cut > 0 test ends the
      // loop before an empty path and keeps cut - 1 from wrapping.
      if (Kiv::Ptr<Kiv::Entity> e = Kiv::entityAtPath(Kiv::String8(path.substr(0, cut)))) {
        expected = path.substr(0, cut) + " is a " + e->fwkType()->name().c_str() + " with no " +
                   path.substr(cut + 1) + " (show " + path.substr(0, cut) + " lists what it holds)";
        break;
      }
    }
  }
  refuse("no entity at " + path, expected, word.column);
}

Kiv::Ptr<GenericIf> entityAt(Word const& word) {
  Kiv::Ptr<Kiv::Entity> e = entityNamed(word);
  return Kiv::KivType::genericIf(e.ptr(), false);
}

// The attribute names of a type, for messages.
std::string attributeNames(Kiv::KivType const* t) {
  std::vector<std::string> names;
  for (Kiv::Ptr<Kiv::KivAttr> const& a : t->attributeQ()) {
    std::string const n = a->name().c_str();
    if (n.rfind("kiv", 0) == 0 || n.rfind("fwk", 0) == 0) continue;
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  }
  std::string s;
  for (std::string const& n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

// An attribute looked up once and used by the whole command: the wrapper runs the operation by id,
// attr supplies the key, value and constructor types, and attrWord gives refusals their column.
struct Target {
  Kiv::Ptr<GenericIf> wrapper;
  Kiv::AttributeId id;
  Kiv::KivAttr const* attr;  // may be null for attributes the descriptor does not list
  Word attrWord;
};

Target targetOf(Word const& path, Word const& attrName) {
  Target t;
  t.wrapper = entityAt(path);
  t.attrWord = attrName;
  try {
    t.id = t.wrapper->attributeId(Kiv::String8(attrName.text));
  } catch (Kiv::Exception const& e) {
    refuse(e.what(),
           "an attribute of " + std::string(t.wrapper->type()->name().c_str()) + ": " +
               attributeNames(t.wrapper->type()),
           attrName.column);
  }
  // attributeId accepted the name, yet the descriptor may not list it under that spelling, so the
  // id is tried next. attr can still be null afterwards, and callers have to allow for it.
  t.attr = t.wrapper->type()->attr(Kiv::Name(attrName.text));
  if (!t.attr) t.attr = t.wrapper->type()->attrById(t.id);
  return t;
}

// Runs `op`; a refusal of the generic interface or of the entity keeps the
// runtime's message and says what was expected.
template <class Fn>
auto guarded(Target const& t, Word const* valueWord, Fn&& op) -> decltype(op()) {
  // Refusals from op, such as the one requireEntry raises, pass through unchanged. The handlers
  // that have advice of their own come before the general one for Kiv::Exception.
  try {
    return op();
  } catch (Refusal const&) {
    throw;
  } catch (GenericIf::UnknownAttrException const& e) {
    refuse(e.what(),
           "an attribute of " + std::string(t.wrapper->type()->name().c_str()) + ": " +
               attributeNames(t.wrapper->type()),
           t.attrWord.column);
  } catch (GenericIf::OpNotSupportedException const& e) {
    refuse(e.what(),
           t.attrWord.text + " does not take this command (show lists every attribute and its value)",
           t.attrWord.column);
  } catch (Kiv::NameInUseException const& e) {
    refuse(e.what(), "the arguments it was made with; remove it first to make it again",
           valueWord ? valueWord->column : t.attrWord.column);
  } catch (Kiv::Exception const& e) {
    Kiv::KivType const* vt = t.attr ? t.attr->valueType() : nullptr;
    std::string expected;
    // Where an attribute takes constructor arguments, the typed word is an argument list, so
    // advice about a single value of its type would mislead and is left out.
    if (valueWord && t.attr && t.attr->constructorArgTypes().empty())
      expected = expectedValue(vt, valueWord->text);
    refuse(e.what(), expected, valueWord ? valueWord->column : t.attrWord.column);
  }
}

// A keyed collection is read and removed entry by entry: without a key the
// command is refused here, naming the key the attribute takes, rather than
// by the runtime in its own terms.
void requireKey(Target const& t, std::size_t given, std::string const& form) {
  // given is the number of words after the attribute, computed as w.size() - 3, so requireArgs
  // must have run first or the subtraction wraps. A null attr passes, which leaves the decision to
  // the runtime.
  if (given == 0 && t.attr && t.attr->keyType()) {
    refuse("attribute " + std::string(t.attr->name().c_str()) + " is a collection keyed by " +
               t.attr->keyType()->name().c_str() + ": " + form,
           "a key: " + expectedValue(t.attr->keyType(), ""), t.attrWord.column);
  }
}

// Once this returns, attr is known to be non-null, which insert relies on when it reads the value
// type.
Kiv::Ptr<GenericIf> keyOf(Target const& t, Word const& keyWord) {
  if (!t.attr || !t.attr->keyType()) {
    refuse("attribute " + std::string(t.attr ? t.attr->name().c_str() : t.attrWord.text.c_str()) +
               " takes no key",
           "no key: " + t.attrWord.text + " is not a collection", keyWord.column);
  }
  try {
    return valueOf(t.attr->keyType(), keyWord);
  } catch (Refusal& r) {
    // Changes the exception in flight: it is caught by non-const reference, so the bare throw
    // carries the longer hint onward with the message and column as they were.
    r.expected = "a key of " + t.attrWord.text + ": " + r.expected;
    throw;
  }
}

// The keys a collection holds, for the "no entry" refusal.
std::string keysOf(Target const& t) {
  GenericIf const& w = *t.wrapper;
  std::string keys;
  std::size_t n = 0;
  GenericIf::AttributeIteratorConst it = w.attributeIteratorConst(t.id);
  while (w.attributeIterator_nonNull(it)) {
    // Lists up to twelve keys but goes on counting, so a collection of 40 prints twelve keys and
    // then ", ... (40 entries)".
    if (++n <= 12) keys += (keys.empty() ? "" : ", ") + text(w.attributeIterator_iterKey(it));
    w.attributeIterator_iterInc(it);
  }
  w.attributeIterator_iterDel(it);
  if (n == 0) return t.attrWord.text + " has no entries";
  return "a key that " + t.attrWord.text + " holds: " + keys +
         (n > 12 ? ", ... (" + std::to_string(n) + " entries)" : "");
}

// An absent key reads as the value type's default in the generic
// interface; the shell says so instead of printing that default.
void requireEntry(Target const& t, Kiv::Ptr<GenericIf> const& key, Word const& keyWord) {
  Kiv::Ptr<GenericIf> has = t.wrapper->attributeOp(Op(t.id, Op::kContains), key, nullptr);
  if (has && has->strRep() == Kiv::String8("True")) return;
  refuse("no entry " + text(key) + " in " + t.attrWord.text + " of " + t.wrapper->strRep().str(), keysOf(t),
         keyWord.column);
}

// Walks a keyed attribute through the wrapper's attribute iterator.
void iterate(std::ostream& out, Target const& t) {
  // Writes as it goes and does not sort, unlike the dump. If a read throws part-way, the entries
  // before it are already in out; the iterator is released before the exception goes on.
  GenericIf const& w = *t.wrapper;
  GenericIf::AttributeIteratorConst it = w.attributeIteratorConst(t.id);
  try {
    while (w.attributeIterator_nonNull(it)) {
      out << text(w.attributeIterator_iterKey(it)) << ": " << text(w.attributeIterator_iterObj(it)) << '\n';
      w.attributeIterator_iterInc(it);
    }
  } catch (...) {
    w.attributeIterator_iterDel(it);
    throw;
  }
  w.attributeIterator_iterDel(it);
}

// min and max count the command word itself, so get PATH ATTR [KEY] passes 3 and 4. Too many words
// are marked at the first extra one; too few leave the column at npos, for which report picks the
// command word.
void requireArgs(std::vector<Word> const& w, std::size_t min, std::size_t max, char const* form) {
  if (w.size() < min || w.size() > max) {
    std::size_t const at = w.size() > max ? w[max].column : std::string::npos;
    refuse(std::string(w.size() < min ? "too few words" : "too many words") + " for " + w[0].text,
           "usage: " + std::string(form), at);
  }
}

// Takes "--format text|json" out of `w`; true for json.
bool takeFormat(std::vector<Word>& w) {
  // Has to run before requireArgs, which counts what is left: dump --format json shrinks from
  // three words to one. After an erase i stays put, since the next word has moved into its place;
  // a repeated --format is accepted and the last one wins.
  bool json = false;
  for (std::size_t i = 1; i < w.size();) {
    if (w[i].text != "--format") {
      ++i;
      continue;
    }
    if (i + 1 >= w.size() || (w[i + 1].text != "json" && w[i + 1].text != "text")) {
      refuse("--format takes text or json", "--format json or --format text", w[i].column);
    }
    json = w[i + 1].text == "json";
    w.erase(w.begin() + static_cast<std::ptrdiff_t>(i), w.begin() + static_cast<std::ptrdiff_t>(i) + 2);
  }
  return json;
}

// Shown for an unknown command. A new command needs an entry here, a line in help and a branch in
// dispatch, and one that changes entities belongs in the changes test there too.
char const kCommands[] =
    "new, ls, ports, show, dump, get, set, insert, remove, count, contains, iter, parse, stats, help, quit";

}  // namespace

InspectShell::InspectShell(std::ostream& out, std::ostream& err) : out_(out), err_(err) {
  // A reference into the module keeps the linker from dropping it.
  Inventory::Xcvr::SlotDir::_fwkType();
}

char const* InspectShell::help() {
  return "new TYPE (ARGS...)            create an entity (e.g. new SlotDir ('slots')) and file it in the "
         "root\n"
         "ls                            list the root directory (and the ports its slots refer to)\n"
         "ports                         every port the slots refer to: description and referring slots\n"
         "show PATH [--format json]     print every attribute of the entity at PATH\n"
         "dump [PATH] [--format json]   the canonical dump of a directory (default: every one in the root)\n"
         "get PATH ATTR [KEY]           print an attribute, or the entry under KEY\n"
         "set PATH ATTR VALUE           set a scalar; child attributes take (ARGS...)\n"
         "insert PATH ATTR KEY VALUE    set the entry under KEY\n"
         "remove PATH ATTR [KEY]        remove a child, or the entry under KEY\n"
         "count PATH ATTR               the number of entries\n"
         "contains PATH ATTR KEY        whether an entry exists under KEY\n"
         "iter PATH ATTR                every entry, in collection order\n"
         "parse TYPE TEXT               read a value and print it back normalised\n"
         "stats [--format json]         the replication counters (in vantro_replicate's shells)\n"
         "help, quit\n"
         "PATH is an entity's path such as /slots/xcvrSlot[5] (a '/' inside a name is written %2F);\n"
         "values are written in their text forms, texts in quotes.\n";
}

// Works without a shell: the value becomes a Word at column 0, and a refusal prints its message
// and hint but no position. The result is written to out on success alone.
bool parseValue(std::ostream& out, std::ostream& err, std::string const& type, std::string const& text) {
  try {
    Kiv::KivType const* t = findTypeOrModule(type);
    if (!t) {
      std::string names;
      for (auto const& [n, ty] : Kiv::KivType::typeNodes()) {
        if (!ty->isEntity()) names += (names.empty() ? "" : ", ") + std::string(ty->name().c_str());
      }
      refuse("unknown type " + type, "a value type: " + names);
    }
    out << valueOf(t, Word{text, 0})->strRep().c_str() << '\n';
    out.flush();
    return true;
  } catch (Refusal const& r) {
    err << "error: " << r.message << '\n';
    if (!r.expected.empty()) err << "  expected: " << r.expected << '\n';
  } catch (std::exception const& e) {
    err << "error: " << e.what() << '\n';
  }
  err.flush();
  return false;
}

void InspectShell::report(std::string const& message, std::string const& expected, std::size_t column,
                          std::string const& line, std::vector<Word> const& w, unsigned lineNo) {
  // npos means the command as a whole, which is marked at its first word, or at the first
  // non-blank when splitting gave no words. The clamp after it keeps the caret loop inside line.
  if (column == std::string::npos) column = w.empty() ? line.find_first_not_of(" \t") : w[0].column;
  if (column == std::string::npos || column > line.size()) column = 0;
  std::ostringstream s;
  bool const placed = !source_.empty() && lineNo > 0;
  if (placed) s << source_ << ':' << lineNo << ':' << column + 1 << ": ";
  s << "error: " << message << '\n';
  // Hints from requireArgs already start with "usage: " and so go without the expected label.
  if (!expected.empty()) s << (expected.rfind("usage: ", 0) == 0 ? "  " : "  expected: ") << expected << '\n';
  if (placed) {
    std::string caret;
    // A tab is copied as a tab so that the caret lines up with the character above it however wide
    // tabs are.
    for (std::size_t i = 0; i < column; ++i) caret += line[i] == '\t' ? '\t' : ' ';
    s << "  " << line << "\n  " << caret << "^\n";
  }
  lastError_ = s.str();
  err_ << lastError_;
}

// Returns false just for quit or exit. A refused command returns true and is told apart by
// lastFailed_, which is reset first so that blank and comment lines count as successes.
bool InspectShell::execute(std::string const& line, unsigned lineNo) {
  lastFailed_ = false;
  lastError_.clear();
  std::vector<Word> w;
  bool more = true;
  try {
    // A comment is skipped whatever it holds (quotes and brackets included).
    std::size_t const first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') return true;
    w = words(line);
    if (w.empty()) return true;
    if (w[0].text == "quit" || w[0].text == "exit") {
      more = false;
    } else {
      if (skipDependents_) {
        // A command that needs what a refused command would have made would
        // only repeat that error.
        for (std::size_t i = 1; i < w.size(); ++i) {
          // Each word after the command is compared, not just the path, because a value may name
          // the missing entity too, in quotes. If /slots was not made, a line naming
          // /slots/xcvrSlot[1] is skipped but one naming /slots2 is not, thanks to the added '/'.
          // A skipped line is counted in skipped_, not in failures_.
          std::string const p = pathText(w[i].text);
          for (std::string const& gone : unmade_) {
            if (p == gone || p.rfind(gone + "/", 0) == 0) {
              ++skipped_;
              return true;
            }
          }
        }
      }
      // Cleared before dispatch so that a failure here never records what an earlier command was
      // making.
      wouldMake_.clear();
      dispatch(w, lineNo);
    }
  } catch (Refusal const& r) {
    ++failures_;
    lastFailed_ = true;
    if (!wouldMake_.empty()) unmade_.push_back(wouldMake_);
    report(r.message, r.expected, r.column, line, w, lineNo);
  } catch (std::exception const& e) {
    ++failures_;
    lastFailed_ = true;
    if (!wouldMake_.empty()) unmade_.push_back(wouldMake_);
    report(e.what(), std::string(), std::string::npos, line, w, lineNo);
  }
  out_.flush();
  err_.flush();
  return more;
}

void InspectShell::dispatch(std::vector<Word> const& words_, unsigned lineNo) {
  // A copy, because takeFormat removes words while execute still needs the full list for report.
  // cmd refers to w[0], which stays valid since takeFormat erases from index 1 on.
  std::vector<Word> w = words_;
  std::string const& cmd = w[0].text;
  // The modes are checked before the arguments are looked at, so a read-only shell refuses a
  // changing command whatever follows it.
  bool const changes = cmd == "set" || cmd == "insert" || cmd == "remove" || cmd == "new";
  if (changes && mode_ == Mode::readOnly) {
    refuse("this shell only reads: " + cmd + " would change a mirror, which only its source changes",
           "a command that reads (ls, ports, show, dump, get, count, contains, iter, stats); make changes on "
           "the "
           "source (vantro_replicate source --shell, or its control socket)");
  }
  if (cmd == "new" && mode_ == Mode::served) {
    refuse("a running source serves the entities it started with: new cannot add one",
           "set, insert or remove on what it serves (new belongs in the inventory file)");
  }
  if (cmd == "help") {
    requireArgs(w, 1, 1, "help");
    out_ << help();
  } else if (cmd == "parse") {
    requireArgs(w, 3, 3, "parse TYPE TEXT");
    Kiv::KivType const* t = findTypeOrModule(w[1].text);
    if (!t)
      refuse("unknown type " + w[1].text, "a value type such as LaneId, ChannelDesc or MboDevice",
             w[1].column);
    out_ << text(valueOf(t, w[2])) << '\n';
  } else if (cmd == "new") {
    requireArgs(w, 3, 3, "new TYPE (ARGS...)");
    std::vector<Word> const texts = listElements(w[2]);
    // The name comes first in every root entity's arguments; refuse before
    // building anything, so that an existing entity is never replaced.
    std::string plain;
    if (!texts.empty()) {
      Kiv::String8 const name = valueOf(argumentType(Kiv::Name("Kiv::String")), texts[0])
                                    ->attributeOp(Op(0, Op::kGet), nullptr, nullptr)
                                    ->strRep();
      plain = pathText(name.str());
      // Escaped the way the path will be written, so that a name holding '/' matches when later
      // lines are compared with it. Because it is set this early, a failure in the type or in the
      // other arguments also marks the path as unmade.
      wouldMake_ = "/" + Kiv::internal::escapedPathComponent(Kiv::String8(plain)).str();
      if (plain.empty()) {
        refuse("an entity filed in the root needs a name that is not empty",
               "a name in quotes, such as ('slots')", texts[0].column);
      }
      if (Kiv::Dir::root()->entry(Kiv::Name(plain))) {
        // The entity does exist, so later commands that use it must not be skipped.
        wouldMake_.clear();
        refuse("an entity named '" + plain + "' exists already (remove it first)",
               "a name not yet in use (ls lists them)", texts[0].column);
      }
    }
    Kiv::KivType const* t = findTypeOrModule(w[1].text);
    if (!t || !t->isEntity()) {
      std::string names;
      for (auto const& [n, ty] : Kiv::KivType::typeNodes()) {
        bool const byName =
            ty->constructorArgTypes().size() == 1 && ty->constructorArgTypes()[0] == Kiv::Name("Kiv::Name");
        if (ty->isEntity() && (byName || ty->name() == Kiv::Name("Port")))
          names += (names.empty() ? "" : ", ") + std::string(ty->name().c_str());
      }
      refuse("unknown entity type " + w[1].text, "a type made in the root: " + names, w[1].column);
    }
    Kiv::Entity* e = nullptr;
    Kiv::Ptr<Kiv::Entity> held;
    Kiv::Ptr<GenericIf> made;
    // With more than one argument such a type goes to the other branch, where argumentList refuses
    // the surplus.
    if (t->constructorArgTypes().empty() && texts.size() == 1) {
      // A type without a generic constructor is made from its name.
      held = t->newEntity(Kiv::Name(plain), nullptr);
      e = held.ptr();
      made = Kiv::KivType::genericIf(e, false);
    } else {
      Kiv::Ptr<GenericIf> args =
          argumentList(w[1].text, t->constructorArgNames(), t->constructorArgTypes(), w[2]);
      try {
        made = t->genericIf(args.ptr(), false);
      } catch (Kiv::Exception const& ex) {
        refuse(ex.what(),
               "the arguments " + argumentNames(t->constructorArgNames(), t->constructorArgTypes()),
               w[2].column);
      }
      e = made
              ? static_cast<Kiv::Entity*>(made->voidPtrIs(Kiv::Ptr<Kiv::KivType const>(Kiv::kivEntityType())))
              : nullptr;
    }
    if (!e) refuse("the type made no entity");
    if (!e->parent()) Kiv::Dir::root()->entryIs(Kiv::Ptr<Kiv::Entity>(e));
    made_.push_back({e->uriPath().str(), t->name().c_str(), lineNo});
    out_ << text(made) << '\n';
  } else if (cmd == "ls") {
    requireArgs(w, 1, 1, "ls");
    for (auto const& [name, e] : Kiv::Dir::root()->entryMap())
      out_ << Kiv::valueToStrepOfRawPtr(e.ptr()).c_str() << '\n';
    for (Kiv::Ptr<Kiv::Entity> const& p : unfiledPorts())
      out_ << Kiv::valueToStrepOfRawPtr(p.ptr()).c_str() << '\n';
  } else if (cmd == "ports") {
    requireArgs(w, 1, 1, "ports");
    std::vector<Kiv::Ptr<Kiv::Entity>> ports;
    for (auto const& [name, e] : Kiv::Dir::root()->entryMap()) {
      if (dynamic_cast<Inventory::Port*>(e.ptr())) ports.push_back(e);
    }
    for (Kiv::Ptr<Kiv::Entity> const& p : unfiledPorts()) ports.push_back(p);
    for (Kiv::Ptr<Kiv::Entity> const& p : ports) {
      // The cast is unchecked: the loop over the root filtered by type, and unfiledPorts takes its
      // entities from the slots' port entries.
      auto const* port = static_cast<Inventory::Port const*>(p.ptr());
      out_ << Kiv::valueToStrepOfRawPtr(p.ptr()).c_str() << " description "
           << quoted(port->description().str());
      std::string refs;
      for (Kiv::Entity* d : rootDirs()) {
        for (PortReference const& r : referencesTo(*p, *d))
          refs += " " + r.slot + " " + r.attribute + "[" + r.key + "]";
      }
      out_ << (refs.empty() ? " (no slot refers to it)" : " referred to by" + refs) << '\n';
    }
  } else if (cmd == "show") {
    bool const json = takeFormat(w);
    requireArgs(w, 2, 2, "show PATH [--format json]");
    Kiv::Ptr<Kiv::Entity> e = entityNamed(w[1]);
    // entityJson ends without a newline while entityDump ends its lines with one, so one is added
    // for JSON.
    out_ << (json ? entityJson(*e, scopeOf(*e)) + "\n" : entityDump(*e, scopeOf(*e)));
  } else if (cmd == "dump") {
    bool const json = takeFormat(w);
    requireArgs(w, 1, 2, "dump [PATH] [--format json]");
    std::vector<Kiv::Entity*> roots;
    // Holds the named entity while roots refers to it by plain pointer.
    Kiv::Ptr<Kiv::Entity> named;
    if (w.size() == 2) {
      named = entityNamed(w[1]);
      roots.push_back(named.ptr());
    } else {
      roots = rootDirs();
    }
    // With several directories in the root, the JSON form prints one complete object after
    // another, not one array.
    for (Kiv::Entity* r : roots) out_ << (json ? canonicalDumpJson(*r) : canonicalDump(*r));
  } else if (cmd == "stats") {
    bool const json = takeFormat(w);
    requireArgs(w, 1, 1, "stats [--format json]");
    if (!stats_) {
      refuse("no replication counters here",
             "stats in the shell of a source or mirror (vantro_replicate source --shell, mirror --shell)");
    }
    out_ << stats_(json);
  } else if (cmd == "get") {
    requireArgs(w, 3, 4, "get PATH ATTR [KEY]");
    Target t = targetOf(w[1], w[2]);
    requireKey(t, w.size() - 3, "get PATH " + w[2].text + " KEY (or iter PATH " + w[2].text + ")");
    Kiv::Ptr<GenericIf> key = w.size() == 4 ? keyOf(t, w[3]) : nullptr;
    Kiv::Ptr<GenericIf> r = guarded(t, nullptr, [&] {
      if (key) requireEntry(t, key, w[3]);
      return t.wrapper->attributeOp(Op(t.id, Op::kGet), key, nullptr);
    });
    out_ << text(r) << '\n';
  } else if (cmd == "set") {
    requireArgs(w, 4, 4, "set PATH ATTR VALUE");
    Target t = targetOf(w[1], w[2]);
    if (mode_ == Mode::served && t.wrapper->type()->name() == Kiv::Name("Port")) {
      // A port travels whole when a mirror connects and keeps no observers:
      // a later change would reach no mirror.
      refuse("a running source cannot change a port: its mirrors would never hear of it",
             "changes to the slots (set the port in the inventory file)", w[1].column);
    }
    Kiv::Ptr<GenericIf> value;
    if (t.attr && !t.attr->constructorArgTypes().empty()) {
      // What the command would make, should it be refused.
      std::vector<Word> const elems = listElements(w[3]);
      // Worked out before the arguments are converted, so a bad argument marks the child as unmade
      // too. set /slots xcvrSlot (5, 'osfp') gives /slots/xcvrSlot[5]: strRep quotes the path,
      // pathText takes the quotes off, and a keyed attribute uses its first argument as the key.
      wouldMake_ = t.wrapper->strRep().str();
      wouldMake_ = pathText(wouldMake_) + "/" + w[2].text;
      if (t.attr->keyType() && !elems.empty()) wouldMake_ += "[" + pathText(elems[0].text) + "]";
      value = argumentList(w[2].text, t.attr->constructorArgNames(), t.attr->constructorArgTypes(), w[3]);
    } else if (w[3].text != "None") {
      // None skips this and leaves value null, which is what the set operation then receives.
      value = valueOf(t.attr ? t.attr->valueType() : nullptr, w[3]);
    }
    Kiv::Ptr<GenericIf> r =
        guarded(t, &w[3], [&] { return t.wrapper->attributeOp(Op(t.id, Op::kSet), nullptr, value); });
    // Reached when the set succeeded, so nothing is left to record as unmade.
    wouldMake_.clear();
    if (r) out_ << text(r) << '\n';
  } else if (cmd == "insert") {
    requireArgs(w, 5, 5, "insert PATH ATTR KEY VALUE");
    Target t = targetOf(w[1], w[2]);
    Kiv::Ptr<GenericIf> key = keyOf(t, w[3]);
    Kiv::Ptr<GenericIf> value = w[4].text == "None" ? nullptr : valueOf(t.attr->valueType(), w[4]);
    // None is accepted for entity references; for other value types it is refused, with remove
    // named as the way to drop an entry.
    if (!value && t.attr && t.attr->valueType() && !t.attr->valueType()->isEntity()) {
      refuse("attribute " + w[2].text + " takes a " + t.attr->valueType()->name().c_str() +
                 " value (remove PATH " + w[2].text + " KEY removes an entry)",
             expectedValue(t.attr->valueType(), ""), w[4].column);
    }
    guarded(t, &w[4], [&] { return t.wrapper->attributeOp(Op(t.id, Op::kSet), key, value); });
  } else if (cmd == "remove") {
    requireArgs(w, 3, 4, "remove PATH ATTR [KEY]");
    Target t = targetOf(w[1], w[2]);
    requireKey(t, w.size() - 3, "remove PATH " + w[2].text + " KEY");
    Kiv::Ptr<GenericIf> key = w.size() == 4 ? keyOf(t, w[3]) : nullptr;
    Kiv::Ptr<GenericIf> r = guarded(t, nullptr, [&] {
      // Deleting is preceded by the same test as reading, so an absent key is refused here rather
      // than passed to the runtime.
      if (key) requireEntry(t, key, w[3]);
      return t.wrapper->attributeOp(Op(t.id, Op::kDelete), key, nullptr);
    });
    out_ << text(r) << '\n';
  } else if (cmd == "count") {
    requireArgs(w, 3, 3, "count PATH ATTR");
    Target t = targetOf(w[1], w[2]);
    out_ << text(guarded(t, nullptr, [&] {
      return t.wrapper->attributeOp(Op(t.id, Op::kCount), nullptr, nullptr);
    })) << '\n';
  } else if (cmd == "contains") {
    requireArgs(w, 4, 4, "contains PATH ATTR KEY");
    Target t = targetOf(w[1], w[2]);
    Kiv::Ptr<GenericIf> key = keyOf(t, w[3]);
    // No requireEntry here: an absent key is an answer for this command, not a refusal.
    out_ << text(guarded(t, nullptr, [&] {
      return t.wrapper->attributeOp(Op(t.id, Op::kContains), key, nullptr);
    })) << '\n';
  } else if (cmd == "iter") {
    requireArgs(w, 3, 3, "iter PATH ATTR");
    Target t = targetOf(w[1], w[2]);
    guarded(t, nullptr, [&] {
      iterate(out_, t);
      return 0;
    });
  } else {
    refuse("unknown command " + cmd + " (try help)", std::string("a command: ") + kCommands, w[0].column);
  }
}

bool InspectShell::run(std::istream& in, RunOptions const& options) {
  unsigned const before = failures_;
  // With stopAtError the run ends at the first failure, so there is nothing to skip.
  skipDependents_ = options.skipDependents && !options.stopAtError;
  std::string line;
  unsigned lineNo = 0;
  while (true) {
    if (options.prompt) out_ << "vantro> " << std::flush;
    if (!std::getline(in, line)) break;
    // Blank and comment lines are numbered too, so that reported positions match the input.
    if (!execute(line, ++lineNo)) break;
    if (options.stopAtError && lastFailed_) break;
  }
  skipDependents_ = false;
  // Compares with the count at entry, as failures_ keeps adding up from one run to the next;
  // skipped lines do not count.
  return failures_ == before;
}

}  // namespace vantro::tools
