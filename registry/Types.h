// The module's type descriptors.
//
// One descriptor per type, a Kiv::KivType subclass created on the first
// request (`_fwkType()`) and kept for the rest of the process.  The
// descriptors add no data of their own; they override the runtime's
// factories where their type supports them.
#pragma once

#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>
#include <Kiv/GenericIfEntity.h>
#include <Kiv/KivType.h>

namespace Inventory::Xcvr {

class MboDevice__Type : public Kiv::KivType {
 public:
  MboDevice__Type();
  ~MboDevice__Type() override;
  // Generic wrappers (generic/ValueGenericIf.h), each new, with
  // notifications active and the const flag `isConst`: of the value at `p`
  // (the default value for null); of the value read from `text`
  // (Kiv::strepToValue; its errors pass).  MboDevice has no list
  // constructor: the argument-list form is the base's refusal.
  using Kiv::KivType::genericIf;
  Kiv::Ptr<Kiv::GenericIf> genericIf(void const* p, bool isConst) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::String8 const& text, bool isConst) const override;
};

class XcvrSlotCapabilities::_Type : public Kiv::KivType {
 public:
  _Type();
  ~_Type() override;
  // Generic wrappers (generic/ValueGenericIf.h), each new, with
  // notifications active and the const flag `isConst`: of the value at `p`
  // (the default value for null); of the value an argument list builds
  // (the wrapper's list constructor); of the value read from `text`
  // (Kiv::strepToValue; its errors pass).
  using Kiv::KivType::genericIf;
  Kiv::Ptr<Kiv::GenericIf> genericIf(void const* p, bool isConst) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::GenericIf const* args, bool isConst) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::String8 const& text, bool isConst) const override;
};

class LaneId::_Type : public Kiv::KivType {
 public:
  _Type();
  ~_Type() override;
  // Generic wrappers (generic/ValueGenericIf.h), each new, with
  // notifications active and the const flag `isConst`: of the value at `p`
  // (the default value for null); of the value an argument list builds
  // (the wrapper's list constructor); of the value read from `text`
  // (Kiv::strepToValue; its errors pass).
  using Kiv::KivType::genericIf;
  Kiv::Ptr<Kiv::GenericIf> genericIf(void const* p, bool isConst) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::GenericIf const* args, bool isConst) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::String8 const& text, bool isConst) const override;
};

class ChannelDesc::_Type : public Kiv::KivType {
 public:
  _Type();
  ~_Type() override;
  // Generic wrappers (generic/ValueGenericIf.h), each new, with
  // notifications active and the const flag `isConst`: of the value at `p`
  // (the default value for null); of the value an argument list builds
  // (the wrapper's list constructor); of the value read from `text`
  // (Kiv::strepToValue; its errors pass).
  using Kiv::KivType::genericIf;
  Kiv::Ptr<Kiv::GenericIf> genericIf(void const* p, bool isConst) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::GenericIf const* args, bool isConst) const override;
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::String8 const& text, bool isConst) const override;
};

// The entity descriptors make the entities' generic wrappers:
// genericIf_(p, isConst) wraps p viewed as the entity type (a wrapper of
// null when p is null or of another type), genericIf(text, isConst) the
// entity that the reference text names; each wrapper is switched on.
class Xcvr::_Type : public Kiv::internal::GenericEntityType<Xcvr, Xcvr::GenericIf_> {
 public:
  _Type();
  ~_Type() override;
  // Reads the announced transceiver's slot identifier (unsigned 32-bit;
  // 1 to 1024, else the range exception before anything else happens) and
  // returns a new, unattached Xcvr.
  Kiv::Ptr<Kiv::Entity> newEntity(Kiv::Ptr<Kiv::NboAttrLog::In> const& in,
                                  Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags, unsigned int value,
                                  Kiv::PtrInterface* context) const override;
};

class Slot::_Type : public Kiv::internal::GenericEntityType<Slot, Slot::GenericIf_> {
 public:
  _Type();
  ~_Type() override;
  // Reads the announced slot's identifier (checked as for Xcvr, before the
  // slot type is read) and its slot type; returns a new, unattached Slot.
  Kiv::Ptr<Kiv::Entity> newEntity(Kiv::Ptr<Kiv::NboAttrLog::In> const& in,
                                  Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags, unsigned int value,
                                  Kiv::PtrInterface* context) const override;
  // For "xcvr": the transceiver's adapter on `out`, attached through the
  // adapter of its parent slot on `out` (which writes its child record),
  // with the slot adapter's notification flags less bit 10.  Null when the
  // slot has no adapter on `out`; a child that is not a transceiver placed
  // in a slot raises Kiv::InternalException.  Other attributes are
  // Kiv::Entity's.
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const& attr,
                                                        Kiv::Ptr<Kiv::PtrInterface> const& child,
                                                        Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const override;
};

class SlotDir::_Type : public Kiv::internal::GenericEntityType<SlotDir, SlotDir::GenericIf_> {
 public:
  _Type();
  ~_Type() override;
  using GenericEntityType::genericIf;
  // A wrapper of the directory built from the argument list (name) by
  // SlotDir::GenericIf_::genericIfListConstructor, with the const flag
  // `isConst`, switched on.
  Kiv::Ptr<Kiv::GenericIf> genericIf(Kiv::GenericIf const* args, bool isConst) const override;
  // A new directory named `name`; `dir` is not used.
  Kiv::Ptr<Kiv::Entity> newEntity(Kiv::Name const& name, Kiv::Dir* dir) const override;
  // Reads the announced directory's name; returns a new SlotDir.
  Kiv::Ptr<Kiv::Entity> newEntity(Kiv::Ptr<Kiv::NboAttrLog::In> const& in,
                                  Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags, unsigned int value,
                                  Kiv::PtrInterface* context) const override;
  // As Slot::_Type's, for "xcvrSlot" and a slot filed in a directory.
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> childAttrLogIs(Kiv::Ptr<Kiv::KivAttr const> const& attr,
                                                        Kiv::Ptr<Kiv::PtrInterface> const& child,
                                                        Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const override;
};

// Declares the module's schema to the runtime's introspection reactor, once
// per process: a call after a run that started declaring does nothing; a
// call while the reactor is not ready does nothing and leaves the next
// call to try again.
void kivInitVantro();
// Whether kivInitVantro() has started declaring (never reset).
bool kivVantroSchemaDeclared() noexcept;

}  // namespace Inventory::Xcvr
