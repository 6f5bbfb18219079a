// Small identifiers shared by every part of the runtime.
#pragma once

#include <compare>
#include <cstdint>

namespace Kiv {

// Attribute identifier: signed, unique within a type.  A negated identifier
// in the attribute log marks a removal.
using AttributeId = std::int32_t;

// The identity under which an entity travels in an attribute log.  The
// lowest bit is set once an identity has been assigned.
class EntityId {
 public:
  constexpr EntityId() noexcept = default;
  constexpr explicit EntityId(std::uint64_t v) noexcept : value_(v) {}
  constexpr std::uint64_t value() const noexcept { return value_; }
  constexpr bool isAssigned() const noexcept { return (value_ & 1u) != 0; }
  constexpr auto operator<=>(EntityId const&) const noexcept = default;

 private:
  std::uint64_t value_ = 0;
};

// Tag selecting the decoding constructors that read from an attribute log.
struct StreamBogon {};

}  // namespace Kiv
