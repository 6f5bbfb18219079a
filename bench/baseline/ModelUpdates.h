// The model a decoder baseline builds: the updates of a full sync applied
// to entities through the same mutators a mirror uses (a directory, its
// slots and their transceivers, the ports they refer to), so that a
// baseline's parse plus this costs what the attribute log's decode and
// apply costs, less the framing and the adapters.
//
// Entities are found by the walker's entity ids (baseline/Updates.h), one
// hash lookup an update, as a decoder of a keyed stream would.  Updates of
// unknown entities are counted and passed over; values out of range raise
// the runtime's exceptions.
#pragma once

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <vector>

#include "baseline/Updates.h"

namespace vantro::bench {

class ModelBuilder {
 public:
  // `watch` is told the directory once it exists (observers go on it).
  explicit ModelBuilder(std::function<void(Kiv::Ptr<Inventory::Xcvr::SlotDir> const&)> watch = {});
  ~ModelBuilder();

  void store(LogicalUpdate const& u);
  std::size_t updates() const noexcept { return updates_; }
  std::size_t unknown() const noexcept { return unknown_; }
  Kiv::Ptr<Inventory::Xcvr::SlotDir> const& directory() const noexcept { return dir_; }

 private:
  enum class Kind : unsigned char { port, slot, xcvr };
  struct Known {
    Kind kind;
    Kiv::Entity* entity;
  };
  std::function<void(Kiv::Ptr<Inventory::Xcvr::SlotDir> const&)> watch_;
  Kiv::Ptr<Inventory::Xcvr::SlotDir> dir_;
  std::vector<Kiv::Ptr<Inventory::Port>> ports_;
  std::unordered_map<std::uint64_t, Known> byId_;
  std::size_t updates_ = 0;
  std::size_t unknown_ = 0;
};

}  // namespace vantro::bench
