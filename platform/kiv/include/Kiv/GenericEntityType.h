// The descriptor class of an entity type with a generic wrapper, and the
// views of an entity as its bases for a wrapper's voidPtrIs.
//
// Namespace internal is the runtime's interface for type modules (see
// <Kiv/KivType.h>): used across library boundaries, kept stable.
#pragma once

#include <Kiv/EntityText.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>

namespace Kiv::internal {

// The view of entity `e` (of type E, may be null) as the descriptor `t`,
// for a wrapper's voidPtrIs: when `t` is E's descriptor or that of one of
// `Bases...`, stores `e` converted to that type (the pointer adjusted for
// the base) in `out` and answers true; false when `t` is none of them (or
// null).  Every type named must have a static _fwkType().
template <class E, class... Bases>
bool entityView(E* e, KivType const* t, void*& out) noexcept {
  if (!t) return false;
  if (t == E::_fwkType()) {
    out = e;
    return true;
  }
  return ((t == Bases::_fwkType() ? (out = static_cast<Bases*>(e), true) : false) || ...);
}

// Whether an entity descriptor class reads entity reference texts.
enum class EntityText : bool { refuse, read };

// A descriptor class for an entity type E whose generic wrapper is W:
// genericIf_(p, isConst) converts p to E (null when p is null or not an E)
// and returns make<W>(e, isConst) switched on with
// hasNotificationActiveIs(true); with EntityText::read, genericIf(text,
// isConst) wraps the entity that the reference text names
// (Kiv::strepToValue of Ptr<E>: None gives a wrapper of null, a text
// naming no entity or an entity of another type raises
// Kiv::RangeException); with EntityText::refuse it is KivType's (the type
// exception with the type's name).  W must be constructible from
// (Ptr<E> const&, bool).  Use create as TypeDecl::create.
template <class E, class W, EntityText kText = EntityText::read>
class GenericEntityType : public KivType {
 public:
  using KivType::genericIf;
  using KivType::KivType;

  // The descriptor, marked as having generic support.
  static KivType* create(Name const& name, KivType* base) {
    KivType* t = new GenericEntityType(name, nullptr, base, KivTypeFlags());
    t->hasGenericIfSupportIs(true);
    return t;
  }

  Ptr<GenericIf> genericIf_(PtrInterface* p, bool isConst) const override {
    return wrap(Ptr<E>(dynamic_cast<E*>(p)), isConst);
  }
  Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const override {
    if constexpr (kText == EntityText::read) {
      return wrap(strepToValue(text, static_cast<Ptr<E>*>(nullptr)), isConst);
    } else {
      return KivType::genericIf(text, isConst);
    }
  }

 private:
  static Ptr<GenericIf> wrap(Ptr<E> const& e, bool isConst) {
    Ptr<W> w = make<W>(e, isConst);
    w->hasNotificationActiveIs(true);
    return w;
  }
};

}  // namespace Kiv::internal
