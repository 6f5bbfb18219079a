// What every fuzz target shares: the exception policy and property checks.
//
// The library promises that every refusal of bad input is an exception of
// the runtime's family (Kiv::Exception and its subclasses) and that nothing
// else comes out: no other exception, no crash, no undefined behaviour (the
// sanitizers report those).  A target runs the library inside a
// fuzz::Guard; while a guard is open, throwing anything that is not a
// Kiv::Exception aborts at the throw itself.  The report then shows the
// stack that threw, even where a caller would have caught and printed the
// exception (the inspection shell prints every std::exception it catches).
// std::bad_alloc is not excused: under the sanitizers an allocation that
// cannot be served is reported as a crash, not thrown, so a bad_alloc seen
// here comes from code that computed a size it then refused.
//
// Include this header in exactly one source file of a target: it defines
// the process's __cxa_throw.
#pragma once

#include <Kiv/Exception.h>
#include <Kiv/Text.h>
#include <Kiv/Types.h>
#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <vector>

// The sanitizer runtime's own __cxa_throw, which the definition below
// stands in front of (the runtime's is weak so that a program may).  A
// build without the sanitizers has none; the C++ runtime's, found next in
// the lookup order, then throws.
extern "C" [[noreturn]] __attribute__((weak)) void __interceptor___cxa_throw(void* object,
                                                                             std::type_info* type,
                                                                             void (*destroy)(void*));

namespace fuzz {

namespace internal {

// Open guards, and the one further type (by demangled name) the innermost
// guard lets through; the process is single-threaded.
inline int gGuards = 0;
inline char const* gAlsoAllowed = nullptr;

inline bool isRuntimeException(std::type_info const* thrown, void* object) {
  void* adjusted = object;
  return typeid(Kiv::Exception).__do_catch(thrown, &adjusted, 1);
}

}  // namespace internal

// Reports a broken property and aborts (libFuzzer keeps the input).
[[noreturn]] inline void fail(char const* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void fail(char const* fmt, ...) {
  std::va_list ap;
  va_start(ap, fmt);
  std::fputs("fuzz property broken: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
  std::abort();
}

// While alive, only runtime exceptions (and a type named `alsoAllowed`, a
// target's own) may be thrown.
class Guard {
 public:
  explicit Guard(char const* alsoAllowed = nullptr) : saved_(internal::gAlsoAllowed) {
    ++internal::gGuards;
    internal::gAlsoAllowed = alsoAllowed;
  }
  ~Guard() {
    --internal::gGuards;
    internal::gAlsoAllowed = saved_;
  }
  Guard(Guard const&) = delete;
  Guard& operator=(Guard const&) = delete;

 private:
  char const* saved_;
};

// Runs `f` under a guard; true when it returned, false when it refused with
// a runtime exception.  Anything else that escapes aborts.
template <class F>
bool refusedOrDone(F&& f) {
  Guard guard;
  try {
    f();
    return true;
  } catch (Kiv::Exception const&) {
    return false;
  } catch (...) {
    fail("a non-runtime exception escaped");
  }
}

// The identifiers the record decoders know, so that the log targets can map
// an input's attribute bytes onto rows that exist (and their negations).
inline constexpr Kiv::AttributeId kKnownAttributes[] = {6,   135, 144, 258, 259, 260, 261, 262, 263,
                                                        264, 265, 266, 267, 268, 269, 386, 387, 388,
                                                        389, 390, 391, 392, 514, 515, 516};

// A fuzz input read front to back; past its end every field reads as zero
// and bytes() returns what is left.
class Input {
 public:
  Input(std::uint8_t const* data, std::size_t size) : p_(data), end_(data + size) {}
  bool atEnd() const noexcept { return p_ >= end_; }
  std::uint8_t u8() { return atEnd() ? 0 : *p_++; }
  std::uint16_t u16() { return static_cast<std::uint16_t>((u8() << 8) | u8()); }
  std::vector<unsigned char> bytes(std::size_t n) {
    std::vector<unsigned char> v;
    while (n-- > 0 && !atEnd()) v.push_back(*p_++);
    return v;
  }

 private:
  std::uint8_t const* p_;
  std::uint8_t const* end_;
};

// Runs an endpoint's record loop over what its input holds, going on after
// each refused record; a broken input is dropped, as a reconnect does.
template <class Endpoint>
void drain(Endpoint& end) {
  for (;;) {
    if (end.demuxer()->broken()) end.demuxer()->reset();
    if (refusedOrDone([&] { end.demuxer()->process(); })) break;
  }
}

}  // namespace fuzz

// Declared where the C++ runtime's header declares it, so that both
// compilers take this as the same function.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  if (fuzz::internal::gGuards > 0 && !fuzz::internal::isRuntimeException(type, object)) {
    int status = 0;
    char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    char const* shown = status == 0 && name ? name : type->name();
    if (fuzz::internal::gAlsoAllowed == nullptr || std::strcmp(shown, fuzz::internal::gAlsoAllowed) != 0) {
      fuzz::fail("exception of type %s thrown (only Kiv::Exception and its subclasses may be)", shown);
    }
    std::free(name);
  }
  if (__interceptor___cxa_throw != nullptr) __interceptor___cxa_throw(object, type, destroy);
  using Throw = void (*)(void*, std::type_info*, void (*)(void*));
  static Throw const next = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
  if (next == nullptr) std::abort();
  next(object, type, destroy);
  std::abort();  // the runtime's __cxa_throw does not return
}
}  // namespace __cxxabiv1
