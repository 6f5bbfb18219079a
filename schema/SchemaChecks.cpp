// Compile-time checks of the invariants that the lookups in Schema.h and the
// code walking the tables rely on.  Nothing here runs: a table edit that
// breaks one of them fails the build.

#include "schema/Schema.h"

namespace Inventory::Xcvr::schema {
namespace {

// kTypes is indexed by TypeIndex and every value type has a size.
constexpr bool typesAreIndexedAndSized() {
  for (std::size_t i = 0; i < kTypeCount; ++i) {
    Type const& t = kTypes[i];
    if (static_cast<std::size_t>(t.index) != i) return false;
    if (isValueKind(t.kind) != (t.size != 0)) return false;
    if (isValueKind(t.kind) != t.baseType.empty()) return false;
  }
  return true;
}
static_assert(typesAreIndexedAndSized());

// Each type's attributes form one run, runs in type order (ownAttributes
// hands out slices), and every attribute belongs to a run.
constexpr bool attributesAreGroupedInTypeOrder() {
  for (std::size_t i = 1; i < std::size(kAttributes); ++i) {
    if (kAttributes[i].owner < kAttributes[i - 1].owner) return false;
  }
  std::size_t total = 0;
  for (AttributeRange r : kOwnAttributeRanges) total += r.count;
  return total == std::size(kAttributes);
}
static_assert(attributesAreGroupedInTypeOrder());

// Names and identifiers are unique within a type (lookups return the first
// match; identifiers may repeat across types).
constexpr bool namesAndIdsUniquePerType() {
  for (std::size_t t = 0; t < kTypeCount; ++t) {
    auto attrs = ownAttributes(static_cast<TypeIndex>(t));
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      for (std::size_t j = i + 1; j < attrs.size(); ++j) {
        if (attrs[i].id == attrs[j].id || attrs[i].name == attrs[j].name) return false;
      }
    }
  }
  return true;
}
static_assert(namesAndIdsUniquePerType());

// Exactly the attributes declared by attrIs have an instantiating entry and
// no introspection flags; the entry names an entity type.
constexpr bool instantiatingEntriesMatchAttributes() {
  std::size_t attrIsCount = 0;
  for (Attribute const& a : kAttributes) {
    bool const byAttrIs = a.declaredBy == DeclaredBy::attrIs;
    if (byAttrIs == a.introspection.has_value()) return false;
    if (byAttrIs != (instantiatingIndexOf(a.owner, a.name) != kNotFound)) return false;
    attrIsCount += byAttrIs;
  }
  if (attrIsCount != std::size(kInstantiatingAttributes)) return false;
  for (InstantiatingAttribute const& i : kInstantiatingAttributes) {
    if (attributeIndexOf(i.owner, i.name) == kNotFound) return false;
    if (type(i.created).kind != Kind::entity) return false;
    if (attribute(i).valueType != type(i.created).fullName) return false;
  }
  return true;
}
static_assert(instantiatingEntriesMatchAttributes());

}  // namespace
}  // namespace Inventory::Xcvr::schema
