// The byte level of the runtime's connections, in network byte order.
//
// Kiv::Connection::Out appends primitives to its current buffer (the writers
// are the free operator<< of <Kiv/NboAttrLog.h>); Kiv::ByteConnection::In
// reads them back.  Every reader is bounds-checked: reading past the end of
// the input raises Kiv::StreamException and never touches memory outside
// the input; the read position is then left where it was.
//
// Encodings: bool and unsigned char one byte; 16-, 32- and 64-bit integers
// big-endian; float as its IEEE-754 bits, big-endian; a string as a 32-bit
// length followed by its bytes; a transaction token one byte.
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
  std::vector<unsigned char> take();
  void clear() noexcept { buf_.clear(); }

  // Room in the current buffer.  Writers never fail for lack of room (the
  // buffer grows); room is what callers consult to decide whether to write
  // now or later.
  std::size_t bufferSize() const noexcept { return bufferSize_; }
  void bufferSizeIs(std::size_t n);
  std::size_t bytesFree() const noexcept {
    return buf_.size() < bufferSize_ ? bufferSize_ - buf_.size() : 0;
  }
  // Upper bound on the characters one string chunk carries (at least 1).
  std::size_t maxChunkSize() const noexcept { return maxChunk_; }
  void maxChunkSizeIs(std::size_t n) noexcept { maxChunk_ = n ? n : 1; }
  // The characters the next chunk writer may take now: limited by the room
  // left (less the length prefix) and by maxChunkSize(); at least one.
  std::size_t chunkAllowance() const noexcept;

  void putU8(std::uint8_t v) { buf_.push_back(v); }
  void putU16(std::uint16_t v);
  void putU32(std::uint32_t v);
  void putU64(std::uint64_t v);
  void putBytes(void const* p, std::size_t n);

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

  std::size_t position() const noexcept { return pos_; }
  std::size_t remaining() const noexcept { return buf_.size() - pos_; }
  bool atEnd() const noexcept { return pos_ >= buf_.size(); }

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

 private:
  // Returns the next `n` bytes and advances, or raises StreamException
  // naming `what` when fewer are left.
  unsigned char const* take(std::size_t n, char const* what);

  std::vector<unsigned char> buf_;
  std::size_t pos_ = 0;
};

}  // namespace ByteConnection

}  // namespace Kiv
