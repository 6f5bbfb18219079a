// Command lines of the tools: one description per subcommand gives its
// usage line, its `--help` text and the parsing of its options, so that
// every program answers `--help` the same way and every usage error says
// what was wrong before it shows the usage.
//
//   static cli::Command const kSource{"vantro_replicate", "source", "--socket PATH [options]",
//                                     "serves an inventory ...",
//                                     {{"--socket", "PATH", "the replication socket"}, ...}};
//   cli::Parsed args;
//   if (int status = cli::parse(kSource, argc, argv, 2, args); status >= 0) return status;
//
// Errors are written to standard error as
//   PROGRAM SUBCOMMAND: WHAT WAS WRONG
//   usage: PROGRAM SUBCOMMAND SYNOPSIS
//   (PROGRAM SUBCOMMAND --help says more)
// and give exit status 2; `--help` (or -h) writes the help to standard
// output and gives 0.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vantro::tools::cli {

struct Option {
  std::string name;   // "--socket"
  std::string value;  // what it takes ("PATH"); empty for a flag
  std::string help;
  // May be given more than once (each value kept, in order; Parsed::all).
  bool repeatable = false;
};

struct Command {
  std::string program;   // "vantro_replicate"
  std::string name;      // "source"; empty for a program without subcommands
  std::string synopsis;  // after the names in the usage line
  std::string description;
  std::vector<Option> options;
  // Operands (words not starting with "--"): how many are taken.
  unsigned minOperands = 0;
  unsigned maxOperands = 0;
  // What the operands are, for "missing FILE" ("TYPE and TEXT").
  std::string operandNames = "argument";
};

struct Parsed {
  std::map<std::string, std::string> values;  // options given, flags with ""; a repeated one's first
  std::map<std::string, std::vector<std::string>> repeated;  // every value of a repeatable option
  std::vector<std::string> operands;

  bool has(std::string const& option) const { return values.count(option) != 0; }
  std::string get(std::string const& option, std::string const& otherwise = std::string()) const;
  // Every value given to a repeatable option, in order (none when absent).
  std::vector<std::string> all(std::string const& option) const;
};

// "usage: PROGRAM NAME SYNOPSIS" and the full help text.
std::string usage(Command const& c);
std::string help(Command const& c);

// Parses argv[first..argc).  Returns -1 when the command line is good
// (`out` filled); otherwise the exit status after printing the help (0) or
// the error and usage (2).
int parse(Command const& c, int argc, char const* const* argv, int first, Parsed& out);

// Reports a usage error found after parsing; returns 2.
int usageError(Command const& c, std::string const& what);

// Checks on parsed options; each returns the error text, empty when fine.
std::string requires_(Parsed const& p, std::string const& option);
std::string conflicts(Parsed const& p, std::string const& a, std::string const& b);
// The option's value as a whole number in [lo, hi], into `out`.
std::string number(Parsed const& p, std::string const& option, unsigned long lo, unsigned long hi,
                   unsigned& out);

// The first failed check among `checks`, reported; -1 when all passed.
int check(Command const& c, std::vector<std::string> const& checks);

// A program with subcommands given none, or one it does not know: says
// which, lists the subcommands' usage lines, returns 2.  `--help` (or -h,
// help) as the subcommand prints every subcommand's usage and returns 0.
int dispatchError(std::string const& program, std::vector<Command const*> const& commands,
                  std::string const& given);

}  // namespace vantro::tools::cli
