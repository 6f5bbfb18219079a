#include <Kiv/Builtin.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>
#include <Kiv/String8.h>
#include <Kiv/Text.h>

#include <cstddef>
#include <type_traits>
#include <utility>

namespace Kiv {

namespace internal {

// The full name of Builtin<T>; also its descriptor's name.  Only the
// supported types have one.
template <class T>
inline constexpr char const* kBuiltinName = nullptr;
template <>
inline constexpr char const* kBuiltinName<bool> = "Kiv::Builtin<bool>";
template <>
inline constexpr char const* kBuiltinName<unsigned char> = "Kiv::Builtin<unsigned char>";
template <>
inline constexpr char const* kBuiltinName<unsigned short> = "Kiv::Builtin<unsigned short>";
template <>
inline constexpr char const* kBuiltinName<unsigned int> = "Kiv::Builtin<unsigned int>";
template <>
inline constexpr char const* kBuiltinName<float> = "Kiv::Builtin<float>";
template <>
inline constexpr char const* kBuiltinName<long long> = "Kiv::Builtin<long long>";
template <>
inline constexpr char const* kBuiltinName<String8> = "Kiv::Builtin<Kiv::String8>";
template <>
inline constexpr char const* kBuiltinName<Name> = "Kiv::Builtin<Kiv::Name>";

namespace {

// The descriptor of Builtin<T>: a plain value type that makes wrappers.
template <class T>
class BuiltinType final : public KivType {
 public:
  BuiltinType(Name const& name, KivType* base) : KivType(name, nullptr, base, KivTypeFlags()) {}

  static KivType* create(Name const& name, KivType* base) { return new BuiltinType(name, base); }

  Ptr<GenericIf> genericIf(void const* p, bool isConst) const override {
    return p ? Builtin<T>::genericIfCopy(*static_cast<T const*>(p), isConst)
             : Builtin<T>::genericIfIs(T{}, isConst);
  }

  // No argument gives T{}, one argument its value; a built-in value has
  // nothing more to be built from.
  Ptr<GenericIf> genericIf(GenericIf const* args, bool isConst) const override {
    auto const& elements = GenericIf::List_::argumentList(args).contents();
    if (elements.size() > 1) GenericIf::throwUnknownArgException(kBuiltinName<T>);
    if (elements.empty()) return Builtin<T>::genericIfIs(T{}, isConst);
    return Builtin<T>::genericIfIs(genericValue<T>(elements[0], this, "value"), isConst);
  }

  Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const override {
    return Builtin<T>::genericIfIs(strepToValue(text, static_cast<T*>(nullptr)), isConst);
  }
};

}  // namespace
}  // namespace internal

template <class T>
KivType* Builtin<T>::_fwkType() {
  static_assert(internal::kBuiltinName<T> != nullptr, "not a built-in value type");
  static constexpr internal::TypeDecl kDecl{internal::kBuiltinName<T>,
                                            internal::kBuiltinName<T>,
                                            nullptr,
                                            internal::TypeDecl::value,
                                            sizeof(T),
                                            {},
                                            &internal::BuiltinType<T>::create};
  static KivType* type = nullptr;  // set once, never reset
  return internal::typeDescriptorOnce(type, kDecl);
}

namespace {

// The wrapper of each type that this thread handed out last, held by one
// reference.  A generic get answers a new wrapper each time, and most
// callers read it and drop it at once; when nobody else holds the spare any
// more and it is still exactly as it was born (no notifier, flags, pending
// change or zombie mark given to it meanwhile), it serves the next call in
// place of a new object.  The spare keeps its last value (a string's
// buffer, say) alive until then.  Per thread, so no lock: a spare handed
// to another thread is reused only once that thread has dropped it.  The
// thread's spares are released when it ends.
//
// The supported types, each with its spare's place.
template <class... Ts>
struct TypeList {
  static constexpr std::size_t kSize = sizeof...(Ts);
  template <class T>
  static constexpr std::size_t indexOf() {
    std::size_t i = 0;
    bool found = false;
    ((found = found || std::is_same_v<T, Ts>, i += found ? 0 : 1), ...);
    return i;
  }
};
using SpareTypes =
    TypeList<bool, unsigned char, unsigned short, unsigned int, float, long long, String8, Name>;

struct Spares {
  PtrInterface* w[SpareTypes::kSize] = {};
  ~Spares() {
    for (PtrInterface*& p : w) {
      if (PtrInterface* const old = std::exchange(p, nullptr)) old->deleteRef();
    }
  }
};
[[gnu::tls_model("initial-exec")]] thread_local Spares tSpares;

// This thread's spare when it can serve, with `value` assigned (moved or
// copied, as `V` is given); otherwise a new wrapper, which becomes the spare.
template <class W, class V>
[[gnu::always_inline]] inline Ptr<W> spareOrNew(V&& value, bool isConst) {
  constexpr std::size_t kIndex = SpareTypes::indexOf<typename W::Value>();
  static_assert(kIndex < SpareTypes::kSize, "every supported type has a spare");
  PtrInterface*& spare = tSpares.w[kIndex];
  if (W* const w = static_cast<W*>(spare); w && w->kivIsAsBorn()) {
    w->valIs(std::forward<V>(value));
    w->kivConstIs(isConst);
    return Ptr<W>(w);
  }
  // Born with notifications active; Builtin adds nothing to switching them.
  Ptr<W> w = make<W>(std::forward<V>(value), isConst);
  w->newRef();
  if (PtrInterface* const old = std::exchange(spare, w.ptr())) old->deleteRef();
  return w;
}

}  // namespace

template <class T>
Ptr<Builtin<T>> Builtin<T>::genericIfIs(T value, bool isConst) {
  return spareOrNew<Builtin>(std::move(value), isConst);
}

template <class T>
Ptr<Builtin<T>> Builtin<T>::genericIfCopy(T const& value, bool isConst) {
  return spareOrNew<Builtin>(value, isConst);
}

template <class T>
Builtin<T>::Builtin(T value, bool isConst) : GenericIf(isConst), value_(std::move(value)) {}

template <class T>
Builtin<T>::~Builtin() = default;

template <class T>
KivType const* Builtin<T>::type() const {
  return _fwkType();
}

template <class T>
void* Builtin<T>::voidPtrIs(Ptr<KivType const> const& t) const {
  if (t.ptr() != _fwkType()) throwTypeException(internal::kBuiltinName<T>);
  return const_cast<T*>(&value_);
}

template <class T>
Ptr<GenericIf> Builtin<T>::attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& operand,
                                       Ptr<GenericIf> const& value) {
  if (op.isMutating() && isConst()) throwConstException(kConstInstanceMessage);
  if (op.attr != 0) return GenericIf::attributeOp(op, operand, value);
  switch (op.op) {
    case AttributeOp::kGet:
      return genericIfCopy(value_, isConst());
    case AttributeOp::kSet:
      value_ = genericValue<T>(value, _fwkType(), internal::kBuiltinName<T>);
      return nullptr;
    case AttributeOp::kEquals:
      return genericBool(value_ == genericValue<T>(operand, _fwkType(), "kivOpArg"));
    case AttributeOp::kDiffers:
      return genericBool(!(value_ == genericValue<T>(operand, _fwkType(), "kivOpArg")));
    case AttributeOp::kIsDefault:
      return genericBool(value_ == T{});
    default:
      return GenericIf::attributeOp(op, operand, value);
  }
}

template <class T>
String8 Builtin<T>::strRep() const {
  return valueToStrep(value_);
}

template <class T>
Ptr<GenericIf> Builtin<T>::clone() {
  return genericIfCopy(value_, isConst());
}

// The supported types; other translation units reach these definitions.
template class Builtin<bool>;
template class Builtin<unsigned char>;
template class Builtin<unsigned short>;
template class Builtin<unsigned int>;
template class Builtin<float>;
template class Builtin<long long>;
template class Builtin<String8>;
template class Builtin<Name>;

namespace {

// Loading the runtime registers every built-in type, so that schemas can
// find them by full name (KivType::typeNode) before anyone asked for one.
struct RegisterBuiltins {
  RegisterBuiltins() {
    Builtin<bool>::_fwkType();
    Builtin<unsigned char>::_fwkType();
    Builtin<unsigned short>::_fwkType();
    Builtin<unsigned int>::_fwkType();
    Builtin<float>::_fwkType();
    Builtin<long long>::_fwkType();
    Builtin<String8>::_fwkType();
    Builtin<Name>::_fwkType();
  }
};
[[maybe_unused]] RegisterBuiltins const registerBuiltins;

}  // namespace

}  // namespace Kiv
