/*
 * Exposes a slot directory through the generic interface, in two directions. Requests enter by the
 * kAttributes table, whose rows lead from an attribute to the function that runs the operation on
 * the directory. Changes leave by the adapter, which hears the directory and passes callbacks to
 * the wrapper, which reports them by attribute identifier. SlotDirAttributes.def is included once
 * per table or callback set, each time under newly defined VANTRO_ macros.
 */
#include "generic/EntityGenericIf.h"

namespace Inventory::Xcvr {

namespace {

namespace eg = internal::entity_generic;

constexpr char kSlotIdName[] = "slotId";

using XcvrSlots = eg::Collection<SlotDir, &SlotDir::xcvrSlotMap, kSlotIdName>;

// The directory's slots: a set creates (or finds) a slot from the
// constructor-argument list (slotId, slotType) and takes no index; every
// other operation is that of a keyed collection keyed by slot identifier.
Kiv::Ptr<Kiv::GenericIf> xcvrSlotOp(SlotDir& dir, eg::OpArgs const& a) {
  if (a.op == eg::Op::kSet) {
    eg::noIndex(a);
    eg::ArgList args(a.value.ptr(), a.name);
    // Read into locals one at a time because the list is positional: C++ leaves the evaluation
    // order of function arguments open, so two next calls inside the xcvrSlotIs call could run
    // swapped.
    Inventory::SlotId const slotId = args.next<Inventory::SlotId>("slotId");
    Kiv::String8 const slotType = args.next<Kiv::String8>("slotType");
    args.end(a.name);
    return eg::wrapValue(dir.xcvrSlotIs(slotId, slotType), a.isConst);
  }
  // The setter place is null because kSet has already returned above.
  return eg::keyedOp<XcvrSlots, &SlotDir::xcvrSlot, nullptr,
                     eg::byKey<Inventory::SlotId>(&SlotDir::xcvrSlotDel)>(dir, a);
}

// Names are pasted together: directory xcvrSlot needs a function xcvrSlotOp and an alias XcvrSlots
// in scope, or its row does not compile.
constexpr eg::AttrRow<SlotDir> kRows[] = {
#define VANTRO_DIRECTORY(Name, name, Key, Id) \
  {SlotDir::k##Name##AttrId, #name, &name##Op, &Name##s::kIterOps},
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  {SlotDir::k##Name##AttrId, #name, &eg::scalarOp<&SlotDir::name, &SlotDir::name##Is>, nullptr},
#include <Inventory/Xcvr/SlotDirAttributes.def>
};

}  // namespace

std::span<SlotDir::GenericIf_::Row const> const SlotDir::GenericIf_::kAttributes = kRows;

// Each row fills one of two callback places: the first for a callback without arguments, the
// second for a keyed collection, whose step also needs the notifiee's kiv member.
SlotDir::GenericIf_::Reactor const SlotDir::GenericIf_::kReactors[] = {
    {kIsNondestructingAttrId, &GenericIf_::onIsNondestructing, nullptr},
#define VANTRO_DIRECTORY(Name, name, Key, Id) \
  {k##Name##AttrId, nullptr,                  \
   &keyedStep<k##Name##AttrId, Key, &SlotDir::NotifieeConst::kiv##Name, &GenericIf_::on##Name>},
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) {k##Name##AttrId, &GenericIf_::on##Name, nullptr},
#include <Inventory/Xcvr/SlotDirAttributes.def>
};

// --- wrapper ----------------------------------------------------------------

SlotDir::GenericIf_::GenericIf_(Kiv::Ptr<SlotDir> const& dir, bool isConst) : EntityWrapper(isConst) {
  attach(dir);
}
SlotDir::GenericIf_::~GenericIf_() = default;

Kiv::Ptr<Kiv::GenericIf> SlotDir::GenericIf_::genericIfListConstructor(
    Kiv::Ptr<Kiv::GenericIf const> const& args) {
  eg::ArgList list(args.ptr(), nullptr);
  Kiv::Name const name = list.next<Kiv::Name>("name");
  list.end("SlotDir");
  // The temporary Ptr from slotDirFactory lives until the end of this statement, so the raw
  // pointer stays valid throughout the genericIf call.
  return Kiv::KivType::genericIf(slotDirFactory(name).ptr(), false);
}

void SlotDir::GenericIf_::handleNotification(Kiv::ActivityConfig* config) {
  handleReactors(config, kReactors);
}

void SlotDir::GenericIf_::onIsNondestructing() { quietChanged(kIsNondestructingAttrId); }
// The keyed form passes on the adapter's kiv member, the same one keyedStep is given in kReactors;
// the unkeyed form reports the attribute as a whole.
#define VANTRO_DIRECTORY(Name, name, Key, Id)                    \
  void SlotDir::GenericIf_::on##Name(Key key) {                  \
    keyedChanged(k##Name##AttrId, kivAdapter()->kiv##Name, key); \
  }                                                              \
  void SlotDir::GenericIf_::on##Name() { onAttribute(k##Name##AttrId); }
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  void SlotDir::GenericIf_::on##Name() { scalarChanged(k##Name##AttrId); }
#include <Inventory/Xcvr/SlotDirAttributes.def>

// --- adapter ----------------------------------------------------------------

using SlotDirAdapter = SlotDir::GenericIf_::GenericIf_Adapter_;

Kiv::Ptr<SlotDirAdapter> SlotDirAdapter::GenericIf_Adapter_Is(Kiv::Ptr<SlotDir> const& dir,
                                                              Kiv::Ptr<SlotDir::GenericIf_> const& wrapper) {
  // create sets the wrapper before the notifier, so a callback raised during registration already
  // has its target.
  return create<GenericIf_Adapter_>(dir, wrapper);
}
SlotDirAdapter::~GenericIf_Adapter_() = default;

void SlotDirAdapter::onIsNondestructing() { forwardTo<&GenericIf_::onIsNondestructing>(); }
// The keyed callback needs its own lambda, since forwardTo takes only callbacks without arguments.
#define VANTRO_DIRECTORY(Name, name, Key, Id)                    \
  void SlotDirAdapter::on##Name(Key key) {                       \
    forward([key](SlotDir::GenericIf_& w) { w.on##Name(key); }); \
  }                                                              \
  void SlotDirAdapter::on##Name() { forwardUnkeyed(SlotDir::k##Name##AttrId); }
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) \
  void SlotDirAdapter::on##Name() { forwardTo<&GenericIf_::on##Name>(); }
#include <Inventory/Xcvr/SlotDirAttributes.def>

}  // namespace Inventory::Xcvr
