// The inspection shell: a line-oriented command interpreter that reaches
// entities and values only through the runtime's generic interface, the way
// a scripting layer on top of the library does.
//
// Entities are named by their paths (the text form of entity references,
// see <Kiv/EntityText.h>); attributes by name; values, keys and constructor
// arguments are written in their text forms.  Every refused command prints
// the runtime's message (or the shell's own, saying what was expected) on
// the error stream, counts as a failure and leaves the shell running;
// nothing a user types can crash it.  Paths are accepted bare
// (/slots/xcvrSlot[5]) or quoted as the shell prints them ('/slots').
#pragma once

#include <iosfwd>
#include <string>

namespace vantro::tools {

class InspectShell {
 public:
  // Output goes to `out`, error messages to `err`.  Makes sure the
  // module's types are registered (the shell finds types only through the
  // registry).
  InspectShell(std::ostream& out, std::ostream& err);
  // Output and error messages both go to `out`.
  explicit InspectShell(std::ostream& out) : InspectShell(out, out) {}

  // Runs one command line.  Returns false when the line asks to quit.
  bool execute(std::string const& line);
  // Reads and runs lines from `in` until its end or "quit"; with `prompt`
  // set, prints a prompt before each line.  Returns true when no command
  // failed.
  bool run(std::istream& in, bool prompt);

  // The number of commands refused so far.
  unsigned failures() const noexcept { return failures_; }

  // The help text (one command per line).
  static char const* help();

 private:
  std::ostream& out_;
  std::ostream& err_;
  unsigned failures_ = 0;
};

// Prints the normalised text form of `text` read as the value type named
// `type` (a short name such as "ChannelDesc", or a full name), or the
// runtime's error message.  Returns whether the text was read.
bool parseValue(std::ostream& out, std::string const& type, std::string const& text);

}  // namespace vantro::tools
