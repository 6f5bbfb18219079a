// Inventory::Xcvr::SlotDir::KivNboAttrLogSa: the link between one directory
// and one attribute log, with its notifiee (KivNboAttrLogSaAdapter_) and its
// flow class (FlowOut).
//
// The directory's slots are its instantiating children: each slot added is
// announced by a child record carrying its construction arguments and the
// entity id of the slot's own adapter on the log, which then carries the
// slot's attributes.  A whole-collection pass announces every slot.
//
// Ownership, errors and threads: as Slot::KivNboAttrLogSa
// (attrlog/SlotAttrLog.h).  Inbound decoding: attrlog/SlotDirInbound.cpp.
#pragma once

#include <Inventory/Xcvr/SlotDir.h>
#include <Kiv/StreamAdapter.h>

#include <cstdint>
#include <span>

#include "attrlog/AdapterBase.h"
#include "attrlog/AttributeRows.h"
#include "attrlog/DirtyMap.h"
#include "attrlog/SlotAttrLog.h"

namespace Inventory::Xcvr {

class SlotDir::KivNboAttrLogSa : public internal::attrlog::AdapterBase<SlotDir::KivNboAttrLogSa, SlotDir> {
 public:
  class KivNboAttrLogSaAdapter_;
  class FlowOut;

  // The keyed attributes: the directory of slots.
  static constexpr Kiv::AttributeId kKeyedAttrIds[] = {
#define VANTRO_DIRECTORY(Name, name, Key, Id) Id,
#include <Inventory/Xcvr/SlotDirAttributes.def>
  };

  // As the slot's adapter (attrlog/SlotAttrLog.h).
  KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<SlotDir> const& dir, unsigned int value,
                  Kiv::Ptr<Out> const& out, Kiv::PtrInterface* msgChannelEntry);

  // --- stream-adapter operations ------------------------------------------------
  // The runtime's part, then every slot's child record.
  void kivInstantiateSerialize() override;
  // The orphan record: the directory's type, its name, the entity id.
  void doSerializeOrphan() override;
  // Decodes one record of the peer (attrlog/SlotDirInbound.cpp).
  void handleAttrDeserialization(Kiv::AttributeId attr, DeserializationOptions options, unsigned int size,
                                 Kiv::Ptr<Kiv::NboAttrLog::In> const& in) override;
  void handleAttrTransaction(Kiv::AttributeId attr, AttrTransactionType type, unsigned int n) override;
  void doNotification(Kiv::AttributeId attr, void* key) override;
  // The runtime's remount, then every slot's adapter is detached, in the
  // collection's order.
  void doRemountSelf(Kiv::Ptr<Out> const& out) override;

  // --- state -----------------------------------------------------------------------
  SlotDir* dir() const noexcept { return entity(); }
  static std::span<internal::attrlog::FlowRow<KivNboAttrLogSa> const> rows() noexcept;

  // --- change callbacks -------------------------------------------------------------
  void onIsNondestructing();
#define VANTRO_DIRECTORY(Name, name, Key, Id) void on##Name(Key key);
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) void on##Name();
#include <Inventory/Xcvr/SlotDirAttributes.def>
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) VANTRO_ATTRLOG_SERIALIZER_##Log(Name)
#include <Inventory/Xcvr/SlotDirAttributes.def>

  // --- serialisers --------------------------------------------------------------------
  // A null slot means removed.  With suppressEcho set (a slot the peer
  // announced) this binds the slot's adapter to the peer's entity id
  // instead of writing.
  void kivHandleXcvrSlotSerializeSing(Inventory::SlotId key, Kiv::Ptr<Slot> const& slot);
  bool kivHandleXcvrSlotSerializeColl();

  // --- the slots' adapters ---------------------------------------------------------------
  Kiv::Ptr<Slot::KivNboAttrLogSa> xcvrSlotNboAttrLogAdapter(Kiv::Ptr<Slot const> const& slot) const;
  Kiv::Ptr<Slot::KivNboAttrLogSa> xcvrSlotNboAttrLogAdapter(Kiv::Ptr<Slot const> const& slot);
  // As Slot::KivNboAttrLogSa::xcvrNboAttrLogAdapterIs, for a slot.
  Kiv::Ptr<Slot::KivNboAttrLogSa> xcvrSlotNboAttrLogAdapterIs(Kiv_BitSet flags, Kiv::Ptr<Slot> const& slot,
                                                              unsigned int value, Kiv::Ptr<Out> const& out,
                                                              Kiv::PtrInterface* msgChannelEntry);
  Kiv::Ptr<Slot::KivNboAttrLogSa> xcvrSlotNboAttrLogAdapterDel(Kiv::Ptr<Slot> const& slot);

  // --- resynchronisation ----------------------------------------------------------------
  // As Slot::KivNboAttrLogSa: the slots present when the peer opened a
  // transaction on 258 are doomed on this log until the peer announces
  // them again (the child echo) or they change here.
  void xcvrSlotDoomDel(Inventory::SlotId key) { xcvrSlotDoom_.del(key); }
  bool xcvrSlotDoomed(Inventory::SlotId key) const { return xcvrSlotDoom_.contains(key); }

 private:
  friend struct SlotDirAttrLogAccess;
  void xcvrSlotTransaction(AttrTransactionType type);

  internal::DoomSet<Inventory::SlotId> xcvrSlotDoom_;
};

class SlotDir::KivNboAttrLogSa::KivNboAttrLogSaAdapter_
    : public internal::attrlog::NotifieeBase<SlotDir::KivNboAttrLogSa, SlotDir::Notifiee> {
 public:
  using NotifieeBase::NotifieeBase;
  ~KivNboAttrLogSaAdapter_() override;

  void onIsNondestructing() override;
#define VANTRO_DIRECTORY(Name, name, Key, Id) void on##Name(Key key) override;
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) void on##Name() override;
#include <Inventory/Xcvr/SlotDirAttributes.def>
};

class SlotDir::KivNboAttrLogSa::FlowOut : public Kiv::NboAttrLog::FlowOut {
 public:
  class KivKivIsXcvrSlotDirty : public internal::DirtyNode<KivKivIsXcvrSlotDirty, Inventory::SlotId> {
   public:
    using DirtyNode::DirtyNode;
  };
  using XcvrSlotDirtyMap = Kiv::HashMap<KivKivIsXcvrSlotDirty, Inventory::SlotId, bool>;

  // Dirty-word bits in identifier order, as the slot's flow has them.
  enum : int {
    kIsNondestructingBit,
#define VANTRO_DIRECTORY(Name, name, Key, Id) k##Name##SyncedBit,
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) k##Name##Bit,
#include <Inventory/Xcvr/SlotDirAttributes.def>
    kDirtyBitCount
  };

  FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::StreamAdapter* sa, Kiv::ConnectDesc const& desc,
          bool b, Kiv::AttributeId start);
  ~FlowOut() override;

  bool hasDirtyAttributes() const override;

  std::uint32_t kivDirtyBitSet0() const noexcept { return KivDirtyBitSet0; }
  std::uint32_t& kivDirtyBitSet0() noexcept { return KivDirtyBitSet0; }
  bool dirtyBit(int bit) const noexcept { return internal::dirtyBitOf(KivDirtyBitSet0, bit); }
  void dirtyBitIs(int bit, bool on) noexcept { internal::dirtyBitSet(KivDirtyBitSet0, bit, on); }

  void kivIsIsNondestructingDirtyIs(bool v) noexcept { dirtyBitIs(kIsNondestructingBit, v); }
#define VANTRO_DIRECTORY(Name, name, Key, Id) \
  void kiv##Name##HasSyncedIs(bool v) noexcept { dirtyBitIs(k##Name##SyncedBit, v); }
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  void kivIs##Name##DirtyIs(bool v) noexcept { dirtyBitIs(k##Name##Bit, v); }
#include <Inventory/Xcvr/SlotDirAttributes.def>

  XcvrSlotDirtyMap& kivIsXcvrSlotDirtyMap() noexcept { return xcvrSlot_; }
  XcvrSlotDirtyMap const& kivIsXcvrSlotDirtyMap() const noexcept { return xcvrSlot_; }
  Kiv::Ptr<KivKivIsXcvrSlotDirty> newKivIsXcvrSlotDirty(Inventory::SlotId key, bool v);
  void kivIsXcvrSlotDirtyIs(Inventory::SlotId key, bool v);
  bool kivIsXcvrSlotDirtyDel(Inventory::SlotId key);
  bool kivIsXcvrSlotDirtyDel(XcvrSlotDirtyMap::Iterator& it);

 private:
  std::uint32_t KivDirtyBitSet0 = 0;
  XcvrSlotDirtyMap xcvrSlot_;
};

}  // namespace Inventory::Xcvr
