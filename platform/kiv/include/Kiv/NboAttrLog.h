// The network-byte-order attribute log: records, their frames, string
// pieces, the outbound log (Kiv::NboAttrLog::Out) and the inbound one
// (Kiv::NboAttrLog::In).
//
// A log replicates entity state to one peer.  Writers append straight into
// the log's buffer; a record is opened by Out::nextHeaderIs, its payload
// opened by token 1 and the record closed by token 3.  Only closed records
// are handed to a transport (closedBytes); a record still open can be
// rolled back to nothing.  The peer's bytes arrive in the paired In, whose
// demultiplexer (<Kiv/NboAttrLogDemuxer.h>) decodes each frame and hands it
// to the adapter registered under the record's entity id.
//
// Frame layout (version kFrameVersion).  The record's fields are those of
// MsgHeader; on the wire they are varints, the two bools and the presence
// of the optional fields share one flags byte, and tokens 1 and 3 are
// implied by the frame (the payload is what lies between the header and
// the frame's end).  Grammar (ABNF-like; every varint is minimal):
//
//   stream     = *frame
//   frame      = length body            ; body is exactly `length` bytes
//   length     = varint32               ; 2 .. maxFrameLength
//   body       = flags [entity-id] attr-id [child-code] [fixed-size] payload
//   flags      = OCTET                  ; bit 0 sizeVaries
//                                       ; bit 1 lastFlag
//                                       ; bit 2 entity-id present; clear:
//                                       ;   the previous frame's entityId
//                                       ; bits 3-4 childCode: 0 -> 0,
//                                       ;   1 -> 151, 2 -> 152, 3 -> child-code
//                                       ; bits 5-7 zero
//   entity-id  = varint64               ; entityId
//   attr-id    = varint32               ; attrId, zigzag: (a << 1) ^ (a >> 31)
//   child-code = varint32               ; only when bits 3-4 are 3
//   fixed-size = varint32               ; only when sizeVaries is clear; equals
//                                       ;   the payload's length
//   payload    = *OCTET                 ; the rest of the body
//   varintN    = *(%x80-FF) %x00-7F     ; 7 bits a byte, least significant
//                                       ;   first, at most ceil(N/7) bytes
//
// A header with sizeVaries set carries fixedSize 0 (the writer refuses
// any other).  The first frame of a stream, and the first after the
// writer hands its bytes on (take, clear, closedBytesDel), states its
// entity id; later ones leave it out when it repeats.
//
// The receiver takes the payload length from the frame length alone and
// checks every frame before it is decoded: the length lies within
// [2, maxFrameLength], every varint is whole, minimal and within its
// width, the flags have no undefined bit, an entity id is left out only
// after a frame that gave one, childCode 3 is not spelt out for a value
// with a short form, the fields end inside the body, and fixedSize equals
// the payload's length when sizeVaries is clear.  A bad frame raises
// Kiv::StreamException; nothing past the frame is read.
//
// String pieces.  A string value travels as one or more records of its
// attribute, each carrying one piece as its whole payload:
//
//   whole value:  u8 3, varint32 n, n bytes      (n is the whole length)
//   first piece:  u8 1, u32 total length, u32 n, n bytes
//   later piece:  u8 2, u32 offset of these bytes in the value, u32 n, n bytes
//
// A value that fits one record is a whole piece; a longer one is a first
// piece and later ones, complete when offset + n reaches the total.  The
// empty string is a record with an empty payload (no piece at all).  A
// reader refuses a total above its cap (ByteConnection::In::maxStringSize),
// a later piece that does not continue the value, and more bytes than the
// value lacks; it never reserves memory from a declared total.
//
// Payload sections (orphan records): Out::currentPayloadSectionIs(k) writes
// u8 k and a u32 section length, patched when the next section starts or
// the record closes.  Sections: 1 the types (u32 TypeIds), 3 the
// construction arguments, 4 the identity (the entity id).
//
// Entity references: a u64 entity id on this log, 0 for none.
//
// Transaction markers: a record with childCode kTransactionMarkerCode,
// sizeVaries set and the payload u8 type (0 begin, 1 abort, 2 end),
// varint32 n, nothing after (writeTransactionMarker).
//
// First-sync mark: a runtime record with entityId 1 (the orphan record's
// runtime id) and attrId kFirstSyncAttrId (137), childCode 0, sizeVaries 0,
// fixedSize 12 and the payload
//
//   u32  roots mounted on the log before the mark
//   u64  records the log wrote before the mark
//
// A log writes it once, when the flows that owed the state of what was
// mounted on it (every flow created while the mark was armed by mount(),
// children made during the sync included) have all drained for the first
// time.  Changes made meanwhile are part of that sync; later changes are
// not, so a peer under continuous change still learns when it holds a
// complete state.  A receiver that does not know the record counts it as a
// record for an unknown entity and goes on.
//
// Frame version: kFrameVersion names this layout of frames and records.  A
// transport states it when a connection opens and refuses a peer that
// speaks another.
//
// Threads: a log (Out and In) is used by one thread at a time, the thread
// that owns it and its entities; nothing here locks.
#pragma once

#include <Kiv/ByteConnection.h>
#include <Kiv/Entity.h>
#include <Kiv/Exception.h>
#include <Kiv/Types.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Kiv {

class StreamAdapter;

// A path naming an entity, as the runtime's connection descriptors hold it.
class EntityUriPath {
 public:
  EntityUriPath() = default;
  explicit EntityUriPath(String8 path) : path_(std::move(path)) {}
  String8 const& path() const noexcept { return path_; }

 private:
  String8 path_;
};

// What a flow was created for: the local and the remote path (both empty
// for the flows the attribute-log adapters create).
class ConnectDesc {
 public:
  ConnectDesc() = default;
  ConnectDesc(EntityUriPath local, EntityUriPath remote)
      : local_(std::move(local)), remote_(std::move(remote)) {}
  EntityUriPath const& local() const noexcept { return local_; }
  EntityUriPath const& remote() const noexcept { return remote_; }

 private:
  EntityUriPath local_;
  EntityUriPath remote_;
};

namespace NboAttrLog {

class In;
class FlowOut;
class FlowIn;
class Demuxer;

struct MsgHeader {
  EntityId entityId;
  AttributeId attrId = 0;
  bool sizeVaries = false;
  std::uint32_t fixedSize = 0;
  std::uint32_t childCode = 0;
  bool lastFlag = false;
};

// Reserved header values.
inline constexpr std::uint32_t kChildRecordCode = 151;
inline constexpr std::uint32_t kTransactionMarkerCode = 152;
inline constexpr EntityId kOrphanEntityId{1};
inline constexpr AttributeId kOrphanAttrId = 136;
// The first-sync mark (entityId kOrphanEntityId; layout above).
inline constexpr AttributeId kFirstSyncAttrId = 137;
inline constexpr std::uint32_t kFirstSyncPayloadSize = 12;
// Payload sections of the orphan record.
inline constexpr unsigned kTypesSection = 1;
inline constexpr unsigned kArgumentsSection = 3;
inline constexpr unsigned kIdentitySection = 4;

// The frame layout's version: a connection's hello states it and a peer
// that speaks another is refused.  Version 1 was the fixed 22-byte header
// with explicit tokens.
inline constexpr std::uint32_t kFrameVersion = 2;

// Frame geometry (see the layout above).
inline constexpr std::size_t kMaxLengthSize = 4;   // the length varint, up to 2^28 - 1
inline constexpr std::size_t kMaxHeaderSize = 26;  // flags 1, entity 10, attr 5, child 5, fixed 5
inline constexpr std::size_t kMinFrameLength = 2;  // flags and a one-byte attr-id
inline constexpr std::size_t kFrameOverhead =
    kMaxLengthSize + kMaxHeaderSize;  // at most, besides the payload
inline constexpr std::size_t kDefaultMaxFrameLength = std::size_t{1} << 24;
// Flags byte.
inline constexpr unsigned kFlagSizeVaries = 1u << 0;
inline constexpr unsigned kFlagLast = 1u << 1;
inline constexpr unsigned kFlagEntityId = 1u << 2;
inline constexpr unsigned kChildCodeShift = 3;
inline constexpr unsigned kChildCodeMask = 3u << kChildCodeShift;
inline constexpr unsigned kFlagsDefined = kFlagSizeVaries | kFlagLast | kFlagEntityId | kChildCodeMask;
// Bytes a string piece needs besides its characters (at most).
inline constexpr std::size_t kPieceOverhead = 9;

// Where a complete frame lies in a byte span.
struct FrameInfo {
  MsgHeader header;
  std::size_t frameSize = 0;      // the whole frame, its length field included
  std::size_t payloadOffset = 0;  // from the frame's first byte
  std::size_t payloadSize = 0;
  bool entityIdImplied = false;  // the frame left its entity id out
};

// What a reader of one stream carries from frame to frame: the entity id
// of the last frame read, which the next frame may leave out.
struct FrameContext {
  EntityId lastEntityId;
  bool hasLast = false;
  void reset() noexcept { *this = FrameContext(); }
};

// Checks the frame at the start of `bytes`.  Returns false when `bytes`
// holds only part of a frame (nothing is wrong yet), true with `info` set
// for a whole valid frame, and `context` then names its entity; raises
// Kiv::StreamException for a bad one (`context` unchanged).
bool parseFrame(std::span<unsigned char const> bytes, FrameInfo& info, FrameContext& context,
                std::size_t maxFrameLength = kDefaultMaxFrameLength);
// The size of the whole frame at the start of `bytes`, from its length
// field alone, or 0 while the length field or the body is incomplete (a
// transport cutting a stream into frames); a bad length raises
// Kiv::StreamException.
std::size_t frameExtent(std::span<unsigned char const> bytes,
                        std::size_t maxFrameLength = kDefaultMaxFrameLength);

// A frame read back: its header and a copy of its payload.
struct Frame {
  MsgHeader header;
  std::vector<unsigned char> payload;
};

// Reads frames one by one from bytes a log wrote (tests, tools).  The bytes
// must outlive the reader.
// The bytes are read as a stream from its start: a first frame that
// leaves its entity id out is refused unless `context` (the frames before
// these bytes) names one.
class FrameReader {
 public:
  explicit FrameReader(std::span<unsigned char const> bytes,
                       std::size_t maxFrameLength = kDefaultMaxFrameLength, FrameContext context = {})
      : bytes_(bytes), max_(maxFrameLength), context_(context) {}
  // The next whole frame; false at the end or before a partial frame.
  // A bad frame raises Kiv::StreamException.
  bool next(Frame& frame);
  // Bytes consumed by the frames read so far.
  std::size_t offset() const noexcept { return offset_; }
  bool atEnd() const noexcept { return offset_ >= bytes_.size(); }

 private:
  std::span<unsigned char const> bytes_;
  std::size_t max_;
  FrameContext context_;
  std::size_t offset_ = 0;
};

// Every frame of `bytes`; trailing bytes that are not a whole frame raise
// Kiv::StreamException.
std::vector<Frame> readFrames(std::span<unsigned char const> bytes);

// The first-sync mark's payload (see the layout above).
struct FirstSyncMark {
  std::uint32_t roots = 0;
  std::uint64_t recordsBefore = 0;
};
// Whether `h` heads a first-sync mark.
constexpr bool isFirstSyncMark(MsgHeader const& h) noexcept {
  return h.entityId == kOrphanEntityId && h.attrId == kFirstSyncAttrId && h.childCode == 0;
}
// Reads a mark's payload; a payload of another size raises
// Kiv::StreamException.
FirstSyncMark readFirstSyncMark(std::span<unsigned char const> payload);

// The outbound log.
//
// Room is advisory: writers never fail for lack of it (the buffer grows);
// callers consult hasSufficientBuffer()/bytesFree() to decide whether to
// write now or owe the change in a flow.  Bytes count against the capacity
// until the transport takes them.
//
// Ownership: the log holds its queued flows; flows, the paired In and the
// demultiplexer point back at it without a reference (each side clears its
// pointer when the other goes).
class Out : public Connection::Out {
 public:
  static constexpr std::size_t kDefaultMaxMessageSize = 32768;
  static constexpr std::size_t kDefaultSufficientBytes = 1024;

  explicit Out(std::size_t capacity = kDefaultBufferSize);
  ~Out() override;

  // --- room -----------------------------------------------------------------
  std::size_t capacity() const noexcept { return bufferSize(); }
  void capacityIs(std::size_t n) { bufferSizeIs(n); }
  // True while at least sufficientBytes() are free.  The setting bounds
  // sufficientBytes() from above, so a log with that much free answers
  // without the bound's rules (every change callback asks).
  [[gnu::always_inline]] bool hasSufficientBuffer() const noexcept {
    std::size_t const free = bytesFree();
    if (free >= sufficientBytes_) [[likely]]
      return true;
    return free >= sufficientBytes();
  }
  // The room the scheduler and the writers wait for.  The default is
  // bounded by the capacity of a log that holds a record at all, so a log
  // smaller than the default still services what it owes once drained; a
  // value set with sufficientBytesIs is taken as it is.
  std::size_t sufficientBytes() const noexcept {
    if (sufficientBytesSet_ || capacity() < kMinMessageSize + kFrameOverhead) return sufficientBytes_;
    return std::min(sufficientBytes_, capacity());
  }
  void sufficientBytesIs(std::size_t n) noexcept {
    sufficientBytes_ = n;
    sufficientBytesSet_ = true;
  }
  // Whether the log buffers records (true by default); an unbuffered log
  // makes string writers defer.
  bool isBuffered() const noexcept { return buffered_; }
  void isBufferedIs(bool b) noexcept { buffered_ = b; }
  // Bound on the payload of one record; string pieces honour it.  It is
  // the setting (32768 by default), lowered so that one record always fits
  // an empty log (never below kMinMessageSize): writers that wait until
  // maxMessageSize() bytes are free then always get their turn.
  static constexpr std::size_t kMinMessageSize = 64;
  std::size_t maxMessageSize() const noexcept {
    std::size_t const fits = capacity() > kFrameOverhead ? capacity() - kFrameOverhead : 0;
    return std::min(maxMessageSize_, std::max(fits, kMinMessageSize));
  }
  void maxMessageSizeIs(std::size_t n) noexcept;
  std::size_t chunkAllowance(std::size_t overhead) const noexcept override;
  // A read-only log: adapters on it are not writable (convertedToWritable).
  bool readOnly() const noexcept { return readOnly_; }
  void readOnlyIs(bool r) noexcept { readOnly_ = r; }
  String8 const& peerName() const noexcept { return peerName_; }
  void peerNameIs(String8 n) { peerName_ = std::move(n); }

  // --- pairing ----------------------------------------------------------------
  // The inbound side of the same connection (null when unpaired).
  Ptr<In> reverseLog() const;
  void reverseLogIs(In* in) noexcept;
  In* reverseLogRaw() const noexcept { return reverseLog_; }
  // That side's demultiplexer (null when unpaired or it has none),
  // borrowed: the adapters' per-change decisions read its settings
  // through it, one load from the log instead of two.  Kept in step by
  // reverseLogIs and In::demuxerIs.
  Demuxer* reverseDemuxerRaw() const noexcept { return reverseDemuxer_; }

  // --- records --------------------------------------------------------------
  // Opens a record with `h`, written as one block into room reserved for
  // the record.  A record still open is rolled back first.  A header with
  // sizeVaries set and fixedSize not 0 raises Kiv::InternalException.
  [[gnu::always_inline]] void nextHeaderIs(MsgHeader const& h) {
    if (recordOpen()) rollback();
    if (h.sizeVaries && h.fixedSize != 0) [[unlikely]]
      headerRefused();
    std::size_t const start = size();
    unsigned char* const frame = kivGrow(kRecordReserve, 0);
    unsigned char* p = frame + kLengthReserve;
    unsigned char* const flags = p++;
    unsigned f = (h.sizeVaries ? kFlagSizeVaries : 0u) | (h.lastFlag ? kFlagLast : 0u);
    if (!hasLastEntity_ || h.entityId != lastEntity_) {
      f |= kFlagEntityId;
      p += storeVarint(p, h.entityId.value());
    }
    auto const attr = static_cast<std::uint32_t>(h.attrId);
    p += storeVarint(p, (attr << 1) ^ (0u - (attr >> 31)));
    unsigned const child = h.childCode == 0                        ? 0u
                           : h.childCode == kChildRecordCode       ? 1u
                           : h.childCode == kTransactionMarkerCode ? 2u
                                                                   : 3u;
    f |= child << kChildCodeShift;
    if (child == 3) p += storeVarint(p, h.childCode);
    if (!h.sizeVaries) p += storeVarint(p, h.fixedSize);
    *flags = static_cast<unsigned char>(f);
    std::size_t const headerEnd = static_cast<std::size_t>(p - frame);
    kivAdvance(headerEnd);
    recordStart_ = start;
    lengthRoom_ = kLengthReserve;
    payloadStart_ = start + headerEnd;
    openEntity_ = h.entityId;
    payloadOpen_ = false;
    section_ = 0;
    sectionStart_ = kNone;
  }
  bool recordOpen() const noexcept { return recordStart_ != kNone; }
  // Drops the open record, header included (nothing when none is open).
  void rollback() noexcept;
  // Token 1 right after the header opens the payload; token 3 closes the
  // record (storing its length).  Neither is a byte of the frame.  Outside
  // a record tokens are plain bytes (the primitive layer).  Misplaced
  // tokens in a record raise Kiv::InternalException and roll the record
  // back.  (A payload that differs from the header's fixedSize is the
  // receiver's to refuse.)
  [[gnu::always_inline]] void tokenIs(TransactToken t) {
    if (recordStart_ != kNone) [[likely]] {
      if (t == kBeginPayload && !payloadOpen_ && size() == payloadStart_) {
        payloadOpen_ = true;
        return;
      }
      // A short record closes in place: its length takes the byte
      // reserved for it.
      std::size_t const body = size() - recordStart_ - lengthRoom_;
      if (t == kEndPayload && payloadOpen_ && sectionStart_ == kNone && lengthRoom_ == 1 && body < 0x80) {
        kivData()[recordStart_] = static_cast<unsigned char>(body);
        recordClosed();
        return;
      }
    }
    tokenSlow(t);
  }
  // Tells the open record that `n` more payload bytes follow, so that the
  // room for its length is made now, while only the header must move,
  // rather than when it closes (large pieces).
  void payloadAheadIs(std::size_t n) override;
  // Starts payload section `n` of the open record (orphan records).
  void currentPayloadSectionIs(unsigned n);
  unsigned currentPayloadSection() const noexcept { return section_; }
  // Writes an entity reference: `e`'s id on this log, 0 for null.  An
  // entity without an id here raises Kiv::EntityIdUnavailableException.
  void nextEntityIs(Entity const* e);

  // --- delivery ---------------------------------------------------------------
  // Closed records not yet taken by the transport, whole frames only.
  std::span<unsigned char const> closedBytes() const noexcept;
  // The transport took the first `n` closed bytes (n <= closedBytes().size()).
  // The next record states its entity id, so that what follows reads alone.
  void closedBytesDel(std::size_t n) noexcept;
  std::vector<unsigned char> takeClosed();
  // The primitive layer's take()/clear() also forget any open record.
  std::vector<unsigned char> take() override;
  void clear() noexcept override;

  // --- counters ---------------------------------------------------------------
  std::uint64_t records() const noexcept { return records_; }
  std::uint64_t recordBytes() const noexcept { return recordBytes_; }
  std::uint64_t rollbacks() const noexcept { return rollbacks_; }

  // --- flow-out scheduling ------------------------------------------------------
  // Queues `flow` for servicing (once; a queued flow stays queued).
  void flowOutEnq(Ptr<FlowOut> const& flow);
  // Removes `flow` from the queue (nothing when it is not queued).
  void flowOutDel(FlowOut* flow) noexcept;
  std::size_t flowsQueued() const noexcept { return flows_.size(); }
  bool isQueued(FlowOut const* flow) const noexcept;
  // Services owed flows while the log has room, round-robin: each turn
  // calls the flow's adapter handleAttrFlowOut(resume) with the scheduled
  // flow-out bit set and stores the answer as the next resume.  A flow is
  // dropped (and stops being its adapter's current flow) only when it
  // answers 0 and owes nothing (hasDirtyAttributes() false); one that
  // answers 0 while it still owes starts again at its first row, and so
  // does one whose turn wrote nothing and answered the row it started at
  // (rows send only what is owed, so a restart repeats nothing).  A round
  // that writes no record and drops no flow ends servicing.  Never runs
  // from inside itself.  Returns the records written.
  std::size_t service();
  bool isServicing() const noexcept { return servicing_; }

  // --- the first-sync mark ---------------------------------------------------------
  // mount() arms the mark unless the demultiplexer's settings say not to
  // (Demuxer::Settings::firstSyncMark); each mount counts one root.  A log
  // that wrote its mark is not armed again.  While it is armed every flow
  // queued on this log belongs to the first sync; service() writes the
  // mark as soon as none of those is queued any more.
  void firstSyncArm() noexcept;
  bool firstSyncArmed() const noexcept { return syncMark_ == SyncMark::armed; }
  bool firstSyncWritten() const noexcept { return syncMark_ == SyncMark::written; }
  // Flows of the first sync still queued.
  std::size_t firstSyncFlows() const noexcept { return syncFlows_; }
  // Every flow made for this log that is still alive (queued or held by
  // its adapter).
  std::size_t flowsLive() const noexcept { return flowsLive_; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The length field's room, reserved by nextHeaderIs: one byte, enough for
  // the bodies of all but long records, which move their body forward when
  // they close unless payloadAheadIs made the room before.
  static constexpr std::size_t kLengthReserve = 1;
  // Room made once per record for the header and a small payload.
  static constexpr std::size_t kRecordReserve = kLengthReserve + kMaxHeaderSize + 64;
  void tokenSlow(TransactToken t);
  [[noreturn]] void headerRefused();
  void closeRecord();
  void recordClosed() noexcept {
    recordBytes_ += size() - recordStart_;
    ++records_;
    closedEnd_ = size();
    recordStart_ = kNone;
    payloadStart_ = kNone;
    payloadOpen_ = false;
    section_ = 0;
    lastEntity_ = openEntity_;
    hasLastEntity_ = true;
  }
  void closeSection();
  void recordFailed(char const* what);
  void framesRestart() noexcept { hasLastEntity_ = false; }

  std::size_t maxMessageSize_ = kDefaultMaxMessageSize;
  std::size_t sufficientBytes_ = kDefaultSufficientBytes;
  bool sufficientBytesSet_ = false;
  bool buffered_ = true;
  bool readOnly_ = false;
  String8 peerName_;
  In* reverseLog_ = nullptr;
  Demuxer* reverseDemuxer_ = nullptr;  // reverseLog_'s demuxerRaw()

  std::size_t closedEnd_ = 0;         // bytes [0, closedEnd_) are closed records
  std::size_t recordStart_ = kNone;   // the open record's first byte (its length field)
  std::size_t payloadStart_ = kNone;  // where its payload begins
  std::size_t lengthRoom_ = 0;        // bytes before its body kept for the length
  EntityId openEntity_;               // the open record's entity id
  EntityId lastEntity_;               // the last closed record's, while hasLastEntity_
  bool hasLastEntity_ = false;
  bool payloadOpen_ = false;
  unsigned section_ = 0;
  std::size_t sectionStart_ = kNone;  // the open section's length field
  std::uint64_t records_ = 0;
  std::uint64_t recordBytes_ = 0;
  std::uint64_t rollbacks_ = 0;

  std::vector<Ptr<FlowOut>> flows_;
  std::size_t cursor_ = 0;
  bool servicing_ = false;

  enum class SyncMark : unsigned char { off, armed, written };
  SyncMark syncMark_ = SyncMark::off;
  std::uint32_t syncRoots_ = 0;
  std::size_t syncFlows_ = 0;
  void writeFirstSyncMark();

  // Every live flow made for this log, as an intrusive list threaded
  // through the flows (FlowOut::liveNext_/livePrev_): a flow joins and
  // leaves it without an allocation or a hash.
  friend class FlowOut;
  friend class In;
  FlowOut* liveFlows_ = nullptr;
  std::size_t flowsLive_ = 0;
};

// The inbound log.  Bytes from the peer are appended (the transport) and
// decoded by the demultiplexer, record by record.
class In : public ByteConnection::In {
 public:
  In();
  explicit In(std::vector<unsigned char> bytes);
  In(void const* p, std::size_t n);
  ~In() override;

  EntityId nextEntityId();
  // An entity reference: null for id 0, else the entity of the adapter the
  // demultiplexer has registered under the id.  An id it does not know
  // raises Kiv::AttrLogEntityException ("Entity is unknown"); so does a
  // reference read without a demultiplexer.
  Ptr<Entity> nextEntity();
  // As nextEntity(), and the entity must be a T: otherwise
  // Kiv::AttrLogEntityException "Entity is the wrong type" (id 42).
  template <class T>
  Ptr<T> nextEntity() {
    Ptr<Entity> e = nextEntity();
    if (!e) return nullptr;
    T* t = dynamic_cast<T*>(e.ptr());
    if (!t) throwAttrLogEntityException(String8("Entity is the wrong type"));
    return Ptr<T>(t);
  }

  // The runtime's selection flag of this inbound side (false by default).
  bool selected() const noexcept { return selected_; }
  void selectedIs(bool s) noexcept { selected_ = s; }

  Ptr<Demuxer> demuxer() const;
  Demuxer* demuxerRaw() const noexcept { return demuxer_.ptr(); }
  void demuxerIs(Ptr<Demuxer> const& d);
  Ptr<Out> reverseLog() const;
  void reverseLogIs(Out* out) noexcept { reverseLog_ = out; }
  Out* reverseLogRaw() const noexcept { return reverseLog_; }

 private:
  bool selected_ = false;
  Ptr<Demuxer> demuxer_;
  Out* reverseLog_ = nullptr;
};

// Writes a transaction marker record of `entity` for `attr` (see the
// layout above): type 0 begin, 1 abort, 2 end.
void writeTransactionMarker(Ptr<Out> const& out, EntityId entity, AttributeId attr, unsigned type,
                            std::uint32_t n);

// Wires `out`, `in` and `demux` as the two sides of one connection: the
// log's reverseLog() is `in`, `in`'s demultiplexer is `demux`.
void pair(Ptr<Out> const& out, Ptr<In> const& in, Ptr<Demuxer> const& demux);
// Undoes pair(): every back pointer cleared, the demultiplexer released.
void unpair(Ptr<Out> const& out, Ptr<In> const& in) noexcept;

inline void Out::reverseLogIs(In* in) noexcept {
  reverseLog_ = in;
  reverseDemuxer_ = in ? in->demuxerRaw() : nullptr;
}

}  // namespace NboAttrLog

// Primitive writers.  Each appends to the log's current buffer and returns
// the log, so that writes chain.  The bool, byte and int writers, the ones
// the value types' encoders are built from, are functions of the runtime
// (an embedder or a test may interpose them); the rest are inline, so that
// a record's other fields cost no call.
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, bool v);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, unsigned char v);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, int v);
inline Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, unsigned short v) {
  out->putU16(v);
  return out;
}
inline Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, unsigned int v) {
  out->putU32(v);
  return out;
}
inline Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, float v) {
  out->putU32(std::bit_cast<std::uint32_t>(v));
  return out;
}
inline Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, EntityId v) {
  out->putU64(v.value());
  return out;
}
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, TypeId v);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, String8 const& v);
// Tokens: see Out::tokenIs.  Inline into every record writer, so that a
// record's tokens cost no call.
[[gnu::always_inline]] inline Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out,
                                                                     Connection::Out::TransactToken t) {
  out->tokenIs(t);
  return out;
}

// Writes one piece of the string from `it` (as many characters as the log
// allows now: bounded by its maxMessageSize() and the room left, at least
// one) and advances `it` past them.  A piece from offset 0 that takes the
// whole value is a whole piece, one that does not a first piece; an empty
// string writes nothing (an empty payload).
Ptr<Connection::Out> const& operator<<(Ptr<Connection::Out> const& out, String8::IteratorConst& it);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, String8::IteratorConst& it);

// Reads one piece into `it`, which accumulates the value (see
// String8::Iterator).  A first piece starts a new value; a later piece
// must continue the one pending.  Malformed pieces raise
// Kiv::StreamException and leave `it` unchanged.
Ptr<Connection::In> const& operator>>(Ptr<Connection::In> const& in, String8::Iterator& it);
Ptr<NboAttrLog::In> const& operator>>(Ptr<NboAttrLog::In> const& in, String8::Iterator& it);

}  // namespace Kiv
