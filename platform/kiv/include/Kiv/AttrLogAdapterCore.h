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
//   beginFlowOutPass  the first step of a scheduled flow-out pass: the
//                     flow's stop bit is cleared and the aborts pending on
//                     it reach the peer before anything else.
//   writeStringPieces the loop that writes one string value in pieces, the
//                     same for every adapter that owes strings in pieces;
//                     what differs (where a stopped position is kept, how a
//                     flow is made to owe the rest, the current value) comes
//                     in as callbacks.
//
// Errors: whatever the payload writer or the log raises propagates after
// the rollback.  Threads: used by the thread that owns the adapter and its
// log; nothing here locks.
#pragma once

#include <Kiv/Exception.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/NboAttrLogFlow.h>
#include <Kiv/StreamAdapter.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Kiv::NboAttrLog {

class EchoClear {
 public:
  explicit EchoClear(StreamAdapter& sa) noexcept : sa_(sa) {}
  // One store into the flags word (the position is a constant: nothing to
  // check).
  ~EchoClear() {
    auto& f = sa_.kivFlags();
    f = PtrInterface::NotifieeConst::Kiv_BitSet(f.value() & ~(1u << StreamAdapter::kSuppressEchoBit));
  }
  EchoClear(EchoClear const&) = delete;
  EchoClear& operator=(EchoClear const&) = delete;

 private:
  StreamAdapter& sa_;
};

inline bool outboundStopped(StreamAdapter const& sa) noexcept {
  // The four flags read as one word.
  constexpr unsigned kStop = (1u << StreamAdapter::kOutboundOffBit) |
                             (1u << StreamAdapter::kOutboundOff2Bit) |
                             (1u << StreamAdapter::kSuppressEchoBit);
  constexpr unsigned kLive = 1u << StreamAdapter::kLiveAdapterBit;
  return (sa.kivFlags().value() & (kStop | kLive)) != kLive;
}

inline constexpr int kRecordRetries = 3;

template <class Payload>
[[gnu::always_inline]] inline void writeRecord(Ptr<Out> const& out, MsgHeader const& h, Payload&& payload) {
  for (int attempt = 0;; ++attempt) {
    try {
      Expect expect(AttrLogRecordException::kId);
      // The header and token 1 through the log itself (what the token's
      // operator<< calls), so that the compiler keeps the open record's
      // state in registers from the header to the payload instead of
      // reading the log pointer again after every byte the header stores.
      Out& o = *out;
      o.nextHeaderIs(h);
      o.tokenIs(Connection::Out::kBeginPayload);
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

// Starts a scheduled flow-out pass on `flow` (none: nothing to do): clears
// its stop bit, then sends each abort pending when the pass starts through
// sa.sendTransactionMarker and drops it from the pending set.  An abort whose
// marker throws stays pending (so do those after it) and the exception
// propagates; aborts added while sending wait for the next pass.
template <class Sa, class Flow>
void beginFlowOutPass(Sa& sa, Flow* flow) {
  if (!flow) return;
  flow->kivDataBitsIs(flow->kivDataBits() & ~FlowOut::kStopBit);
  std::vector<AttributeId> aborts(flow->pendingAborts().begin(), flow->pendingAborts().end());
  for (AttributeId a : aborts) {
    sa.sendTransactionMarker(a, StreamAdapter::abort, 0);
    flow->pendingAbortDel(a);
  }
}

// Writes the string value at `it` in pieces, one record (header `h`) each,
// and answers whether the value is done (true) or owed (false).
//
//   servicing        the scheduler's pass: pieces go out while
//                    sa.continueFlowOut() allows and pieceRoom (a full
//                    piece being the log's message size) holds; otherwise
//                    stop() keeps the position and its answer is returned.
//   outside it       one piece at most, and only into a buffered log with
//                    `roomOutsideFlow` bytes free; otherwise (and for any
//                    further piece) defer() makes a flow owe the rest and
//                    its answer is returned.
//   sent whole       once `it` is past a value's end, current() is the
//                    value now: equal to the one sent, the value is done;
//                    changed, outside servicing defer() owes it, servicing
//                    goes on with it from its start (the peer has seen the
//                    old one complete).
//
// Errors: a piece whose write throws leaves `it` where it was before that
// piece, calls stop() (servicing) or defer() with it so, and the exception
// propagates.  stop and defer see `it` through the caller's reference.
template <class Sa, class It, class Current, class Stop, class Defer>
bool writeStringPieces(Sa& sa, Ptr<Out> const& out, MsgHeader const& h, bool servicing,
                       std::size_t roomOutsideFlow, It& it, Current&& current, Stop&& stop, Defer&& defer) {
  // 1: done, 0: owed, -1: go on with the current value.
  auto sentWhole = [&]() -> int {
    auto now = current();
    if (now == it.string()) return 1;
    if (!servicing) return defer() ? 1 : 0;
    it = now.begin();
    return -1;
  };
  for (bool firstPiece = true;; firstPiece = false) {
    if (it.atEnd() && it.offset() != 0) {
      if (int const r = sentWhole(); r >= 0) return r == 1;
    }
    if (servicing) {
      if (!sa.continueFlowOut()) return stop();
      if (!out->isBuffered() || !pieceRoom(*out, out->maxMessageSize(), it.remaining())) return stop();
    } else if (!firstPiece || !out->isBuffered() || out->bytesFree() < roomOutsideFlow) {
      return defer();
    }
    It const before = it;
    try {
      writeRecord(out, h, [&](Ptr<Out> const& o) { o << it; });
    } catch (...) {
      it = before;
      if (servicing) {
        stop();
      } else {
        defer();
      }
      throw;
    }
    if (it.atEnd()) {
      if (int const r = sentWhole(); r >= 0) return r == 1;
    }
  }
}

}  // namespace Kiv::NboAttrLog
