// Inventory::ComponentBase: the base entity of every inventory component,
// carrying the identification attributes common to all of them
// (description, model, vendor, revisions, serial number, manufacturer,
// manufacturing date, api, requirement, unit number), and its observer
// interfaces ComponentBase::NotifieeConst and ComponentBase::Notifiee.
//
// Change contract (every mutator of this library, and of the types built on
// it): a write of the value already held stores nothing and notifies nobody;
// any other write stores the value first and then, if the entity has
// registered notifiees, dispatches the attribute's callback to a snapshot of
// them (Kiv::internal::dispatch).  A callback that throws is told
// onNotificationException(attribute id) and the dispatch goes on.  A mutator
// on an entity without notifiees allocates nothing.
//
// Ownership: the entity's notifiee list holds raw pointers and owns nothing.
// Destroying the entity empties the list without notifying anyone; weak
// notifiees are left with a null notifier.
//
// Derived entity types (Inventory::FruBase, and the modules' own) keep their
// notifiees in this same list; their callbacks reach only the members of
// their own notifiee class (see internal::dispatchTo below).
#pragma once

#include <Inventory/Requirement.h>
#include <Kiv/ByteConnection.h>
#include <Kiv/Entity.h>
#include <Kiv/Exception.h>
#include <Kiv/ListRaw.h>
#include <Kiv/Notifiee.h>
#include <Kiv/String8.h>
#include <Kiv/Types.h>

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace Inventory {

namespace internal {

// One row of an entity type's attribute table: the identifier and the name
// under which the type declares the attribute.  The tables are the single
// source of these names: attributeString reads them, and so may the generic
// interface and the attribute log.
struct AttrName {
  Kiv::AttributeId id;
  char const* name;
};

// The name `table` lists for `id`, or null when it lists no such identifier.
template <std::size_t n>
constexpr char const* attrNameOf(AttrName const (&table)[n], Kiv::AttributeId id) noexcept {
  for (AttrName const& row : table) {
    if (row.id == id) return row.name;
  }
  return nullptr;
}

// `member` as a notifiee of class N, or null.  A class that declares its
// own tag (KivTagged names the class itself) is recognised by
// kivNotifieeAs; any other by dynamic_cast.
template <class N, class Member>
N* notifieeAs(Member& member) noexcept {
  if constexpr (requires {
                  typename N::KivTagged;
                  member.kivNotifieeAs(nullptr);
                }) {
    if constexpr (std::is_same_v<typename N::KivTagged, N>) {
      return static_cast<N*>(member.kivNotifieeAs(&N::kivNotifieeTag));
    } else {
      return dynamic_cast<N*>(&member);
    }
  } else {
    return dynamic_cast<N*>(&member);
  }
}

// Filtered dispatch: tells the change `id` to the members of `list` that are
// of notifiee class N, by calling `callback(args...)` on each of them; the
// other members are passed over.  The list may be that of a base entity
// type (for example ComponentBase's list, shared by FruBase and the
// transceiver): each member is converted (notifieeAs) inside the dispatch
// step, so the ordering, snapshot and exception rules of
// Kiv::internal::dispatch hold for all members alike.  When N is the list's
// element type (or a base of it) no conversion is made.
//
// `callback` is a pointer to a member function of N or of a base of N, for
// example &FruBase::NotifieeConst::onKvn, or any callable taking N&.  The
// arguments are copied once, before the first callback runs, so callbacks
// that change the entity cannot change what later members are told.
//
//   internal::dispatchTo<Xcvr::NotifieeConst>(kivNotifieeList(), 515,
//                                             &Xcvr::NotifieeConst::onIdEepromContents);
template <class N, class Member, class Callback, class... Args>
void dispatchTo(Kiv::ListRaw<Member> const& list, Kiv::AttributeId id, Callback callback,
                Args const&... args) {
  if (list.empty()) return;  // the common case costs a test and nothing else
  Kiv::internal::dispatch(list, id, [callback, ... args = args](Member& member) {
    if constexpr (std::is_base_of_v<N, Member>) {
      std::invoke(callback, static_cast<N&>(member), args...);
    } else if (N* n = notifieeAs<N>(member)) {
      std::invoke(callback, *n, args...);
    }
  });
}

// The scalar mutator pattern: if `v` equals `field` returns false, storing
// nothing and notifying nobody; otherwise stores `v`, dispatches `callback`
// to the members of `list` of class N (dispatchTo) and returns true.  The
// value is stored before anyone is told, and stays stored whatever the
// callbacks do.
template <class N, class Member, class T, class U, class Callback>
bool storeThenDispatch(Kiv::ListRaw<Member> const& list, T& field, U&& v, Kiv::AttributeId id,
                       Callback callback) {
  if (field == v) return false;
  field = std::forward<U>(v);
  dispatchTo<N>(list, id, callback);
  return true;
}

// The check of a string the attribute log sends in pieces: a value longer
// than every reader takes (Kiv::ByteConnection::In::kDefaultMaxStringSize,
// 16 MiB) raises Kiv::RangeException with `message` before anything is
// stored, so that it is never served to a peer that must refuse it.
inline void requirePiecedString(Kiv::String8 const& v, char const* message) {
  if (v.size() > Kiv::ByteConnection::In::kDefaultMaxStringSize) [[unlikely]]
    Kiv::throwRangeException(message);
}

}  // namespace internal

class ComponentBase : public Kiv::Entity {
 public:
  class NotifieeConst;
  class Notifiee;

  // Attribute identifiers.  The runtime's own isNondestructing (6) and
  // zeroReferences (5) notifications use Kiv::Entity's identifiers.
  static constexpr Kiv::AttributeId kDescriptionAttrId = 258;
  static constexpr Kiv::AttributeId kModelNameAttrId = 259;
  static constexpr Kiv::AttributeId kVendorTypeAttrId = 260;
  static constexpr Kiv::AttributeId kHardwareRevAttrId = 261;
  static constexpr Kiv::AttributeId kFirmwareRevAttrId = 262;
  static constexpr Kiv::AttributeId kSerialNumAttrId = 263;
  static constexpr Kiv::AttributeId kMfgNameAttrId = 264;
  static constexpr Kiv::AttributeId kMfgDateAttrId = 265;
  static constexpr Kiv::AttributeId kApiAttrId = 266;
  static constexpr Kiv::AttributeId kRequirementAttrId = 267;
  static constexpr Kiv::AttributeId kUNumAttrId = 268;

  // The component's own attributes, in declaration order.
  static constexpr internal::AttrName kAttrNames[] = {
      {kDescriptionAttrId, "description"},
      {kModelNameAttrId, "modelName"},
      {kVendorTypeAttrId, "vendorType"},
      {kHardwareRevAttrId, "hardwareRev"},
      {kFirmwareRevAttrId, "firmwareRev"},
      {kSerialNumAttrId, "serialNum"},
      {kMfgNameAttrId, "mfgName"},
      {kMfgDateAttrId, "mfgDate"},
      {kApiAttrId, "api"},
      {kRequirementAttrId, "requirement"},
      {kUNumAttrId, "uNum"},
  };

  // Every string starts empty, requirement at requirementUnknown, uNum at 0.
  // Registers nothing and notifies nothing.
  explicit ComponentBase(Kiv::Name name = Kiv::Name());
  // The type's descriptor (never null).
  static Kiv::KivType* _fwkType();
  Kiv::KivType const* fwkType() const override;
  // Empties the notifiee list without notifying (weak members forget the
  // entity), then destroys the attributes.
  ~ComponentBase() override;

  Kiv::String8 description() const noexcept { return description_; }
  Kiv::String8 modelName() const noexcept { return modelName_; }
  Kiv::String8 vendorType() const noexcept { return vendorType_; }
  Kiv::String8 hardwareRev() const noexcept { return hardwareRev_; }
  Kiv::String8 firmwareRev() const noexcept { return firmwareRev_; }
  Kiv::String8 serialNum() const noexcept { return serialNum_; }
  Kiv::String8 mfgName() const noexcept { return mfgName_; }
  Kiv::String8 mfgDate() const noexcept { return mfgDate_; }
  Kiv::String8 api() const noexcept { return api_; }
  Requirement requirement() const noexcept { return requirement_; }
  unsigned short uNum() const noexcept { return uNum_; }

  // A change of the runtime's nondestructing state notifies
  // onIsNondestructing() (id 6); setting the state already held does
  // nothing at all.
  void isNondestructingIs(bool nondestructing) override;
  // Called by the runtime when the count reaches zero: notifies
  // onZeroReferences() (id 5) whatever the argument.
  void zeroReferencesIs(bool zero) override;
  // The names of kAttrNames; any other identifier is Kiv::Entity's.
  Kiv::String8 attributeString(Kiv::AttributeId id) const override;

  // Mutators.  Strings compare by content and are stored as shared
  // references; a string longer than 16 MiB (the cap on strings sent in
  // pieces) raises Kiv::RangeException "ComponentBase::<attribute> longer
  // than 16777216 bytes not allowed" and is not stored; every other value
  // of the parameter type is accepted.
  virtual void descriptionIs(Kiv::String8 v);
  virtual void modelNameIs(Kiv::String8 v);
  virtual void vendorTypeIs(Kiv::String8 v);
  virtual void hardwareRevIs(Kiv::String8 v);
  virtual void firmwareRevIs(Kiv::String8 v);
  virtual void serialNumIs(Kiv::String8 v);
  virtual void mfgNameIs(Kiv::String8 v);
  virtual void mfgDateIs(Kiv::String8 v);
  virtual void apiIs(Kiv::String8 v);
  virtual void requirementIs(Requirement v);
  virtual void uNumIs(unsigned short v);

  // The registered notifiees of this entity and of every type derived from
  // it, attribute-log adapters first.  Maintained by the notifiees
  // themselves (Kiv::internal::TypedNotifiee).
  Kiv::ListRaw<NotifieeConst>& kivNotifieeList() const noexcept { return notifiees_; }

 private:
  Kiv::String8 description_;
  Kiv::String8 modelName_;
  Kiv::String8 vendorType_;
  Kiv::String8 hardwareRev_;
  Kiv::String8 firmwareRev_;
  Kiv::String8 serialNum_;
  Kiv::String8 mfgName_;
  Kiv::String8 mfgDate_;
  Kiv::String8 api_;
  Requirement requirement_ = requirementUnknown;
  unsigned short uNum_ = 0;
  mutable Kiv::ListRaw<NotifieeConst> notifiees_;
};

// Observer of a component.  Registration (isRegisteredNotifieeIs), name()
// and notifierIs() are those of Kiv::internal::TypedNotifiee over the
// component's list; every callback does nothing by default.  Notifiees of
// derived entity types (FruBase::NotifieeConst and further) derive from
// this class and share its registration.
class ComponentBase::NotifieeConst
    : public Kiv::internal::TypedNotifiee<ComponentBase, ComponentBase::NotifieeConst> {
 public:
  ~NotifieeConst() override;

  // This notifiee viewed as the notifiee class whose tag is `tag` (the
  // address of that class's kivNotifieeTag), or null when it is not one.
  // Each entity type's notifiee class answers for its own tag and passes
  // other tags to its base; such a class names itself as KivTagged.  The
  // dispatch to a derived type's notifiees in this list asks here: one
  // virtual call where a dynamic_cast across libraries compares type names.
  virtual void* kivNotifieeAs(void const* tag) noexcept;
  static char const kivNotifieeTag;
  using KivTagged = NotifieeConst;

  virtual void onIsNondestructing() {}
  virtual void onDescription() {}
  virtual void onModelName() {}
  virtual void onVendorType() {}
  virtual void onHardwareRev() {}
  virtual void onFirmwareRev() {}
  virtual void onSerialNum() {}
  virtual void onMfgName() {}
  virtual void onMfgDate() {}
  virtual void onApi() {}
  virtual void onRequirement() {}
  virtual void onUNum() {}
};

// The mutable-observer variant; adds nothing.
class ComponentBase::Notifiee : public ComponentBase::NotifieeConst {
 public:
  ~Notifiee() override;
};

}  // namespace Inventory
