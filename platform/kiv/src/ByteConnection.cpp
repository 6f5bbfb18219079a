#include <Kiv/ByteConnection.h>
#include <Kiv/Exception.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace Kiv {

namespace Connection {

Out::Out(std::size_t bufferSize) : bufferSize_(bufferSize) { buf_.reserve(bufferSize_); }
Out::~Out() = default;

std::vector<unsigned char> Out::take() {
  std::vector<unsigned char> out;
  out.reserve(bufferSize_);
  out.swap(buf_);
  return out;
}

void Out::bufferSizeIs(std::size_t n) {
  bufferSize_ = n;
  if (buf_.capacity() < n) buf_.reserve(n);
}

std::size_t Out::chunkAllowance(std::size_t overhead) const noexcept {
  std::size_t room = bytesFree();
  room = room > overhead ? room - overhead : 0;
  return std::max<std::size_t>(1, std::min(room, maxChunk_));
}

void Out::kivReserve(std::size_t n) {
  std::size_t const need = buf_.size() + n;
  if (need > buf_.capacity()) buf_.reserve(std::max(need, 2 * buf_.capacity()));
}

void Out::putBytes(void const* p, std::size_t n) {
  auto const* c = static_cast<unsigned char const*>(p);
  buf_.insert(buf_.end(), c, c + n);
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

void In::positionIs(std::size_t pos) {
  if (pos > buf_.size()) {
    throwStreamException(format("attribute log input: position %zu past the end (%zu)", pos, buf_.size()));
  }
  pos_ = pos;
}

void In::require(std::size_t n, char const* what) const {
  if (n > remaining()) {
    throwStreamException(format("attribute log input too short: %s needs %zu bytes at offset %zu, %zu left",
                                what, n, pos_, remaining()));
  }
}

void In::compact() noexcept {
  if (pos_ == 0) return;
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(std::min(pos_, buf_.size())));
  if (limit_ != kNoLimit) limit_ = limit_ > pos_ ? limit_ - pos_ : 0;
  pos_ = 0;
}

void In::nextBytes(unsigned int n) { take(n, "skipped bytes"); }

unsigned char const* In::take(std::size_t n, char const* what) {
  if (n > remaining()) {
    throwStreamException(format("attribute log input too short: %s needs %zu bytes at offset %zu, %zu left",
                                what, n, pos_, remaining()));
  }
  unsigned char const* p = buf_.data() + pos_;
  pos_ += n;
  return p;
}

bool In::nextbool() {
  // The writers send 0 or 1; any other byte is a damaged or hostile
  // payload and is refused, as the frame's own bools are, before it could
  // turn a flag on.
  if (remaining() >= 1 && buf_[pos_] > 1) {
    throwStreamException(format("attribute log input: bool byte %u at offset %zu is neither 0 nor 1",
                                unsigned{buf_[pos_]}, pos_));
  }
  return *take(1, "bool") != 0;
}
std::uint8_t In::nextU8() { return *take(1, "U8"); }

std::uint16_t In::nextU16() {
  auto const* p = take(2, "U16");
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t In::nextU32() {
  auto const* p = take(4, "U32");
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

std::int32_t In::nextint() { return static_cast<std::int32_t>(nextU32()); }

std::uint64_t In::nextU64() {
  if (remaining() < 8) take(8, "U64");  // raises, position unchanged
  std::uint64_t hi = nextU32();
  return (hi << 32) | nextU32();
}

float In::nextfloat() {
  if (remaining() < 4) take(4, "float");
  return std::bit_cast<float>(nextU32());
}

String8 In::nextString() {
  if (remaining() < 4) take(4, "string length");
  std::size_t const start = pos_;
  std::uint32_t n = nextU32();
  if (n > remaining()) {
    pos_ = start;
    take(std::size_t{n} + 4, "string");
  }
  auto const* p = take(n, "string");
  return String8(reinterpret_cast<char const*>(p), n);
}

Connection::Out::TransactToken In::nextToken() {
  return static_cast<Connection::Out::TransactToken>(*take(1, "transaction token"));
}

void In::nextBytes(void* out, std::size_t n) {
  unsigned char const* p = take(n, "bytes");
  // An empty read may come with null buffers on both sides (an empty input,
  // an empty vector's data()); memcpy must not be handed those.
  if (n != 0) std::memcpy(out, p, n);
}

}  // namespace ByteConnection

ConnectionInSizeAnchor::ConnectionInSizeAnchor(ByteConnection::In* in, std::size_t size) noexcept
    : in_(in), previous_(in ? in->limit() : 0) {
  if (!in_) return;
  std::size_t const want = in_->position() + std::min(size, in_->remaining());
  if (want < in_->limit()) in_->limitIs(want);
}

ConnectionInSizeAnchor::~ConnectionInSizeAnchor() {
  if (in_) in_->limitIs(previous_);
}

}  // namespace Kiv
