// The runtime operations the module's entities override alike: the
// isNondestructing change, the zero-references report and the attribute
// names.  Each entity's override is a one-line call into these.
#pragma once

#include <Kiv/Entity.h>
#include <Kiv/String8.h>

#include <type_traits>

#include "entity/Dispatch.h"
#include "schema/Schema.h"

namespace Inventory::Xcvr::internal {

// A change of the flag is stored by the runtime, then told as
// onIsNondestructing; setting the value already held tells nobody.
template <class E>
void isNondestructingIs(E& e, bool nondestructing) {
  if (nondestructing == e.isNondestructing()) return;
  e.Kiv::Entity::isNondestructingIs(nondestructing);
  notifyChange<typename E::NotifieeConst>(e.kivNotifieeList(), Kiv::Entity::kIsNondestructingAttrId,
                                          &E::NotifieeConst::onIsNondestructing);
}

// Tells the notifiees onZeroReferences().
template <class E>
void zeroReferencesIs(E const& e) {
  notifyChange<typename E::NotifieeConst>(e.kivNotifieeList(), Kiv::Entity::kZeroReferencesAttrId,
                                          &E::NotifieeConst::onZeroReferences);
}

// The name of attribute `id` of `owner` when it is one of the type's own
// (identifiers from `first` on); otherwise the base type `Base`'s answer
// (named by the caller: attributeString<Kiv::Entity>(*this, ...)).
template <class Base>
Kiv::String8 attributeString(std::type_identity_t<Base> const& self, schema::TypeIndex owner,
                             Kiv::AttributeId first, Kiv::AttributeId id) {
  if (id >= first) {
    if (char const* name = schema::attributeName(owner, id)) return name;
  }
  return self.Base::attributeString(id);
}

}  // namespace Inventory::Xcvr::internal
