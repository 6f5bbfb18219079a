// Inventory::Xcvr::Xcvr::KivNboAttrLogSa: the link between one transceiver
// and one attribute log, with its notifiee (KivNboAttrLogSaAdapter_) and its
// flow class (FlowOut).
//
// The inventory base library's adapter (Inventory::FruBase::KivNboAttrLogSa,
// <Inventory/FruBaseAttrLog.h>) writes the records of every attribute the
// transceiver inherits and services their part of the flow; this class adds
// the two identification EEPROM strings (515, 516), sent in pieces like
// every string, and supplies the notifiee that forwards the transceiver's
// callbacks, the inherited ones included.
//
// Ownership, errors and threads: as Slot::KivNboAttrLogSa
// (attrlog/SlotAttrLog.h).  Inbound decoding: attrlog/XcvrInbound.cpp.
#pragma once

#include <Inventory/FruBaseAttrLog.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/StreamAdapter.h>

#include <cstdint>
#include <exception>

#include "attrlog/AttributeRows.h"
#include "attrlog/DirtyMap.h"

namespace Inventory::Xcvr {

class Xcvr::KivNboAttrLogSa : public Inventory::FruBase::KivNboAttrLogSa {
 public:
  class KivNboAttrLogSaAdapter_;
  class FlowOut;

  using Out = Kiv::NboAttrLog::Out;
  using BaseFlowOut = Kiv::NboAttrLog::FlowOut;

  // The inventory base's adapter with this class's notifiee registered on
  // `xcvr`; value and message-channel entry pass unchanged.
  KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<Xcvr> const& xcvr, unsigned int value, Kiv::Ptr<Out> const& out,
                  Kiv::PtrInterface* msgChannelEntry);
  ~KivNboAttrLogSa() override;

  // A failed write of 515 or 516 inside the transceiver's dispatch is owed
  // again (a read-only refusal is passed on); the others are the base's.
  void onNotificationException(Kiv::AttributeId attr) override;

  // The inventory base's rows (every start below 515), then 515 and 516.
  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId start) override;
  // The value iterator of 515 or 516, whatever the flow's current
  // attribute; the base's resume state otherwise.
  void freeResyncState(Kiv::Ptr<BaseFlowOut> const& flow) override;
  // The orphan record: the types of Xcvr, FruBase and ComponentBase, the
  // slotId, the entity id.
  void doSerializeOrphan() override;
  // Decodes one record of the peer (attrlog/XcvrInbound.cpp).
  void handleAttrDeserialization(Kiv::AttributeId attr, DeserializationOptions options, unsigned int size,
                                 Kiv::Ptr<Kiv::NboAttrLog::In> const& in) override;
  // 515 and 516 free a partly received value on abort or end; every other
  // identifier is the base's.
  void handleAttrTransaction(Kiv::AttributeId attr, AttrTransactionType type, unsigned int n) override;
  Kiv::Ptr<BaseFlowOut> flowOutIs(Kiv::Ptr<Out> const& out, Kiv::ConnectDesc const& desc, bool b,
                                  Kiv::AttributeId start) override;
  void doNotification(Kiv::AttributeId attr, void* key) override;

  Kiv::Ptr<Xcvr const> notifier() const;
  Xcvr* xcvr() const noexcept;
  // The current flow as the transceiver's flow class (null when none or
  // of another class).
  Kiv::Ptr<FlowOut> flowOut() const;
  Kiv::Ptr<KivNboAttrLogSaAdapter_> const& notifieeAdapter() const noexcept { return notifieeAdapter_; }

  // --- change callbacks of the transceiver's own attributes --------------------
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) void on##Name();
#include <Inventory/Xcvr/XcvrAttributes.def>

  // --- serialisers: true when the value is sent whole or nothing is owed ---------
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) VANTRO_ATTRLOG_SERIALIZER_##Log(Name)
#include <Inventory/Xcvr/XcvrAttributes.def>

 private:
  friend struct XcvrAttrLogAccess;
  void oweAgain(Kiv::AttributeId attr);

  Kiv::Ptr<KivNboAttrLogSaAdapter_> notifieeAdapter_;
  std::exception_ptr failedWrite_;
  // Whether a peer's record is being applied now (attrlog/CommonInbound.h).
  bool applyingRecord_ = false;
};

// Forwards the inherited callbacks to the inventory base's adapter and the
// transceiver's own two to this adapter.
class Xcvr::KivNboAttrLogSa::KivNboAttrLogSaAdapter_
    : public Inventory::FruBase::KivNboAttrLogSa::KivForwardingNotifiee<Xcvr::Notifiee> {
 public:
  explicit KivNboAttrLogSaAdapter_(Xcvr::KivNboAttrLogSa* reactor) noexcept
      : KivForwardingNotifiee(reactor) {}
  ~KivNboAttrLogSaAdapter_() override;

#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) void on##Name() override;
#include <Inventory/Xcvr/XcvrAttributes.def>

  Xcvr::KivNboAttrLogSa* xcvrReactor() const noexcept {
    return static_cast<Xcvr::KivNboAttrLogSa*>(reactor());
  }
};

// What the transceiver's adapter owes its log: the inventory base's state,
// then one byte for the two EEPROM strings.
class Xcvr::KivNboAttrLogSa::FlowOut : public Inventory::FruBase::KivNboAttrLogSa::FlowOut {
 public:
  // Dirty-byte bits of the transceiver's own attributes, in identifier
  // order.
  enum : int {
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) k##Name##Bit,
#include <Inventory/Xcvr/XcvrAttributes.def>
    kDirtyBitCount
  };
  static_assert(kDirtyBitCount <= 8, "the dirty byte has 8 bits");

  // An own attribute is owed when its identifier is at least `start`; the
  // base's attributes as the base decides.
  FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::StreamAdapter* sa, Kiv::ConnectDesc const& desc,
          bool b, Kiv::AttributeId start);
  ~FlowOut() override;

  bool hasDirtyAttributes() const override;

  std::uint8_t kivDirtyBitSet2() const noexcept { return KivDirtyBitSet2; }
  std::uint8_t& kivDirtyBitSet2() noexcept { return KivDirtyBitSet2; }
  bool dirtyBit(int bit) const noexcept { return internal::dirtyBitOf(KivDirtyBitSet2, bit); }
  void dirtyBitIs(int bit, bool on) noexcept { internal::dirtyBitSet(KivDirtyBitSet2, bit, on); }
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  void kivIs##Name##DirtyIs(bool v) noexcept { dirtyBitIs(k##Name##Bit, v); }
#include <Inventory/Xcvr/XcvrAttributes.def>

 private:
  std::uint8_t KivDirtyBitSet2 = 0;
};

}  // namespace Inventory::Xcvr
