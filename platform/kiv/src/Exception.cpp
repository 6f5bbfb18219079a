/*
 * Builds the runtime's exceptions and provides the free functions that throw them. Each kind puts
 * its own id in the set of ids it hands to the Exception base, whose constructor compares that set
 * with per-thread counters and records whether the exception was expected. The answer is thus
 * settled at construction, before any handler runs.
 */
#include <Kiv/Exception.h>

#include <array>

namespace Kiv {

namespace internal {
// One count per id, separate for each thread and zero when the thread starts.
constinit thread_local unsigned expectDepth[Exception::IdBitArray::kBits] = {};
}  // namespace internal

namespace {

using internal::expectDepth;

// One match is enough: with ids 2 and 5 in the set and only expectDepth[5] at 1, the result is
// true. An empty set gives false.
bool anyExpected(Exception::IdBitArray const& ids) noexcept {
  for (int id = 0; id < Exception::IdBitArray::kBits; ++id) {
    if (ids.test(id) && expectDepth[static_cast<unsigned>(id)] != 0) return true;
  }
  return false;
}

Exception::IdBitArray withId(Exception::IdBitArray ids, int id) {
  ids.set(id);
  return ids;
}

}  // namespace

// expected_ is computed from the parameter ids, not from the member ids_, so it does not depend on
// the order in which the members are initialized.
Exception::Exception(String8 message, IdBitArray ids)
    : message_(std::move(message)), ids_(ids), expected_(anyExpected(ids)) {}

Exception::~Exception() = default;

char const* Exception::what() const noexcept { return message_.c_str(); }

RangeException::RangeException(String8 message)
    : RangeException(std::move(message), Exception::IdBitArray()) {}
// The range id is added to the ids the caller passes, so an exception with further ids is still
// matched when only the range id is expected.
RangeException::RangeException(String8 message, IdBitArray ids)
    : Exception(std::move(message), withId(ids, kId)) {}
NameInUseException::NameInUseException(String8 message)
    : Exception(std::move(message), Exception::IdBitArray(kId)) {}
InternalException::InternalException(String8 message)
    : Exception(std::move(message), Exception::IdBitArray(kId)) {}
StreamException::StreamException(String8 message)
    : Exception(std::move(message), Exception::IdBitArray(kId)) {}

AttrLogEntityException::AttrLogEntityException(String8 message)
    : Exception(std::move(message), Exception::IdBitArray(kId)) {}
AttrLogRecordException::AttrLogRecordException(String8 message)
    : Exception(std::move(message), Exception::IdBitArray(kId)) {}
EntityIdUnavailableException::EntityIdUnavailableException(String8 message)
    : Exception(std::move(message), Exception::IdBitArray(kId)) {}

void throwRangeException(char const* message) { throw RangeException(String8(message)); }
void throwRangeException(String8 const& message) { throw RangeException(message); }
void throwInternalException(char const* message) { throw InternalException(String8(message)); }
void throwInternalException(String8 const& message) { throw InternalException(message); }
void throwNameInUseException(String8 const& message) { throw NameInUseException(message); }
void throwStreamException(String8 const& message) { throw StreamException(message); }
void throwAttrLogEntityException(String8 const& message) { throw AttrLogEntityException(message); }
void throwAttrLogRecordException(String8 const& message) { throw AttrLogRecordException(message); }
void throwEntityIdUnavailableException(String8 const& message) {
  throw EntityIdUnavailableException(message);
}

}  // namespace Kiv
