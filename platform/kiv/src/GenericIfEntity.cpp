#include <Kiv/Builtin.h>
#include <Kiv/GenericIfEntity.h>

namespace Kiv {

// ---------------------------------------------------------------------------
// GenericIfPtrInterface

GenericIfPtrInterface::~GenericIfPtrInterface() = default;

Ptr<GenericIf> GenericIfPtrInterface::baseGenericIf() const {
  KivType const* t = type();
  KivType const* base = t ? t->base() : nullptr;
  if (!base) return nullptr;
  PtrInterface* const obj = ptrInterface();
  if (base_ && base_->notifier() == obj && base_->isConst() == isConst() &&
      base_->isWeakReference() == isWeakReference()) {
    return base_;
  }
  // Drop the old one first: it may hold the only other reference to an
  // object this wrapper no longer wraps.
  base_ = nullptr;
  Ptr<GenericIf> made = base->genericIf_(obj, isConst());
  if (made && isWeakReference()) made->isWeakReferenceIs(true);
  base_ = made;
  return made;
}

void GenericIfPtrInterface::baseGenericIfDel() const noexcept { base_ = nullptr; }

// ---------------------------------------------------------------------------
// GenericIfEntity

GenericIfEntity::GenericIfEntity(Ptr<Entity const> const& entity, bool isConst)
    : GenericIfPtrInterface(isConst) {
  PtrInterface::NotifieeConst::notifierIs(entity);
}

GenericIfEntity::~GenericIfEntity() = default;

Entity* GenericIfEntity::entity() const noexcept { return dynamic_cast<Entity*>(ptrInterface()); }

String8 GenericIfEntity::attributeString(AttributeId id) const {
  if (Entity const* e = entity()) {
    String8 name = e->attributeString(id);
    if (!name.empty()) return name;
  }
  return GenericIf::attributeString(id);
}

AttributeId GenericIfEntity::attributeId(String8 name) const {
  Name const n(name);
  // The trees first: they also hold the attributes that describe the
  // entities a type creates, which need not be in its queue.
  for (KivType const* t = type(); t; t = t->base()) {
    if (KivAttr const* a = t->attr(n)) return a->id();
  }
  for (KivType const* t = type(); t; t = t->base()) {
    for (Ptr<KivAttr> const& a : t->attributeQ()) {
      if (a->name() == n) return a->id();
    }
  }
  return GenericIf::attributeId(name);
}

String8 GenericIfEntity::strRep() const { return valueToStrepOfRawPtr(entity()); }

String8 GenericIfEntity::attrNameOf(AttributeId id) const {
  String8 name = attributeString(id);
  return name.empty() ? format("%d", static_cast<int>(id)) : name;
}

namespace {

// The refusal of an attribute without the requested operation: the
// operation-not-supported exception for an attribute of the type, the
// unknown-attribute exception (with the type's name) for anything else.
[[noreturn]] void refuse(GenericIfEntity const& w, AttributeId id, std::uint32_t op, String8 const& name) {
  KivType const* t = w.type();
  if (t && t->attrById(id)) GenericIf::throwOpNotSupportedException(name, op, false);
  GenericIf::throwUnknownAttrException(t ? String8(t->name()) : name);
}

}  // namespace

Ptr<GenericIf> GenericIfEntity::attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& operand,
                                            Ptr<GenericIf> const&) {
  if (op.isMutating() && isConst()) throwConstException("attempting to modify a const instance");
  // The runtime's own attributes of every entity can be read: their values
  // are the entity's, whatever the type.
  Entity* const e = entity();
  if (e && op.op == AttributeOp::kGet) {
    auto const noIndex = [&] {
      if (operand) throwBadIndexAttrException(attrNameOf(op.attr));
    };
    switch (op.attr) {
      case Entity::kNameAttrId:
        noIndex();
        return Builtin<Name>::genericIfIs(e->name(), isConst());
      case Entity::kParentAttrId:
        noIndex();
        // The parent's own type's wrapper; a directory (or any entity whose
        // type has no wrapper of its own) is wrapped as a plain entity.
        return KivType::genericIf(e->parent(), isConst(), Entity::_fwkType());
      case Entity::kParentAttrIdAttrId:
        noIndex();
        return Builtin<unsigned int>::genericIfIs(static_cast<unsigned int>(e->parentAttrId()), isConst());
      case Entity::kIsNondestructingAttrId:
        noIndex();
        return Builtin<bool>::genericIfIs(e->isNondestructing(), isConst());
      case Entity::kHasAttrLogInterfaceAttrId:
        noIndex();
        return Builtin<bool>::genericIfIs(e->kivHasAttrLogInterface(), isConst());
      default:
        break;
    }
  }
  refuse(*this, op.attr, op.op, attrNameOf(op.attr));
}

GenericIf::AttributeIteratorConst GenericIfEntity::attributeIteratorConst(AttributeId id) const {
  refuse(*this, id, AttributeOp::kGet, attrNameOf(id));
}

GenericIf::AttributeIteratorConst GenericIfEntity::attributeIteratorKeyConst(
    AttributeId id, Ptr<GenericIf const> const&) const {
  refuse(*this, id, AttributeOp::kGet, attrNameOf(id));
}

namespace {

// An opaque iterator reached the defaults: whoever made it did not handle
// its own iterator.  Refuse rather than guess what it points at.
[[noreturn]] void foreignIterator(GenericIfEntity const& w, GenericIf::AttributeIteratorConst const& it) {
  KivType const* t = w.type();
  throwInternalException(format("generic interface %s: iterator of attribute %d not handled by its wrapper",
                                t ? t->name().c_str() : "?", static_cast<int>(it.attr)));
}

}  // namespace

Ptr<GenericIf> GenericIfEntity::attributeIterator_iterObj(AttributeIteratorConst const& it) {
  if (it.iter) foreignIterator(*this, it);
  return nullptr;
}

Ptr<GenericIf const> GenericIfEntity::attributeIterator_iterObj(AttributeIteratorConst const& it) const {
  if (it.iter) foreignIterator(*this, it);
  return nullptr;
}

void* GenericIfEntity::attributeIterator_iterInc(AttributeIteratorConst const& it) const {
  if (it.iter) foreignIterator(*this, it);
  return nullptr;
}

Ptr<GenericIf const> GenericIfEntity::attributeIterator_iterKey(AttributeIteratorConst const& it) const {
  if (it.iter) foreignIterator(*this, it);
  return nullptr;
}

void* GenericIfEntity::attributeIterator_iterClone(AttributeIteratorConst const& it) const {
  if (it.iter) foreignIterator(*this, it);
  return nullptr;
}

bool GenericIfEntity::attributeIterator_nonNull(AttributeIteratorConst const& it) const {
  if (it.iter) foreignIterator(*this, it);
  return false;
}

void* GenericIfEntity::attributeIterator_iterDel(AttributeIteratorConst const& it) const {
  if (it.iter) foreignIterator(*this, it);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Entity_GenericIf_

Entity_GenericIf_::Entity_GenericIf_(Ptr<Entity> const& entity, bool isConst)
    : GenericIfEntity(entity, isConst) {}

Entity_GenericIf_::~Entity_GenericIf_() = default;

Ptr<Entity> Entity_GenericIf_::obj() const { return Ptr<Entity>(entity()); }

KivType const* Entity_GenericIf_::type() const { return Entity::_fwkType(); }

void* Entity_GenericIf_::voidPtrIs(Ptr<KivType const> const& t) const {
  void* view = nullptr;
  if (!internal::entityView<Entity, PtrInterface>(entity(), t.ptr(), view)) throwTypeException("Entity");
  return view;
}

Ptr<GenericIf> Entity_GenericIf_::clone() {
  Ptr<GenericIf> w = make<Entity_GenericIf_>(obj(), isConst());
  w->hasNotificationActiveIs(true);
  return w;
}

}  // namespace Kiv
