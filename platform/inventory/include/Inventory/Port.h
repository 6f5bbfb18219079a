// Inventory::Port: a front-panel port of the device, the entity that slots
// reference (through Kiv::Ptr<Inventory::Port>) in their port collections,
// and its observer interfaces Port::NotifieeConst and Port::Notifiee.
//
// A port is a plain named entity with one attribute, its description.  Its
// mutator follows the change contract of every entity of this library
// (<Inventory/ComponentBase.h>): a write of the value already held stores
// nothing and notifies nobody; any other write stores the value first and
// then, if the port has registered notifiees, dispatches onDescription() to
// a snapshot of them (attribute-log adapters first).  A port without
// notifiees allocates nothing when it changes.
//
// On an attribute log a port travels as an orphan (Port::KivNboAttrLogSa,
// <Inventory/PortAttrLog.h>): mounting it announces its type, name and
// description under its entity id, so that a peer makes its own port and
// resolves the slots' references to it.  A later change of the description
// travels as a record of the port's adapter, like any other entity's.
//
// Ownership: the port's notifiee list holds raw pointers and owns nothing.
// Destroying the port empties the list without notifying anyone; weak
// notifiees are left with a null notifier.
#pragma once

#include <Kiv/Entity.h>
#include <Kiv/ListRaw.h>
#include <Kiv/Notifiee.h>
#include <Kiv/String8.h>
#include <Kiv/Types.h>

namespace Inventory {

class Port : public Kiv::Entity {
 public:
  class NotifieeConst;
  class Notifiee;
  class KivNboAttrLogSa;

  static constexpr Kiv::AttributeId kDescriptionAttrId = 258;

  explicit Port(Kiv::Name name = Kiv::Name());
  // The type's descriptor (never null).
  static Kiv::KivType* _fwkType();
  Kiv::KivType const* fwkType() const override;
  // Empties the notifiee list without notifying (weak members forget the
  // port), then destroys the description.
  ~Port() override;

  Kiv::String8 description() const noexcept { return description_; }
  // Stores the description (a shared reference) and notifies
  // onDescription() (id 258) when it differs from the one held.  A string
  // longer than 16 MiB (the cap on strings sent in pieces) raises
  // Kiv::RangeException "Port::description longer than 16777216 bytes not
  // allowed" and is not stored; every other string is accepted.
  virtual void descriptionIs(Kiv::String8 v);

  // 258 is "description"; any other identifier is Kiv::Entity's.
  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

  // The registered notifiees, attribute-log adapters' first.  Maintained by
  // the notifiees themselves (Kiv::internal::TypedNotifiee).
  Kiv::ListRaw<NotifieeConst>& kivNotifieeList() const noexcept { return notifiees_; }

  // True: a port travels in attribute logs.
  bool kivHasAttrLogInterface() const override;
  // Finds the port's adapter on `out` (an existing Port::KivNboAttrLogSa
  // gets the given notification bits; one of another class is detached
  // first) or creates one, with its id assigned.  A null `out` raises the
  // range exception "null ValidPtr".
  Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaIs(
      Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags, unsigned int value,
      Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::PtrInterface* msgChannelEntry) override;

 private:
  Kiv::String8 description_;
  mutable Kiv::ListRaw<NotifieeConst> notifiees_;
};

// Observer of a port.  Registration (isRegisteredNotifieeIs), name() and
// notifierIs() are those of Kiv::internal::TypedNotifiee over the port's
// list; the callback does nothing by default.
class Port::NotifieeConst : public Kiv::internal::TypedNotifiee<Port, Port::NotifieeConst> {
 public:
  ~NotifieeConst() override;

  virtual void onDescription() {}
};

// The mutable-observer variant; adds nothing.
class Port::Notifiee : public Port::NotifieeConst {
 public:
  ~Notifiee() override;
};

}  // namespace Inventory
