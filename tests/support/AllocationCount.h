// Counting the allocations of the global operator new.
//
// AllocationCount.cpp replaces every ordinary form of the global operator
// new and delete (so that nothing allocated by one allocator is freed by
// another) and counts the calls of operator new per thread.  It is linked
// only into the binaries that ask for it (the CMake object library
// vantro_allocation_count), never through the static test-support library,
// where it would replace the allocator of every test.
#pragma once

#include <cstddef>

namespace vantro::test {

// Calls of the global operator new on this thread so far.
long allocations() noexcept;

// The allocations that `f()` makes on this thread.
template <class F>
long allocationsOf(F&& f) {
  long const before = allocations();
  f();
  return allocations() - before;
}

}  // namespace vantro::test
