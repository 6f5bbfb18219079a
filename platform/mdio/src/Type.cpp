// Descriptor of Hardware::Mdio::PortAddr.
#include <Hardware/Mdio/PortAddr.h>
#include <Kiv/KivType.h>

namespace Hardware::Mdio {

namespace {

constexpr Kiv::internal::TypeDecl kDecl{"PortAddr", "Hardware::Mdio::PortAddr", nullptr,
                                        Kiv::internal::TypeDecl::value, sizeof(PortAddr), {}};

Kiv::KivType* type = nullptr;  // set once, never reset

}  // namespace

Kiv::KivType* PortAddr::_fwkType() { return Kiv::internal::typeDescriptorOnce(type, kDecl); }

namespace {

// Loading the library registers the type under its full name.
struct RegisterType {
  RegisterType() { PortAddr::_fwkType(); }
};
[[maybe_unused]] RegisterType const registerType;

}  // namespace

}  // namespace Hardware::Mdio
