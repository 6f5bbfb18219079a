// The process-wide pointer mode of the runtime.
//
// While thread-safe pointers are enabled, every reference count (objects and
// strings) changes with atomic read-modify-write instructions; otherwise with
// plain increments.  The mode is meant to be chosen at start-up, before
// objects are shared between threads.
#pragma once

#include <atomic>
#include <cstdint>

namespace Kiv::internal {

inline std::atomic<bool> threadSafePointers{false};

inline bool threadSafe() noexcept { return threadSafePointers.load(std::memory_order_relaxed); }

// Adds `delta` to `word` (atomically in thread-safe mode); returns the new value.
inline std::uint32_t addToWord(std::uint32_t& word, std::uint32_t delta) noexcept {
  if (threadSafe()) {
    return std::atomic_ref<std::uint32_t>(word).fetch_add(delta, std::memory_order_acq_rel) + delta;
  }
  word += delta;
  return word;
}

inline std::uint32_t subFromWord(std::uint32_t& word, std::uint32_t delta) noexcept {
  if (threadSafe()) {
    return std::atomic_ref<std::uint32_t>(word).fetch_sub(delta, std::memory_order_acq_rel) - delta;
  }
  word -= delta;
  return word;
}

inline void orWord(std::uint32_t& word, std::uint32_t bits) noexcept {
  if (threadSafe()) {
    std::atomic_ref<std::uint32_t>(word).fetch_or(bits, std::memory_order_acq_rel);
  } else {
    word |= bits;
  }
}

inline void andWord(std::uint32_t& word, std::uint32_t bits) noexcept {
  if (threadSafe()) {
    std::atomic_ref<std::uint32_t>(word).fetch_and(bits, std::memory_order_acq_rel);
  } else {
    word &= bits;
  }
}

inline std::uint32_t loadWord(std::uint32_t const& word) noexcept {
  if (threadSafe()) {
    return std::atomic_ref<std::uint32_t const>(word).load(std::memory_order_acquire);
  }
  return word;
}

}  // namespace Kiv::internal
