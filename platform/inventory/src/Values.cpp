/*
 * Writes slot ids to the log as plain numbers and converts numbers to Requirement.
 */
#include <Inventory/Requirement.h>
#include <Inventory/SlotId.h>

namespace Inventory {

Kiv::Ptr<Kiv::NboAttrLog::Out> const& operator<<(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, SlotId v) {
  return out << static_cast<unsigned int>(v.value());
}

Requirement RequirementInstance(unsigned int n) {
  // Keeps the cast within the enumerators: 3 passes, 4 throws.
  if (n > notRequired) Kiv::throwRangeException("Requirement");
  return static_cast<Requirement>(n);
}

}  // namespace Inventory
