// vantro_parse: reads a value's text form and prints it back normalised, so
// that the forms can be tried by hand.
//
//   vantro_parse parse <Type> <text>
//   vantro_parse types
//
// <Type> is a registered type's full name ("Inventory::Xcvr::ChannelDesc",
// "Kiv::Builtin<unsigned char>") or a short name of the module's types
// ("ChannelDesc").  The text is read by the type's descriptor exactly as
// scripting layers read it; on success the value's text form is printed on
// standard output and the exit status is 0.  A text the runtime refuses
// prints the runtime's message on standard error with status 1; a usage
// error prints the usage with status 2.
//
//   $ vantro_parse parse ChannelDesc "Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 3, 'rxId': 4})"
//   Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 3, 'rxId': 4})
//   $ vantro_parse parse LaneId 12
//   vantro_parse: LaneId::value < 0 or > 11 not allowed

#include <Inventory/Xcvr/ChannelDesc.h>
#include <Kiv/Exception.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>
#include <Kiv/String8.h>

#include <exception>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr char kModuleScope[] = "Inventory::Xcvr::";

int usage() {
  std::cerr << "usage: vantro_parse parse <Type> <text>\n"
               "       vantro_parse types\n";
  return 2;
}

// The descriptor registered under `name`, or under the module's scope
// followed by `name`; null when neither exists.
Kiv::KivType const* findType(std::string_view name) {
  if (Kiv::KivType const* t = Kiv::KivType::typeNode(Kiv::Name(name))) return t;
  return Kiv::KivType::typeNode(Kiv::Name(std::string(kModuleScope) + std::string(name)));
}

int parse(std::string_view typeName, std::string_view text) {
  // Asking for a descriptor of the module makes sure the module has
  // registered its types, whatever the loader did first.
  Inventory::Xcvr::ChannelDesc::_fwkType();
  Kiv::KivType const* type = findType(typeName);
  if (!type) {
    std::cerr << "vantro_parse: unknown type " << typeName << " (try: vantro_parse types)\n";
    return 1;
  }
  try {
    Kiv::Ptr<Kiv::GenericIf> value = type->genericIf(Kiv::String8(text), false);
    std::cout << value->strRep().view() << '\n';
    return 0;
  } catch (Kiv::Exception const& e) {
    std::cerr << "vantro_parse: " << e.message().view() << '\n';
  } catch (std::exception const& e) {
    std::cerr << "vantro_parse: " << e.what() << '\n';
  }
  return 1;
}

int types() {
  Inventory::Xcvr::ChannelDesc::_fwkType();
  for (auto const& [name, type] : Kiv::KivType::typeNodes()) {
    std::cout << name.string().view() << (type->isEntity() ? " (entity)" : "") << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "parse") return parse(argv[2], argv[3]);
  if (argc == 2 && std::string_view(argv[1]) == "types") return types();
  return usage();
}
