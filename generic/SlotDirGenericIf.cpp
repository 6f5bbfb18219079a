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
    Inventory::SlotId const slotId = args.next<Inventory::SlotId>("slotId");
    Kiv::String8 const slotType = args.next<Kiv::String8>("slotType");
    args.end(a.name);
    return eg::wrapValue(dir.xcvrSlotIs(slotId, slotType), a.isConst);
  }
  return eg::keyedOp<XcvrSlots, &SlotDir::xcvrSlot, nullptr,
                     eg::byKey<Inventory::SlotId>(&SlotDir::xcvrSlotDel)>(dir, a);
}

constexpr eg::AttrRow<SlotDir> kRows[] = {
    {SlotDir::kXcvrSlotAttrId, "xcvrSlot", &xcvrSlotOp, &XcvrSlots::kIterOps},
    {SlotDir::kXumAttrId, "xum", &eg::scalarOp<&SlotDir::xum, &SlotDir::xumIs>, nullptr},
};

}  // namespace

std::span<SlotDir::GenericIf_::Row const> const SlotDir::GenericIf_::kAttributes = kRows;

SlotDir::GenericIf_::Reactor const SlotDir::GenericIf_::kReactors[] = {
    {kIsNondestructingAttrId, &GenericIf_::onIsNondestructing, nullptr},
    {kXcvrSlotAttrId, nullptr,
     &keyedStep<kXcvrSlotAttrId, Inventory::SlotId, &SlotDir::NotifieeConst::kivXcvrSlot,
                &GenericIf_::onXcvrSlot>},
    {kXumAttrId, &GenericIf_::onXum, nullptr},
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
  return Kiv::KivType::genericIf(slotDirFactory(name).ptr(), false);
}

void SlotDir::GenericIf_::handleNotification(Kiv::ActivityConfig* config) {
  handleReactors(config, kReactors);
}

void SlotDir::GenericIf_::onIsNondestructing() { quietChanged(kIsNondestructingAttrId); }
void SlotDir::GenericIf_::onXcvrSlot(Inventory::SlotId key) {
  keyedChanged(kXcvrSlotAttrId, kivAdapter()->kivXcvrSlot, key);
}
void SlotDir::GenericIf_::onXcvrSlot() { onAttribute(kXcvrSlotAttrId); }
void SlotDir::GenericIf_::onXum() { scalarChanged(kXumAttrId); }

// --- adapter ----------------------------------------------------------------

using SlotDirAdapter = SlotDir::GenericIf_::GenericIf_Adapter_;

Kiv::Ptr<SlotDirAdapter> SlotDirAdapter::GenericIf_Adapter_Is(Kiv::Ptr<SlotDir> const& dir,
                                                              Kiv::Ptr<SlotDir::GenericIf_> const& wrapper) {
  return create<GenericIf_Adapter_>(dir, wrapper);
}
SlotDirAdapter::~GenericIf_Adapter_() = default;

void SlotDirAdapter::onIsNondestructing() { forwardTo<&GenericIf_::onIsNondestructing>(); }
void SlotDirAdapter::onXcvrSlot(Inventory::SlotId key) {
  forward([key](SlotDir::GenericIf_& w) { w.onXcvrSlot(key); });
}
void SlotDirAdapter::onXcvrSlot() { forwardUnkeyed(SlotDir::kXcvrSlotAttrId); }
void SlotDirAdapter::onXum() { forwardTo<&GenericIf_::onXum>(); }

}  // namespace Inventory::Xcvr
