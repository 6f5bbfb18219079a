// Kiv::HashMap<Node, Key, Value>: the runtime's keyed collection of counted
// nodes, ordered by the bit-reversed hash of their keys.
//
// The map holds strong references on its nodes (bucket heads and links, see
// <Kiv/HashMapGeneric.h> for the data model and ordering invariants).  Its
// order is ascending (bitReverse(hash(key)), key) at every size, so growth
// never reorders it, and its iterators survive insertions and removals by
// re-finding their position when the map's version has moved on.
//
// Node requirements (checked by HashMapNode when a map is used):
//   - Node derives publicly from Kiv::PtrInterface and is counted normally;
//   - `Kiv::Ptr<Node> const& fwkHmNext() const` returns the chain link, a
//     Kiv::Ptr<Node> member of the node (conventionally `fwkHmNext_`),
//     null while the node is in no map;
//   - `void fwkHmNextIs(Kiv::Ptr<Node> const&)` assigns that link;
//   - optionally, `void fwkHmNextIs(Kiv::Ptr<Node>&&)` and
//     `Kiv::Ptr<Node> fwkHmNextTake()` (the link, left null) move the
//     link's reference instead of copying it: linking and unlinking then
//     change no count at all;
//   - `key() const` returns the node's key (a Key or a const reference to
//     one).  The key must not change while the node is in a map.
// The node's destructor releases its link (a Kiv::Ptr member does so).
//
// Key requirements: `==`, and a hash through Kiv::HashTraits<Key> (see
// below); `<` breaks ties between keys of equal reversed hash.
//
// Allocation: lookups, iteration and removal allocate nothing; insertion
// allocates nothing beyond an occasional larger bucket array.
#pragma once

#include <Kiv/Assert.h>
#include <Kiv/HashMapGeneric.h>
#include <Kiv/Ptr.h>

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

namespace Kiv {

namespace internal {

// Poison pill: kivHash is found only by argument-dependent lookup.
void kivHash() = delete;

template <class K>
concept AdlHashable = requires(K const& k) {
  { kivHash(k) } -> std::convertible_to<std::uint32_t>;
};
template <class K>
concept MemberHashable = requires(K const& k) {
  { k.hash() } -> std::convertible_to<std::uint32_t>;
};
template <class K>
concept IntegralValued = requires(K const& k) {
  { k.value() } -> std::integral;
};
template <class K>
concept LessComparable = requires(K const& a, K const& b) {
  { a < b } -> std::convertible_to<bool>;
};

template <std::integral I>
constexpr std::uint32_t integerHash(I v) noexcept {
  if constexpr (sizeof(I) <= sizeof(std::uint32_t)) {
    // unsigned char zero-extends, unsigned int is kept as it is.
    return static_cast<std::uint32_t>(v);
  } else {
    auto const u = static_cast<std::make_unsigned_t<I>>(v);
    return static_cast<std::uint32_t>(u ^ (u >> 32));
  }
}

template <class K>
std::uint32_t defaultHash(K const& k) {
  if constexpr (AdlHashable<K>) {
    return static_cast<std::uint32_t>(kivHash(k));
  } else if constexpr (std::is_integral_v<K>) {
    return integerHash(k);
  } else if constexpr (std::is_enum_v<K>) {
    return integerHash(static_cast<std::underlying_type_t<K>>(k));
  } else if constexpr (MemberHashable<K>) {
    return static_cast<std::uint32_t>(k.hash());
  } else if constexpr (IntegralValued<K>) {
    return integerHash(k.value());
  } else {
    static_assert(sizeof(K) == 0,
                  "no hash for this key type: supply kivHash(Key) or specialise Kiv::HashTraits<Key>");
    return 0;
  }
}

}  // namespace internal

// How a map treats its keys.  The primary template hashes, in order of
// preference: by `kivHash(key)` found by argument-dependent lookup (the
// key's owner supplies it next to the type); an integer or enumeration by
// its value (unsigned char zero-extended, unsigned int as is, 64-bit values
// folded); by a member `hash()` (Kiv::String8 and Kiv::Name use their
// content hash); by an integral member `value()` (slot and lane numbers).
// Ties are broken by `<`; a key type without `<` must hash injectively
// (distinct keys, distinct hashes), and then orders by hash.  The default
// key, the one an iterator's hasBookmark() treats as "no bookmark", is the
// key type's value-initialised one.
// A specialisation must provide all four members.
template <class Key>
struct HashTraits {
  static std::uint32_t hash(Key const& k) { return internal::defaultHash(k); }
  static bool equal(Key const& a, Key const& b) { return a == b; }
  static bool less(Key const& a, Key const& b) {
    if constexpr (internal::LessComparable<Key>) {
      return a < b;
    } else {
      return hash(a) < hash(b);
    }
  }
  static Key defaultKey() { return Key{}; }
};

// The node requirements listed at the top of this file.
template <class Node, class Key>
concept HashMapNode = std::derived_from<Node, PtrInterface> &&
    requires(Node& n, Node const& c, Ptr<Node> const& p) {
  { c.fwkHmNext() } -> std::same_as<Ptr<Node> const&>;
  n.fwkHmNextIs(p);
  { c.key() } -> std::convertible_to<Key const&>;
};

// The descriptor of every map over Node and Key.  The generic code hands
// nodes over as void* pointing at a Node; they are converted back with
// static_cast, never reinterpreted.
template <class Node, class Key>
class HashMapVTable final : public HashMapVTableGeneric {
 public:
  using Traits = HashTraits<Key>;

  // The one instance for this map type: built on first use (thread-safe
  // static initialisation) and deliberately never freed.
  static HashMapVTable const& kivVTable() {
    static HashMapVTable const* const instance = new HashMapVTable;
    return *instance;
  }

  static std::uint32_t reversedHash(Key const& k) { return bitReverse(Traits::hash(k)); }
  static Node* node(void* p) noexcept { return static_cast<Node*>(p); }
  static Node const* node(void const* p) noexcept { return static_cast<Node const*>(p); }
  static Node* linkOf(Node const* n) noexcept { return n->fwkHmNext().ptr(); }

  std::uint32_t hash(void const* n) const override { return reversedHash(node(n)->key()); }
  bool keyEquals(void const* key, void const* n) const override {
    return Traits::equal(*static_cast<Key const*>(key), node(n)->key());
  }
  bool keyLessThan(void const* key, void const* n) const override {
    return !key || Traits::less(*static_cast<Key const*>(key), node(n)->key());
  }
  void setNext(void* n, void* next) const override { node(n)->fwkHmNextIs(Ptr<Node>(node(next))); }
  void* next(void const* n) const noexcept override { return linkOf(node(n)); }
  void retain(void* n) const noexcept override { node(n)->newRef(); }
  void release(void* n) const override { node(n)->deleteRef(); }

  // Byte position of the link inside a Node, learnt from the first node a
  // map of this type inserts; 0 (never a real position: the object's own
  // virtual table comes first) until then.  Diagnostic only.
  std::size_t linkPosition() const noexcept { return linkPosition_.load(std::memory_order_relaxed); }
  void linkPositionIs(Node const& n) const noexcept {
    if (linkPosition() != 0) return;
    auto const base = reinterpret_cast<std::uintptr_t>(std::addressof(n));
    auto const link = reinterpret_cast<std::uintptr_t>(std::addressof(n.fwkHmNext()));
    if (link > base && link - base < sizeof(Node)) {
      linkPosition_.store(link - base, std::memory_order_relaxed);
    }
  }

 private:
  HashMapVTable() noexcept = default;
  mutable std::atomic<std::size_t> linkPosition_{0};
};

// The typed map.  Its object is its own virtual table (destructor only)
// followed by the generic part.  Not copyable; nodes belong to one map at a
// time.  `Value` names the entries' value type for the owners' code; the
// map itself never touches values.
template <class Node, class Key, class Value>
class HashMap : public HashMapGeneric {
 public:
  using NodeType = Node;
  using KeyType = Key;
  using ValueType = Value;
  using VTable = HashMapVTable<Node, Key>;
  using Traits = HashTraits<Key>;

  class IteratorConst;
  class Iterator;
  class TIterator;

  HashMap() : HashMapGeneric(1) {}
  // Releases every node without telling anyone, then frees the buckets (the
  // generic part's destructor).  An empty map has no chain to walk: flows
  // drop their dirty maps empty by the thousand.
  virtual ~HashMap() {
    if (!empty()) emptyAllBucketsG(kivVTable(), linkPosition(), 0);
  }

  static VTable const& kivVTable() { return VTable::kivVTable(); }
  static std::size_t linkPosition() noexcept { return kivVTable().linkPosition(); }
  static std::uint32_t reversedHash(Key const& k) { return VTable::reversedHash(k); }

  // Head of bucket i (borrowed).  Requires i < buckets().
  Node* bucketHead(unsigned int i) const noexcept { return VTable::node(bucket(i)); }

  // Inserts t, which must be in no map (its link null: assertion
  // "t->fwkHmNext() == 0").  Does not look for an existing entry with the
  // same key: an equal key already present stays in front of t.  The map
  // takes its own reference; t is handed back for the caller's convenience.
  Ptr<Node> newMember(Ptr<Node> t) {
    assertNew(t);
    Key const& key = t->key();
    std::uint32_t const rh = reversedHash(key);
    unsigned int const b = bucketOf(rh);
    // First node with a greater reversed hash, or an equal one and a greater key.
    Node* prev = nullptr;
    Node* cur = bucketHead(b);
    for (; cur; prev = cur, cur = VTable::linkOf(cur)) {
      std::uint32_t const ch = reversedHash(cur->key());
      if (ch > rh || (ch == rh && Traits::less(key, cur->key()))) break;
    }
    return insertAt(b, prev, std::move(t));
  }

  // Where a node with a given key goes: its bucket and the node it follows
  // (null: the head), as found by findForInsert.  Valid while the map's
  // version is the one recorded.
  struct InsertPosition {
    unsigned int bucket = 0;
    Node* prev = nullptr;
    std::uint32_t version = 0;
  };

  // One walk of the key's chain: the node with this key (borrowed; the
  // first of equal keys), or null and *pos set to where newMemberAt files
  // a node with this key (after any equal keys, as newMember does).
  Node* findForInsert(Key const& key, InsertPosition* pos) const {
    std::uint32_t const rh = reversedHash(key);
    unsigned int const b = bucketOf(rh);
    Node* prev = nullptr;
    for (Node* cur = bucketHead(b); cur; prev = cur, cur = VTable::linkOf(cur)) {
      std::uint32_t const ch = reversedHash(cur->key());
      if (ch > rh) break;
      if (ch == rh) {
        if (Traits::equal(cur->key(), key)) return cur;
        if (Traits::less(key, cur->key())) break;
      }
    }
    *pos = InsertPosition{b, prev, version()};
    return nullptr;
  }

  // Inserts t, whose key is the one findForInsert gave `pos` for, without
  // walking again.  A map changed since then (another version) falls back
  // to newMember.  Same contract as newMember otherwise.
  Ptr<Node> newMemberAt(InsertPosition const& pos, Ptr<Node> t) {
    if (pos.version != version()) return newMember(std::move(t));
    assertNew(t);
    return insertAt(pos.bucket, pos.prev, std::move(t));
  }

  // The node with this key (borrowed; the first of equal keys), or null.
  // Walks the key's whole chain.
  Node* find(Key const& key) const {
    for (Node* cur = bucketHead(bucketOf(reversedHash(key))); cur; cur = VTable::linkOf(cur)) {
      if (Traits::equal(cur->key(), key)) return cur;
    }
    return nullptr;
  }

  // Removes n from the map (the map's reference is released; keep your own
  // if you still need the node).  False, and nothing changed, when n is
  // null or not a member.
  bool deleteMember(Node* n) { return static_cast<bool>(takeMember(n)); }
  bool deleteMember(Ptr<Node> const& n) { return deleteMember(n.ptr()); }

  // Removes n from the map and hands the map's reference on it to the
  // caller; null, and nothing changed, when n is null or not a member.
  Ptr<Node> takeMember(Node* n) {
    if (!n) return nullptr;
    return takeFirst(n->key(), [n](Node const* cur) { return cur == n; });
  }

  // Removes the node with this key (the first of equal keys) in one walk of
  // its chain and hands the map's reference on it to the caller; null, and
  // nothing changed, when there is none.
  Ptr<Node> takeKey(Key const& key) {
    return takeFirst(key, [&key](Node const* cur) { return Traits::equal(cur->key(), key); });
  }

  // Range-for over the nodes, in map order, yielding Node&.
  TIterator begin();
  IteratorConst begin() const;
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  // n's link, which is left null; its reference comes with it.  A node
  // offering fwkHmNextTake() gives it up without touching any count.
  static Ptr<Node> takeLink(Node* n) {
    if constexpr (requires {
                    { n->fwkHmNextTake() } -> std::same_as<Ptr<Node>>;
                  }) {
      return n->fwkHmNextTake();
    } else {
      Ptr<Node> link = n->fwkHmNext();
      n->fwkHmNextIs(Ptr<Node>());
      return link;
    }
  }

  // A node to insert must exist and be in no map.
  static void assertNew(Ptr<Node> const& t) {
    static_assert(HashMapNode<Node, Key>, "see the node requirements in <Kiv/HashMap.h>");
    KIV_ASSERT(t, "t", "Kiv/HashMap", 332);
    KIV_ASSERT(t->fwkHmNext() == nullptr, "t->fwkHmNext() == 0", "Kiv/HashMap", 333);
  }

  // Files t (checked by assertNew) after prev in bucket b's chain, the place
  // its key sorts to, and grows the map when it is due.
  Ptr<Node> insertAt(unsigned int b, Node* prev, Ptr<Node> t) {
    VTable const& vt = kivVTable();
    vt.linkPositionIs(*t);
    link(b, prev, t);
    if (wantsGrowth()) maybeGrowG(vt, linkPosition(), 0);
    return t;
  }

  // Unlinks and hands over the first node of `key`'s chain that `match`
  // accepts; null when none does.
  template <class Match>
  Ptr<Node> takeFirst(Key const& key, Match match) {
    unsigned int const b = bucketOf(reversedHash(key));
    Node* prev = nullptr;
    for (Node* cur = bucketHead(b); cur; prev = cur, cur = VTable::linkOf(cur)) {
      if (match(cur)) return unlink(b, prev, cur);
    }
    return nullptr;
  }

  // Links t into bucket b's chain after prev (null: as the head) and counts
  // it.  References only move, except the one the map takes on t: prev's
  // (or the head's) on its old successor goes to t's link.
  void link(unsigned int b, Node* prev, Ptr<Node> const& t) {
    if (prev) {
      t->fwkHmNextIs(takeLink(prev));
      prev->fwkHmNextIs(t);
    } else {
      t->fwkHmNextIs(Ptr<Node>(bucketHead(b), kAdopt));
      t->newRef();
      bucketSlot(b) = t.ptr();
    }
    versionInc();
    membersInc();
  }

  // Unlinks cur, found in bucket b's chain after prev (null: cur is the
  // head).  References only move: prev's (or the head's) on cur goes to the
  // caller, cur's on its successor to prev (or the head), so nothing is
  // released before the map is consistent again.  cur's link is left null.
  Ptr<Node> unlink(unsigned int b, Node* prev, Node* cur) {
    Ptr<Node> out;
    if (prev) {
      out = takeLink(prev);
      prev->fwkHmNextIs(takeLink(cur));
    } else {
      out = Ptr<Node>(cur, kAdopt);
      bucketSlot(b) = takeLink(cur).release();
    }
    membersDec();
    versionInc();
    return out;
  }
};

// A read cursor over a map.  Holds, in order: the map's version when the
// iterator last positioned itself, the current entry's bucket (-1 when
// none), the map, and a strong reference on the current entry (null at the
// end), so the entry outlives its removal while the iterator stands on it.
//
// Changes to the map between steps are allowed: an iterator whose version
// is behind re-finds the first entry after its current one, so it visits
// no entry twice, skips entries removed ahead of it, and sees entries
// inserted after its position but not those inserted before it.  The map
// itself must outlive the iterator.
template <class Node, class Key, class Value>
class HashMap<Node, Key, Value>::IteratorConst {
 public:
  using Map = HashMap<Node, Key, Value>;

  // At the end, on no map.
  IteratorConst() noexcept = default;
  // On the first entry of the map, or at the end when it is empty.
  explicit IteratorConst(Map const& map) : map_(&map) {
    version_ = map.version();
    current_ = VTable::node(map.findNextBucketG(&bucket_));
  }
  // On the entry with `key`, or else the first entry after where `key`
  // would sort, or at the end.
  IteratorConst(Map const& map, Key const& key) : map_(&map) {
    version_ = map.version();
    std::uint32_t const rh = reversedHash(key);
    unsigned int const b = map.bucketOf(rh);
    for (Node* cur = map.bucketHead(b); cur; cur = VTable::linkOf(cur)) {
      std::uint32_t const ch = reversedHash(cur->key());
      if (ch > rh || (ch == rh && !Traits::less(cur->key(), key))) {
        bucket_ = static_cast<std::int32_t>(b);
        current_ = cur;
        return;
      }
    }
    bucket_ = static_cast<std::int32_t>(b);
    current_ = VTable::node(map.findNextBucketG(&bucket_));
  }

  // Moves to the next entry in map order; at the end, stays there.
  void advance() {
    if (!current_) return;
    if (map_->version() != version_) {
      version_ = map_->version();
      current_ = refind();
      return;
    }
    Node* next = VTable::linkOf(current_.ptr());
    if (!next) next = VTable::node(map_->findNextBucketG(&bucket_));
    // The pointer mode is read once for the step's two count changes.
    bool const threadSafe = internal::threadSafe();
    if (next) next->newRef(threadSafe);
    Node* const left = std::exchange(current_, Ptr<Node>(next, kAdopt)).release();
    left->deleteRef(threadSafe);
  }
  IteratorConst& operator++() {
    advance();
    return *this;
  }

  Node const* ptr() const noexcept { return current_.ptr(); }
  Node const* operator->() const noexcept { return current_.ptr(); }
  Node const& operator*() const noexcept { return *current_; }
  // The current entry's key; the default key at the end.
  Key key() const { return current_ ? Key(current_->key()) : Traits::defaultKey(); }
  bool atEnd() const noexcept { return !current_; }
  explicit operator bool() const noexcept { return static_cast<bool>(current_); }
  // True when standing on an entry whose key is not the default key, the
  // one a walk that was not interrupted starts from.
  bool hasBookmark() const { return current_ && !Traits::equal(current_->key(), Traits::defaultKey()); }
  std::int32_t bucket() const noexcept { return bucket_; }
  std::uint32_t version() const noexcept { return version_; }
  Map const* map() const noexcept { return map_; }

  friend bool operator==(IteratorConst const& it, std::default_sentinel_t) noexcept { return it.atEnd(); }

 private:
  // The first entry after the current one in map order, the map having
  // changed since the iterator stood on it (the current node may have been
  // removed; the map may have grown).  A current node still in the map
  // gives its successor, even one with an equal key.
  Node* refind() {
    Node const* const at = current_.ptr();
    Key const& key = at->key();
    std::uint32_t const h = reversedHash(key);
    unsigned int const home = map_->bucketOf(h);
    bucket_ = static_cast<std::int32_t>(home);
    for (Node* cur = map_->bucketHead(home); cur; cur = VTable::linkOf(cur)) {
      if (cur == at) {
        if (Node* next = VTable::linkOf(cur)) return next;
        break;
      }
      std::uint32_t const ch = reversedHash(cur->key());
      if (ch > h || (ch == h && Traits::less(key, cur->key()))) return cur;
    }
    return VTable::node(map_->findNextBucketG(&bucket_));
  }

 protected:
  std::uint32_t version_ = 0;
  std::int32_t bucket_ = -1;
  Map const* map_ = nullptr;
  Ptr<Node> current_;
};

// The mutable twin: yields Node* and is what the owner's Del(Iterator&)
// removes through.  After such a removal the iterator still stands on the
// removed node (it holds it); advancing goes to the entry that followed it.
template <class Node, class Key, class Value>
class HashMap<Node, Key, Value>::Iterator : public IteratorConst {
 public:
  using Map = HashMap<Node, Key, Value>;

  Iterator() noexcept = default;
  explicit Iterator(Map& map) : IteratorConst(map) {}
  Iterator(Map& map, Key const& key) : IteratorConst(map, key) {}

  Iterator& operator++() {
    this->advance();
    return *this;
  }
  Node* ptr() const noexcept { return this->current_.ptr(); }
  Node* operator->() const noexcept { return this->current_.ptr(); }
  Node& operator*() const noexcept { return *this->current_; }
};

// The typed, standard-library flavour of Iterator: a std::input_iterator
// yielding Node&, compared with std::default_sentinel for the end, as used
// by range-for over a map.  Same position rules as Iterator.
template <class Node, class Key, class Value>
class HashMap<Node, Key, Value>::TIterator : public Iterator {
 public:
  using Map = HashMap<Node, Key, Value>;
  using iterator_concept = std::input_iterator_tag;
  using value_type = Node;
  using difference_type = std::ptrdiff_t;

  TIterator() noexcept = default;
  explicit TIterator(Map& map) : Iterator(map) {}
  TIterator(Map& map, Key const& key) : Iterator(map, key) {}

  TIterator& operator++() {
    this->advance();
    return *this;
  }
  void operator++(int) { this->advance(); }

  friend bool operator==(TIterator const& it, std::default_sentinel_t) noexcept { return it.atEnd(); }
};

template <class Node, class Key, class Value>
typename HashMap<Node, Key, Value>::TIterator HashMap<Node, Key, Value>::begin() {
  return TIterator(*this);
}

template <class Node, class Key, class Value>
typename HashMap<Node, Key, Value>::IteratorConst HashMap<Node, Key, Value>::begin() const {
  return IteratorConst(*this);
}

}  // namespace Kiv
