// The runtime's exception family.
//
// Every failure the runtime or a module reports is a Kiv::Exception (never a
// return code).  An exception carries a message and a set of exception
// identifiers (IdBitArray); each concrete class adds its own identifier.
// Kiv::Expect marks an identifier as expected for the scope of the guard, so
// that an exception thrown inside can tell it was anticipated.
#pragma once

#include <Kiv/String8.h>

#include <cstdint>
#include <exception>

namespace Kiv {

class Exception : public std::exception {
 public:
  // A set of exception identifiers 0..127.
  class IdBitArray {
   public:
    static constexpr int kBits = 128;
    constexpr IdBitArray() = default;
    constexpr explicit IdBitArray(int id) { set(id); }
    constexpr void set(int id) {
      if (id >= 0 && id < kBits) word_[id / 64] |= std::uint64_t{1} << (id % 64);
    }
    constexpr bool test(int id) const {
      return id >= 0 && id < kBits && ((word_[id / 64] >> (id % 64)) & 1u) != 0;
    }
    constexpr bool empty() const { return word_[0] == 0 && word_[1] == 0; }
    constexpr bool operator==(IdBitArray const&) const = default;

   private:
    std::uint64_t word_[2] = {0, 0};
  };

  Exception(String8 message, IdBitArray ids);
  ~Exception() override;

  String8 const& message() const noexcept { return message_; }
  IdBitArray const& ids() const noexcept { return ids_; }
  // True when one of this exception's identifiers was expected (Kiv::Expect)
  // on the throwing thread when the exception was built.
  bool wasExpected() const noexcept { return expected_; }
  char const* what() const noexcept override;

 private:
  String8 message_;
  IdBitArray ids_;
  bool expected_;
};

// Exception identifiers used by the runtime, one table for the whole
// process.  The attribute log guards 16 (name in use), 42 (wrong entity
// type in a record), 48 (a record to be written again) and 49 (an entity
// without an id on a log) with Kiv::Expect, so each names one class only.
enum ExceptionId : int {
  kInternalExceptionId = 3,
  kRangeExceptionId = 12,
  kNameInUseExceptionId = 16,
  kStreamExceptionId = 20,
  kAttrLogEntityExceptionId = 42,
  kAttrLogRecordExceptionId = 48,
  kEntityIdUnavailableExceptionId = 49,
  kGenericIfTypeExceptionId = 60,
  kGenericIfBadIndexExceptionId = 61,
  kGenericIfConstExceptionId = 62,
  kGenericIfOpNotSupportedExceptionId = 63,
  kGenericIfUnknownAttrExceptionId = 64,
  kGenericIfUnknownArgExceptionId = 65,
};

// A value out of its range, a text that cannot be read, a null ValidPtr.
class RangeException : public Exception {
 public:
  static constexpr int kId = kRangeExceptionId;
  explicit RangeException(String8 message);
  RangeException(String8 message, IdBitArray ids);  // ids: kId is added
};

// An entity name (or key) already taken by an entity that differs.
class NameInUseException : public Exception {
 public:
  static constexpr int kId = kNameInUseExceptionId;
  explicit NameInUseException(String8 message);
};

// Misuse of the runtime (for example of the attribute log) by its caller.
class InternalException : public Exception {
 public:
  static constexpr int kId = kInternalExceptionId;
  explicit InternalException(String8 message);
};

// Malformed or short input on a byte stream (attribute-log records).
class StreamException : public Exception {
 public:
  static constexpr int kId = kStreamExceptionId;
  explicit StreamException(String8 message);
};

// An attribute-log record names an entity that cannot serve: of the wrong
// type ("Entity is the wrong type") or unknown to the demultiplexer.
class AttrLogEntityException : public Exception {
 public:
  static constexpr int kId = kAttrLogEntityExceptionId;
  explicit AttrLogEntityException(String8 message);
};

// The record being written must be written again from its header (the log
// rolled it back).  Writers that guard identifier 48 retry the record.
class AttrLogRecordException : public Exception {
 public:
  static constexpr int kId = kAttrLogRecordExceptionId;
  explicit AttrLogRecordException(String8 message);
};

// An entity has no adapter on the log, or its adapter has no id yet.
class EntityIdUnavailableException : public Exception {
 public:
  static constexpr int kId = kEntityIdUnavailableExceptionId;
  explicit EntityIdUnavailableException(String8 message);
};

[[noreturn]] void throwRangeException(char const* message);
[[noreturn]] void throwRangeException(String8 const& message);
[[noreturn]] void throwInternalException(char const* message);
[[noreturn]] void throwInternalException(String8 const& message);
[[noreturn]] void throwNameInUseException(String8 const& message);
[[noreturn]] void throwStreamException(String8 const& message);
[[noreturn]] void throwAttrLogEntityException(String8 const& message);
[[noreturn]] void throwAttrLogRecordException(String8 const& message);
[[noreturn]] void throwEntityIdUnavailableException(String8 const& message);

namespace internal {

// Open Kiv::Expect guards per identifier on this thread.  Initial-exec:
// the runtime is loaded with the program (never by dlopen on its own), so
// its thread-local block is static and every library, the module's
// included, reaches it with one thread-pointer-relative access; constinit
// tells every user there is no dynamic initialisation to run first.
[[gnu::tls_model(
    "initial-exec")]] extern constinit thread_local unsigned expectDepth[Exception::IdBitArray::kBits];

}  // namespace internal

// Marks exception identifier `id` as expected on this thread for the guard's
// lifetime.  Guards nest: an identifier stays expected until its last guard
// is gone.  An identifier outside 0..127 is never expected.  Inline: the
// change dispatch opens one around every callback.
class Expect {
 public:
  explicit Expect(int id) noexcept : id_(id) {
    if (valid(id_)) ++internal::expectDepth[static_cast<unsigned>(id_)];
  }
  ~Expect() {
    if (valid(id_)) --internal::expectDepth[static_cast<unsigned>(id_)];
  }
  Expect(Expect const&) = delete;
  Expect& operator=(Expect const&) = delete;

  static bool isExpected(int id) noexcept { return depth(id) != 0; }
  // The number of guards currently open for `id` on this thread.
  static unsigned depth(int id) noexcept {
    return valid(id) ? internal::expectDepth[static_cast<unsigned>(id)] : 0;
  }

 private:
  static constexpr bool valid(int id) noexcept { return id >= 0 && id < Exception::IdBitArray::kBits; }
  int id_;
};

}  // namespace Kiv
