// The outbound log: records, sections, delivery and the flow-out scheduler.
#include <Kiv/NboAttrLog.h>
#include <Kiv/NboAttrLogDemuxer.h>
#include <Kiv/NboAttrLogFlow.h>
#include <Kiv/StreamAdapter.h>

#include <algorithm>
#include <cstring>

namespace Kiv::NboAttrLog {

Out::Out(std::size_t capacity) : Connection::Out(capacity) {
  maxChunkSizeIs(maxMessageSize_ - kPieceOverhead);
}

Out::~Out() {
  for (FlowOut* f = liveFlows_; f;) {
    FlowOut* const next = f->liveNext_;
    f->out_ = nullptr;
    f->liveNext_ = f->livePrev_ = nullptr;
    f = next;
  }
  liveFlows_ = nullptr;
  flowsLive_ = 0;
  for (Ptr<FlowOut> const& f : flows_) {
    f->queueIndex_ = FlowOut::kNotQueued;
    f->firstSync_ = false;
  }
  if (reverseLog_) {
    if (Ptr<Demuxer> d = reverseLog_->demuxer(); d && d->out_ == this) d->out_ = nullptr;
    reverseLog_->reverseLogIs(nullptr);
  }
  // Queued flows are released with flows_; their adapters keep theirs.
}

void Out::maxMessageSizeIs(std::size_t n) noexcept {
  maxMessageSize_ = n;
  maxChunkSizeIs(n > kPieceOverhead ? n - kPieceOverhead : 1);
}

std::size_t Out::chunkAllowance(std::size_t overhead) const noexcept {
  // A piece shares the room with the token that closes its record.
  return Connection::Out::chunkAllowance(overhead + 1);
}

Ptr<In> Out::reverseLog() const { return Ptr<In>(reverseLog_); }

void Out::headerRefused() {
  throwInternalException(String8("attribute log record: a header with sizeVaries and a fixedSize"));
}

void Out::rollback() noexcept {
  if (!recordOpen()) return;
  if (recordStart_ <= size()) kivTruncate(recordStart_);
  recordStart_ = kNone;
  payloadStart_ = kNone;
  payloadOpen_ = false;
  section_ = 0;
  sectionStart_ = kNone;
  ++rollbacks_;
}

void Out::recordFailed(char const* what) {
  rollback();
  throwInternalException(format("attribute log record: %s", what));
}

void Out::closeSection() {
  if (sectionStart_ == kNone) return;
  storeBigEndian(kivData() + sectionStart_, static_cast<std::uint32_t>(size() - sectionStart_ - 4));
  sectionStart_ = kNone;
}

void Out::tokenSlow(TransactToken t) {
  if (!recordOpen()) {
    putU8(t);
    return;
  }
  if (t == kBeginPayload) recordFailed("token 1 not right after the header");
  if (t != kEndPayload || !payloadOpen_)
    recordFailed("token 3 without token 1, or another token inside a record");
  closeRecord();
}

void Out::payloadAheadIs(std::size_t n) {
  if (!payloadOpen_ || sectionStart_ != kNone) return;
  std::size_t const body = size() - recordStart_ - lengthRoom_ + n;
  std::size_t const need = varintSize(body);
  if (need <= lengthRoom_) return;
  // Only the header and the payload so far move: the bytes ahead are not
  // written yet.
  std::size_t const more = need - lengthRoom_;
  std::size_t const from = recordStart_ + lengthRoom_;
  std::size_t const count = size() - from;
  kivGrow(more + n, more);  // room for the move and the bytes ahead; may move the buffer
  unsigned char* const b = kivData() + from;
  std::memmove(b + more, b, count);
  lengthRoom_ = need;
  payloadStart_ += more;
}

// Stores the length in front of the body, moving the body so that the
// length's varint is minimal and fills the room kept for it.
void Out::closeRecord() {
  closeSection();
  std::size_t const bodyAt = recordStart_ + lengthRoom_;
  std::size_t const body = size() - bodyAt;
  if (body > kDefaultMaxFrameLength) recordFailed("record longer than a frame may be");
  std::size_t const lengthSize = varintSize(body);
  if (lengthSize > lengthRoom_) {
    std::size_t const more = lengthSize - lengthRoom_;
    kivGrow(more);  // may move the buffer
    unsigned char* const b = kivData() + bodyAt;
    std::memmove(b + more, b, body);
  } else if (lengthSize < lengthRoom_) {
    std::size_t const less = lengthRoom_ - lengthSize;
    unsigned char* const b = kivData() + bodyAt;
    std::memmove(b - less, b, body);
    kivTruncate(size() - less);
  }
  storeVarint(kivData() + recordStart_, body);
  recordClosed();
}

void Out::currentPayloadSectionIs(unsigned n) {
  if (!payloadOpen_) recordFailed("payload section outside a payload");
  closeSection();
  putU8(static_cast<std::uint8_t>(n));
  sectionStart_ = size();
  putU32(0);
  section_ = n;
}

void Out::nextEntityIs(Entity const* e) {
  if (!e) {
    putU64(0);
    return;
  }
  putU64(e->entityId(Ptr<Out const>(this), false, true, false).value());
}

std::span<unsigned char const> Out::closedBytes() const noexcept {
  return std::span<unsigned char const>(kivData(), std::min(closedEnd_, size()));
}

void Out::closedBytesDel(std::size_t n) noexcept {
  n = std::min({n, closedEnd_, size()});
  kivEraseFront(n);
  closedEnd_ -= n;
  if (recordStart_ != kNone) recordStart_ -= n;
  if (payloadStart_ != kNone) payloadStart_ -= n;
  if (sectionStart_ != kNone) sectionStart_ -= n;
  if (n != 0) framesRestart();
}

std::vector<unsigned char> Out::takeClosed() {
  auto c = closedBytes();
  std::vector<unsigned char> v(c.begin(), c.end());
  closedBytesDel(v.size());
  return v;
}

std::vector<unsigned char> Out::take() {
  recordStart_ = kNone;
  payloadStart_ = kNone;
  sectionStart_ = kNone;
  payloadOpen_ = false;
  closedEnd_ = 0;
  framesRestart();
  return Connection::Out::take();
}

void Out::clear() noexcept {
  recordStart_ = kNone;
  payloadStart_ = kNone;
  sectionStart_ = kNone;
  payloadOpen_ = false;
  closedEnd_ = 0;
  framesRestart();
  Connection::Out::clear();
  // A string some flow was part way through lost its earlier pieces with
  // the bytes: it is written again from its first piece, never continued
  // with a later piece the peer has no start for.
  for (FlowOut* flow = liveFlows_; flow; flow = flow->liveNext_) flow->valueIterDel();
}

void writeTransactionMarker(Ptr<Out> const& out, EntityId entity, AttributeId attr, unsigned type,
                            std::uint32_t n) {
  // The payload (the type byte, the count as a varint) is stored straight
  // into the room the header made: a marker is a short record.
  Out& o = *out;
  o.nextHeaderIs({entity, attr, true, 0, kTransactionMarkerCode, false});
  o.tokenIs(Connection::Out::kBeginPayload);
  o.putU8(static_cast<std::uint8_t>(type));
  o.putVarint(n);
  o.tokenIs(Connection::Out::kEndPayload);
}

// --- scheduler ----------------------------------------------------------------

void Out::flowOutEnq(Ptr<FlowOut> const& flow) {
  if (!flow || isQueued(flow.ptr())) return;
  flow->queueIndex_ = flows_.size();
  flows_.push_back(flow);
  // A flow that owes an entity's whole state, queued while the mark is
  // armed, is part of the first sync.
  if (syncMark_ == SyncMark::armed && flow->start() == 0 && !flow->firstSync_) {
    flow->firstSync_ = true;
    ++syncFlows_;
  }
}

void Out::firstSyncArm() noexcept {
  if (syncMark_ == SyncMark::written) return;
  syncMark_ = SyncMark::armed;
  ++syncRoots_;
}

void Out::writeFirstSyncMark() {
  std::uint64_t const before = records_;
  nextHeaderIs({kOrphanEntityId, kFirstSyncAttrId, false, kFirstSyncPayloadSize, 0, false});
  tokenIs(kBeginPayload);
  putU32(syncRoots_);
  putU64(before);
  tokenIs(kEndPayload);
  syncMark_ = SyncMark::written;
}

bool Out::isQueued(FlowOut const* flow) const noexcept {
  return flow && flow->queueIndex_ < flows_.size() && flows_[flow->queueIndex_].ptr() == flow;
}

// The last queued flow takes the leaving one's place: no search, no shift.
// The round-robin order changes only for that flow, which is serviced in
// its new place.
void Out::flowOutDel(FlowOut* flow) noexcept {
  if (!isQueued(flow)) return;
  if (flow->firstSync_) {
    flow->firstSync_ = false;
    --syncFlows_;
  }
  std::size_t const i = flow->queueIndex_;
  flow->queueIndex_ = FlowOut::kNotQueued;
  Ptr<FlowOut> leaving = std::move(flows_[i]);
  if (i + 1 != flows_.size()) {
    flows_[i] = std::move(flows_.back());
    flows_[i]->queueIndex_ = i;
  }
  flows_.pop_back();
  if (cursor_ >= flows_.size()) cursor_ = 0;
}

std::size_t Out::service() {
  if (servicing_) return 0;
  servicing_ = true;
  struct Reset {
    bool& b;
    ~Reset() { b = false; }
  } reset{servicing_};
  Ptr<Out> keep(this);
  std::uint64_t const recordsBefore = records_;
  while (!flows_.empty() && hasSufficientBuffer()) {
    bool progress = false;
    std::size_t const round = flows_.size();
    for (std::size_t turn = 0; turn < round && !flows_.empty() && hasSufficientBuffer(); ++turn) {
      if (cursor_ >= flows_.size()) cursor_ = 0;
      Ptr<FlowOut> flow = flows_[cursor_];
      Ptr<StreamAdapter> sa(flow->streamAdapter());
      if (!sa || sa->flowOut() != flow) {
        // No adapter serves this flow any more.
        flowOutDel(flow.ptr());
        progress = true;
        continue;
      }
      std::uint64_t const before = records_;
      AttributeId next = 0;
      {
        Entity::KivNboAttrLogSa::HandlingScheduledFlowOutAnchor anchor(sa.ptr());
        next = sa->handleAttrFlowOut(flow->resumeAttr());
      }
      if (records_ != before) progress = true;
      if (next == 0 && !flow->hasDirtyAttributes()) {
        flowOutDel(flow.ptr());
        if (sa->flowOut() == flow) sa->kivFlowOutIs(nullptr);
        progress = true;
        continue;
      }
      // An answer of 0 from a flow that still owes starts it again at its
      // first row; so does a turn that wrote nothing and answered where it
      // began (a row waiting on an earlier row's state would wait forever).
      if (next == flow->resumeAttr() && records_ == before) next = 0;
      flow->resumeAttrIs(next);
      if (cursor_ < flows_.size() && flows_[cursor_] == flow) ++cursor_;
    }
    if (!progress) break;
  }
  if (syncMark_ == SyncMark::armed && syncFlows_ == 0 && !recordOpen()) writeFirstSyncMark();
  return static_cast<std::size_t>(records_ - recordsBefore);
}

// --- In --------------------------------------------------------------------------

In::In() = default;
In::In(std::vector<unsigned char> bytes) : ByteConnection::In(std::move(bytes)) {}
In::In(void const* p, std::size_t n) : ByteConnection::In(p, n) {}
In::~In() {
  if (reverseLog_) reverseLog_->reverseLogIs(nullptr);
  if (demuxer_ && demuxer_->in_ == this) demuxer_->in_ = nullptr;
}

EntityId In::nextEntityId() { return EntityId(nextU64()); }

Ptr<Entity> In::nextEntity() {
  require(8, "entity reference");
  std::size_t const at = position();
  EntityId const id = nextEntityId();
  if (id.value() == 0) return nullptr;
  Ptr<StreamAdapter> sa = demuxer_ ? demuxer_->reactor(id) : nullptr;
  Entity* e = sa ? sa->kivNotifierEntity() : nullptr;
  if (!e) {
    positionIs(at);
    throwAttrLogEntityException(
        format("Entity is unknown: id %llu", static_cast<unsigned long long>(id.value())));
  }
  return Ptr<Entity>(e);
}

Ptr<Demuxer> In::demuxer() const { return demuxer_; }
void In::demuxerIs(Ptr<Demuxer> const& d) {
  if (demuxer_ && demuxer_->in_ == this) demuxer_->in_ = nullptr;
  demuxer_ = d;
  if (d) d->in_ = this;
  if (reverseLog_ && reverseLog_->reverseLog_ == this) reverseLog_->reverseDemuxer_ = d.ptr();
}
Ptr<Out> In::reverseLog() const { return Ptr<Out>(reverseLog_); }

void pair(Ptr<Out> const& out, Ptr<In> const& in, Ptr<Demuxer> const& demux) {
  out->reverseLogIs(in.ptr());
  in->reverseLogIs(out.ptr());
  in->demuxerIs(demux);
  if (demux) demux->out_ = out.ptr();
}

void unpair(Ptr<Out> const& out, Ptr<In> const& in) noexcept {
  if (in) {
    Ptr<Demuxer> d = in->demuxer();
    if (d) {
      d->out_ = nullptr;
      d->in_ = nullptr;
    }
    in->demuxerIs(nullptr);
    in->reverseLogIs(nullptr);
  }
  if (out) out->reverseLogIs(nullptr);
}

}  // namespace Kiv::NboAttrLog
