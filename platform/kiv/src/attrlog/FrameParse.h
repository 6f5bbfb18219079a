// The frame reader's body, shared by parseFrame (Frame.cpp) and the record
// loop (Demuxer::process), which has it inline: one frame's header checked
// and decoded (the layout and its rules are <Kiv/NboAttrLog.h>'s).
// Internal to the runtime.
#pragma once

#include <Kiv/NboAttrLog.h>

namespace Kiv::NboAttrLog::internal {

// Raises the refusal of a frame (Kiv::StreamException).
[[noreturn, gnu::cold]] void badFrame(char const* what, std::size_t value);

// A cursor over one frame's body: every field must end inside it.
class Body {
 public:
  Body(unsigned char const* p, std::size_t n) : p_(p), end_(p + n), start_(p) {}
  template <unsigned Bits>
  std::uint64_t varint(char const* what) {
    std::uint64_t v = 0;
    std::size_t n = 0;
    switch (Kiv::internal::decodeVarint(p_, end_, Bits, v, n)) {
      case Kiv::internal::VarintStatus::ok:
        p_ += n;
        return v;
      case Kiv::internal::VarintStatus::truncated:
        badFrame(what, offset());
      case Kiv::internal::VarintStatus::overlong:
        break;
    }
    badFrame("an overlong varint", offset());
  }
  std::uint8_t u8(char const* what) {
    if (p_ >= end_) badFrame(what, offset());
    return *p_++;
  }
  std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - start_); }
  std::size_t left() const noexcept { return static_cast<std::size_t>(end_ - p_); }

 private:
  unsigned char const* p_;
  unsigned char const* end_;
  unsigned char const* start_;
};

// The length field: false while it is incomplete; its value and size.
inline bool lengthOf(std::span<unsigned char const> bytes, std::size_t maxFrameLength, std::size_t& length,
                     std::size_t& size) {
  std::uint64_t v = 0;
  // The length is checked before waiting for the rest, so a bad length is
  // refused at once rather than after its claimed bytes arrive.
  switch (Kiv::internal::decodeVarint(bytes.data(), bytes.data() + bytes.size(), 32, v, size)) {
    case Kiv::internal::VarintStatus::truncated:
      // Longer than any allowed length already: no need to wait.
      if (bytes.size() >= kMaxLengthSize) badFrame("length above the limit", bytes.size());
      return false;
    case Kiv::internal::VarintStatus::overlong:
      badFrame("an overlong length", bytes.size());
    case Kiv::internal::VarintStatus::ok:
      break;
  }
  if (size > kMaxLengthSize || v > maxFrameLength) badFrame("length above the limit", v);
  if (v < kMinFrameLength) badFrame("length below the header", v);
  length = static_cast<std::size_t>(v);
  return true;
}

inline bool parseFrameInline(std::span<unsigned char const> bytes, FrameInfo& info, FrameContext& context,
                             std::size_t maxFrameLength) {
  std::size_t length = 0, lengthSize = 0;
  if (!lengthOf(bytes, maxFrameLength, length, lengthSize)) return false;
  if (bytes.size() < lengthSize + length) return false;
  Body b(bytes.data() + lengthSize, length);
  unsigned const flags = b.u8("flags missing");
  if ((flags & ~kFlagsDefined) != 0) badFrame("undefined flag bits", flags);
  MsgHeader h;
  h.sizeVaries = (flags & kFlagSizeVaries) != 0;
  h.lastFlag = (flags & kFlagLast) != 0;
  bool const implied = (flags & kFlagEntityId) == 0;
  if (implied) {
    if (!context.hasLast) badFrame("entity id left out with no frame before", 0);
    h.entityId = context.lastEntityId;
  } else {
    h.entityId = EntityId(b.varint<64>("entity id cut short"));
  }
  auto const zigzag = static_cast<std::uint32_t>(b.varint<32>("attribute id cut short"));
  h.attrId = static_cast<AttributeId>((zigzag >> 1) ^ (0u - (zigzag & 1u)));
  switch ((flags & kChildCodeMask) >> kChildCodeShift) {
    case 0:
      h.childCode = 0;
      break;
    case 1:
      h.childCode = kChildRecordCode;
      break;
    case 2:
      h.childCode = kTransactionMarkerCode;
      break;
    default:
      h.childCode = static_cast<std::uint32_t>(b.varint<32>("childCode cut short"));
      if (h.childCode == 0 || h.childCode == kChildRecordCode || h.childCode == kTransactionMarkerCode)
        badFrame("childCode spelt out where a short form exists", h.childCode);
      break;
  }
  if (!h.sizeVaries) h.fixedSize = static_cast<std::uint32_t>(b.varint<32>("fixedSize cut short"));
  std::size_t const payload = b.left();
  if (!h.sizeVaries && h.fixedSize != payload) badFrame("fixedSize differs from the payload", h.fixedSize);
  info.header = h;
  info.frameSize = lengthSize + length;
  info.payloadOffset = lengthSize + b.offset();
  info.payloadSize = payload;
  info.entityIdImplied = implied;
  context.lastEntityId = h.entityId;
  context.hasLast = true;
  return true;
}

}  // namespace Kiv::NboAttrLog::internal
