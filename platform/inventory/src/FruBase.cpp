/*
 * Adds to a component the unit's own attributes, a keyed collection of bool deviations and at most
 * one component child. Deviation edits meet in deviationNotify and child changes in
 * notifyComponent; both are called after the state has changed, because callbacks carry no new
 * value and read it back from the unit. The child's parent pointer, component_ and componentDir_
 * have to change together.
 */
#include <Inventory/FruBase.h>
#include <Inventory/FruComponent.h>

namespace Inventory {

namespace {

using N = FruBase::NotifieeConst;

// One unit mutator: store-then-dispatch to the FruBase notifiees only.
template <class T, class U>
void update(FruBase const& f, T& field, U&& v, Kiv::AttributeId id, void (N::*callback)()) {
  internal::storeThenDispatch<N>(f.kivNotifieeList(), field, std::forward<U>(v), id, callback);
}

void notifyComponent(FruBase const& f) {
  internal::dispatchTo<N>(f.kivNotifieeList(), FruBase::kComponentAttrId, &N::onComponent);
}

}  // namespace

FruBase::KivDeviation::~KivDeviation() = default;

FruBase::FruBase(Kiv::Name name) : ComponentBase(std::move(name)) {}

FruBase::~FruBase() {
  // The child may outlive the unit in other hands: it must not keep a
  // pointer to it.  The deviation entries go with the collection, unnotified.
  if (component_) component_->parentIs(nullptr);
}

Kiv::String8 FruBase::attributeString(Kiv::AttributeId id) const {
  if (char const* name = internal::attrNameOf(kAttrNames, id)) return name;
  return ComponentBase::attributeString(id);
}

// False means either no entry or an entry holding false; only a lookup in the collection tells
// them apart.
bool FruBase::deviation(Kiv::String8 const& key) const {
  KivDeviation const* d = deviation_.find(key);
  return d ? d->value() : false;
}

// The template update checks no length, so the string is checked first; a refusal leaves kvn_
// unchanged and unannounced.
void FruBase::kvnIs(Kiv::String8 v) {
  internal::requirePiecedString(v, "FruBase::kvn longer than 16777216 bytes not allowed");
  update(*this, kvn_, std::move(v), kKvnAttrId, &N::onKvn);
}

Kiv::Ptr<FruBase::KivDeviation> FruBase::newDeviation(Kiv::String8 key, bool v) {
  return deviation_.newMember(Kiv::adopt(new KivDeviation(std::move(key), v)));
}

// Setting false for a missing key still creates an entry and notifies, although deviation(key)
// read false before. Setting an equal value on an existing entry does neither.
void FruBase::deviationIs(Kiv::String8 key, bool v) {
  if (KivDeviation* d = deviation_.find(key)) {
    if (d->value() == v) return;
    d->valueIs(v);
  } else {
    // The key is copied, not moved, because the notification below still needs it.
    newDeviation(key, v);
  }
  deviationNotify(std::move(key));
}

bool FruBase::deviationDel(Kiv::String8 key) {
  // This reference keeps the entry readable after its removal, for the value returned at the end.
  // A false result can also mean that there was no entry.
  Kiv::Ptr<KivDeviation> d = deviation_.find(key);
  if (!d) return false;
  deviation_.deleteMember(d);
  deviationNotify(std::move(key));
  return d->value();
}

bool FruBase::deviationDel(DeviationIterator& it) {
  Kiv::Ptr<KivDeviation> d = it.ptr();
  if (!d || !deviation_.deleteMember(d)) return false;
  deviationNotify(d->key());
  return d->value();
}

void FruBase::deviationDelAll() {
  // Each entry is removed and notified separately: three entries give three notifications. The
  // iterator must survive the deletion of its current member.
  for (DeviationIterator it(deviation_); !it.atEnd(); it.advance()) deviationDel(it);
}

void FruBase::deviationNotify(Kiv::String8 key) {
  internal::dispatchTo<N>(kivNotifieeList(), kDeviationAttrId,
                          static_cast<void (N::*)(Kiv::String8)>(&N::onDeviation), key);
}

Kiv::Ptr<Kiv::Entity> FruBase::componentDel() {
  Kiv::Ptr<Kiv::Entity> c = std::move(component_);
  if (!c) return nullptr;
  componentDir_ = nullptr;
  c->parentIs(nullptr);
  notifyComponent(*this);
  return c;
}

Kiv::Ptr<Kiv::Entity> FruBase::componentIs(Kiv::Name name, Kiv::Dir* dir) {
  if (component_ && component_->name() == name) {
    // With the same name the child object is kept: an equal directory changes nothing, a different
    // one is stored and notified.
    if (componentDir_ == dir) return component_;
    componentDir_ = dir;
    notifyComponent(*this);
    return component_;
  }
  // Build the new child before touching the old one, so that a failed
  // allocation leaves the unit as it was.
  Kiv::Ptr<Kiv::Entity> c = Kiv::make<FruComponent>(std::move(name));
  c->parentAttrIdIs(kComponentAttrId);
  c->parentIs(Kiv::Ptr<Kiv::Entity>(this));
  // Others may still hold the old child, so it is detached from the unit. A replacement sends one
  // notification, not a removal and an addition.
  if (component_) component_->parentIs(nullptr);
  component_ = c;
  componentDir_ = dir;
  notifyComponent(*this);
  return c;
}

void FruBase::managingCellIdIs(Cell::CellId v) {
  update(*this, managingCellId_, v, kManagingCellIdAttrId, &N::onManagingCellId);
}
void FruBase::sliceIdIs(Kiv::String8 v) {
  internal::requirePiecedString(v, "FruBase::sliceId longer than 16777216 bytes not allowed");
  update(*this, sliceId_, std::move(v), kSliceIdAttrId, &N::onSliceId);
}
void FruBase::validIs(bool v) { update(*this, valid_, v, kValidAttrId, &N::onValid); }
void FruBase::generationIdIs(Fru::GenerationId v) {
  update(*this, generationId_, v, kGenerationIdAttrId, &N::onGenerationId);
}

FruBase::NotifieeConst::~NotifieeConst() = default;
char const FruBase::NotifieeConst::kivNotifieeTag = 0;
void* FruBase::NotifieeConst::kivNotifieeAs(void const* tag) noexcept {
  // Answers to its own tag and, through the base, to the component's; each class returns its own
  // pointer.
  return tag == &kivNotifieeTag ? this : ComponentBase::NotifieeConst::kivNotifieeAs(tag);
}
FruBase::Notifiee::~Notifiee() = default;

}  // namespace Inventory
