/*
 * Gives generic callers, who hold an attribute identifier and wrapped values, access to
 * components, units and ports through typed wrappers. An operation enters at attributeOp, which
 * refuses mutation through a const wrapper and then finds the level that owns the identifier: the
 * unit's wrapper passes what lies outside its own run to the component code, which passes the rest
 * to GenericIfEntity. Plain values end in scalarOp, which wraps and unwraps them with the value
 * type declared in the schema. The deviation map takes a key instead, and is also walked through
 * the attributeIterator methods, whose state belongs to DeviationIteration.
 */
#include <Inventory/GenericIf.h>
#include <Kiv/Builtin.h>
#include <Kiv/KivType.h>

namespace Inventory {

namespace {

using Kiv::AttributeId;
using Kiv::GenericIf;
using Kiv::KivType;
using Kiv::Ptr;
using Kiv::String8;
using AttributeOp = GenericIf::AttributeOp;

using DeviationIteration = Kiv::internal::GenericMapIteration<FruBase::DeviationMap>;
using Kiv::internal::entityView;

constexpr char kConstMessage[] = "attempting to modify a const instance";

// The descriptor of the values attribute `id` of `owner` holds (declared
// with the type, so the schema is the one source of value types).
KivType const* valueTypeOf(KivType const* owner, AttributeId id) {
  Kiv::KivAttr const* a = owner->attrById(id);
  // An identifier the owner does not know and an attribute declared without a value type end the
  // same way, so callers may use the result without a null test.
  if (!a || !a->valueType()) {
    Kiv::throwInternalException(Kiv::format("%s: attribute %d has no value type", owner->name().c_str(), id));
  }
  return a->valueType();
}

// A scalar attribute of type T read with `get` and written with `set`:
// no index; get wraps a copy with `valueType`'s wrapper-making operation
// and the const flag; set reads the value through its voidPtrIs.
template <class T, class Get, class Set>
Ptr<GenericIf> scalarOp(AttributeOp const& op, Ptr<GenericIf const> const& operand,
                        Ptr<GenericIf> const& value, String8 const& name, KivType const* valueType,
                        bool isConst, Get&& get, Set&& set) {
  // The index is refused before the operation is looked at, so an indexed call reports the bad
  // index even when the operation is unsupported too.
  if (operand) GenericIf::throwBadIndexAttrException(name);
  switch (op.op) {
    case AttributeOp::kGet: {
      T const v = get();
      return valueType->genericIf(static_cast<void const*>(&v), isConst);
    }
    // The value is converted before the setter is entered, so a conversion that throws leaves the
    // entity untouched. A set has no result and answers null.
    case AttributeOp::kSet:
      set(Kiv::genericValue<T>(value, valueType, name));
      return nullptr;
    default:
      GenericIf::throwOpNotSupportedException(name, op.op, false);
  }
}

// A wrapper without an entity has nothing to operate on: the type
// exception with the wrapper's type name.
void needEntity(Kiv::Entity const* e, KivType const* t) {
  // Called before the accessor lambdas are built, because they use the entity through a raw
  // pointer without testing it.
  if (!e) GenericIf::throwTypeException(t->name());
}

// The string attributes of a component, by identifier.
struct StringAttr {
  AttributeId id;
  String8 (ComponentBase::*get)() const;
  void (ComponentBase::*set)(String8);
};

// Looked up by identifier, so the order of the rows does not matter. The component's two other
// attributes, requirement and uNum, are not strings and have their own branches in
// componentAttributeOp.
constexpr StringAttr kComponentStrings[] = {
    {ComponentBase::kDescriptionAttrId, &ComponentBase::description, &ComponentBase::descriptionIs},
    {ComponentBase::kModelNameAttrId, &ComponentBase::modelName, &ComponentBase::modelNameIs},
    {ComponentBase::kVendorTypeAttrId, &ComponentBase::vendorType, &ComponentBase::vendorTypeIs},
    {ComponentBase::kHardwareRevAttrId, &ComponentBase::hardwareRev, &ComponentBase::hardwareRevIs},
    {ComponentBase::kFirmwareRevAttrId, &ComponentBase::firmwareRev, &ComponentBase::firmwareRevIs},
    {ComponentBase::kSerialNumAttrId, &ComponentBase::serialNum, &ComponentBase::serialNumIs},
    {ComponentBase::kMfgNameAttrId, &ComponentBase::mfgName, &ComponentBase::mfgNameIs},
    {ComponentBase::kMfgDateAttrId, &ComponentBase::mfgDate, &ComponentBase::mfgDateIs},
    {ComponentBase::kApiAttrId, &ComponentBase::api, &ComponentBase::apiIs},
};

}  // namespace

// ---------------------------------------------------------------------------
// ComponentBase_GenericIf_

ComponentBase_GenericIf_::ComponentBase_GenericIf_(Ptr<ComponentBase> const& component, bool isConst)
    : GenericIfEntity(component, isConst) {}

ComponentBase_GenericIf_::~ComponentBase_GenericIf_() = default;

// Null when the wrapper holds no entity or one of another class; the operations below therefore
// check the result before using it.
Ptr<ComponentBase> ComponentBase_GenericIf_::obj() const {
  return Ptr<ComponentBase>(dynamic_cast<ComponentBase*>(ptrInterface()));
}

KivType const* ComponentBase_GenericIf_::type() const { return ComponentBase::_fwkType(); }

void* ComponentBase_GenericIf_::voidPtrIs(Ptr<KivType const> const& t) const {
  void* view = nullptr;
  // entityView looks for the requested type among the listed classes and sets `view` to match; a
  // type it cannot serve becomes a type exception instead of a null pointer.
  if (!entityView<ComponentBase, Kiv::Entity, Kiv::PtrInterface>(obj().ptr(), t.ptr(), view)) {
    throwTypeException("ComponentBase");
  }
  return view;
}

Ptr<GenericIf> ComponentBase_GenericIf_::attributeOp(AttributeOp const& op,
                                                     Ptr<GenericIf const> const& operand,
                                                     Ptr<GenericIf> const& value) {
  if (op.isMutating() && isConst()) throwConstException(kConstMessage);
  // The temporary Ptr from obj() lives until the whole return expression is done, so the raw
  // pointer stays valid during the call.
  return componentAttributeOp(obj().ptr(), op, operand, value);
}

// Takes the entity as an argument so that the unit's wrapper, which has already resolved its own,
// can reuse this code. The caller must keep the entity alive until it returns.
Ptr<GenericIf> ComponentBase_GenericIf_::componentAttributeOp(ComponentBase* c, AttributeOp const& op,
                                                              Ptr<GenericIf const> const& operand,
                                                              Ptr<GenericIf> const& value) {
  if (op.isMutating() && isConst()) throwConstException(kConstMessage);
  // Relies on the component's identifiers being one unbroken run from description to uNum.
  // Anything outside it is the base entity's to answer, and goes there before the null check
  // below.
  if (op.attr < ComponentBase::kDescriptionAttrId || op.attr > ComponentBase::kUNumAttrId) {
    return GenericIfEntity::attributeOp(op, operand, value);
  }
  // type() is virtual, so a unit's wrapper that arrives here without an entity is reported under
  // the unit's type name, not the component's.
  needEntity(c, type());
  KivType const* const owner = ComponentBase::_fwkType();
  String8 const name = attrNameOf(op.attr);
  KivType const* const vt = valueTypeOf(owner, op.attr);
  // At most nine comparisons; a match returns at once, and falling out of the loop means the
  // attribute is not a string.
  for (StringAttr const& s : kComponentStrings) {
    if (s.id != op.attr) continue;
    return scalarOp<String8>(
        op, operand, value, name, vt, isConst(), [&] { return (c->*s.get)(); },
        [&](String8 const& v) { (c->*s.set)(v); });
  }
  if (op.attr == ComponentBase::kRequirementAttrId) {
    return scalarOp<Requirement>(
        op, operand, value, name, vt, isConst(), [&] { return c->requirement(); },
        [&](Requirement v) { c->requirementIs(v); });
  }
  // What remains of the run is uNum: eleven identifiers less nine strings and requirement. An
  // identifier added inside the run without a branch above would be read and written as uNum.
  return scalarOp<unsigned short>(
      op, operand, value, name, vt, isConst(), [&] { return c->uNum(); },
      [&](unsigned short v) { c->uNumIs(v); });
}

// The new wrapper refers to the same entity, not to a copy of it, and stays const if this one is.
Ptr<GenericIf> ComponentBase_GenericIf_::clone() {
  Ptr<GenericIf> w = Kiv::make<ComponentBase_GenericIf_>(obj(), isConst());
  w->hasNotificationActiveIs(true);
  return w;
}

// ---------------------------------------------------------------------------
// FruBase_GenericIf_

FruBase_GenericIf_::FruBase_GenericIf_(Ptr<FruBase> const& fru, bool isConst)
    : ComponentBase_GenericIf_(fru, isConst) {}

FruBase_GenericIf_::~FruBase_GenericIf_() = default;

Ptr<FruBase> FruBase_GenericIf_::obj() const { return Ptr<FruBase>(dynamic_cast<FruBase*>(ptrInterface())); }

KivType const* FruBase_GenericIf_::type() const { return FruBase::_fwkType(); }

void* FruBase_GenericIf_::voidPtrIs(Ptr<KivType const> const& t) const {
  void* view = nullptr;
  // ComponentBase is in the list as well, so code that asks for a component can be handed a unit.
  if (!entityView<FruBase, ComponentBase, Kiv::Entity, Kiv::PtrInterface>(obj().ptr(), t.ptr(), view)) {
    throwTypeException("FruBase");
  }
  return view;
}

Ptr<GenericIf> FruBase_GenericIf_::attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& operand,
                                               Ptr<GenericIf> const& value) {
  if (op.isMutating() && isConst()) throwConstException(kConstMessage);
  // Held for the whole operation, since `f` and the lambdas below work on the raw pointer while
  // setters run.
  Ptr<FruBase> const fru = obj();
  // The unit's identifiers are also one run, from kvn to generationId. The component code gets the
  // others and sends on what is not its own either.
  if (op.attr < FruBase::kKvnAttrId || op.attr > FruBase::kGenerationIdAttrId) {
    return componentAttributeOp(fru.ptr(), op, operand, value);
  }
  needEntity(fru.ptr(), type());
  FruBase* const f = fru.ptr();
  KivType const* const owner = FruBase::_fwkType();
  String8 const name = attrNameOf(op.attr);
  KivType const* const vt = valueTypeOf(owner, op.attr);
  bool const c = isConst();
  switch (op.attr) {
    case FruBase::kKvnAttrId:
      return scalarOp<String8>(
          op, operand, value, name, vt, c, [&] { return f->kvn(); }, [&](String8 const& v) { f->kvnIs(v); });
    case FruBase::kDeviationAttrId: {
      // Two switches on the same operation: this one answers what needs no key and refuses what is
      // unsupported, so that a missing or wrong key is only reported for an operation that uses
      // one.
      switch (op.op) {
        case AttributeOp::kCount:
          return Kiv::Builtin<unsigned int>::genericIfIs(f->deviations(), false);
        case AttributeOp::kVersion:
          return Kiv::Builtin<unsigned int>::genericIfIs(f->deviationMap().version(), false);
        case AttributeOp::kGet:
        case AttributeOp::kContains:
        case AttributeOp::kSet:
        case AttributeOp::kDelete:
          break;
        default:
          throwOpNotSupportedException(name, op.op, false);
      }
      KivType const* const keyType = Kiv::Builtin<String8>::_fwkType();
      // The key is converted as a string, and "kiv_index" takes the place of the attribute's name
      // in the call, which marks a failure as the index's and not the value's.
      String8 const key = Kiv::genericValue<String8>(operand, keyType, "kiv_index");
      switch (op.op) {
        case AttributeOp::kGet:
          return Kiv::Builtin<bool>::genericIfIs(f->deviation(key), c);
        case AttributeOp::kContains:
          // Asks for the entry itself, not its value: a key stored with false is still contained,
          // though a get on it yields false.
          return Kiv::genericBool(f->deviationMap().find(key) != nullptr);
        case AttributeOp::kSet:
          // `vt` is the type of the map's values, while the key was converted with `keyType`; the
          // two must not be swapped.
          f->deviationIs(key, Kiv::genericValue<bool>(value, vt, name));
          return nullptr;
        // The first switch lets four operations through and three are handled above, so this can
        // only be a delete. The answer is whatever deviationDel returned.
        default:  // kDelete
          return Kiv::Builtin<bool>::genericIfIs(f->deviationDel(key), c);
      }
    }
    // The component is exposed by its name, not as a wrapped entity: get and delete answer a name,
    // and set takes one.
    case FruBase::kComponentAttrId: {
      if (operand) throwBadIndexAttrException(name);
      // No component reads as the empty name, which matches set below, where the empty name
      // removes the component. Writing back a name read from an empty slot thus leaves it empty.
      auto nameOf = [](Ptr<Kiv::Entity> const& e) { return e ? e->name() : Kiv::Name(); };
      switch (op.op) {
        case AttributeOp::kGet:
          return Kiv::Builtin<Kiv::Name>::genericIfIs(nameOf(f->component()), c);
        case AttributeOp::kSet: {
          Kiv::Name const n = Kiv::genericValue<Kiv::Name>(value, vt, name);
          if (n.empty()) {
            f->componentDel();
          } else {
            // Only the name comes from the caller; the directory passed along is the one the unit
            // already has.
            f->componentIs(n, f->componentDir());
          }
          return nullptr;
        }
        case AttributeOp::kDelete:
          // componentDel returns the entity it removed, so the name can still be taken from it
          // afterwards.
          return Kiv::Builtin<Kiv::Name>::genericIfIs(nameOf(f->componentDel()), c);
        default:
          throwOpNotSupportedException(name, op.op, false);
      }
    }
    case FruBase::kManagingCellIdAttrId:
      return scalarOp<Cell::CellId>(
          op, operand, value, name, vt, c, [&] { return f->managingCellId(); },
          [&](Cell::CellId v) { f->managingCellIdIs(v); });
    case FruBase::kSliceIdAttrId:
      return scalarOp<String8>(
          op, operand, value, name, vt, c, [&] { return f->sliceId(); },
          [&](String8 const& v) { f->sliceIdIs(v); });
    case FruBase::kValidAttrId:
      return scalarOp<bool>(
          op, operand, value, name, vt, c, [&] { return f->valid(); }, [&](bool v) { f->validIs(v); });
    // The last of the run's seven identifiers. As with uNum above, a new identifier inside the run
    // needs its own case or it would be handled as generationId.
    default:  // kGenerationIdAttrId
      return scalarOp<Fru::GenerationId>(
          op, operand, value, name, vt, c, [&] { return f->generationId(); },
          [&](Fru::GenerationId v) { f->generationIdIs(v); });
  }
}

GenericIf::AttributeIteratorConst FruBase_GenericIf_::attributeIteratorConst(AttributeId id) const {
  if (id != FruBase::kDeviationAttrId) return GenericIfEntity::attributeIteratorConst(id);
  Ptr<FruBase> const f = obj();
  // Without an entity there is no map to walk, so the iterator is returned with null state and no
  // exception is thrown.
  if (!f) return {Ptr<GenericIf const>(this), id, nullptr};
  return DeviationIteration::first(this, id, f->deviationMap(), f.ptr());
}

GenericIf::AttributeIteratorConst FruBase_GenericIf_::attributeIteratorKeyConst(
    AttributeId id, Ptr<GenericIf const> const& key) const {
  if (id != FruBase::kDeviationAttrId) return GenericIfEntity::attributeIteratorKeyConst(id, key);
  // Converted before the entity is checked, so an unusable key is reported even by a wrapper that
  // holds nothing.
  String8 const k = Kiv::genericValue<String8>(key, Kiv::Builtin<String8>::_fwkType(), "kiv_index");
  Ptr<FruBase> const f = obj();
  if (!f) return {Ptr<GenericIf const>(this), id, nullptr};
  return DeviationIteration::atKey(this, id, f->deviationMap(), k, f.ptr());
}

Ptr<GenericIf> FruBase_GenericIf_::attributeIterator_iterObj(AttributeIteratorConst const& it) {
  if (it.attr != FruBase::kDeviationAttrId) return GenericIfEntity::attributeIterator_iterObj(it);
  FruBase::KivDeviation const* node = DeviationIteration::current(it);
  // The wrapper is built from the entry's value, and an iterator with no current entry gives null.
  // This wrapper's constness carries over to the result.
  return node ? Kiv::Builtin<bool>::genericIfIs(node->value(), isConst()) : nullptr;
}

Ptr<GenericIf const> FruBase_GenericIf_::attributeIterator_iterObj(AttributeIteratorConst const& it) const {
  // Tested here and not left to the other overload, so that the base's attributes reach the base's
  // const version.
  if (it.attr != FruBase::kDeviationAttrId) return GenericIfEntity::attributeIterator_iterObj(it);
  // The cast is sound for deviation because that path only reads the entry and the const flag; it
  // keeps the two overloads from drifting apart.
  return const_cast<FruBase_GenericIf_*>(this)->attributeIterator_iterObj(it);
}

// Steps the state through DeviationIteration, which created it in the two functions above; the
// base must not be given state it did not make. The same split by attribute guards the other
// iterator methods.
void* FruBase_GenericIf_::attributeIterator_iterInc(AttributeIteratorConst const& it) const {
  if (it.attr != FruBase::kDeviationAttrId) return GenericIfEntity::attributeIterator_iterInc(it);
  return DeviationIteration::inc(it);
}

Ptr<GenericIf const> FruBase_GenericIf_::attributeIterator_iterKey(AttributeIteratorConst const& it) const {
  if (it.attr != FruBase::kDeviationAttrId) return GenericIfEntity::attributeIterator_iterKey(it);
  FruBase::KivDeviation const* node = DeviationIteration::current(it);
  // The key is wrapped const even when this wrapper is mutable, unlike the value, because a map
  // entry is found by its key.
  return node ? Kiv::Builtin<String8>::genericIfIs(node->key(), true) : nullptr;
}

void* FruBase_GenericIf_::attributeIterator_iterClone(AttributeIteratorConst const& it) const {
  if (it.attr != FruBase::kDeviationAttrId) return GenericIfEntity::attributeIterator_iterClone(it);
  return DeviationIteration::clone(it);
}

bool FruBase_GenericIf_::attributeIterator_nonNull(AttributeIteratorConst const& it) const {
  if (it.attr != FruBase::kDeviationAttrId) return GenericIfEntity::attributeIterator_nonNull(it);
  return DeviationIteration::nonNull(it);
}

void* FruBase_GenericIf_::attributeIterator_iterDel(AttributeIteratorConst const& it) const {
  if (it.attr != FruBase::kDeviationAttrId) return GenericIfEntity::attributeIterator_iterDel(it);
  return DeviationIteration::del(it);
}

// Overridden because the component's clone would produce a component wrapper, through which kvn,
// deviation and the unit's other attributes could not be reached.
Ptr<GenericIf> FruBase_GenericIf_::clone() {
  Ptr<GenericIf> w = Kiv::make<FruBase_GenericIf_>(obj(), isConst());
  w->hasNotificationActiveIs(true);
  return w;
}

// ---------------------------------------------------------------------------
// Port_GenericIf_

Port_GenericIf_::Port_GenericIf_(Ptr<Port> const& port, bool isConst) : GenericIfEntity(port, isConst) {}

Port_GenericIf_::~Port_GenericIf_() = default;

Ptr<Port> Port_GenericIf_::obj() const { return Ptr<Port>(dynamic_cast<Port*>(ptrInterface())); }

KivType const* Port_GenericIf_::type() const { return Port::_fwkType(); }

void* Port_GenericIf_::voidPtrIs(Ptr<KivType const> const& t) const {
  void* view = nullptr;
  // Port derives from the entity directly, so no component view is offered here.
  if (!entityView<Port, Kiv::Entity, Kiv::PtrInterface>(obj().ptr(), t.ptr(), view)) {
    throwTypeException("Port");
  }
  return view;
}

Ptr<GenericIf> Port_GenericIf_::attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& operand,
                                            Ptr<GenericIf> const& value) {
  // Comes before the forwarding below, so a const port wrapper also refuses changes to attributes
  // the base handles.
  if (op.isMutating() && isConst()) throwConstException(kConstMessage);
  if (op.attr != Port::kDescriptionAttrId) return GenericIfEntity::attributeOp(op, operand, value);
  // Keeps the port alive while the lambdas use `p`.
  Ptr<Port> const port = obj();
  needEntity(port.ptr(), type());
  Port* const p = port.ptr();
  return scalarOp<String8>(
      op, operand, value, attrNameOf(op.attr), valueTypeOf(Port::_fwkType(), op.attr), isConst(),
      [&] { return p->description(); }, [&](String8 const& v) { p->descriptionIs(v); });
}

// Shares the port and keeps the const flag, like the other clones.
Ptr<GenericIf> Port_GenericIf_::clone() {
  Ptr<GenericIf> w = Kiv::make<Port_GenericIf_>(obj(), isConst());
  w->hasNotificationActiveIs(true);
  return w;
}

}  // namespace Inventory
