// Inventory::Port: a front-panel port of the device, the entity that slots
// reference (through Kiv::Ptr<Inventory::Port>) in their port collections.
//
// A port is a plain named entity with one attribute, its description.  It
// keeps no observers: its description is set by its owner and read by
// whoever holds the port.
//
// On an attribute log a port travels as an orphan (Port::KivNboAttrLogSa,
// <Inventory/PortAttrLog.h>): mounting it announces its type, name and
// description under its entity id, so that a peer makes its own port and
// resolves the slots' references to it.
#pragma once

#include <Kiv/Entity.h>
#include <Kiv/String8.h>
#include <Kiv/Types.h>

namespace Inventory {

class Port : public Kiv::Entity {
 public:
  class KivNboAttrLogSa;

  static constexpr Kiv::AttributeId kDescriptionAttrId = 258;

  explicit Port(Kiv::Name name = Kiv::Name());
  // The type's descriptor (never null).
  static Kiv::KivType* _fwkType();
  Kiv::KivType const* fwkType() const override;
  ~Port() override;

  Kiv::String8 description() const noexcept { return description_; }
  // Stores the description (a shared reference); every string is accepted.
  virtual void descriptionIs(Kiv::String8 v);

  // 258 is "description"; any other identifier is Kiv::Entity's.
  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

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
};

}  // namespace Inventory
