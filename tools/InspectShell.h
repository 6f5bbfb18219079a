// The inspection shell: a line-oriented command interpreter that reaches
// entities and values only through the runtime's generic interface, the way
// a scripting layer on top of the library does.  One parser serves people
// at a prompt, inventory files, a running source's shell and its control
// socket.
//
// Entities are named by their paths (the text form of entity references,
// see <Kiv/EntityText.h>); attributes by name; values, keys and constructor
// arguments are written in their text forms.  Paths are accepted bare
// (/slots/xcvrSlot[5]) or quoted as the shell prints them ('/slots').
//
// Refusals.  Every refused command counts as a failure, changes nothing and
// leaves the shell running; nothing a user types can crash it.  It is
// reported on the error stream as
//   [SOURCE:LINE:COLUMN: ]error: MESSAGE
//     expected: WHAT WOULD HAVE BEEN ACCEPTED
//     THE LINE AS TYPED
//     ^ (under the offending text)
// MESSAGE is the runtime's message exactly as it stands, or the shell's
// own; the "expected" line is there when the shell can say more (a range,
// the valid names, the quoting, the %2F escape of a '/' inside a name).
// The place (and the quoted line) appears when the shell knows where the
// line came from (sourceIs); COLUMN is 1-based and points into the line, at
// the character the runtime stopped at when it names one.
//
// Output is flushed after every command, so that a program reading the
// shell through a pipe sees each answer at once.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace vantro::tools {

namespace detail {
// A word of a command line and the 0-based column it starts at.
struct Word {
  std::string text;
  std::size_t column;
};
}  // namespace detail

class InspectShell {
 public:
  // What the shell may change.
  enum class Mode {
    // Everything: the shell builds its own entities.
    full,
    // A running source's inventory: every change to the directory, its
    // slots and transceivers, but no `new` (the source serves the entities
    // it was started with) and no change to a port (a port travels whole
    // when a mirror connects; a later change would reach no mirror).
    served,
    // A mirror's inventory, which only its source changes: set, insert,
    // remove and new are refused.
    readOnly,
  };

  // Output goes to `out`, error messages to `err`.  Makes sure the
  // module's types are registered (the shell finds types only through the
  // registry).
  InspectShell(std::ostream& out, std::ostream& err);
  // Output and error messages both go to `out`.
  explicit InspectShell(std::ostream& out) : InspectShell(out, out) {}

  void modeIs(Mode m) noexcept { mode_ = m; }
  Mode mode() const noexcept { return mode_; }
  // The name errors are placed in (a file name, "<stdin>"); empty: no place.
  void sourceIs(std::string name) { source_ = std::move(name); }
  // What `stats` prints (the replication counters of the program the shell
  // runs in); without it `stats` is refused.
  void statsIs(std::function<std::string(bool json)> stats) { stats_ = std::move(stats); }

  // Runs one command line (`lineNo` places its errors; 0: no line number).
  // Returns false when the line asks to quit.
  bool execute(std::string const& line, unsigned lineNo = 0);

  struct RunOptions {
    bool prompt = false;
    // Stop at the first refused command (an inventory file); otherwise go
    // on, as at a prompt.
    bool stopAtError = false;
    // With stopAtError off: a command that needs what a refused command
    // would have made (an entity below a path that failed to be created)
    // is skipped, not reported, so that only independent errors are shown.
    bool skipDependents = false;
  };
  // Reads and runs lines from `in` until its end, "quit" or (stopAtError)
  // the first refusal.  Returns true when no command failed.
  bool run(std::istream& in, RunOptions const& options);
  bool run(std::istream& in, bool prompt) { return run(in, RunOptions{prompt, false, false}); }

  // The number of commands refused so far, and of commands skipped because
  // they needed what a refused command would have made.
  unsigned failures() const noexcept { return failures_; }
  unsigned skipped() const noexcept { return skipped_; }
  // Whether the last command executed was refused, and its report (the
  // lines written to the error stream).
  bool lastFailed() const noexcept { return lastFailed_; }
  std::string const& lastError() const noexcept { return lastError_; }

  // The root entities `new` made, in order, with the line that made each.
  struct Made {
    std::string path;
    std::string type;  // the type's short name
    unsigned line;
  };
  std::vector<Made> const& made() const noexcept { return made_; }

  // The help text (one command per line).
  static char const* help();

 private:
  void dispatch(std::vector<detail::Word> const& w, unsigned lineNo);
  // Writes a refusal's report (see above) to the error stream.
  void report(std::string const& message, std::string const& expected, std::size_t column,
              std::string const& line, std::vector<detail::Word> const& w, unsigned lineNo);

  std::ostream& out_;
  std::ostream& err_;
  Mode mode_ = Mode::full;
  std::string source_;
  std::function<std::string(bool)> stats_;
  unsigned failures_ = 0;
  unsigned skipped_ = 0;
  bool lastFailed_ = false;
  std::string lastError_;
  std::vector<Made> made_;
  // Paths that a refused command would have created (skipDependents).
  std::vector<std::string> unmade_;
  bool skipDependents_ = false;
  // The path the running command would create (recorded in unmade_ when it
  // is refused).
  std::string wouldMake_;
};

// Reads `text` as the value type named `type` (a short name such as
// "ChannelDesc", or a full name) and prints its normalised text form to
// `out`; a refusal goes to `err` in the shell's form (message, then what
// was expected).  Returns whether the text was read.
bool parseValue(std::ostream& out, std::ostream& err, std::string const& type, std::string const& text);

}  // namespace vantro::tools
