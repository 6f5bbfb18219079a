/*
 * Holds the runtime type descriptors with their attributes and base links, and a shared registry
 * that finds them by full name or by id. An accessor's first call makes typeDescriptorOnce build
 * the descriptor from a constant declaration, register it, copy the base's attributes into its
 * queue and then add its own to both queue and tree. Wrapper requests go through the descriptor of
 * the object at hand, and fail unless that type overrides the refusing defaults.
 * IntrospectionReactor records type and attribute events in the order they arrive and can also add
 * an attribute to an existing type.
 */
#include <Kiv/Builtin.h>
#include <Kiv/Exception.h>
#include <Kiv/GenericIf.h>
#include <Kiv/GenericIfEntity.h>
#include <Kiv/KivType.h>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace Kiv {

namespace internal {
namespace {

// The full-name registry.  Invariant: `order` holds each key of `byName`
// exactly once, in the order the names were first registered.  Created on
// first use and never freed, so that registrations and lookups made while
// other libraries load or unload always find it.
struct Registry {
  std::map<Name, KivType const*> byName;
  // Needed beside the map, which sorts by name and so cannot tell which name was registered first.
  std::vector<Name> order;
  // The types by the TypeId of their full name, the first registered
  // winning a clash; rebuilt on the first lookup after any change.
  std::unordered_map<std::uint32_t, KivType const*> byId;
  bool byIdStale = true;
};

Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

// The position of the child named `name` in `children`, or end.
std::vector<Ptr<KivAttr>>::iterator findChild(std::vector<Ptr<KivAttr>>& children, Name const& name) {
  return std::find_if(children.begin(), children.end(),
                      [&name](Ptr<KivAttr> const& c) { return c->name() == name; });
}

// A null accessor stands for "no type", as for the base of a root type or the key type of an
// attribute without a key.
KivType* typeOf(TypeAccessor accessor) { return accessor ? accessor() : nullptr; }

}  // namespace
}  // namespace internal

// ---------------------------------------------------------------------------
// KivAttr

KivAttr::KivAttr(Name name, AttributeId id, KivType const* owner, KivType const* valueType,
                 KivType const* keyType, AttrFlags flags, KivAttrIntrospectionFlags introspection)
    : name_(std::move(name)),
      id_(id),
      owner_(owner),
      valueType_(valueType),
      keyType_(keyType),
      flags_(flags),
      introspection_(introspection) {}

KivAttr::~KivAttr() = default;

// The copy differs from the original in its owner. children_ is not carried over, and keyAttr_ and
// otherAttr_ still refer to the same attributes as in the original.
Ptr<KivAttr> KivAttr::copyFor(KivType const* derived) const {
  if (!derived) throwInternalException(format("attribute %s: copy for a null type", name_.c_str()));
  Ptr<KivAttr> copy = make<KivAttr>(name_, id_, derived, valueType_, keyType_, flags_, introspection_);
  copy->hasIntrospection_ = hasIntrospection_;
  copy->keyAttr_ = keyAttr_;
  copy->otherAttr_ = otherAttr_;
  copy->ctorArgNames_ = ctorArgNames_;
  copy->ctorArgTypes_ = ctorArgTypes_;
  copy->keyArg_ = keyArg_;
  copy->firstSetting_ = firstSetting_;
  copy->lastSetting_ = lastSetting_;
  copy->hasFirstSetting_ = hasFirstSetting_;
  copy->hasLastSetting_ = hasLastSetting_;
  return copy;
}

// Looks at direct children only. The pointer is borrowed from the child list, which holds the
// reference.
KivAttr* KivAttr::attr(Name const& name) const {
  for (Ptr<KivAttr> const& c : children_) {
    if (c->name() == name) return c.ptr();
  }
  return nullptr;
}

void KivAttr::attrDel(Name const& name) {
  auto it = internal::findChild(children_, name);
  if (it != children_.end()) children_.erase(it);
}

// The new child takes this node's owner, not the given type, which is only its value type. It
// replaces an existing child of the same name.
Ptr<KivAttr> KivAttr::attrIs(Name const& name, Ptr<KivType> const& type, KivAttr* keyAttr, KivAttr* other,
                             AttrFlags const& flags, AttributeId id) {
  if (!type) throwInternalException(format("attribute %s: null type", name.c_str()));
  Ptr<KivAttr> child = make<KivAttr>(name, id, owner_, type.ptr(), nullptr, flags);
  child->keyAttr_ = keyAttr;
  child->otherAttr_ = other;
  attrIs(child);
  return child;
}

// Keeps names unique among the children: a child with a known name takes over the old one's
// position, and a new name goes to the end.
void KivAttr::attrIs(Ptr<KivAttr> const& child) {
  if (!child) throwInternalException(format("attribute tree %s: null attribute", name_.c_str()));
  auto it = internal::findChild(children_, child->name());
  if (it != children_.end()) {
    *it = child;
  } else {
    children_.push_back(child);
  }
}

// The two lists run in parallel: the entry at index i of one belongs to index i of the other, so
// they must grow together.
void KivAttr::constructorArgIs(Name const& name, Name const& typeName) {
  ctorArgNames_.push_back(name);
  ctorArgTypes_.push_back(typeName);
}

// ---------------------------------------------------------------------------
// KivType

KivType::KivType(Name name, KivType* scope, KivType* base, KivTypeFlags const& flags)
    : name_(std::move(name)), scope_(scope), base_(base), flags_(flags) {
  // The root of the attribute tree bears the type's name and id 0. It reads the member name_
  // because the parameter has already been moved from.
  tree_ = make<KivAttr>(name_, 0, this, nullptr, nullptr, KivAttr::AttrFlags());
}

// Removes every name that still leads to this type, as one type can be registered under several. A
// name since taken over by another type stays.
KivType::~KivType() {
  internal::Registry& r = internal::registry();
  for (auto it = r.byName.begin(); it != r.byName.end();) {
    if (it->second == this) {
      // The order entry must go first: it is looked up through it->first, which dies with the map
      // entry. The search finds it because both containers hold the same names.
      r.order.erase(std::find(r.order.begin(), r.order.end(), it->first));
      it = r.byName.erase(it);
      r.byIdStale = true;
    } else {
      ++it;
    }
  }
}

// A type counts as a kind of itself; a null argument gives false.
bool KivType::isKindOf(KivType const* t) const noexcept {
  if (!t) return false;
  for (KivType const* k = this; k; k = k->base_) {
    if (k == t) return true;
  }
  return false;
}

// Searches from the back because typeDescriptorOnce queues the inherited copies before the type's
// own attributes. If an inherited copy and an own attribute both have id 5, the own one is found.
KivAttr* KivType::attrById(AttributeId id) const noexcept {
  for (auto it = attributeQ_.rbegin(); it != attributeQ_.rend(); ++it) {
    if ((*it)->id() == id) return it->ptr();
  }
  return nullptr;
}

// The default for types that cannot create entities; a type that can must override it.
Ptr<Entity> KivType::newEntity(Name const&, Dir*) const {
  throwInternalException(format("type %s cannot create entities", name_.c_str()));
}

Ptr<Entity> KivType::newEntity(Ptr<NboAttrLog::In> const&, PtrInterface::NotifieeConst::Kiv_BitSet,
                               unsigned int, PtrInterface*) const {
  throwInternalException(format("type %s cannot create entities", name_.c_str()));
}

// Does nothing by default, whereas the newEntity defaults throw.
void KivType::childAttrLogIs(Ptr<Entity> const&, Ptr<NboAttrLog::Out> const&,
                             PtrInterface::NotifieeConst::Kiv_BitSet) const {}

// A type without generic support refuses every wrapper request with the
// generic interface's type exception, naming itself.
Ptr<GenericIf> KivType::genericIf(void const*, bool) const { GenericIf::throwTypeException(name_); }

Ptr<GenericIf> KivType::genericIf(GenericIf const*, bool) const { GenericIf::throwTypeException(name_); }

Ptr<GenericIf> KivType::genericIf(String8 const&, bool) const { GenericIf::throwTypeException(name_); }

// The form that the static genericIf and GenericIfPtrInterface::baseGenericIf call, so a type
// whose objects are to be wrapped must override this one.
Ptr<GenericIf> KivType::genericIf_(PtrInterface*, bool) const { GenericIf::throwTypeException(name_); }

Ptr<GenericIf> KivType::genericIf(PtrInterface* e, bool isConst, KivType const* fallback) {
  return genericIfType(e, fallback)->genericIf_(e, isConst);
}

// The fallback serves a null object only; an object that reports no descriptor throws even when a
// fallback is given. For the parent of an entity that has none, GenericIfEntity passes Entity's
// type, and genericIf_ then receives the null object.
KivType const* KivType::genericIfType(PtrInterface* e, KivType const* fallback) {
  KivType const* t = e ? e->fwkType() : fallback;
  if (!t) {
    throwInternalException(e ? "generic interface: the object has no type descriptor"
                             : "generic interface: null object and no type descriptor");
  }
  return t;
}

// Registering a known name again makes it lead to the new type but keeps its place in the order,
// so the order list gets no duplicate.
void KivType::typeNodeIs(KivType const* type, Name const& fullName) {
  if (!type) throwInternalException(format("typeNodeIs %s: null type", fullName.c_str()));
  if (fullName.empty())
    throwInternalException(format("typeNodeIs: empty name for type %s", type->name().c_str()));
  internal::Registry& r = internal::registry();
  auto [it, inserted] = r.byName.try_emplace(fullName, type);
  if (inserted) {
    r.order.push_back(fullName);
  } else {
    it->second = type;
  }
  // Set on replacement too, since byId would otherwise go on returning the former type.
  r.byIdStale = true;
}

KivType const* KivType::typeNodeById(TypeId id) {
  internal::Registry& r = internal::registry();
  if (r.byIdStale) {
    r.byId.clear();
    // Walks the registration order and not the map, because try_emplace keeps the first entry. If
    // Z is registered before A and both give the same id, Z's type is found.
    for (Name const& n : r.order) r.byId.try_emplace(TypeId::of(n.string().view()).value(), r.byName.at(n));
    r.byIdStale = false;
  }
  auto it = r.byId.find(id.value());
  return it == r.byId.end() ? nullptr : it->second;
}

// Scans the names in the same order that typeNodeById is built from, so both settle a clash of ids
// in favour of the same name. byId cannot serve here, as it holds types and a type may have
// several names.
Name KivType::typeNameById(TypeId id) {
  internal::Registry const& r = internal::registry();
  for (Name const& n : r.order) {
    if (TypeId::of(n.string().view()) == id) return n;
  }
  return Name();
}

KivType const* KivType::typeNode(Name const& fullName) {
  internal::Registry const& r = internal::registry();
  auto it = r.byName.find(fullName);
  return it == r.byName.end() ? nullptr : it->second;
}

// Returns a snapshot in registration order; later registrations do not alter it.
std::vector<std::pair<Name, KivType const*>> KivType::typeNodes() {
  internal::Registry const& r = internal::registry();
  std::vector<std::pair<Name, KivType const*>> out;
  out.reserve(r.order.size());
  for (Name const& n : r.order) out.emplace_back(n, r.byName.at(n));
  return out;
}

// ---------------------------------------------------------------------------
// IntrospectionReactor

Ptr<IntrospectionReactor> IntrospectionReactor::global() {
  // The initializer runs once, so the reactor is already marked nondestructing before the first
  // Ptr to it is handed out.
  static IntrospectionReactor* const r = [] {
    auto* reactor = new IntrospectionReactor;  // keeps its birth reference
    reactor->isNondestructingIs(true);
    return reactor;
  }();
  return Ptr<IntrospectionReactor>(r);
}

// A null name is recorded as an empty string.
void IntrospectionReactor::handleNameSpace(char const* name) {
  events_.push_back(Event{Event::Kind::nameSpace, String8(name ? name : ""), nullptr, nullptr, nullptr});
}

void IntrospectionReactor::handleType(Ptr<KivType const> const& type, Ptr<KivType const> const& base) {
  events_.push_back(Event{Event::Kind::type, String8(), type, base, nullptr});
}

// Unlike handleAttr, which only records an event, this creates the attribute and changes the owner
// type.
Ptr<KivAttr> IntrospectionReactor::defNoninstantiatingAttr(Ptr<KivType> const& owner, Name const& name,
                                                           Ptr<KivType const> const& valueType,
                                                           Ptr<KivType const> const& keyType,
                                                           KivAttr::AttrFlags const& flags,
                                                           KivAttr::KivAttrIntrospectionFlags introspection,
                                                           AttributeId id) {
  if (!owner) throwInternalException(format("defNoninstantiatingAttr %s: null owner type", name.c_str()));
  Ptr<KivAttr> a = make<KivAttr>(name, id, owner.ptr(), valueType.ptr(), keyType.ptr(), flags, introspection);
  a->hasIntrospection_ = true;
  // The same object goes into both places: attrById and the copying for derived types read the
  // queue, while lookups by name start with the tree.
  owner->attributeQEnq(a);
  owner->attrTree().attrIs(a);
  events_.push_back(Event{Event::Kind::noninstantiatingAttr, String8(), owner, nullptr, a});
  return a;
}

void IntrospectionReactor::handleAttr(Ptr<KivAttr> const& attr) {
  events_.push_back(Event{Event::Kind::attr, String8(), nullptr, nullptr, attr});
}

void IntrospectionReactor::handleAttrContextExit() {
  events_.push_back(Event{Event::Kind::attrContextExit, String8(), nullptr, nullptr, nullptr});
}

void IntrospectionReactor::handleScopeExit() {
  events_.push_back(Event{Event::Kind::scopeExit, String8(), nullptr, nullptr, nullptr});
}

// ---------------------------------------------------------------------------
// Platform descriptors

KivType* internal::typeDescriptorOnce(KivType*& holder, TypeDecl const& decl) {
  if (holder) return holder;
  // Resolved before anything is created, since the base's accessor may itself run this function,
  // even for the same holder. Without the second check below, such a nested call would leave two
  // descriptors for one type.
  KivType* base = typeOf(decl.base);
  if (holder) return holder;  // the base asked for this type after all
  KivType* t = decl.create ? decl.create(Name(decl.name), base)
                           : new KivType(Name(decl.name), nullptr, base,
                                         KivType::KivTypeFlags());  // birth reference kept
  // Must be set before the attributes are built, as their types may lead back here. Entity's
  // "parent" attribute has Entity as its value type: that nested call returns at the first check,
  // where an unset holder would recurse without end. The nested caller sees a descriptor whose
  // attributes are still being added.
  holder = t;
  t->isNondestructingIs(true);
  t->sizeIs(decl.size);
  t->isValueIs(decl.kind == TypeDecl::value);
  t->isEntityIs(decl.kind == TypeDecl::entity);
  KivType::typeNodeIs(t, Name(decl.fullName));
  if (base) {
    base->derivedTypeQEnq(Ptr<KivType>(t));
    // Inherited attributes go into the queue but not the tree, so a search by name through the
    // trees has to follow the base chain, as GenericIfEntity::attributeId does. They must precede
    // the type's own for attrById to prefer the latter.
    for (Ptr<KivAttr> const& a : base->attributeQ()) t->attributeQEnq(a->copyFor(t));
  }
  for (OwnAttrDecl const& d : decl.attributes) {
    Ptr<KivAttr> a = make<KivAttr>(Name(d.name), d.id, t, typeOf(d.valueType), typeOf(d.keyType), d.flags);
    // Without declared introspection flags the attribute keeps those its constructor gave it.
    if (d.introspection) a->introspectionFlagsIs(KivAttr::KivAttrIntrospectionFlags(*d.introspection));
    t->attributeQEnq(a);
    t->attrTree().attrIs(a);
  }
  return t;
}

namespace {

// Kiv::Entity's own attributes; their names are those of
// Entity::attributeString.
constexpr internal::OwnAttrDecl kEntityAttrs[] = {
    {"name", Entity::kNameAttrId, &Builtin<Name>::_fwkType, nullptr, {0x220109, 0x40000400}, 2},
    {"parent", Entity::kParentAttrId, &Entity::_fwkType, nullptr, {0x8220143, 0x1000400}, 2},
    {"parentAttrId",
     Entity::kParentAttrIdAttrId,
     &Builtin<unsigned int>::_fwkType,
     nullptr,
     {0x220143, 0x1000400},
     2},
    {"isNondestructing",
     Entity::kIsNondestructingAttrId,
     &Builtin<bool>::_fwkType,
     nullptr,
     {0x2043, 0x1000000},
     0},
    {"kivHasAttrLogInterface",
     Entity::kHasAttrLogInterfaceAttrId,
     &Builtin<bool>::_fwkType,
     nullptr,
     {0x22001, 0x400},
     8},
};

// Kiv::Entity's descriptor wraps any entity in the plain entity wrapper
// (genericIf_), so that entities whose types have no wrapper of their own,
// directories among them, can be handed to scripting layers; it reads no
// reference texts (a text names an entity of some type, whose own
// descriptor reads it).
constexpr internal::TypeDecl kEntityDecl{
    "Entity",
    "Kiv::Entity",
    nullptr,
    internal::TypeDecl::entity,
    sizeof(Entity),
    kEntityAttrs,
    &internal::GenericEntityType<Entity, Entity_GenericIf_, internal::EntityText::refuse>::create};

// Kiv::PtrInterface: the counted object every entity is, named so that
// wrappers can hand out that view of their object.  It has no attributes
// and makes no wrappers.  Counted objects are held by reference, as
// entities are, hence the entity kind.
constexpr internal::TypeDecl kPtrInterfaceDecl{
    "PtrInterface", "Kiv::PtrInterface", nullptr, internal::TypeDecl::entity, sizeof(PtrInterface), {}};

// Both start from a constant, so the accessors already work when static initializers in other
// files call them.
KivType* entityType = nullptr;        // set once, never reset
KivType* ptrInterfaceType = nullptr;  // set once, never reset

}  // namespace

KivType* PtrInterface::_fwkType() {
  return internal::typeDescriptorOnce(ptrInterfaceType, kPtrInterfaceDecl);
}

KivType* Entity::_fwkType() { return internal::typeDescriptorOnce(entityType, kEntityDecl); }

// The descriptor genericIfType receives for an entity whose class reports none of its own, which
// leads to the plain entity wrapper.
KivType const* Entity::fwkType() const { return _fwkType(); }

KivType* kivEntityType() { return Entity::_fwkType(); }

namespace {

// Loading the runtime registers Kiv::PtrInterface and Kiv::Entity under
// their full names.
struct RegisterEntity {
  // Neither type has a base, so neither call relies on the other, and a repeated call just returns
  // the existing descriptor. Building Entity's also calls the accessors of Name, unsigned int and
  // bool, the value types of its attributes.
  RegisterEntity() {
    PtrInterface::_fwkType();
    Entity::_fwkType();
  }
};
// Exists only for the effect of its constructor.
[[maybe_unused]] RegisterEntity const registerEntity;

}  // namespace

}  // namespace Kiv
