// The baselines of the core benchmarks: the least a change, its dispatch
// and a keyed store could cost, written plainly so that a Vantro figure can
// be read as a ratio against them in the same run.
//
// Every operation here is defined in Plain.cpp and every callback in
// Callbacks.cpp, so that neither is inlined into the timed loop (the
// benchmark binary is built without link-time optimisation), just as a
// mutator and an observer of the module live behind a call.
//
// Ownership: a PlainNotifier holds no reference on its notifiees; a
// notifiee unlinks itself when it goes.  Single-threaded, like an entity.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantro::bench {

// A field behind a call that cannot be inlined: the floor of any mutator.
struct PlainStore {
  std::uint32_t value = 0;
  void valueIs(std::uint32_t v);
};

class PlainNotifier;

// A notifiee on an intrusive list, with the count a dispatch snapshot
// holds it by.  Its callbacks live in another translation unit.
class PlainNotifiee {
 public:
  PlainNotifiee();
  virtual ~PlainNotifiee();
  PlainNotifiee(PlainNotifiee const&) = delete;
  PlainNotifiee& operator=(PlainNotifiee const&) = delete;

  // Links this notifiee at the tail of `n`'s list (null: unlinks).
  void notifierIs(PlainNotifier* n);

  virtual void onValue();
  virtual void onNotificationException(std::int32_t attr);

  std::uint64_t calls = 0;
  std::uint64_t exceptions = 0;

 private:
  friend class PlainNotifier;
  friend struct Snapshot;
  PlainNotifier* notifier_ = nullptr;
  PlainNotifiee* next_ = nullptr;
  PlainNotifiee* prev_ = nullptr;
  std::uint32_t refs_ = 1;  // the owner's reference; a snapshot adds one
};

// A value with an intrusive list of notifiees and the least dispatch the
// notification rules need: a snapshot on the stack that holds a reference
// on each notifiee with plain increments, skips one that only the snapshot
// still holds, and calls each inside a thread-local expected-exception
// scope and a try that reports a throw back to that notifiee.  Sixteen
// notifiees fit the snapshot without an allocation.
class PlainNotifier {
 public:
  static constexpr std::int32_t kValueAttr = 261;
  ~PlainNotifier();
  std::uint32_t value() const noexcept { return value_; }
  void valueIs(std::uint32_t v);
  std::size_t notifiees() const noexcept { return count_; }

 private:
  friend class PlainNotifiee;
  std::uint32_t value_ = 0;
  PlainNotifiee* head_ = nullptr;
  PlainNotifiee* tail_ = nullptr;
  std::size_t count_ = 0;
};

// Depth of the expected-exception scopes open on this thread.
int expectDepth() noexcept;

}  // namespace vantro::bench
