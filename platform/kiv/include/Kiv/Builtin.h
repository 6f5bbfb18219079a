// Kiv::Builtin<T>: the runtime's built-in value types as schemas name them
// ("Kiv::Builtin<bool>", "Kiv::Builtin<Kiv::String8>", ...).
//
// For now the class carries only the descriptor of its type; it is to grow
// into the generic value wrapper of T (derived from Kiv::GenericIf), so keep
// this header small and free of descriptor details.
//
// Supported T: bool, unsigned char, unsigned short, unsigned int, float,
// long long, Kiv::String8, Kiv::Name.  The descriptors are defined in
// Builtin.cpp; asking for another T fails to link.
#pragma once

namespace Kiv {

class KivType;

template <class T>
class Builtin {
 public:
  // The descriptor of Builtin<T>, named and registered under its full name
  // ("Kiv::Builtin<unsigned int>"); created on first use (at the latest when
  // the runtime is loaded), never freed, never null.
  static KivType* _fwkType();
};

}  // namespace Kiv
