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
#include <Inventory/Xcvr/AttrLogEntity.h>
#include <Inventory/Xcvr/LoggedValue.h>
#include <Kiv/String8.h>

#include <type_traits>

namespace Inventory::Xcvr {

class Xcvr : public Inventory::FruBase {
 public:
  class NotifieeConst;
  class Notifiee;
  class GenericIf_;
  class _Type;
  class KivNboAttrLogSa;

  // The transceiver's own attribute identifiers (k<Name>AttrId), from
  // <Inventory/Xcvr/XcvrAttributes.def>; the inherited ones are the base
  // types'.
  enum : Kiv::AttributeId {
#define VANTRO_ATTRIBUTE(Name, name, Id) k##Name##AttrId = Id,
#include <Inventory/Xcvr/XcvrAttributes.def>
  };

  // A transceiver for slot `slotId`, empty EEPROM strings, no parent and no
  // notifiees.
  explicit Xcvr(Inventory::SlotId slotId);
  ~Xcvr() override;

  // The type's descriptor, made on first use (never null).
  static Kiv::KivType* _fwkType();
  // The type's descriptor, as _fwkType().
  Kiv::KivType const* fwkType() const override;
  // The name of attribute `id` ("idEepromContents" for 515); the inherited
  // attributes are named by the base types.
  Kiv::String8 attributeString(Kiv::AttributeId id) const override;
  // A slot holds one transceiver, under no key.
  Kiv::String8 kivChildKey() const override;
  // Attribute-log operations (attrlog/).
#include <Inventory/Xcvr/AttrLogOperations.def>

  // Identity and scalars (the EEPROM strings are stored unchanged, with no
  // content check; one longer than 16 MiB raises Kiv::RangeException
  // "Xcvr::idEepromContents longer than 16777216 bytes not allowed", or the
  // same for idEepromEncoding, and is not stored).
#define VANTRO_IDENTITY(Name, name, Type, Get, Id) \
  /** The slot it was made for, `name`, fixed. */  \
  Get name() const noexcept { return name##_; }
// The compare, the store and the empty-list test are inline, so that an
// unobserved write costs no call; only a change somebody hears goes out of
// line (name##Changed, the change dispatch).
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  /** The transceiver's `name` (attribute `Id`). */         \
  Get name() const noexcept { return name##_; }             \
  /** Sets `name`; a change is told as `on##Name`. */       \
  void name##Is(Type v) {                                   \
    VANTRO_CHECK_LOGGED(Xcvr, name, Log, v);                \
    if (name##_ == v) return;                               \
    name##_ = std::move(v);                                 \
    if (!kivNotifieeList().empty()) name##Changed();        \
  }
#include <Inventory/Xcvr/XcvrAttributes.def>

 private:
  // The attributes' fields, in identifier order (destroyed in reverse).
#define VANTRO_IDENTITY(Name, name, Type, Get, Id) Type name##_;
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  Type name##_{Init};                                       \
  void name##Changed();
#include <Inventory/Xcvr/XcvrAttributes.def>
};

// Observer of a transceiver: the component and unit callbacks it inherits,
// then the transceiver's own.
class Xcvr::NotifieeConst : public Inventory::FruBase::NotifieeConst {
 public:
  // See Inventory::ComponentBase::NotifieeConst::kivNotifieeAs.
  void* kivNotifieeAs(void const* tag) noexcept override;
  static char const kivNotifieeTag;
  using KivTagged = NotifieeConst;

#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  /** Told after `name` changed. */                         \
  virtual void on##Name() {}
#include <Inventory/Xcvr/XcvrAttributes.def>
};

// The mutable-observer variant of Xcvr::NotifieeConst, with the same
// callbacks.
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
