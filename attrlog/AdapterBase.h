// The one shape of the module's attribute-log adapters on the runtime's
// entity adapter (Slot::KivNboAttrLogSa, SlotDir::KivNboAttrLogSa), written
// once as two CRTP bases.  Internal to the module.
//
// AdapterBase<Self, E> carries what the adapters share: the lifecycle (the
// notifiee made, registered and released; the sync mode applied), the
// typed notifier and flow, the override list of the runtime's operations
// whose bodies only differ by the entity (flow factory, flow-out walk,
// resume state, failures inside the dispatch), and the find-or-attach of a
// child entity's adapter with its child record.  `Self` supplies, from its
// attribute list: kKeyedAttrIds, its FlowOut class, its notifiee class
// KivNboAttrLogSaAdapter_, and rows(), the rows of its flow-out walk.
//
// NotifieeBase<Self, N> is the notifiee's side (N is the entity's Notifiee):
// it holds its adapter by a raw pointer (`reactor`), cleared when the
// adapter goes, and forwards the runtime's notifiee operations; the
// attribute callbacks are expanded from the list in each adapter.
//
// Ownership: the adapter owns its notifiee; the notifiee never owns its
// adapter.  Errors: runtime exceptions only; a constructor that throws
// leaves nothing registered.
//
// Threads: an adapter, its notifiee and its flow are used by the thread
// that owns the entity and the log.
#pragma once

#include <Kiv/Exception.h>
#include <Kiv/NboAttrLogDemuxer.h>
#include <Kiv/StreamAdapter.h>

#include <exception>
#include <span>

#include "attrlog/AdapterCore.h"
#include "attrlog/AdapterLifecycle.h"

namespace Inventory::Xcvr::internal::attrlog {

template <class Self, class E>
class AdapterBase : public Kiv::Entity::KivNboAttrLogSa {
 public:
  using Out = Kiv::NboAttrLog::Out;
  using BaseFlowOut = Kiv::NboAttrLog::FlowOut;

  // Unregisters the notifiee, clears its pointer back and releases it.
  ~AdapterBase() override {
    isWeakReferenceIs(false);
    if (auto* n = notifieeOf()) {
      n->isRegisteredNotifieeIs(false);
      n->notifierIs(nullptr);
      n->kivReactorAdapterIs(nullptr);
    }
    notifiee_ = nullptr;
  }

  // --- notifiee operations ---------------------------------------------------
  // The runtime's, then the notifiee's; nothing when unchanged.
  void hasNotificationActiveIs(bool active) override {
    if (active == hasNotificationActive()) return;
    Kiv::Entity::KivNboAttrLogSa::hasNotificationActiveIs(active);
    if (auto* n = notifieeOf()) n->hasNotificationActiveIs(active);
  }
  // Hands `n` to the notifiee, then keeps it as the adapter's own notifier
  // (by reference unless weak).  The adapter itself is never registered.
  void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override {
    E const* typed = dynamic_cast<E const*>(n.ptr());
    if (auto* nf = notifieeOf()) nf->notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(typed));
    if (typed != entity()) {
      Kiv::PtrInterface::NotifieeConst::notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(typed));
      if (isWeakReference() && typed) typed->deleteRef();
    }
    isRegisteredNotifieeIs(false);
  }
  // A change callback failed inside the entity's dispatch: a refusal (a
  // read-only adapter, a record that can never fit) is passed on to the
  // mutator's caller; any other failure leaves the change owed again.
  void onNotificationException(Kiv::AttributeId attr) override {
    settleFailure(
        failedWrite_, true, [&] { Kiv::Entity::KivNboAttrLogSa::onNotificationException(attr); },
        [&] { oweAgain(attr); });
  }

  // --- stream-adapter operations ---------------------------------------------
  // The runtime's rows below the first of Self::rows(), then Self's rows.
  Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId start) override {
    return walkFlowOut<Self, typename Self::FlowOut>(self(), start, Self::rows(), [this](Kiv::AttributeId a) {
      return Kiv::Entity::KivNboAttrLogSa::handleAttrFlowOut(a);
    });
  }
  // The resume state the flow holds for one of Self's rows: a string's
  // value iterator, a collection's bookmark.
  void freeResyncState(Kiv::Ptr<BaseFlowOut> const& flow) override {
    if (!flow) return;
    for (FlowRow<Self> const& row : Self::rows()) {
      if (row.kind == RowKind::string && flow->valueIter() && flow->valueIterAttr() == row.id)
        flow->valueIterDel();
      if (row.kind == RowKind::collection && flow->bookmark() && flow->bookmarkAttr() == row.id)
        flow->bookmarkDel();
    }
  }
  Kiv::Entity const* kivNotifierEntity() const override { return entity(); }
  Kiv::Entity* kivNotifierEntity() override { return entity(); }
  // The flow factory: a Self::FlowOut.
  Kiv::Ptr<BaseFlowOut> flowOutIs(Kiv::Ptr<Out> const& out, Kiv::ConnectDesc const& desc, bool b,
                                  Kiv::AttributeId start) override {
    return Kiv::make<typename Self::FlowOut>(out, this, desc, b, start);
  }
  // Sets the mode; at protocol levels below 2 and with suppressEcho set,
  // entering mode 2 opens a transaction on every keyed attribute and
  // leaving it closes the transactions it opened (none other).
  void syncModeIs(SyncMode mode) override {
    Kiv::Entity::KivNboAttrLogSa::syncModeIs(mode);
    applySyncMode();
  }
  // The notifiee first, then the runtime; nothing when unchanged.
  void kivDoZombieReactors(bool zombie) override {
    if (zombie == kivMarkedForDeletion()) return;
    if (auto* n = notifieeOf()) n->kivDoZombieReactors(zombie);
    Kiv::Entity::KivNboAttrLogSa::kivDoZombieReactors(zombie);
  }

  // --- state -----------------------------------------------------------------
  Kiv::Ptr<E const> notifier() const { return Kiv::Ptr<E const>(entity()); }
  // The entity (null once a weakly held one is gone).
  E* entity() const noexcept { return notifierAs<E>(*this); }
  // The current flow as Self's flow class (null when none).
  auto flowOut() const { return Kiv::Ptr<typename Self::FlowOut>(flowOf<typename Self::FlowOut>(*this)); }
  auto notifieeAdapter() const { return Kiv::Ptr<typename Self::KivNboAttrLogSaAdapter_>(notifieeOf()); }

  // Remembers the exception leaving a change callback (forgotten when the
  // next one starts), for onNotificationException.
  void failedWriteIs(std::exception_ptr e) noexcept { failedWrite_ = std::move(e); }
  // Forgets it; a test and nothing more when there is none, as for every
  // change that succeeded.
  void failedWriteDel() noexcept {
    if (failedWrite_) [[unlikely]]
      failedWrite_ = nullptr;
  }

 protected:
  // Whether a peer's record is being applied now (attrlog/CommonInbound.h).
  bool applyingRecord_ = false;

  // The runtime base with (flags, value, out, msgChannelEntry).  Self's
  // constructor calls attach(entity) once its own members are made.
  AdapterBase(Kiv_BitSet flags, unsigned int value, Kiv::Ptr<Out> const& out,
              Kiv::PtrInterface* msgChannelEntry)
      : Kiv::Entity::KivNboAttrLogSa(flags, value, out, msgChannelEntry) {}

  // Makes and registers the notifiee on `e` (held weakly), marks the adapter
  // weak when flag bit 6 asks for it, keeps `e` as the notifier and applies
  // the initial sync mode; when that throws, the notifiee is released.
  void attach(E* e) {
    auto n = Kiv::make<typename Self::KivNboAttrLogSaAdapter_>(&self());
    notifiee_ = n;
    n->isRegisteredNotifieeIs(true);
    n->isWeakReferenceIs(true);
    if (flag(kWeakRefBit)) isWeakReferenceIs(true);
    isRegisteredNotifieeIs(false);
    notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(e));
    try {
      applySyncMode();
    } catch (...) {
      releaseNotifiee(n);
      throw;
    }
  }

  // Mode 2 holds every keyed attribute inside a transaction; another mode
  // closes only the transactions this adapter opened, so an adapter made
  // outside mode 2 never ends a transaction that did not begin.
  void applySyncMode() { applyKeyedSyncMode(*this, syncTransactionsOpen_, Self::kKeyedAttrIds); }

  // A change whose write failed is owed again: by its dirty bit, a
  // collection (whose key is not known here) by a full pass.
  void oweAgain(Kiv::AttributeId attr) {
    auto* f = static_cast<typename Self::FlowOut*>(ensureFlow(*this));
    if (!f) return;
    for (FlowRow<Self> const& row : Self::rows()) {
      if (row.id == attr) f->dirtyBitIs(row.dirtyBit, row.kind != RowKind::collection);
    }
  }

  // --- a child entity's adapter on this adapter's log ---------------------------
  // The child's adapter of class ChildSA on this log, or null.
  template <class ChildSA, class Child>
  Kiv::Ptr<ChildSA> childAdapter(Child const* child) const {
    Kiv::Ptr<Out> const& log = nboAttrLogOut();
    if (!child || !log) return nullptr;
    Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> sa = child->kivNboAttrLogSa(Kiv::Ptr<Out const>(log.ptr()));
    return Kiv::Ptr<ChildSA>(dynamic_cast<ChildSA*>(sa.ptr()));
  }
  // Finds or creates the child's adapter and writes the child record
  // (attribute `attr`: `args(o)` writes the construction arguments, then
  // the child adapter's entity id), unless the adapter found already
  // carries bit 25 (childAnnounced), which the given flags do not change.
  // A child adapter without an entity id raises the runtime's
  // EntityIdUnavailableException (`what` names the child).
  template <class ChildSA, class Child, class Args>
  Kiv::Ptr<ChildSA> childAdapterIs(Kiv_BitSet flags, Kiv::Ptr<Child> const& child, unsigned int value,
                                   Kiv::Ptr<Out> const& out, Kiv::PtrInterface* msgChannelEntry,
                                   Kiv::AttributeId attr, char const* what, Args&& args) {
    Kiv::Ptr<ChildSA> sa = childAdapter<ChildSA>(child.ptr());
    if (sa) {
      // The adapter's own announcement state decides.
      bool const announced = sa->flag(kChildAnnouncedBit);
      sa->kivFlags().notificationFlagsIs(flags);
      sa->flagIs(kChildAnnouncedBit, announced);
      if (announced) return sa;
    } else {
      sa = Kiv::make<ChildSA>(flags, child, value, out, msgChannelEntry);
      sa->hasNotificationActiveIs(true);
      sa->kivOnInit();
    }
    if (!sa->entityId().isAssigned()) {
      Kiv::throwEntityIdUnavailableException(Kiv::format("%s adapter has no entity id on this log", what));
    }
    if (Kiv::Ptr<Out> const& log = nboAttrLogOut()) {
      writeRecord(*this, log, RecordShape{attr, true, 0, Kiv::NboAttrLog::kChildRecordCode},
                  [&](Kiv::Ptr<Out> const& o) {
                    args(o);
                    o << sa->entityId();
                  });
    }
    return sa;
  }
  // Unmounts the child's adapter (doRemountSelf(null)) and returns it;
  // null for a null child or when it has none on this log.
  template <class ChildSA, class Child>
  Kiv::Ptr<ChildSA> childAdapterDel(Child* child) {
    Kiv::Ptr<ChildSA> sa = childAdapter<ChildSA>(child);
    if (sa) sa->doRemountSelf(nullptr);
    return sa;
  }
  // The echo of a child the peer announced: attaches its adapter here and
  // binds it to the entity id the peer sent (where the decoder left the
  // input); the child is no longer doomed.
  template <class Child>
  void bindAnnouncedChild(Child* child) {
    Kiv::Ptr<Out> out = nboAttrLogOut();
    if (!child || !out) return;
    Kiv::Ptr<Kiv::NboAttrLog::In> in = out->reverseLog();
    if (!in) return;
    Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> sa =
        child->kivNboAttrLogSaIs(inheritedFlags(*this), 1, out, msgChannelEntry());
    sa->doEntityIdIs(in->nextEntityId(), Kiv::demuxFor(in), true);
    sa->flagIs(kOutboundOffBit, false);
  }
  // The write of a child's record: `announce()` (a childAdapterIs) under
  // the guard for an id not yet available, then the child's flags fixed and
  // doThis() inside a transaction or while servicing.  A child without an
  // id on this log stays owed by `owe(flow)` and stops the flow for now.
  template <class Announce, class Owe>
  Outcome writeChild(Announce&& announce, Owe&& owe) {
    try {
      Kiv::Expect expect(Kiv::EntityIdUnavailableException::kId);
      Kiv::Ptr<Kiv::StreamAdapter> child(announce().ptr());
      doFixChildFlags(child);
      if (syncMode() == syncModeTransaction || flag(kHandlingScheduledFlowOutBit)) doThis();
      return Outcome::written;
    } catch (Kiv::EntityIdUnavailableException const&) {
      auto* f = static_cast<typename Self::FlowOut*>(ensureFlow(*this));
      if (!f) return Outcome::dropped;
      owe(*f);
      f->kivDataBitsIs(static_cast<unsigned char>(f->kivDataBits() | BaseFlowOut::kStopBit));
      return Outcome::blocked;
    }
  }

 private:
  Self& self() noexcept { return static_cast<Self&>(*this); }
  auto* notifieeOf() const noexcept {
    return static_cast<typename Self::KivNboAttrLogSaAdapter_*>(notifiee_.ptr());
  }

  // The adapter's notifiee (`notifieeAdapter`), as the entity's notifiee.
  Kiv::Ptr<typename E::Notifiee> notifiee_;
  // Whether the sync mode opened the keyed transactions.
  bool syncTransactionsOpen_ = false;
  // The exception a change callback is leaving with (null otherwise).
  std::exception_ptr failedWrite_;
};

// The notifiee of an adapter of class Self on an entity whose notifiee
// class is N.  A callback after the adapter went does nothing.
template <class Self, class N>
class NotifieeBase : public N {
 public:
  explicit NotifieeBase(Self* reactor) noexcept : reactor_(reactor) {}

  // Its own, then its adapter's unless the notifiee is a zombie; nothing
  // when unchanged.
  void hasNotificationActiveIs(bool active) override { notifieeActiveIs<N>(*this, reactor_, active); }
  Kiv::Ptr<Kiv::PtrInterface::NotifieeConst> kivReactor() const override {
    return Kiv::Ptr<Kiv::PtrInterface::NotifieeConst>(reactor_);
  }
  Kiv::PtrInterface::NotifieeConst* kivRawReactor() const override { return reactor_; }
  void onNotificationException(Kiv::AttributeId attr) override {
    if (reactor_) reactor_->onNotificationException(attr);
  }
  // The adapter's, then no more callbacks.
  void onZeroReferences() override { notifieeZeroReferences<N>(*this, reactor_); }
  // A zombie stops receiving callbacks while it has an entity.
  void kivDoZombieReactors(bool zombie) { notifieeZombieIs<N>(*this, zombie); }

  Kiv::Ptr<Self> kivReactorAdapter() const { return Kiv::Ptr<Self>(reactor_); }
  void kivReactorAdapterIs(Kiv::Ptr<Self> const& r) {
    if (r.ptr() != reactor_) reactor_ = r.ptr();
  }
  Self* reactor() const noexcept { return reactor_; }

 protected:
  // Forwards one attribute callback to the adapter: any earlier failure is
  // forgotten first; an exception leaving the call is remembered for the
  // onNotificationException the dispatch calls next, and propagates.
  template <class Call>
  void forward(Call&& call) {
    Self* r = reactor_;
    if (!r) return;
    r->failedWriteDel();
    try {
      call(*r);
    } catch (...) {
      r->failedWriteIs(std::current_exception());
      throw;
    }
  }

 private:
  Self* reactor_;
};

}  // namespace Inventory::Xcvr::internal::attrlog
