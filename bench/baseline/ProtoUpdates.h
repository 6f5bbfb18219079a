// The serialisation-library baseline: each LogicalUpdate as one `Update`
// message (update.proto), written length-delimited into one buffer, and a
// reader that parses such a buffer and stores every update into plain
// structs.  The library's types stay inside ProtoUpdates.cpp.
//
// Errors: a malformed buffer raises std::runtime_error.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "baseline/ModelUpdates.h"
#include "baseline/Updates.h"

namespace vantro::bench {

class ProtoEncoder {
 public:
  ProtoEncoder();
  ~ProtoEncoder();
  ProtoEncoder(ProtoEncoder const&) = delete;
  ProtoEncoder& operator=(ProtoEncoder const&) = delete;

  // Appends `u` as one length-delimited message (the message object is
  // reused from one update to the next, as a careful user would).
  void add(LogicalUpdate const& u);
  std::string const& bytes() const noexcept;
  void clear() noexcept;
  void reserve(std::size_t n);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Parses every message of `bytes` into `into`; returns the number parsed.
std::size_t protoDecode(std::span<unsigned char const> bytes, PlainInventory& into);
// The same, building the model through the entities' mutators.
std::size_t protoDecode(std::span<unsigned char const> bytes, ModelBuilder& into);

}  // namespace vantro::bench
