// kivInitVantro(): declares the schema tables of schema/Schema.h to the
// runtime's introspection reactor, in table order.

#include "registry/SchemaDeclaration.h"

#include <Hardware/Mdio/PortAddr.h>
#include <Hardware/SmbusDeviceId.h>
#include <Inventory/FruBase.h>
#include <Inventory/Port.h>
#include <Inventory/SlotId.h>
#include <Kiv/Builtin.h>

#include <string_view>

#include "registry/ModuleTypes.h"
#include "schema/Schema.h"

namespace Inventory::Xcvr {

namespace {

bool gSchemaDeclared = false;

// The descriptor of a type named in the schema tables: the module's own
// (kModuleTypes) or one of the other libraries' below.
Kiv::KivType* typeNamed(std::string_view fullName) {
  struct Entry {
    std::string_view name;
    Kiv::KivType* (*get)();
  };
  static constexpr Entry kTypes[] = {
      {"Kiv::Builtin<bool>", &Kiv::Builtin<bool>::_fwkType},
      {"Kiv::Builtin<unsigned char>", &Kiv::Builtin<unsigned char>::_fwkType},
      {"Kiv::Builtin<unsigned int>", &Kiv::Builtin<unsigned int>::_fwkType},
      {"Kiv::Builtin<float>", &Kiv::Builtin<float>::_fwkType},
      {"Kiv::Builtin<Kiv::String8>", &Kiv::Builtin<Kiv::String8>::_fwkType},
      {"Kiv::Entity", &Kiv::Entity::_fwkType},
      {"Inventory::SlotId", &Inventory::SlotId::_fwkType},
      {"Inventory::Port", &Inventory::Port::_fwkType},
      {"Inventory::FruBase", &Inventory::FruBase::_fwkType},
      {"Hardware::SmbusDeviceId", &Hardware::SmbusDeviceId::_fwkType},
      {"Hardware::Mdio::PortAddr", &Hardware::Mdio::PortAddr::_fwkType},
  };
  if (fullName.empty()) return nullptr;
  for (internal::ModuleType const& t : internal::kModuleTypes) {
    if (t.fullName() == fullName) return t.descriptor();
  }
  for (Entry const& e : kTypes) {
    if (e.name == fullName) return e.get();
  }
  Kiv::throwInternalException(Kiv::String8("schema names an unknown type: ") + Kiv::String8(fullName));
}

// The size declared for an entity type: the object's.
unsigned int entitySize(schema::TypeIndex t) {
  switch (t) {
    case schema::TypeIndex::Xcvr:
      return sizeof(Xcvr);
    case schema::TypeIndex::Slot:
      return sizeof(Slot);
    case schema::TypeIndex::SlotDir:
      return sizeof(SlotDir);
    default:
      return 0;
  }
}

Kiv::Name nameOf(std::string_view s) { return Kiv::Name(s); }

Kiv::KivAttr::AttrFlags flagsOf(schema::Attribute const& a) { return {a.flags.word0, a.flags.word1}; }

// An attribute that creates its owner's child entities: replaces any
// attribute of that name in the owner's tree with a handle describing the
// created entities, then appends it to the owner's attribute queue.
void declareInstantiating(Kiv::IntrospectionReactor& reactor, Kiv::KivType& owner,
                          schema::Attribute const& a) {
  schema::InstantiatingAttribute const* inst = schema::findInstantiating(a.owner, a.name);
  if (!inst) Kiv::throwInternalException("instantiating attribute without its description");
  Kiv::KivAttr& tree = owner.attrTree();
  tree.attrDel(nameOf(a.name));
  Kiv::KivAttr* keyAttr = inst->keyAttribute.empty() ? nullptr : tree.attr(nameOf(inst->keyAttribute));
  Kiv::Ptr<Kiv::KivAttr> handle =
      tree.attrIs(nameOf(a.name), Kiv::Ptr<Kiv::KivType>(typeNamed(schema::type(inst->created).fullName)),
                  keyAttr, nullptr, flagsOf(a), a.id);
  if (!schema::keyType(*inst).empty()) handle->keyTypeIs(typeNamed(schema::keyType(*inst)));
  for (schema::ConstructorArg const& arg : schema::constructorArgs(*inst)) {
    handle->constructorArgIs(nameOf(arg.name), nameOf(arg.typeName));
  }
  std::span<std::uint32_t const> settings = inst->settings;
  if (!inst->keyArgument.empty()) handle->keyArgIs(nameOf(inst->keyArgument));
  if (settings.size() > 1) handle->firstSettingIs(settings.front());
  if (!settings.empty()) handle->lastSettingIs(settings.back());
  owner.attributeQEnq(handle);
  reactor.handleAttr(handle);
  reactor.handleAttrContextExit();
}

void declareType(Kiv::IntrospectionReactor& reactor, schema::Type const& t) {
  Kiv::KivType* type = typeNamed(t.fullName);
  Kiv::KivType* base = typeNamed(t.baseType);
  bool const isEntity = t.kind == schema::Kind::entity;
  reactor.handleType(Kiv::Ptr<Kiv::KivType const>(type), Kiv::Ptr<Kiv::KivType const>(base));
  type->sizeIs(t.size != 0 ? t.size : entitySize(t.index));
  if (isEntity) {
    type->isEntityIs(true);
  } else {
    type->isValueIs(true);
  }
  if (t.kind == schema::Kind::enumeration) {
    Kiv::KivType::KivTypeFlags flags = type->typeFlags();
    if ((flags.value & Kiv::KivType::kEnumerationFlag) == 0) {
      type->typeFlagsIs(Kiv::KivType::KivTypeFlags(flags.value | Kiv::KivType::kEnumerationFlag));
      type->typeFlagsDoEmbeddedWriteConstraints();
    }
  }
  type->hasGenericIfSupportIs(true);
  for (schema::ConstructorArg const& arg : t.constructorArgs) {
    type->constructorArgNameQEnq(nameOf(arg.name));
    type->constructorArgTypeQEnq(nameOf(arg.typeName));
  }
  if (isEntity) {
    // Copies of the base type's attributes come first, in its order.  The
    // queue is copied first: the base is never this type, but a copy keeps
    // the walk independent of what the queue append does.
    std::vector<Kiv::Ptr<Kiv::KivAttr>> inherited = base->attributeQ();
    for (Kiv::Ptr<Kiv::KivAttr> const& a : inherited) {
      Kiv::Ptr<Kiv::KivAttr> copy = a->copyFor(type);
      type->attributeQEnq(copy);
      reactor.handleAttr(copy);
      reactor.handleAttrContextExit();
    }
  }
  for (schema::Attribute const& a : schema::ownAttributes(t.index)) {
    if (a.declaredBy == schema::DeclaredBy::attrIs) {
      declareInstantiating(reactor, *type, a);
      continue;
    }
    reactor.defNoninstantiatingAttr(
        Kiv::Ptr<Kiv::KivType>(type), nameOf(a.name), Kiv::Ptr<Kiv::KivType const>(typeNamed(a.valueType)),
        Kiv::Ptr<Kiv::KivType const>(typeNamed(a.keyType)), flagsOf(a),
        Kiv::KivAttr::KivAttrIntrospectionFlags(a.introspection.value_or(0)), a.id);
  }
  if (!t.valueAttribute.empty()) type->valAttrIs(type->attr(nameOf(t.valueAttribute)));
  reactor.handleScopeExit();
}

}  // namespace

bool kivVantroSchemaDeclared() noexcept { return gSchemaDeclared; }

void kivInitVantro() {
  if (gSchemaDeclared) return;
  Kiv::Ptr<Kiv::IntrospectionReactor> reactor = Kiv::IntrospectionReactor::global();
  if (!reactor || !reactor->isReady()) return;
  // Recorded before anything else: the descriptor requests below come back
  // here and must return at once.
  gSchemaDeclared = true;
  // Every descriptor exists before the first is declared: the base types,
  // then the module's own.
  Inventory::FruBase::_fwkType();
  Kiv::Entity::_fwkType();
  for (internal::ModuleType const& t : internal::kModuleTypes) t.descriptor();
  for (std::string_view ns : schema::kNameSpace) reactor->handleNameSpace(Kiv::String8(ns).c_str());
  for (schema::Type const& t : schema::kTypes) declareType(*reactor, t);
  reactor->handleScopeExit();
  reactor->handleScopeExit();
}

}  // namespace Inventory::Xcvr
