// Text form of entity references.
//
// An entity reference is written as its path, single-quoted like any
// string: '/xcvrSlots/xcvrSlot[2]/xcvr'; a null reference is written None.
// A path names an entity by walking from the process's root directory
// (Kiv::Dir::root()): the first component is the name of an entry of the
// root directory, each further component an attribute of the entity
// reached so far ("attr", or "attr[key]" for a keyed child), resolved by
// that entity's kivChildEntity().  Reading a path that names no entity
// raises Kiv::RangeException; nothing is created.  A text reads back as the
// entity it was written from while that entity stays where it was; an
// entity that is in no directory writes "/" and its name, which names it
// only if the root directory has it under that name.
#pragma once

#include <Kiv/Entity.h>
#include <Kiv/Text.h>

#include <typeinfo>

namespace Kiv {

// None, or the quoted path of `e`.
String8 valueToStrepOfRawPtr(Entity const* e);

// Reads None (null) or a quoted path and returns the entity it names.
// `context`, when given, is the entity relative paths (not starting with
// "/") start from; without it every path must be absolute.
Ptr<Entity> sequenceToValueOfPtr(String8::IteratorConst& it, String8::IteratorConst const& end,
                                 Entity const* context = nullptr);

// The entity named by `path` (absolute, or relative to `context`), or null.
Ptr<Entity> entityAtPath(String8 const& path, Entity const* context = nullptr);

// The reader of references to entities of type T: null for None; the entity
// when it is a T; otherwise cannotConvert.
template <class T>
Ptr<T> sequenceToValue(String8::IteratorConst& it, String8::IteratorConst const& end, Ptr<T>*) {
  String8::IteratorConst start = it;
  Ptr<Entity> e = sequenceToValueOfPtr(it, end);
  if (!e) return nullptr;
  if (T* t = dynamic_cast<T*>(e.ptr())) return Ptr<T>(t);
  it = start;
  cannotConvert(it, end, typeid(T));
}

template <class T>
String8 valueToStrep(Ptr<T> const& p) {
  return valueToStrepOfRawPtr(p.ptr());
}

}  // namespace Kiv
