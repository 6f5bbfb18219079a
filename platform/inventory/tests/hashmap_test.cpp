#include <Inventory/SlotId.h>
#include <Kiv/HashMap.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace keys {

// A key that has `==` but no `<`, hashed through its value() (like a lane).
struct Lane {
  unsigned char v = 0;
  unsigned char value() const { return v; }
  bool operator==(Lane const&) const = default;
};

// A key whose owner supplies a coarse hash by ADL, so that different keys
// share reversed hashes and `<` has to order them.
struct Coarse {
  int v = 0;
  auto operator<=>(Coarse const&) const = default;
};
std::uint32_t kivHash(Coarse const& c) { return static_cast<std::uint32_t>(c.v / 10); }

// Every key hashes alike: one chain, however large the map.
struct Flat {
  int v = 0;
  auto operator<=>(Flat const&) const = default;
};
std::uint32_t kivHash(Flat const&) { return 0; }

}  // namespace keys

namespace {

using keys::Coarse;
using keys::Flat;
using keys::Lane;
using Kiv::Ptr;
using Kiv::String8;

// kMoves: the node also offers the moving link operations (an rvalue
// fwkHmNextIs and fwkHmNextTake), which the map then uses.
template <class K, bool kMoves = false>
class TestNode : public Kiv::PtrInterface {
 public:
  explicit TestNode(K key, int* deaths = nullptr) : key_(std::move(key)), deaths_(deaths) {}
  ~TestNode() override {
    if (deaths_) ++*deaths_;
  }
  K const& key() const { return key_; }
  Ptr<TestNode> const& fwkHmNext() const { return fwkHmNext_; }
  void fwkHmNextIs(Ptr<TestNode> const& next) { fwkHmNext_ = next; }
  void fwkHmNextIs(Ptr<TestNode>&& next) noexcept requires kMoves { fwkHmNext_ = std::move(next); }
  Ptr<TestNode> fwkHmNextTake() noexcept requires kMoves { return std::move(fwkHmNext_); }

 private:
  K key_;
  int* deaths_;
  Ptr<TestNode> fwkHmNext_;
};

template <class K>
using Map = Kiv::HashMap<TestNode<K>, K, bool>;
using ByteMap = Map<unsigned char>;

template <class K>
Ptr<TestNode<K>> insert(Map<K>& map, K key, int* deaths = nullptr) {
  return map.newMember(Kiv::make<TestNode<K>>(std::move(key), deaths));
}

template <class K>
void insertAll(Map<K>& map, std::vector<K> const& keys) {
  for (K const& k : keys) insert(map, k);
}

std::vector<unsigned char> bytes(std::initializer_list<int> values) {
  std::vector<unsigned char> out;
  for (int v : values) out.push_back(static_cast<unsigned char>(v));
  return out;
}

std::vector<unsigned char> byteRange(int from, int to) {
  std::vector<unsigned char> out;
  for (int v = from; v < to; ++v) out.push_back(static_cast<unsigned char>(v));
  return out;
}

template <class K>
std::vector<K> keysOf(Map<K> const& map) {
  std::vector<K> out;
  for (typename Map<K>::IteratorConst it(map); it; ++it) out.push_back(it.key());
  return out;
}

// Checks the placement and chain-order invariants node by node, and that
// the chains hold exactly members() nodes.
template <class K>
testing::AssertionResult wellFormed(Map<K> const& map) {
  unsigned int seen = 0;
  for (unsigned int b = 0; b < map.buckets(); ++b) {
    TestNode<K> const* prev = nullptr;
    for (TestNode<K> const* n = map.bucketHead(b); n; prev = n, n = n->fwkHmNext().ptr()) {
      ++seen;
      std::uint32_t const rh = Map<K>::reversedHash(n->key());
      if (map.bucketOf(rh) != b) return testing::AssertionFailure() << "node in bucket " << b;
      if (prev) {
        std::uint32_t const prevRh = Map<K>::reversedHash(prev->key());
        if (prevRh > rh || (prevRh == rh && !Kiv::HashTraits<K>::less(prev->key(), n->key()))) {
          return testing::AssertionFailure() << "chain " << b << " out of order";
        }
      }
    }
  }
  if (seen != map.members()) return testing::AssertionFailure() << seen << " linked, " << map.members();
  return testing::AssertionSuccess();
}

TEST(BitReverseTest, ReversesAllThirtyTwoBits) {
  static_assert(Kiv::bitReverse(1u) == 0x80000000u);
  EXPECT_EQ(Kiv::bitReverse(0u), 0u);
  EXPECT_EQ(Kiv::bitReverse(0x80000000u), 1u);
  EXPECT_EQ(Kiv::bitReverse(0x12345678u), 0x1e6a2c48u);
  EXPECT_EQ(Kiv::bitReverse(0xffffffffu), 0xffffffffu);
  EXPECT_EQ(Kiv::bitReverse(6u), 0x60000000u);
}

// --- Order -------------------------------------------------------------------

TEST(HashMapOrderTest, ByteKeysIterateByReversedHashWhateverTheInsertionOrder) {
  std::vector<unsigned char> const expected = bytes({0, 4, 2, 6, 1, 5, 3, 7});
  for (auto const& order :
       {bytes({0, 1, 2, 3, 4, 5, 6, 7}), bytes({7, 6, 5, 4, 3, 2, 1, 0}), bytes({3, 7, 0, 5, 2, 6, 1, 4})}) {
    ByteMap map;
    insertAll(map, order);
    EXPECT_EQ(keysOf(map), expected);
    EXPECT_EQ(map.members(), 8u);
    EXPECT_TRUE(wellFormed(map));
  }
}

TEST(HashMapOrderTest, OtherKeyTypes) {
  Map<unsigned int> ports;
  insertAll(ports, {1u, 2u, 3u});
  EXPECT_EQ(keysOf(ports), (std::vector<unsigned int>{2, 1, 3}));

  Map<Lane> lanes;  // no operator< on the key
  for (unsigned char v : bytes({11, 3, 7, 0, 9, 1, 5, 10, 2, 8, 6, 4})) insert(lanes, Lane{v});
  std::vector<int> laneOrder;
  for (Lane const& l : keysOf(lanes)) laneOrder.push_back(l.value());
  EXPECT_EQ(laneOrder, (std::vector<int>{0, 8, 4, 2, 10, 6, 1, 9, 5, 3, 11, 7}));
  EXPECT_TRUE(wellFormed(lanes));

  Map<Inventory::SlotId> slots;
  for (unsigned v : {1u, 2u, 3u, 4u}) insert(slots, Inventory::SlotId(v));
  std::vector<unsigned> slotOrder;
  for (auto const& s : keysOf(slots)) slotOrder.push_back(s.value());
  EXPECT_EQ(slotOrder, (std::vector<unsigned>{4, 2, 1, 3}));
}

TEST(HashMapOrderTest, GrowthKeepsOrderAndPlacement) {
  ByteMap map;
  insertAll(map, bytes({5, 0, 7, 2, 4, 1, 6, 3}));
  unsigned int const small = map.buckets();
  insertAll(map, byteRange(8, 256));
  EXPECT_GT(map.buckets(), small);
  EXPECT_TRUE(wellFormed(map));
  // Integer keys never share a reversed hash: the whole map is in strictly
  // ascending reversed-hash order.
  std::vector<unsigned char> all = keysOf(map);
  ASSERT_EQ(all.size(), 256u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](unsigned char a, unsigned char b) {
    return Kiv::bitReverse(a) < Kiv::bitReverse(b);
  }));
  for (int k = 8; k < 256; ++k) ASSERT_TRUE(map.deleteMember(map.find(static_cast<unsigned char>(k))));
  EXPECT_EQ(keysOf(map), bytes({0, 4, 2, 6, 1, 5, 3, 7}));
  EXPECT_TRUE(wellFormed(map));
}

TEST(HashMapOrderTest, EqualReversedHashesOrderByKeyAndEqualKeysByArrival) {
  Map<Coarse> map;
  for (int v : {15, 3, 25, 12, 7}) insert(map, Coarse{v});
  // hashes 0 (3, 7), 1 (12, 15), 2 (25); reversed: 0, 0x80000000, 0x40000000.
  std::vector<int> order;
  for (Coarse const& c : keysOf(map)) order.push_back(c.v);
  EXPECT_EQ(order, (std::vector<int>{3, 7, 25, 12, 15}));
  EXPECT_TRUE(wellFormed(map));

  Ptr<TestNode<Coarse>> first = map.find(Coarse{12});
  Ptr<TestNode<Coarse>> second = insert(map, Coarse{12});
  EXPECT_EQ(map.find(Coarse{12}), first.ptr());
  EXPECT_EQ(first->fwkHmNext(), second);

  // An iterator re-finding its place after a change still visits both.
  Map<Coarse>::IteratorConst it(map, Coarse{12});
  ASSERT_EQ(it.ptr(), first.ptr());
  insert(map, Coarse{40});
  ++it;
  EXPECT_EQ(it.ptr(), second.ptr());

  // Removing the entry it stands on must not send it back to an earlier
  // key of the same reversed hash.
  Map<Coarse>::IteratorConst last(map, Coarse{15});
  ASSERT_TRUE(map.deleteMember(map.find(Coarse{15})));
  ++last;
  EXPECT_TRUE(last.atEnd()) << "15 was the last entry";
}

// --- Membership ----------------------------------------------------------------

TEST(HashMapTest, FindAndDeleteMaintainCountAndVersion) {
  ByteMap map;
  EXPECT_EQ(map.find(3), nullptr);
  insertAll(map, byteRange(0, 20));
  EXPECT_EQ(map.version(), 20u);
  ASSERT_NE(map.find(17), nullptr);
  EXPECT_EQ(map.find(17)->key(), 17);
  EXPECT_EQ(map.find(20), nullptr);

  Ptr<TestNode<unsigned char>> n = map.find(17);
  EXPECT_TRUE(map.deleteMember(n));
  EXPECT_EQ(map.members(), 19u);
  EXPECT_EQ(map.version(), 21u);
  EXPECT_EQ(map.find(17), nullptr);
  EXPECT_EQ(n->references(), 1u);

  // Not a member (any more), or null: nothing changes.
  EXPECT_FALSE(map.deleteMember(n));
  EXPECT_FALSE(map.deleteMember(nullptr));
  EXPECT_EQ(map.version(), 21u);
  EXPECT_EQ(map.members(), 19u);

  // A removed node can go back in.
  map.newMember(n);
  EXPECT_EQ(map.find(17), n.ptr());
  EXPECT_TRUE(wellFormed(map));
}

TEST(HashMapTest, ARemovedNodeLetsGoOfItsSuccessor) {
  int deaths = 0;
  Map<Flat> map;
  Ptr<TestNode<Flat>> first = insert(map, Flat{1}, &deaths);
  insert(map, Flat{2}, &deaths);
  ASSERT_NE(first->fwkHmNext(), nullptr);
  ASSERT_TRUE(map.deleteMember(first));
  EXPECT_EQ(first->fwkHmNext(), nullptr);
  ASSERT_TRUE(map.deleteMember(map.find(Flat{2})));
  EXPECT_EQ(deaths, 1) << "2 must not be kept alive by the removed 1";
  map.newMember(first);  // and 1 can go back in
  EXPECT_EQ(map.find(Flat{1}), first.ptr());
}

TEST(HashMapTest, DestructionReleasesEveryMemberWithoutCascading) {
  constexpr int kMembers = 200000;
  int deaths = 0;
  Ptr<TestNode<Flat>> kept;
  {
    // One chain of 200000 nodes: releasing it recursively would overflow
    // the stack.  Descending keys make each insertion a new chain head.
    Map<Flat> map;
    for (int k = kMembers; k > 0; --k) insert(map, Flat{k}, &deaths);
    ASSERT_EQ(map.members(), static_cast<std::uint32_t>(kMembers));
    kept = map.find(Flat{7});
    EXPECT_EQ(deaths, 0);
  }
  EXPECT_EQ(deaths, kMembers - 1);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->fwkHmNext(), nullptr);
  kept = nullptr;
  EXPECT_EQ(deaths, kMembers);
}

TEST(HashMapDeathTest, InsertingALinkedNodeAsserts) {
  ByteMap map;
  auto a = Kiv::make<TestNode<unsigned char>>(1);
  a->fwkHmNextIs(Kiv::make<TestNode<unsigned char>>(2));
  EXPECT_DEATH(map.newMember(a), "Kiv/HashMap:333: assertion failed: t->fwkHmNext\\(\\) == 0");
}

TEST(HashMapTest, StringKeysOrderByReversedHashThenContent) {
  Map<String8> map;
  std::vector<String8> const words = {"port", "slot", "", "xcvr", "a", "b", "lane", "mdio", "smbus"};
  insertAll(map, words);
  std::vector<String8> expected = words;
  std::sort(expected.begin(), expected.end(), [](String8 const& a, String8 const& b) {
    return std::tuple(Kiv::bitReverse(a.hash()), a) < std::tuple(Kiv::bitReverse(b.hash()), b);
  });
  EXPECT_EQ(keysOf(map), expected);
  EXPECT_TRUE(wellFormed(map));

  // Lookup is by content, not by shared representation.
  String8 probe(std::string("xc") + "vr");
  ASSERT_FALSE(probe.sharesDataWith(words[3]));
  ASSERT_NE(map.find(probe), nullptr);
  EXPECT_EQ(map.find(probe)->key(), "xcvr");
  EXPECT_EQ(map.find("xcv"), nullptr);
}

TEST(HashMapTest, RangeForYieldsNodesInMapOrder) {
  static_assert(std::input_iterator<ByteMap::TIterator>);
  ByteMap map;
  insertAll(map, byteRange(0, 4));
  std::vector<int> order;
  for (TestNode<unsigned char>& n : map) order.push_back(n.key());
  EXPECT_EQ(order, (std::vector<int>{0, 2, 1, 3}));
  std::vector<int> constOrder;
  for (TestNode<unsigned char> const& n : std::as_const(map)) constOrder.push_back(n.key());
  EXPECT_EQ(constOrder, order);
}

// --- Iteration under change ------------------------------------------------------

class HashMapIteratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (unsigned char k : byteRange(0, 8)) insert(map_, k, &deaths_);
  }
  // Walks from the start, calling onKey at each entry before advancing.
  template <class F>
  std::vector<int> walk(F onKey) {
    std::vector<int> seen;
    for (ByteMap::Iterator it(map_); !it.atEnd(); ++it) {
      seen.push_back(it.key());
      onKey(it);
    }
    return seen;
  }
  void remove(int key) { ASSERT_TRUE(map_.deleteMember(map_.find(static_cast<unsigned char>(key)))); }

  int deaths_ = 0;
  ByteMap map_;
};

TEST_F(HashMapIteratorTest, RemovingTheCurrentEntryContinuesWithTheNext) {
  auto seen = walk([&](ByteMap::Iterator& it) {
    if (it.key() == 2 || it.key() == 5) map_.deleteMember(it.ptr());
  });
  EXPECT_EQ(seen, (std::vector<int>{0, 4, 2, 6, 1, 5, 3, 7}));
  EXPECT_EQ(keysOf(map_), bytes({0, 4, 6, 1, 3, 7}));
}

TEST_F(HashMapIteratorTest, EntriesRemovedAheadAreSkipped) {
  auto seen = walk([&](ByteMap::Iterator& it) {
    if (it.key() == 4) {
      remove(2);
      remove(7);
    }
  });
  EXPECT_EQ(seen, (std::vector<int>{0, 4, 6, 1, 5, 3}));
}

TEST_F(HashMapIteratorTest, InsertionsBeforeThePositionAreNotVisitedAfterItAre) {
  // At key 2 (reversed 0x40000000): 8 (0x10000000) sorts before it, 9
  // (0x90000000) after key 1.
  auto seen = walk([&](ByteMap::Iterator& it) {
    if (it.key() == 2) {
      insert(map_, static_cast<unsigned char>(8));
      insert(map_, static_cast<unsigned char>(9));
    }
  });
  EXPECT_EQ(seen, (std::vector<int>{0, 4, 2, 6, 1, 9, 5, 3, 7}));
}

TEST_F(HashMapIteratorTest, GrowthDuringIterationVisitsNothingTwice) {
  std::uint32_t const position = Kiv::bitReverse(6);
  auto seen = walk([&](ByteMap::Iterator& it) {
    if (it.key() == 6) insertAll(map_, byteRange(8, 200));
  });
  EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), seen.size());
  std::vector<int> expected;
  for (unsigned char k : keysOf(map_)) {
    if (k < 8 || Kiv::bitReverse(k) > position) expected.push_back(k);
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(HashMapIteratorTest, AnIteratorKeepsItsRemovedEntryAliveAndContinues) {
  ByteMap::Iterator it(map_, 5);
  ASSERT_EQ(it.key(), 5);
  remove(5);
  remove(3);  // the entry that followed 5
  EXPECT_EQ(deaths_, 1) << "only 3 is gone; the iterator holds 5";
  EXPECT_EQ(it.key(), 5);
  ++it;
  EXPECT_EQ(it.key(), 7);
  EXPECT_EQ(it.version(), map_.version());
  EXPECT_EQ(deaths_, 2);
}

TEST_F(HashMapIteratorTest, RemovingEachEntryThenAdvancingEmptiesInMapOrder) {
  std::vector<int> removed;
  for (ByteMap::Iterator it(map_); it; ++it) {
    removed.push_back(it.key());
    map_.deleteMember(it.ptr());
  }
  EXPECT_EQ(removed, (std::vector<int>{0, 4, 2, 6, 1, 5, 3, 7}));
  EXPECT_TRUE(map_.empty());
  EXPECT_EQ(deaths_, 8);
}

TEST_F(HashMapIteratorTest, EndIsStable) {
  ByteMap::IteratorConst it(map_, 7);
  ++it;
  EXPECT_TRUE(it.atEnd());
  EXPECT_EQ(it.bucket(), -1);
  ++it;
  EXPECT_TRUE(it.atEnd());
  EXPECT_EQ(it.ptr(), nullptr);
  EXPECT_EQ(it.key(), 0);

  ByteMap empty;
  ByteMap::IteratorConst none(empty);
  EXPECT_TRUE(none.atEnd());
  EXPECT_EQ(none.bucket(), -1);
}

TEST(HashMapLowerBoundTest, StandsOnTheKeyOrTheFirstEntryAfterIt) {
  ByteMap sparse;  // grown to 16 buckets, then thinned to two members
  insertAll(sparse, byteRange(0, 16));
  for (int k = 1; k < 15; ++k) ASSERT_TRUE(sparse.deleteMember(sparse.find(static_cast<unsigned char>(k))));
  ASSERT_EQ(keysOf(sparse), bytes({0, 15}));
  ASSERT_GE(sparse.buckets(), 16u);

  ByteMap gaps;
  insertAll(gaps, bytes({0, 1, 2, 4, 5, 6, 7}));  // order 0 4 2 6 1 5 7

  struct Case {
    ByteMap const* map;
    int key;
    std::optional<int> expected;
  } const cases[] = {
      {&gaps, 2, 2},                 // present
      {&gaps, 3, 7},                 // absent, next in its own chain or beyond
      {&gaps, 7, 7},                 // present, last
      {&sparse, 1, 15},              // absent, past empty buckets
      {&sparse, 0, 0},               // present, first
      {&sparse, 255, std::nullopt},  // sorts after everything
  };
  for (Case const& c : cases) {
    ByteMap::IteratorConst it(*c.map, static_cast<unsigned char>(c.key));
    SCOPED_TRACE(c.key);
    if (!c.expected) {
      EXPECT_TRUE(it.atEnd());
      EXPECT_EQ(it.bucket(), -1);
      continue;
    }
    ASSERT_FALSE(it.atEnd());
    EXPECT_EQ(it.key(), *c.expected);
    EXPECT_EQ(static_cast<unsigned int>(it.bucket()), c.map->bucketOf(ByteMap::reversedHash(it.key())));
    EXPECT_EQ(it.version(), c.map->version());
  }
}

TEST(HashMapBookmarkTest, TrueOnlyOnEntriesWithANonDefaultKey) {
  ByteMap bytesMap;
  insertAll(bytesMap, bytes({0, 4}));
  ByteMap::IteratorConst b(bytesMap);
  EXPECT_FALSE(b.hasBookmark());  // key 0
  ++b;
  EXPECT_TRUE(b.hasBookmark());  // key 4
  ++b;
  EXPECT_FALSE(b.hasBookmark());  // end

  Map<Inventory::SlotId> slots;  // the default slot identifier is 1
  insert(slots, Inventory::SlotId(1));
  insert(slots, Inventory::SlotId(2));
  EXPECT_FALSE(Map<Inventory::SlotId>::IteratorConst(slots, Inventory::SlotId(1)).hasBookmark());
  EXPECT_TRUE(Map<Inventory::SlotId>::IteratorConst(slots, Inventory::SlotId(2)).hasBookmark());

  Map<String8> strings;
  insertAll(strings, {String8(""), String8("a")});
  EXPECT_FALSE(Map<String8>::IteratorConst(strings, "").hasBookmark());
  EXPECT_TRUE(Map<String8>::IteratorConst(strings, "a").hasBookmark());
}

// --- Removal by key and insertion at a found position ------------------------
//
// Run over both link shapes: nodes whose links can only be copied (every
// relink takes and drops references) and nodes that move them
// (TestNode<K, true>: relinking changes no count).
// Either way every member must end with exactly the map's reference.

template <class NodeT>
class HashMapTakeTest : public testing::Test {
 protected:
  using Node = NodeT;
  using M = Kiv::HashMap<Node, Coarse, bool>;

  Ptr<Node> add(int v) { return map_.newMember(Kiv::make<Node>(Coarse{v}, &deaths_)); }
  static std::vector<int> keysOf(M const& map) {
    std::vector<int> out;
    for (typename M::IteratorConst it(map); it; ++it) out.push_back(it.key().v);
    return out;
  }
  std::vector<int> keys() const { return keysOf(map_); }
  // The order newMember gives these keys.
  static std::vector<int> orderOf(std::vector<int> const& values) {
    M reference;
    for (int v : values) reference.newMember(Kiv::make<Node>(Coarse{v}));
    return keysOf(reference);
  }
  // Chains in order, counted, and each member held by the map alone.
  testing::AssertionResult consistent() const {
    unsigned int seen = 0;
    for (unsigned int b = 0; b < map_.buckets(); ++b) {
      Node const* prev = nullptr;
      for (Node const* n = map_.bucketHead(b); n; prev = n, n = n->fwkHmNext().ptr()) {
        ++seen;
        if (map_.bucketOf(M::reversedHash(n->key())) != b) return testing::AssertionFailure() << "misplaced";
        if (prev &&
            !(M::reversedHash(prev->key()) < M::reversedHash(n->key()) ||
              (M::reversedHash(prev->key()) == M::reversedHash(n->key()) && !(n->key() < prev->key())))) {
          return testing::AssertionFailure() << "chain " << b << " out of order";
        }
        if (n->references() != 1)
          return testing::AssertionFailure() << n->key().v << " has " << n->references();
      }
    }
    if (seen != map_.members()) return testing::AssertionFailure() << seen << " linked, " << map_.members();
    return testing::AssertionSuccess();
  }

  int deaths_ = 0;
  M map_;
};

template <class N>
concept TakesLinks = requires(N& n) {
  n.fwkHmNextTake();
};
static_assert(TakesLinks<TestNode<Coarse, true>> && !TakesLinks<TestNode<Coarse>>);
using LinkShapes = testing::Types<TestNode<Coarse>, TestNode<Coarse, true>>;
TYPED_TEST_SUITE(HashMapTakeTest, LinkShapes);

TYPED_TEST(HashMapTakeTest, TakeKeyUnlinksHeadMiddleAndTailAndHandsOverTheMapsReference) {
  // 10..14 share one reversed hash: one chain ordered by key.
  for (int v : {12, 10, 14, 11, 13, 25}) this->add(v);
  for (int v : {10, 12, 14}) {  // the head, then a middle node, then the tail of the chain
    std::uint32_t const version = this->map_.version();
    Ptr<typename TestFixture::Node> out = this->map_.takeKey(Coarse{v});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->key().v, v);
    EXPECT_EQ(out->references(), 1u) << "the map's reference, handed over";
    EXPECT_EQ(out->fwkHmNext(), nullptr);
    EXPECT_EQ(this->map_.version(), version + 1);
    EXPECT_TRUE(this->consistent());
  }
  EXPECT_EQ(this->deaths_, 3);
  EXPECT_EQ(this->keys(), this->orderOf({11, 13, 25}));
  EXPECT_EQ(this->map_.members(), 3u);

  std::uint32_t const version = this->map_.version();
  EXPECT_FALSE(this->map_.takeKey(Coarse{10}));  // absent: nothing changes
  EXPECT_EQ(this->map_.version(), version);
  EXPECT_TRUE(this->consistent());
}

TYPED_TEST(HashMapTakeTest, TakeMemberFindsByIdentityAndRefusesStrangers) {
  Ptr<typename TestFixture::Node> const kept = this->add(11);
  this->add(12);
  auto const stranger = Kiv::make<typename TestFixture::Node>(Coarse{12});
  EXPECT_FALSE(this->map_.takeMember(stranger.ptr())) << "an equal key is not the member";
  EXPECT_FALSE(this->map_.takeMember(nullptr));
  Ptr<typename TestFixture::Node> const out = this->map_.takeMember(kept.ptr());
  EXPECT_EQ(out, kept);
  EXPECT_EQ(kept->references(), 2u);  // ours and the one handed over
  EXPECT_FALSE(this->map_.takeMember(kept.ptr())) << "no longer a member";
  EXPECT_EQ(this->keys(), (std::vector<int>{12}));
  EXPECT_TRUE(this->consistent());
}

TYPED_TEST(HashMapTakeTest, InsertionAtAFoundPositionMatchesNewMember) {
  using M = typename TestFixture::M;
  using Node = typename TestFixture::Node;
  // Head, middle and tail of the 10s chain, a chain of its own, and enough
  // keys to make the map grow on the way.
  for (int v : {13, 11, 15, 10, 12, 14, 16, 40, 50, 60, 70}) {
    typename M::InsertPosition pos;
    ASSERT_EQ(this->map_.findForInsert(Coarse{v}, &pos), nullptr);
    this->map_.newMemberAt(pos, Kiv::make<Node>(Coarse{v}, &this->deaths_));
    ASSERT_TRUE(this->consistent()) << v;
  }
  EXPECT_EQ(this->keys(), this->orderOf({10, 11, 12, 13, 14, 15, 16, 40, 50, 60, 70}));

  // A present key is found, and nothing is recorded for it.
  typename M::InsertPosition pos;
  Node* const found = this->map_.findForInsert(Coarse{12}, &pos);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->key().v, 12);

  // A position made stale by a change in between is not trusted.
  ASSERT_EQ(this->map_.findForInsert(Coarse{17}, &pos), nullptr);
  ASSERT_TRUE(this->map_.takeKey(Coarse{16}));
  this->map_.newMemberAt(pos, Kiv::make<Node>(Coarse{17}, &this->deaths_));
  EXPECT_TRUE(this->consistent());
  EXPECT_EQ(this->keys(), this->orderOf({10, 11, 12, 13, 14, 15, 17, 40, 50, 60, 70}));
}

}  // namespace
