#include "registry/Types.h"

#include <Inventory/FruBase.h>
#include <Kiv/Text.h>

#include <type_traits>

#include "attrlog/SlotDirAttrLog.h"
#include "attrlog/XcvrAttrLog.h"
#include "generic/EntityGenericIf.h"
#include "generic/ValueGenericIf.h"
#include "registry/SchemaDeclaration.h"
#include "schema/Schema.h"

namespace Inventory::Xcvr {

namespace {

// The module's descriptors by TypeIndex, null until made.
Kiv::KivType* gDescriptors[schema::kTypeCount] = {};

// The creation rule shared by every descriptor: return the descriptor when
// it exists; otherwise give the schema routine its chance (its first
// complete run asks for every descriptor, and those nested requests come
// back here and create them); if the descriptor still does not exist,
// create it, mark it nondestructing and, for an entity type, append it to
// its base type's derived-type queue.  Descriptors are never freed: their
// birth reference is deliberately kept by gDescriptors.
template <class Descriptor>
Kiv::KivType* descriptor(schema::TypeIndex index, Kiv::KivType* (*base)()) {
  Kiv::KivType*& slot = gDescriptors[static_cast<std::size_t>(index)];
  if (slot) return slot;
  kivInitVantro();
  if (slot) return slot;
  auto* d = new Descriptor();
  slot = d;
  d->isNondestructingIs(true);
  if (base) base()->derivedTypeQEnq(Kiv::Ptr<Kiv::KivType>(d));
  return d;
}

Kiv::KivType* fruBaseType() { return Inventory::FruBase::_fwkType(); }
Kiv::KivType* entityType() { return Kiv::Entity::_fwkType(); }

constexpr Kiv::KivType::KivTypeFlags kNoFlags{};

// An announced slot identifier, checked before anything else is read.
Inventory::SlotId readSlotId(Kiv::NboAttrLog::In& in) { return Inventory::SlotId(in.nextU32()); }

}  // namespace

Xcvr::_Type::_Type() : GenericEntityType("Xcvr", nullptr, fruBaseType(), kNoFlags) {}
Xcvr::_Type::~_Type() = default;
Slot::_Type::_Type() : GenericEntityType("Slot", nullptr, entityType(), kNoFlags) {}
Slot::_Type::~_Type() = default;
SlotDir::_Type::_Type() : GenericEntityType("SlotDir", nullptr, entityType(), kNoFlags) {}
SlotDir::_Type::~_Type() = default;

using schema::TypeIndex;
Kiv::KivType* _fwkType_MboDevice() { return descriptor<MboDevice__Type>(TypeIndex::MboDevice, nullptr); }
Kiv::KivType* XcvrSlotCapabilities::_fwkType() {
  return descriptor<_Type>(TypeIndex::XcvrSlotCapabilities, nullptr);
}
Kiv::KivType* LaneId::_fwkType() { return descriptor<_Type>(TypeIndex::LaneId, nullptr); }
Kiv::KivType* ChannelDesc::_fwkType() { return descriptor<_Type>(TypeIndex::ChannelDesc, nullptr); }
Kiv::KivType* Xcvr::_fwkType() { return descriptor<_Type>(TypeIndex::Xcvr, fruBaseType); }
Kiv::KivType* Slot::_fwkType() { return descriptor<_Type>(TypeIndex::Slot, entityType); }
Kiv::KivType* SlotDir::_fwkType() { return descriptor<_Type>(TypeIndex::SlotDir, entityType); }

Kiv::KivType const* fwkType(MboDevice) { return _fwkType_MboDevice(); }
Kiv::KivType const* XcvrSlotCapabilities::fwkType() const { return _fwkType(); }
Kiv::KivType const* LaneId::fwkType() const { return _fwkType(); }
Kiv::KivType const* ChannelDesc::fwkType() const { return _fwkType(); }
Kiv::KivType const* Xcvr::fwkType() const { return _fwkType(); }
Kiv::KivType const* Slot::fwkType() const { return _fwkType(); }
Kiv::KivType const* SlotDir::fwkType() const { return _fwkType(); }

// --- the value descriptors' wrappers ----------------------------------------

namespace internal {
namespace {

// A new wrapper of `v` (generic/ValueGenericIf.h).
template <class V>
Kiv::Ptr<Kiv::GenericIf> wrapperOf(V v, bool isConst) {
  if constexpr (std::is_same_v<V, MboDevice>) {
    return MboDevice_GenericIf_Is(v, isConst);
  } else {
    return V::GenericIf_::GenericIf_Is(v, isConst);
  }
}

}  // namespace

template <class V, schema::TypeIndex kIndex>
Kiv::Ptr<Kiv::GenericIf> ValueType<V, kIndex>::genericIf(void const* p, bool isConst) const {
  return wrapperOf(p ? *static_cast<V const*>(p) : V{}, isConst);
}
template <class V, schema::TypeIndex kIndex>
Kiv::Ptr<Kiv::GenericIf> ValueType<V, kIndex>::genericIf(Kiv::GenericIf const* args, bool isConst) const {
  if constexpr (std::is_same_v<V, MboDevice>) {
    return Kiv::KivType::genericIf(args, isConst);
  } else {
    return wrapperOf(V::GenericIf_::valueOfList(args), isConst);
  }
}
template <class V, schema::TypeIndex kIndex>
Kiv::Ptr<Kiv::GenericIf> ValueType<V, kIndex>::genericIf(Kiv::String8 const& text, bool isConst) const {
  return wrapperOf(Kiv::strepToValue(text, static_cast<V*>(nullptr)), isConst);
}

template class ValueType<MboDevice, schema::TypeIndex::MboDevice>;
template class ValueType<XcvrSlotCapabilities, schema::TypeIndex::XcvrSlotCapabilities>;
template class ValueType<LaneId, schema::TypeIndex::LaneId>;
template class ValueType<ChannelDesc, schema::TypeIndex::ChannelDesc>;

}  // namespace internal

// --- the entity descriptors' factories --------------------------------------

Kiv::Ptr<Kiv::Entity> Xcvr::_Type::newEntity(Kiv::Ptr<Kiv::NboAttrLog::In> const& in,
                                             Kiv::PtrInterface::NotifieeConst::Kiv_BitSet, unsigned int,
                                             Kiv::PtrInterface*) const {
  Inventory::SlotId slotId = readSlotId(*in);
  return Kiv::make<Xcvr>(slotId);
}

Kiv::Ptr<Kiv::Entity> Slot::_Type::newEntity(Kiv::Ptr<Kiv::NboAttrLog::In> const& in,
                                             Kiv::PtrInterface::NotifieeConst::Kiv_BitSet, unsigned int,
                                             Kiv::PtrInterface*) const {
  Inventory::SlotId slotId = readSlotId(*in);
  Kiv::String8 slotType = in->nextString();
  return Kiv::make<Slot>(slotId, std::move(slotType));
}

Kiv::Ptr<Kiv::Entity> SlotDir::_Type::newEntity(Kiv::Name const& name, Kiv::Dir*) const {
  return Kiv::make<SlotDir>(name);
}

Kiv::Ptr<Kiv::Entity> SlotDir::_Type::newEntity(Kiv::Ptr<Kiv::NboAttrLog::In> const& in,
                                                Kiv::PtrInterface::NotifieeConst::Kiv_BitSet, unsigned int,
                                                Kiv::PtrInterface*) const {
  Kiv::Name name(in->nextString());
  return Kiv::make<SlotDir>(name);
}

Kiv::Ptr<Kiv::GenericIf> SlotDir::_Type::genericIf(Kiv::GenericIf const* args, bool isConst) const {
  Kiv::Ptr<Kiv::GenericIf> w =
      SlotDir::GenericIf_::genericIfListConstructor(Kiv::Ptr<Kiv::GenericIf const>(args));
  if (isConst) {
    // The list constructor's wrapper is modifiable; wrap the new directory again.
    auto* dir = static_cast<SlotDir*>(w->voidPtrIs(Kiv::Ptr<Kiv::KivType const>(this)));
    w = genericIf_(dir, true);
  }
  w->hasNotificationActiveIs(true);
  return w;
}

namespace {

// The child adapter of `child` (a ChildT whose parent is a ParentT) on
// `out`, attached through the parent's adapter on `out` with that
// adapter's notification flags less bit 10 (noChildInherit).
template <class ParentT, class ChildT, class AttachFn>
Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> attachChild(Kiv::Ptr<Kiv::PtrInterface> const& child,
                                                   Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                   AttachFn&& attach, char const* what) {
  using Bits = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet;
  auto* c = dynamic_cast<ChildT*>(child.ptr());
  auto* parent = c ? dynamic_cast<ParentT*>(c->parent()) : nullptr;
  if (!parent) Kiv::throwInternalException(Kiv::String8(what));
  auto sa = Kiv::ptr_cast<typename ParentT::KivNboAttrLogSa>(
      parent->kivNboAttrLogSa(Kiv::Ptr<Kiv::NboAttrLog::Out const>(out.ptr())));
  // A parent that is not mounted on this log has no adapter to hand the
  // child on from: nothing is attached.
  if (!sa) return nullptr;
  Bits const flags(sa->kiv_bitSet().value() & Bits::kNotificationMask & ~(1u << 10));
  return attach(*sa, flags, Kiv::Ptr<ChildT>(c));
}

}  // namespace

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Slot::_Type::childAttrLogIs(
    Kiv::Ptr<Kiv::KivAttr const> const& attr, Kiv::Ptr<Kiv::PtrInterface> const& child,
    Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const {
  if (!attr || attr->name() != Kiv::Name("xcvr"))
    return Kiv::Entity::_fwkType()->childAttrLogIs(attr, child, out);
  return attachChild<Slot, Xcvr>(
      child, out,
      [&](Slot::KivNboAttrLogSa& sa, Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags,
          Kiv::Ptr<Xcvr> const& x) {
        return Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>(
            sa.xcvrNboAttrLogAdapterIs(flags, x, 1, out, sa.msgChannelEntry()));
      },
      "childAttrLogIs: the child is not a transceiver placed in a slot");
}

Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> SlotDir::_Type::childAttrLogIs(
    Kiv::Ptr<Kiv::KivAttr const> const& attr, Kiv::Ptr<Kiv::PtrInterface> const& child,
    Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const {
  if (!attr || attr->name() != Kiv::Name("xcvrSlot")) {
    return Kiv::Entity::_fwkType()->childAttrLogIs(attr, child, out);
  }
  return attachChild<SlotDir, Slot>(
      child, out,
      [&](SlotDir::KivNboAttrLogSa& sa, Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags,
          Kiv::Ptr<Slot> const& s) {
        return Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>(
            sa.xcvrSlotNboAttrLogAdapterIs(flags, s, 1, out, sa.msgChannelEntry()));
      },
      "childAttrLogIs: the child is not a slot filed in a directory");
}

Kiv::Ptr<SlotDir> slotDirFactory(Kiv::Name name) { return Kiv::make<SlotDir>(std::move(name)); }

}  // namespace Inventory::Xcvr
