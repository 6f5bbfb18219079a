// Generic wrappers of the value types.
//
// The three record types share one implementation (RecordGenericIf), driven
// by a table per type: the fields with their schema identifiers and names
// and the value's own accessor and mutator, and the constructor arguments
// of the schema.  Setting a field goes through the value's mutator, so the
// generic interface and direct calls check exactly alike.

#include "generic/ValueGenericIf.h"

#include <Kiv/Text.h>

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "schema/Schema.h"

namespace Inventory::Xcvr {

namespace internal {
namespace {

using Kiv::GenericIf;
using AttributeOp = Kiv::GenericIf::AttributeOp;

// One field as the generic interface sees it.
template <class V, class F>
struct FieldAccess {
  Kiv::AttributeId id;
  std::string_view name;
  F (V::*get)() const;
  void (V::*set)(F);
};

// The schema attribute `i` of type `t`.
constexpr schema::Attribute const& attribute(schema::TypeIndex t, std::size_t i) {
  return schema::ownAttributes(t)[i];
}

template <class V, class F>
constexpr FieldAccess<V, F> field(schema::TypeIndex t, std::size_t i, F (V::*get)() const,
                                  void (V::*set)(F)) {
  return {attribute(t, i).id, attribute(t, i).name, get, set};
}

template <class V>
struct RecordTraits;

template <>
struct RecordTraits<LaneId> {
  using Field = unsigned char;
  static constexpr schema::TypeIndex kIndex = schema::TypeIndex::LaneId;
  // Whole lanes are not compared generically; equals and differs are the
  // base's refusal.
  static constexpr bool kGenericEquality = false;
  // hash reads and writes the lane number, with the same check.
  static constexpr FieldAccess<LaneId, Field> kFields[] = {
      field(kIndex, 0, &LaneId::value, &LaneId::valueIs),
      field(kIndex, 1, &LaneId::hash, &LaneId::valueIs),
  };
};
static_assert(RecordTraits<LaneId>::kFields[0].name == "value" && RecordTraits<LaneId>::kFields[0].id == 2);
static_assert(RecordTraits<LaneId>::kFields[1].name == "hash" && RecordTraits<LaneId>::kFields[1].id == 3);

template <>
struct RecordTraits<ChannelDesc> {
  using Field = unsigned char;
  static constexpr schema::TypeIndex kIndex = schema::TypeIndex::ChannelDesc;
  static constexpr bool kGenericEquality = true;
  static constexpr FieldAccess<ChannelDesc, Field> kFields[] = {
      field(kIndex, 0, &ChannelDesc::txId, &ChannelDesc::txIdIs),
      field(kIndex, 1, &ChannelDesc::rxId, &ChannelDesc::rxIdIs),
  };
};
static_assert(RecordTraits<ChannelDesc>::kFields[0].name == "txId" &&
              RecordTraits<ChannelDesc>::kFields[1].name == "rxId");

template <>
struct RecordTraits<XcvrSlotCapabilities> {
  using Field = bool;
  static constexpr schema::TypeIndex kIndex = schema::TypeIndex::XcvrSlotCapabilities;
  static constexpr bool kGenericEquality = true;
  static constexpr FieldAccess<XcvrSlotCapabilities, Field> kFields[] = {
      field(kIndex, 0, &XcvrSlotCapabilities::cfpxSupported, &XcvrSlotCapabilities::cfpxSupportedIs),
      field(kIndex, 1, &XcvrSlotCapabilities::cfp2Supported, &XcvrSlotCapabilities::cfp2SupportedIs),
      field(kIndex, 2, &XcvrSlotCapabilities::hitfullOnSpeedChange,
            &XcvrSlotCapabilities::hitfullOnSpeedChangeIs),
  };
};
static_assert(RecordTraits<XcvrSlotCapabilities>::kFields[2].name == "hitfullOnSpeedChange" &&
              RecordTraits<XcvrSlotCapabilities>::kFields[2].id == 4);

// A new wrapper of `v`, switched on.
template <class W>
Kiv::Ptr<W> newWrapper(typename W::Value v, bool isConst) {
  Kiv::Ptr<W> w = Kiv::make<W>(v, isConst);
  w->hasNotificationActiveIs(true);
  return w;
}

}  // namespace

template <class Self, class V, Kiv::KivType* (*Type)(), char const* ShortName>
Kiv::AttributeId RecordGenericIf<Self, V, Type, ShortName>::attributeId(Kiv::String8 name) const {
  if (Kiv::KivAttr const* a = Type()->attr(Kiv::Name(name))) return a->id();
  return GenericIf::attributeId(name);
}

template <class Self, class V, Kiv::KivType* (*Type)(), char const* ShortName>
Kiv::Ptr<Kiv::GenericIf> RecordGenericIf<Self, V, Type, ShortName>::attributeOp(
    AttributeOp const& op, Kiv::Ptr<Kiv::GenericIf const> const& operand,
    Kiv::Ptr<Kiv::GenericIf> const& value) {
  using Traits = RecordTraits<V>;
  using Field = typename Traits::Field;
  if (op.isMutating() && this->isConst()) GenericIf::throwConstException(GenericIf::kConstInstanceMessage);

  if (op.attr == 0) {
    switch (op.op) {
      case AttributeOp::kIsDefault:
        return Kiv::genericBool(this->value_ == V{});
      case AttributeOp::kEquals:
      case AttributeOp::kDiffers:
        if constexpr (Traits::kGenericEquality) {
          V const& rhs = Kiv::genericValue<V>(operand, Type(), "kivOpArg");
          return Kiv::genericBool(op.op == AttributeOp::kEquals ? this->value_ == rhs : this->value_ != rhs);
        }
        break;
      default:
        break;
    }
    return GenericIf::attributeOp(op, operand, value);
  }

  for (FieldAccess<V, Field> const& f : Traits::kFields) {
    if (f.id != op.attr) continue;
    Kiv::String8 const name(f.name);
    if (operand) GenericIf::throwBadIndexAttrException(name);
    switch (op.op) {
      case AttributeOp::kGet:
        return Kiv::Builtin<Field>::genericIfIs((this->value_.*f.get)(), this->isConst());
      case AttributeOp::kSet: {
        // The mutator checks the range and leaves the field alone on refusal.
        Field const v = Kiv::genericValue<Field>(value, Kiv::Builtin<Field>::_fwkType(), name);
        (this->value_.*f.set)(v);
        return nullptr;
      }
      default:
        GenericIf::throwOpNotSupportedException(name, op.op, false);
    }
  }
  return GenericIf::attributeOp(op, operand, value);
}

template <class Self, class V, Kiv::KivType* (*Type)(), char const* ShortName>
V RecordGenericIf<Self, V, Type, ShortName>::valueOfList(Kiv::GenericIf const* args) {
  using Field = typename RecordTraits<V>::Field;
  constexpr std::span<schema::ConstructorArg const> kArgs =
      schema::type(RecordTraits<V>::kIndex).constructorArgs;
  constexpr std::size_t kArgCount = kArgs.size();

  auto const& elements = GenericIf::List_::argumentList(args).contents();
  if (elements.empty()) return V{};
  // The count decides first: too many is the unknown-argument exception,
  // too few the type exception naming the first argument missing, whatever
  // the elements given hold.
  if (elements.size() > kArgCount) GenericIf::throwUnknownArgException(ShortName);
  if constexpr (kArgCount > 1) {
    if (elements.size() < kArgCount) GenericIf::throwTypeException(Kiv::String8(kArgs[elements.size()].name));
  }
  std::array<Field, kArgCount> fields{};
  for (std::size_t i = 0; i < kArgCount; ++i) {
    fields[i] =
        Kiv::genericValue<Field>(elements[i], Kiv::Builtin<Field>::_fwkType(), Kiv::String8(kArgs[i].name));
  }
  // The value's checking constructor, given the arguments in order.
  return [&fields]<std::size_t... I>(std::index_sequence<I...>) { return V(fields[I]...); }
  (std::make_index_sequence<kArgCount>{});
}

template <class Self, class V, Kiv::KivType* (*Type)(), char const* ShortName>
Kiv::Ptr<Self> RecordGenericIf<Self, V, Type, ShortName>::GenericIf_Is(V value, bool isConst) {
  return newWrapper<Self>(value, isConst);
}

template <class Self, class V, Kiv::KivType* (*Type)(), char const* ShortName>
Kiv::Ptr<Self> RecordGenericIf<Self, V, Type, ShortName>::genericIfListConstructor(
    Kiv::Ptr<Kiv::GenericIf const> const& args) {
  return GenericIf_Is(valueOfList(args.ptr()), false);
}

template <class Self, class V, Kiv::KivType* (*Type)(), char const* ShortName>
Kiv::Ptr<Kiv::GenericIf> RecordGenericIf<Self, V, Type, ShortName>::clone() {
  return GenericIf_Is(this->value_, this->isConst());
}

template class RecordGenericIf<LaneId::GenericIf_, LaneId, &LaneId::_fwkType, kLaneIdName>;
template class RecordGenericIf<ChannelDesc::GenericIf_, ChannelDesc, &ChannelDesc::_fwkType,
                               kChannelDescName>;
template class RecordGenericIf<XcvrSlotCapabilities::GenericIf_, XcvrSlotCapabilities,
                               &XcvrSlotCapabilities::_fwkType, kXcvrSlotCapabilitiesName>;

}  // namespace internal

// ---------------------------------------------------------------------------
// MboDevice_GenericIf_

MboDevice_GenericIf_::~MboDevice_GenericIf_() = default;

Kiv::Ptr<MboDevice_GenericIf_> MboDevice_GenericIf_Is(MboDevice value, bool isConst) {
  return internal::newWrapper<MboDevice_GenericIf_>(value, isConst);
}

Kiv::AttributeId MboDevice_GenericIf_::attributeId(Kiv::String8 name) const {
  if (name.view() == "value") return kValueAttrId;
  return GenericIf::attributeId(name);
}

// A set stores the new model: answering a set with a copy of the old one
// would report success for a write that never happened.
Kiv::Ptr<Kiv::GenericIf> MboDevice_GenericIf_::attributeOp(AttributeOp const& op,
                                                           Kiv::Ptr<Kiv::GenericIf const> const&,
                                                           Kiv::Ptr<Kiv::GenericIf> const& value) {
  if (op.isMutating() && isConst()) throwConstException(kConstInstanceMessage);
  if (op.attr != kValueAttrId) throwUnknownAttrException(internal::kMboDeviceName);
  if (op.op == AttributeOp::kSet) {
    value_ = Kiv::genericValue<MboDevice>(value, type(), "value");
    return nullptr;
  }
  if (op.isMutating()) throwOpNotSupportedException("value", op.op, false);
  return MboDevice_GenericIf_Is(value_, false);
}

Kiv::Ptr<Kiv::GenericIf> MboDevice_GenericIf_::clone() { return MboDevice_GenericIf_Is(value_, isConst()); }

}  // namespace Inventory::Xcvr
