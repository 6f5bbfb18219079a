#include <Hardware/Mdio/PortAddr.h>
#include <Kiv/GenericValue.h>

namespace Hardware::Mdio {

namespace {
constexpr char kName[] = "PortAddr";
constexpr char kFullName[] = "Hardware::Mdio::PortAddr";
Kiv::KivType* type = nullptr;  // set once, never reset
}  // namespace

Kiv::KivType* PortAddr::_fwkType() {
  return Kiv::internal::typeDescriptorOnce(type,
                                           Kiv::internal::ByteValueType<PortAddr, kName, kFullName>::kDecl);
}

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, PortAddr v) {
  return out << static_cast<unsigned char>(v.value());
}

namespace {
// Loading the library registers the type under its full name.
[[maybe_unused]] Kiv::KivType* const registered = PortAddr::_fwkType();
}  // namespace

}  // namespace Hardware::Mdio
