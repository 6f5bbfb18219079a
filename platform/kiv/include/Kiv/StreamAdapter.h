// Stream adapters: the link between one entity and one attribute log.
//
// Kiv::StreamAdapter is the runtime base of every attribute-log adapter;
// Kiv::Entity::KivNboAttrLogSa adds what an entity's adapter needs.  A
// type's adapter (a subclass) observes its entity through a notifiee of its
// own that sits in the entity's list and forwards each change; the adapter
// itself is never in the list.  The base holds the state the runtime keeps
// for an adapter (flags, sync mode, entity id, value, message-channel
// entry, log, current flow) and supplies the base behaviour of every
// virtual operation.
//
// Ownership: the adapter holds its log (a counted pointer) and its current
// flow; the demultiplexer holds the adapter under its entity id.  The
// adapter holds its entity by a counted reference unless it is a weak
// reference (flag bit 6, which the subclass applies).  A weak adapter
// learns of its entity's end from its own notifiee (the one in the list);
// an adapter without such a notifiee calls kivWeakWatchIs(true) so the
// runtime's weak-notifiee table tells it instead.
//
// Decisions (prepareImmediateTransmission, continueFlowOut,
// convertedToWritable, readOnlyRemoteOk, doThrowReadOnly,
// checkEphemeralEntityDeletion, protocol level, unified ids) are the
// demultiplexer's settings (NboAttrLog::Demuxer::Settings); without a
// demultiplexer the defaults apply.
//
// Threads: an adapter is used by the thread that owns its entity and its
// log; its flags word is not protected against concurrent change.
#pragma once

#include <Kiv/Entity.h>
#include <Kiv/MsgChannel.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/NboAttrLogDemuxer.h>
#include <Kiv/NboAttrLogFlow.h>
#include <Kiv/Notifiee.h>

namespace Kiv {

class KivAttr;

class StreamAdapter : public PtrInterface::NotifieeConst {
 public:
  enum SyncMode : unsigned int {
    syncModeNone = 0,
    syncModeLive = 1,
    // Every keyed collection is held inside an open transaction.
    syncModeTransaction = 2,
  };
  // The mode numbered `v`; a number above 2 raises Kiv::RangeException
  // "SyncMode value out of range".
  static SyncMode SyncModeInstance(unsigned int v);

  enum AttrTransactionType : unsigned int { begin = 0, abort = 1, end = 2 };

  struct DeserializationOptions {
    unsigned int value = 0;
  };

  // Flag bits (positions in Kiv_BitSet).
  static constexpr int kCheckWritableBit = 2;
  static constexpr int kCheckPeerWritableBit = 3;
  static constexpr int kSuppressEchoBit = 4;
  static constexpr int kOutboundOffBit = 5;
  static constexpr int kWeakRefBit = 6;
  static constexpr int kOutboundOff2Bit = 8;
  static constexpr int kNoChildInheritBit = 10;
  static constexpr int kMutedBit = 13;
  static constexpr int kDirectModeBit = 20;
  static constexpr int kHandlingScheduledFlowOutBit = 22;
  static constexpr int kChildAnnouncedBit = 25;
  static constexpr int kLiveAdapterBit = NotifieeConst::kLiveBit;  // 26
  static constexpr int kDeferWritesBit = 27;

  // Records below this identifier are the runtime's own attributes.
  static constexpr AttributeId kFirstModuleAttrId = 6;

  // `flags`' notification bits become the adapter's (bit 26 stays set);
  // `value` and `msgChannelEntry` are kept as given.
  StreamAdapter(Kiv_BitSet flags, unsigned int value, Ptr<NboAttrLog::Out> const& out,
                PtrInterface* msgChannelEntry);
  // Leaves the current flow without its adapter (the log drops it).
  ~StreamAdapter() override;

  bool isStreamAdapter() const override;

  // --- virtual operations, in the runtime's order ---------------------------------
  // Base: nothing.
  virtual void handleSyncMode();
  // Base: the runtime's attributes (below 6) owe nothing; answers 0.
  virtual AttributeId handleAttrFlowOut(AttributeId start);
  // Base: frees both resume slots of `flow`.
  virtual void freeResyncState(Ptr<NboAttrLog::FlowOut> const& flow);
  // Base: assigns the id when unassigned (doAssignEntityId) and creates a
  // flow at start 0 through the demultiplexer, so the adapter owes
  // everything.
  virtual void kivOnInit();
  // Base: nothing (the runtime's attributes carry nothing).
  virtual void kivInstantiateSerialize();
  // The demultiplexer of the log's paired inbound side, or null.
  virtual Ptr<NboAttrLog::Demuxer> streamDemuxer() const;
  virtual Ptr<NboAttrLog::Demuxer> streamDemuxer();
  // The same demultiplexer, borrowed (no reference taken): for the
  // runtime's per-record decisions, which only read its settings.  Inline:
  // a change callback asks it twice (handlingFlowInFor,
  // prepareImmediateTransmission), and inline the two share one walk.
  [[gnu::always_inline]] NboAttrLog::Demuxer* demuxerRaw() const noexcept {
    return log_ ? log_->reverseDemuxerRaw() : nullptr;
  }
  // The notifier as an entity (null when none or not an entity).
  virtual Entity const* kivNotifierEntity() const;
  virtual Entity* kivNotifierEntity();
  // Base: the orphan record with the entity's type (TypeId of its full
  // type name and of each base type), no construction arguments and the
  // adapter's id, then doThis().
  virtual void doSerializeOrphan();
  // Base: doBaseKivNboAttrLogSaMsg.
  virtual void handleAttrDeserialization(AttributeId attr, DeserializationOptions options, unsigned int size,
                                         Ptr<NboAttrLog::In> const& in);
  // Base: counted by the demultiplexer, nothing else.
  virtual void handleAttrTransaction(AttributeId attr, AttrTransactionType type, unsigned int n);
  // Base: a new id from the demultiplexer (or, with unified ids, the id of
  // the entity's adapter on another log), registered there.  Without a
  // demultiplexer the id stays unassigned.
  virtual void doAssignEntityId();
  // The adapter's flow factory; the base makes a plain FlowOut.
  virtual Ptr<NboAttrLog::FlowOut> flowOutIs(Ptr<NboAttrLog::Out> const& out, ConnectDesc const& desc, bool b,
                                             AttributeId start);
  virtual EntityId realEntityId() const;
  // Base: nothing.
  virtual void doNotification(AttributeId attr, void* key);
  virtual void syncModeIs(SyncMode mode);
  // Stores the id (registers nothing; doEntityIdIs does).
  virtual void entityIdIs(EntityId const& id);
  // Base: marks the adapter for deletion (or not).
  virtual void kivDoZombieReactors(bool zombie);
  // Base: unregisters from the old log's demultiplexer and leaves the
  // current flow; then, for a null `out`, the adapter is unmounted (no
  // log, id unassigned); for the same log it owes everything again (a flow
  // at 0, same id); for another log it is mounted there afresh (kivOnInit).
  virtual void doRemountSelf(Ptr<NboAttrLog::Out> const& out);

  // --- state ---------------------------------------------------------------------------
  SyncMode syncMode() const noexcept { return syncMode_; }
  EntityId entityId() const noexcept { return entityId_; }
  bool hasUnifiedEntityId() const;
  Ptr<NboAttrLog::Out> const& nboAttrLogOut() const noexcept { return log_; }
  // The current flow (null when none).
  Ptr<NboAttrLog::FlowOut> const& flowOut() const noexcept { return flow_; }
  // Makes `flow` the current flow; a previous one is left without its
  // adapter and taken off the log's queue.  Then kivFlowOutChanged().
  void kivFlowOutIs(Ptr<NboAttrLog::FlowOut> const& flow);
  // Whether a servicing pass may go on (settings; default the log's room).
  // Inline: a pass asks before every entry and every row.
  bool continueFlowOut() const noexcept {
    NboAttrLog::In const* const in = log_ ? log_->reverseLogRaw() : nullptr;
    NboAttrLog::Demuxer const* const d = in ? in->demuxerRaw() : nullptr;
    using Answer = NboAttrLog::Demuxer::Answer;
    Answer const a = d ? d->settings().continueFlowOut : Answer::byDefault;
    if (a != Answer::byDefault) return a == Answer::yes;
    return log_ && log_->hasSufficientBuffer();
  }
  // Reports a write through a read-only adapter: Kiv::InternalException
  // "write to read-only attribute-log adapter: <attribute>" unless the
  // setting says to return.
  void doThrowReadOnly(Ptr<KivAttr const> const& attr);
  bool readOnlyRemoteOk(AttributeId attr) const;
  // Whether the adapter's log is writable (settings; default true unless
  // the log is read-only): Entity::KivNboAttrLogSa::convertedToWritable.
  bool logWritable() const;
  // The runtime's one rule for anything the peer sends this adapter (a
  // record of any kind, a transaction marker): admitted unless the adapter
  // checks its peer's writes (checkPeerWritable, bit 3), readOnlyRemoteOk
  // refuses `attr` and the log is not writable.  The record loop applies it
  // to every frame before the adapter sees it (Demuxer::process).
  bool peerWriteAdmitted(AttributeId attr) const;
  // The refusal of a peer's write: Kiv::InternalException "write-update
  // from readonly proxy: <the entity's full name> peerName: <the log's peer
  // name>".
  [[noreturn]] void throwPeerWriteRefused() const;
  // Sets the id and, when `registerIt`, registers this adapter under it in
  // `demux` (see Demuxer::reactorIs).  A previous registration under
  // another id in `demux` is withdrawn.
  void doEntityIdIs(EntityId const& id, Ptr<NboAttrLog::Demuxer> const& demux, bool registerIt);
  // Repairs a child adapter's runtime flags after its parent announced it:
  // live (bit 26) set.
  void doFixChildFlags(Ptr<StreamAdapter> const& child);
  // The record just written is complete (counted by the demultiplexer).
  void doThis();
  // The runtime's handling of a record no adapter row decodes: counted, the
  // payload left unread.
  void doBaseKivNboAttrLogSaMsg(AttributeId attr, DeserializationOptions options, unsigned int size,
                                Ptr<NboAttrLog::In> const& in);
  PtrInterface* msgChannelEntry() const noexcept { return msgChannelEntry_; }
  // The entry as a message-channel entry (null when none or another kind).
  MsgChannel::Constrainer::KivEntry* msgChannelKivEntry() const noexcept;
  unsigned int value() const noexcept { return value_; }

  bool flag(int bit) const { return kivFlags().test(bit); }
  void flagIs(int bit, bool on) const { kivFlags().set(bit, on); }

  // See the ownership note above.
  void kivWeakWatchIs(bool watch) noexcept;

  // Whether the adapter carries a root of its log: one mount() attached,
  // or one an orphan record made.  Other adapters serve children, mounted
  // through their parent's adapter, and are unmounted when their entity
  // leaves its parent (see NboAttrLog::unmountDetached).
  bool mountedRoot() const noexcept { return mountedRoot_; }
  void mountedRootIs(bool root) noexcept { mountedRoot_ = root; }

 protected:
  // Called whenever the current flow has changed (kivFlowOutIs), so that an
  // adapter can keep its own typed view of it; the base does nothing.
  virtual void kivFlowOutChanged();

  void syncModeFieldIs(SyncMode m) noexcept { syncMode_ = m; }

 private:
  SyncMode syncMode_ = syncModeNone;
  EntityId entityId_;
  unsigned int value_;
  PtrInterface* msgChannelEntry_;
  Ptr<NboAttrLog::Out> log_;
  Ptr<NboAttrLog::FlowOut> flow_;
  bool mountedRoot_ = false;
};

// The adapter of an entity on one log.  Concrete: the base entity
// operations attach a plain one (an id carrier) to entities without an
// adapter class of their own.
class Entity::KivNboAttrLogSa : public StreamAdapter {
 public:
  KivNboAttrLogSa(Kiv_BitSet flags, unsigned int value, Ptr<NboAttrLog::Out> const& out,
                  PtrInterface* msgChannelEntry);
  ~KivNboAttrLogSa() override;

  // True while the demultiplexer delivers a record of `attr`, or of its
  // negation, to this adapter.  Inline, as the next one: every change
  // callback asks both.
  [[gnu::always_inline]] bool handlingFlowInFor(AttributeId attr) const noexcept {
    NboAttrLog::Demuxer const* const d = demuxerRaw();
    if (!d || d->delivering() != this) return false;
    AttributeId const a = d->deliveringAttr();
    return a == attr || a == -attr;
  }
  // Whether the adapter may write (settings; default true unless the log is
  // read-only).  `force` is the runtime's and not interpreted.
  bool convertedToWritable(bool force);
  // Whether a change of `attr` goes out now (settings; default true exactly
  // when the buffer is not short).
  [[gnu::always_inline]] bool prepareImmediateTransmission(AttributeId, bool bufferShort) const noexcept {
    NboAttrLog::Demuxer const* const d = demuxerRaw();
    using Answer = NboAttrLog::Demuxer::Answer;
    Answer const a = d ? d->settings().prepareImmediateTransmission : Answer::byDefault;
    return a == Answer::byDefault ? !bufferShort : a == Answer::yes;
  }
  // Writes a transaction marker for `attr` (see <Kiv/NboAttrLog.h>); no
  // log, nothing.
  void sendTransactionMarker(AttributeId attr, AttrTransactionType type, unsigned int n);

  Entity const* notifierEntity() const { return kivNotifierEntity(); }
  Entity* notifierEntity() { return kivNotifierEntity(); }

  // Sets the scheduled flow-out bit (22) on `sa` for its scope (clears it
  // when `on` is false) and puts the previous value back.
  class HandlingScheduledFlowOutAnchor {
   public:
    explicit HandlingScheduledFlowOutAnchor(StreamAdapter* sa, bool on = true)
        : sa_(sa), was_(sa && sa->flag(kHandlingScheduledFlowOutBit)) {
      if (sa_) sa_->flagIs(kHandlingScheduledFlowOutBit, on);
    }
    ~HandlingScheduledFlowOutAnchor() {
      if (sa_) sa_->flagIs(kHandlingScheduledFlowOutBit, was_);
    }
    HandlingScheduledFlowOutAnchor(HandlingScheduledFlowOutAnchor const&) = delete;
    HandlingScheduledFlowOutAnchor& operator=(HandlingScheduledFlowOutAnchor const&) = delete;

   private:
    StreamAdapter* sa_;
    bool was_;
  };
};

}  // namespace Kiv
