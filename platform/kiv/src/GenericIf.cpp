// Kiv::GenericIf: the base defaults, the argument list wrapper and the
// exceptions of the generic interface.
//
// The base defaults refuse: an operation the wrapper does not implement
// raises the operation-not-supported exception (mutating ones the const
// exception first, on a const wrapper), so that a wrapper only implements
// what its type supports and every other request fails the same way.

#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>

#include <string>
#include <utility>

namespace Kiv {

namespace {

// The name under which an attribute is reported in exceptions: its name in
// the descriptor; the type's own name for attribute 0 (the whole value);
// otherwise the identifier in decimal.
String8 reportedName(GenericIf const& w, AttributeId id) {
  String8 name = w.attributeString(id);
  if (!name.empty()) return name;
  KivType const* t = w.type();
  if (id == 0 && t) return t->name();
  return format("%d", static_cast<int>(id));
}

}  // namespace

// ---------------------------------------------------------------------------
// Exceptions.

GenericIf::TypeException::TypeException(String8 what)
    : Exception(format("generic interface: missing or mistyped argument: %s", what.c_str()), IdBitArray(kId)),
      arg_(std::move(what)) {}

GenericIf::BadIndexAttrException::BadIndexAttrException(String8 attr)
    : Exception(format("generic interface: attribute takes no index: %s", attr.c_str()), IdBitArray(kId)),
      attr_(std::move(attr)) {}

GenericIf::ConstException::ConstException(String8 message) : Exception(std::move(message), IdBitArray(kId)) {}

GenericIf::OpNotSupportedException::OpNotSupportedException(String8 attr, std::uint32_t op, bool flag)
    : Exception(format("generic interface: operation %u not supported by attribute: %s", op, attr.c_str()),
                IdBitArray(kId)),
      attr_(std::move(attr)),
      op_(op),
      flag_(flag) {}

GenericIf::UnknownAttrException::UnknownAttrException(String8 attr)
    : Exception(format("generic interface: unknown attribute: %s", attr.c_str()), IdBitArray(kId)),
      attr_(std::move(attr)) {}

GenericIf::UnknownArgException::UnknownArgException(String8 what)
    : Exception(format("generic interface: too many arguments: %s", what.c_str()), IdBitArray(kId)),
      arg_(std::move(what)) {}

void GenericIf::throwTypeException(String8 const& what) { throw TypeException(what); }
void GenericIf::throwBadIndexAttrException(String8 const& attr) { throw BadIndexAttrException(attr); }
void GenericIf::throwConstException(char const* message) {
  throw ConstException(String8(message ? message : ""));
}
void GenericIf::throwOpNotSupportedException(String8 const& attr, std::uint32_t op, bool flag) {
  throw OpNotSupportedException(attr, op, flag);
}
void GenericIf::throwUnknownAttrException(String8 const& attr) { throw UnknownAttrException(attr); }
void GenericIf::throwUnknownArgException(String8 const& what) { throw UnknownArgException(what); }

// ---------------------------------------------------------------------------
// GenericIf base defaults.

GenericIf::~GenericIf() = default;

// A generic observer that only cares which attribute changed overrides the
// first form; a change under a key reaches it through the second.
void GenericIf::onAttribute(AttributeId) {}
void GenericIf::onAttribute(AttributeId id, Ptr<GenericIf const>&) { onAttribute(id); }
Activity* GenericIf::kivFwkActivity() { return nullptr; }
ActivitySm* GenericIf::actsm() { return nullptr; }

String8 GenericIf::attributeString(AttributeId id) const {
  KivType const* t = type();
  KivAttr const* a = t ? t->attrById(id) : nullptr;
  return a ? String8(a->name()) : String8();
}

AttributeId GenericIf::attributeId(String8 name) const {
  KivType const* t = type();
  KivAttr const* a = t ? t->attr(Name(name)) : nullptr;
  if (!a) throwUnknownAttrException(name);
  return a->id();
}

Ptr<GenericIf> GenericIf::attributeOp(AttributeOp const& op, Ptr<GenericIf const> const&,
                                      Ptr<GenericIf> const&) {
  if (op.isMutating() && isConst()) throwConstException(kConstInstanceMessage);
  throwOpNotSupportedException(reportedName(*this, op.attr), op.op, false);
}

// No text form is known at this level; the type's name in angle brackets
// at least says what the wrapper holds.
String8 GenericIf::strRep() const {
  KivType const* t = type();
  return format("<%s>", t ? t->name().c_str() : "?");
}

void GenericIf::kivDoZombieReactors(bool zombie) {
  if (zombie != kivMarkedForDeletion()) kivMarkedForDeletionIs(zombie);
}

// Iteration: the base has no iterable attribute.  Operations on an
// iterator report the iterator's attribute.
GenericIf::AttributeIteratorConst GenericIf::attributeIteratorConst(AttributeId id) const {
  throwOpNotSupportedException(reportedName(*this, id), AttributeOp::kGet, false);
}

GenericIf::AttributeIteratorConst GenericIf::attributeIteratorKeyConst(AttributeId id,
                                                                       Ptr<GenericIf const> const&) const {
  throwOpNotSupportedException(reportedName(*this, id), AttributeOp::kGet, false);
}

Ptr<GenericIf> GenericIf::attributeIterator_iterObj(AttributeIteratorConst const& it) {
  throwOpNotSupportedException(reportedName(*this, it.attr), AttributeOp::kGet, false);
}

Ptr<GenericIf const> GenericIf::attributeIterator_iterObj(AttributeIteratorConst const& it) const {
  throwOpNotSupportedException(reportedName(*this, it.attr), AttributeOp::kGet, false);
}

void* GenericIf::attributeIterator_iterInc(AttributeIteratorConst const& it) const {
  throwOpNotSupportedException(reportedName(*this, it.attr), AttributeOp::kGet, false);
}

Ptr<GenericIf const> GenericIf::attributeIterator_iterKey(AttributeIteratorConst const& it) const {
  throwOpNotSupportedException(reportedName(*this, it.attr), AttributeOp::kGet, false);
}

void* GenericIf::attributeIterator_iterClone(AttributeIteratorConst const& it) const {
  throwOpNotSupportedException(reportedName(*this, it.attr), AttributeOp::kGet, false);
}

// An iterator without a position is at the end.
bool GenericIf::attributeIterator_nonNull(AttributeIteratorConst const& it) const {
  return it.iter != nullptr;
}

void* GenericIf::attributeIterator_iterDel(AttributeIteratorConst const& it) const {
  throwOpNotSupportedException(reportedName(*this, it.attr), AttributeOp::kDelete, false);
}

// The modifiable forms start where the const forms do; a wrapper that can
// iterate only needs to implement the const ones.
GenericIf::AttributeIteratorConst GenericIf::attributeIterator(AttributeId id) {
  return attributeIteratorConst(id);
}

GenericIf::AttributeIteratorConst GenericIf::attributeIteratorKey(AttributeId id,
                                                                  Ptr<GenericIf const> const& key) {
  return attributeIteratorKeyConst(id, key);
}

// ---------------------------------------------------------------------------
// List_

namespace {

constexpr char kListName[] = "Kiv::GenericIf::List_";

constexpr internal::TypeDecl kListDecl{
    "List_", kListName, nullptr, internal::TypeDecl::value, sizeof(GenericIf::List_), {}};
KivType* listType = nullptr;  // set once, never reset

}  // namespace

GenericIf::List_::List_(std::vector<Ptr<GenericIf const>> elements, bool isConst)
    : GenericIf(isConst), elements_(std::move(elements)) {}

GenericIf::List_::~List_() = default;

KivType* GenericIf::List_::_fwkType() { return internal::typeDescriptorOnce(listType, kListDecl); }

GenericIf::List_ const& GenericIf::List_::argumentList(GenericIf const* w) {
  auto const* list = dynamic_cast<List_ const*>(w);
  if (!list) throwTypeException(kListName);
  return *list;
}

KivType const* GenericIf::List_::type() const { return _fwkType(); }

// A list is viewed only as itself: the address is the list object.
void* GenericIf::List_::voidPtrIs(Ptr<KivType const> const& t) const {
  if (t.ptr() != _fwkType()) throwTypeException(kListName);
  return const_cast<List_*>(this);
}

// [e1, e2, ...], each element in its own text form, None for a null one.
String8 GenericIf::List_::strRep() const {
  std::string text = "[";
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    if (i != 0) text += ", ";
    text += elements_[i] ? elements_[i]->strRep().view() : std::string_view("None");
  }
  text += "]";
  return String8(std::string_view(text));
}

Ptr<GenericIf> GenericIf::List_::clone() { return make<List_>(elements_, isConst()); }

namespace {

// Loading the runtime registers the list type under its full name.
struct RegisterList {
  RegisterList() { GenericIf::List_::_fwkType(); }
};
[[maybe_unused]] RegisterList const registerList;

}  // namespace

}  // namespace Kiv
