/*
 * Implements named entities in a tree, the directories that hold them, and their ties to attribute
 * logs. A Dir holds counted references to its entries while an entry only points back at its
 * parent, so entryIs, entryDel and the destructor keep the two sides in step through parentIs.
 * Paths are built by recursion up the parents. For each log an entity has an adapter, looked up
 * through the demultiplexer of the reverse log; kivNboAttrLogSaIs creates it on first need, and
 * entityId reads the identity from it.
 */
#include <Kiv/Entity.h>
#include <Kiv/StreamAdapter.h>

#include <string>
#include <string_view>

namespace Kiv {

Entity::Entity(Name name) : name_(std::move(name)) {}
Entity::~Entity() {
  // Weak notifiees outside the entity's notifiee list still point here.
  PtrInterface::NotifieeConst::kivNotifierDestroyedWeak(this);
}

Name Entity::name() const { return name_; }
Entity const* Entity::parent() const { return parent_; }
Entity* Entity::parent() { return parent_; }

void Entity::parentIs(Ptr<Entity> const& p) {
  if (p.ptr() == parent_) return;
  // Taken before parent_ is overwritten. A direct move from one parent to another does not count
  // as leaving, so it keeps its mounts; handleParent then already sees the new parent.
  bool const leaving = parent_ && !p;
  parent_ = p.ptr();
  handleParent(p);
  // A child that leaves its parent leaves the logs it was mounted on
  // through that parent.
  if (leaving) NboAttrLog::unmountDetached(this);
}

KivAttr const* Entity::parentAttr() const { return nullptr; }
AttributeId Entity::parentAttrId() const { return parentAttrId_; }
void Entity::parentAttrIdIs(AttributeId id) { parentAttrId_ = id; }

// Escapes the characters that structure a path. The percent sign is escaped too, so different
// names stay different: "a/b" becomes "a%2Fb", while a literal "a%2Fb" becomes "a%252Fb".
String8 internal::escapedPathComponent(String8 const& s) {
  std::string_view const v = s.view();
  if (v.find_first_of("%/[]") == std::string_view::npos) return s;  // the common case copies nothing
  std::string out;
  out.reserve(v.size() + 8);
  for (char c : v) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '/':
        out += "%2F";
        break;
      case '[':
        out += "%5B";
        break;
      case ']':
        out += "%5D";
        break;
      default:
        out += c;
    }
  }
  return String8(out);
}

// Recurses to the topmost entity and appends one step per level. A directory's child adds its own
// name, as in "/a"; a child of another entity adds the parent's attribute name and its key, so
// attribute "slots" with key "1/2" under "/a" gives "/a/slots[1%2F2]".
String8 Entity::uriPath() const {
  if (!parent_) return String8("/") + internal::escapedPathComponent(name_.string());
  String8 path = parent_->uriPath();
  // A top entity with an empty name already yields "/", and a second slash would give "//a".
  if (path.view() != "/") path = path + String8("/");
  if (dynamic_cast<Dir const*>(parent_)) return path + internal::escapedPathComponent(name_.string());
  path = path + parent_->attributeString(parentAttrId_);
  String8 key = kivChildKey();
  if (!key.empty()) path = path + String8("[") + internal::escapedPathComponent(key) + String8("]");
  return path;
}

String8 Entity::fullName() const { return uriPath(); }

String8 Entity::attributeString(AttributeId id) const {
  switch (id) {
    case kNameAttrId:
      return "name";
    case kParentAttrId:
      return "parent";
    case kParentAttrIdAttrId:
      return "parentAttrId";
    case kZeroReferencesAttrId:
      return "zeroReferences";
    case kIsNondestructingAttrId:
      return "isNondestructing";
    case kHasAttrLogInterfaceAttrId:
      return "kivHasAttrLogInterface";
    default:
      return String8();
  }
}

void Entity::kivNotifieeAdapterIs(Ptr<Entity const> const&) {}
void Entity::handleParent(Ptr<Entity> const&) {}
String8 Entity::kivChildKey() const { return name_.string(); }
bool Entity::kivHasAttrLogInterface() const { return false; }

// --- the attribute log -----------------------------------------------------------

Ptr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out) const {
  return const_cast<Entity*>(this)->kivNboAttrLogSa(out);
}

Ptr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out) {
  if (!out) return nullptr;
  Ptr<NboAttrLog::Demuxer> d = demuxFor(out->reverseLog());
  if (!d) return nullptr;
  // Entities without a notifiee list of adapters: the demultiplexer's
  // index by entity.
  return ptr_cast<KivNboAttrLogSa>(d->reactorOf(this, out.ptr()));
}

Ptr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSaForMsgChannel(Ptr<KivNboAttrLogSa> const&) const {
  return nullptr;
}

// Returns the adapter for this log, creating it if there is none. When one exists only its
// notification flags are replaced; value and msgChannelEntry are then unused.
ValidPtr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet flags,
                                                            unsigned int value,
                                                            Ptr<NboAttrLog::Out> const& out,
                                                            PtrInterface* msgChannelEntry) {
  if (!out) throwNullValidPtr();
  if (Ptr<KivNboAttrLogSa> existing = kivNboAttrLogSa(out)) {
    existing->kivFlags().notificationFlagsIs(flags);
    return existing;
  }
  auto sa = make<KivNboAttrLogSa>(flags, value, out, msgChannelEntry);
  sa->notifierIs(Ptr<PtrInterface const>(this));
  if (flags.test(StreamAdapter::kWeakRefBit)) {
    // No notifiee of its own in a list: the weak-notifiee table tells it.
    sa->kivWeakWatchIs(true);
    sa->isWeakReferenceIs(true);
  }
  // Found again through the demultiplexer only once it has an id.
  sa->doAssignEntityId();
  return sa;
}

// Takes the adapter out of the demultiplexer and returns it, also when it was not registered. The
// local reference keeps it alive past the removal.
Ptr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const& out) {
  if (!out) return nullptr;
  Ptr<NboAttrLog::Demuxer> d = demuxFor(out->reverseLog());
  if (!d) return nullptr;
  Ptr<KivNboAttrLogSa> sa = kivNboAttrLogSa(out);
  // The id must still lead to this very adapter; otherwise the removal would hit another adapter
  // registered under it.
  if (sa && sa->entityId().isAssigned() && d->reactor(sa->entityId()) == sa) d->reactorDel(sa->entityId());
  return sa;
}

// Without an assigned id the result is an unassigned EntityId, or an exception if mustExist is
// set. create makes a missing adapter and assigns a missing id; registered accepts the id only if
// the demultiplexer maps it back to this adapter.
EntityId Entity::entityId(Ptr<NboAttrLog::Out const> const& out, bool create, bool mustExist,
                          bool registered) const {
  Ptr<KivNboAttrLogSa> sa = out ? kivNboAttrLogSa(out) : nullptr;
  if (!sa && create && out) {
    sa = const_cast<Entity*>(this)->kivNboAttrLogSaIs(
        {}, 1, Ptr<NboAttrLog::Out>(const_cast<NboAttrLog::Out*>(out.ptr())), nullptr);
  }
  // An adapter found by the lookup can exist before its id does, so creating the adapter above
  // does not cover this case.
  if (sa && create && !sa->entityId().isAssigned()) sa->doAssignEntityId();
  bool ok = sa && sa->entityId().isAssigned();
  if (ok && registered) {
    Ptr<NboAttrLog::Demuxer> d = demuxFor(out->reverseLog());
    ok = d && d->reactor(sa->entityId()) == sa;
  }
  if (!ok) {
    if (mustExist) {
      throwEntityIdUnavailableException(
          format("entity %s has no id on this attribute log", fullName().c_str()));
    }
    return EntityId();
  }
  return sa->entityId();
}
Ptr<Entity> Entity::kivChildEntity(String8 const&, String8 const&) const { return nullptr; }

void Entity::NotifieeConst::onParent() {}
void Entity::NotifieeConst::onVersion() {}

Dir::Dir(Name name) : Entity(std::move(name)) {}

Dir* Dir::root() {
  // Built once, on the first call. The static is a plain pointer, so no destructor runs for the
  // root at process exit.
  static Dir* const root = [] {
    Dir* d = new Dir(Name());
    d->isNondestructingIs(true);
    return d;
  }();
  return root;
}

Ptr<Entity> Dir::kivChildEntity(String8 const& attr, String8 const& key) const {
  // Entries are addressed by name alone, matching the paths uriPath builds for them, so a step
  // with a key finds nothing.
  return key.empty() ? entry(Name(attr)) : nullptr;
}

Dir::~Dir() {
  // Entries held elsewhere outlive the directory, and their parent pointer would dangle if it were
  // not cleared here.
  for (auto& [n, e] : entries_) e->parentIs(nullptr);
}

Ptr<Entity> Dir::entry(Name const& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second;
}

void Dir::entryIs(Ptr<Entity> const& e) {
  if (!e) return;
  Ptr<Entity> keep = e;
  Ptr<Entity>& slot = entries_[e->name()];
  // A different entity under the same name is detached before it loses its slot. Entering the same
  // entity again skips this, and parentIs then returns early.
  if (slot && slot != e) slot->parentIs(nullptr);
  slot = e;
  e->parentIs(Ptr<Entity>(this));
}

Ptr<Entity> Dir::entryDel(Name const& name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return nullptr;
  // Moved out before the erase, so the entity survives even if the map held the last reference. It
  // is out of the map by the time parentIs runs handleParent.
  Ptr<Entity> e = std::move(it->second);
  entries_.erase(it);
  e->parentIs(nullptr);
  return e;
}

}  // namespace Kiv
