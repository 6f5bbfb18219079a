// Kiv::ListRaw<T>: an intrusive singly linked list of raw pointers, and
// Kiv::SnapshotIterator, a counted copy of such a list taken for a walk.
//
// The list owns nothing: it holds no references on its members, and a
// member's lifetime is its owners' business.  Each member carries its own
// link, reached through T::listRawNext() / T::listRawNextIs(T*).  Every
// insertion and removal increments the version.
#pragma once

#include <Kiv/Ptr.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace Kiv {

// `Node` is the class that declares the link (listRawNext/listRawNextIs);
// T derives from it.  The list walks and relinks its members as Node only,
// so that a member whose own destructor has already run (one being unlinked
// by a base destructor) is never used as a T.
template <class T, class Node = PtrInterface::NotifieeConst>
class ListRaw {
 public:
  ListRaw() noexcept = default;
  ListRaw(ListRaw const&) = delete;
  ListRaw& operator=(ListRaw const&) = delete;

  std::uint32_t version() const noexcept { return version_; }
  std::uint32_t count() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  T* head() const noexcept { return static_cast<T*>(head_); }
  T* tail() const noexcept { return static_cast<T*>(tail_); }

  void pushFront(T* t) noexcept {
    Node* n = t;
    n->listRawNextIs(head_);
    head_ = n;
    if (!tail_) tail_ = n;
    ++version_;
    ++count_;
  }
  void pushBack(T* t) noexcept {
    Node* n = t;
    n->listRawNextIs(nullptr);
    if (tail_) {
      tail_->listRawNextIs(n);
    } else {
      head_ = n;
    }
    tail_ = n;
    ++version_;
    ++count_;
  }
  // Unlinks `t` if it is a member (searching from the head); the removed
  // member's own link is left as it was.  Returns whether it was found.
  // `t` may be a member that is being destroyed (only its Node part is
  // still alive).
  bool remove(Node const* t) noexcept {
    Node* prev = nullptr;
    for (Node* cur = head_; cur; prev = cur, cur = cur->listRawNext()) {
      if (cur != t) continue;
      Node* next = cur->listRawNext();
      if (prev) {
        prev->listRawNextIs(next);
      } else {
        head_ = next;
      }
      if (tail_ == cur) tail_ = prev;
      ++version_;
      --count_;
      return true;
    }
    return false;
  }
  // Forgets every member: each member's link becomes null, count 0.
  void clear() noexcept {
    for (Node* cur = head_; cur;) {
      Node* next = cur->listRawNext();
      cur->listRawNextIs(nullptr);
      cur = next;
    }
    head_ = tail_ = nullptr;
    count_ = 0;
    ++version_;
  }

 private:
  std::uint32_t version_ = 0;
  std::uint32_t count_ = 0;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
};

// A snapshot of a list: every member at the time of construction, each held
// by a counted reference, walked by position.  Snapshots of up to kInline
// members live inside the object; larger ones take one allocation.
template <class T, unsigned kInline = 4>
class SnapshotIterator {
 public:
  explicit SnapshotIterator(ListRaw<T> const& list) : size_(list.count()) {
    slots_ = size_ <= kInline ? inline_ : static_cast<T**>(::operator new(sizeof(T*) * size_));
    unsigned n = 0;
    for (T* cur = list.head(); cur && n < size_; cur = static_cast<T*>(cur->listRawNext())) {
      cur->newRef();
      slots_[n++] = cur;
    }
    size_ = n;
  }
  SnapshotIterator(SnapshotIterator const&) = delete;
  SnapshotIterator& operator=(SnapshotIterator const&) = delete;
  ~SnapshotIterator() {
    while (pos_ < size_) releaseCurrent();
    if (slots_ != inline_) ::operator delete(slots_);
  }

  bool atEnd() const noexcept { return pos_ >= size_; }
  T* current() const noexcept { return slots_[pos_]; }
  unsigned size() const noexcept { return size_; }
  // Releases the snapshot's reference on the current member and advances.
  void releaseCurrent() {
    T* t = slots_[pos_];
    slots_[pos_++] = nullptr;
    if (t) t->deleteRef();
  }

 private:
  unsigned size_;
  unsigned pos_ = 0;
  T** slots_;
  T* inline_[kInline];
};

}  // namespace Kiv
