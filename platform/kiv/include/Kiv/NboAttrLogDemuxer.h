// The attribute log's demultiplexer: the inbound side's table of adapters
// by entity id, its inbound flows, the record loop that hands each frame
// the peer wrote to the adapter it names, orphan records, entity-id
// allocation and the runtime's decisions as settings.  Also the global
// manager of demultiplexers and mount().
//
// A peer's state comes only from its bytes: a mirror entity is created by
// an orphan record (or a child record, through its parent's adapter) and
// found afterwards only through the entity id in each record.
//
// Ownership: a demultiplexer holds its adapters (by id), its inbound flows
// and the orphans it created; it points at its In and Out without a
// reference (they clear it when they go).  It is filed in the global
// manager while it lives.
//
// Threads: a demultiplexer is used by the thread that owns its log; the
// global manager's table is not locked either, so demultiplexers are made
// and dropped on that thread too.
#pragma once

#include <Kiv/NboAttrLog.h>
#include <Kiv/NboAttrLogFlow.h>
#include <Kiv/Notifiee.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory_resource>
#include <unordered_map>
#include <vector>

namespace Kiv {

class StreamAdapter;

namespace NboAttrLog {

class Demuxer : public VFPtrInterface {
 public:
  using Kiv_BitSet = PtrInterface::NotifieeConst::Kiv_BitSet;

  // A decision of the runtime: its default rule, or forced either way.
  enum class Answer : unsigned char { byDefault, yes, no };

  // Every decision the runtime takes for the adapters on this log.
  struct Settings {
    // prepareImmediateTransmission: default true exactly when the buffer is
    // not short.
    Answer prepareImmediateTransmission = Answer::byDefault;
    // continueFlowOut: default the log's hasSufficientBuffer().
    Answer continueFlowOut = Answer::byDefault;
    // convertedToWritable: default true unless the log is read-only.
    Answer convertedToWritable = Answer::byDefault;
    // readOnlyRemoteOk: default false.
    Answer readOnlyRemoteOk = Answer::byDefault;
    // doThrowReadOnly raises Kiv::InternalException naming the attribute;
    // false makes it return instead.
    bool throwReadOnly = true;
    // The answer of checkEphemeralEntityDeletion.
    bool ephemeralEntityDeletion = false;
    unsigned int protocolLevel = 2;
    // Whether an entity's adapters on several logs share one id: the id of
    // the first log it was mounted on.  Demultiplexers with this setting
    // draw their ids from one process-wide counter.  Another entity the
    // peer of a later log announces under that id is refused
    // (Demuxer::reactorIs), never confused with it.
    bool unifiedEntityIds = false;
    // Flags of the adapter attached to an entity an orphan record created
    // (bit 6: it does not keep its entity alive; orphans() does).
    Kiv_BitSet orphanAdapterFlags = Kiv_BitSet(1u << 6);
    // Frames longer than this are refused.
    std::size_t maxFrameLength = kDefaultMaxFrameLength;
    // Whether mount() arms the first-sync mark on this side's log (see
    // <Kiv/NboAttrLog.h>): the peer learns when the first sync is complete.
    bool firstSyncMark = true;
    // Roots the peer may make here through orphan records (orphans()).  At
    // the cap a further orphan record for a new id is refused
    // (Kiv::AttrLogEntityException, counted in refusedRoots) and nothing is
    // made; announcing a root again stays possible.
    std::size_t maxPeerRoots = kDefaultMaxPeerRoots;
  };
  static constexpr std::size_t kDefaultMaxPeerRoots = 4096;

  struct Counters {
    std::uint64_t records = 0;        // frames decoded
    std::uint64_t unknownEntity = 0;  // frames for an id nobody holds
    std::uint64_t transactionMarkers = 0;
    std::uint64_t orphans = 0;           // orphan records decoded
    std::uint64_t baseRecords = 0;       // records the adapter base received
    std::uint64_t baseTransactions = 0;  // transactions the adapter base received
    std::uint64_t recordErrors = 0;      // records whose handling raised
    std::uint64_t ephemeralChecks = 0;   // checkEphemeralEntityDeletion calls
    std::uint64_t doThis = 0;            // doThis calls of adapters on this log
    std::uint64_t badFrames = 0;         // malformed or truncated frames (each breaks the input)
    std::uint64_t firstSyncMarks = 0;    // first-sync marks received
    std::uint64_t refusedWrites = 0;     // frames refused: the peer may not write
    std::uint64_t refusedRoots = 0;      // orphan records refused at maxPeerRoots
  };

  // The sizes of the runtime's per-entity tables for this connection: what
  // must return to its starting size when entities come and go.
  struct TableSizes {
    std::size_t reactors = 0;     // adapters by id
    std::size_t byEntity = 0;     // the index of adapters by entity
    std::size_t flowsIn = 0;      // inbound flows
    std::size_t orphans = 0;      // mirrors made by orphan records
    std::size_t flowsOut = 0;     // outbound flows alive on the paired log
    std::size_t flowsQueued = 0;  // of which queued for servicing
    bool operator==(TableSizes const&) const = default;
  };

  // Files the demultiplexer in the global manager under `name` (made unique
  // with a "#n" suffix when taken).
  explicit Demuxer(Name name = Name("demux"));
  ~Demuxer() override;

  Name const& name() const noexcept { return name_; }
  Settings& settings() noexcept { return settings_; }
  Settings const& settings() const noexcept { return settings_; }
  Counters const& counters() const noexcept { return counters_; }

  // The connection's sides (see NboAttrLog::pair).
  In* in() const noexcept { return in_; }
  Out* out() const noexcept { return out_; }
  Ptr<Out> outPtr() const;

  // --- entity ids -------------------------------------------------------------
  // The side tag (0 or 1) agreed when the connection opened: ids this side
  // allocates are (n << 2) | (side << 1) | 1, n = 1, 2, ..., so the ids of
  // the two peers never collide and none is the orphan id 1 (or 3).
  unsigned int sideTag() const noexcept { return side_; }
  void sideTagIs(unsigned int side) noexcept { side_ = side & 1u; }
  EntityId newEntityId() noexcept;

  // --- adapters by id ------------------------------------------------------------
  // Registers `sa` under `id`.  An unassigned id raises
  // Kiv::InternalException.  Re-registering the same adapter, or another
  // adapter of the same entity (a child re-bound by its parent's record),
  // replaces the entry.  An id held by an adapter of another entity is
  // refused the same way, unless that entity is gone or has left the tree
  // (no parent) while it is neither a mirror this demultiplexer created
  // nor the holder of an id this side allocated: a peer's child id then
  // moves to the child that replaced it.
  void reactorIs(EntityId const& id, Ptr<StreamAdapter> const& sa);
  Ptr<StreamAdapter> reactor(EntityId const& id) const;
  // Withdraws the registration under `id` and the inbound flow of `id`
  // (what was being received for that adapter).
  Ptr<StreamAdapter> reactorDel(EntityId const& id);
  // The adapters registered here whose entity is `e`.
  std::vector<Ptr<StreamAdapter>> reactorsOf(Entity const* e) const;
  using ReactorTable = std::pmr::unordered_map<EntityId, Ptr<StreamAdapter>>;
  // The registered adapters by id, in no particular order.
  ReactorTable const& reactors() const noexcept { return reactors_; }
  // The adapter registered here for entity `e` on log `out`, or null: the
  // lookup of entities that keep no adapter list of their own.  Indexed by
  // entity, so it costs no walk of the table.
  Ptr<StreamAdapter> reactorOf(Entity const* e, Out const* out) const;

  // --- inbound flows ---------------------------------------------------------------
  Ptr<FlowIn> flowIn(EntityId const& id) const { return Ptr<FlowIn>(flowInRaw(id)); }
  // The same flow, borrowed (the table holds it until flowInDel, reactorDel
  // or clear).  The rule is no flow at all, which costs a test; otherwise
  // the answer for the last id asked is remembered, as consecutive records
  // are mostly one entity's.
  FlowIn* flowInRaw(EntityId const& id) const {
    if (flowsIn_.empty()) return nullptr;
    if (lastFlowValid_ && id == lastFlowId_) return lastFlow_;
    return flowInLookup(id);
  }
  // The inbound flow of `id`, created when absent.
  Ptr<FlowIn> flowInIs(EntityId const& id);
  void flowInDel(EntityId const& id);
  std::size_t flowsIn() const noexcept { return flowsIn_.size(); }

  // --- outbound flows --------------------------------------------------------------
  // Asks `sa`'s flowOutIs factory for a flow on `sa`'s log, makes it `sa`'s
  // current flow and queues it for the log's scheduler.  Null when `sa` has
  // no log.
  Ptr<FlowOut> createFlowOut(Ptr<StreamAdapter> const& sa, ConnectDesc const& desc, bool b,
                             AttributeId start);

  // --- decisions and counters ------------------------------------------------------
  // readOnlyRemoteOk for `attr`: the setting, default false.
  bool readOnlyRemoteOk(AttributeId attr) const noexcept;
  // Whether `log` is writable (convertedToWritable): the setting, default
  // true unless the log is read-only.
  bool writable(Out const* log) const noexcept;
  // Whether the peer's orphan records are checked as writes: once an
  // adapter that checks its peer's writes (flag bit 3) has been registered
  // here, or when orphanAdapterFlags carries that bit.  A checked orphan
  // record passes the adapters' rule (readOnlyRemoteOk of the orphan
  // attribute, or a writable log) or is refused like their records.
  bool checksPeerWrites() const noexcept;
  unsigned int protocolLevel() const noexcept { return settings_.protocolLevel; }
  void protocolLevelIs(unsigned int level) noexcept { settings_.protocolLevel = level; }
  void unknownEnumsInc(unsigned int n) noexcept { unknownEnums_ += n; }
  std::uint64_t unknownEnums() const noexcept { return unknownEnums_; }
  // Whether `entity`, found again under `id`, is to be deleted and made
  // anew: the setting's answer (counted).
  bool checkEphemeralEntityDeletion(Entity* entity, EntityId const& id, bool flag);

  // --- orphans ---------------------------------------------------------------------
  // Entities created by orphan records, in arrival order (held here).
  std::vector<Ptr<Entity>> const& orphans() const noexcept { return orphans_; }
  using OrphanHandler = std::function<void(Ptr<Entity> const&)>;
  // Called with each new orphan after its adapter is bound.
  void orphanHandlerIs(OrphanHandler h) { orphanHandler_ = std::move(h); }

  // --- the record loop -------------------------------------------------------------
  // Decodes every complete frame in the paired In.  Each record goes to the
  // adapter registered under its entity id: a transaction marker to
  // handleAttrTransaction, anything else to handleAttrDeserialization(attr,
  // {0}, payload size, null) with the In positioned at the payload and
  // limited to it; orphan records create their entity.  Records for an
  // unknown id are counted and skipped.
  //
  // Every frame the peer wrote passes one gate before anything of it is
  // read or run: a record or transaction marker must be admitted by its
  // adapter (StreamAdapter::peerWriteAdmitted), an orphan record by the
  // same rule when checksPeerWrites().  A refused frame is counted once
  // (refusedWrites) and raises "write-update from readonly proxy: <the
  // entity's full name, or for an orphan record "orphan record for <type>
  // (entity id <id>)"> peerName: <peer>" (Kiv::InternalException);
  // nothing changes, nothing is kept.  After each record the In moves to
  // the frame's end, whatever the handler read.  A record whose handling
  // raises is consumed, counted, and the exception propagates (the next
  // call goes on with the next record).  A malformed frame raises
  // Kiv::StreamException and breaks the input: what is held is dropped and
  // every later call raises until reset().  Never runs inside itself.
  // Returns the records decoded.
  std::size_t process();
  bool broken() const noexcept { return broken_; }
  // For transports that know where the sender's frames end (the loopback):
  // bytes left in the input after the last frame are a truncated frame.
  // They are dropped, the input breaks and Kiv::StreamException is raised.
  void endOfFramesIs();
  // Forgets a broken or partial input (a reconnect).
  void reset() noexcept;
  // Drops every adapter, inbound flow and orphan (the connection is gone).
  void clear() noexcept;

  // --- the peer's first-sync mark ----------------------------------------------------
  // True once the peer's first-sync mark arrived: everything the peer had
  // mounted when this connection opened has been received (and applied, as
  // far as each record could be).  The handler is called once, when it
  // arrives, with the mark's payload.  clear() forgets it.
  bool firstSyncComplete() const noexcept { return firstSyncComplete_; }
  FirstSyncMark const& firstSyncMark() const noexcept { return firstSyncMark_; }
  using FirstSyncHandler = std::function<void(FirstSyncMark const&)>;
  void firstSyncHandlerIs(FirstSyncHandler h) { firstSyncHandler_ = std::move(h); }

  // The table sizes (see TableSizes); flowsOut and flowsQueued are the
  // paired log's (0 without one).
  TableSizes tableSizes() const noexcept;

  // The adapter and attribute of the record being delivered now (null, 0
  // when none): Entity::KivNboAttrLogSa::handlingFlowInFor.
  StreamAdapter* delivering() const noexcept { return delivering_; }
  AttributeId deliveringAttr() const noexcept { return deliveringAttr_; }

  // Counters of adapters on this log.
  void doThisInc() noexcept { ++counters_.doThis; }
  void baseRecordsInc() noexcept { ++counters_.baseRecords; }
  void baseTransactionsInc() noexcept { ++counters_.baseTransactions; }

 private:
  friend void NboAttrLog::pair(Ptr<Out> const&, Ptr<In> const&, Ptr<Demuxer> const&);
  friend void NboAttrLog::unpair(Ptr<Out> const&, Ptr<In> const&) noexcept;
  friend class NboAttrLog::In;
  friend class NboAttrLog::Out;
  void dispatch(FrameInfo const& f);
  void orphan(FrameInfo const& f);
  [[noreturn]] void refuseOrphan();

  Name name_;
  Settings settings_;
  Counters counters_;
  In* in_ = nullptr;
  Out* out_ = nullptr;
  unsigned int side_ = 0;
  std::uint64_t nextId_ = 1;
  // The nodes of the two adapter tables come from one pool of this
  // demultiplexer's (declared first, so it outlives them): a sync that
  // registers thousands of adapters makes no heap allocation per adapter
  // once the pool has grown, and an adapter's id and index share its blocks.
  // Nodes up to 64 bytes are pooled; larger blocks (bucket arrays) come
  // from the heap.  Builds with AddressSanitizer bypass the pool (the
  // constructor), so that a use after free of a node is still caught.
  std::pmr::unsynchronized_pool_resource tablePool_{std::pmr::pool_options{0, 64}};
  ReactorTable reactors_;  // on tablePool_ (the constructor)
  // The registered adapters by the entity they served when registered
  // (a hint: reactorOf checks the adapter's entity and log again).
  using EntityIndex = std::pmr::unordered_multimap<Entity const*, StreamAdapter*>;
  EntityIndex byEntity_;  // on tablePool_
  void indexDel(StreamAdapter* sa) noexcept;
  std::unordered_map<EntityId, Ptr<FlowIn>> flowsIn_;
  // flowInRaw's memo of its last answer (null for none); forgotten whenever
  // flowsIn_ changes.
  mutable EntityId lastFlowId_;
  mutable FlowIn* lastFlow_ = nullptr;
  mutable bool lastFlowValid_ = false;
  FlowIn* flowInLookup(EntityId const& id) const;
  void flowMemoDel() noexcept { lastFlowValid_ = false; }
  std::vector<Ptr<Entity>> orphans_;
  OrphanHandler orphanHandler_;
  bool firstSyncComplete_ = false;
  FirstSyncMark firstSyncMark_;
  FirstSyncHandler firstSyncHandler_;
  void firstSync(FrameInfo const& f);
  std::uint64_t unknownEnums_ = 0;
  bool processing_ = false;
  bool broken_ = false;
  bool checksPeerWrites_ = false;
  FrameContext frames_;  // what the next frame may leave out (reset with the input)
  // The last record's adapter: consecutive records are mostly one entity's.
  // Cleared whenever the table changes.
  EntityId lastRecordId_;
  StreamAdapter* lastRecordSa_ = nullptr;
  StreamAdapter* recordReactor(EntityId const& id) {
    if (lastRecordSa_ && id == lastRecordId_) return lastRecordSa_;
    auto it = reactors_.find(id);
    if (it == reactors_.end()) return nullptr;
    lastRecordId_ = id;
    return lastRecordSa_ = it->second.ptr();
  }
  StreamAdapter* delivering_ = nullptr;
  AttributeId deliveringAttr_ = 0;
};

void unmountDetached(Entity* e);

// The process's demultiplexers by name.
class DemuxerManager {
 public:
  // A snapshot of the demultiplexers alive when it was taken, in name
  // order; each is held while the iterator lives.
  class Iterator {
   public:
    explicit Iterator(std::vector<Ptr<Demuxer>> v) : v_(std::move(v)) {}
    Demuxer* operator->() const noexcept { return v_[i_].ptr(); }
    Demuxer* ptr() const noexcept { return i_ < v_.size() ? v_[i_].ptr() : nullptr; }
    Iterator& operator++() noexcept {
      ++i_;
      return *this;
    }
    explicit operator bool() const noexcept { return i_ < v_.size(); }

   private:
    std::vector<Ptr<Demuxer>> v_;
    std::size_t i_ = 0;
  };

  Iterator nboDemuxerIterator() const;
  std::size_t demuxers() const noexcept { return byName_.size(); }

 private:
  friend class Demuxer;
  friend void unmountDetached(Entity* e);
  std::map<Name, Demuxer*> byName_;
};

}  // namespace NboAttrLog

NboAttrLog::DemuxerManager& globalNboAttrLogDemuxerManager();
// The demultiplexer of an inbound side (null for none).
Ptr<NboAttrLog::Demuxer> demuxFor(Ptr<NboAttrLog::In> const& in);

namespace NboAttrLog {

// Mounts `root` on `out`: attaches its adapter (kivNboAttrLogSaIs(flags, 1,
// out, null)), assigns its id and gives it a flow owing everything
// (kivOnInit), and writes the orphan record (doSerializeOrphan) that makes
// the mirror on the peer.  The owed attributes go when the log is serviced.
// Returns the adapter.
Ptr<Entity::KivNboAttrLogSa> mount(Ptr<Entity> const& root, Ptr<Out> const& out,
                                   PtrInterface::NotifieeConst::Kiv_BitSet flags = {});

// Called by Entity::parentIs when `e` leaves its parent: every adapter that
// serves `e` as a child on some log (not a root, see
// StreamAdapter::mountedRoot) is unmounted there (doRemountSelf(null)), so
// that it, its flow, its inbound flow and its entries in the tables go
// with the entity (and, through the adapters' own unmounting, those of the
// entity's children).  The parent's adapter tells the peer of the removal.
void unmountDetached(Entity* e);

}  // namespace NboAttrLog

}  // namespace Kiv
