#include <Kiv/Exception.h>
#include <Kiv/Ptr.h>

#include <cstddef>
#include <mutex>
#include <new>

namespace Kiv {

void PtrInterface::hasNotificationActiveIs(bool active) { notificationActiveBitIs(active); }
unsigned int PtrInterface::kivAuditErrors(unsigned int) const { return 0; }
unsigned int PtrInterface::auditErrors(unsigned int level) const { return kivAuditErrors(level); }
void PtrInterface::isNondestructingIs(bool nondestructing) { bitIs(kNondestructingBit, nondestructing); }
void PtrInterface::zeroReferencesIs(bool) {}
KivType const* PtrInterface::fwkType() const { return nullptr; }

void PtrInterface::handleZeroRef() {
  // Hold a temporary reference while the object hears about it, so that
  // references taken and dropped by observers cannot re-enter here.
  internal::addToWord(refWord_, 1);
  try {
    zeroReferencesIs(true);
  } catch (...) {
    // Nowhere to go: the last release happens in counted pointers'
    // destructors, where an exception would end the process, and an
    // object left behind at zero references could never be freed.  The
    // observers have had their chance (onNotificationException); the
    // object goes as it would have.
  }
  std::uint32_t const word = internal::subFromWord(refWord_, 1);
  if ((word & kCountMask) == 0 && (word & kNondestructingBit) == 0) {
    // The destructor runs with one reference held on the object's behalf,
    // so that counted pointers taken and dropped while it tears down
    // (observers told of the last changes, for example) never bring the
    // count back to zero and destroy it a second time.
    internal::addToWord(refWord_, 1);
    delete this;
  }
}

namespace {

// Counted objects up to kPoolLimit bytes (collection nodes, value wrappers,
// and the attribute log's adapters and notifiees, which a full sync makes
// by the thousand) are carved from blocks instead of taking one heap
// allocation each.  Sizes are rounded up to 16-byte classes; each class
// keeps a free list per thread, threaded through the free chunks' first
// word, and refills it from a list shared by all threads (chunks a
// finished thread left) or from a new block.  Blocks are never returned to
// the heap: their chunks are reused for the process's lifetime.  The
// limit leaves the large flows of slots and transceivers to the heap: they
// live only until their sync is sent, and pooled they would stay held
// after every sync.  An object may die on
// another thread than the one that made it; its chunk simply joins the
// dying thread's list.  Builds with AddressSanitizer keep one heap
// allocation per object, so that every use after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif
#else
constexpr bool kPooled = true;
#endif

constexpr std::size_t kGranule = 16;
constexpr std::size_t kPoolLimit = 256;
constexpr std::size_t kClasses = kPoolLimit / kGranule;
// Classes up to kSmallLimit take 4 KB blocks; larger ones blocks of
// kLargeBlockChunks chunks, so that a class a process uses a few times (a
// directory's adapter) holds little more than it uses.
constexpr std::size_t kSmallLimit = 128;
constexpr std::size_t kBlockBytes = 4096;
constexpr std::size_t kLargeBlockChunks = 4;

struct FreeChunk {
  FreeChunk* next;
};

// Chunks given back by threads that have ended, per class.
struct SharedLists {
  std::mutex mutex;
  FreeChunk* head[kClasses] = {};
};

SharedLists& sharedLists() {
  static SharedLists* const lists = new SharedLists;  // never freed: used until the process ends
  return *lists;
}

// Trivially destructible, so that it stays usable after the thread's
// flush (objects released by later thread-exit or static destructors).
struct ThreadLists {
  FreeChunk* head[kClasses];
  bool flushed;
};
[[gnu::tls_model("initial-exec")]] constinit thread_local ThreadLists threadLists{};

// Hands the thread's free chunks to the shared lists when the thread ends.
struct ThreadFlush {
  bool armed = false;
  ~ThreadFlush() {
    SharedLists& shared = sharedLists();
    std::lock_guard<std::mutex> lock(shared.mutex);
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (FreeChunk* f = threadLists.head[c]) {
        threadLists.head[c] = f->next;
        f->next = shared.head[c];
        shared.head[c] = f;
      }
    }
    threadLists.flushed = true;
  }
};
thread_local ThreadFlush threadFlush;

std::size_t classOf(std::size_t size) noexcept { return (size + kGranule - 1) / kGranule - 1; }

[[gnu::noinline]] void* refill(std::size_t c) {
  std::size_t const chunk = (c + 1) * kGranule;
  SharedLists& shared = sharedLists();
  if (threadLists.flushed) {
    // The thread is ending: serve from the shared lists directly.
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (FreeChunk* f = shared.head[c]) {
      shared.head[c] = f->next;
      return f;
    }
    return ::operator new(chunk);  // rare; such a chunk still returns to a pool
  }
  if (!threadFlush.armed) threadFlush.armed = true;  // registers the thread's flush
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (FreeChunk* f = shared.head[c]) {
      // Adopt the whole list.
      shared.head[c] = nullptr;
      threadLists.head[c] = f->next;
      return f;
    }
  }
  std::size_t const bytes = chunk <= kSmallLimit ? kBlockBytes : kLargeBlockChunks * chunk;
  auto* const block = static_cast<unsigned char*>(::operator new(bytes));
  std::size_t const n = bytes / chunk;
  // Chunk 0 is the caller's; 1..n-1 become the free list, in address order.
  FreeChunk* list = threadLists.head[c];
  for (std::size_t i = n; i-- > 1;) {
    auto* f = reinterpret_cast<FreeChunk*>(block + i * chunk);
    f->next = list;
    list = f;
  }
  threadLists.head[c] = list;
  return block;
}

}  // namespace

void* VFPtrInterface::operator new(std::size_t size) {
  if (!kPooled || size > kPoolLimit || size == 0) return ::operator new(size);
  std::size_t const c = classOf(size);
  if (FreeChunk* f = threadLists.head[c]; f && !threadLists.flushed) {
    threadLists.head[c] = f->next;
    return f;
  }
  return refill(c);
}

void VFPtrInterface::operator delete(void* p, std::size_t size) noexcept {
  if (!p) return;
  if (kPooled && size != 0 && size <= kPoolLimit) {
    std::size_t const c = classOf(size);
    auto* const f = static_cast<FreeChunk*>(p);
    if (!threadLists.flushed) {
      f->next = threadLists.head[c];
      threadLists.head[c] = f;
    } else {
      SharedLists& shared = sharedLists();
      std::lock_guard<std::mutex> lock(shared.mutex);
      f->next = shared.head[c];
      shared.head[c] = f;
    }
    return;
  }
#if defined(__cpp_sized_deallocation)
  ::operator delete(p, size);
#else
  (void)size;  // compilers without sized deallocation (clang by default)
  ::operator delete(p);
#endif
}

void throwNullValidPtr() { throwRangeException("null ValidPtr"); }

}  // namespace Kiv
