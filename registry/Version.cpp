// The library's own version, compiled in from the same header the programs
// include (see <Inventory/Xcvr/Version.h>).
#include <Inventory/Xcvr/Version.h>

namespace Inventory::Xcvr {

char const* version() noexcept { return VANTRO_VERSION_STRING; }

}  // namespace Inventory::Xcvr
