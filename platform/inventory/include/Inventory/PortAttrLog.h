// Inventory::Port::KivNboAttrLogSa: the attribute-log adapter of a port.
//
// A port is announced once, by its orphan record, and found afterwards
// through its entity id (the slots' port entries carry that id).  The
// orphan record:
//
//   section 1 (types)      TypeId of "Inventory::Port"
//   section 3 (arguments)  the port's name, its description (whole strings)
//   section 4 (identity)   the adapter's entity id
//
// On the peer the port type's descriptor makes the port from section 3
// (Port::_fwkType()->newEntity(in, ...)), and the demultiplexer binds its
// adapter to the sender's id.
//
// Later changes of the description travel as records of the adapter
// (entity id = the adapter's, childCode 0, lastFlag false):
//
//   id    attribute    sizeVaries fixedSize payload
//   258   description  true       0         one string piece (several
//                                           records per value)
//
// The change callback runs the decision procedure every string attribute
// of this library follows (<Inventory/FruBaseAttrLog.h>): muted (bit 13)
// returns at once; while the demultiplexer delivers 258 and suppressEcho
// (bit 4) is clear it returns too; from there on every way out clears
// suppressEcho; outbound off (bits 5, 8), not live (26) or suppressEcho
// set write nothing; without a log nothing happens; a read-only adapter
// (bit 2) goes through doThrowReadOnly.  Outside servicing, in non-direct
// mode the value is owed and waits for the scheduler; otherwise (direct
// mode, or no flow) one piece is written when the log is buffered and has
// 49152 bytes free, and the rest is owed in a flow created at 0x7fffffff.
// The scheduler (handleAttrFlowOut) writes pieces while the log has room
// for one (or for the rest of the value), resuming at the next character.
// A value changed while its old one is still going out finishes the old
// value, then sends the new one; a failed write leaves the value owed and
// no partial record reaches the peer.  The orphan record carries the
// description, so the flow a mount creates does not send it again.
//
// Inbound (handleAttrDeserialization, apply mode, the record the
// demultiplexer delivers): a record of 258 is one piece of the peer's
// description; pieces are joined in the port's inbound flow, and the
// complete value is applied through descriptionIs with suppressEcho set, so
// the port's observers hear it and the adapter does not echo it back.  A
// transaction abort or end on 258 frees a partly received value.  The
// record loop's gate refuses (and counts) the records of a peer that may
// not write before they reach the adapter; the adapter checks the same
// rule again and refuses "entity reactor is already active" when it is
// applying a record already.  Every other identifier is the runtime's.
//
// Ownership: the adapter holds its port by a counted reference unless flag
// bit 6 is set (then the runtime's weak-notifiee table tells it when the
// port goes); it owns its notifiee (KivNboAttrLogSaAdapter_, a weak
// notifiee in the port's list that forwards onDescription and points back
// by a plain pointer the adapter clears when it dies).  The demultiplexer
// holds the adapter under its id.
//
// Errors: Kiv::InternalException from doThrowReadOnly (read-only adapters;
// raised again from onNotificationException so that it leaves the port's
// mutator), from the peer-write check and from re-entry; exceptions of the
// log's readers and writers.  None leaves suppressEcho set.
//
// Threads: used by the thread that owns the port and the log; nothing
// here locks.
#pragma once

#include <Inventory/Port.h>
#include <Kiv/NboAttrLogFlow.h>
#include <Kiv/StreamAdapter.h>

#include <exception>

namespace Inventory {

class Port::KivNboAttrLogSa : public Kiv::Entity::KivNboAttrLogSa {
 public:
  class FlowOut;
  class KivNboAttrLogSaAdapter_;

  using Kiv_BitSet = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet;
  using Out = Kiv::NboAttrLog::Out;

  // Flow start that owes nothing until a bit is set.
  static constexpr Kiv::AttributeId kOwesNothingStart = 0x7fffffff;
  // Free bytes the description needs before its first piece is written
  // outside servicing.
  static constexpr std::size_t kStringRoomOutsideFlow = 0xC000;

  KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<Port> const& port, unsigned int value, Kiv::Ptr<Out> const& out,
                  Kiv::PtrInterface* msgChannelEntry);
  ~KivNboAttrLogSa() override;

  // The port (null once a weakly held port is gone).
  Port* port() const noexcept;
  // The port as the runtime's entity: the notifier is only ever this
  // adapter's port, so no cast has to search the type graph (the
  // demultiplexer asks on every registration, the walk and the orphan
  // record on every pass).
  Kiv::Entity const* kivNotifierEntity() const override { return port(); }
  Kiv::Entity* kivNotifierEntity() override { return port(); }
  // The current flow as this class's flow (null when none, or another).
  // Cast once whenever the flow changes (kivFlowOutChanged), not per use.
  FlowOut* kivFlow() const noexcept { return kivFlow_; }

  // Switches the notifiee along with the adapter.
  void hasNotificationActiveIs(bool active) override;
  // A read-only refusal of the change callback is raised again here.
  void onNotificationException(Kiv::AttributeId attr) override;
  // Writes the orphan record above, then doThis(); the flow no longer
  // owes the description the record carried.  No log: nothing.
  void doSerializeOrphan() override;
  // The runtime's rows below 6, then 258; answers where to resume, 0 when
  // nothing more is owed for now.
  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId start) override;
  // Frees the description's stored piece position when the flow's current
  // attribute is 258.
  void freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& flow) override;
  // 258 in apply mode (see above); anything else is the runtime's.
  void handleAttrDeserialization(Kiv::AttributeId attr, DeserializationOptions options, unsigned int size,
                                 Kiv::Ptr<Kiv::NboAttrLog::In> const& in) override;
  // An abort or end on 258 frees the partly received description; then
  // the runtime's.
  void handleAttrTransaction(Kiv::AttributeId attr, AttrTransactionType type, unsigned int n) override;
  // A flow of this class.
  Kiv::Ptr<Kiv::NboAttrLog::FlowOut> flowOutIs(Kiv::Ptr<Out> const& out, Kiv::ConnectDesc const& desc, bool b,
                                               Kiv::AttributeId start) override;
  // 258: onDescription(); other identifiers do nothing.
  void doNotification(Kiv::AttributeId attr, void* key) override;

  // The change callback (also called by the scheduler).
  virtual void onDescription();
  // True when nothing more is owed for the description.
  bool kivHandleDescriptionSerialize();

 private:
  FlowOut* kivFlowOrNew();
  void kivCheckWritable();

  Kiv::Ptr<KivNboAttrLogSaAdapter_> notifiee_;
  std::exception_ptr refusal_;
  // kivFlow(): the current flow as this class's, refreshed by every change
  // of the flow (the only way the runtime's current flow changes).
  FlowOut* kivFlow_ = nullptr;
  void kivFlowOutChanged() override;
  bool applying_ = false;
};

// What a port's adapter owes: the description.  A flow started at `s`
// owes it when 258 >= s.
class Port::KivNboAttrLogSa::FlowOut : public Kiv::NboAttrLog::FlowOut {
 public:
  FlowOut(Kiv::Ptr<Out> const& out, Kiv::StreamAdapter* sa, Kiv::ConnectDesc const& desc, bool b,
          Kiv::AttributeId start);
  ~FlowOut() override;

  bool hasDirtyAttributes() const override;
  bool kivIsDescriptionDirty() const noexcept { return descriptionDirty_; }
  void kivIsDescriptionDirtyIs(bool v) noexcept { descriptionDirty_ = v; }

 private:
  bool descriptionDirty_;
};

// The notifiee in the port's list that forwards to the adapter.
class Port::KivNboAttrLogSa::KivNboAttrLogSaAdapter_ : public Port::Notifiee {
 public:
  explicit KivNboAttrLogSaAdapter_(Port::KivNboAttrLogSa* reactor) noexcept : reactor_(reactor) {}
  ~KivNboAttrLogSaAdapter_() override;

  Kiv::PtrInterface::NotifieeConst* kivRawReactor() const override { return reactor_; }
  Kiv::Ptr<Kiv::PtrInterface::NotifieeConst> kivReactor() const override {
    return Kiv::Ptr<Kiv::PtrInterface::NotifieeConst>(reactor_);
  }
  void kivReactorAdapterIs(Port::KivNboAttrLogSa* r) noexcept { reactor_ = r; }

  void onDescription() override {
    if (reactor_) reactor_->onDescription();
  }
  void onNotificationException(Kiv::AttributeId id) override {
    if (reactor_) reactor_->onNotificationException(id);
  }

 private:
  Port::KivNboAttrLogSa* reactor_;
};

}  // namespace Inventory
