// Inventory::Requirement: whether a component must be present.
#pragma once

namespace Inventory {

enum Requirement : unsigned int {
  requirementUnknown = 0,
  required = 1,
  optional = 2,
  notRequired = 3,
};

// The enumerator whose number is `n`; any other number raises the range
// exception "Requirement".
Requirement RequirementInstance(unsigned int n);

}  // namespace Inventory
