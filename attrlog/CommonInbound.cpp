// The inbound machinery shared by the three adapters (attrlog/CommonInbound.h):
// mode, admission, selector and sync-mode records, string pieces, binding.
#include "attrlog/CommonInbound.h"

#include <Kiv/Exception.h>
#include <Kiv/MsgChannel.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/NboAttrLogDemuxer.h>
#include <Kiv/NboAttrLogFlow.h>
#include <Kiv/StreamAdapter.h>
#include <Kiv/String8.h>

namespace Inventory::Xcvr::internal::attrlog::inbound {

namespace {

using Kiv::StreamAdapter;
using StringIt = Kiv::String8::Iterator;

// Sets `muted` on an adapter for the scope and puts its previous value back.
class MutedScope {
 public:
  explicit MutedScope(StreamAdapter& sa) : sa_(sa), was_(sa.flag(StreamAdapter::kMutedBit)) {
    sa_.flagIs(StreamAdapter::kMutedBit, true);
  }
  ~MutedScope() { sa_.flagIs(StreamAdapter::kMutedBit, was_); }
  MutedScope(MutedScope const&) = delete;
  MutedScope& operator=(MutedScope const&) = delete;

 private:
  StreamAdapter& sa_;
  bool was_;
};

}  // namespace

void checkPeerWritableSlow(Sa& sa, Kiv::Entity const& entity, AttributeId id) {
  if (sa.readOnlyRemoteOk(id) || sa.convertedToWritable(false)) return;
  Kiv::String8 const peer = sa.nboAttrLogOut() ? sa.nboAttrLogOut()->peerName() : Kiv::String8();
  Kiv::throwInternalException(Kiv::String8("write-update from readonly proxy: ") + entity.fullName() +
                              Kiv::String8(" peerName: ") + peer);
}

// The selector record: u16 listLength, u16 recordSize (both counted from
// the payload's start), listLength - 4 bytes of 32-bit identifiers.  Answers
// the listed identifier `child` or -`child`, leaving the input after the
// list (and, for `child`, after the 32-bit value that follows it); when
// the list names neither, answers `r.id` with the input back at the
// payload's start, so that the runtime base sees the whole record.
AttributeId selector(Record& r, AttributeId child) {
  std::uint16_t const listLength = r.in->nextU16();
  std::uint16_t const recordSize = r.in->nextU16();
  if (listLength < 4 || (listLength - 4) % 4 != 0) {
    Kiv::throwStreamException(Kiv::format("selector record: list length %u is not 4 + 4k", listLength));
  }
  while (r.consumed() < listLength) {
    AttributeId const listed = r.in->nextint();
    if (listed != child && listed != -child) continue;
    r.skipTo(listLength, "selector listLength");
    if (listed > 0) {
      r.in->nextU32();  // the runtime's value for a present child; not used here
      r.recordSize = recordSize;
    }
    return listed;
  }
  r.in->positionIs(r.start);
  return r.id;
}

// The sync-mode record: u32 mode, set on every adapter of this entity
// registered under this adapter's id in any demultiplexer of the process,
// each muted meanwhile.
void syncModeRecord(Record& r) {
  StreamAdapter::SyncMode const mode = StreamAdapter::SyncModeInstance(r.in->nextU32());
  Kiv::EntityId const id = r.sa.entityId();
  if (id.isAssigned()) {
    for (auto it = Kiv::globalNboAttrLogDemuxerManager().nboDemuxerIterator(); it; ++it) {
      Kiv::Ptr<StreamAdapter> other = it->reactor(id);
      if (!other || other->kivNotifierEntity() != &r.entity) continue;
      MutedScope muted(*other);
      other->syncModeIs(mode);
    }
  }
  r.channelModeIs(kChannelModeSynced);
  // Entering mode 1 under a Kiv::Dir would hand the directory's entry the
  // value 3; this runtime's directory entries take no such value.
}

void Record::skipTo(std::size_t n, char const* what) const {
  std::size_t const read = consumed();
  if (n < read) {
    Kiv::throwStreamException(Kiv::format("%s %zu lies before the %zu bytes already read", what, n, read));
  }
  in->require(n - read, what);
  in->nextBytes(static_cast<unsigned int>(n - read));
}

void Record::channelModeIs(Kiv::MsgChannel::Mode mode) const {
  if (Kiv::MsgChannel::Constrainer::KivEntry* entry = sa.msgChannelKivEntry()) entry->modeIs(mode);
}

void Record::unknownEnum() const {
  if (demux) demux->unknownEnumsInc(1);
}

Kiv::EntityId Record::peekEntityId() const {
  std::size_t const at = in->position();
  Kiv::EntityId const id = in->nextEntityId();
  in->positionIs(at);
  if (!id.isAssigned()) {
    Kiv::throwStreamException(Kiv::format("child record of %s: entity id %llu is not assigned",
                                          entity.fullName().c_str(),
                                          static_cast<unsigned long long>(id.value())));
  }
  return id;
}

bool stringPiece(Record& r, Kiv::String8& value) {
  FlowIn* flow = r.flow;
  StringIt local;
  StringIt* it = &local;
  bool inFlow = false;
  if (flow) {
    if (!flow->iter()) {
      // The entity's flow (opened by a transaction) carries this value.
      it = Kiv::NboAttrLog::kivFlowInIterator<StringIt>(flow, r.id, false);
      inFlow = true;
    } else if (flow->aid() == r.id) {
      it = Kiv::NboAttrLog::kivFlowInIterator<StringIt>(flow, r.id, true);
      inFlow = true;
    }
    // Otherwise the flow holds another string's partial value: this piece
    // is read on its own and never joined to it.
  }
  if (r.size == 0) {
    it->restart(0);
  } else {
    Kiv::ConnectionInSizeAnchor limit(r.in, r.size);
    r.in >> *it;
  }
  Kiv::EntityId const eid = r.sa.entityId();
  if (it->pending() == 0) {
    value = it->string();
    if (inFlow) {
      Kiv::NboAttrLog::kivFlowInIteratorDel<StringIt>(flow, r.id);
      if (r.demux) r.demux->flowInDel(eid);
      r.flow = nullptr;
    }
    return true;
  }
  if (inFlow) return false;  // stays saved for the next piece
  if (!r.demux) {
    Kiv::throwInternalException(Kiv::format("attribute %d of %s: no demultiplexer to keep a partial value",
                                            r.id, r.entity.fullName().c_str()));
  }
  if (!flow) {
    r.flow = r.demux->flowInIs(eid).ptr();
    flow = r.flow;
  } else {
    // Another string's partial value gives way to the newer one.
    Kiv::NboAttrLog::kivFlowInIteratorDel<StringIt>(flow, flow->aid());
  }
  Kiv::NboAttrLog::kivFlowInIteratorIs<StringIt>(flow, r.id, local);
  return false;
}

void requireBound(Record const& r, Kiv::Entity const* child, Kiv::EntityId id) {
  if (!child || !r.demux) return;
  Kiv::Ptr<StreamAdapter> bound = r.demux->reactor(id);
  if (bound && bound->kivNotifierEntity() == child) return;
  Kiv::throwAttrLogEntityException(
      Kiv::format("child of %s (attribute %d) could not be bound to entity id %llu",
                  r.entity.fullName().c_str(), r.id, static_cast<unsigned long long>(id.value())));
}

void refuseTakenId(Record const& r, Kiv::Entity const* replaced, Kiv::EntityId id) {
  if (!r.demux) return;
  Kiv::Ptr<StreamAdapter> held = r.demux->reactor(id);
  Kiv::Entity const* holder = held ? held->kivNotifierEntity() : nullptr;
  if (!holder || holder == replaced || !holder->parent()) return;
  Kiv::throwAttrLogEntityException(
      Kiv::format("child of %s (attribute %d): entity id %llu is taken by %s", r.entity.fullName().c_str(),
                  r.id, static_cast<unsigned long long>(id.value()), holder->fullName().c_str()));
}

}  // namespace Inventory::Xcvr::internal::attrlog::inbound
