// The zero-copy serialisation baseline: a full sync as one FlatBuffers
// buffer (update.fbs: a vector of `Update` tables), and a reader that
// verifies such a buffer and stores every update into plain structs.  The
// library's types stay inside FlatUpdates.cpp.
//
// Errors: a buffer that fails verification raises std::runtime_error.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "baseline/Updates.h"

namespace vantro::bench {

class FlatEncoder {
 public:
  FlatEncoder();
  ~FlatEncoder();
  FlatEncoder(FlatEncoder const&) = delete;
  FlatEncoder& operator=(FlatEncoder const&) = delete;

  // Adds `u` to the sync being built.
  void add(LogicalUpdate const& u);
  // The finished buffer (finishing it on first call after adds).
  std::span<unsigned char const> bytes();
  void clear() noexcept;
  void reserve(std::size_t n);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Verifies `bytes` and stores every update into `into`; returns the number.
std::size_t flatDecode(std::span<unsigned char const> bytes, PlainInventory& into);

}  // namespace vantro::bench
