// vantro_inspect: try the text forms and the generic interface by hand.
//
//   vantro_inspect parse TYPE TEXT                   read a value and print it normalised
//   vantro_inspect types                             list the registered types
//   vantro_inspect shell [--keep-going] [SCRIPT]     the inspection shell (see `help`)
//   vantro_inspect dump [--format json] [--keep-going] FILE
//                                                    load an inventory file, print its dump
//
// TYPE is a registered type's full name ("Inventory::Xcvr::ChannelDesc",
// "Kiv::Builtin<unsigned char>") or a short name ("ChannelDesc").  The text
// is read by the type's descriptor exactly as scripting layers read it.
// Answers go to standard output, refusals to standard error: the runtime's
// message, then a line saying what was expected.
//
//   $ vantro_inspect parse ChannelDesc "Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 3, 'rxId': 4})"
//   Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 3, 'rxId': 4})
//   $ vantro_inspect parse LaneId 12
//   error: LaneId::value < 0 or > 11 not allowed
//     expected: a lane number from 0 to 11
//
// The shell reads commands from SCRIPT, or from standard input (with a
// prompt when that is a terminal).  A script stops at its first refused
// command, placed as SCRIPT:LINE:COLUMN; --keep-going reports every
// independent error instead.
//
// Exit status: 0 on success, 1 when a command or the text was refused, 2 on
// a usage error.

#include <Inventory/Xcvr/ChannelDesc.h>
#include <Kiv/Entity.h>
#include <Kiv/KivType.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

#include "Cli.h"
#include "Dump.h"
#include "InspectShell.h"
#include "SampleInventory.h"

namespace {

namespace cli = vantro::tools::cli;

cli::Command const kParse{
    "vantro_inspect",
    "parse",
    "TYPE TEXT",
    "Reads TEXT as a value of TYPE (a short name such as ChannelDesc, or a full name) and "
    "prints it back\nnormalised; a refusal prints the runtime's message and what was expected "
    "on standard error.",
    {},
    2,
    2,
    "TYPE and TEXT"};
cli::Command const kTypes{
    "vantro_inspect", "types", "", "Lists the registered types; entities are marked.", {}, 0, 0};
cli::Command const kShell{
    "vantro_inspect",
    "shell",
    "[--keep-going] [SCRIPT]",
    "The inspection shell: builds directories and ports and reads and changes attributes\n"
    "through the generic interface (`help` lists the commands).  SCRIPT stops at its first\n"
    "refused command (FILE:LINE:COLUMN: error: ...); without SCRIPT it reads standard input.",
    {{"--keep-going", "", "report every independent error of SCRIPT, not only the first"}},
    0,
    1};
cli::Command const kDump{
    "vantro_inspect",
    "dump",
    "[--format json] [--keep-going] FILE",
    "Loads the inventory file FILE (inspection-shell commands) and prints the canonical dump\n"
    "of its directory: entities sorted by key, ports included.  The JSON shape is described\n"
    "in the README.",
    {{"--format", "text|json", "the dump's form (default text)"},
     {"--keep-going", "", "report every independent error of FILE, not only the first"}},
    1,
    1,
    "FILE"};

int types() {
  for (auto const& [name, type] : Kiv::KivType::typeNodes()) {
    std::cout << name.string().view() << (type->isEntity() ? " (entity)" : "") << '\n';
  }
  return 0;
}

// Exits with 1 when any command of the session was refused, so that a
// script can tell it failed; the errors themselves go to standard error.
int shell(cli::Parsed const& args) {
  vantro::tools::InspectShell sh(std::cout, std::cerr);
  if (args.operands.empty()) {
    bool const tty = isatty(STDIN_FILENO) != 0;
    if (!tty) sh.sourceIs("<stdin>");
    return sh.run(std::cin, tty) ? 0 : 1;
  }
  std::string const& script = args.operands[0];
  std::ifstream in(script);
  if (!in) {
    std::cerr << script << ": error: cannot read the script\n";
    return 1;
  }
  sh.sourceIs(script);
  bool const keepGoing = args.has("--keep-going");
  vantro::tools::InspectShell::RunOptions options;
  options.stopAtError = !keepGoing;
  options.skipDependents = keepGoing;
  if (sh.run(in, options)) return 0;
  if (!keepGoing) {
    std::cerr << script << ": stopped at the first error (--keep-going reports every independent error)\n";
  } else {
    std::cerr << script << ": " << sh.failures() << " error(s)";
    if (sh.skipped())
      std::cerr << "; " << sh.skipped()
                << " later command(s) skipped: they need what a refused command would have made";
    std::cerr << '\n';
  }
  return 1;
}

int dump(cli::Parsed const& args) {
  vantro::tools::LoadedInventory inv;
  if (!vantro::tools::loadInventoryFile(args.operands[0], args.has("--keep-going"), std::cerr, inv)) return 1;
  bool const json = args.get("--format", "text") == "json";
  std::cout << (json ? vantro::tools::canonicalDumpJson(*inv.dir) : vantro::tools::canonicalDump(*inv.dir));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Asking for a descriptor of the module makes sure the module has
  // registered its types, whatever the loader did first.
  Inventory::Xcvr::ChannelDesc::_fwkType();
  std::string const cmd = argc > 1 ? argv[1] : "";
  std::vector<cli::Command const*> const all = {&kParse, &kTypes, &kShell, &kDump};
  cli::Parsed args;
  for (cli::Command const* c : all) {
    if (cmd != c->name) continue;
    if (int const status = cli::parse(*c, argc, argv, 2, args); status >= 0) return status;
    if (c == &kParse)
      return vantro::tools::parseValue(std::cout, std::cerr, args.operands[0], args.operands[1]) ? 0 : 1;
    if (c == &kTypes) return types();
    if (c == &kShell) return shell(args);
    std::string const format = args.get("--format", "text");
    if (format != "text" && format != "json")
      return cli::usageError(kDump, "--format takes text or json, not " + format);
    return dump(args);
  }
  return cli::dispatchError("vantro_inspect", all, cmd);
}
