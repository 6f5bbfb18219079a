// The core every attribute-log adapter shares, whichever library defines
// it: the echo guard, the outbound gate's flags, the writing of one record
// (rolled back whole on failure, written again when the log rolled it
// back), and the one rule for when a string piece may be written.
//
//   EchoClear         clears suppressEcho (flag bit 4) when its scope ends,
//                     however it ends: every way out of a change callback
//                     past its echo test does.
//   outboundStopped   outbound off (bit 5 or 8), not live (26) or
//                     suppressEcho (4): a change is neither written nor owed.
//   writeRecord       header, token 1, payload(out), token 3.  Anything
//                     thrown rolls the open record back before it leaves,
//                     so no partial record reaches the peer; a record the
//                     log rolled back itself (Kiv::AttrLogRecordException)
//                     is written again from its header, at most
//                     kRecordRetries more times.
//   pieceRoom         whether the next piece of a string may be written,
//                     `remaining` bytes of it being left: a full piece
//                     fits (`bound`, or half the log's capacity when that
//                     is smaller, so that a small log that always holds
//                     other records still makes progress in pieces at least
//                     half as long as any it could take), or the rest of
//                     the value fits whole.
//
// Errors: whatever the payload writer or the log raises propagates after
// the rollback.  Threads: used by the thread that owns the adapter and its
// log; nothing here locks.
#pragma once

#include <Kiv/Exception.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/StreamAdapter.h>

#include <algorithm>
#include <cstddef>

namespace Kiv::NboAttrLog {

class EchoClear {
 public:
  explicit EchoClear(StreamAdapter& sa) noexcept : sa_(sa) {}
  ~EchoClear() { sa_.flagIs(StreamAdapter::kSuppressEchoBit, false); }
  EchoClear(EchoClear const&) = delete;
  EchoClear& operator=(EchoClear const&) = delete;

 private:
  StreamAdapter& sa_;
};

inline bool outboundStopped(StreamAdapter const& sa) noexcept {
  return sa.flag(StreamAdapter::kOutboundOffBit) || sa.flag(StreamAdapter::kOutboundOff2Bit) ||
         !sa.flag(StreamAdapter::kLiveAdapterBit) || sa.flag(StreamAdapter::kSuppressEchoBit);
}

inline constexpr int kRecordRetries = 3;

template <class Payload>
void writeRecord(Ptr<Out> const& out, MsgHeader const& h, Payload&& payload) {
  for (int attempt = 0;; ++attempt) {
    try {
      Expect expect(AttrLogRecordException::kId);
      out->nextHeaderIs(h);
      out << Connection::Out::kBeginPayload;
      payload(out);
      out << Connection::Out::kEndPayload;
      return;
    } catch (AttrLogRecordException const&) {
      out->rollback();
      if (attempt >= kRecordRetries) throw;
    } catch (...) {
      out->rollback();
      throw;
    }
  }
}

inline bool pieceRoom(Out const& out, std::size_t bound, std::size_t remaining) noexcept {
  std::size_t const free = out.bytesFree();
  if (free >= std::min(bound, std::max<std::size_t>(out.capacity() / 2, 1))) return true;
  return free >= remaining + kFrameOverhead + kPieceOverhead;
}

}  // namespace Kiv::NboAttrLog
