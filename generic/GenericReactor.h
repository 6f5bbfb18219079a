// The reactor of a generic wrapper (its GenericIf_Adapter_): a notifiee in
// the entity's list that holds its wrapper by a raw pointer and forwards
// every callback to it.  Internal to the module.
//
// Ownership: the reactor holds the entity weakly and the wrapper not at
// all; the wrapper clears the pointer back before it goes, so a reactor
// that outlives its wrapper (kept by a dispatch snapshot) ignores every
// callback.  Threads: the entity's thread.
#pragma once

#include "generic/ValueWrapping.h"

namespace Inventory::Xcvr::internal::entity_generic {

// The notifiee half of wrapper W: a notifiee of the entity (N is the
// entity's Notifiee class) that forwards every callback to W while it has
// one (`reactor`), and nothing otherwise.
template <class W, class N>
class GenericReactor : public N {
 public:
  // Made through the concrete adapter's GenericIf_Adapter_Is: a notifiee
  // with flags holding bit 26 only, count 1 and notifications active,
  // initial key state, `wrapper` as reactor, registered with `entity` and
  // holding it weakly (an adapter never keeps its entity alive).
  template <class Final, class E>
  static Kiv::Ptr<Final> create(Kiv::Ptr<E> const& entity, Kiv::Ptr<W> const& wrapper) {
    Kiv::Ptr<Final> a = Kiv::make<Final>();
    a->kivReactorAdapterIs(wrapper);
    a->isRegisteredNotifieeIs(true);
    a->notifierIs(entity);
    a->isWeakReferenceIs(true);
    a->hasNotificationActiveIs(true);
    return a;
  }

  // The notifiee switch (registration remembered in flag bit 19 while
  // inactive), then handed to the wrapper unless this adapter is a zombie.
  void hasNotificationActiveIs(bool active) override {
    if (active == this->hasNotificationActive()) return;
    N::hasNotificationActiveIs(active);
    if (reactor_ && !this->kivMarkedForDeletion()) reactor_->hasNotificationActiveIs(active);
  }
  Kiv::Ptr<Kiv::PtrInterface::NotifieeConst> kivReactor() const override {
    return Kiv::Ptr<Kiv::PtrInterface::NotifieeConst>(reactor_);
  }
  Kiv::PtrInterface::NotifieeConst* kivRawReactor() const override { return reactor_; }
  void onNotificationException(Kiv::AttributeId id) override {
    forward([id](W& w) { w.onNotificationException(id); });
  }
  void onZeroReferences() override {
    forward([](W& w) { w.onZeroReferences(); });
    hasNotificationActiveIs(false);
  }
  // Marks the adapter a zombie (or revives it); an attached adapter stops
  // (or resumes) hearing its entity first.
  virtual void kivDoZombieReactors(bool zombie) {
    if (zombie == this->kivMarkedForDeletion()) return;
    if (this->notifier()) hasNotificationActiveIs(!zombie);
    this->kivMarkedForDeletionIs(zombie);
  }

  Kiv::Ptr<W> kivReactorAdapter() { return Kiv::Ptr<W>(reactor_); }
  Kiv::Ptr<W const> kivReactorAdapter() const { return Kiv::Ptr<W const>(reactor_); }
  void kivReactorAdapterIs(Kiv::Ptr<W> const& w) {
    if (w.ptr() != reactor_) reactor_ = w.ptr();
  }

 protected:
  // Calls `call(wrapper)` when there is a wrapper.  The wrapper is kept
  // alive for the call: a generic observer may drop its last reference
  // from inside its callback.
  template <class Call>
  void forward(Call&& call) {
    if (!reactor_) return;
    Kiv::Ptr<W> keep(reactor_);
    call(*keep);
  }
  // A callback without arguments: the wrapper's callback `callback`.
  template <void (W::*callback)()>
  void forwardTo() {
    forward([](W& w) { (w.*callback)(); });
  }
  // An unkeyed collection callback: the wrapper's onAttribute(id).
  void forwardUnkeyed(Kiv::AttributeId id) {
    forward([id](W& w) { w.onAttribute(id); });
  }

 private:
  W* reactor_ = nullptr;
};

}  // namespace Inventory::Xcvr::internal::entity_generic
