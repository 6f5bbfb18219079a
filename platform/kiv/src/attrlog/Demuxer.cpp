// The demultiplexer: adapters by id, inbound flows, the record loop and
// orphan records; the global manager; mount().
#include <Kiv/KivType.h>
#include <Kiv/NboAttrLogDemuxer.h>
#include <Kiv/StreamAdapter.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "FrameParse.h"

namespace Kiv {

namespace NboAttrLog {

namespace {

// Under unified ids every demultiplexer of the process draws from one
// counter, so an id carried from one log to another is nobody else's.
std::atomic<std::uint64_t> unifiedNext{1};

bool decide(Demuxer::Answer a, bool byDefault) noexcept {
  return a == Demuxer::Answer::byDefault ? byDefault : a == Demuxer::Answer::yes;
}

DemuxerManager& manager() {
  static DemuxerManager* const m = new DemuxerManager;  // never freed: used from destructors
  return *m;
}

}  // namespace

// --- the adapter tables' node store ----------------------------------------------

namespace {
// Builds with AddressSanitizer give every node its own heap allocation, so
// that a use after free of a table node is still caught (as the runtime's
// pool of counted objects does).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kTablePooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kTablePooled = false;
#else
constexpr bool kTablePooled = true;
#endif
#else
constexpr bool kTablePooled = true;
#endif

std::pmr::memory_resource* tableResource(std::pmr::memory_resource* pool) noexcept {
  return kTablePooled ? pool : std::pmr::new_delete_resource();
}
}  // namespace

Demuxer::Demuxer(Name name)
    : reactors_(ReactorTable::allocator_type(tableResource(&tablePool_))),
      byEntity_(EntityIndex::allocator_type(tableResource(&tablePool_))) {
  auto& byName = manager().byName_;
  Name unique = name;
  for (unsigned n = 2; byName.count(unique) != 0; ++n) unique = Name(format("%s#%u", name.c_str(), n));
  name_ = unique;
  byName.emplace(name_, this);
}

Demuxer::~Demuxer() {
  manager().byName_.erase(name_);
  if (out_) out_ = nullptr;
}

Ptr<Out> Demuxer::outPtr() const { return Ptr<Out>(out_); }

EntityId Demuxer::newEntityId() noexcept {
  // An id taken already (one brought from another log under unified ids)
  // is passed over.
  for (;;) {
    std::uint64_t const n =
        settings_.unifiedEntityIds ? unifiedNext.fetch_add(1, std::memory_order_relaxed) : nextId_++;
    EntityId const id((n << 2) | (std::uint64_t{side_} << 1) | 1u);
    if (!reactors_.contains(id)) return id;
  }
}

void Demuxer::reactorIs(EntityId const& id, Ptr<StreamAdapter> const& sa) {
  if (!id.isAssigned()) {
    throwInternalException(format("attribute log: cannot register an adapter under the unassigned id %llu",
                                  static_cast<unsigned long long>(id.value())));
  }
  if (!sa) return;
  // One lookup: the slot is made when the id is new, and only an id held
  // already is checked against the adapter holding it.
  auto [it, made] = reactors_.try_emplace(id);
  if (!made && it->second != sa) {
    Entity const* held = it->second->kivNotifierEntity();
    bool const ours = ((id.value() >> 1) & 1u) == side_;
    bool const mirror = std::any_of(orphans_.begin(), orphans_.end(),
                                    [held](Ptr<Entity> const& e) { return e.ptr() == held; });
    bool const detached = held && !held->parent() && !mirror && !ours;
    if (held && held != sa->kivNotifierEntity() && !detached) {
      throwInternalException(format("attribute log: entity id %llu is taken by another entity",
                                    static_cast<unsigned long long>(id.value())));
    }
  }
  if (sa->flag(StreamAdapter::kCheckPeerWritableBit)) checksPeerWrites_ = true;
  lastRecordSa_ = nullptr;
  Ptr<StreamAdapter>& slot = it->second;
  if (slot == sa) return;
  // The index entry is the one allocation that may fail here: a slot just
  // made is taken back then, so the table never holds an adapter the
  // index misses.
  try {
    byEntity_.emplace(sa->kivNotifierEntity(), sa.ptr());
  } catch (...) {
    if (made) reactors_.erase(it);
    throw;
  }
  if (slot) indexDel(slot.ptr());
  slot = sa;
}

void Demuxer::indexDel(StreamAdapter* sa) noexcept {
  auto [first, last] = byEntity_.equal_range(sa->kivNotifierEntity());
  for (auto it = first; it != last; ++it) {
    if (it->second == sa) {
      byEntity_.erase(it);
      return;
    }
  }
  // The adapter has lost its entity since it was registered (a weak
  // adapter whose entity died): its entry is found by a walk.
  for (auto it = byEntity_.begin(); it != byEntity_.end(); ++it) {
    if (it->second == sa) {
      byEntity_.erase(it);
      return;
    }
  }
}

Ptr<StreamAdapter> Demuxer::reactorOf(Entity const* e, Out const* out) const {
  auto [first, last] = byEntity_.equal_range(e);
  for (auto it = first; it != last; ++it) {
    StreamAdapter* sa = it->second;
    if (sa->kivNotifierEntity() == e && sa->nboAttrLogOut().ptr() == out) return Ptr<StreamAdapter>(sa);
  }
  return nullptr;
}

Ptr<StreamAdapter> Demuxer::reactor(EntityId const& id) const {
  auto it = reactors_.find(id);
  return it == reactors_.end() ? nullptr : it->second;
}

Ptr<StreamAdapter> Demuxer::reactorDel(EntityId const& id) {
  auto it = reactors_.find(id);
  if (it == reactors_.end()) return nullptr;
  lastRecordSa_ = nullptr;
  Ptr<StreamAdapter> sa = std::move(it->second);
  reactors_.erase(it);
  indexDel(sa.ptr());
  flowMemoDel();
  flowsIn_.erase(id);
  return sa;
}

std::vector<Ptr<StreamAdapter>> Demuxer::reactorsOf(Entity const* e) const {
  std::vector<Ptr<StreamAdapter>> v;
  auto [first, last] = byEntity_.equal_range(e);
  for (auto it = first; it != last; ++it) {
    if (it->second->kivNotifierEntity() == e) v.emplace_back(it->second);
  }
  return v;
}

FlowIn* Demuxer::flowInLookup(EntityId const& id) const {
  auto it = flowsIn_.find(id);
  lastFlowId_ = id;
  lastFlow_ = it == flowsIn_.end() ? nullptr : it->second.ptr();
  lastFlowValid_ = true;
  return lastFlow_;
}

Ptr<FlowIn> Demuxer::flowInIs(EntityId const& id) {
  Ptr<FlowIn>& f = flowsIn_[id];
  if (!f) {
    flowMemoDel();
    f = make<FlowIn>(id);
  }
  return f;
}

void Demuxer::flowInDel(EntityId const& id) {
  flowMemoDel();
  flowsIn_.erase(id);
}

Ptr<FlowOut> Demuxer::createFlowOut(Ptr<StreamAdapter> const& sa, ConnectDesc const& desc, bool b,
                                    AttributeId start) {
  if (!sa || !sa->nboAttrLogOut()) return nullptr;
  Ptr<Out> const& out = sa->nboAttrLogOut();
  Ptr<FlowOut> flow = sa->flowOutIs(out, desc, b, start);
  if (!flow) return nullptr;
  sa->kivFlowOutIs(flow);
  out->flowOutEnq(flow);
  return flow;
}

bool Demuxer::readOnlyRemoteOk(AttributeId) const noexcept {
  return decide(settings_.readOnlyRemoteOk, false);
}

bool Demuxer::writable(Out const* log) const noexcept {
  return decide(settings_.convertedToWritable, !(log && log->readOnly()));
}

bool Demuxer::checksPeerWrites() const noexcept {
  return checksPeerWrites_ || settings_.orphanAdapterFlags.test(StreamAdapter::kCheckPeerWritableBit);
}

bool Demuxer::checkEphemeralEntityDeletion(Entity*, EntityId const&, bool) {
  ++counters_.ephemeralChecks;
  return settings_.ephemeralEntityDeletion;
}

void Demuxer::endOfFramesIs() {
  if (!in_ || in_->remaining() == 0) return;
  std::size_t const left = in_->remaining();
  ++counters_.badFrames;
  broken_ = true;
  in_->dataIs({});
  throwStreamException(format("attribute log: a truncated frame (%zu bytes)", left));
}

void Demuxer::reset() noexcept {
  broken_ = false;
  frames_.reset();
  if (in_) in_->dataIs({});
}

void Demuxer::clear() noexcept {
  // Moved out first: releasing an adapter may reach back into the tables.
  auto reactors = std::move(reactors_);
  auto flows = std::move(flowsIn_);
  flowMemoDel();
  auto orphans = std::move(orphans_);
  reactors_.clear();
  lastRecordSa_ = nullptr;
  byEntity_.clear();
  flowMemoDel();
  flowsIn_.clear();
  orphans_.clear();
  firstSyncComplete_ = false;
  firstSyncMark_ = {};
  checksPeerWrites_ = false;
  for (auto& [id, sa] : reactors) {
    if (sa->flowOut()) sa->kivFlowOutIs(nullptr);
  }
}

std::size_t Demuxer::process() {
  if (processing_ || !in_) return 0;
  if (broken_) throwStreamException(String8("attribute log input is broken; reset it"));
  processing_ = true;
  struct Reset {
    bool& b;
    ~Reset() { b = false; }
  } reset{processing_};
  Ptr<Demuxer> keep(this);
  Ptr<In> in(in_);
  std::size_t decoded = 0;
  // Consumed bytes go once per call, after the last whole frame, so that
  // only a partial frame moves (a long input is never moved while it is
  // decoded).  A call left by an exception leaves them; the next drops
  // them first when they are at least half of what is held.
  in->limitIs(ByteConnection::In::kNoLimit);
  if (in->position() * 2 >= in->bytes().size()) in->compact();
  for (;;) {
    in->limitIs(ByteConnection::In::kNoLimit);
    std::size_t const base = in->position();
    FrameInfo f;
    bool whole = false;
    try {
      whole = internal::parseFrameInline(in->bytes().subspan(base), f, frames_, settings_.maxFrameLength);
    } catch (StreamException const&) {
      ++counters_.badFrames;
      broken_ = true;
      in->dataIs({});
      throw;
    }
    if (!whole) break;
    ++counters_.records;
    ++decoded;
    std::size_t const frameEnd = base + f.frameSize;
    try {
      in->positionIs(base + f.payloadOffset);
      ConnectionInSizeAnchor limit(in, f.payloadSize);
      dispatch(f);
    } catch (...) {
      ++counters_.recordErrors;
      in->limitIs(ByteConnection::In::kNoLimit);
      in->positionIs(frameEnd);
      throw;
    }
    in->limitIs(ByteConnection::In::kNoLimit);
    in->positionIs(frameEnd);
  }
  in->compact();
  return decoded;
}

// Inline in the record loop, its only caller.
[[gnu::always_inline]] inline void Demuxer::dispatch(FrameInfo const& f) {
  MsgHeader const& h = f.header;
  if (isFirstSyncMark(h)) {
    firstSync(f);
    return;
  }
  if (h.entityId == kOrphanEntityId && h.attrId == kOrphanAttrId) {
    orphan(f);
    return;
  }
  Ptr<StreamAdapter> sa(recordReactor(h.entityId));
  if (!sa) {
    ++counters_.unknownEntity;
    return;
  }
  // The gate: nothing of a frame the peer may not send is read or run, a
  // transaction marker no more than a record.
  if (sa->flag(StreamAdapter::kCheckPeerWritableBit) && !sa->peerWriteAdmitted(h.attrId)) {
    ++counters_.refusedWrites;
    sa->throwPeerWriteRefused();
  }
  if (h.childCode == kTransactionMarkerCode) {
    ++counters_.transactionMarkers;
    std::uint8_t const type = in_->nextU8();
    std::uint32_t const n = in_->nextVarint32();
    if (type > StreamAdapter::end) throwStreamException(format("attribute log: transaction type %u", type));
    if (!in_->atEnd()) throwStreamException(String8("attribute log: bytes after a transaction marker"));
    sa->handleAttrTransaction(h.attrId, static_cast<StreamAdapter::AttrTransactionType>(type), n);
    return;
  }
  StreamAdapter* const wasSa = delivering_;
  AttributeId const wasAttr = deliveringAttr_;
  delivering_ = sa.ptr();
  deliveringAttr_ = h.attrId;
  struct Restore {
    Demuxer& d;
    StreamAdapter* sa;
    AttributeId attr;
    ~Restore() {
      d.delivering_ = sa;
      d.deliveringAttr_ = attr;
    }
  } restore{*this, wasSa, wasAttr};
  sa->handleAttrDeserialization(h.attrId, StreamAdapter::DeserializationOptions{0},
                                static_cast<unsigned int>(f.payloadSize), nullptr);
}

namespace {

// The sections of an orphan record: u8 number, u32 length, bytes.
struct OrphanSections {
  std::vector<TypeId> types;
  std::size_t argsAt = 0, argsSize = 0;
  bool haveArgs = false;
  EntityId id;
};

// Reads the sections from the payload's start to its end (the input is
// limited to it).  A malformed section raises Kiv::StreamException.
OrphanSections readOrphanSections(In& in) {
  OrphanSections s;
  while (!in.atEnd()) {
    std::uint8_t const section = in.nextU8();
    std::uint32_t const length = in.nextU32();
    in.require(length, "orphan record section");
    std::size_t const at = in.position();
    switch (section) {
      case kTypesSection:
        if (length % 4 != 0) throwStreamException(format("orphan record: types section of %u bytes", length));
        for (std::uint32_t i = 0; i < length / 4; ++i) s.types.push_back(TypeId(in.nextU32()));
        break;
      case kArgumentsSection:
        s.argsAt = at;
        s.argsSize = length;
        s.haveArgs = true;
        break;
      case kIdentitySection:
        if (length != 8) throwStreamException(format("orphan record: identity section of %u bytes", length));
        s.id = in.nextEntityId();
        break;
      default:
        break;  // sections of later protocol levels are passed over
    }
    in.positionIs(at + length);
  }
  return s;
}

}  // namespace

void Demuxer::refuseOrphan() {
  ++counters_.refusedWrites;
  // Names what was announced, as far as the record tells it; the record is
  // read for that alone (process() moves past it whatever was read).
  String8 what("orphan record");
  try {
    OrphanSections const s = readOrphanSections(*in_);
    String8 type("an unknown type");
    for (TypeId t : s.types) {
      if (Name const n = KivType::typeNameById(t); !n.empty()) {
        type = n.string();
        break;
      }
    }
    what = what + String8(" for ") + type +
           format(" (entity id %llu)", static_cast<unsigned long long>(s.id.value()));
  } catch (Exception const&) {
    // A malformed record is named by its kind alone.
  }
  throwInternalException(String8("write-update from readonly proxy: ") + what + String8(" peerName: ") +
                         (out_ ? out_->peerName() : String8()));
}

void Demuxer::orphan(FrameInfo const&) {
  ++counters_.orphans;
  if (checksPeerWrites() && !readOnlyRemoteOk(kOrphanAttrId) && !writable(out_)) refuseOrphan();
  Ptr<In> in(in_);
  OrphanSections const sections = readOrphanSections(*in);
  std::vector<TypeId> const& types = sections.types;
  EntityId const id = sections.id;
  if (!id.isAssigned()) throwStreamException(String8("orphan record without an assigned entity id"));
  KivType const* type = nullptr;
  for (TypeId t : types) {
    if ((type = KivType::typeNodeById(t)) != nullptr) break;
  }
  if (!type) throwAttrLogEntityException(String8("orphan record names no known type"));
  if (Ptr<StreamAdapter> held = reactor(id)) {
    // Announced again (a remount): the mirror exists already.
    if (held->kivNotifierEntity()) return;
  }
  if (orphans_.size() >= settings_.maxPeerRoots) {
    ++counters_.refusedRoots;
    throwAttrLogEntityException(format(
        "orphan record for entity id %llu refused: the peer %s has made %zu roots, "
        "the most it may",
        static_cast<unsigned long long>(id.value()), out_ ? out_->peerName().c_str() : "", orphans_.size()));
  }
  Ptr<Entity> entity;
  {
    in->positionIs(sections.haveArgs ? sections.argsAt : in->position());
    ConnectionInSizeAnchor limit(in, sections.haveArgs ? sections.argsSize : 0);
    entity = type->newEntity(in, settings_.orphanAdapterFlags, 1, nullptr);
  }
  if (!entity) throwAttrLogEntityException(String8("orphan record: the type made no entity"));
  Ptr<Out> out = outPtr();
  if (!out) return;
  Ptr<Entity::KivNboAttrLogSa> sa = entity->kivNboAttrLogSaIs(settings_.orphanAdapterFlags, 1, out, nullptr);
  sa->doEntityIdIs(id, Ptr<Demuxer>(this), true);
  sa->mountedRootIs(true);
  orphans_.push_back(entity);
  if (orphanHandler_) orphanHandler_(entity);
}

DemuxerManager::Iterator DemuxerManager::nboDemuxerIterator() const {
  std::vector<Ptr<Demuxer>> v;
  v.reserve(byName_.size());
  for (auto const& [name, d] : byName_) v.emplace_back(d);
  return Iterator(std::move(v));
}

Ptr<Entity::KivNboAttrLogSa> mount(Ptr<Entity> const& root, Ptr<Out> const& out,
                                   PtrInterface::NotifieeConst::Kiv_BitSet flags) {
  if (!root) throwRangeException("null ValidPtr");
  if (out) {
    Demuxer const* const d = out->reverseLogRaw() ? out->reverseLogRaw()->demuxerRaw() : nullptr;
    if (!d || d->settings().firstSyncMark) out->firstSyncArm();
  }
  Ptr<Entity::KivNboAttrLogSa> sa = root->kivNboAttrLogSaIs(flags, 1, out, nullptr);
  sa->mountedRootIs(true);
  sa->kivOnInit();
  sa->doSerializeOrphan();
  return sa;
}

void unmountDetached(Entity* e) {
  // Collected first: unmounting releases adapters, which may release
  // entities and reach back into the tables.
  std::vector<Ptr<StreamAdapter>> children;
  for (auto const& [name, d] : manager().byName_) {
    for (Ptr<StreamAdapter>& sa : d->reactorsOf(e)) {
      if (!sa->mountedRoot()) children.push_back(std::move(sa));
    }
  }
  for (Ptr<StreamAdapter> const& sa : children) {
    if (sa->nboAttrLogOut()) sa->doRemountSelf(nullptr);
  }
}

}  // namespace NboAttrLog

NboAttrLog::DemuxerManager& globalNboAttrLogDemuxerManager() { return NboAttrLog::manager(); }

Ptr<NboAttrLog::Demuxer> demuxFor(Ptr<NboAttrLog::In> const& in) { return in ? in->demuxer() : nullptr; }

}  // namespace Kiv
