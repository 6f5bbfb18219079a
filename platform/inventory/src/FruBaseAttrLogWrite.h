// Record writing shared by the inventory library's attribute-log adapters.
#pragma once

#include <Kiv/NboAttrLog.h>
#include <Kiv/StreamAdapter.h>

#include <algorithm>
#include <cstdint>

namespace Inventory::internal {

using MsgHeader = Kiv::NboAttrLog::MsgHeader;

// Clears suppressEcho (bit 4) when the scope ends, however it ends: every
// way out of a change callback past its echo test does.
class EchoClear {
 public:
  explicit EchoClear(Kiv::StreamAdapter& sa) noexcept : sa_(sa) {}
  ~EchoClear() { sa_.flagIs(Kiv::StreamAdapter::kSuppressEchoBit, false); }
  EchoClear(EchoClear const&) = delete;
  EchoClear& operator=(EchoClear const&) = delete;

 private:
  Kiv::StreamAdapter& sa_;
};

// Outbound off (bit 5 or 8), not live (26) or suppressEcho (4): a change is
// neither written nor owed.
inline bool outboundStopped(Kiv::StreamAdapter const& sa) {
  return sa.flag(Kiv::StreamAdapter::kOutboundOffBit) || sa.flag(Kiv::StreamAdapter::kOutboundOff2Bit) ||
         !sa.flag(Kiv::StreamAdapter::kLiveAdapterBit) || sa.flag(Kiv::StreamAdapter::kSuppressEchoBit);
}

// The header of a record of this adapter: fixedSize 0 means sizeVaries.
inline MsgHeader header(Kiv::EntityId id, Kiv::AttributeId attr, std::uint32_t fixedSize) {
  MsgHeader h;
  h.entityId = id;
  h.attrId = attr;
  h.sizeVaries = fixedSize == 0;
  h.fixedSize = fixedSize;
  return h;
}

// Whether a servicing pass may write the next string piece, `remaining`
// characters being left: a full piece fits (the log's message size, or
// half its capacity when that is smaller, so that a small log that always
// holds other records still makes progress, in pieces at least half as
// long as any it could take), or the rest of the value fits whole.
inline bool pieceRoom(Kiv::NboAttrLog::Out const& out, std::size_t remaining) {
  std::size_t const free = out.bytesFree();
  if (free >= std::min(out.maxMessageSize(), std::max<std::size_t>(out.capacity() / 2, 1))) return true;
  return free >= remaining + Kiv::NboAttrLog::kFrameOverhead + Kiv::NboAttrLog::kPieceOverhead;
}

// Writes one record: header, token 1, `payload()`, token 3.  A record that
// fails half-way is rolled back, so no partial record reaches the peer.
template <class Payload>
void writeRecord(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, MsgHeader const& h, Payload&& payload) {
  try {
    out->nextHeaderIs(h);
    out << Kiv::Connection::Out::kBeginPayload;
    payload();
    out << Kiv::Connection::Out::kEndPayload;
  } catch (...) {
    if (out->recordOpen()) out->rollback();
    throw;
  }
}

}  // namespace Inventory::internal
