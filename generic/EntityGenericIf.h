// The generic wrappers of the module's entities and their reactors:
//
//   Slot::GenericIf_        Slot::GenericIf_::GenericIf_Adapter_
//   SlotDir::GenericIf_     SlotDir::GenericIf_::GenericIf_Adapter_
//   Xcvr::GenericIf_        Xcvr::GenericIf_::GenericIf_Adapter_
//
// A wrapper gives scripting layers access to its entity's attributes by
// identifier (attributeOp), iterates its keyed collections, and reports
// every change of the entity to generic observers as onAttribute(id) or
// onAttribute(id, key wrapper).  Every operation goes through the entity's
// own accessors and mutators, so checks and notifications are those of a
// direct call.
//
// Attribute operations, per kind of attribute of the entity's attribute
// list (<Inventory/Xcvr/*Attributes.def>, which names every attribute and
// its identifier): an identity is read (get); a scalar is read and
// written (get, set); the child is read, set from the argument list of its
// construction arguments (xcvrIs) and deleted; a keyed collection answers
// get, count, version, contains, set and delete by key (a set of a port
// with a null value removes the entry), the directory's set taking the
// slot's construction arguments instead (xcvrSlotIs).  Common rules: a
// mutating operation (128 to 255) on a const wrapper raises the const
// exception first; scalar and child attributes take no index, a non-null
// operand raising the bad-index exception with the attribute's name;
// collections read their key from the operand, a null one raising the type
// exception "kiv_index" (Slot) or "slotId" (SlotDir); a set with a null
// value raises the type exception with the attribute's name; an operation
// not listed raises the operation-not-supported exception (name,
// operation, false); gets and removals answer new wrappers with this
// wrapper's const flag, sets null.  Any other identifier goes to
// Kiv::GenericIfEntity::attributeOp, for the transceiver (and every
// iterator operation of it) to the generic interface of Inventory::FruBase
// (baseGenericIf()).
//
// On a wrapper of no entity, every attribute operation of an attribute
// of the list (and, for Xcvr, of an inherited component or unit attribute)
// raises the range exception "null ValidPtr"; iterators stand at the end.
//
// Iteration of the keyed collections runs in collection order and survives
// insertion and removal (Kiv::internal::GenericMapIteration); keys are
// always const wrappers, values carry the wrapper's const flag.  Other
// attributes get the runtime's defaults.
//
// voidPtrIs gives the entity for the descriptors of its own type, of its
// base types (Xcvr: Inventory::FruBase, Inventory::ComponentBase), of
// Kiv::Entity and of Kiv::PtrInterface; any other raises the type
// exception with the type's name ("Slot", "SlotDir", "Xcvr").
//
// Generic reactors: the wrapper owns its reactor, a GenericIf_Adapter_
// registered on the entity (after the attribute-log adapters' notifiees, in
// registration order).  Each
// entity callback becomes the wrapper's callback of the same name, which
// offers the change to the runtime (kivOnAttribute: deferred changes are
// delivered later by handleNotification) and otherwise calls onAttribute.
// A change of isNondestructing reports nothing.
//
// Lifetime: a wrapper holds its entity (counted, unless made a weak
// reference) and its reactor; the reactor holds the entity weakly and the
// wrapper by a raw pointer that the wrapper's destruction clears.
//
// Threads: a wrapper, its reactor and its iterators are used on the thread
// that owns the entity.
#pragma once

#include <Inventory/GenericIf.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>

#include "generic/EntityWrapper.h"

namespace Inventory::Xcvr {

class Slot::GenericIf_ : public internal::entity_generic::EntityWrapper<Slot::GenericIf_, Slot> {
 public:
  class GenericIf_Adapter_;

  // A wrapper of `slot` (may be null), attached through its adapter.
  GenericIf_(Kiv::Ptr<Slot> const& slot, bool isConst);
  ~GenericIf_() override;

  // Delivers a deferred change: a scalar's callback, a collection's key
  // state, or every attribute in identifier order for the pending
  // identifiers -1 and -2 (-2: every collection unkeyed).
  void handleNotification(Kiv::ActivityConfig* config) override;

  // Generic callbacks, called by the adapter: one per scalar and child, a
  // keyed and an unkeyed one per collection
  // (<Inventory/Xcvr/SlotAttributes.def>).
  void onIsNondestructing();
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) void on##Name();
#define VANTRO_CHILD(Name, name, Type, Id) void on##Name();
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) \
  void on##Name(Key key);                                                 \
  void on##Name();
#include <Inventory/Xcvr/SlotAttributes.def>

 private:
  friend EntityWrapper;
  static std::span<Row const> const kAttributes;
  static Reactor const kReactors[];
};

class Slot::GenericIf_::GenericIf_Adapter_
    : public internal::entity_generic::GenericReactor<Slot::GenericIf_, Slot::Notifiee> {
 public:
  // A new adapter registered (weakly) on `slot`, reporting to `wrapper`.
  static Kiv::Ptr<GenericIf_Adapter_> GenericIf_Adapter_Is(Kiv::Ptr<Slot> const& slot,
                                                           Kiv::Ptr<Slot::GenericIf_> const& wrapper);
  ~GenericIf_Adapter_() override;

  void onIsNondestructing() override;
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) void on##Name() override;
#define VANTRO_CHILD(Name, name, Type, Id) void on##Name() override;
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) \
  void on##Name(Key key) override;                                        \
  void on##Name() override;
#include <Inventory/Xcvr/SlotAttributes.def>
};

class SlotDir::GenericIf_ : public internal::entity_generic::EntityWrapper<SlotDir::GenericIf_, SlotDir> {
 public:
  class GenericIf_Adapter_;

  GenericIf_(Kiv::Ptr<SlotDir> const& dir, bool isConst);
  ~GenericIf_() override;

  // A new directory from the argument list (name): the argument must be a
  // Kiv::GenericIf::List_ (else the type exception
  // "Kiv::GenericIf::List_"); a missing or null name raises the type
  // exception "name", more elements the unknown-argument exception
  // "SlotDir".  Made by slotDirFactory; the result is modifiable.
  static Kiv::Ptr<Kiv::GenericIf> genericIfListConstructor(Kiv::Ptr<Kiv::GenericIf const> const& args);

  void handleNotification(Kiv::ActivityConfig* config) override;

  // One callback per scalar, a keyed and an unkeyed one for the slots
  // (<Inventory/Xcvr/SlotDirAttributes.def>).
  void onIsNondestructing();
#define VANTRO_DIRECTORY(Name, name, Key, Id) \
  void on##Name(Key key);                     \
  void on##Name();
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) void on##Name();
#include <Inventory/Xcvr/SlotDirAttributes.def>

 private:
  friend EntityWrapper;
  static std::span<Row const> const kAttributes;
  static Reactor const kReactors[];
};

class SlotDir::GenericIf_::GenericIf_Adapter_
    : public internal::entity_generic::GenericReactor<SlotDir::GenericIf_, SlotDir::Notifiee> {
 public:
  static Kiv::Ptr<GenericIf_Adapter_> GenericIf_Adapter_Is(Kiv::Ptr<SlotDir> const& dir,
                                                           Kiv::Ptr<SlotDir::GenericIf_> const& wrapper);
  ~GenericIf_Adapter_() override;

  void onIsNondestructing() override;
#define VANTRO_DIRECTORY(Name, name, Key, Id) \
  void on##Name(Key key) override;            \
  void on##Name() override;
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) void on##Name() override;
#include <Inventory/Xcvr/SlotDirAttributes.def>
};

class Xcvr::GenericIf_
    : public internal::entity_generic::EntityWrapper<
          Xcvr::GenericIf_, Xcvr,
          internal::entity_generic::BaseTypeWrapper<Inventory::FruBase, Inventory::ComponentBase>> {
 public:
  class GenericIf_Adapter_;

  GenericIf_(Kiv::Ptr<Xcvr> const& xcvr, bool isConst);
  ~GenericIf_() override;

  void handleNotification(Kiv::ActivityConfig* config) override;

  // One callback per attribute the transceiver reports, in identifier
  // order (<Inventory/Xcvr/XcvrAttributes.def>), a keyed and an unkeyed
  // one for the inherited deviation collection.
  void onIsNondestructing();
#define VANTRO_BASE_SCALAR(Name, name, Owner) void on##Name();
#define VANTRO_BASE_COLLECTION(Name, name, Owner, Key) \
  void on##Name(Key key);                              \
  void on##Name();
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) void on##Name();
#include <Inventory/Xcvr/XcvrAttributes.def>

 private:
  // The deferred step of the deviation collection, whose key state lives
  // in the inventory base library's notifiee.
  static void deviationStep(GenericIf_& w, bool unkeyed);

  friend EntityWrapper;
  static std::span<Row const> const kAttributes;
  static Reactor const kReactors[];
};

class Xcvr::GenericIf_::GenericIf_Adapter_
    : public internal::entity_generic::GenericReactor<Xcvr::GenericIf_, Xcvr::Notifiee> {
 public:
  static Kiv::Ptr<GenericIf_Adapter_> GenericIf_Adapter_Is(Kiv::Ptr<Xcvr> const& xcvr,
                                                           Kiv::Ptr<Xcvr::GenericIf_> const& wrapper);
  ~GenericIf_Adapter_() override;

  void onIsNondestructing() override;
#define VANTRO_BASE_SCALAR(Name, name, Owner) void on##Name() override;
#define VANTRO_BASE_COLLECTION(Name, name, Owner, Key) \
  void on##Name(Key key) override;                     \
  void on##Name() override;
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) void on##Name() override;
#include <Inventory/Xcvr/XcvrAttributes.def>
};

}  // namespace Inventory::Xcvr
