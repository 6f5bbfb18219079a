// The attribute iterators over a keyed collection, shared by every entity
// wrapper with iterable attributes (the platform's and the modules').
//
// Namespace internal is the runtime's interface for type modules (see
// <Kiv/KivType.h>): used across library boundaries, kept stable.
//
// Threads: an iterator is used by one thread, that of its wrapper and of
// the collection.
#pragma once

#include <Kiv/GenericIf.h>
#include <Kiv/HashMap.h>
#include <Kiv/Ptr.h>
#include <Kiv/Types.h>

namespace Kiv::internal {

// The attribute iterators over a keyed collection (a Kiv::HashMap), shared
// by every wrapper with iterable attributes.  The opaque iterator of an
// AttributeIteratorConst is heap-allocated and owned by the wrapper's
// caller from the call that makes it to iterDel.  It is a Map::IteratorConst
// (the collection's version at its last positioning, the current bucket, -1
// at the end, the collection and a counted reference on the current entry,
// so an entry removed under it stays alive until it moves on) together with
// a counted reference on the collection's owner, so the collection outlives
// the iterator even when the wrapper lets go of its entity.
template <class Map>
struct GenericMapIteration {
  using Iter = typename Map::IteratorConst;
  using Node = typename Map::NodeType;
  using Key = typename Map::KeyType;

  struct Held {
    Iter iter;
    Ptr<PtrInterface const> owner;  // holds the collection
  };

  // An iterator on the first entry in collection order (the end when the
  // collection is empty).  `owner` holds `map`.
  static GenericIf::AttributeIteratorConst first(GenericIf const* wrapper, AttributeId id, Map const& map,
                                                 PtrInterface const* owner) {
    return {Ptr<GenericIf const>(wrapper), id, new Held{Iter(map), Ptr<PtrInterface const>(owner)}};
  }
  // An iterator on the entry with exactly `key`, or at the end (no entry,
  // bucket -1, the collection's version).  `owner` holds `map`.
  static GenericIf::AttributeIteratorConst atKey(GenericIf const* wrapper, AttributeId id, Map const& map,
                                                 Key const& key, PtrInterface const* owner) {
    struct Exact : Iter {
      Exact(Map const& m, Key const& k) : Iter(m, k) {
        if (this->current_ && !Map::Traits::equal(this->current_->key(), k)) {
          this->current_ = nullptr;
          this->bucket_ = -1;
        }
      }
    };
    return {Ptr<GenericIf const>(wrapper), id,
            new Held{Iter(static_cast<Iter&&>(Exact(map, key))), Ptr<PtrInterface const>(owner)}};
  }
  // The collection iterator of `it` (null for none).
  static Iter* of(GenericIf::AttributeIteratorConst const& it) noexcept {
    return it.iter ? &static_cast<Held*>(it.iter)->iter : nullptr;
  }
  // The current entry, or null at the end.
  static Node const* current(GenericIf::AttributeIteratorConst const& it) noexcept {
    Iter const* i = of(it);
    return i ? i->ptr() : nullptr;
  }
  static bool nonNull(GenericIf::AttributeIteratorConst const& it) noexcept { return current(it) != nullptr; }
  // Advances in place: to the next entry in collection order, re-finding
  // the position after the current key when the collection changed since
  // (no entry is visited twice; entries inserted before the position are
  // not visited).  At the end it stays there.
  static void* inc(GenericIf::AttributeIteratorConst const& it) {
    if (Iter* i = of(it)) i->advance();
    return nullptr;
  }
  // A new collection iterator equal to it's (the entry counted once more).
  static void* clone(GenericIf::AttributeIteratorConst const& it) {
    Held const* h = static_cast<Held const*>(it.iter);
    return h ? new Held(*h) : nullptr;
  }
  // Destroys it's collection iterator, releasing its entry and the owner.
  static void* del(GenericIf::AttributeIteratorConst const& it) {
    delete static_cast<Held*>(it.iter);
    return nullptr;
  }
};

}  // namespace Kiv::internal
