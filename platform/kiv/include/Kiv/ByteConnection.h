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
// length followed by its bytes; a transaction token one byte.  Records,
// their frames and string pieces are <Kiv/NboAttrLog.h>'s.
//
// A read limit (Kiv::ConnectionInSizeAnchor) narrows the input to the bytes
// of one record or section: readers treat it as the end of the input.
#pragma once

#include <Kiv/Ptr.h>
#include <Kiv/String8.h>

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

  // The bytes written and not yet taken.
  std::span<unsigned char const> bytes() const noexcept { return buf_; }
  std::size_t size() const noexcept { return buf_.size(); }
  // Removes and returns everything written so far.
  virtual std::vector<unsigned char> take();
  virtual void clear() noexcept { buf_.clear(); }

  // Room in the current buffer.  Writers never fail for lack of room (the
  // buffer grows); room is what callers consult to decide whether to write
  // now or later.
  std::size_t bufferSize() const noexcept { return bufferSize_; }
  void bufferSizeIs(std::size_t n);
  std::size_t bytesFree() const noexcept { return buf_.size() < bufferSize_ ? bufferSize_ - buf_.size() : 0; }
  // Upper bound on the characters one string piece carries (at least 1).
  std::size_t maxChunkSize() const noexcept { return maxChunk_; }
  void maxChunkSizeIs(std::size_t n) noexcept { maxChunk_ = n ? n : 1; }
  // The characters the next piece writer may take now: limited by the room
  // left (less `overhead`, the bytes the piece needs besides its
  // characters) and by maxChunkSize(); at least one, so a writer always
  // advances.  The attribute log also bounds it by its message size.
  virtual std::size_t chunkAllowance(std::size_t overhead) const noexcept;

  // Big-endian writers, inline: a record's fields go straight into the
  // buffer without a call each.
  void putU8(std::uint8_t v) { buf_.push_back(v); }
  void putU16(std::uint16_t v) { storeBigEndian(kivGrow(2), v); }
  void putU32(std::uint32_t v) { storeBigEndian(kivGrow(4), v); }
  void putU64(std::uint64_t v) { storeBigEndian(kivGrow(8), v); }
  void putBytes(void const* p, std::size_t n);

  // Stores `v` at `p` most significant byte first.
  template <class U>
  static void storeBigEndian(unsigned char* p, U v) noexcept {
    for (std::size_t i = sizeof(U); i-- > 0;) {
      p[i] = static_cast<unsigned char>(v);
      if constexpr (sizeof(U) > 1) v = static_cast<U>(v >> 8);
    }
  }

 protected:
  // Appends `n` bytes, left for the caller to fill, and returns where they
  // start.  The pointer is valid until the next write.
  [[gnu::always_inline]] unsigned char* kivGrow(std::size_t n) {
    std::size_t const at = buf_.size();
    if (buf_.capacity() - at < n) [[unlikely]]
      kivReserve(n);
    // Room is there now, so the resize below never reallocates: telling
    // the compiler keeps the writers small enough to inline.
    if (buf_.capacity() - at < n) __builtin_unreachable();
    buf_.resize(at + n);
    return buf_.data() + at;
  }
  // Makes room for `n` more bytes (at least doubling the capacity).
  void kivReserve(std::size_t n);
  // The bytes themselves, for the record layer (<Kiv/NboAttrLog.h>).
  std::vector<unsigned char>& kivBuffer() noexcept { return buf_; }
  std::vector<unsigned char> const& kivBuffer() const noexcept { return buf_; }

 private:
  std::vector<unsigned char> buf_;
  std::size_t bufferSize_;
  std::size_t maxChunk_ = 32 * 1024;
};

}  // namespace Connection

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
  void positionIs(std::size_t pos);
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
  void require(std::size_t n, char const* what = "bytes") const;
  // Drops the bytes before the read position (between records only: saved
  // positions and the limit count from the start and would move).
  void compact() noexcept;

  // A byte other than 0 or 1 raises StreamException (position unchanged).
  bool nextbool();
  std::uint8_t nextU8();
  std::uint16_t nextU16();
  std::uint32_t nextU32();
  std::int32_t nextint();
  std::uint64_t nextU64();
  float nextfloat();
  String8 nextString();
  Connection::Out::TransactToken nextToken();
  // Copies `n` bytes out and advances.  `out` may be null when `n` is 0.
  void nextBytes(void* out, std::size_t n);
  // Skips `n` bytes.
  void nextBytes(unsigned int n);

  // Cap on the declared total of a string read in pieces (16 MiB unless
  // set); a larger total is refused, never allocated.
  static constexpr std::size_t kDefaultMaxStringSize = std::size_t{1} << 24;
  std::size_t maxStringSize() const noexcept { return maxStringSize_; }
  void maxStringSizeIs(std::size_t n) noexcept { maxStringSize_ = n; }

 protected:
  // Returns the next `n` bytes and advances, or raises StreamException
  // naming `what` when fewer are left.
  unsigned char const* take(std::size_t n, char const* what);

 private:
  std::size_t end() const noexcept { return limit_ < buf_.size() ? limit_ : buf_.size(); }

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
  ConnectionInSizeAnchor(ByteConnection::In* in, std::size_t size) noexcept;
  template <class T>
  ConnectionInSizeAnchor(Ptr<T> const& in, std::size_t size) noexcept
      : ConnectionInSizeAnchor(in.ptr(), size) {}
  ~ConnectionInSizeAnchor();
  ConnectionInSizeAnchor(ConnectionInSizeAnchor const&) = delete;
  ConnectionInSizeAnchor& operator=(ConnectionInSizeAnchor const&) = delete;

 private:
  ByteConnection::In* in_;
  std::size_t previous_;
};

}  // namespace Kiv
