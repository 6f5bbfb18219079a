// Allocation counting for the benchmarks: the benchmark binary links the
// tests' counting allocator (tests/support/AllocationCount.h), so that a
// benchmark can report how many allocations one iteration makes.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

#include "tests/support/AllocationCount.h"

namespace vantro::bench {

// Calls of the global operator new so far (the benchmarks run on one thread).
using vantro::test::allocations;

// Counts allocations over the timed loop of a benchmark and reports them as
// the counter `allocs`, per iteration, or per item when an iteration handles
// `items` of them.
class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state, std::size_t items = 1)
      : state_(state), items_(static_cast<double>(items)), start_(allocations()) {}
  ~AllocationCounter() {
    state_.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations() - start_) / items_,
                                                   benchmark::Counter::kAvgIterations);
  }
  AllocationCounter(AllocationCounter const&) = delete;
  AllocationCounter& operator=(AllocationCounter const&) = delete;

 private:
  benchmark::State& state_;
  double items_;
  long start_;
};

}  // namespace vantro::bench
