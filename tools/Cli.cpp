/*
 * Turns one table per command into its usage line, help text and parsed options, and reports
 * errors in one common form. parse fills a Parsed; a caller can then run requires_, conflicts and
 * number on it and pass their texts to check, which reports the first non-empty one. Statuses
 * share a convention: -1 means carry on, while 0 or 2 is the exit status to return.
 */
#include "Cli.h"

#include <cstdlib>
#include <iostream>

namespace vantro::tools::cli {

namespace {

std::string title(Command const& c) { return c.name.empty() ? c.program : c.program + " " + c.name; }

Option const* find(Command const& c, std::string const& name) {
  for (Option const& o : c.options) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

}  // namespace

std::string Parsed::get(std::string const& option, std::string const& otherwise) const {
  auto const it = values.find(option);
  return it == values.end() ? otherwise : it->second;
}

std::vector<std::string> Parsed::all(std::string const& option) const {
  auto const it = repeated.find(option);
  return it == repeated.end() ? std::vector<std::string>() : it->second;
}

std::string usage(Command const& c) {
  return "usage: " + title(c) + (c.synopsis.empty() ? "" : " " + c.synopsis) + "\n";
}

std::string help(Command const& c) {
  std::string s = usage(c);
  if (!c.description.empty()) s += "\n" + c.description + "\n";
  std::size_t width = 6;  // "--help"
  for (Option const& o : c.options)
    width = std::max(width, o.name.size() + (o.value.empty() ? 0 : o.value.size() + 1));
  s += "\noptions:\n";
  auto line = [&](std::string const& left, std::string const& text) {
    // The padding count is unsigned, so left must not be longer than width; the loop above
    // measures the same text that is passed here. If "--socket PATH" (13 characters) is the
    // widest, help texts start after 17 characters.
    s += "  " + left + std::string(width + 2 - left.size(), ' ') + text + "\n";
  };
  for (Option const& o : c.options) line(o.name + (o.value.empty() ? "" : " " + o.value), o.help);
  line("--help", "this text");
  return s;
}

int usageError(Command const& c, std::string const& what) {
  std::cerr << title(c) << ": " << what << "\n" << usage(c) << "(" << title(c) << " --help says more)\n";
  return 2;
}

int parse(Command const& c, int argc, char const* const* argv, int first, Parsed& out) {
  out = Parsed();
  // A first pass looks for help so that it wins over an error earlier in the line, and even over a
  // place where an option's value would stand.
  for (int i = first; i < argc; ++i) {
    std::string const a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << help(c);
      return 0;
    }
  }
  for (int i = first; i < argc; ++i) {
    std::string const a = argv[i];
    // A lone "-" fails this test and becomes an operand.
    if (a.size() > 1 && a[0] == '-' && a != "-") {
      Option const* o = find(c, a);
      if (!o) return usageError(c, "unknown option " + a);
      if (out.has(a) && !o->repeatable) return usageError(c, a + " is given twice");
      if (o->value.empty()) {
        out.values[a] = "";
        continue;
      }
      // A value may start with a single dash, so "-5" passes, but a word starting with "--" is
      // taken for the next option and the value counts as missing.
      if (i + 1 >= argc || std::string(argv[i + 1]).rfind("--", 0) == 0) {
        return usageError(c, a + " needs a value (" + a + " " + o->value + ")");
      }
      ++i;
      // emplace leaves an existing entry alone, so get returns the first value of a repeated
      // option.
      out.values.emplace(a, argv[i]);
      if (o->repeatable) out.repeated[a].push_back(argv[i]);
      continue;
    }
    if (out.operands.size() >= c.maxOperands) {
      return usageError(c,
                        c.maxOperands == 0 ? "unexpected argument " + a : "too many arguments (" + a + ")");
    }
    out.operands.push_back(a);
  }
  if (out.operands.size() < c.minOperands) return usageError(c, "missing " + c.operandNames);
  return -1;
}

std::string requires_(Parsed const& p, std::string const& option) {
  return p.has(option) ? std::string() : option + " is required";
}

std::string conflicts(Parsed const& p, std::string const& a, std::string const& b) {
  return p.has(a) && p.has(b) ? a + " and " + b + " cannot be used together" : std::string();
}

std::string number(Parsed const& p, std::string const& option, unsigned long lo, unsigned long hi,
                   unsigned& out) {
  // An absent option passes and leaves out untouched, so the caller's default stands.
  if (!p.has(option)) return std::string();
  std::string const v = p.get(option);
  char* end = nullptr;
  unsigned long const n = std::strtoul(v.c_str(), &end, 10);
  // strtoul accepts a minus sign and wraps the result, hence the test for '-'; *end catches
  // trailing text, so "12x" is refused. The result is narrowed to unsigned, so hi has to fit in
  // one.
  if (v.empty() || *end || v[0] == '-' || n < lo || n > hi) {
    return option + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " + v;
  }
  out = static_cast<unsigned>(n);
  return std::string();
}

int check(Command const& c, std::vector<std::string> const& checks) {
  for (std::string const& e : checks) {
    if (!e.empty()) return usageError(c, e);
  }
  return -1;
}

int dispatchError(std::string const& program, std::vector<Command const*> const& commands,
                  std::string const& given) {
  bool const asked = given == "--help" || given == "-h" || given == "help";
  std::ostream& out = asked ? std::cout : std::cerr;
  if (!asked)
    out << program << ": " << (given.empty() ? "no command given" : "unknown command " + given) << "\n";
  for (std::size_t i = 0; i < commands.size(); ++i) {
    std::string u = usage(*commands[i]);
    if (i) u.replace(0, 6, "      ");  // "usage:" only on the first line
    out << u;
  }
  out << "(" << program << " COMMAND --help says more about each)\n";
  return asked ? 0 : 2;
}

}  // namespace vantro::tools::cli
