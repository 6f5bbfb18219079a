/*
 * Buffers the bytes of an attribute log in both directions. Out appends to one heap block, in
 * which begin_, end_ and cap_ bound the used and reserved parts and kivReserve does the growing.
 * In reads forward through a vector from pos_, up to an optional limit_, and throws a stream
 * exception on short or malformed data; append and compact refill and trim the same input between
 * reads.
 */
#include <Kiv/ByteConnection.h>
#include <Kiv/Exception.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Kiv {

namespace Connection {

Out::Out(std::size_t bufferSize) : bufferSize_(bufferSize) { kivReserve(bufferSize_); }
Out::~Out() { std::free(begin_); }

std::vector<unsigned char> Out::take() {
  std::vector<unsigned char> out(begin_, end_);
  end_ = begin_;
  return out;
}

void Out::bufferSizeIs(std::size_t n) {
  bufferSize_ = n;
  // The subtraction cannot wrap: the used size is at most the capacity, which is below n here. A
  // smaller n leaves the block as it is.
  if (static_cast<std::size_t>(cap_ - begin_) < n) kivReserve(n - size());
}

std::size_t Out::chunkAllowance(std::size_t overhead) const noexcept {
  std::size_t room = bytesFree();
  room = room > overhead ? room - overhead : 0;
  // With 100 bytes free and an overhead of 120 the room is 0, yet the answer is 1, so a chunk is
  // never empty.
  return std::max<std::size_t>(1, std::min(room, maxChunk_));
}

void Out::kivReserve(std::size_t n) {
  std::size_t const used = size();
  std::size_t const have = static_cast<std::size_t>(cap_ - begin_);
  // n counts bytes beyond those in use. Without a block yet, even n = 0 goes on to allocate one.
  if (used + n <= have && begin_) return;
  // Doubling keeps small appends from reallocating each time: 120 bytes used of 128 with n = 20
  // asks for 256, not 140.
  std::size_t const want = std::max({used + n, 2 * have, std::size_t{64}});
  auto* p = static_cast<unsigned char*>(std::realloc(begin_, want));
  // The old block is still intact and owned by begin_ at this point, as the pointers change only
  // below.
  if (!p) throw std::bad_alloc();
  begin_ = p;
  end_ = p + used;
  cap_ = p + want;
}

void Out::kivEraseFront(std::size_t n) noexcept {
  std::size_t const rest = size() - n;
  if (rest != 0) std::memmove(begin_, begin_ + n, rest);
  end_ = begin_ + rest;
}

void Out::putBytes(void const* p, std::size_t n) {
  if (n == 0) return;
  std::memcpy(kivGrow(n), p, n);
}

}  // namespace Connection

namespace ByteConnection {

In::In(void const* p, std::size_t n) { append(p, n); }
In::~In() = default;

void In::dataIs(std::vector<unsigned char> bytes) noexcept {
  buf_ = std::move(bytes);
  pos_ = 0;
  limit_ = kNoLimit;
}

void In::append(void const* p, std::size_t n) {
  auto const* c = static_cast<unsigned char const*>(p);
  buf_.insert(buf_.end(), c, c + n);
}

void In::badPosition(std::size_t pos) const {
  throwStreamException(format("attribute log input: position %zu past the end (%zu)", pos, buf_.size()));
}

void In::tooShort(std::size_t n, char const* what) const {
  throwStreamException(format("attribute log input too short: %s needs %zu bytes at offset %zu, %zu left",
                              what, n, pos_, remaining()));
}

void In::compact() noexcept {
  if (pos_ == 0) return;
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(std::min(pos_, buf_.size())));
  // The limit counts from the start of the buffer, so it shifts with the bytes: limit 100 at
  // position 40 becomes 60.
  if (limit_ != kNoLimit) limit_ = limit_ > pos_ ? limit_ - pos_ : 0;
  pos_ = 0;
}

void In::badBool() const {
  // The writers send 0 or 1; any other byte is a damaged or hostile
  // payload and is refused, as the frame's own bools are, before it could
  // turn a flag on.
  throwStreamException(format("attribute log input: bool byte %u at offset %zu is neither 0 nor 1",
                              unsigned{buf_[pos_]}, pos_));
}

String8 In::nextString() {
  if (remaining() < 4) take(4, "string length");
  std::size_t const start = pos_;
  std::uint32_t n = nextU32();
  if (n > remaining()) {
    // Back at the length field, the error covers the whole string: length 10 with 3 bytes left
    // reports 14 needed, 7 left.
    pos_ = start;
    take(std::size_t{n} + 4, "string");
  }
  auto const* p = take(n, "string");
  return String8(reinterpret_cast<char const*>(p), n);
}

Connection::Out::TransactToken In::nextToken() {
  return static_cast<Connection::Out::TransactToken>(*take(1, "transaction token"));
}

namespace {

std::uint64_t varint(In& in, unsigned char const* p, std::size_t left, unsigned bits, std::size_t& size) {
  std::uint64_t v = 0;
  switch (internal::decodeVarint(p, p + left, bits, v, size)) {
    case internal::VarintStatus::ok:
      return v;
    case internal::VarintStatus::truncated:
      throwStreamException(
          format("attribute log input too short: a varint runs past the end at offset %zu", in.position()));
    case internal::VarintStatus::overlong:
      break;
  }
  throwStreamException(format("attribute log input: an overlong varint at offset %zu", in.position()));
}

}  // namespace

std::uint32_t In::nextVarint32Long() {
  std::size_t n = 0;
  auto const v = static_cast<std::uint32_t>(varint(*this, buf_.data() + pos_, remaining(), 32, n));
  // Advanced only after a successful decode, so a failed read leaves the position on the varint's
  // first byte.
  pos_ += n;
  return v;
}

std::uint64_t In::nextVarint64() {
  std::size_t n = 0;
  std::uint64_t const v = varint(*this, buf_.data() + pos_, remaining(), 64, n);
  pos_ += n;
  return v;
}

void In::nextBytes(void* out, std::size_t n) {
  unsigned char const* p = take(n, "bytes");
  // An empty read may come with null buffers on both sides (an empty input,
  // an empty vector's data()); memcpy must not be handed those.
  if (n != 0) std::memcpy(out, p, n);
}

}  // namespace ByteConnection

}  // namespace Kiv
