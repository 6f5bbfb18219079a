// Operations shared by the keyed collections of the module's entities.
//
// Each entity's named collection operations (smbusDeviceIdIs, portDel, ...)
// are one-line calls into these, so the rules live in one place:
//   - set: an entry whose stored value equals the new one is left alone and
//     reported unchanged; otherwise the value is overwritten, or a node is
//     made and filed; a null entity reference is never stored (the entry
//     is removed);
//   - delete: the node is kept alive across its removal and its value is
//     handed back; an absent key, or a node that is no longer a member,
//     yields the default and reports nothing.
#pragma once

#include <Kiv/HashMap.h>
#include <Kiv/Ptr.h>

namespace Inventory::Xcvr::internal {

// Whether a write of `b` over `a` changes nothing.  Values compare with
// their ==, so a float NaN never equals anything and -0.0 equals +0.0;
// entity references compare by identity.
template <class V>
bool sameValue(V const& a, V const& b) {
  return a == b;
}
template <class T>
bool sameValue(Kiv::Ptr<T> const& a, Kiv::Ptr<T> const& b) {
  return a.ptr() == b.ptr();
}

template <class Map>
using NodeOf = typename Map::NodeType;
template <class Map>
using StoredOf = typename Map::NodeType::StoredType;

// Makes a node and files it (no lookup, no notification).
template <class Map, class K, class V>
Kiv::Ptr<NodeOf<Map>> newEntry(Map& map, K const& key, V const& value) {
  return map.newMember(Kiv::make<NodeOf<Map>>(key, value));
}

// The stored value under `key`, or the default.
template <class Map, class K>
StoredOf<Map> entryValue(Map const& map, K const& key) {
  auto const* n = map.find(key);
  return n ? n->value() : StoredOf<Map>{};
}

// Sets the entry; true when the collection changed.
template <class Map, class K, class V>
[[gnu::always_inline]] inline bool setEntry(Map& map, K const& key, V const& value) {
  typename Map::InsertPosition pos;
  if (auto* n = map.findForInsert(key, &pos)) {
    if (sameValue(n->value(), value)) return false;
    n->valueIs(value);
    return true;
  }
  map.newMemberAt(pos, Kiv::make<NodeOf<Map>>(key, value));
  return true;
}

// Sets an entry whose value is an entity reference; a null reference is
// never stored: it removes the entry (an absent key stays absent).  True
// when the collection changed.
template <class Map, class K, class T>
bool setEntry(Map& map, K const& key, Kiv::Ptr<T> const& value) {
  if (auto* n = map.find(key)) {
    if (sameValue(n->value(), value)) return false;
    if (value) {
      n->valueIs(value);
    } else {
      map.deleteMember(n);
    }
    return true;
  }
  if (!value) return false;
  newEntry(map, key, value);
  return true;
}

// Removes the node `n` and, once it is out of the map, tells `notify(key)`;
// returns the removed value.  A null `n` (an absent key, an iterator at the
// end) or a node that is not a member of `map` (an iterator still standing
// on an entry removed already, or on another map's entry) changes nothing,
// tells nobody and yields the value type's default.
template <class Map, class Notify>
[[gnu::always_inline]] inline StoredOf<Map> deleteEntry(Map& map, NodeOf<Map>* n, Notify&& notify) {
  Kiv::Ptr<NodeOf<Map>> const out = map.takeMember(n);
  if (!out) return StoredOf<Map>{};
  notify(out->key());
  return out->value();
}

// The same for the entry under `key`, found and unlinked in one walk.
template <class Map, class K, class Notify>
[[gnu::always_inline]] inline StoredOf<Map> deleteKey(Map& map, K const& key, Notify&& notify) {
  Kiv::Ptr<NodeOf<Map>> const out = map.takeKey(key);
  if (!out) return StoredOf<Map>{};
  notify(out->key());
  return out->value();
}

}  // namespace Inventory::Xcvr::internal
