// The version of the Vantro package: the one place it is written.  The build
// reads these three numbers (project version, library versions, the CMake
// package's Vantro_VERSION, the pkg-config file and the Debian packages), so
// they cannot disagree.
//
// VANTRO_VERSION_* say which headers a program was compiled against;
// Inventory::Xcvr::version() says which library it runs with.  The shared
// library's SONAME carries major.minor: within one major.minor the library
// stays compatible with programs built against any earlier patch.
#pragma once

#define VANTRO_VERSION_MAJOR 0
#define VANTRO_VERSION_MINOR 4
#define VANTRO_VERSION_PATCH 0

#define VANTRO_VERSION_STRINGIZE_(x) #x
#define VANTRO_VERSION_STRINGIZE(x) VANTRO_VERSION_STRINGIZE_(x)
// "major.minor.patch", e.g. "0.4.0".
#define VANTRO_VERSION_STRING                    \
  VANTRO_VERSION_STRINGIZE(VANTRO_VERSION_MAJOR) \
  "." VANTRO_VERSION_STRINGIZE(VANTRO_VERSION_MINOR) "." VANTRO_VERSION_STRINGIZE(VANTRO_VERSION_PATCH)

namespace Inventory::Xcvr {

// The version of the headers in use, as one number: major * 10000 +
// minor * 100 + patch.
inline constexpr int kVersion =
    VANTRO_VERSION_MAJOR * 10000 + VANTRO_VERSION_MINOR * 100 + VANTRO_VERSION_PATCH;

// The version of the loaded libvantro.so, "major.minor.patch" (static
// storage, never null).  Differs from VANTRO_VERSION_STRING only when a
// program runs with another library than it was built with.
char const* version() noexcept;

}  // namespace Inventory::Xcvr
