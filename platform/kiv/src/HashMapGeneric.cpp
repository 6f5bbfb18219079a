#include <Kiv/HashMapGeneric.h>

#include <bit>
#include <new>

namespace Kiv {

namespace {

// Bucket index as the signed value iterators keep.
std::int32_t asIndex(unsigned int i) noexcept { return static_cast<std::int32_t>(i); }

}  // namespace

static_assert(HashMapGeneric::kInlineBuckets == 4, "shift_'s initial value is 32 - log2(kInlineBuckets)");

HashMapGeneric::HashMapGeneric(unsigned int buckets) : bucket_(inlineBuckets_) {
  if (buckets <= kInlineBuckets) return;
  unsigned int b = buckets >= kMaxBuckets ? kMaxBuckets : std::bit_ceil(buckets);
  bucket_ = new void*[b]();
  buckets_ = b;
  shift_ = 32 - static_cast<unsigned int>(std::countr_zero(b));
}

HashMapGeneric::~HashMapGeneric() { bucketArrayDel(); }

void HashMapGeneric::bucketArrayDel() noexcept {
  if (bucket_ != inlineBuckets_) delete[] bucket_;
  bucket_ = inlineBuckets_;
  for (void*& b : inlineBuckets_) b = nullptr;
  buckets_ = kInlineBuckets;
  shift_ = 30;
}

void HashMapGeneric::bucketHeadIs(HashMapVTableGeneric const& vt, unsigned int i, void* node) {
  void* old = bucket_[i];
  if (node) vt.retain(node);
  bucket_[i] = node;
  if (old) vt.release(old);
}

void HashMapGeneric::maybeGrowG(HashMapVTableGeneric const& vt, std::size_t, unsigned int) {
  if (members_ <= buckets_ || buckets_ >= kMaxBuckets) return;
  unsigned int const grownCount = buckets_ * 2;
  void** grown = new (std::nothrow) void*[grownCount]();
  if (!grown) return;
  unsigned int const grownShift = shift_ - 1;
  // Old bucket i becomes buckets 2i and 2i+1, told apart by the next bit of
  // the reversed hash.  The chain is sorted by reversed hash, so its 2i part
  // is a prefix: cut the chain before its first 2i+1 node.
  for (unsigned int i = 0; i < buckets_; ++i) {
    void* const head = bucket_[i];
    void* prev = nullptr;
    void* cur = head;
    while (cur && ((std::uint64_t{vt.hash(cur)} >> grownShift) & 1u) == 0) {
      prev = cur;
      cur = vt.next(cur);
    }
    if (prev) {
      grown[2 * i] = head;  // the old head's reference moves over
      if (cur) {
        // prev's reference on cur becomes the new head's: take the head's
        // first so that cutting the link cannot drop cur to zero.
        vt.retain(cur);
        vt.setNext(prev, nullptr);
      }
    }
    grown[2 * i + 1] = cur;  // when prev is null, cur is the old head
  }
  if (bucket_ != inlineBuckets_) delete[] bucket_;
  for (void*& b : inlineBuckets_) b = nullptr;
  bucket_ = grown;
  buckets_ = grownCount;
  shift_ = grownShift;
}

bool HashMapGeneric::deleteMemberG(HashMapVTableGeneric const& vt, std::size_t, unsigned int,
                                   std::uint32_t reversedHash, void* node) {
  if (!node) return false;
  unsigned int const b = bucketOf(reversedHash);
  void* prev = nullptr;
  for (void* cur = bucket_[b]; cur; prev = cur, cur = vt.next(cur)) {
    if (cur != node) continue;
    void* const next = vt.next(cur);
    // Hold the node while it is unlinked, so that no release below can
    // destroy it before the structure is consistent again.
    vt.retain(cur);
    if (prev) {
      vt.setNext(prev, next);
    } else {
      bucketHeadIs(vt, b, next);
    }
    vt.setNext(cur, nullptr);
    --members_;
    ++version_;
    vt.release(cur);  // may be the last reference: the map is consistent by now
    return true;
  }
  return false;
}

void* HashMapGeneric::findNextG(HashMapVTableGeneric const& vt, std::size_t, unsigned int, void const* node,
                                std::int32_t* bucket, void const* key) const {
  std::int32_t b = -1;
  void* found = nullptr;
  if (node) {
    std::uint32_t const h = vt.hash(node);
    unsigned int const home = bucketOf(h);
    for (void* cur = bucket_[home]; cur; cur = vt.next(cur)) {
      if (key && cur == node) {
        // Still a member: its successor, which may share its key.
        found = vt.next(cur);
        break;
      }
      std::uint32_t const ch = vt.hash(cur);
      if (ch > h || (ch == h && vt.keyLessThan(key, cur))) {
        found = cur;
        break;
      }
    }
    b = asIndex(home);
  }
  if (!found) found = findNextBucketG(&b);
  if (bucket) *bucket = b;
  return found;
}

void HashMapGeneric::emptyAllBucketsG(HashMapVTableGeneric const& vt, std::size_t, unsigned int) {
  if (members_ != 0) ++version_;
  members_ = 0;
  for (unsigned int i = 0; i < buckets_; ++i) {
    void* cur = bucket_[i];
    bucket_[i] = nullptr;  // its reference is now ours, in `cur`
    while (cur) {
      // Detach the successor before letting go of cur, so that releasing
      // cur never cascades down the rest of the chain.
      void* const next = vt.next(cur);
      if (next) vt.retain(next);
      vt.setNext(cur, nullptr);
      vt.release(cur);
      cur = next;
    }
  }
}

}  // namespace Kiv
