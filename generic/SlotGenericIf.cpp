/*
 * Exposes a slot, its scalars, its child transceiver and its keyed collections through the generic
 * interface. An operation finds its function in kAttributes and runs against the slot; a change in
 * the slot reaches the adapter, then the wrapper while one is attached, and is reported there as a
 * scalar, keyed or whole-attribute change. SlotAttributes.def drives the tables and the callbacks,
 * so the macros defined before each inclusion decide which kinds of attribute take part.
 */
#include <Inventory/Xcvr/Xcvr.h>

#include "generic/EntityGenericIf.h"

namespace Inventory::Xcvr {

namespace {

namespace eg = internal::entity_generic;

// A named array because a string literal cannot be a template argument, and Collection takes the
// index name as one.
constexpr char kKivIndex[] = "kiv_index";

// The collections' generic views, one per keyed collection.
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) \
  using Name##Entries = eg::Collection<Slot, &Slot::name##Map, kKivIndex>;
#include <Inventory/Xcvr/SlotAttributes.def>

// The child transceiver: get, set from the constructor-argument list
// (slotId) through xcvrIs, delete through xcvrDel; no index.
Kiv::Ptr<Kiv::GenericIf> xcvrOp(Slot& slot, eg::OpArgs const& a) {
  // Stands before the switch so that an index is checked for every operation, the unsupported ones
  // included.
  eg::noIndex(a);
  switch (a.op) {
    case eg::Op::kGet:
      return eg::wrapValue(slot.xcvr(), a.isConst);
    // The braces are required: without them the later case labels would jump past the initialised
    // locals, which C++ rejects.
    case eg::Op::kSet: {
      eg::ArgList args(a.value.ptr(), a.name);
      Inventory::SlotId const slotId = args.next<Inventory::SlotId>("slotId");
      // Closing the list comes before xcvrIs, so an exception raised here leaves the slot's
      // transceiver as it was.
      args.end(a.name);
      return eg::wrapValue(slot.xcvrIs(slotId), a.isConst);
    }
    case eg::Op::kDelete:
      return eg::wrapValue(slot.xcvrDel(), a.isConst);
    default:
      // Must not return: nothing follows the switch, and running off the end of a function that
      // returns a value is undefined behaviour.
      eg::unsupported(a);
  }
}

// The macro decides what a row can do. An identity gives scalarOp a getter only, a scalar adds its
// Is mutator, a child names a handwritten function (xcvr gives xcvrOp), and a collection supplies
// getter, setter and deleter to keyedOp. Only collections carry iterator operations.
constexpr eg::AttrRow<Slot> kRows[] = {
#define VANTRO_IDENTITY(Name, name, Type, Get, Id) \
  {Slot::k##Name##AttrId, #name, &eg::scalarOp<&Slot::name>, nullptr},
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  {Slot::k##Name##AttrId, #name, &eg::scalarOp<&Slot::name, &Slot::name##Is>, nullptr},
#define VANTRO_CHILD(Name, name, Type, Id) {Slot::k##Name##AttrId, #name, &name##Op, nullptr},
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id)                       \
  {Slot::k##Name##AttrId, #name,                                                                \
   &eg::keyedOp<Name##Entries, &Slot::name, &Slot::name##Is, eg::byKey<Key>(&Slot::name##Del)>, \
   &Name##Entries::kIterOps},
#include <Inventory/Xcvr/SlotAttributes.def>
};

}  // namespace

// A view, not a copy: kRows has static storage duration, so the span stays valid for the whole
// run.
std::span<Slot::GenericIf_::Row const> const Slot::GenericIf_::kAttributes = kRows;

// Every attribute in identifier order, scalars and collections interleaved.
Slot::GenericIf_::Reactor const Slot::GenericIf_::kReactors[] = {
    {kIsNondestructingAttrId, &GenericIf_::onIsNondestructing, nullptr},
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) {k##Name##AttrId, &GenericIf_::on##Name, nullptr},
#define VANTRO_CHILD(Name, name, Type, Id) {k##Name##AttrId, &GenericIf_::on##Name, nullptr},
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) \
  {k##Name##AttrId, nullptr,                                              \
   &keyedStep<k##Name##AttrId, Key, &Slot::NotifieeConst::kiv##Name, &GenericIf_::on##Name>},
#include <Inventory/Xcvr/SlotAttributes.def>
};

// --- wrapper ----------------------------------------------------------------

Slot::GenericIf_::GenericIf_(Kiv::Ptr<Slot> const& slot, bool isConst) : EntityWrapper(isConst) {
  attach(slot);
}
Slot::GenericIf_::~GenericIf_() = default;

void Slot::GenericIf_::handleNotification(Kiv::ActivityConfig* config) { handleReactors(config, kReactors); }

// Goes through quietChanged, unlike the slot's scalars, which go through scalarChanged.
void Slot::GenericIf_::onIsNondestructing() { quietChanged(kIsNondestructingAttrId); }
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  void Slot::GenericIf_::on##Name() { scalarChanged(k##Name##AttrId); }
// A child has no key, so its replacement or removal is reported just like a scalar's change.
#define VANTRO_CHILD(Name, name, Type, Id) \
  void Slot::GenericIf_::on##Name() { scalarChanged(k##Name##AttrId); }
// Two overloads per collection: with a key, the change concerns one entry and is reported with the
// adapter's kiv member; without one, only the attribute identifier is reported.
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id)                                   \
  void Slot::GenericIf_::on##Name(Key key) { keyedChanged(k##Name##AttrId, kivAdapter()->kiv##Name, key); } \
  void Slot::GenericIf_::on##Name() { onAttribute(k##Name##AttrId); }
#include <Inventory/Xcvr/SlotAttributes.def>

// --- adapter ----------------------------------------------------------------

using SlotAdapter = Slot::GenericIf_::GenericIf_Adapter_;

Kiv::Ptr<SlotAdapter> SlotAdapter::GenericIf_Adapter_Is(Kiv::Ptr<Slot> const& slot,
                                                        Kiv::Ptr<Slot::GenericIf_> const& wrapper) {
  return create<GenericIf_Adapter_>(slot, wrapper);
}
SlotAdapter::~GenericIf_Adapter_() = default;

void SlotAdapter::onIsNondestructing() { forwardTo<&GenericIf_::onIsNondestructing>(); }
// forwardTo goes through forward, which does nothing once the wrapper has cleared its pointer and
// otherwise holds a reference until the callback returns.
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  void SlotAdapter::on##Name() { forwardTo<&GenericIf_::on##Name>(); }
#define VANTRO_CHILD(Name, name, Type, Id) \
  void SlotAdapter::on##Name() { forwardTo<&GenericIf_::on##Name>(); }
// The unkeyed callback calls the wrapper's onAttribute directly, with the same result as going
// through its unkeyed on callback, which does just that.
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) \
  void SlotAdapter::on##Name(Key key) {                                   \
    forward([key](Slot::GenericIf_& w) { w.on##Name(key); });             \
  }                                                                       \
  void SlotAdapter::on##Name() { forwardUnkeyed(Slot::k##Name##AttrId); }
#include <Inventory/Xcvr/SlotAttributes.def>

}  // namespace Inventory::Xcvr
