// Inventory::FruBase::KivNboAttrLogSa: the attribute-log adapter of a
// field-replaceable unit, and the base of every adapter of a type derived
// from Inventory::FruBase.  It writes the records of the nineteen
// attributes a unit has from this library (ComponentBase's 6 and 258..268,
// FruBase's 386..392), keeps what it still owes in its flow
// (FruBase::KivNboAttrLogSa::FlowOut) and services that flow.  Decoding
// the peer's records of these attributes is the derived type's business;
// this class offers the hooks a decoder needs (the echo of a component
// created from the peer binds the component's adapter to the peer's id).
//
// Records (header: entity id = the adapter's, childCode 0, lastFlag false
// unless said otherwise):
//
//   id    attribute         sizeVaries fixedSize payload
//   6     isNondestructing  false      1         bool
//   258.. description ..    true       0         one string piece
//   266   api                                    (several records per value)
//   267   requirement       false      4         u32
//   268   uNum              false      2         u16
//   386   kvn               true       0         one string piece
//   387   deviation entry   true       0         key (whole string), bool
//   -387  deviation removal true       0         key (whole string)
//   388   component         true       0         name (whole string), the
//                                                directory as an entity
//                                                reference (0: none), the
//                                                component's entity id;
//                                                childCode 151
//   -388  component removed false      0         nothing
//   389   managingCellId    false      2         u16
//   390   sliceId           true       0         one string piece
//   391   valid             false      1         bool
//   392   generationId      false      4         u32
//
// Every change callback runs one decision procedure: muted (bit 13)
// returns at once; while the demultiplexer delivers the same attribute and
// suppressEcho (bit 4) is clear it returns too; from there on every way
// out clears suppressEcho; outbound off (bits 5, 8), not live (26) or
// suppressEcho set write nothing; without a log nothing happens; a
// read-only adapter (bit 2) goes through doThrowReadOnly.  Then the value
// is written now, or owed in the flow and written when the log's scheduler
// services it (handleAttrFlowOut), read from the unit at that time:
//   - non-direct mode (bit 20 clear): written when
//     prepareImmediateTransmission(id, buffer short) agrees; strings wait
//     for the scheduler;
//   - direct mode: written while the scheduler services the flow, or when
//     the log has room and deferWrites (bit 27) is clear; otherwise a flow
//     created at 0x7fffffff owes it.  A string written this way sends at
//     most one piece (none when fewer than 49152 bytes are free); the rest
//     waits in the flow, resumed at the next character.
//
// Promises beyond the procedure, each a repair of a way to lose or garble
// what the peer is told:
//   - A write that fails leaves the attribute (or the key) owed, and the
//     half-written record is rolled back: no partial record reaches a peer.
//   - The pieces of two strings never interleave: while one string's
//     pieces are owed (the flow's value iterator, tagged with its
//     attribute), no other string of the same adapter starts, and a string
//     changed while its old value is still going out finishes the old value
//     and then sends the new one.
//   - Servicing in direct mode resumes a string where it stopped.  A piece
//     is written while servicing when the log has room for a full piece
//     (maxMessageSize(), or half the capacity when that is smaller) or for
//     the rest of the value: a log whose capacity is below the message
//     size, or that always holds other records, still makes progress.
//   - A deviation entry the log cannot take during a full pass stays owed
//     and is sent again on resume; a pass skipped by the flow's data bit 2
//     sends no end marker without a begin.
//   - A resynchronising transaction on 387 deletes only the entries this
//     adapter doomed at its begin and that nobody has written or re-sent
//     since (the entry's marked-for-deletion flag is cleared by the
//     decoder, the adapter's own record by any change of the key); an
//     abort deletes nothing; an end without a begin deletes nothing.
//   - A start identifier of handleAttrFlowOut that names no row continues
//     at the next row.
//   - A directory with no adapter on this log travels as "none" (it could
//     never be resolved by the peer); one whose adapter has no id yet keeps
//     the component owed, retried at every service, without holding back
//     the attributes that follow.
//
// Notifiee.  The adapter hears its unit through a notifiee in the unit's
// list (KivNboAttrLogSaAdapter_, a KivForwardingNotifiee) that forwards
// every callback to the adapter's virtual callbacks below.  A derived
// adapter (the transceiver's) supplies its own notifiee, derived from
// KivForwardingNotifiee<its entity's Notifiee>, through the protected
// constructor taking KivNotifieeSupplied; the base then creates and
// registers none, and the derived class manages its notifiee's life.
//
// Ownership: the adapter holds its unit by a counted reference unless
// flag bit 6 (weakRef) is set; the notifiee holds the unit weakly and the
// adapter by a plain pointer that the adapter clears when it dies.  The
// demultiplexer holds the adapter under its id; the adapter holds its flow
// (the runtime's current flow) and, while a component is announced, that
// component's adapter.
//
// Errors: Kiv::InternalException from doThrowReadOnly (read-only
// adapters; raised again from onNotificationException, so that it leaves
// the unit's mutator), exceptions of the log's writers and of the runtime;
// none leaves suppressEcho set.  Nothing is locked: one thread at a time.
#pragma once

#include <Inventory/FruBase.h>
#include <Kiv/HashMap.h>
#include <Kiv/NboAttrLog.h>
#include <Kiv/NboAttrLogFlow.h>
#include <Kiv/StreamAdapter.h>

#include <cstdint>
#include <exception>
#include <set>

namespace Inventory {

class FruBase::KivNboAttrLogSa : public Kiv::Entity::KivNboAttrLogSa {
 public:
  class FlowOut;
  template <class NotifieeBase>
  class KivForwardingNotifiee;
  class KivNboAttrLogSaAdapter_;

  using Kiv_BitSet = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet;
  using Out = Kiv::NboAttrLog::Out;

  // Flow start that owes nothing until bits are set (deferrals create
  // their flows with it).
  static constexpr Kiv::AttributeId kOwesNothingStart = 0x7fffffff;
  // Free bytes a string needs before its first piece is written outside
  // servicing (without a flow, or in direct mode).
  static constexpr std::size_t kStringRoomOutsideFlow = 0xC000;
  // How often a record refused with Kiv::AttrLogRecordException is
  // written again from its header before the refusal propagates.
  static constexpr int kRecordRetries = 3;

  // The standalone adapter of `fru` on `out`: creates, registers and keeps
  // its own notifiee.  `value` and `msgChannelEntry` pass unchanged to the
  // runtime base.  Construction opens (sync mode 2) or closes the
  // deviation transaction as setting the sync mode does, when the
  // demultiplexer's protocol level is below 2 and bit 4 is set.
  KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<FruBase> const& fru, unsigned int value,
                  Kiv::Ptr<Out> const& out, Kiv::PtrInterface* msgChannelEntry);
  ~KivNboAttrLogSa() override;

  // The observed unit (null once a weakly held unit is gone).
  FruBase* fru() const noexcept;
  Kiv::Ptr<FruBase const> notifier() const noexcept { return fru(); }
  Kiv::Entity const* kivNotifierEntity() const override { return fru(); }
  Kiv::Entity* kivNotifierEntity() override { return fru(); }
  // The notifiee that forwards the unit's callbacks here (the base's own,
  // or the one a derived adapter supplied through kivNotifieeAdapterIs).
  FruBase::NotifieeConst* kivNotifieeAdapter() const noexcept { return notifieeAdapter_; }

  // The current flow as this class's flow (null when none, or of another
  // class).  The cast is made once per flow, not at every use.
  FlowOut* kivFlow() const noexcept {
    Kiv::NboAttrLog::FlowOut* const f = flowOut().ptr();
    if (f != kivFlowKey_) kivFlowCast(f);
    return kivFlow_;
  }

  // --- notifiee operations ---------------------------------------------------------
  void hasNotificationActiveIs(bool active) override;
  // Hands `n` to the notifiee first, then keeps it (counted unless weak);
  // the adapter itself stays out of the unit's list.
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override;

  // A change callback that failed inside the unit's dispatch: a read-only
  // refusal (doThrowReadOnly) is raised again here, so that it leaves the
  // mutator instead of vanishing in the dispatch (the value stays stored;
  // notifiees after this adapter's are not told).  A failed write needs
  // nothing more: the callback left the change owed.
  void onNotificationException(Kiv::AttributeId attr) override;

  // --- stream-adapter operations ---------------------------------------------------
  // The runtime's rows below 6, then 6, 258..268, 386..392 in identifier
  // order (see the file comment); answers where to resume, 0 when this
  // class's rows owe nothing more for now.
  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId start) override;
  // Frees the resume state that the flow's current attribute stored: the
  // deviation bookmark for 387, the value iterator for a string of this
  // class.  State stored under another attribute is left alone.
  void freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& flow) override;
  // The runtime's, then the component child, when there is one
  // (onComponent).
  void kivInstantiateSerialize() override;
  // Inbound-flow bookkeeping, then: a string's transaction abort or end
  // frees its partly received value; 387 dooms (begin), deletes what is
  // still doomed (end) or forgets the doom (abort); 388 begin dooms the
  // component's adapter (bit 5) until the peer announces it again.  Every
  // identifier but a string's outside such a flow ends in the runtime
  // base's handling.
  void handleAttrTransaction(Kiv::AttributeId attr, AttrTransactionType type, unsigned int n) override;
  // A flow of this class (FlowOut) for this adapter.
  Kiv::Ptr<Kiv::NboAttrLog::FlowOut> flowOutIs(Kiv::Ptr<Out> const& out, Kiv::ConnectDesc const& desc, bool b,
                                               Kiv::AttributeId start) override;
  // Calls the change callback of `attr` (387 and -387 with *key, a
  // Kiv::String8); other identifiers do nothing.
  void doNotification(Kiv::AttributeId attr, void* key) override;
  // The runtime's, then opens or closes the deviation transaction as
  // construction does.
  void syncModeIs(SyncMode mode) override;
  // Marks the notifiee, then the adapter.
  void kivDoZombieReactors(bool zombie) override;
  // The runtime's, then the component's adapter is detached.
  void doRemountSelf(Kiv::Ptr<Out> const& out) override;

  // --- change callbacks (also called by the scheduler and by doNotification) -----
  virtual void onIsNondestructing();
  virtual void onDescription();
  virtual void onModelName();
  virtual void onVendorType();
  virtual void onHardwareRev();
  virtual void onFirmwareRev();
  virtual void onSerialNum();
  virtual void onMfgName();
  virtual void onMfgDate();
  virtual void onApi();
  virtual void onRequirement();
  virtual void onUNum();
  virtual void onKvn();
  virtual void onDeviation(Kiv::String8 key);
  // A local change writes the component record (or -388).  With
  // suppressEcho set (the unit is applying the peer's record) it writes
  // nothing: it attaches the component's adapter on this log and binds it
  // to the entity id the peer sent, read from the log's paired inbound
  // side at its read position (where the decoder left it), and clears the
  // adapter's doom.
  virtual void onComponent();
  virtual void onManagingCellId();
  virtual void onSliceId();
  virtual void onValid();
  virtual void onGenerationId();

  // --- string serialisers: true when nothing more is owed for the value -----------
  bool kivHandleDescriptionSerialize();
  bool kivHandleModelNameSerialize();
  bool kivHandleVendorTypeSerialize();
  bool kivHandleHardwareRevSerialize();
  bool kivHandleFirmwareRevSerialize();
  bool kivHandleSerialNumSerialize();
  bool kivHandleMfgNameSerialize();
  bool kivHandleMfgDateSerialize();
  bool kivHandleApiSerialize();
  bool kivHandleKvnSerialize();
  bool kivHandleSliceIdSerialize();

  // --- deviation ----------------------------------------------------------------------
  // One entry (removed: -387 with the key only).  True when the record was
  // written; false when it is owed (or nothing is to be written).
  bool kivHandleDeviationSerializeSing(Kiv::String8 const& key, bool value, bool removed);
  // The whole collection: a full pass inside begin and end markers when
  // the flow owes one (resumed at its bookmark), then the owed keys.  True
  // when nothing more is owed for the collection.
  bool kivHandleDeviationSerializeColl();
  // Whether this adapter doomed `key` in an open transaction.
  bool kivDeviationDoomed(Kiv::String8 const& key) const { return doomed_.count(key) != 0; }
  // Forgets the doom of `key`: the decoder calls it for an entry the peer
  // sent again (with its value unchanged no callback would tell this
  // adapter); clears the entry's marked-for-deletion flag too.
  void kivDeviationDoomDel(Kiv::String8 const& key);

  // --- the component child ------------------------------------------------------------
  // The component's adapter on this adapter's log, or null.
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> componentNboAttrLogAdapter(
      Kiv::Ptr<Kiv::Entity const> const& c) const;
  // Finds or creates the component's adapter on `out` with `flags` (its
  // notification bits replaced, bit 25 kept when it was set) and writes the
  // component record, unless the existing adapter already carried bit 25
  // (childAnnounced).  Returns the adapter.
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> componentNboAttrLogAdapterIs(Kiv_BitSet flags,
                                                                      Kiv::Ptr<Kiv::Entity> const& c,
                                                                      unsigned int value,
                                                                      Kiv::Ptr<Out> const& out,
                                                                      Kiv::PtrInterface* msgChannelEntry);
  // Unmounts the component's adapter on this log and returns it (null
  // when none).
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> componentNboAttrLogAdapterDel(Kiv::Ptr<Kiv::Entity> const& c);
  // The flags a child adapter inherits from this one: the notification
  // bits without 4, 5, 10, 11, 12 and 13.
  Kiv_BitSet kivInheritedFlags() const noexcept;

 protected:
  void kivFlowOutChanged() override;

  // For derived adapters that supply their own notifiee: nothing is
  // created or registered here; the derived constructor creates its
  // notifiee and hands it over with kivNotifieeAdapterIs.
  struct KivNotifieeSupplied {};
  KivNboAttrLogSa(KivNotifieeSupplied, Kiv_BitSet flags, Kiv::Ptr<FruBase> const& fru, unsigned int value,
                  Kiv::Ptr<Out> const& out, Kiv::PtrInterface* msgChannelEntry);
  // Records the derived adapter's notifiee (not owned: the derived class
  // keeps it alive and must call kivNotifieeAdapterIs(nullptr) before it
  // releases it).  The base forwards hasNotificationActiveIs, notifierIs
  // and kivDoZombieReactors to it.
  void kivNotifieeAdapterIs(FruBase::NotifieeConst* n) noexcept { notifieeAdapter_ = n; }

  // The decision procedure of one scalar attribute (file comment).
  void kivScalarChange(Kiv::AttributeId attr);
  // Opens or closes the deviation transaction for the current sync mode
  // (construction and syncModeIs).
  void kivSyncModeTransactions();

 private:
  // kivFlow()'s cast of the flow `kivFlowKey_`, refreshed whenever the
  // current flow changes (and checked at each use, since a flow set while
  // a base class was still being built reached no override).
  void kivFlowCast(Kiv::NboAttrLog::FlowOut* f) const noexcept;
  mutable Kiv::NboAttrLog::FlowOut* kivFlowKey_ = nullptr;
  mutable FlowOut* kivFlow_ = nullptr;

  void init(Kiv::Ptr<FruBase> const& fru, bool ownNotifiee);
  bool kivStringSerialize(Kiv::AttributeId attr);
  void kivWriteScalar(Kiv::Ptr<Out> const& out, Kiv::AttributeId attr);
  bool kivWriteComponent(Kiv::Ptr<Out> const& out);
  void kivComponentEcho();
  void kivOwe(Kiv::AttributeId attr, bool setCurrent);
  void kivOweDeviation(Kiv::String8 const& key);
  FlowOut* kivFlowOrNew();
  void kivCheckWritable(Kiv::AttributeId attr);
  void kivDeviationTransaction(AttrTransactionType type);

  // The own notifiee (standalone adapter) or null; notifieeAdapter_ points
  // at it or at the derived adapter's.
  Kiv::Ptr<KivNboAttrLogSaAdapter_> ownNotifiee_;
  FruBase::NotifieeConst* notifieeAdapter_ = nullptr;
  // The component whose adapter this adapter announced last, and that
  // adapter (detached when the component is replaced or removed).
  Kiv::Ptr<Kiv::Entity> announcedComponent_;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> componentAdapter_;
  // Keys doomed by an open transaction on 387 (empty otherwise).
  std::set<Kiv::String8> doomed_;
  // The read-only refusal of the last callback, until
  // onNotificationException raises it again.
  std::exception_ptr refusal_;
};

// What the adapter owes its log: one bit per scalar and string attribute
// (KivDirtyBitSet0: the component's, KivDirtyBitSet1: the unit's), the
// deviation collection's has-synced bit and its map of owed keys.
//
// A flow started at `s` owes every scalar whose identifier is at least
// `s`, and a full pass of the deviation collection when 387 >= s; the map
// starts empty.  Destroying the flow releases the map's nodes; the
// runtime base frees any resume state still held.
class FruBase::KivNboAttrLogSa::FlowOut : public Kiv::NboAttrLog::FlowOut {
 public:
  // A node of the owed-key map: the key and whether its entry is owed.
  class KivKivIsDeviationDirty : public Kiv::PtrInterface {
   public:
    KivKivIsDeviationDirty(Kiv::String8 key, bool value) noexcept : key_(std::move(key)), value_(value) {}
    ~KivKivIsDeviationDirty() override;

    Kiv::String8 const& key() const noexcept { return key_; }
    bool value() const noexcept { return value_; }
    void valueIs(bool v) noexcept { value_ = v; }
    Kiv::Ptr<KivKivIsDeviationDirty> const& fwkHmNext() const noexcept { return fwkHmNext_; }
    void fwkHmNextIs(Kiv::Ptr<KivKivIsDeviationDirty> const& n) noexcept { fwkHmNext_ = n; }

   private:
    Kiv::String8 const key_;
    bool value_;
    Kiv::Ptr<KivKivIsDeviationDirty> fwkHmNext_;
  };
  using DeviationDirtyMap = Kiv::HashMap<KivKivIsDeviationDirty, Kiv::String8, bool>;

  // Bits of KivDirtyBitSet0 (ComponentBase's attributes).
  enum : unsigned {
    kIsNondestructingBit = 0,
    kDescriptionBit = 1,
    kModelNameBit = 2,
    kVendorTypeBit = 3,
    kHardwareRevBit = 4,
    kFirmwareRevBit = 5,
    kSerialNumBit = 6,
    kMfgNameBit = 7,
    kMfgDateBit = 8,
    kApiBit = 9,
    kRequirementBit = 10,
    kUNumBit = 11,
  };
  // Bits of KivDirtyBitSet1 (FruBase's attributes).
  enum : unsigned {
    kKvnBit = 0,
    kDeviationHasSyncedBit = 1,
    kComponentBit = 2,
    kManagingCellIdBit = 3,
    kSliceIdBit = 4,
    kValidBit = 5,
    kGenerationIdBit = 6,
  };

  FlowOut(Kiv::Ptr<Out> const& out, Kiv::StreamAdapter* sa, Kiv::ConnectDesc const& desc, bool b,
          Kiv::AttributeId start);
  ~FlowOut() override;

  // The runtime base's answer, then, in identifier order, any owed scalar
  // or string, owed deviation keys, a deviation pass owed.
  bool hasDirtyAttributes() const override;

  std::uint32_t kivDirtyBitSet0() const noexcept { return bits0_; }
  std::uint32_t kivDirtyBitSet1() const noexcept { return bits1_; }

  // Whether `attr` (a scalar or string of this class) is owed; setting it
  // for any other identifier does nothing (false).
  bool kivIsDirty(Kiv::AttributeId attr) const noexcept;
  void kivIsDirtyIs(Kiv::AttributeId attr, bool dirty) noexcept;

  void kivIsIsNondestructingDirtyIs(bool v) noexcept { bitIs(bits0_, kIsNondestructingBit, v); }
  void kivIsDescriptionDirtyIs(bool v) noexcept { bitIs(bits0_, kDescriptionBit, v); }
  void kivIsModelNameDirtyIs(bool v) noexcept { bitIs(bits0_, kModelNameBit, v); }
  void kivIsVendorTypeDirtyIs(bool v) noexcept { bitIs(bits0_, kVendorTypeBit, v); }
  void kivIsHardwareRevDirtyIs(bool v) noexcept { bitIs(bits0_, kHardwareRevBit, v); }
  void kivIsFirmwareRevDirtyIs(bool v) noexcept { bitIs(bits0_, kFirmwareRevBit, v); }
  void kivIsSerialNumDirtyIs(bool v) noexcept { bitIs(bits0_, kSerialNumBit, v); }
  void kivIsMfgNameDirtyIs(bool v) noexcept { bitIs(bits0_, kMfgNameBit, v); }
  void kivIsMfgDateDirtyIs(bool v) noexcept { bitIs(bits0_, kMfgDateBit, v); }
  void kivIsApiDirtyIs(bool v) noexcept { bitIs(bits0_, kApiBit, v); }
  void kivIsRequirementDirtyIs(bool v) noexcept { bitIs(bits0_, kRequirementBit, v); }
  void kivIsUNumDirtyIs(bool v) noexcept { bitIs(bits0_, kUNumBit, v); }
  void kivIsKvnDirtyIs(bool v) noexcept { bitIs(bits1_, kKvnBit, v); }
  void kivDeviationHasSyncedIs(bool v) noexcept { bitIs(bits1_, kDeviationHasSyncedBit, v); }
  void kivIsComponentDirtyIs(bool v) noexcept { bitIs(bits1_, kComponentBit, v); }
  void kivIsManagingCellIdDirtyIs(bool v) noexcept { bitIs(bits1_, kManagingCellIdBit, v); }
  void kivIsSliceIdDirtyIs(bool v) noexcept { bitIs(bits1_, kSliceIdBit, v); }
  void kivIsValidDirtyIs(bool v) noexcept { bitIs(bits1_, kValidBit, v); }
  void kivIsGenerationIdDirtyIs(bool v) noexcept { bitIs(bits1_, kGenerationIdBit, v); }
  bool kivDeviationHasSynced() const noexcept { return (bits1_ >> kDeviationHasSyncedBit) & 1u; }

  // The owed deviation keys.
  DeviationDirtyMap const& kivDeviationDirtyMap() const noexcept { return deviationDirty_; }
  // Creates and inserts a node (no look-up first: kivIsDeviationDirtyIs is
  // the caller).
  Kiv::Ptr<KivKivIsDeviationDirty> newKivIsDeviationDirty(Kiv::String8 key, bool v);
  // Sets the value for `key`, creating its node when absent.
  void kivIsDeviationDirtyIs(Kiv::String8 const& key, bool v);
  // Removes the node of `key` and returns its value (false when absent).
  bool kivIsDeviationDirtyDel(Kiv::String8 const& key);
  // Removes the node `it` stands on and returns its value (false at the end).
  bool kivIsDeviationDirtyDel(DeviationDirtyMap::Iterator& it);
  DeviationDirtyMap::Iterator kivDeviationDirtyIterator() {
    return DeviationDirtyMap::Iterator(deviationDirty_);
  }

 private:
  static void bitIs(std::uint32_t& word, unsigned bit, bool v) noexcept {
    word = v ? (word | (1u << bit)) : (word & ~(1u << bit));
  }

  std::uint32_t bits0_ = 0;
  std::uint32_t bits1_ = 0;
  DeviationDirtyMap deviationDirty_;
};

// The notifiee that forwards a unit's callbacks to its adapter.
// `NotifieeBase` is FruBase::Notifiee or the Notifiee of a type derived
// from FruBase (whose own callbacks a derived class adds, reaching its
// adapter through reactor()).  It holds the unit weakly and the adapter by
// a plain pointer (reactor), which the adapter clears when it dies; with a
// null reactor every callback does nothing.
template <class NotifieeBase>
class FruBase::KivNboAttrLogSa::KivForwardingNotifiee : public NotifieeBase {
 public:
  explicit KivForwardingNotifiee(FruBase::KivNboAttrLogSa* reactor) noexcept : reactor_(reactor) {}

  FruBase::KivNboAttrLogSa* reactor() const noexcept { return reactor_; }
  Kiv::PtrInterface::NotifieeConst* kivRawReactor() const override { return reactor_; }
  Kiv::Ptr<Kiv::PtrInterface::NotifieeConst> kivReactor() const override {
    return Kiv::Ptr<Kiv::PtrInterface::NotifieeConst>(reactor_);
  }
  Kiv::Ptr<FruBase::KivNboAttrLogSa> kivReactorAdapter() const {
    return Kiv::Ptr<FruBase::KivNboAttrLogSa>(reactor_);
  }
  // Replaces the reactor (null: the adapter is gone).
  void kivReactorAdapterIs(FruBase::KivNboAttrLogSa* r) noexcept { reactor_ = r; }

  // Unchanged: nothing.  Otherwise the runtime's (registration kept in
  // bit 19 across a switch off), then, unless marked for deletion, the
  // adapter is told.
  void hasNotificationActiveIs(bool active) override {
    if (active == this->hasNotificationActive()) return;
    NotifieeBase::hasNotificationActiveIs(active);
    if (reactor_ && !this->kivMarkedForDeletion()) reactor_->hasNotificationActiveIs(active);
  }
  // Unchanged: nothing; with a notifier, notification goes off while
  // marked; then the mark.
  void kivDoZombieReactors(bool zombie) {
    if (zombie == this->kivMarkedForDeletion()) return;
    if (this->notifier()) NotifieeBase::hasNotificationActiveIs(!zombie);
    this->kivMarkedForDeletionIs(zombie);
  }
  void onNotificationException(Kiv::AttributeId id) override {
    if (reactor_) reactor_->onNotificationException(id);
  }
  void onZeroReferences() override {
    if (reactor_) reactor_->onZeroReferences();
    NotifieeBase::hasNotificationActiveIs(false);
  }

  void onIsNondestructing() override { forward(&FruBase::KivNboAttrLogSa::onIsNondestructing); }
  void onDescription() override { forward(&FruBase::KivNboAttrLogSa::onDescription); }
  void onModelName() override { forward(&FruBase::KivNboAttrLogSa::onModelName); }
  void onVendorType() override { forward(&FruBase::KivNboAttrLogSa::onVendorType); }
  void onHardwareRev() override { forward(&FruBase::KivNboAttrLogSa::onHardwareRev); }
  void onFirmwareRev() override { forward(&FruBase::KivNboAttrLogSa::onFirmwareRev); }
  void onSerialNum() override { forward(&FruBase::KivNboAttrLogSa::onSerialNum); }
  void onMfgName() override { forward(&FruBase::KivNboAttrLogSa::onMfgName); }
  void onMfgDate() override { forward(&FruBase::KivNboAttrLogSa::onMfgDate); }
  void onApi() override { forward(&FruBase::KivNboAttrLogSa::onApi); }
  void onRequirement() override { forward(&FruBase::KivNboAttrLogSa::onRequirement); }
  void onUNum() override { forward(&FruBase::KivNboAttrLogSa::onUNum); }
  void onKvn() override { forward(&FruBase::KivNboAttrLogSa::onKvn); }
  void onDeviation(Kiv::String8 key) override {
    if (reactor_) reactor_->onDeviation(std::move(key));
  }
  void onComponent() override { forward(&FruBase::KivNboAttrLogSa::onComponent); }
  void onManagingCellId() override { forward(&FruBase::KivNboAttrLogSa::onManagingCellId); }
  void onSliceId() override { forward(&FruBase::KivNboAttrLogSa::onSliceId); }
  void onValid() override { forward(&FruBase::KivNboAttrLogSa::onValid); }
  void onGenerationId() override { forward(&FruBase::KivNboAttrLogSa::onGenerationId); }

 private:
  void forward(void (FruBase::KivNboAttrLogSa::*callback)()) {
    if (reactor_) (reactor_->*callback)();
  }

  FruBase::KivNboAttrLogSa* reactor_;
};

// The standalone adapter's notifiee.
class FruBase::KivNboAttrLogSa::KivNboAttrLogSaAdapter_ : public KivForwardingNotifiee<FruBase::Notifiee> {
 public:
  using KivForwardingNotifiee<FruBase::Notifiee>::KivForwardingNotifiee;
  ~KivNboAttrLogSaAdapter_() override;
};

namespace internal {

// The adapter of `entity` on `out` among the reactors of `list` (an
// entity's notifiee list, adapters' notifiees at its head), by the lookup
// rule every entity of this library and of the modules built on it
// follows: with a null `out`, an adapter with a unified id whose paired
// inbound side is selected; else the adapter on `out` itself; else one
// registered under the adapter's assigned id in `out`'s demultiplexer for
// this same entity.  Null when none.
template <class N>
Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> nboAttrLogSaInList(Kiv::ListRaw<N> const& list,
                                                          Kiv::Entity const* entity,
                                                          Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out);

}  // namespace internal

}  // namespace Inventory

#include <Kiv/NboAttrLogDemuxer.h>

namespace Inventory::internal {

template <class N>
Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> nboAttrLogSaInList(Kiv::ListRaw<N> const& list,
                                                          Kiv::Entity const* entity,
                                                          Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) {
  Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demux;
  if (out) {
    Kiv::Ptr<Kiv::NboAttrLog::In> in = out->reverseLog();
    demux = in ? Kiv::demuxFor(in) : nullptr;
  }
  for (N* n = list.head(); n; n = static_cast<N*>(n->listRawNext())) {
    Kiv::PtrInterface::NotifieeConst* r = n->kivRawReactor();
    if (!r || !r->isStreamAdapter()) continue;
    auto* sa = dynamic_cast<Kiv::Entity::KivNboAttrLogSa*>(r);
    if (!sa) continue;
    if (!out) {
      Kiv::NboAttrLog::Out const* own = sa->nboAttrLogOut().ptr();
      Kiv::Ptr<Kiv::NboAttrLog::In> in = own ? own->reverseLog() : nullptr;
      if (sa->hasUnifiedEntityId() && in && in->selected()) return Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>(sa);
    }
    if (sa->nboAttrLogOut().ptr() == out.ptr()) return Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>(sa);
    if (!out) continue;
    if (!demux) return nullptr;
    if (!sa->entityId().isAssigned()) continue;
    Kiv::Ptr<Kiv::StreamAdapter> reg = demux->reactor(sa->entityId());
    if (reg && reg->kivNotifierEntity() == entity) {
      if (auto* e = dynamic_cast<Kiv::Entity::KivNboAttrLogSa*>(reg.ptr())) {
        return Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>(e);
      }
    }
  }
  return nullptr;
}

}  // namespace Inventory::internal
