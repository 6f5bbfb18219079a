// Descriptor of Hardware::SmbusDeviceId, which makes its generic wrappers
// (Kiv::internal::GenericValue).
#include <Hardware/SmbusDeviceId.h>
#include <Kiv/GenericIfEntity.h>
#include <Kiv/KivType.h>

namespace Hardware {

namespace {

// The generic interface: the whole value, and its number as attribute
// "value"; the text form is the number.
struct Traits : Kiv::internal::NumberValueTraits<SmbusDeviceId, unsigned char, &SmbusDeviceId::_fwkType> {
  static constexpr char const* kName = "SmbusDeviceId";
};

constexpr Kiv::internal::TypeDecl kDecl{"SmbusDeviceId",
                                        "Hardware::SmbusDeviceId",
                                        nullptr,
                                        Kiv::internal::TypeDecl::value,
                                        sizeof(SmbusDeviceId),
                                        {},
                                        &Kiv::internal::GenericValueType<Traits>::create};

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
