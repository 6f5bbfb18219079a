// Frames: the writer side of Out's records and the checking reader.
#include <Kiv/NboAttrLog.h>

#include <cstring>

namespace Kiv::NboAttrLog {

namespace {

std::uint32_t u32At(unsigned char const* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

std::uint64_t u64At(unsigned char const* p) noexcept {
  return (std::uint64_t{u32At(p)} << 32) | u32At(p + 4);
}

[[noreturn]] void badFrame(char const* what, std::size_t value) {
  throwStreamException(format("attribute log frame rejected: %s (%zu)", what, value));
}

bool boolAt(unsigned char b, char const* what) {
  if (b > 1) badFrame(what, b);
  return b != 0;
}

}  // namespace

bool parseFrame(std::span<unsigned char const> bytes, FrameInfo& info, std::size_t maxFrameLength) {
  if (bytes.size() < kFrameLengthSize) return false;
  std::size_t const length = u32At(bytes.data());
  // The length is checked before waiting for the rest, so a bad length is
  // refused at once rather than after its claimed bytes arrive.
  if (length < kMinFrameLength) badFrame("length below the header", length);
  if (length > maxFrameLength) badFrame("length above the limit", length);
  if (bytes.size() < kFrameLengthSize + length) return false;
  unsigned char const* p = bytes.data() + kFrameLengthSize;
  MsgHeader h;
  h.entityId = EntityId(u64At(p));
  h.attrId = static_cast<AttributeId>(u32At(p + 8));
  h.sizeVaries = boolAt(p[12], "sizeVaries not a bool");
  h.fixedSize = u32At(p + 13);
  h.childCode = u32At(p + 17);
  h.lastFlag = boolAt(p[21], "lastFlag not a bool");
  if (p[kHeaderSize] != Connection::Out::kBeginPayload) badFrame("token 1 missing", p[kHeaderSize]);
  if (p[length - 1] != Connection::Out::kEndPayload) badFrame("token 3 missing", p[length - 1]);
  std::size_t const payload = length - kMinFrameLength;
  if (!h.sizeVaries && h.fixedSize != payload) badFrame("fixedSize differs from the payload", h.fixedSize);
  info.header = h;
  info.frameSize = kFrameLengthSize + length;
  info.payloadOffset = kFrameLengthSize + kHeaderSize + 1;
  info.payloadSize = payload;
  return true;
}

bool FrameReader::next(Frame& frame) {
  FrameInfo info;
  if (!parseFrame(bytes_.subspan(offset_), info, max_)) return false;
  unsigned char const* p = bytes_.data() + offset_ + info.payloadOffset;
  frame.header = info.header;
  frame.payload.assign(p, p + info.payloadSize);
  offset_ += info.frameSize;
  return true;
}

std::vector<Frame> readFrames(std::span<unsigned char const> bytes) {
  FrameReader r(bytes);
  std::vector<Frame> frames;
  Frame f;
  while (r.next(f)) frames.push_back(f);
  if (!r.atEnd())
    throwStreamException(
        format("attribute log: %zu bytes after the last whole frame", bytes.size() - r.offset()));
  return frames;
}

}  // namespace Kiv::NboAttrLog
