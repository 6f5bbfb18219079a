#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {

std::size_t allocationCount = 0;  // the benchmarks run on one thread

void* countedAlloc(std::size_t n) {
  ++allocationCount;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

std::size_t vantro::bench::allocations() noexcept { return allocationCount; }

// Every ordinary form is replaced, so that nothing allocated by one
// allocator is freed by another.
void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void* operator new(std::size_t n, std::nothrow_t const&) noexcept {
  ++allocationCount;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, std::nothrow_t const& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { std::free(p); }
