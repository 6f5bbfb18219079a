/*
 * Delivers value changes through an intrusive doubly linked list. The notifier's valueIs copies
 * the list into a counted snapshot and calls from that copy, so callbacks may link or unlink
 * notifiees without disturbing the walk. A thread-local depth is raised around each callback and
 * read through expectDepth.
 */
#include "Plain.h"

#include <memory>

namespace vantro::bench {

namespace {
thread_local int tExpectDepth = 0;

// Marks the callbacks of a dispatch as expected to throw only into the
// dispatch that called them.
struct ExpectScope {
  ExpectScope() noexcept { ++tExpectDepth; }
  ~ExpectScope() { --tExpectDepth; }
};
}  // namespace

int expectDepth() noexcept { return tExpectDepth; }

void PlainStore::valueIs(std::uint32_t v) { value = v; }

PlainNotifiee::PlainNotifiee() = default;

PlainNotifiee::~PlainNotifiee() { notifierIs(nullptr); }

// Unlinks first, so passing the current notifier again moves this notifiee to the tail.
void PlainNotifiee::notifierIs(PlainNotifier* n) {
  if (notifier_) {
    (prev_ ? prev_->next_ : notifier_->head_) = next_;
    (next_ ? next_->prev_ : notifier_->tail_) = prev_;
    --notifier_->count_;
    next_ = prev_ = nullptr;
  }
  notifier_ = n;
  if (n) {
    // next_ is already null here, from construction or from the unlink above.
    prev_ = n->tail_;
    (prev_ ? prev_->next_ : n->head_) = this;
    n->tail_ = this;
    ++n->count_;
  }
}

PlainNotifier::~PlainNotifier() {
  while (head_) head_->notifierIs(nullptr);
}

// The snapshot: inline room for sixteen, the heap beyond.
struct Snapshot {
  static constexpr std::size_t kInline = 16;
  PlainNotifiee* inline_[kInline];
  std::unique_ptr<PlainNotifiee*[]> heap;
  PlainNotifiee** at = inline_;
  std::size_t size = 0;

  explicit Snapshot(std::size_t n) {
    if (n > kInline) {
      heap.reset(new PlainNotifiee*[n]);
      at = heap.get();
    }
  }
  ~Snapshot() {
    for (std::size_t i = 0; i < size; ++i)
      if (--at[i]->refs_ == 0) delete at[i];
  }
};

void PlainNotifier::valueIs(std::uint32_t v) {
  if (v == value_) return;
  // Stored before any callback runs, so callbacks read the new value.
  value_ = v;
  if (!head_) return;
  Snapshot s(count_);
  for (PlainNotifiee* n = head_; n; n = n->next_) {
    ++n->refs_;
    s.at[s.size++] = n;
  }
  PlainNotifiee* const* const end = s.at + s.size;
  for (PlainNotifiee* const* p = s.at; p != end; ++p) {
    PlainNotifiee* const n = *p;
    if (n->refs_ == 1) continue;  // released while the dispatch ran
    // Opened outside the try, so the depth is still raised while the exception handler runs.
    ExpectScope scope;
    try {
      n->onValue();
    } catch (...) {
      n->onNotificationException(kValueAttr);
    }
  }
}

}  // namespace vantro::bench
