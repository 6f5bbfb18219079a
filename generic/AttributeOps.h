// The attribute rows of the module's entity wrappers: one row per
// attribute (identifier, name, the attribute operation and, for an
// iterable collection, its iterator operations), whose functions are
// instances of the templates here (scalarOp, keyedOp, Collection), so
// every scalar and every keyed collection follows the same rules; and the
// reader of a constructor-argument list.  Internal to the module.
//
// Errors: refusals are the generic interface's exceptions, raised before
// anything changes; the entity's own mutators' exceptions pass through.
// Threads: one thread at a time, the entity's.
#pragma once

#include "generic/ValueWrapping.h"

namespace Inventory::Xcvr::internal::entity_generic {

// One attribute operation as a row function sees it, after the const check.
struct OpArgs {
  std::uint32_t op;
  Kiv::Ptr<Kiv::GenericIf const> const& operand;  // the index (key), or null
  Kiv::Ptr<Kiv::GenericIf> const& value;          // the new value of a set
  bool isConst;                                   // the wrapper's const flag
  char const* name;                               // the attribute's name
};

// Scalar and child attributes take no index: the bad-index exception.
inline void noIndex(OpArgs const& a) {
  if (a.operand) Kiv::GenericIf::throwBadIndexAttrException(a.name);
}

[[noreturn]] inline void unsupported(OpArgs const& a) {
  Kiv::GenericIf::throwOpNotSupportedException(a.name, a.op, false);
}

// The iterator operations of one iterable collection of entity type E.
template <class E>
struct IterOps {
  AttributeIterator (*first)(Kiv::GenericIf const* w, Kiv::AttributeId id, E const* e);
  AttributeIterator (*atKey)(Kiv::GenericIf const* w, Kiv::AttributeId id, E const* e,
                             Kiv::Ptr<Kiv::GenericIf const> const& key);
  Kiv::Ptr<Kiv::GenericIf> (*value)(AttributeIterator const& it, bool isConst);
  Kiv::Ptr<Kiv::GenericIf const> (*key)(AttributeIterator const& it, char const* attr);
  void* (*inc)(AttributeIterator const& it);
  void* (*clone)(AttributeIterator const& it);
  bool (*nonNull)(AttributeIterator const& it);
  void* (*del)(AttributeIterator const& it);
};

template <class E>
struct AttrRow {
  Kiv::AttributeId id;
  char const* name;
  Kiv::Ptr<Kiv::GenericIf> (*op)(E& e, OpArgs const& a);
  IterOps<E> const* iter;  // null: iteration is the runtime default's
};

template <class E>
AttrRow<E> const* rowOf(std::span<AttrRow<E> const> rows, Kiv::AttributeId id) noexcept {
  for (AttrRow<E> const& r : rows) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

template <class M>
struct MemberClass;
template <class C, class T>
struct MemberClass<T C::*> {
  using type = C;
};
template <auto member>
using MemberClassOf = typename MemberClass<decltype(member)>::type;

// Selects the overload of a removal taking a key (not an iterator):
// byKey<unsigned char>(&Slot::smbusDeviceIdDel).
template <class K, class C, class R>
constexpr auto byKey(R (C::*f)(K)) noexcept {
  return f;
}

// A scalar attribute read with `get` and, when given, written with `set`:
// get (0) and set (128); a non-null index raises the bad-index exception.
template <auto get, auto set = nullptr>
Kiv::Ptr<Kiv::GenericIf> scalarOp(MemberClassOf<get>& e, OpArgs const& a) {
  using E = MemberClassOf<get>;
  using Value = std::remove_cvref_t<std::invoke_result_t<decltype(get), E const&>>;
  noIndex(a);
  if (a.op == Op::kGet) return wrapValue((e.*get)(), a.isConst);
  if constexpr (!std::is_null_pointer_v<decltype(set)>) {
    if (a.op == Op::kSet) {
      (e.*set)(readValue<Value>(a.value, a.name));
      return nullptr;
    }
  }
  unsupported(a);
}

// A keyed collection of entity type E, reached through `mapOf` (the
// entity's accessor of its Kiv::HashMap).  A null key argument raises the
// type exception `nullKey`.
template <class E, auto mapOf, char const* nullKey>
struct Collection {
  using Entity = E;
  using Map = std::remove_cvref_t<std::invoke_result_t<decltype(mapOf), E const&>>;
  using Key = typename Map::KeyType;
  using Iteration = Kiv::internal::GenericMapIteration<Map>;

  static Map const& map(E const& e) { return (e.*mapOf)(); }
  static Key keyOf(Kiv::Ptr<Kiv::GenericIf const> const& w) { return readValue<Key>(w, nullKey); }

  // The value an entry stands for: the stored value, or the node itself
  // for collections whose nodes are the entities (the directory's slots).
  static auto entryValue(typename Map::NodeType const& n) {
    if constexpr (requires { n.value(); }) {
      return n.value();
    } else {
      return Kiv::Ptr<typename Map::NodeType>(const_cast<typename Map::NodeType*>(&n));
    }
  }

  static AttributeIterator first(Kiv::GenericIf const* w, Kiv::AttributeId id, E const* e) {
    if (!e) return {Kiv::Ptr<Kiv::GenericIf const>(w), id, nullptr};
    return Iteration::first(w, id, map(*e), e);
  }
  static AttributeIterator atKey(Kiv::GenericIf const* w, Kiv::AttributeId id, E const* e,
                                 Kiv::Ptr<Kiv::GenericIf const> const& key) {
    Key const k = keyOf(key);
    if (!e) return {Kiv::Ptr<Kiv::GenericIf const>(w), id, nullptr};
    return Iteration::atKey(w, id, map(*e), k, e);
  }
  static Kiv::Ptr<Kiv::GenericIf> value(AttributeIterator const& it, bool isConst) {
    auto const* n = Iteration::current(it);
    return n ? wrapValue(entryValue(*n), isConst) : nullptr;
  }
  // Keys are handed out const whatever the wrapper's flag.
  static Kiv::Ptr<Kiv::GenericIf const> key(AttributeIterator const& it, char const* attr) {
    auto const* n = Iteration::current(it);
    if (!n) return nullptr;
    Kiv::KivType const* d = descriptorOf<Key>();
    if (!d) Kiv::GenericIf::throwTypeException(attr);
    Key const k = n->key();
    return d->genericIf(static_cast<void const*>(&k), true);
  }

  static constexpr IterOps<E> kIterOps{
      &first, &atKey, &value, &key, &Iteration::inc, &Iteration::clone, &Iteration::nonNull, &Iteration::del};
};

// The operations of a keyed collection C: get (the value under the key, the
// default when absent), count and version (no key needed), contains, set
// (`set`, when given; a null value raises the type exception with the
// attribute's name, except for entity references, where null removes the
// entry) and delete (`del`; the removed value).
template <class C, auto get, auto set, auto del>
Kiv::Ptr<Kiv::GenericIf> keyedOp(typename C::Entity& e, OpArgs const& a) {
  using Value = std::remove_cvref_t<
      std::invoke_result_t<decltype(get), typename C::Entity const&, typename C::Key const&>>;
  switch (a.op) {
    case Op::kGet:
      return wrapValue((e.*get)(C::keyOf(a.operand)), a.isConst);
    case Op::kCount:
      return wrapValue<unsigned int>(C::map(e).members(), a.isConst);
    case Op::kVersion:
      return wrapValue<unsigned int>(C::map(e).version(), a.isConst);
    case Op::kContains:
      return wrapValue(C::map(e).find(C::keyOf(a.operand)) != nullptr, a.isConst);
    case Op::kSet:
      if constexpr (!std::is_null_pointer_v<decltype(set)>) {
        auto const key = C::keyOf(a.operand);
        if constexpr (requires { typename Value::element_type; }) {
          (e.*set)(key, readEntity<typename Value::element_type>(a.value));
        } else {
          (e.*set)(key, readValue<Value>(a.value, a.name));
        }
        return nullptr;
      }
      break;
    case Op::kDelete:
      return wrapValue((e.*del)(C::keyOf(a.operand)), a.isConst);
    default:
      break;
  }
  unsupported(a);
}

// The elements of a constructor-argument list, read in order.
class ArgList {
 public:
  // `value` must be a Kiv::GenericIf::List_: null raises the type exception
  // `nullName` (or, when that is null, "Kiv::GenericIf::List_", as does a
  // wrapper of another kind).  The list must outlive this reader.
  ArgList(Kiv::GenericIf const* value, char const* nullName)
      : elements_(listOf(value, nullName).contents()) {}

  // The next element as a T; a missing or null one raises the type
  // exception `param`.
  template <class T>
  T next(char const* param) {
    if (pos_ >= elements_.size()) Kiv::GenericIf::throwTypeException(param);
    return readValue<T>(elements_[pos_++], param);
  }
  // Elements left over raise the unknown-argument exception `what`.
  void end(char const* what) const {
    if (pos_ < elements_.size()) Kiv::GenericIf::throwUnknownArgException(what);
  }

 private:
  static Kiv::GenericIf::List_ const& listOf(Kiv::GenericIf const* value, char const* nullName) {
    if (!value && nullName) Kiv::GenericIf::throwTypeException(nullName);
    return Kiv::GenericIf::List_::argumentList(value);
  }

  std::vector<Kiv::Ptr<Kiv::GenericIf const>> const& elements_;
  std::size_t pos_ = 0;
};

}  // namespace Inventory::Xcvr::internal::entity_generic
