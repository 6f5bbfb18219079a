// vantro_inspect: try the text forms and the generic interface by hand.
//
//   vantro_inspect parse <Type> <text>   read a value and print it normalised
//   vantro_inspect types                 list the registered types
//   vantro_inspect shell [script]        the inspection shell (see `help`)
//
// <Type> is a registered type's full name ("Inventory::Xcvr::ChannelDesc",
// "Kiv::Builtin<unsigned char>") or a short name ("ChannelDesc").  The text
// is read by the type's descriptor exactly as scripting layers read it.
// parse exits with 0 when the text was read, 1 when the runtime refused it
// (its message is printed), 2 on a usage error.
//
//   $ vantro_inspect parse ChannelDesc "Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 3, 'rxId': 4})"
//   Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 3, 'rxId': 4})
//   $ vantro_inspect parse LaneId 12
//   error: LaneId::value < 0 or > 11 not allowed
//
// The shell reads commands from the script file, or from standard input
// (with a prompt when that is a terminal):
//
//   vantro> new SlotDir ('slots')
//   vantro> set /slots xcvrSlot (5, 'qsfp')
//   vantro> set /slots/xcvrSlot[5] mboDevice 'finisar300m'
//   vantro> show /slots/xcvrSlot[5]

#include <Inventory/Xcvr/ChannelDesc.h>
#include <Kiv/KivType.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string_view>

#include "InspectShell.h"

namespace {

int usage(bool asked = false) {
  (asked ? std::cout : std::cerr) << "usage: vantro_inspect parse <Type> <text>\n"
                                     "       vantro_inspect types\n"
                                     "       vantro_inspect shell [script]\n";
  return asked ? 0 : 2;
}

int types() {
  for (auto const& [name, type] : Kiv::KivType::typeNodes()) {
    std::cout << name.string().view() << (type->isEntity() ? " (entity)" : "") << '\n';
  }
  return 0;
}

// Exits with 1 when any command of the session was refused, so that a
// script can tell it failed; the errors themselves go to standard error.
int shell(char const* script) {
  vantro::tools::InspectShell sh(std::cout, std::cerr);
  if (!script) return sh.run(std::cin, isatty(STDIN_FILENO) != 0) ? 0 : 1;
  std::ifstream in(script);
  if (!in) {
    std::cerr << "vantro_inspect: cannot read " << script << '\n';
    return 1;
  }
  return sh.run(in, false) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Asking for a descriptor of the module makes sure the module has
  // registered its types, whatever the loader did first.
  Inventory::Xcvr::ChannelDesc::_fwkType();
  std::string_view const cmd = argc > 1 ? argv[1] : "";
  if (cmd == "--help" || cmd == "-h" || cmd == "help") return usage(true);
  if (cmd == "parse" && argc == 4) return vantro::tools::parseValue(std::cout, argv[2], argv[3]) ? 0 : 1;
  if (cmd == "types" && argc == 2) return types();
  if (cmd == "shell" && argc <= 3) return shell(argc == 3 ? argv[2] : nullptr);
  return usage();
}
