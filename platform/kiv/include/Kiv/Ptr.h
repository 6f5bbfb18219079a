// Counted objects of the runtime: Kiv::PtrInterface, Kiv::VFPtrInterface,
// the intrusive counted pointer Kiv::Ptr and the non-null Kiv::ValidPtr.
//
// Reference word (32 bits) of every counted object:
//   bits 0..28  reference count
//   bit  29     hasNotificationActive (meaningful for notifiees)
//   bit  30     nondestructing: reaching zero references does not destroy
//   bit  31     marked for deletion (kivMarkedForDeletionIs)
//
// Ownership: an object is born with one reference, owned by its creator.
// Kiv::make<T>(...) and Kiv::adopt(p) turn that birth reference into a Ptr;
// constructing a Ptr from a raw pointer takes a further reference.  When the
// count drops to zero, handleZeroRef() tells the object (zeroReferencesIs)
// and destroys it unless it is nondestructing or was resurrected meanwhile.
// An exception from zeroReferencesIs does not leave the release (it would
// reach a destructor): it is dropped and the object is destroyed all the same.
#pragma once

#include <Kiv/ThreadMode.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace Kiv {

class KivType;

class PtrInterface {
 public:
  static constexpr std::uint32_t kCountMask = 0x1fffffffu;
  static constexpr std::uint32_t kNotificationActiveBit = 1u << 29;
  static constexpr std::uint32_t kNondestructingBit = 1u << 30;
  static constexpr std::uint32_t kMarkedForDeletionBit = 1u << 31;

  class NotifieeConst;  // defined in <Kiv/Notifiee.h>

  PtrInterface() noexcept = default;
  PtrInterface(PtrInterface const&) = delete;
  PtrInterface& operator=(PtrInterface const&) = delete;

  // The descriptor of Kiv::PtrInterface, registered as "Kiv::PtrInterface"
  // (never null, never freed; no attributes).  Generic wrappers accept it
  // in voidPtrIs as the view of their object as a counted object.
  static KivType* _fwkType();

  // Virtual operations, in the runtime's order.
  virtual void hasNotificationActiveIs(bool active);
  virtual unsigned int kivAuditErrors(unsigned int level) const;
  virtual unsigned int auditErrors(unsigned int level) const;
  virtual void isNondestructingIs(bool nondestructing);
  // Called when the reference count reaches zero; the base does nothing.
  virtual void zeroReferencesIs(bool zero);
  virtual KivType const* fwkType() const;
  virtual ~PtrInterface() = default;

  std::uint32_t references() const noexcept { return internal::loadWord(refWord_) & kCountMask; }
  std::uint32_t referenceWord() const noexcept { return internal::loadWord(refWord_); }
  bool isNondestructing() const noexcept { return (referenceWord() & kNondestructingBit) != 0; }
  bool hasNotificationActive() const noexcept { return (referenceWord() & kNotificationActiveBit) != 0; }
  bool kivMarkedForDeletion() const noexcept { return (referenceWord() & kMarkedForDeletionBit) != 0; }
  void kivMarkedForDeletionIs(bool marked) const noexcept { bitIs(kMarkedForDeletionBit, marked); }

  void newRef() const noexcept { internal::addToWord(refWord_, 1); }
  void deleteRef() const {
    if ((internal::subFromWord(refWord_, 1) & kCountMask) == 0) {
      const_cast<PtrInterface*>(this)->handleZeroRef();
    }
  }

  // The same three with the pointer mode read once by the caller
  // (`threadSafe`, see <Kiv/ThreadMode.h>), for loops that take and drop
  // many references in a row, such as the change dispatch's snapshot.
  // Mixing them with the forms above is fine: both keep one count.
  std::uint32_t references(bool threadSafe) const noexcept {
    if (threadSafe)
      return std::atomic_ref<std::uint32_t>(refWord_).load(std::memory_order_acquire) & kCountMask;
    return refWord_ & kCountMask;
  }
  void newRef(bool threadSafe) const noexcept {
    if (threadSafe) {
      std::atomic_ref<std::uint32_t>(refWord_).fetch_add(1, std::memory_order_acq_rel);
    } else {
      ++refWord_;
    }
  }
  // Inline wherever it is used: the change dispatch drops a reference per
  // notifiee per change, and only the last one calls out.
  [[gnu::always_inline]] void deleteRef(bool threadSafe) const {
    std::uint32_t left;
    if (threadSafe) {
      left = std::atomic_ref<std::uint32_t>(refWord_).fetch_sub(1, std::memory_order_acq_rel) - 1;
    } else {
      left = --refWord_;
    }
    if ((left & kCountMask) == 0) const_cast<PtrInterface*>(this)->handleZeroRef();
  }

 protected:
  // Tells the object it has no references left, then destroys it unless it
  // is nondestructing or someone took a reference during the notification.
  void handleZeroRef();
  void notificationActiveBitIs(bool on) noexcept { bitIs(kNotificationActiveBit, on); }
  void bitIs(std::uint32_t bit, bool on) const noexcept {
    if (on) {
      internal::orWord(refWord_, bit);
    } else {
      internal::andWord(refWord_, ~bit);
    }
  }

 private:
  mutable std::uint32_t refWord_ = 1;  // born with its creator's reference
};

// Counted objects allocated through the runtime's sized operator new/delete.
class VFPtrInterface : public PtrInterface {
 public:
  // While set, reference counts change atomically (see <Kiv/ThreadMode.h>).
  static inline std::atomic<bool>& enableThreadSafePointers = internal::threadSafePointers;

  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;
};

struct AdoptTag {};
inline constexpr AdoptTag kAdopt{};

template <class T>
class Ptr {
 public:
  using element_type = T;

  constexpr Ptr() noexcept = default;
  constexpr Ptr(std::nullptr_t) noexcept {}  // NOLINT
  Ptr(T* p) noexcept : p_(p) {               // NOLINT: takes a reference
    if (p_) p_->newRef();
  }
  Ptr(T* p, AdoptTag) noexcept : p_(p) {}  // takes over the birth reference
  Ptr(Ptr const& o) noexcept : Ptr(o.p_) {}
  Ptr(Ptr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U>
  Ptr(Ptr<U> const& o) noexcept : Ptr(o.ptr()) {}  // NOLINT
  template <class U>
  Ptr(Ptr<U>&& o) noexcept : p_(o.release()) {}  // NOLINT
  ~Ptr() {
    if (p_) p_->deleteRef();
  }

  Ptr& operator=(Ptr const& o) noexcept {
    Ptr(o).swap(*this);
    return *this;
  }
  Ptr& operator=(Ptr&& o) noexcept {
    Ptr(std::move(o)).swap(*this);
    return *this;
  }
  Ptr& operator=(T* p) noexcept {
    Ptr(p).swap(*this);
    return *this;
  }
  Ptr& operator=(std::nullptr_t) noexcept {
    Ptr().swap(*this);
    return *this;
  }

  T* ptr() const noexcept { return p_; }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Gives up ownership without releasing; the caller owns one reference.
  T* release() noexcept { return std::exchange(p_, nullptr); }
  void swap(Ptr& o) noexcept { std::swap(p_, o.p_); }

  template <class U>
  friend bool operator==(Ptr const& a, Ptr<U> const& b) noexcept {
    return a.ptr() == b.ptr();
  }
  friend bool operator==(Ptr const& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }
  friend bool operator==(Ptr const& a, T const* b) noexcept { return a.p_ == b; }

 private:
  T* p_ = nullptr;
};

template <class T>
Ptr<T> adopt(T* p) noexcept {
  return Ptr<T>(p, kAdopt);
}

// Allocates a counted object and returns the pointer owning its birth reference.
template <class T, class... Args>
Ptr<T> make(Args&&... args) {
  return Ptr<T>(new T(std::forward<Args>(args)...), kAdopt);
}

template <class T, class U>
Ptr<T> ptr_cast(Ptr<U> const& p) noexcept {
  return Ptr<T>(dynamic_cast<T*>(p.ptr()));
}

[[noreturn]] void throwNullValidPtr();

// A counted pointer that is never null: building one from null raises the
// range exception "null ValidPtr".
template <class T>
class ValidPtr : public Ptr<T> {
 public:
  ValidPtr(Ptr<T> p) : Ptr<T>(std::move(p)) {  // NOLINT
    if (!this->ptr()) throwNullValidPtr();
  }
  ValidPtr(T* p) : ValidPtr(Ptr<T>(p)) {}  // NOLINT
  template <class U>
  ValidPtr(Ptr<U> const& p) : ValidPtr(Ptr<T>(p)) {}  // NOLINT
};

}  // namespace Kiv
