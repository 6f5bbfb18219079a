#include <Hardware/SmbusDeviceId.h>
#include <Kiv/GenericValue.h>

namespace Hardware {

namespace {
constexpr char kName[] = "SmbusDeviceId";
constexpr char kFullName[] = "Hardware::SmbusDeviceId";
Kiv::KivType* type = nullptr;  // set once, never reset
}  // namespace

Kiv::KivType* SmbusDeviceId::_fwkType() {
  return Kiv::internal::typeDescriptorOnce(
      type, Kiv::internal::ByteValueType<SmbusDeviceId, kName, kFullName>::kDecl);
}

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, SmbusDeviceId v) {
  return out << static_cast<unsigned char>(v.value());
}

namespace {
// Loading the library registers the type under its full name.
[[maybe_unused]] Kiv::KivType* const registered = SmbusDeviceId::_fwkType();
}  // namespace

}  // namespace Hardware
