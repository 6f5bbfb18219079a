// Small identifiers shared by every part of the runtime.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string_view>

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

}  // namespace Kiv

// Entity ids hash by their value (collections keyed by id).
template <>
struct std::hash<Kiv::EntityId> {
  std::size_t operator()(Kiv::EntityId const& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.value());
  }
};

namespace Kiv {

// The stable 32-bit identifier of a type, formed from its full name
// ("Inventory::Xcvr::Slot") by 32-bit FNV-1a over the name's bytes.  Peers
// name types by it in orphan records; KivType::typeNodeById finds the
// registered descriptor.  Identifier 0 is never formed from a name that
// the registry accepts in practice, and stands for "no type".
class TypeId {
 public:
  constexpr TypeId() noexcept = default;
  constexpr explicit TypeId(std::uint32_t v) noexcept : value_(v) {}
  static constexpr TypeId of(std::string_view fullName) noexcept {
    std::uint32_t h = 2166136261u;
    for (char c : fullName) {
      h ^= static_cast<unsigned char>(c);
      h *= 16777619u;
    }
    return TypeId(h);
  }
  constexpr std::uint32_t value() const noexcept { return value_; }
  constexpr auto operator<=>(TypeId const&) const noexcept = default;

 private:
  std::uint32_t value_ = 0;
};

// Tag selecting the decoding constructors that read from an attribute log.
struct StreamBogon {};

}  // namespace Kiv
