// Generic wrappers of the module's four value types: LaneId::GenericIf_,
// ChannelDesc::GenericIf_, XcvrSlotCapabilities::GenericIf_ and
// MboDevice_GenericIf_.
//
// Each wrapper holds one value by copy and a const flag.  Attribute 0 is the
// whole value; the record types' fields are their schema attributes:
//
//   LaneId               2 value, 3 hash (the lane number again)
//   ChannelDesc          2 txId, 3 rxId
//   XcvrSlotCapabilities 2 cfpxSupported, 3 cfp2Supported,
//                        4 hitfullOnSpeedChange
//   MboDevice            1 value
//
// Record wrappers (attributeOp):
//   - a mutating operation (128..255) on a const wrapper raises the const
//     exception before anything else is looked at;
//   - attribute 0: is-default (262) gives a Builtin<bool>; equals (256) and
//     differs (257), ChannelDesc and XcvrSlotCapabilities only, compare with
//     a wrapper of the same type (null operand: type exception "kivOpArg");
//     anything else is the base's refusal;
//   - a field: an index (non-null operand) raises the bad-index exception;
//     get gives a Builtin of the field type with this wrapper's const flag;
//     set takes a Builtin of the field type (null: type exception with the
//     field's name) and stores it through the value's own field mutator, so
//     an out-of-range number raises its range exception and changes
//     nothing; other operations raise the operation-not-supported exception.
//
// MboDevice_GenericIf_ (attributeOp), attribute 1 only (others: the
// unknown-attribute exception "MboDevice"):
//   - set (128): the const exception on a const wrapper; otherwise the
//     MboDevice held by `value` (null: type exception "value") replaces the
//     held one; the result is null.  Other mutating operations raise the
//     const exception (const wrapper) or operation-not-supported;
//   - every other operation: a new, modifiable wrapper of the same model.
//
// Factories hand out wrappers with notifications active.  valIs replaces
// the held value regardless of the const flag.
//
// Threads: a wrapper is used by one thread at a time.
#pragma once

#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>
#include <Kiv/Builtin.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>

namespace Inventory::Xcvr {

namespace internal {

// What every value wrapper shares: the held value, its descriptor, its
// address for voidPtrIs and its text form.  `Type` is the value's
// descriptor accessor, `ShortName` its short name, used by voidPtrIs.
template <class V, Kiv::KivType* (*Type)(), char const* ShortName>
class ValueGenericIf : public Kiv::GenericIf {
 public:
  using Value = V;

  V const& value() const noexcept { return value_; }
  // Replaces the held value; the const flag does not apply.
  void valIs(V v) noexcept { value_ = v; }

  Kiv::KivType const* type() const override { return Type(); }
  // The held value's address for this value type's descriptor; any other
  // type raises the type exception with the short name.
  void* voidPtrIs(Kiv::Ptr<Kiv::KivType const> const& t) const override {
    if (t.ptr() != Type()) throwTypeException(ShortName);
    return const_cast<V*>(&value_);
  }
  // The value's text form (valueToStrep).
  Kiv::String8 strRep() const override { return valueToStrep(value_); }

 protected:
  ValueGenericIf(V v, bool isConst) noexcept : GenericIf(isConst), value_(v) {}

  V value_;
};

inline constexpr char kLaneIdName[] = "LaneId";
inline constexpr char kChannelDescName[] = "ChannelDesc";
inline constexpr char kXcvrSlotCapabilitiesName[] = "XcvrSlotCapabilities";
inline constexpr char kMboDeviceName[] = "MboDevice";

// The attribute operations, factories and list constructor of a record
// type (LaneId, ChannelDesc, XcvrSlotCapabilities), driven by
// RecordTraits<V> in ValueGenericIf.cpp.  Self is the type's wrapper class.
template <class Self, class V, Kiv::KivType* (*Type)(), char const* ShortName>
class RecordGenericIf : public ValueGenericIf<V, Type, ShortName> {
 public:
  // A new wrapper of `value`, switched on.
  static Kiv::Ptr<Self> GenericIf_Is(V value, bool isConst);
  // A modifiable wrapper of the value an argument list builds (valueOfList).
  static Kiv::Ptr<Self> genericIfListConstructor(Kiv::Ptr<Kiv::GenericIf const> const& args);
  using Kiv::GenericIf::clone;
  // A new wrapper of the same value with the same const flag.
  Kiv::Ptr<Kiv::GenericIf> clone() override;

  Kiv::AttributeId attributeId(Kiv::String8 name) const override;
  Kiv::Ptr<Kiv::GenericIf> attributeOp(Kiv::GenericIf::AttributeOp const& op,
                                       Kiv::Ptr<Kiv::GenericIf const> const& operand,
                                       Kiv::Ptr<Kiv::GenericIf> const& value) override;

  // The value an argument list builds: its elements are the type's
  // constructor arguments in order.  No element gives the default value.
  // The count is checked before any element: more elements than arguments
  // raise the unknown-argument exception with the short name, fewer the
  // type exception naming the first argument missing.  Then a null or
  // mistyped element raises the type exception (with the argument's name,
  // respectively the element's own type name), and the value's own
  // constructor checks the range.  A non-list raises the type exception
  // "Kiv::GenericIf::List_".
  static V valueOfList(Kiv::GenericIf const* args);

 protected:
  using ValueGenericIf<V, Type, ShortName>::ValueGenericIf;
};

}  // namespace internal

// The list constructor: none gives lane 0, one Builtin<unsigned char> that
// lane (above 11: the range exception; null: type exception "value"), more:
// unknown-argument "LaneId".
class LaneId::GenericIf_ final
    : public internal::RecordGenericIf<LaneId::GenericIf_, LaneId, &LaneId::_fwkType, internal::kLaneIdName> {
 public:
  GenericIf_(LaneId value, bool isConst) noexcept : RecordGenericIf(value, isConst) {}
};

// The list constructor: none gives (0, 0); one: type exception "rxId",
// whatever it holds; txId and rxId as Builtin<unsigned char> (a null one:
// type exception with its name; txId is range-checked first); three or
// more: unknown-argument "ChannelDesc".
class ChannelDesc::GenericIf_ final
    : public internal::RecordGenericIf<ChannelDesc::GenericIf_, ChannelDesc, &ChannelDesc::_fwkType,
                                       internal::kChannelDescName> {
 public:
  GenericIf_(ChannelDesc value, bool isConst) noexcept : RecordGenericIf(value, isConst) {}
};

// The list constructor: all flags false, from an empty list; any element
// raises unknown-argument "XcvrSlotCapabilities".
class XcvrSlotCapabilities::GenericIf_ final
    : public internal::RecordGenericIf<XcvrSlotCapabilities::GenericIf_, XcvrSlotCapabilities,
                                       &XcvrSlotCapabilities::_fwkType, internal::kXcvrSlotCapabilitiesName> {
 public:
  GenericIf_(XcvrSlotCapabilities value, bool isConst) noexcept : RecordGenericIf(value, isConst) {}
};

namespace internal {
extern template class RecordGenericIf<LaneId::GenericIf_, LaneId, &LaneId::_fwkType, kLaneIdName>;
extern template class RecordGenericIf<ChannelDesc::GenericIf_, ChannelDesc, &ChannelDesc::_fwkType,
                                      kChannelDescName>;
extern template class RecordGenericIf<XcvrSlotCapabilities::GenericIf_, XcvrSlotCapabilities,
                                      &XcvrSlotCapabilities::_fwkType, kXcvrSlotCapabilitiesName>;
}  // namespace internal

class MboDevice_GenericIf_ final
    : public internal::ValueGenericIf<MboDevice, &_fwkType_MboDevice, internal::kMboDeviceName> {
 public:
  // The identifier of the attribute `value`.
  static constexpr Kiv::AttributeId kValueAttrId = 1;

  MboDevice_GenericIf_(MboDevice value, bool isConst) noexcept : ValueGenericIf(value, isConst) {}
  ~MboDevice_GenericIf_() override;

  // "value" gives kValueAttrId; other names are the base's answer.
  Kiv::AttributeId attributeId(Kiv::String8 name) const override;
  Kiv::Ptr<Kiv::GenericIf> attributeOp(AttributeOp const& op, Kiv::Ptr<Kiv::GenericIf const> const& operand,
                                       Kiv::Ptr<Kiv::GenericIf> const& value) override;
  using GenericIf::clone;
  Kiv::Ptr<Kiv::GenericIf> clone() override;
};

Kiv::Ptr<MboDevice_GenericIf_> MboDevice_GenericIf_Is(MboDevice value, bool isConst);

}  // namespace Inventory::Xcvr
