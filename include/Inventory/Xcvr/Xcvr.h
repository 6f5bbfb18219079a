// Inventory::Xcvr::Xcvr: the transceiver module placed in a slot.
//
// A field-replaceable unit (Inventory::FruBase) that also knows the slot it
// sits in and carries the raw contents and encoding of its identification
// EEPROM.  Held through Kiv::Ptr<Xcvr>; made by its slot (Slot::xcvrIs) or
// by the type's factory when a peer announces one.  While placed its parent
// is the slot and its parent attribute identifier 264.
//
// Notification: the transceiver's notifiees live in the inherited component
// list; its own changes reach only those that are Xcvr::NotifieeConst.
// Same change rule as every entity: equal writes tell nobody; changes are
// stored, then told.
#pragma once

#include <Inventory/FruBase.h>
#include <Inventory/SlotId.h>
#include <Kiv/String8.h>

namespace Inventory::Xcvr {

class Xcvr : public Inventory::FruBase {
 public:
  class NotifieeConst;
  class Notifiee;
  class GenericIf_;
  class _Type;
  class KivNboAttrLogSa;

  enum : Kiv::AttributeId {
    kSlotIdAttrId = 514,
    kIdEepromContentsAttrId = 515,
    kIdEepromEncodingAttrId = 516,
  };

  explicit Xcvr(Inventory::SlotId slotId);
  ~Xcvr() override;

  // The type's descriptor, made on first use (never null).
  static Kiv::KivType* _fwkType();
  Kiv::KivType const* fwkType() const override;
  Kiv::String8 attributeString(Kiv::AttributeId id) const override;
  // A slot holds one transceiver, under no key.
  Kiv::String8 kivChildKey() const override;
  bool kivHasAttrLogInterface() const override;
  // Attribute-log adapters (attrlog/): the adapter on `out` (the const form
  // calls the other); the adapter sharing `other`'s message channel; the
  // find-or-attach of the adapter on `out` (a null `out` raises the range
  // exception "null ValidPtr"); the removal of its registration from
  // `out`'s demultiplexer (the adapter is returned, not destroyed).
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSa(
      Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) const override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaForMsgChannel(
      Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const& other) const override;
  Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaIs(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags,
                                                                unsigned int value,
                                                                Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                                Kiv::PtrInterface* msgChannelEntry) override;
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaDel(
      Kiv::Ptr<Kiv::NboAttrLog::Out const> const& out) override;

  Inventory::SlotId slotId() const noexcept { return slotId_; }
  Kiv::String8 const& idEepromContents() const noexcept { return idEepromContents_; }
  Kiv::String8 const& idEepromEncoding() const noexcept { return idEepromEncoding_; }
  // Stored unchanged: no length or content check.
  void idEepromContentsIs(Kiv::String8 v);
  void idEepromEncodingIs(Kiv::String8 v);

 private:
  Inventory::SlotId slotId_;
  Kiv::String8 idEepromContents_;
  Kiv::String8 idEepromEncoding_;
};

// Observer of a transceiver: the component and unit callbacks it inherits,
// then the transceiver's own.
class Xcvr::NotifieeConst : public Inventory::FruBase::NotifieeConst {
 public:
  virtual void onIdEepromContents() {}
  virtual void onIdEepromEncoding() {}
};

class Xcvr::Notifiee : public Xcvr::NotifieeConst {
 public:
  ~Notifiee() override;
};

// Reads a reference to a Xcvr in its text form (None, or the quoted path of
// the entity, see <Kiv/EntityText.h>).  A path naming no entity raises
// Kiv::RangeException; one naming an entity of another type, the runtime's
// cannot-convert error.
Kiv::Ptr<Xcvr> sequenceToValue(Kiv::String8::IteratorConst& it, Kiv::String8::IteratorConst const& end,
                               Kiv::Ptr<Xcvr>*);

}  // namespace Inventory::Xcvr
