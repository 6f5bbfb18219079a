// A change written straight into the log allocates nothing: the record
// goes into the log's buffer, and the adapter keeps no copy of the value.

#include <atomic>
#include <cstdlib>
#include <new>

#include "FruLogFixture.h"

// Every ordinary form of the global operator new and delete is replaced,
// so that no allocation of one allocator is freed by another.
namespace {
std::atomic<std::size_t> allocations{0};

void* countedAlloc(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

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

namespace {

using namespace frulog;

TEST_F(FruLogTest, AChangeWrittenNowAllocatesNothing) {
  Ptr<Sa> sa = attach();
  fru->deviationIs("lowPower", false);
  fru->uNumIs(1);
  fru->descriptionIs("warm");
  out()->closedBytesDel(out()->closedBytes().size());  // keeps the buffer's storage
  Kiv::String8 const description("transceiver");
  Kiv::String8 const key("lowPower");
  std::uint64_t const records = out()->records();
  std::size_t const before = allocations.load();
  for (unsigned short i = 2; i < 50; ++i) {
    fru->uNumIs(i);
    fru->validIs(i % 2 == 0);
    fru->deviationIs(key, i % 2 == 0);
    fru->descriptionIs(i % 2 == 0 ? description : Kiv::String8());
    out()->closedBytesDel(out()->closedBytes().size());
  }
  EXPECT_EQ(allocations.load(), before);
  EXPECT_EQ(out()->records() - records, 4u * 48u) << "every change written at once";
}

}  // namespace
