// The inventory base library's generic interface: wrappers of its entities
// (Inventory::ComponentBase, Inventory::FruBase, Inventory::Port) and of
// its value types (Inventory::SlotId, Inventory::Requirement, Cell::CellId,
// Fru::GenerationId).
//
// Reach them through the descriptors: ComponentBase::_fwkType(),
// FruBase::_fwkType() and Port::_fwkType() make entity wrappers with
// genericIf_(entity, isConst) (and Kiv::KivType::genericIf(entity,
// isConst)) and from an entity reference text with genericIf(text,
// isConst); the value descriptors make value wrappers with genericIf(&value,
// isConst), genericIf(argument list, isConst) and genericIf(text, isConst).
//
// Types derived from FruBase (a module's transceiver, for example) hand
// every inherited attribute and every iterator operation to the wrapper of
// their base type, Kiv::GenericIfPtrInterface::baseGenericIf(), which for a
// descriptor derived from FruBase's is a FruBase_GenericIf_ on the same
// entity.
//
// Attribute operations of the entity wrappers.  Common rules: a mutating
// operation (128 to 255) on a const wrapper raises the const exception
// "attempting to modify a const instance" before anything else; scalar
// attributes take no index (a non-null operand raises the bad-index
// exception with the attribute's name); a set with a null value raises the
// type exception with the attribute's name; a value of another type is
// refused by its voidPtrIs; an operation an attribute does not list raises
// the operation-not-supported exception (name, operation, false); a get
// returns a new wrapper carrying this wrapper's const flag; a set returns
// null.  Every change goes through the entity's own mutator, so checks and
// notifications are those of a direct call.
//
//   ComponentBase_GenericIf_
//     258..266 description, modelName, vendorType, hardwareRev, firmwareRev,
//              serialNum, mfgName, mfgDate, api: Kiv::Builtin<Kiv::String8>;
//              get, set
//     267      requirement: Inventory::Requirement wrapper; get, set
//     268      uNum: Kiv::Builtin<unsigned short>; get, set
//   FruBase_GenericIf_ (and everything of ComponentBase_GenericIf_)
//     386      kvn: Kiv::Builtin<Kiv::String8>; get, set
//     387      deviation, keyed by Kiv::Builtin<Kiv::String8> (a null operand
//              raises the type exception "kiv_index"), values
//              Kiv::Builtin<bool>:
//                get (0)       the value filed under the key, false if none
//                count (1)     Kiv::Builtin<unsigned int>, the entries
//                version (2)   Kiv::Builtin<unsigned int>, the collection's
//                              modification counter
//                contains (3)  Kiv::Builtin<bool>
//                set (128)     deviationIs(key, value)
//                delete (129)  deviationDel(key); the removed value (false
//                              when there was none)
//              count and version take no key (the operand is ignored).
//     388      component: Kiv::Builtin<Kiv::Name>, the component child's
//              name ("" for none); set: componentIs(name, current
//              directory), an empty name removing the child
//              (componentDel); delete: componentDel(), returning the
//              removed child's name
//     389      managingCellId: Cell::CellId wrapper; get, set
//     390      sliceId: Kiv::Builtin<Kiv::String8>; get, set
//     391      valid: Kiv::Builtin<bool>; get, set
//     392      generationId: Fru::GenerationId wrapper; get, set
//     iteration of 387: keys Kiv::Builtin<Kiv::String8> (always const),
//     values Kiv::Builtin<bool> (with this wrapper's const flag), in
//     collection order, surviving insertion and removal (see
//     Kiv::internal::GenericMapIteration); attributeIteratorKeyConst with a
//     null key raises the type exception "kiv_index".
//   Port_GenericIf_
//     258      description: Kiv::Builtin<Kiv::String8>; get, set
// Any other attribute goes to Kiv::GenericIfEntity's defaults.
//
// Value wrappers (Kiv::internal::GenericValue): attribute 0 is the whole
// value (get, set from a wrapper of the same type, equals, differs,
// is-default), attribute 1 "value" its number (get as, and set from, a
// Kiv::Builtin of the number type, checked as the type's constructor
// checks: SlotId 1 to 1024, Requirement 0 to 3).  Text forms: the number
// (SlotId, CellId, GenerationId); the quoted enumerator name for
// Requirement ('required'); reading checks the range likewise.  List
// construction: no element gives the default, one Kiv::Builtin of the
// number type that value, more the unknown-argument exception with the
// type's name.
#pragma once

#include <Inventory/ComponentBase.h>
#include <Inventory/FruBase.h>
#include <Inventory/Port.h>
#include <Inventory/Requirement.h>
#include <Inventory/SlotId.h>
#include <Kiv/GenericIfEntity.h>

namespace Inventory {

class ComponentBase_GenericIf_ : public Kiv::GenericIfEntity {
 public:
  // A wrapper of `component` (may be null), holding it by a counted
  // reference.
  ComponentBase_GenericIf_(Kiv::Ptr<ComponentBase> const& component, bool isConst);
  ~ComponentBase_GenericIf_() override;

  // The wrapped component, or null.
  Kiv::Ptr<ComponentBase> obj() const;

  Kiv::KivType const* type() const override;
  // The component for the descriptors of ComponentBase, Kiv::Entity and
  // Kiv::PtrInterface;
  // otherwise the type exception "ComponentBase".
  void* voidPtrIs(Kiv::Ptr<Kiv::KivType const> const& type) const override;
  Kiv::Ptr<GenericIf> attributeOp(AttributeOp const& op, Kiv::Ptr<GenericIf const> const& operand,
                                  Kiv::Ptr<GenericIf> const& value) override;
  using GenericIf::clone;
  Kiv::Ptr<GenericIf> clone() override;

 protected:
  // The component-attribute half of attributeOp, for derived wrappers
  // whose entity is (at least) a ComponentBase: handles 258..268 on `c`
  // and hands anything else to Kiv::GenericIfEntity::attributeOp.
  Kiv::Ptr<GenericIf> componentAttributeOp(ComponentBase* c, AttributeOp const& op,
                                           Kiv::Ptr<GenericIf const> const& operand,
                                           Kiv::Ptr<GenericIf> const& value);
};

class FruBase_GenericIf_ : public ComponentBase_GenericIf_ {
 public:
  // A wrapper of `fru` (may be null), holding it by a counted reference.
  FruBase_GenericIf_(Kiv::Ptr<FruBase> const& fru, bool isConst);
  ~FruBase_GenericIf_() override;

  // The wrapped unit, or null.
  Kiv::Ptr<FruBase> obj() const;

  Kiv::KivType const* type() const override;
  // The unit for the descriptors of FruBase, ComponentBase, Kiv::Entity and
  // Kiv::PtrInterface;
  // otherwise the type exception "FruBase".
  void* voidPtrIs(Kiv::Ptr<Kiv::KivType const> const& type) const override;
  Kiv::Ptr<GenericIf> attributeOp(AttributeOp const& op, Kiv::Ptr<GenericIf const> const& operand,
                                  Kiv::Ptr<GenericIf> const& value) override;

  // Iteration of deviation (387); every other attribute, and every
  // iterator of another attribute, goes to Kiv::GenericIfEntity.  On a
  // wrapper without an entity, attributeIteratorConst(387) and
  // attributeIteratorKeyConst(387, key) answer an iterator at the end.
  AttributeIteratorConst attributeIteratorConst(Kiv::AttributeId id) const override;
  AttributeIteratorConst attributeIteratorKeyConst(Kiv::AttributeId id,
                                                   Kiv::Ptr<GenericIf const> const& key) const override;
  Kiv::Ptr<GenericIf> attributeIterator_iterObj(AttributeIteratorConst const& it) override;
  Kiv::Ptr<GenericIf const> attributeIterator_iterObj(AttributeIteratorConst const& it) const override;
  void* attributeIterator_iterInc(AttributeIteratorConst const& it) const override;
  Kiv::Ptr<GenericIf const> attributeIterator_iterKey(AttributeIteratorConst const& it) const override;
  void* attributeIterator_iterClone(AttributeIteratorConst const& it) const override;
  bool attributeIterator_nonNull(AttributeIteratorConst const& it) const override;
  void* attributeIterator_iterDel(AttributeIteratorConst const& it) const override;

  using GenericIf::clone;
  Kiv::Ptr<GenericIf> clone() override;
};

class Port_GenericIf_ : public Kiv::GenericIfEntity {
 public:
  // A wrapper of `port` (may be null), holding it by a counted reference.
  Port_GenericIf_(Kiv::Ptr<Port> const& port, bool isConst);
  ~Port_GenericIf_() override;

  // The wrapped port, or null.
  Kiv::Ptr<Port> obj() const;

  Kiv::KivType const* type() const override;
  // The port for the descriptors of Port, Kiv::Entity and Kiv::PtrInterface;
  // otherwise the
  // type exception "Port".
  void* voidPtrIs(Kiv::Ptr<Kiv::KivType const> const& type) const override;
  Kiv::Ptr<GenericIf> attributeOp(AttributeOp const& op, Kiv::Ptr<GenericIf const> const& operand,
                                  Kiv::Ptr<GenericIf> const& value) override;
  using GenericIf::clone;
  Kiv::Ptr<GenericIf> clone() override;
};

}  // namespace Inventory
