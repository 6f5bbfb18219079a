#include <Kiv/Builtin.h>

#include <Kiv/KivType.h>
#include <Kiv/String8.h>

namespace Kiv {

namespace internal {

// The full name of Builtin<T>; also its descriptor's name.  Only the
// supported types have one.
template <class T>
inline constexpr char const* kBuiltinName = nullptr;
template <>
inline constexpr char const* kBuiltinName<bool> = "Kiv::Builtin<bool>";
template <>
inline constexpr char const* kBuiltinName<unsigned char> = "Kiv::Builtin<unsigned char>";
template <>
inline constexpr char const* kBuiltinName<unsigned short> = "Kiv::Builtin<unsigned short>";
template <>
inline constexpr char const* kBuiltinName<unsigned int> = "Kiv::Builtin<unsigned int>";
template <>
inline constexpr char const* kBuiltinName<float> = "Kiv::Builtin<float>";
template <>
inline constexpr char const* kBuiltinName<long long> = "Kiv::Builtin<long long>";
template <>
inline constexpr char const* kBuiltinName<String8> = "Kiv::Builtin<Kiv::String8>";
template <>
inline constexpr char const* kBuiltinName<Name> = "Kiv::Builtin<Kiv::Name>";

}  // namespace internal

template <class T>
KivType* Builtin<T>::_fwkType() {
  static_assert(internal::kBuiltinName<T> != nullptr, "not a built-in value type");
  static constexpr internal::TypeDecl kDecl{internal::kBuiltinName<T>, internal::kBuiltinName<T>, nullptr,
                                            internal::TypeDecl::value, sizeof(T), {}};
  static KivType* type = nullptr;  // set once, never reset
  return internal::typeDescriptorOnce(type, kDecl);
}

// The supported types; other translation units reach these definitions.
template KivType* Builtin<bool>::_fwkType();
template KivType* Builtin<unsigned char>::_fwkType();
template KivType* Builtin<unsigned short>::_fwkType();
template KivType* Builtin<unsigned int>::_fwkType();
template KivType* Builtin<float>::_fwkType();
template KivType* Builtin<long long>::_fwkType();
template KivType* Builtin<String8>::_fwkType();
template KivType* Builtin<Name>::_fwkType();

namespace {

// Loading the runtime registers every built-in type, so that schemas can
// find them by full name (KivType::typeNode) before anyone asked for one.
struct RegisterBuiltins {
  RegisterBuiltins() {
    Builtin<bool>::_fwkType();
    Builtin<unsigned char>::_fwkType();
    Builtin<unsigned short>::_fwkType();
    Builtin<unsigned int>::_fwkType();
    Builtin<float>::_fwkType();
    Builtin<long long>::_fwkType();
    Builtin<String8>::_fwkType();
    Builtin<Name>::_fwkType();
  }
};
[[maybe_unused]] RegisterBuiltins const registerBuiltins;

}  // namespace

}  // namespace Kiv
