// The stream adapter bases and their base behaviour.
#include <Kiv/KivType.h>
#include <Kiv/StreamAdapter.h>

namespace Kiv {

using NboAttrLog::Demuxer;
using NboAttrLog::FlowOut;

namespace {

// The full name of a descriptor: its scopes' names joined by "::".
String8 fullTypeName(KivType const* t) {
  // Built from the inside out: for C in scope B in scope A the name grows from "C" to "B::C" to
  // "A::B::C". A descriptor without a scope gives its bare name.
  String8 name = t->name().string();
  for (KivType const* s = t->scope(); s; s = s->scope()) name = s->name().string() + String8("::") + name;
  return name;
}

}  // namespace

// The argument is unsigned, so the upper bound is the only check needed before the cast;
// syncModeTransaction itself is still accepted.
StreamAdapter::SyncMode StreamAdapter::SyncModeInstance(unsigned int v) {
  if (v > syncModeTransaction) throwRangeException("SyncMode value out of range");
  return static_cast<SyncMode>(v);
}

// Only stores the log and sets flags. The entity id and the outgoing flow come later, in
// kivOnInit.
StreamAdapter::StreamAdapter(Kiv_BitSet flags, unsigned int value, Ptr<NboAttrLog::Out> const& out,
                             PtrInterface* msgChannelEntry)
    : value_(value), msgChannelEntry_(msgChannelEntry), log_(out) {
  kivFlags().notificationFlagsIs(flags);
  kivFlags().set(kLiveAdapterBit);
  kivWeakWatchIs(false);
}

// The flow's pointer back to this adapter is cleared before the flow is removed from its Out, so a
// flow that someone else still holds doesn't point at a destroyed adapter.
StreamAdapter::~StreamAdapter() {
  if (flow_) {
    flow_->streamAdapterIs(nullptr);
    if (NboAttrLog::Out* o = flow_->out()) o->flowOutDel(flow_.ptr());
  }
}

bool StreamAdapter::isStreamAdapter() const { return true; }

void StreamAdapter::handleSyncMode() {}
AttributeId StreamAdapter::handleAttrFlowOut(AttributeId) { return 0; }

// Drops the flow's bookmark and value iterator but leaves the flow itself in place. A null flow is
// accepted and ignored.
void StreamAdapter::freeResyncState(Ptr<FlowOut> const& flow) {
  if (!flow) return;
  flow->bookmarkDel();
  flow->valueIterDel();
}

// An id that was assigned earlier is kept. Without a demuxer neither an id nor a flow is made, and
// without a log there is an id but no flow.
void StreamAdapter::kivOnInit() {
  if (!entityId_.isAssigned()) doAssignEntityId();
  Ptr<Demuxer> d = streamDemuxer();
  if (d && log_) d->createFlowOut(Ptr<StreamAdapter>(this), ConnectDesc(), false, 0);
}

void StreamAdapter::kivInstantiateSerialize() {}

// Borrowed on the way: only the answer takes a reference.
Ptr<Demuxer> StreamAdapter::streamDemuxer() const { return Ptr<Demuxer>(demuxerRaw()); }
Ptr<Demuxer> StreamAdapter::streamDemuxer() { return Ptr<Demuxer>(demuxerRaw()); }

// Null when there is no notifier or when it is not an Entity, so callers must test the result.
Entity const* StreamAdapter::kivNotifierEntity() const { return dynamic_cast<Entity const*>(notifier()); }
Entity* StreamAdapter::kivNotifierEntity() {
  return const_cast<Entity*>(dynamic_cast<Entity const*>(notifier()));
}

// Writes one record under the reserved orphan ids instead of the adapter's own. The adapter's real
// id travels in the identity section of the payload. Without a log nothing is written or counted.
void StreamAdapter::doSerializeOrphan() {
  if (!log_) return;
  Entity const* e = kivNotifierEntity();
  log_->nextHeaderIs({NboAttrLog::kOrphanEntityId, NboAttrLog::kOrphanAttrId, true, 0, 0, false});
  log_ << Connection::Out::kBeginPayload;
  log_->currentPayloadSectionIs(NboAttrLog::kTypesSection);
  // Type ids go from the entity's own type up through its bases. When the entity is gone the loop
  // doesn't run and the section stays empty.
  for (KivType const* t = e ? e->fwkType() : nullptr; t; t = t->base()) {
    log_ << TypeId::of(fullTypeName(t).view());
  }
  // The arguments section is selected and left empty; the identity section follows it.
  log_->currentPayloadSectionIs(NboAttrLog::kArgumentsSection);
  log_->currentPayloadSectionIs(NboAttrLog::kIdentitySection);
  log_ << entityId_;
  log_ << Connection::Out::kEndPayload;
  doThis();
}

void StreamAdapter::handleAttrDeserialization(AttributeId attr, DeserializationOptions options,
                                              unsigned int size, Ptr<NboAttrLog::In> const& in) {
  doBaseKivNboAttrLogSaMsg(attr, options, size, in);
}

// The base class only counts the transaction at the demuxer; its arguments are not looked at.
void StreamAdapter::handleAttrTransaction(AttributeId, AttrTransactionType, unsigned int) {
  if (Demuxer* const d = demuxerRaw()) d->baseTransactionsInc();
}

// With unified ids, an entity that is already on another log gets the same id here. Otherwise, or
// when no such adapter is found, the demuxer hands out a new one. Without a demuxer the id stays
// unassigned.
void StreamAdapter::doAssignEntityId() {
  Ptr<Demuxer> d = streamDemuxer();
  if (!d) return;
  if (d->settings().unifiedEntityIds) {
    // The id this entity already has on another log, when there is one.
    Entity const* e = kivNotifierEntity();
    // Testing e in the condition skips the whole search when the adapter has no entity; otherwise
    // null would compare equal to the missing entity of another adapter.
    for (auto it = globalNboAttrLogDemuxerManager().nboDemuxerIterator(); e && it; ++it) {
      for (auto const& [id, sa] : it->reactors()) {
        if (sa.ptr() != this && sa->kivNotifierEntity() == e) {
          doEntityIdIs(id, d, true);
          return;
        }
      }
    }
  }
  doEntityIdIs(d->newEntityId(), d, true);
}

Ptr<FlowOut> StreamAdapter::flowOutIs(Ptr<NboAttrLog::Out> const& out, ConnectDesc const& desc, bool b,
                                      AttributeId start) {
  return make<FlowOut>(out, this, desc, b, start);
}

EntityId StreamAdapter::realEntityId() const { return entityId_; }
void StreamAdapter::doNotification(AttributeId, void*) {}
void StreamAdapter::syncModeIs(SyncMode mode) { syncMode_ = mode; }
void StreamAdapter::entityIdIs(EntityId const& id) { entityId_ = id; }
void StreamAdapter::kivDoZombieReactors(bool zombie) { kivMarkedForDeletionIs(zombie); }

// Moves the adapter to another log, or renews its flow when the log is the same. In the second
// case the id and its registration are kept; in the first both are given up and kivOnInit starts
// afresh. A null log leaves the adapter unmounted.
void StreamAdapter::doRemountSelf(Ptr<NboAttrLog::Out> const& out) {
  // Removing the flow and the registration below may release the last other references, so this
  // one keeps the adapter alive until the method returns.
  Ptr<StreamAdapter> keep(this);
  bool const same = out && out == log_;
  if (flow_) kivFlowOutIs(nullptr);
  if (same) {
    if (Ptr<Demuxer> d = streamDemuxer()) d->createFlowOut(keep, ConnectDesc(), false, 0);
    return;
  }
  // The registration is removed only if it is this adapter's own; another adapter may hold the
  // same id.
  if (Ptr<Demuxer> d = streamDemuxer(); d && entityId_.isAssigned() && d->reactor(entityId_) == keep) {
    d->reactorDel(entityId_);
  }
  // Must be cleared before kivOnInit, which leaves an assigned id alone and would carry the old
  // one over to the new log.
  entityId_ = EntityId();
  log_ = out;
  if (log_) kivOnInit();
}

bool StreamAdapter::hasUnifiedEntityId() const {
  Ptr<Demuxer> d = streamDemuxer();
  return d && d->settings().unifiedEntityIds && entityId_.isAssigned();
}

// Swaps the flow and detaches the old one from both sides: from this adapter and from its Out.
// Setting the present flow again does nothing, not even call the hook.
void StreamAdapter::kivFlowOutIs(Ptr<FlowOut> const& flow) {
  if (flow_ == flow) return;
  // The old flow is moved aside and the new one installed first, so code reached while the old one
  // is detached already sees the new flow.
  Ptr<FlowOut> old = std::move(flow_);
  flow_ = flow;
  if (flow_) flow_->streamAdapterIs(this);
  if (old) {
    old->streamAdapterIs(nullptr);
    if (NboAttrLog::Out* o = old->out()) o->flowOutDel(old.ptr());
  }
  kivFlowOutChanged();
}

void StreamAdapter::kivFlowOutChanged() {}

// Returns quietly only when there is a demuxer whose settings turn throwReadOnly off. Without a
// demuxer it raises.
void StreamAdapter::doThrowReadOnly(Ptr<KivAttr const> const& attr) {
  Demuxer const* const d = demuxerRaw();
  if (d && !d->settings().throwReadOnly) return;
  throwInternalException(format("write to read-only attribute-log adapter: %s",
                                attr ? attr->name().c_str() : "(unknown attribute)"));
}

bool StreamAdapter::readOnlyRemoteOk(AttributeId attr) const {
  Demuxer const* const d = demuxerRaw();
  return d ? d->readOnlyRemoteOk(attr) : false;
}

// The demuxer decides when there is one. Without it, a log counts as writable unless it is
// read-only, and so does having no log.
bool StreamAdapter::logWritable() const {
  Demuxer const* const d = demuxerRaw();
  return d ? d->writable(log_.ptr()) : !(log_ && log_->readOnly());
}

// One of three reasons is enough: the adapter does not ask for the check, the attribute is open to
// remote writes, or the log is writable.
bool StreamAdapter::peerWriteAdmitted(AttributeId attr) const {
  return !flag(kCheckPeerWritableBit) || readOnlyRemoteOk(attr) || logWritable();
}

void StreamAdapter::throwPeerWriteRefused() const {
  Entity const* const e = kivNotifierEntity();
  throwInternalException(String8("write-update from readonly proxy: ") +
                         (e ? e->fullName() : String8("(an entity no longer held)")) +
                         String8(" peerName: ") + (log_ ? log_->peerName() : String8()));
}

// Registers the new id before dropping the old one. Going from id 7 to id 9, the adapter is
// briefly found under both and never under neither.
void StreamAdapter::doEntityIdIs(EntityId const& id, Ptr<Demuxer> const& demux, bool registerIt) {
  Ptr<StreamAdapter> keep(this);
  if (registerIt && demux) {
    demux->reactorIs(id, keep);  // raises before anything changes when the id is taken
    // entityId_ still holds the old id here, which is why entityIdIs comes last. The entry is
    // removed only if it belongs to this adapter.
    if (entityId_.isAssigned() && entityId_ != id && demux->reactor(entityId_) == keep)
      demux->reactorDel(entityId_);
  }
  entityIdIs(id);
}

void StreamAdapter::doFixChildFlags(Ptr<StreamAdapter> const& child) {
  if (child) child->flagIs(kLiveAdapterBit, true);
}

void StreamAdapter::doThis() {
  if (Demuxer* const d = demuxerRaw()) d->doThisInc();
}

void StreamAdapter::doBaseKivNboAttrLogSaMsg(AttributeId, DeserializationOptions, unsigned int,
                                             Ptr<NboAttrLog::In> const&) {
  if (Demuxer* const d = demuxerRaw()) d->baseRecordsInc();
}

// Gives null when no entry was passed to the constructor or when it is of another kind.
MsgChannel::Constrainer::KivEntry* StreamAdapter::msgChannelKivEntry() const noexcept {
  return dynamic_cast<MsgChannel::Constrainer::KivEntry*>(msgChannelEntry_);
}

void StreamAdapter::kivWeakWatchIs(bool watch) noexcept { kivWeakWatchExemptIs(!watch); }

// --- Entity::KivNboAttrLogSa ------------------------------------------------------

Entity::KivNboAttrLogSa::KivNboAttrLogSa(Kiv_BitSet flags, unsigned int value,
                                         Ptr<NboAttrLog::Out> const& out, PtrInterface* msgChannelEntry)
    : StreamAdapter(flags, value, out, msgChannelEntry) {}

Entity::KivNboAttrLogSa::~KivNboAttrLogSa() = default;

bool Entity::KivNboAttrLogSa::convertedToWritable(bool) { return logWritable(); }

// An adapter without a log sends no marker and raises nothing.
void Entity::KivNboAttrLogSa::sendTransactionMarker(AttributeId attr, AttrTransactionType type,
                                                    unsigned int n) {
  Ptr<NboAttrLog::Out> const& out = nboAttrLogOut();
  if (!out) return;
  NboAttrLog::writeTransactionMarker(out, entityId(), attr, type, n);
}

}  // namespace Kiv
