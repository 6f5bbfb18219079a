// Descriptor of Hardware::SmbusDeviceId.
#include <Hardware/SmbusDeviceId.h>
#include <Kiv/KivType.h>

namespace Hardware {

namespace {

constexpr Kiv::internal::TypeDecl kDecl{"SmbusDeviceId", "Hardware::SmbusDeviceId", nullptr,
                                        Kiv::internal::TypeDecl::value, sizeof(SmbusDeviceId), {}};

Kiv::KivType* type = nullptr;  // set once, never reset

}  // namespace

Kiv::KivType* SmbusDeviceId::_fwkType() { return Kiv::internal::typeDescriptorOnce(type, kDecl); }

namespace {

// Loading the library registers the type under its full name.
struct RegisterType {
  RegisterType() { SmbusDeviceId::_fwkType(); }
};
[[maybe_unused]] RegisterType const registerType;

}  // namespace

}  // namespace Hardware
