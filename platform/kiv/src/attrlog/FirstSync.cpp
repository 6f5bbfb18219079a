// The first-sync mark on the receiving side, and the demultiplexer's table
// sizes.
#include <Kiv/NboAttrLogDemuxer.h>

namespace Kiv::NboAttrLog {

FirstSyncMark readFirstSyncMark(std::span<unsigned char const> payload) {
  if (payload.size() != kFirstSyncPayloadSize) {
    throwStreamException(format("first-sync mark: a payload of %zu bytes (%u expected)", payload.size(),
                                kFirstSyncPayloadSize));
  }
  ByteConnection::In in(payload.data(), payload.size());
  FirstSyncMark m;
  m.roots = in.nextU32();
  m.recordsBefore = in.nextU64();
  return m;
}

void Demuxer::firstSync(FrameInfo const& f) {
  ++counters_.firstSyncMarks;
  // The In is limited to the payload; process() moves past it afterwards.
  FirstSyncMark const m = readFirstSyncMark(in_->bytes().subspan(in_->position(), f.payloadSize));
  if (firstSyncComplete_) return;  // said once
  firstSyncComplete_ = true;
  firstSyncMark_ = m;
  if (firstSyncHandler_) firstSyncHandler_(m);
}

Demuxer::TableSizes Demuxer::tableSizes() const noexcept {
  TableSizes t;
  t.reactors = reactors_.size();
  t.byEntity = byEntity_.size();
  t.flowsIn = flowsIn_.size();
  t.orphans = orphans_.size();
  if (out_) {
    t.flowsOut = out_->flowsLive();
    t.flowsQueued = out_->flowsQueued();
  }
  return t;
}

}  // namespace Kiv::NboAttrLog
