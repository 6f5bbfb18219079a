// Owed-key bookkeeping of the attribute-log flows.  Internal to the module.
//
// A flow that cannot send a collection entry now remembers its key in a
// dirty map: a Kiv::HashMap of small counted nodes (chain link, key, a
// boolean), one map per keyed collection, ordered like every keyed
// collection (ascending bit-reversed hash).  A key occurs at most once.
// The boolean is what the caller stores (true: the entry is owed); it is
// not interpreted here.
//
// DoomSet is the per-log record of the entries a resynchronising
// transaction has doomed: the keys that were present when the peer opened
// the transaction and that neither the peer nor a local change has
// refreshed since.  It belongs to one adapter, so transactions on two logs
// never see each other's doom.
//
// Ownership: a map holds its nodes strongly; the flow owns its maps and
// empties them when it is destroyed.  Nothing here throws except through
// allocation.
#pragma once

#include <Kiv/HashMap.h>
#include <Kiv/Ptr.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace Inventory::Xcvr::internal {

// Bit `bit` of a flow's dirty word, read and set.
template <class Word>
constexpr bool dirtyBitOf(Word word, int bit) noexcept {
  return ((word >> bit) & 1u) != 0;
}
template <class Word>
constexpr void dirtyBitSet(Word& word, int bit, bool on) noexcept {
  word = static_cast<Word>(on ? (word | (1u << bit)) : (word & ~(1u << bit)));
}

// The node shape of every dirty map: link, key, value, in that order.
template <class Self, class Key>
class DirtyNode : public Kiv::VFPtrInterface {
 public:
  using KeyType = Key;

  DirtyNode(Key key, bool value) noexcept : key_(key), value_(value) {}

  Kiv::Ptr<Self> const& fwkHmNext() const noexcept { return fwkHmNext_; }
  void fwkHmNextIs(Kiv::Ptr<Self> const& n) { fwkHmNext_ = n; }
  void fwkHmNextIs(Kiv::Ptr<Self>&& n) noexcept { fwkHmNext_ = std::move(n); }
  Kiv::Ptr<Self> fwkHmNextTake() noexcept { return std::move(fwkHmNext_); }
  Key const& key() const noexcept { return key_; }
  bool value() const noexcept { return value_; }
  void valueIs(bool v) noexcept { value_ = v; }

 private:
  Kiv::Ptr<Self> fwkHmNext_;
  Key key_;
  bool value_;
};

// The three operations of a dirty map, shared by every flow class.
template <class Map>
struct DirtyMapOps {
  using Node = typename Map::NodeType;
  using Key = typename Map::KeyType;

  // Makes a node and files it; no lookup.
  static Kiv::Ptr<Node> insert(Map& map, Key const& key, bool value) {
    return map.newMember(Kiv::make<Node>(key, value));
  }
  // Sets the value under `key`, filing a node when there is none.
  static void set(Map& map, Key const& key, bool value) {
    if (Node* n = map.find(key)) {
      n->valueIs(value);
      return;
    }
    insert(map, key, value);
  }
  // Removes the node under `key`; its value, or false when absent.
  static bool del(Map& map, Key const& key) {
    Kiv::Ptr<Node> const out = map.takeKey(key);
    return out && out->value();
  }
  static bool delNode(Map& map, Node* n) {
    Kiv::Ptr<Node> const out = map.takeMember(n);
    return out && out->value();
  }
};

// Keys doomed by an open resynchronisation on one log.
template <class Key>
class DoomSet {
 public:
  bool empty() const noexcept { return keys_.empty(); }
  bool contains(Key const& k) const { return std::find(keys_.begin(), keys_.end(), k) != keys_.end(); }
  void add(Key const& k) {
    if (!contains(k)) keys_.push_back(k);
  }
  // Forgets `k`: the entry was refreshed (sent again by the peer, or
  // changed here) and survives the transaction.
  void del(Key const& k) {
    auto it = std::find(keys_.begin(), keys_.end(), k);
    if (it != keys_.end()) keys_.erase(it);
  }
  void clear() noexcept { keys_.clear(); }
  // Hands the doomed keys over and forgets them (the end of a transaction
  // deletes exactly these, once each).
  std::vector<Key> take() noexcept { return std::exchange(keys_, {}); }

 private:
  std::vector<Key> keys_;
};

}  // namespace Inventory::Xcvr::internal
