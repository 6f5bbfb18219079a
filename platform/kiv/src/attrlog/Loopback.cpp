// Endpoints and the in-process loopback pair.
#include <Kiv/AttrLogTransport.h>
#include <Kiv/StreamAdapter.h>

#include <algorithm>

namespace Kiv::NboAttrLog {

Endpoint::Endpoint(Name name, unsigned int side)
    : name_(name), out_(make<Out>()), in_(make<In>()), demux_(make<Demuxer>(name)) {
  demux_->sideTagIs(side);
  pair(out_, in_, demux_);
}

// Clears the demuxer while it is still linked to both logs. unpair then nulls the links between
// them, so a part that another Ptr keeps alive holds no pointer to a destroyed one.
Endpoint::~Endpoint() {
  demux_->clear();
  unpair(out_, in_);
}

Ptr<Entity::KivNboAttrLogSa> Endpoint::mount(Ptr<Entity> const& root,
                                             PtrInterface::NotifieeConst::Kiv_BitSet flags) {
  return NboAttrLog::mount(root, out_, flags);
}

// progress runs from a local destructor, so it runs even when process raises on a bad record, and
// a first sync completed earlier in the same bytes is still timed.
std::size_t Endpoint::receive(void const* p, std::size_t n) {
  bytesReceived_ += n;
  in_->append(p, n);
  struct Progress {
    Endpoint& e;
    ~Progress() { e.progress(); }
  } progress{*this};
  return demux_->process();
}

void Endpoint::firstSyncIs() noexcept {
  if (!firstSync_) firstSync_ = std::chrono::steady_clock::now() - opened_;
}

void Endpoint::progress() noexcept {
  if (firstSync_) return;
  // Either direction will do: this side's mark is written and no closed bytes remain to send, or
  // the peer's first sync has arrived. firstSyncIs keeps the earliest time.
  if ((out_->firstSyncWritten() && out_->closedBytes().empty()) || demux_->firstSyncComplete()) firstSyncIs();
}

LoopbackPair::LoopbackPair(Name a, Name b) : a_(make<Endpoint>(a, 0)), b_(make<Endpoint>(b, 1)) {
  a_->out()->peerNameIs(b.string());
  b_->out()->peerNameIs(a.string());
}

LoopbackPair::~LoopbackPair() = default;

bool LoopbackPair::deliverOne(Endpoint& from) { return deliver(from, 1) != 0; }

std::size_t LoopbackPair::deliver(Endpoint& from, std::size_t most) {
  // The frames delivered leave `from`'s log together at the end (also when
  // the peer's record loop raises), so a long backlog is not moved once per
  // frame.
  struct Consumed {
    Out& out;
    std::size_t bytes = 0;
    ~Consumed() { out.closedBytesDel(bytes); }
  } consumed{*from.out()};
  std::size_t n = 0;
  while (n < most && deliverFrame(from, consumed.bytes)) ++n;
  return n;
}

bool LoopbackPair::deliverFrame(Endpoint& from, std::size_t& offset) {
  if (!connected_) return false;
  auto const closed = from.out()->closedBytes().subspan(offset);
  std::size_t const size = frameExtent(closed);
  if (size == 0) return false;
  // A copy, not a view: the tap or the receiver may run code that changes this log, and a span
  // would not survive its buffer moving.
  std::vector<unsigned char> frame(closed.begin(), closed.begin() + static_cast<std::ptrdiff_t>(size));
  // Advanced before delivery, so a frame whose receiver raises is still consumed and not sent
  // again. Frames of 10 and 6 bytes take the offset to 10, then 16, and deliver removes all 16 at
  // once.
  offset += size;
  if (tap_) tap_(from, frame);
  ++frames_;
  Endpoint& to = peerOf(from);
  from.sentInc(size);
  if (fragment_ == 0 || frame.empty()) {
    to.receive(frame.data(), frame.size());
  } else {
    for (std::size_t at = 0; at < frame.size(); at += fragment_) {
      to.receive(frame.data() + at, std::min(fragment_, frame.size() - at));
    }
  }
  // Delivering whole frames, anything left over was cut short.
  if (wholeFrames_) to.demuxer()->endOfFramesIs();
  return true;
}

std::size_t LoopbackPair::deliverAll(Endpoint& from) { return deliver(from, static_cast<std::size_t>(-1)); }

std::size_t LoopbackPair::pump() {
  std::size_t total = 0;
  for (;;) {
    a_->out()->service();
    b_->out()->service();
    std::size_t const moved = deliverAll(*a_) + deliverAll(*b_);
    // receive checks the receiving endpoint, before deliver has trimmed the sender's log. Both
    // sides are therefore checked again here, once their closed bytes are gone.
    a_->progress();
    b_->progress();
    total += moved;
    if (moved == 0) break;
  }
  return total;
}

void LoopbackPair::capacityIs(std::size_t n) {
  a_->out()->capacityIs(n);
  b_->out()->capacityIs(n);
}

void LoopbackPair::disconnect() noexcept {
  connected_ = false;
  for (Endpoint* e : {a_.ptr(), b_.ptr()}) {
    e->out()->closedBytesDel(e->out()->closedBytes().size());
    e->demuxer()->reset();
  }
}

void LoopbackPair::reconnect() noexcept {
  connected_ = true;
  a_->demuxer()->reset();
  b_->demuxer()->reset();
}

}  // namespace Kiv::NboAttrLog
