// Frames: the checking reader of the layout <Kiv/NboAttrLog.h> documents
// (Out writes them).
#include <Kiv/NboAttrLog.h>

#include "FrameParse.h"

namespace Kiv::NboAttrLog {

namespace internal {

void badFrame(char const* what, std::size_t value) {
  throwStreamException(format("attribute log frame rejected: %s (%zu)", what, value));
}

}  // namespace internal

// Returns 0 while the frame is still incomplete, so 0 means more bytes are needed. With size 2 and
// length 10, 11 bytes give 0 and 12 give 12.
std::size_t frameExtent(std::span<unsigned char const> bytes, std::size_t maxFrameLength) {
  std::size_t length = 0, size = 0;
  if (!internal::lengthOf(bytes, maxFrameLength, length, size)) return 0;
  return bytes.size() < size + length ? 0 : size + length;
}

bool parseFrame(std::span<unsigned char const> bytes, FrameInfo& info, FrameContext& context,
                std::size_t maxFrameLength) {
  return internal::parseFrameInline(bytes, info, context, maxFrameLength);
}

// The same context_ goes into each parse, so frames are read strictly in order. A false return
// leaves offset_ and the caller's frame as they were.
bool FrameReader::next(Frame& frame) {
  FrameInfo info;
  if (!parseFrame(bytes_.subspan(offset_), info, context_, max_)) return false;
  unsigned char const* p = bytes_.data() + offset_ + info.payloadOffset;
  frame.header = info.header;
  // The payload is copied, so the frame does not depend on the input bytes afterwards.
  frame.payload.assign(p, p + info.payloadSize);
  offset_ += info.frameSize;
  return true;
}

std::vector<Frame> readFrames(std::span<unsigned char const> bytes) {
  FrameReader r(bytes);
  std::vector<Frame> frames;
  Frame f;
  while (r.next(f)) frames.push_back(f);
  // Leftover bytes raise an exception, so a caller gets either all the frames or none.
  if (!r.atEnd())
    throwStreamException(
        format("attribute log: %zu bytes after the last whole frame", bytes.size() - r.offset()));
  return frames;
}

}  // namespace Kiv::NboAttrLog
