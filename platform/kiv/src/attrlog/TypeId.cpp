// Types found by TypeId (orphan records), and the base child-adapter hook.
#include <Kiv/KivType.h>
#include <Kiv/StreamAdapter.h>

namespace Kiv {

KivType const* KivType::typeNodeById(TypeId id) {
  // Registrations are few and orphan records rare: a walk of the registry.
  for (auto const& [name, type] : typeNodes()) {
    if (TypeId::of(name.string().view()) == id) return type;
  }
  return nullptr;
}

Ptr<Entity::KivNboAttrLogSa> KivType::childAttrLogIs(Ptr<KivAttr const> const&, Ptr<PtrInterface> const&,
                                                     Ptr<NboAttrLog::Out> const&) const {
  return nullptr;
}

}  // namespace Kiv
