// The runtime's type registry: type descriptors (Kiv::KivType), attribute
// descriptors (Kiv::KivAttr) and the introspection reactor that modules
// declare their schema to.
//
// A type descriptor names a type, knows its base type, its size, its
// constructor arguments and its attributes, both in declaration order (the
// attribute queue) and by name (the attribute tree), and makes entities and
// generic wrappers of its type.  Descriptors live for the whole process:
// they are marked nondestructing and never freed.
//
// The registry maps full names ("Inventory::Xcvr::Slot") to descriptors
// (typeNodeIs / typeNode).
//
// Threads: declaration happens at load time or on first use, from one
// thread; lookups afterwards only read.
#pragma once

#include <Kiv/Entity.h>
#include <Kiv/Notifiee.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <Kiv/Types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace Kiv {

class Dir;
class GenericIf;
class KivType;

namespace NboAttrLog {
class In;
class Out;
}  // namespace NboAttrLog

// An attribute descriptor.  Every type also has one attribute object as its
// attribute tree: the root whose children, by name, are the type's
// attributes (attr, attrIs, attrDel).
class KivAttr : public VFPtrInterface {
 public:
  // Two words of flags, passed by modules as they stand; their bits are the
  // runtime's.
  struct AttrFlags {
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
    constexpr AttrFlags() noexcept = default;
    constexpr AttrFlags(std::uint32_t w0, std::uint32_t w1) noexcept : word0(w0), word1(w1) {}
    constexpr bool operator==(AttrFlags const&) const noexcept = default;
  };
  // Introspection flags of a reactor-declared attribute (0, 2, 8, ...).
  struct KivAttrIntrospectionFlags {
    std::uint32_t value = 0;
    // Spelled out rather than defaulted: the constructor's default argument
    // below needs it before KivAttr is complete.
    constexpr KivAttrIntrospectionFlags() noexcept : value(0) {}
    constexpr explicit KivAttrIntrospectionFlags(std::uint32_t v) noexcept : value(v) {}
    constexpr bool operator==(KivAttrIntrospectionFlags const&) const noexcept = default;
  };

  // The attribute `name` (identifier `id`) of `owner`, whose values are of
  // `valueType` and, for a keyed collection, keys of `keyType` (null
  // otherwise).  The attribute keeps plain pointers to the descriptors
  // (which are never freed).
  KivAttr(Name name, AttributeId id, KivType const* owner, KivType const* valueType, KivType const* keyType,
          AttrFlags flags, KivAttrIntrospectionFlags introspection = KivAttrIntrospectionFlags());
  ~KivAttr() override;

  Name const& name() const noexcept { return name_; }
  AttributeId id() const noexcept { return id_; }
  KivType const* owner() const noexcept { return owner_; }
  KivType const* valueType() const noexcept { return valueType_; }
  KivType const* keyType() const noexcept { return keyType_; }
  AttrFlags const& flags() const noexcept { return flags_; }
  KivAttrIntrospectionFlags introspectionFlags() const noexcept { return introspection_; }
  // Whether this attribute was declared with introspection flags (the
  // attributes made by attrIs are not).
  bool hasIntrospectionFlags() const noexcept { return hasIntrospection_; }
  // Records introspection flags, as the reactor does for the attributes it
  // declares (hasIntrospectionFlags() becomes true).  Used by platform
  // types that declare their attributes directly.
  void introspectionFlagsIs(KivAttrIntrospectionFlags f) noexcept {
    introspection_ = f;
    hasIntrospection_ = true;
  }

  // The copy of this attribute that a derived type receives: same name,
  // identifier, types, flags and introspection flags (and, for an
  // instantiating attribute, the same description of the entities it
  // creates), owned by `derived`.  The copy has no children.  A null
  // `derived` raises Kiv::InternalException.
  Ptr<KivAttr> copyFor(KivType const* derived) const;

  // --- the attribute tree (children by name) ------------------------------
  // The child of that name, or null.
  KivAttr* attr(Name const& name) const;
  // Removes the child of that name, if any.
  void attrDel(Name const& name);
  // Creates the child `name` describing an instantiating attribute: its
  // value type `type` (the created entities' type), the key attribute
  // (`keyAttr`, may be null), a further attribute (`other`, may be null),
  // flags and identifier.  Replaces a child of that name.  Returns it.  The
  // child is owned by this tree's owner and has no introspection flags; a
  // null `type` raises Kiv::InternalException.
  Ptr<KivAttr> attrIs(Name const& name, Ptr<KivType> const& type, KivAttr* keyAttr, KivAttr* other,
                      AttrFlags const& flags, AttributeId id);
  // Files an existing attribute as a child under its own name, in the place
  // of a child of that name (at the end otherwise).  A null `child` raises
  // Kiv::InternalException.
  void attrIs(Ptr<KivAttr> const& child);
  std::vector<Ptr<KivAttr>> const& children() const noexcept { return children_; }

  // --- handle operations of an instantiating attribute --------------------
  KivAttr const* keyAttr() const noexcept { return keyAttr_; }
  KivAttr const* otherAttr() const noexcept { return otherAttr_; }
  void keyTypeIs(KivType const* keyType) noexcept { keyType_ = keyType; }
  void constructorArgIs(Name const& name, Name const& typeName);
  std::vector<Name> const& constructorArgNames() const noexcept { return ctorArgNames_; }
  std::vector<Name> const& constructorArgTypes() const noexcept { return ctorArgTypes_; }
  void keyArgIs(Name const& name) { keyArg_ = name; }
  Name const& keyArg() const noexcept { return keyArg_; }
  // The two further settings: the first is optional, the last always given.
  void firstSettingIs(std::uint32_t v) noexcept {
    firstSetting_ = v;
    hasFirstSetting_ = true;
  }
  void lastSettingIs(std::uint32_t v) noexcept {
    lastSetting_ = v;
    hasLastSetting_ = true;
  }
  bool hasFirstSetting() const noexcept { return hasFirstSetting_; }
  bool hasLastSetting() const noexcept { return hasLastSetting_; }
  std::uint32_t firstSetting() const noexcept { return firstSetting_; }
  std::uint32_t lastSetting() const noexcept { return lastSetting_; }

 private:
  friend class IntrospectionReactor;
  Name name_;
  AttributeId id_;
  KivType const* owner_;
  KivType const* valueType_;
  KivType const* keyType_;
  AttrFlags flags_;
  KivAttrIntrospectionFlags introspection_;
  bool hasIntrospection_ = false;
  std::vector<Ptr<KivAttr>> children_;
  KivAttr const* keyAttr_ = nullptr;
  KivAttr const* otherAttr_ = nullptr;
  std::vector<Name> ctorArgNames_;
  std::vector<Name> ctorArgTypes_;
  Name keyArg_;
  std::uint32_t firstSetting_ = 0;
  std::uint32_t lastSetting_ = 0;
  bool hasFirstSetting_ = false;
  bool hasLastSetting_ = false;
};

class KivType : public VFPtrInterface {
 public:
  struct KivTypeFlags {
    std::uint32_t value = 0;
    constexpr KivTypeFlags() noexcept = default;
    constexpr explicit KivTypeFlags(std::uint32_t v) noexcept : value(v) {}
    constexpr bool operator==(KivTypeFlags const&) const noexcept = default;
  };
  static constexpr std::uint32_t kEnumerationFlag = 0x10;

  // A descriptor named `name` (its short name) inside `scope` (null: none),
  // derived from `base` (null: none).
  KivType(Name name, KivType* scope, KivType* base, KivTypeFlags const& flags);
  // Withdraws every registration of this descriptor (typeNodeIs), so that
  // the registry never hands out a destroyed one.  A descriptor must
  // outlive its derived types and the attributes that name it; the
  // runtime's and the modules' descriptors are never destroyed.
  ~KivType() override;

  Name const& name() const noexcept { return name_; }
  KivType* scope() const noexcept { return scope_; }
  KivType* base() const noexcept { return base_; }
  // True when this is `t` or derived from it.
  bool isKindOf(KivType const* t) const noexcept;

  void sizeIs(unsigned int size) noexcept { size_ = size; }
  unsigned int size() const noexcept { return size_; }
  void isValueIs(bool v) noexcept { isValue_ = v; }
  bool isValue() const noexcept { return isValue_; }
  void isEntityIs(bool v) noexcept { isEntity_ = v; }
  bool isEntity() const noexcept { return isEntity_; }
  void hasGenericIfSupportIs(bool v) noexcept { hasGenericIfSupport_ = v; }
  bool hasGenericIfSupport() const noexcept { return hasGenericIfSupport_; }

  void constructorArgNameQEnq(Name const& name) { ctorArgNames_.push_back(name); }
  void constructorArgTypeQEnq(Name const& typeName) { ctorArgTypes_.push_back(typeName); }
  std::vector<Name> const& constructorArgNames() const noexcept { return ctorArgNames_; }
  std::vector<Name> const& constructorArgTypes() const noexcept { return ctorArgTypes_; }

  // The attributes in declaration order (inherited copies first).
  void attributeQEnq(Ptr<KivAttr> const& a) { attributeQ_.push_back(a); }
  std::vector<Ptr<KivAttr>> const& attributeQ() const noexcept { return attributeQ_; }
  // The attribute tree: children by name.
  KivAttr& attrTree() const noexcept { return *tree_; }
  // Convenience: attrTree().attr(name).
  KivAttr* attr(Name const& name) const { return tree_->attr(name); }
  // The attribute of that identifier in the attribute queue (the last one
  // declared with it), or null.
  KivAttr* attrById(AttributeId id) const noexcept;

  // The attribute that holds a value type's value; null when none.
  void valAttrIs(KivAttr* a) const noexcept { valAttr_ = a; }
  KivAttr* valAttr() const noexcept { return valAttr_; }

  KivTypeFlags typeFlags() const noexcept { return flags_; }
  void typeFlagsIs(KivTypeFlags f) noexcept { flags_ = f; }
  // Applies the embedded-write constraints implied by the current flags;
  // counts the calls, which is all this runtime does with them.
  void typeFlagsDoEmbeddedWriteConstraints() noexcept { ++embeddedWriteConstraints_; }
  unsigned int embeddedWriteConstraints() const noexcept { return embeddedWriteConstraints_; }

  void derivedTypeQEnq(Ptr<KivType> const& t) { derivedTypes_.push_back(t); }
  std::vector<Ptr<KivType>> const& derivedTypeQ() const noexcept { return derivedTypes_; }

  // --- factories (overridden by the types that support them) --------------
  // The bases raise Kiv::InternalException naming the type.
  virtual Ptr<Entity> newEntity(Name const& name, Dir* dir) const;
  virtual Ptr<Entity> newEntity(Ptr<NboAttrLog::In> const& in, PtrInterface::NotifieeConst::Kiv_BitSet flags,
                                unsigned int value, PtrInterface* context) const;
  // Binds the attribute-log adapter of a child being created; the base does
  // nothing.
  virtual void childAttrLogIs(Ptr<Entity> const& child, Ptr<NboAttrLog::Out> const& out,
                              PtrInterface::NotifieeConst::Kiv_BitSet flags) const;
  // Generic wrappers: of the value at `p`; built from an argument list; read
  // from a text; of the entity `p`.  The bases raise the generic
  // interface's type exception (Kiv::GenericIf::TypeException) naming the
  // type.  Every wrapper returned is new, has notifications active and the
  // const flag `isConst`.
  virtual Ptr<GenericIf> genericIf(void const* p, bool isConst) const;
  virtual Ptr<GenericIf> genericIf(GenericIf const* args, bool isConst) const;
  virtual Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const;
  virtual Ptr<GenericIf> genericIf_(PtrInterface* p, bool isConst) const;
  // The wrapper of an entity through its own descriptor (the entity's
  // fwkType()), or of null through this descriptor when `e` is null.
  //
  // Defined with the generic interface (where Kiv::GenericIf is complete):
  // a function returning Ptr<GenericIf> by value needs its destructor.  It
  // forwards to genericIfType(e, fallback)->genericIf_(e, isConst).
  static Ptr<GenericIf> genericIf(PtrInterface* e, bool isConst, KivType const* fallback = nullptr);
  // The descriptor that genericIf(e, isConst, fallback) asks: e->fwkType()
  // when `e` is not null, otherwise `fallback`.  No descriptor (a null
  // fwkType() of `e`, or null `e` and null `fallback`) raises
  // Kiv::InternalException.
  static KivType const* genericIfType(PtrInterface* e, KivType const* fallback);

  // --- the registry of full names -----------------------------------------
  // Registers `type` under `fullName`; a later registration of the same
  // name replaces the earlier one, keeping its place in typeNodes().  A
  // null type or an empty name raises Kiv::InternalException.  The registry
  // holds plain pointers and lives for the whole process.
  static void typeNodeIs(KivType const* type, Name const& fullName);
  // The descriptor registered under `fullName`, or null.
  static KivType const* typeNode(Name const& fullName);
  // Every registration, in the order in which the names were first
  // registered, each with its current descriptor.
  static std::vector<std::pair<Name, KivType const*>> typeNodes();
  // The descriptor registered under the full name whose TypeId is `id`, or
  // null (attribute-log orphan records name their types this way).  When
  // two registered names share an identifier the first registered wins.
  static KivType const* typeNodeById(TypeId id);
  // The full name typeNodeById(id) was found under (empty when none).
  static Name typeNameById(TypeId id);

  // The attribute-log adapter of `child` on `out`, created when the child
  // is an instantiating child held by attribute `attr` of this type; the
  // runtime calls it when a child entity needs an adapter on a log.  The
  // base binds nothing and returns null; types with instantiating children
  // override it and defer to their base type for other attributes.
  virtual Ptr<Entity::KivNboAttrLogSa> childAttrLogIs(Ptr<KivAttr const> const& attr,
                                                      Ptr<PtrInterface> const& child,
                                                      Ptr<NboAttrLog::Out> const& out) const;

 private:
  Name name_;
  KivType* scope_;
  KivType* base_;
  KivTypeFlags flags_;
  unsigned int size_ = 0;
  bool isValue_ = false;
  bool isEntity_ = false;
  bool hasGenericIfSupport_ = false;
  unsigned int embeddedWriteConstraints_ = 0;
  std::vector<Name> ctorArgNames_;
  std::vector<Name> ctorArgTypes_;
  std::vector<Ptr<KivAttr>> attributeQ_;
  Ptr<KivAttr> tree_;
  mutable KivAttr* valAttr_ = nullptr;
  std::vector<Ptr<KivType>> derivedTypes_;
};

// Where modules declare their schema.  It keeps everything it is told, in
// order, for tests and tools to read back (events()).
//
// Readiness: a reactor that is not ready takes no declarations; modules
// test isReady() first and try again later.  The default is ready; tests
// and embedders set it with readyIs().
class IntrospectionReactor : public VFPtrInterface {
 public:
  struct Event {
    // Scoped: the enumerator `type` would otherwise clash with the member.
    enum class Kind { nameSpace, type, noninstantiatingAttr, attr, attrContextExit, scopeExit };
    Kind kind;
    String8 text;             // nameSpace: the namespace
    Ptr<KivType const> type;  // type: the type; noninstantiatingAttr: the owner
    Ptr<KivType const> base;  // type: the base type (null for none)
    Ptr<KivAttr> attribute;   // noninstantiatingAttr, attr
  };

  // The process-wide reactor (created on first use, never freed).
  static Ptr<IntrospectionReactor> global();

  bool isReady() const noexcept { return ready_; }
  void readyIs(bool ready) noexcept { ready_ = ready; }

  void handleNameSpace(char const* name);
  void handleType(Ptr<KivType const> const& type, Ptr<KivType const> const& base);
  // Declares a stored (non-instantiating) attribute of `owner`: creates it,
  // appends it to the owner's attribute queue and files it in the owner's
  // attribute tree (replacing an attribute of that name there).  Returns it.
  Ptr<KivAttr> defNoninstantiatingAttr(Ptr<KivType> const& owner, Name const& name,
                                       Ptr<KivType const> const& valueType, Ptr<KivType const> const& keyType,
                                       KivAttr::AttrFlags const& flags,
                                       KivAttr::KivAttrIntrospectionFlags introspection, AttributeId id);
  void handleAttr(Ptr<KivAttr> const& attr);
  void handleAttrContextExit();
  void handleScopeExit();

  std::vector<Event> const& events() const noexcept { return events_; }
  void eventsDelAll() { events_.clear(); }

 private:
  bool ready_ = true;
  std::vector<Event> events_;
};

// Descriptor of the runtime's own entity type (Kiv::Entity::_fwkType());
// the built-in value types' are Kiv::Builtin<T>::_fwkType() (<Kiv/Builtin.h>).
KivType* kivEntityType();

// Namespace internal is the runtime's interface for type modules: the
// module and the platform's type libraries call it across library
// boundaries, so it is kept as stable as the public names.  Applications
// do not use it.
namespace internal {

// Table-driven declaration of the platform libraries' own descriptors
// (Kiv::Entity, the built-in value types, the inventory and hardware
// types).  A platform type declares its attributes directly, without the
// introspection reactor, whose record belongs to the modules.

// The accessor of a descriptor, such as &Kiv::Entity::_fwkType.
using TypeAccessor = KivType* (*)();

// One attribute that a platform type declares itself.
struct OwnAttrDecl {
  char const* name;
  AttributeId id;
  TypeAccessor valueType;
  TypeAccessor keyType;  // null: not a keyed collection
  KivAttr::AttrFlags flags;
  // Recorded as the attribute's introspection flags; none for attributes
  // that describe entities the owner creates.
  std::optional<std::uint32_t> introspection;
};

struct TypeDecl {
  enum Kind : unsigned char { value, entity };
  char const* name;      // the descriptor's name
  char const* fullName;  // registered under this name (KivType::typeNodeIs)
  TypeAccessor base;     // null: no base type
  Kind kind;
  unsigned int size;
  std::span<OwnAttrDecl const> attributes;  // in declaration order
  // Makes the descriptor object, for a type whose descriptor is a subclass
  // of KivType (one that overrides the factories or the wrapper-making
  // operations); null: a plain KivType.  Called with the descriptor's name
  // and base; the result must be a new object whose birth reference the
  // holder keeps.
  KivType* (*create)(Name const& name, KivType* base) = nullptr;
};

// The descriptor behind `holder`, created on first use: when `holder` is
// null, asks for the base descriptor, creates the descriptor (no scope,
// flags clear), stores it in `holder` (never reset, never freed), marks it
// nondestructing, sets its size and kind, registers it under its full name
// and appends it to its base's derived-type queue; then fills its attribute
// queue with copies of the base's attributes followed by its own, which are
// also filed in its attribute tree.
//
// `holder` is set before any attribute is declared, so an attribute whose
// value type is the type itself (an entity's parent) finds it.  The base
// must not ask for the type while it is being created.
KivType* typeDescriptorOnce(KivType*& holder, TypeDecl const& decl);

}  // namespace internal

template <class T>
class Builtin;

}  // namespace Kiv
