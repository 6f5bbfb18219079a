// The type-independent half of the runtime's keyed collection: the bucket
// array, its counters and the operations that do not need to know the node
// or key type.  The typed half is Kiv::HashMap (<Kiv/HashMap.h>), which most
// code should use instead.
//
// Data model.  Entries are counted nodes (Kiv::PtrInterface) linked in
// singly linked bucket chains.  Every link is a strong reference, and each
// bucket head holds one reference on its chain's first node, so a map keeps
// all its nodes alive.  B, the number of buckets, is always a power of two.
//
// Ordering invariants (kept by every operation, relied on by iterators):
//   1. A node with reversed hash rh lives in bucket rh >> (32 - log2(B)).
//   2. Each chain is sorted by ascending reversed hash, equal reversed hashes
//      by ascending key.
// Together they make the map's order (bucket by bucket, chain by chain) the
// ascending order of (reversed hash, key) at every B: doubling B splits each
// chain into two chains that are already sorted, and iteration order never
// changes when the map grows.
//
// Nodes are passed to the generic code as void*, pointing at the node type
// the typed map was instantiated with.  The generic code never looks inside
// a node: it reaches hashes, keys, links and reference counts only through
// the map type's descriptor (HashMapVTableGeneric).  The link position
// argument of the generic operations names where the node's link lives,
// for diagnostics; this runtime does not read memory through it.
//
// Threads: a map is used by one thread at a time.  Errors: none of these
// operations throws, except for what a node's own code (key comparison,
// zeroReferencesIs when its last reference goes) throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kiv {

namespace internal {

// The bits of each byte value in reverse order.
struct BitReverseTable {
  unsigned char byte[256];
  constexpr BitReverseTable() : byte() {
    for (unsigned v = 0; v < 256; ++v) {
      unsigned r = 0;
      for (unsigned b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
      byte[v] = static_cast<unsigned char>(r);
    }
  }
};
inline constexpr BitReverseTable kBitReverseTable{};

}  // namespace internal

// Reverses the order of the 32 bits of v: bit 0 becomes bit 31.  Every
// chain walk computes it once per node; small hashes (byte keys, lane and
// slot numbers) cost one table read.
constexpr std::uint32_t bitReverse(std::uint32_t v) noexcept {
  auto const& t = internal::kBitReverseTable.byte;
  if (v < 256) return std::uint32_t{t[v]} << 24;
  return (std::uint32_t{t[v & 255u]} << 24) | (std::uint32_t{t[(v >> 8) & 255u]} << 16) |
         (std::uint32_t{t[(v >> 16) & 255u]} << 8) | std::uint32_t{t[v >> 24]};
}

// Per-map-type descriptor: how the generic code sees the nodes.  One
// instance per map type (Kiv::HashMapVTable<Node, Key>::kivVTable()),
// created on first use and never freed, so that maps destroyed during
// static destruction still find it.  Descriptors are stateless as far as
// the map is concerned and may be shared by any number of maps.
class HashMapVTableGeneric {
 public:
  HashMapVTableGeneric(HashMapVTableGeneric const&) = delete;
  HashMapVTableGeneric& operator=(HashMapVTableGeneric const&) = delete;

  // The node's reversed hash (bitReverse of its key's hash).
  virtual std::uint32_t hash(void const* node) const = 0;
  // True when *key equals the node's key; `key` points at a key object.
  virtual bool keyEquals(void const* key, void const* node) const = 0;
  // True when *key orders before the node's key.  A null key is less than
  // every node.
  virtual bool keyLessThan(void const* key, void const* node) const = 0;
  // Assigns the node's link with reference counting: takes a reference on
  // `next` (may be null) and releases the one on the previous successor.
  virtual void setNext(void* node, void* next) const = 0;

  // Runtime-internal operations, after the four above.
  // The node's current successor (borrowed, may be null).
  virtual void* next(void const* node) const noexcept = 0;
  // Takes one reference on the node.
  virtual void retain(void* node) const noexcept = 0;
  // Releases one reference; the node is destroyed when it was the last.
  virtual void release(void* node) const = 0;

 protected:
  HashMapVTableGeneric() noexcept = default;
  // Descriptors are never destroyed through this base.
  ~HashMapVTableGeneric() = default;
};

class HashMapGeneric {
 public:
  // The largest bucket count growth goes to (bucket indexes stay well
  // inside the signed 32-bit range iterators keep them in).
  static constexpr unsigned int kMaxBuckets = 1u << 30;

  // The bucket array of a small map lives inside the map object: up to
  // kInlineBuckets buckets (and so members, see maybeGrowG) take no
  // allocation at all.
  static constexpr unsigned int kInlineBuckets = 4;

  // An empty map with `buckets` rounded up to a power of two, and at least
  // kInlineBuckets (the typed map passes 1).  A map of kInlineBuckets or
  // fewer buckets allocates nothing.
  explicit HashMapGeneric(unsigned int buckets);
  // Frees the bucket array.  The chains must have been released already
  // (emptyAllBucketsG): the generic part cannot release nodes without the
  // descriptor.
  ~HashMapGeneric();
  HashMapGeneric(HashMapGeneric const&) = delete;
  HashMapGeneric& operator=(HashMapGeneric const&) = delete;

  // Incremented by every insertion and removal; iterators compare it to
  // notice that the map changed under them.  Wraps after 2^32 changes.
  std::uint32_t version() const noexcept { return version_; }
  std::uint32_t members() const noexcept { return members_; }
  bool empty() const noexcept { return members_ == 0; }
  // B, a power of two.
  unsigned int buckets() const noexcept { return buckets_; }
  // Head of bucket i's chain (borrowed; null when the chain is empty).
  // Requires i < buckets().
  void* bucket(unsigned int i) const noexcept { return bucket_[i]; }
  // The bucket array itself: buckets() chain heads, each owning one
  // reference.  Read-only for everyone but the map.
  void* const* bucketArray() const noexcept { return bucket_; }
  // The bucket a node with this reversed hash lives in: its top log2(B) bits.
  unsigned int bucketOf(std::uint32_t reversedHash) const noexcept {
    return static_cast<unsigned int>(std::uint64_t{reversedHash} >> shift_);
  }

  // Doubles B once when the map holds more members than buckets, splitting
  // each chain in place (order is unchanged).  Called after every insertion,
  // this keeps the members at most B.  Growth is an optimisation: when
  // the larger array cannot be allocated the map simply stays as it is.
  // `reserved` is passed through by callers as 0.
  void maybeGrowG(HashMapVTableGeneric const& vt, std::size_t linkPosition, unsigned int reserved);

  // Unlinks `node` (found by identity in the chain of its reversed hash),
  // releases the chain's reference on it, clears the node's own link (a
  // removed node keeps nothing alive and can be inserted again), decrements
  // the count and increments the version.  Returns false, changing nothing,
  // when the node is not in that chain.
  bool deleteMemberG(HashMapVTableGeneric const& vt, std::size_t linkPosition, unsigned int reserved,
                     std::uint32_t reversedHash, void* node);

  // With a null `node`: the first node of the map, or null; *bucket (when
  // `bucket` is not null) becomes its bucket, -1 for none.
  // With a node: the first node after position (hash(node), *key) in map
  // order, or null at the end, with *bucket likewise.  The node may have
  // been removed from the map since (the caller keeps it alive); its bucket
  // is recomputed from its hash, so the map may also have grown.  When the
  // node is still a member, the result is its successor even among nodes
  // with equal keys.  A null `key` means the position just before the
  // node's reversed hash: the first node whose reversed hash is not below it.
  void* findNextG(HashMapVTableGeneric const& vt, std::size_t linkPosition, unsigned int reserved,
                  void const* node, std::int32_t* bucket, void const* key) const;

  // The head of the first non-empty bucket after *bucket (-1 starts at
  // bucket 0), setting *bucket to it; null and *bucket -1 when there is none.
  void* findNextBucketG(std::int32_t* bucket) const noexcept {
    std::uint32_t const n = buckets_;
    for (std::uint32_t i = *bucket < 0 ? 0u : static_cast<std::uint32_t>(*bucket) + 1; i < n; ++i) {
      if (void* head = bucket_[i]) {
        *bucket = static_cast<std::int32_t>(i);
        return head;
      }
    }
    *bucket = -1;
    return nullptr;
  }

  // Releases every chain, node by node (no recursion however long a chain
  // is), clearing each node's link; leaves every bucket empty and the count
  // 0, and increments the version when anything was removed.  Keeps B.
  void emptyAllBucketsG(HashMapVTableGeneric const& vt, std::size_t linkPosition, unsigned int reserved);

 protected:
  // Insertion is done by the typed map, which walks and links the chain
  // itself; these are its hooks.
  void versionInc() noexcept { ++version_; }
  void membersInc() noexcept { ++members_; }
  void membersDec() noexcept { --members_; }
  // Bucket i's head slot, for the typed map's own linking and unlinking:
  // whoever stores a node there hands it one reference, whoever takes one
  // out takes that reference with it.
  void*& bucketSlot(unsigned int i) noexcept { return bucket_[i]; }
  // True when the next insertion makes the map grow (see maybeGrowG).
  bool wantsGrowth() const noexcept { return members_ > buckets_ && buckets_ < kMaxBuckets; }
  // Makes `node` (may be null) the head of bucket i, taking a reference on
  // it and releasing the previous head's.
  void bucketHeadIs(HashMapVTableGeneric const& vt, unsigned int i, void* node);
  // Frees the bucket array (the chains must be empty) and leaves the map
  // with its inline buckets.
  void bucketArrayDel() noexcept;

 private:
  std::uint32_t version_ = 0;
  std::uint32_t members_ = 0;
  unsigned int buckets_ = kInlineBuckets;
  unsigned int shift_ = 30;  // 32 - log2(B)
  void** bucket_;
  // The first bucket array lives here; bucket_ points at it until growth.
  void* inlineBuckets_[kInlineBuckets] = {};
};

}  // namespace Kiv
