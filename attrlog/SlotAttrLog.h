// Inventory::Xcvr::Slot::KivNboAttrLogSa: the link between one slot and one
// attribute log, with its notifiee (KivNboAttrLogSaAdapter_) and its flow
// class (FlowOut).
//
// Outbound: every change of the slot reaches the adapter through its
// notifiee, which sits at the head of the slot's notifiee list; the adapter
// writes the record at once or owes it in its flow, and the log's
// scheduler later calls handleAttrFlowOut to send what is owed.  Inbound:
// the demultiplexer hands each record the peer wrote for the slot to
// handleAttrDeserialization (attrlog/SlotInbound.cpp).
//
// Every per-attribute member (callbacks, serialisers, forwarders, dirty
// bits and setters, doom sets, keyed identifiers) is expanded from the
// slot's attribute list (<Inventory/Xcvr/SlotAttributes.def>); the
// lifecycle and the runtime's operations are AdapterBase's
// (attrlog/AdapterBase.h).  Written by hand: the transceiver (its child
// record, echo and transaction) and the port's parked reference.
//
// Ownership: the adapter owns its notifiee (which points back by a raw
// pointer, cleared when the adapter goes) and holds its slot by a counted
// reference unless flag bit 6 (weak) was given.  The demultiplexer holds
// the adapter under its entity id; kivNboAttrLogSaDel withdraws it.
//
// Errors: runtime exceptions only.  A write refused as read-only reaches
// the caller of the slot's mutator; a write that fails otherwise inside a
// change callback is owed again (a dirty bit, or a full resynchronisation
// of the collection), so no change is lost silently.
//
// Threads: used by the thread that owns the slot and the log.
#pragma once

#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/StreamAdapter.h>

#include <cstdint>
#include <span>

#include "attrlog/AdapterBase.h"
#include "attrlog/AttributeRows.h"
#include "attrlog/DirtyMap.h"

namespace Inventory::Xcvr {

class Slot::KivNboAttrLogSa : public internal::attrlog::AdapterBase<Slot::KivNboAttrLogSa, Slot> {
 public:
  class KivNboAttrLogSaAdapter_;
  class FlowOut;

  // The keyed attributes (the child and the collections), in the order
  // the sync mode opens and closes their transactions.
  static constexpr Kiv::AttributeId kKeyedAttrIds[] = {
#define VANTRO_CHILD(Name, name, Type, Id) Id,
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) Id,
#include <Inventory/Xcvr/SlotAttributes.def>
  };

  // Builds the runtime base with (flags, value, out, msgChannelEntry),
  // creates and registers the notifiee on `slot`, and applies the initial
  // sync mode (see syncModeIs).  On an exception everything built so far
  // is released.  The lifecycle, the notifiee operations and the flow-out
  // walk are AdapterBase's (attrlog/AdapterBase.h).
  KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<Slot> const& slot, unsigned int value, Kiv::Ptr<Out> const& out,
                  Kiv::PtrInterface* msgChannelEntry);

  // --- stream-adapter operations ------------------------------------------------
  // The runtime's part, then the transceiver's child record (onXcvr()).
  void kivInstantiateSerialize() override;
  // The orphan record: the slot's type, slotId and slotType, the entity id.
  void doSerializeOrphan() override;
  // Decodes one record of the peer (attrlog/SlotInbound.cpp).
  void handleAttrDeserialization(Kiv::AttributeId attr, DeserializationOptions options, unsigned int size,
                                 Kiv::Ptr<Kiv::NboAttrLog::In> const& in) override;
  void handleAttrTransaction(Kiv::AttributeId attr, AttrTransactionType type, unsigned int n) override;
  // Replays the change callback of `attr` (±attr for keyed ones, `key`
  // pointing at the key); other identifiers do nothing.
  void doNotification(Kiv::AttributeId attr, void* key) override;
  // The runtime's remount, then the transceiver's adapter is detached.
  void doRemountSelf(Kiv::Ptr<Out> const& out) override;

  // --- state -----------------------------------------------------------------------
  Slot* slot() const noexcept { return entity(); }
  // The rows of the flow-out walk, in identifier order.
  static std::span<internal::attrlog::FlowRow<KivNboAttrLogSa> const> rows() noexcept;

  // --- change callbacks (called by the notifiee), one per attribute -------------------
  void onIsNondestructing();
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) void on##Name();
#define VANTRO_CHILD(Name, name, Type, Id) void on##Name();
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) void on##Name(Key key);
#include <Inventory/Xcvr/SlotAttributes.def>

  // --- serialisers --------------------------------------------------------------------
  // A string's: true when it is sent whole or nothing is owed.  A
  // collection's: one entry (or its removal), and the whole collection
  // (true when nothing more is owed for it).
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) VANTRO_ATTRLOG_SERIALIZER_##Log(Name)
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id)     \
  void kivHandle##Name##SerializeSing(Key key, ValueArg value, bool removed); \
  bool kivHandle##Name##SerializeColl();
#include <Inventory/Xcvr/SlotAttributes.def>
  // A port entry; a null port means removed.
  void kivHandlePortSerializeSing(unsigned int key, Kiv::Ptr<Inventory::Port> const& port);

  // --- the transceiver's adapter -------------------------------------------------------
  // The transceiver's adapter on this adapter's log, or null.
  Kiv::Ptr<Xcvr::KivNboAttrLogSa> xcvrNboAttrLogAdapter(Kiv::Ptr<Xcvr const> const& xcvr) const;
  Kiv::Ptr<Xcvr::KivNboAttrLogSa> xcvrNboAttrLogAdapter(Kiv::Ptr<Xcvr const> const& xcvr);
  // Finds or creates the transceiver's adapter on `out` and writes its
  // child record, unless the adapter found already carries bit 25
  // (childAnnounced), which the given flags do not change.
  Kiv::Ptr<Xcvr::KivNboAttrLogSa> xcvrNboAttrLogAdapterIs(Kiv_BitSet flags, Kiv::Ptr<Xcvr> const& xcvr,
                                                          unsigned int value, Kiv::Ptr<Out> const& out,
                                                          Kiv::PtrInterface* msgChannelEntry);
  // Unmounts the transceiver's adapter (doRemountSelf(null)) and returns
  // it; null for a null transceiver or when it has none on this log.
  Kiv::Ptr<Xcvr::KivNboAttrLogSa> xcvrNboAttrLogAdapterDel(Kiv::Ptr<Xcvr> const& xcvr);

  // --- resynchronisation ----------------------------------------------------------------
  // Between a transaction's begin and end on a keyed attribute, the entries
  // present at the begin are doomed on this log; the end deletes those
  // still doomed.  An entry is refreshed (no longer doomed) when the peer
  // sends it again (the inbound decoder calls these) or when it changes
  // here.  Doom is this adapter's, so transactions on other logs are not
  // affected.
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) \
  void name##DoomDel(Key key) { name##Doom_.del(key); }                   \
  bool name##Doomed(Key key) const { return name##Doom_.contains(key); }
#include <Inventory/Xcvr/SlotAttributes.def>
  // The transceiver is doomed through its adapter's outbound-off bit (5),
  // set at a transaction's begin and cleared when the peer announces it
  // again; xcvrDoomed() tells whether this adapter's begin set it and it
  // has not been cleared since.
  void xcvrDoomDel() noexcept { xcvrDoomed_ = false; }
  bool xcvrDoomed() const noexcept { return xcvrDoomed_; }

 private:
  friend struct SlotAttrLogAccess;
  void xcvrTransaction(AttrTransactionType type);

#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) internal::DoomSet<Key> name##Doom_;
#include <Inventory/Xcvr/SlotAttributes.def>
  bool xcvrDoomed_ = false;
};

// The notifiee that forwards the slot's callbacks to its adapter.  It holds
// the slot weakly and the adapter not at all (`reactor`, cleared by the
// adapter's destructor); a callback after that does nothing.
class Slot::KivNboAttrLogSa::KivNboAttrLogSaAdapter_
    : public internal::attrlog::NotifieeBase<Slot::KivNboAttrLogSa, Slot::Notifiee> {
 public:
  using NotifieeBase::NotifieeBase;
  ~KivNboAttrLogSaAdapter_() override;

  void onIsNondestructing() override;
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) void on##Name() override;
#define VANTRO_CHILD(Name, name, Type, Id) void on##Name() override;
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) void on##Name(Key key) override;
#include <Inventory/Xcvr/SlotAttributes.def>
};

// What the slot's adapter owes its log.
class Slot::KivNboAttrLogSa::FlowOut : public Kiv::NboAttrLog::FlowOut {
 public:
  // One dirty map per keyed collection: the keys owed, each with its node
  // class (KivKivIs<Name>Dirty) and map type (<Name>DirtyMap).
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id)                \
  class KivKivIs##Name##Dirty : public internal::DirtyNode<KivKivIs##Name##Dirty, Key> { \
   public:                                                                               \
    using DirtyNode::DirtyNode;                                                          \
  };                                                                                     \
  using Name##DirtyMap = Kiv::HashMap<KivKivIs##Name##Dirty, Key, bool>;
#include <Inventory/Xcvr/SlotAttributes.def>

  // Dirty-word bits, one per attribute in identifier order: a scalar's or
  // the child's owed bit (k<Name>Bit), a collection's has-synced bit
  // (k<Name>SyncedBit).
  enum : int {
    kIsNondestructingBit,
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) k##Name##Bit,
#define VANTRO_CHILD(Name, name, Type, Id) k##Name##Bit,
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) k##Name##SyncedBit,
#include <Inventory/Xcvr/SlotAttributes.def>
    kDirtyBitCount
  };
  static_assert(kDirtyBitCount <= 32, "the dirty word has 32 bits");

  // Owes every scalar whose identifier is at least `start` and a full pass
  // of every collection from `start` on; the dirty maps start empty.
  FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::StreamAdapter* sa, Kiv::ConnectDesc const& desc,
          bool b, Kiv::AttributeId start);
  ~FlowOut() override;

  // The base's answer, then the slot's state in attribute order.
  bool hasDirtyAttributes() const override;

  std::uint32_t kivDirtyBitSet0() const noexcept { return KivDirtyBitSet0; }
  std::uint32_t& kivDirtyBitSet0() noexcept { return KivDirtyBitSet0; }
  bool dirtyBit(int bit) const noexcept { return internal::dirtyBitOf(KivDirtyBitSet0, bit); }
  void dirtyBitIs(int bit, bool on) noexcept { internal::dirtyBitSet(KivDirtyBitSet0, bit, on); }

  // The setters of the bits, each setting or clearing only its own.
  void kivIsIsNondestructingDirtyIs(bool v) noexcept { dirtyBitIs(kIsNondestructingBit, v); }
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  void kivIs##Name##DirtyIs(bool v) noexcept { dirtyBitIs(k##Name##Bit, v); }
#define VANTRO_CHILD(Name, name, Type, Id) \
  void kivIs##Name##DirtyIs(bool v) noexcept { dirtyBitIs(k##Name##Bit, v); }
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) \
  void kiv##Name##HasSyncedIs(bool v) noexcept { dirtyBitIs(k##Name##SyncedBit, v); }
#include <Inventory/Xcvr/SlotAttributes.def>

  // Dirty maps: newX files a node (no lookup); xIs sets the value under the
  // key (filing a node when absent); xDel removes it and returns its value
  // (false when absent).
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id)               \
  Name##DirtyMap& kivIs##Name##DirtyMap() noexcept { return name##Dirty_; }             \
  Name##DirtyMap const& kivIs##Name##DirtyMap() const noexcept { return name##Dirty_; } \
  Kiv::Ptr<KivKivIs##Name##Dirty> newKivIs##Name##Dirty(Key key, bool v);               \
  void kivIs##Name##DirtyIs(Key key, bool v);                                           \
  bool kivIs##Name##DirtyDel(Key key);                                                  \
  bool kivIs##Name##DirtyDel(Name##DirtyMap::Iterator& it);
#include <Inventory/Xcvr/SlotAttributes.def>

 private:
  std::uint32_t KivDirtyBitSet0 = 0;
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) Name##DirtyMap name##Dirty_;
#include <Inventory/Xcvr/SlotAttributes.def>
};

}  // namespace Inventory::Xcvr
