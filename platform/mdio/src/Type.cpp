// Descriptor of Hardware::Mdio::PortAddr, which makes its generic wrappers
// (Kiv::internal::GenericValue).
#include <Hardware/Mdio/PortAddr.h>
#include <Kiv/GenericIfEntity.h>
#include <Kiv/KivType.h>

namespace Hardware::Mdio {

namespace {

// The generic interface: the whole value, and its number as attribute
// "value"; the text form is the number.
struct Traits : Kiv::internal::NumberValueTraits<PortAddr, unsigned char, &PortAddr::_fwkType> {
  static constexpr char const* kName = "PortAddr";
};

constexpr Kiv::internal::TypeDecl kDecl{"PortAddr",
                                        "Hardware::Mdio::PortAddr",
                                        nullptr,
                                        Kiv::internal::TypeDecl::value,
                                        sizeof(PortAddr),
                                        {},
                                        &Kiv::internal::GenericValueType<Traits>::create};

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
