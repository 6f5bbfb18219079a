// The base child-adapter hook.
#include <Kiv/KivType.h>
#include <Kiv/StreamAdapter.h>

namespace Kiv {

// Answers null whatever the three arguments are, so the base type supplies no child adapter.
Ptr<Entity::KivNboAttrLogSa> KivType::childAttrLogIs(Ptr<KivAttr const> const&, Ptr<PtrInterface> const&,
                                                     Ptr<NboAttrLog::Out> const&) const {
  return nullptr;
}

}  // namespace Kiv
