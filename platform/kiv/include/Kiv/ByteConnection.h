// The byte level of the runtime's connections, in network byte order.
//
// Kiv::Connection::Out appends primitives to its current buffer (the writers
// are the free operator<< of <Kiv/NboAttrLog.h>); Kiv::ByteConnection::In
// reads them back.  Every reader is bounds-checked: reading past the end of
// the input raises Kiv::StreamException and never touches memory outside
// the input; the read position is then left where it was.
//
// Encodings: bool (0 or 1, nothing else is read as a bool) and unsigned
// char one byte; 16-, 32- and 64-bit integers
// big-endian; float as its IEEE-754 bits, big-endian; a string as a 32-bit
// length followed by its bytes; a transaction token one byte; a varint 7
// bits a byte, least significant first, the high bit set on every byte but
// the last (the frame's fields, string and marker lengths).  Records,
// their frames and string pieces are <Kiv/NboAttrLog.h>'s.
//
// A read limit (Kiv::ConnectionInSizeAnchor) narrows the input to the bytes
// of one record or section: readers treat it as the end of the input.
#pragma once

#include <Kiv/Ptr.h>
#include <Kiv/String8.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Kiv {

namespace Connection {

class Out : public VFPtrInterface {
 public:
  enum TransactToken : unsigned char {
    kBeginPayload = 1,
    kBeginTransaction = 2,
    kEndPayload = 3,
    kEndTransaction = 4,
  };

  static constexpr std::size_t kDefaultBufferSize = 64 * 1024;

  explicit Out(std::size_t bufferSize = kDefaultBufferSize);
  ~Out() override;
  Out(Out const&) = delete;
  Out& operator=(Out const&) = delete;

  // The bytes written and not yet taken.
  std::span<unsigned char const> bytes() const noexcept { return {begin_, size()}; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - begin_); }
  // Removes and returns everything written so far.
  virtual std::vector<unsigned char> take();
  virtual void clear() noexcept { end_ = begin_; }

  // Room in the current buffer.  Writers never fail for lack of room (the
  // buffer grows); room is what callers consult to decide whether to write
  // now or later.
  std::size_t bufferSize() const noexcept { return bufferSize_; }
  void bufferSizeIs(std::size_t n);
  std::size_t bytesFree() const noexcept { return size() < bufferSize_ ? bufferSize_ - size() : 0; }
  // Upper bound on the characters one string piece carries (at least 1).
  std::size_t maxChunkSize() const noexcept { return maxChunk_; }
  void maxChunkSizeIs(std::size_t n) noexcept { maxChunk_ = n ? n : 1; }
  // The characters the next piece writer may take now: limited by the room
  // left (less `overhead`, the bytes the piece needs besides its
  // characters) and by maxChunkSize(); at least one, so a writer always
  // advances.  The attribute log also bounds it by its message size.
  virtual std::size_t chunkAllowance(std::size_t overhead) const noexcept;
  // Told by a writer that `n` more bytes of one unit follow (a string
  // piece's characters), so that a framing layer can make room for the
  // unit's length before them.  Nothing here.
  virtual void payloadAheadIs(std::size_t) {}

  // Big-endian writers, inline: a record's fields go straight into the
  // buffer through its write cursor, without a call each and without
  // clearing the bytes first.
  void putU8(std::uint8_t v) { *kivGrow(1) = v; }
  void putU16(std::uint16_t v) { storeBigEndian(kivGrow(2), v); }
  void putU32(std::uint32_t v) { storeBigEndian(kivGrow(4), v); }
  void putU64(std::uint64_t v) { storeBigEndian(kivGrow(8), v); }
  // Unsigned LEB-style varint: 7 bits a byte, least significant first.
  void putVarint(std::uint64_t v) {
    unsigned char* const p = kivGrow(kMaxVarintSize, 0);
    kivAdvance(storeVarint(p, v));
  }
  void putBytes(void const* p, std::size_t n);

  static constexpr std::size_t kMaxVarintSize = 10;
  // Stores `v` at `p` most significant byte first.
  template <class U>
  static void storeBigEndian(unsigned char* p, U v) noexcept {
    for (std::size_t i = sizeof(U); i-- > 0;) {
      p[i] = static_cast<unsigned char>(v);
      if constexpr (sizeof(U) > 1) v = static_cast<U>(v >> 8);
    }
  }
  // Stores `v` as a varint at `p` (room for kMaxVarintSize); returns its size.
  static std::size_t storeVarint(unsigned char* p, std::uint64_t v) noexcept {
    std::size_t n = 0;
    while (v >= 0x80) {
      p[n++] = static_cast<unsigned char>(v | 0x80);
      v >>= 7;
    }
    p[n++] = static_cast<unsigned char>(v);
    return n;
  }
  static constexpr std::size_t varintSize(std::uint64_t v) noexcept {
    std::size_t n = 1;
    while (v >= 0x80) v >>= 7, ++n;
    return n;
  }

 protected:
  // Makes room for `n` bytes at the write cursor and returns where they
  // start, advancing the cursor by `advance` (by `n` unless given).  The
  // bytes are left for the caller to fill; the pointer is valid until the
  // next write.
  [[gnu::always_inline]] unsigned char* kivGrow(std::size_t n) { return kivGrow(n, n); }
  [[gnu::always_inline]] unsigned char* kivGrow(std::size_t n, std::size_t advance) {
    if (static_cast<std::size_t>(cap_ - end_) < n) [[unlikely]]
      kivReserve(n);
    unsigned char* const p = end_;
    end_ += advance;
    return p;
  }
  // Moves the write cursor on by `n` bytes already made room for.
  void kivAdvance(std::size_t n) noexcept { end_ += n; }
  // Makes room for `n` more bytes (at least doubling the capacity).
  void kivReserve(std::size_t n);
  // The bytes themselves, for the record layer (<Kiv/NboAttrLog.h>).
  unsigned char* kivData() noexcept { return begin_; }
  unsigned char const* kivData() const noexcept { return begin_; }
  // Drops the bytes from `n` on (n <= size()).
  void kivTruncate(std::size_t n) noexcept { end_ = begin_ + n; }
  // Drops the first `n` bytes (n <= size()), moving the rest to the front.
  void kivEraseFront(std::size_t n) noexcept;

 private:
  // The buffer: [begin_, end_) written, [end_, cap_) room.  Raw storage,
  // so growth never clears bytes a writer is about to fill.
  unsigned char* begin_ = nullptr;
  unsigned char* end_ = nullptr;
  unsigned char* cap_ = nullptr;
  std::size_t bufferSize_;
  std::size_t maxChunk_ = 32 * 1024;
};

}  // namespace Connection

namespace internal {

enum class VarintStatus { ok, truncated, overlong };

// Decodes a varint of at most `bits` bits (32 or 64) from [p, end): ok
// with the value and its size; truncated when the input ends inside it;
// overlong when it takes more bytes than `bits` need, is not minimal (a
// last byte of 0 after others), or carries bits beyond `bits`.
inline VarintStatus decodeVarint(unsigned char const* p, unsigned char const* end, unsigned bits,
                                 std::uint64_t& value, std::size_t& size) noexcept {
  // Most fields of a frame fit one or two bytes (attribute identifiers
  // above 63 take two); a second byte of 0 would not be minimal.
  if (bits >= 14 && end - p >= 2) [[likely]] {
    if (p[0] < 0x80) {
      value = p[0];
      size = 1;
      return VarintStatus::ok;
    }
    if (p[1] < 0x80 && p[1] != 0) {
      value = (std::uint64_t{p[0]} & 0x7f) | (std::uint64_t{p[1]} << 7);
      size = 2;
      return VarintStatus::ok;
    }
  }
  std::size_t const most = (bits + 6) / 7;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < most; ++i) {
    if (p + i >= end) return VarintStatus::truncated;
    std::uint64_t const b = p[i];
    unsigned const shift = static_cast<unsigned>(7 * i);
    if ((b & 0x80) == 0) {
      if (i > 0 && b == 0) return VarintStatus::overlong;
      if (i + 1 == most && bits - shift < 7 && (b >> (bits - shift)) != 0) return VarintStatus::overlong;
      value = v | (b << shift);
      size = i + 1;
      return VarintStatus::ok;
    }
    v |= (b & 0x7f) << shift;
  }
  return VarintStatus::overlong;
}

}  // namespace internal

namespace ByteConnection {

class In : public VFPtrInterface {
 public:
  In() = default;
  explicit In(std::vector<unsigned char> bytes) : buf_(std::move(bytes)) {}
  In(void const* p, std::size_t n);
  ~In() override;

  // Replaces the input; the read position returns to its start.
  void dataIs(std::vector<unsigned char> bytes) noexcept;
  void append(void const* p, std::size_t n);

  // The read position counts from the start of the bytes held; it is
  // saved and restored freely inside one record.  positionIs refuses a
  // position past the end of the input (StreamException).
  std::size_t position() const noexcept { return pos_; }
  void positionIs(std::size_t pos) {
    if (pos > buf_.size()) [[unlikely]]
      badPosition(pos);
    pos_ = pos;
  }
  // Bytes left before the end of the input or the read limit.
  std::size_t remaining() const noexcept { return end() > pos_ ? end() - pos_ : 0; }
  bool atEnd() const noexcept { return pos_ >= end(); }
  // The read limit: an absolute position readers treat as the end, or
  // kNoLimit.  Kiv::ConnectionInSizeAnchor sets and restores it.
  static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);
  std::size_t limit() const noexcept { return limit_; }
  void limitIs(std::size_t limit) noexcept { limit_ = limit; }
  // All bytes held, from the start (the consumed ones included).
  std::size_t size() const noexcept { return buf_.size(); }
  std::span<unsigned char const> bytes() const noexcept { return buf_; }
  // Raises StreamException unless `n` more bytes can be read.
  void require(std::size_t n, char const* what = "bytes") const {
    if (n > remaining()) [[unlikely]]
      tooShort(n, what);
  }
  // Drops the bytes before the read position (between records only: saved
  // positions and the limit count from the start and would move).
  void compact() noexcept;

  // A byte other than 0 or 1 raises StreamException (position unchanged).
  // The fixed-width readers are inline: a record's payload is a handful of
  // them, and each is a bounds check and a load; only the refusal is a call.
  bool nextbool() {
    if (remaining() >= 1 && buf_[pos_] > 1) badBool();
    return *take(1, "bool") != 0;
  }
  std::uint8_t nextU8() { return *take(1, "U8"); }
  std::uint16_t nextU16() {
    unsigned char const* p = take(2, "U16");
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
  }
  std::uint32_t nextU32() { return loadU32(take(4, "U32")); }
  std::int32_t nextint() { return static_cast<std::int32_t>(loadU32(take(4, "U32"))); }
  std::uint64_t nextU64() {
    unsigned char const* p = take(8, "U64");
    return (std::uint64_t{loadU32(p)} << 32) | loadU32(p + 4);
  }
  float nextfloat() { return std::bit_cast<float>(loadU32(take(4, "float"))); }
  String8 nextString();
  Connection::Out::TransactToken nextToken();
  // A varint of at most 32 or 64 bits (see internal::decodeVarint); a
  // truncated, overlong or too wide one raises StreamException and leaves
  // the position where it was.
  std::uint32_t nextVarint32() {
    // The one-byte form inline; every other form, and every refusal, in
    // the call.
    if (remaining() >= 1 && buf_[pos_] < 0x80) return buf_[pos_++];
    return nextVarint32Long();
  }
  std::uint64_t nextVarint64();
  // Copies `n` bytes out and advances.  `out` may be null when `n` is 0.
  void nextBytes(void* out, std::size_t n);
  // Skips `n` bytes.
  void nextBytes(unsigned int n) { take(n, "skipped bytes"); }

  // Cap on the declared total of a string read in pieces (16 MiB unless
  // set); a larger total is refused, never allocated.
  static constexpr std::size_t kDefaultMaxStringSize = std::size_t{1} << 24;
  std::size_t maxStringSize() const noexcept { return maxStringSize_; }
  void maxStringSizeIs(std::size_t n) noexcept { maxStringSize_ = n; }

 protected:
  // Returns the next `n` bytes and advances, or raises StreamException
  // naming `what` when fewer are left.
  unsigned char const* take(std::size_t n, char const* what) {
    if (n > remaining()) [[unlikely]]
      tooShort(n, what);
    unsigned char const* p = buf_.data() + pos_;
    pos_ += n;
    return p;
  }

 private:
  std::size_t end() const noexcept { return limit_ < buf_.size() ? limit_ : buf_.size(); }
  static std::uint32_t loadU32(unsigned char const* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
  }
  // The refusals, out of line: each raises StreamException.
  [[noreturn, gnu::cold]] void tooShort(std::size_t n, char const* what) const;
  [[noreturn, gnu::cold]] void badBool() const;
  [[noreturn, gnu::cold]] void badPosition(std::size_t pos) const;
  std::uint32_t nextVarint32Long();

  std::vector<unsigned char> buf_;
  std::size_t pos_ = 0;
  std::size_t limit_ = kNoLimit;
  std::size_t maxStringSize_ = kDefaultMaxStringSize;
};

}  // namespace ByteConnection

namespace Connection {
using In = ByteConnection::In;
}

// Narrows `in` to its next `size` bytes for the guard's lifetime (never
// widening a limit already set), then restores the previous limit.
class ConnectionInSizeAnchor {
 public:
  ConnectionInSizeAnchor(ByteConnection::In* in, std::size_t size) noexcept
      : in_(in), previous_(in ? in->limit() : 0) {
    if (!in_) return;
    std::size_t const want = in_->position() + std::min(size, in_->remaining());
    if (want < in_->limit()) in_->limitIs(want);
  }
  template <class T>
  ConnectionInSizeAnchor(Ptr<T> const& in, std::size_t size) noexcept
      : ConnectionInSizeAnchor(in.ptr(), size) {}
  ~ConnectionInSizeAnchor() {
    if (in_) in_->limitIs(previous_);
  }
  ConnectionInSizeAnchor(ConnectionInSizeAnchor const&) = delete;
  ConnectionInSizeAnchor& operator=(ConnectionInSizeAnchor const&) = delete;

 private:
  ByteConnection::In* in_;
  std::size_t previous_;
};

}  // namespace Kiv
