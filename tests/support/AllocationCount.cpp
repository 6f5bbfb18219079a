/*
 * Sends the replaced forms of operator new through one function that bumps a thread-local counter
 * and then calls malloc. The matching forms of operator delete go straight to free, so a block
 * from one form may be released by another.
 */
#include "tests/support/AllocationCount.h"

#include <cstdlib>
#include <new>

namespace {

thread_local long allocationCount = 0;

void* countedAlloc(std::size_t n) {
  ++allocationCount;
  // malloc(0) may return null, which would read as a failure here, so a request for 0 bytes asks
  // for 1. The count has already gone up, so a failed attempt is counted too.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

long vantro::test::allocations() noexcept { return allocationCount; }

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void* operator new(std::size_t n, std::nothrow_t const&) noexcept {
  try {
    return countedAlloc(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::nothrow_t const& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { std::free(p); }
