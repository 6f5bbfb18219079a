// Kiv::Entity: a named, counted object with a parent, the unit that
// observers watch and that the attribute log replicates.  Kiv::Dir: an
// entity holding named entries.
//
// Ownership: a parent holds its children strongly (through its own
// attributes); a child knows its parent by a plain pointer, set by the
// parent with parentIs() and cleared when the child is detached.
#pragma once

#include <Kiv/ListRaw.h>
#include <Kiv/Notifiee.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <Kiv/Types.h>

#include <map>

namespace Kiv {

class KivAttr;
class KivType;
namespace NboAttrLog {
class Out;
}

class Entity : public VFPtrInterface {
 public:
  class NotifieeConst;
  class KivNboAttrLogSa;

  // Identifiers of the runtime's own entity attributes.
  enum : AttributeId {
    kNameAttrId = 1,
    kParentAttrId = 2,
    kParentAttrIdAttrId = 3,
    kZeroReferencesAttrId = 5,
    kIsNondestructingAttrId = 6,
    kHasAttrLogInterfaceAttrId = 154,
  };

  explicit Entity(Name name = Name());
  // The descriptor of Kiv::Entity (never null).
  static KivType* _fwkType();
  // Every entity answers its own type's descriptor; the base answers Entity's.
  KivType const* fwkType() const override;
  ~Entity() override;

  virtual Name name() const;
  virtual Entity const* parent() const;
  virtual Entity* parent();
  // Makes `p` this entity's parent (null detaches); calls handleParent.
  virtual void parentIs(Ptr<Entity> const& p);
  // The parent's descriptor of the attribute that holds this entity, or
  // null when it has no parent or its type declares no such attribute.
  virtual KivAttr const* parentAttr() const;
  virtual AttributeId parentAttrId() const;
  virtual void parentAttrIdIs(AttributeId id);
  // The entity's path: "/" + name for an entity without parent or filed in
  // a directory (Kiv::Dir, its path then comes first); otherwise the
  // parent's path, "/", the name of the parent's attribute holding it, and
  // "[" + kivChildKey() + "]" when the child has a key.  Names and keys are
  // written with '%', '/', '[' and ']' as %25, %2F, %5B and %5D, so that
  // the path always splits back into its components.
  virtual String8 uriPath() const;
  virtual String8 fullName() const;
  // The name of attribute `id`; the base knows the runtime's own
  // attributes and answers the empty string for any other.
  virtual String8 attributeString(AttributeId id) const;
  virtual void kivNotifieeAdapterIs(Ptr<Entity const> const& adapter);
  // Called by parentIs after the parent link changed.
  virtual void handleParent(Ptr<Entity> const& p);
  // The key under which the parent files this entity ("" for a child that
  // the parent holds alone); the base answers its name.
  virtual String8 kivChildKey() const;
  // The child entity held by attribute `attr` under `key` ("" for an
  // attribute that holds one child), or null; used to resolve paths.  The
  // base knows no children.
  virtual Ptr<Entity> kivChildEntity(String8 const& attr, String8 const& key) const;

  // --- the attribute log -------------------------------------------------
  //
  // An entity travels in an attribute log through its stream adapter for
  // that log (Kiv::Entity::KivNboAttrLogSa, <Kiv/StreamAdapter.h>); the
  // adapter, not the entity, holds the entity id.  Types whose entities
  // keep a notifiee list find their adapters there and override these; the
  // base finds an entity's adapter in the log's demultiplexer (a walk of
  // its table) and attaches a plain adapter that carries an id only.

  // The const form calls the non-const form.
  virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out) const;
  // True when the type replicates its attributes; the base answers false.
  virtual bool kivHasAttrLogInterface() const;
  // This entity's adapter on `out`, or null (no demultiplexer, none attached).
  virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out);
  // The adapter sharing `other`'s message channel; the base has none.
  virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSaForMsgChannel(Ptr<KivNboAttrLogSa> const& other) const;
  // Finds or creates this entity's adapter on `out` with the given flags,
  // value and message-channel entry.  A null `out` raises the range
  // exception "null ValidPtr".  The base creates a plain
  // Entity::KivNboAttrLogSa and assigns its id (kivOnInit).
  virtual ValidPtr<KivNboAttrLogSa> kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet flags,
                                                      unsigned int value, Ptr<NboAttrLog::Out> const& out,
                                                      PtrInterface* msgChannelEntry);
  // Removes the adapter's registration in `out`'s demultiplexer and returns
  // the adapter (null when there was none, or no demultiplexer).
  virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const& out);

  // The id of this entity's adapter on `out`.  `create`: attach and assign
  // an adapter (base attachment, flags none, value 1) when there is none.
  // `mustExist`: raise Kiv::EntityIdUnavailableException when there is no
  // adapter or its id is unassigned; otherwise answer the unassigned
  // EntityId().  `registered`: the id must also be registered in `out`'s
  // demultiplexer under this adapter (an id only announced locally counts
  // as unavailable).  A null `out` is unavailable.
  EntityId entityId(Ptr<NboAttrLog::Out const> const& out, bool create, bool mustExist,
                    bool registered) const;

 private:
  Name name_;
  Entity* parent_ = nullptr;
  AttributeId parentAttrId_ = 0;
};

// Observer of an entity; adds the entity callbacks common to every type.
class Entity::NotifieeConst : public PtrInterface::NotifieeConst {
 public:
  virtual void onParent();
  virtual void onVersion();
};

// A directory of named entities.  It holds its entries strongly.
class Dir : public Entity {
 public:
  explicit Dir(Name name = Name());
  ~Dir() override;

  // The process's root directory: paths of entity references start here.
  // Created on first use, never freed.
  static Dir* root();

  Ptr<Entity> kivChildEntity(String8 const& attr, String8 const& key) const override;

  Ptr<Entity> entry(Name const& name) const;
  // Files `e` under its name (replacing an entry of that name) and makes
  // this directory its parent.
  void entryIs(Ptr<Entity> const& e);
  Ptr<Entity> entryDel(Name const& name);
  std::size_t entries() const noexcept { return entries_.size(); }
  std::map<Name, Ptr<Entity>> const& entryMap() const noexcept { return entries_; }

 private:
  std::map<Name, Ptr<Entity>> entries_;
};

namespace internal {

// `s` with '%', '/', '[' and ']' written as %25, %2F, %5B and %5D: a name
// or key as it stands in an entity path (Entity::uriPath).
String8 escapedPathComponent(String8 const& s);

// Registration and attachment shared by the notifiees of each entity type.
//
// `E` is the notifier's entity type and must offer
// `Kiv::ListRaw<Self>& kivNotifieeList() const`; `Self` is the notifiee
// class being defined (the list's element type); `Base` its base class.
//
// Registration puts a notifiee whose reactor is a stream adapter at the head
// of the list (the most recently registered adapter first) and every other
// notifiee at the tail, so adapters hear of each change before anyone else.
template <class E, class Self, class Base = Entity::NotifieeConst>
class TypedNotifiee : public Base {
 public:
  // A registered notifiee leaves its notifier's list.  One the runtime has
  // marked for deletion is normally out of the list already; should it
  // still be a member, the runtime drops its entry here all the same, so
  // that the list never points at a dead notifiee (the removal finds
  // nothing when it is not there).  Self's part is gone already: the list
  // unlinks through the link's own class.
  ~TypedNotifiee() override {
    E* e = notifierEntity();
    if (e && this->isRegisteredNotifiee()) e->kivNotifieeList().remove(this);
  }

  E* notifierEntity() const noexcept { return static_cast<E*>(const_cast<PtrInterface*>(this->notifier())); }

  void isRegisteredNotifieeIs(bool r) const override {
    if (this->isRegisteredNotifiee() == r) return;
    this->isRegisteredNotifieeFlagIs(r);
    E* e = notifierEntity();
    if (!e) return;
    if (r) {
      link(e);
    } else {
      e->kivNotifieeList().remove(self());
    }
  }

  String8 name() const override {
    E* e = notifierEntity();
    return e ? e->name().string() : String8();
  }

  void notifierIs(Ptr<PtrInterface const> const& p) override {
    E const* typed = dynamic_cast<E const*>(p.ptr());
    E* old = notifierEntity();
    if (typed == old) return;
    // The old notifier stays alive until it has been unlinked from, unless
    // it is only weakly held (it may then be at its end already).
    Ptr<PtrInterface const> keep(this->isWeakReference() ? nullptr : static_cast<PtrInterface const*>(old));
    Base::notifierIs(Ptr<PtrInterface const>(typed));
    if (this->isWeakReference() && typed) typed->deleteRef();
    if (!this->isRegisteredNotifiee()) return;
    if (old) old->kivNotifieeList().remove(self());
    if (typed) link(const_cast<E*>(typed));
  }

  // Empties a dying notifier's list: every member's link becomes null and
  // weak members forget the notifier, so none is left pointing at it.
  static void kivNotifierDestroyed(ListRaw<Self>& list) noexcept {
    for (Self* n = list.head(); n; n = static_cast<Self*>(n->listRawNext())) {
      if (n->isWeakReference()) n->kivNotifierGone();
    }
    list.clear();
  }

 private:
  Self* self() const noexcept { return static_cast<Self*>(const_cast<TypedNotifiee*>(this)); }
  void link(E* e) const {
    Ptr<PtrInterface::NotifieeConst> reactor = this->kivReactor();
    if (reactor && reactor->isStreamAdapter()) {
      e->kivNotifieeList().pushFront(self());
    } else {
      e->kivNotifieeList().pushBack(self());
    }
  }
};

}  // namespace internal

}  // namespace Kiv
