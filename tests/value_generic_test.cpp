// The generic interface of the value types and of the runtime's built-in
// values: attribute operations, their refusals, list constructors and the
// descriptors' wrapper-making operations.
#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>
#include <Kiv/Builtin.h>
#include <Kiv/Exception.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "generic/ValueGenericIf.h"

namespace {

using Inventory::Xcvr::ChannelDesc;
using Inventory::Xcvr::LaneId;
using Inventory::Xcvr::MboDevice;
using Inventory::Xcvr::MboDevice_GenericIf_;
using Inventory::Xcvr::XcvrSlotCapabilities;
using Kiv::GenericIf;
using Kiv::Ptr;
using Op = GenericIf::AttributeOp;

// Attribute id 0 addresses the value itself instead of one of its fields. What it supports depends
// on the type: built-in values take get and set through it, LaneId refuses both, and MboDevice
// refuses a get of id 0 as an unknown attribute.
constexpr Kiv::AttributeId kWhole = 0;

// The false makes the wrapper mutable. The parameter is an unsigned char, so an argument above 255
// would wrap before any range check saw it: u8(256) would arrive as 0.
Ptr<GenericIf> u8(unsigned char v) { return Kiv::Builtin<unsigned char>::genericIfIs(v, false); }
Ptr<GenericIf> flag(bool v) { return Kiv::Builtin<bool>::genericIfIs(v, false); }

// Builds the argument list that the list constructors take. An element may be null, which stands
// for a missing argument.
Ptr<GenericIf const> list(std::vector<Ptr<GenericIf const>> elements) {
  return Kiv::make<GenericIf::List_>(std::move(elements));
}

// Reads the value inside a built-in wrapper. The reference is reached through the wrapper, so when
// a temporary wrapper is passed, use the result within the same full expression.
template <class T>
T const& held(Ptr<GenericIf> const& w) {
  // voidPtrIs hands back an untyped address, so the cast is right only because the same T also
  // picks the descriptor passed in. Changing one without the other would reinterpret the bytes.
  return *static_cast<T const*>(w->voidPtrIs(Ptr<Kiv::KivType const>(Kiv::Builtin<T>::_fwkType())));
}

// Returns a copy, so the answer may outlive the wrapper that attributeOp returned.
bool boolResult(Ptr<GenericIf> const& w) { return held<bool>(w); }

// The exception of class E that `f` raises, or nothing.
template <class E>
std::optional<E> raised(std::function<void()> const& f) {
  // E is caught first and whatever else is thrown is swallowed, so an empty result means either
  // that nothing was raised or that the wrong class was. A test that expects E fails in both
  // cases.
  try {
    f();
  } catch (E const& e) {
    // The copy lets a caller inspect the exception after the handler has ended. An exception
    // derived from E is caught too, but only its E part is kept.
    return e;
  } catch (...) {
  }
  return std::nullopt;
}

// Gives a placeholder text when no range exception came, so a failed expectation prints a readable
// mismatch instead of dereferencing an empty optional.
std::string rangeMessage(std::function<void()> const& f) {
  auto e = raised<Kiv::RangeException>(f);
  return e ? e->message().str() : "<no range exception>";
}

// The argument of a type exception names different things by case: the field or parameter when the
// value is missing, as in "rxId", but the offered value's type when it is of the wrong one, as in
// "Kiv::Builtin<bool>".
std::string typeArg(std::function<void()> const& f) {
  auto e = raised<GenericIf::TypeException>(f);
  return e ? e->argument().str() : "<no type exception>";
}

// ---------------------------------------------------------------------------
// Record wrappers: fields.

TEST(ValueGenericFields, GetAndSetGoThroughTheValuesOwnFields) {
  // Ids 3 and 4 reach the second and third constructor arguments. Reading 3 gives true, and
  // setting 4 to true turns (false, true, false) into (false, true, true).
  auto caps = XcvrSlotCapabilities::GenericIf_::GenericIf_Is(XcvrSlotCapabilities(false, true, false), false);
  EXPECT_TRUE(boolResult(caps->attributeOp(Op(3, Op::kGet), nullptr, nullptr)));
  // A successful set answers with null, not with a wrapper.
  EXPECT_EQ(caps->attributeOp(Op(4, Op::kSet), nullptr, flag(true)), nullptr);
  EXPECT_EQ(caps->value(), XcvrSlotCapabilities(false, true, true));

  // The two ids start with different numbers, 3 and 4, so a mix-up of attributes 2 and 3 would
  // show in the read.
  auto chan = ChannelDesc::GenericIf_::GenericIf_Is(ChannelDesc(3, 4), false);
  EXPECT_EQ(held<unsigned char>(chan->attributeOp(Op(2, Op::kGet), nullptr, nullptr)), 3);
  // 23 is the highest id that is accepted, so this also covers the upper edge of the range.
  chan->attributeOp(Op(3, Op::kSet), nullptr, u8(23));
  EXPECT_EQ(chan->value(), ChannelDesc(3, 23));
  // valueToStrep is found through the namespace of its argument. The wrapper's text must agree
  // with the one made directly from the value.
  EXPECT_EQ(chan->strRep(), valueToStrep(ChannelDesc(3, 23)));
}

// Attributes 2 and 3 of a lane are two ways to the same number, so a write through "hash" changes
// the value and obeys the same limits.
TEST(ValueGenericFields, LaneHashIsTheLaneNumber) {
  auto lane = LaneId::GenericIf_::GenericIf_Is(LaneId(7), false);
  EXPECT_EQ(held<unsigned char>(lane->attributeOp(Op(3, Op::kGet), nullptr, nullptr)), 7);
  lane->attributeOp(Op(3, Op::kSet), nullptr, u8(2));
  EXPECT_EQ(lane->value(), LaneId(2));
  // The message speaks of LaneId::value although the set went through attribute 3, because the
  // value's own range check refuses it.
  EXPECT_EQ(rangeMessage([&] { lane->attributeOp(Op(3, Op::kSet), nullptr, u8(12)); }),
            "LaneId::value < 0 or > 11 not allowed");
  EXPECT_EQ(lane->attributeId("value"), 2);
  EXPECT_EQ(lane->attributeId("hash"), 3);
  // An unknown name raises; no special id is returned that a caller would have to test for.
  EXPECT_TRUE(raised<GenericIf::UnknownAttrException>([&] { lane->attributeId("nope"); }));
}

TEST(ValueGenericFields, OutOfRangeSetRaisesAndLeavesTheFieldUnchanged) {
  auto lane = LaneId::GenericIf_::GenericIf_Is(LaneId(5), false);
  // Lanes run from 0 to 11, so 12 is the first number refused.
  EXPECT_EQ(rangeMessage([&] { lane->attributeOp(Op(2, Op::kSet), nullptr, u8(12)); }),
            "LaneId::value < 0 or > 11 not allowed");
  EXPECT_EQ(lane->value(), LaneId(5));
  lane->attributeOp(Op(2, Op::kSet), nullptr, u8(5));  // the lane it holds: no change, no error
  EXPECT_EQ(lane->value(), LaneId(5));

  auto chan = ChannelDesc::GenericIf_::GenericIf_Is(ChannelDesc(1, 2), false);
  // 24 is the first id past the range, and 255 below is the largest an unsigned char can carry.
  EXPECT_EQ(rangeMessage([&] { chan->attributeOp(Op(2, Op::kSet), nullptr, u8(24)); }),
            "ChannelDesc::txId < 0 or > 23 not allowed");
  EXPECT_EQ(rangeMessage([&] { chan->attributeOp(Op(3, Op::kSet), nullptr, u8(255)); }),
            "ChannelDesc::rxId < 0 or > 23 not allowed");
  // Checked after both refusals, so a set that stored first and complained afterwards would be
  // noticed in either field.
  EXPECT_EQ(chan->value(), ChannelDesc(1, 2));
}

TEST(ValueGenericFields, RefusalsNameTheField) {
  auto chan = ChannelDesc::GenericIf_::GenericIf_Is(ChannelDesc(1, 2), false);
  // Fields take no index, for reads as for writes.
  auto badIndex =
      raised<GenericIf::BadIndexAttrException>([&] { chan->attributeOp(Op(2, Op::kGet), u8(0), nullptr); });
  // An assertion that ends the test is needed here, since the lines below dereference the
  // optional.
  ASSERT_TRUE(badIndex);
  EXPECT_EQ(badIndex->attribute(), Kiv::String8("txId"));
  // ids() can be tested for the class's own kId, so the kind of exception can also be told without
  // a C++ cast.
  EXPECT_TRUE(badIndex->ids().test(GenericIf::BadIndexAttrException::kId));
  // The value 1 would be acceptable, which leaves the index as the only reason to refuse.
  EXPECT_TRUE(
      raised<GenericIf::BadIndexAttrException>([&] { chan->attributeOp(Op(3, Op::kSet), u8(0), u8(1)); }));

  // A set needs a value of the field's built-in type.
  EXPECT_EQ(typeArg([&] { chan->attributeOp(Op(3, Op::kSet), nullptr, nullptr); }), "rxId");
  // A missing value is reported under the field's name, a value of the wrong type under the name
  // of that type.
  EXPECT_EQ(typeArg([&] { chan->attributeOp(Op(3, Op::kSet), nullptr, flag(true)); }), "Kiv::Builtin<bool>");

  auto unsupported = raised<GenericIf::OpNotSupportedException>(
      [&] { chan->attributeOp(Op(2, Op::kDelete), nullptr, nullptr); });
  ASSERT_TRUE(unsupported);
  EXPECT_EQ(unsupported->attribute(), Kiv::String8("txId"));
  EXPECT_EQ(unsupported->op(), Op::kDelete);
  EXPECT_FALSE(unsupported->flag());
  // None of the refusals above, including the set with an index and a valid value, may have
  // altered the pair.
  EXPECT_EQ(chan->value(), ChannelDesc(1, 2));
}

TEST(ValueGenericFields, ConstWrapperRefusesMutationBeforeAnythingElse) {
  // The true makes the wrapper const, and the calls below must not get past that flag.
  auto lane = LaneId::GenericIf_::GenericIf_Is(LaneId(4), true);
  // Each of these would fail otherwise too (range, missing value, index,
  // unknown attribute); the const refusal comes first.
  for (auto const& call : std::vector<std::function<void()>>{
           [&] { lane->attributeOp(Op(2, Op::kSet), nullptr, u8(12)); },
           [&] { lane->attributeOp(Op(2, Op::kSet), nullptr, nullptr); },
           [&] { lane->attributeOp(Op(3, Op::kSet), u8(0), u8(1)); },
           [&] { lane->attributeOp(Op(99, 200), nullptr, nullptr); },
       }) {
    // A range, type, index or unknown-attribute exception would leave this empty, so the assertion
    // checks the order of the checks as well as the refusal.
    auto e = raised<GenericIf::ConstException>(call);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), Kiv::String8("attempting to modify a const instance"));
  }
  EXPECT_EQ(lane->value(), LaneId(4));

  // Reads work, and what they return is const too.
  Ptr<GenericIf> got = lane->attributeOp(Op(2, Op::kGet), nullptr, nullptr);
  // The lane is still 4, and the wrapper returned for it passes the const flag on, so a caller
  // cannot use a read to get a mutable wrapper.
  EXPECT_EQ(held<unsigned char>(got), 4);
  EXPECT_TRUE(got->isConst());
  EXPECT_TRUE(
      raised<GenericIf::ConstException>([&] { got->attributeOp(Op(kWhole, Op::kSet), nullptr, u8(1)); }));
}

// ---------------------------------------------------------------------------
// Record wrappers: the whole value.

TEST(ValueGenericWhole, IsDefaultEqualsAndDiffers) {
  // The pairs (0, 0) and (0, 1) differ in the second field only, so a comparison that looked at
  // the first field alone would call them equal.
  auto zero = ChannelDesc::GenericIf_::GenericIf_Is(ChannelDesc(0, 0), false);
  auto one = ChannelDesc::GenericIf_::GenericIf_Is(ChannelDesc(0, 1), false);
  EXPECT_TRUE(boolResult(zero->attributeOp(Op(kWhole, Op::kIsDefault), nullptr, nullptr)));
  EXPECT_FALSE(boolResult(one->attributeOp(Op(kWhole, Op::kIsDefault), nullptr, nullptr)));
  // For comparisons the operand travels in the second parameter, the place where a field operation
  // would carry an index; the third stays null.
  EXPECT_FALSE(boolResult(zero->attributeOp(Op(kWhole, Op::kEquals), one, nullptr)));
  EXPECT_TRUE(boolResult(zero->attributeOp(Op(kWhole, Op::kDiffers), one, nullptr)));

  XcvrSlotCapabilities const flags(true, false, true);
  auto a = XcvrSlotCapabilities::GenericIf_::GenericIf_Is(flags, false);
  // One wrapper is mutable and the other const, yet they must compare equal: the flag is no part
  // of the value.
  auto b = XcvrSlotCapabilities::GenericIf_::GenericIf_Is(flags, true);
  EXPECT_TRUE(boolResult(a->attributeOp(Op(kWhole, Op::kEquals), b, nullptr)));
  EXPECT_FALSE(boolResult(a->attributeOp(Op(kWhole, Op::kDiffers), b, nullptr)));
  // A missing operand is reported as "kivOpArg", since there is no field to name.
  EXPECT_EQ(typeArg([&] { a->attributeOp(Op(kWhole, Op::kEquals), nullptr, nullptr); }), "kivOpArg");
  EXPECT_EQ(typeArg([&] { a->attributeOp(Op(kWhole, Op::kEquals), zero, nullptr); }), "ChannelDesc")
      << "the operand's own type refuses";
}

TEST(ValueGenericWhole, WhatTheValueDoesNotSupportIsTheBasesRefusal) {
  auto lane = LaneId::GenericIf_::GenericIf_Is(LaneId(0), false);
  EXPECT_TRUE(boolResult(lane->attributeOp(Op(kWhole, Op::kIsDefault), nullptr, nullptr)));
  // The calls below pass both an operand and a value, so no operation can fail merely for want of
  // an argument. Being a default value is the one whole-value question a lane answers here;
  // comparing, reading and setting it as a whole are refused.
  for (Op op : {Op(kWhole, Op::kEquals), Op(kWhole, Op::kGet), Op(kWhole, Op::kSet), Op(1, Op::kGet)}) {
    EXPECT_TRUE(raised<GenericIf::OpNotSupportedException>([&] { lane->attributeOp(op, lane, u8(1)); }))
        << op.attr << "/" << op.op;
  }
}

TEST(ValueGenericWhole, VoidPtrIsValIsAndClone) {
  auto lane = LaneId::GenericIf_::GenericIf_Is(LaneId(3), true);
  EXPECT_EQ(lane->type(), LaneId::_fwkType());
  // The address is that of the value inside the wrapper, not of a copy.
  EXPECT_EQ(lane->voidPtrIs(Ptr<Kiv::KivType const>(LaneId::_fwkType())), &lane->value());
  // The refusal names the wrapper's own type, LaneId, not the ChannelDesc that was asked for.
  EXPECT_EQ(typeArg([&] { lane->voidPtrIs(Ptr<Kiv::KivType const>(ChannelDesc::_fwkType())); }), "LaneId");

  lane->valIs(LaneId(9));  // the const flag guards attribute operations only
  EXPECT_EQ(lane->value(), LaneId(9));

  // A clone is a separate wrapper that takes over the value and the const flag, while its
  // reference count starts afresh: the single reference is the one held by copy.
  Ptr<GenericIf> copy = lane->clone();
  EXPECT_NE(copy, lane);
  EXPECT_TRUE(copy->isConst());
  EXPECT_EQ(copy->strRep(), Kiv::String8("9"));
  EXPECT_EQ(copy->references(), 1u);
  EXPECT_TRUE(copy->hasNotificationActive());
  // The cast makes this a call on a const wrapper, which must be able to clone itself too.
  Ptr<GenericIf const> constCopy = static_cast<GenericIf const&>(*lane).clone();
  EXPECT_EQ(constCopy->strRep(), Kiv::String8("9"));
}

// The mark is a flag and not a counter: after two requests with true, a single false clears it.
TEST(ValueGenericWhole, ZombieMarkFollowsTheRequest) {
  auto lane = LaneId::GenericIf_::GenericIf_Is(LaneId(3), false);
  lane->kivDoZombieReactors(true);
  EXPECT_TRUE(lane->kivMarkedForDeletion());
  lane->kivDoZombieReactors(true);
  EXPECT_TRUE(lane->kivMarkedForDeletion());
  lane->kivDoZombieReactors(false);
  EXPECT_FALSE(lane->kivMarkedForDeletion());
}

// ---------------------------------------------------------------------------
// List constructors.

TEST(ValueGenericList, BuildValuesFromArgumentLists) {
  // An empty list yields the default value; for a lane that is 0.
  EXPECT_EQ(LaneId::GenericIf_::genericIfListConstructor(list({}))->value(), LaneId(0));
  EXPECT_EQ(LaneId::GenericIf_::genericIfListConstructor(list({u8(7)}))->value(), LaneId(7));
  EXPECT_EQ(ChannelDesc::GenericIf_::genericIfListConstructor(list({}))->value(), ChannelDesc());
  // Elements follow the order of the constructor's arguments, transmit id first: 3 becomes txId
  // and 23 becomes rxId.
  EXPECT_EQ(ChannelDesc::GenericIf_::genericIfListConstructor(list({u8(3), u8(23)}))->value(),
            ChannelDesc(3, 23));
  auto caps = XcvrSlotCapabilities::GenericIf_::genericIfListConstructor(list({}));
  EXPECT_EQ(caps->value(), XcvrSlotCapabilities());
  // A list constructor makes a mutable wrapper. The descriptor's genericIf, tested further down,
  // applies a const flag of its own.
  EXPECT_FALSE(caps->isConst());
}

TEST(ValueGenericList, RefuseWrongArguments) {
  using LaneW = LaneId::GenericIf_;
  using ChanW = ChannelDesc::GenericIf_;
  using CapsW = XcvrSlotCapabilities::GenericIf_;
  EXPECT_EQ(rangeMessage([] { LaneW::genericIfListConstructor(list({u8(12)})); }),
            "LaneId::value < 0 or > 11 not allowed");
  // A null element counts as present in the list but still lacks a value, so the parameter is
  // named.
  EXPECT_EQ(typeArg([] { LaneW::genericIfListConstructor(list({nullptr})); }), "value");
  EXPECT_EQ(typeArg([] { LaneW::genericIfListConstructor(list({flag(true)})); }), "Kiv::Builtin<bool>");
  // One element is too few whatever it holds: the missing rxId is named.
  EXPECT_EQ(typeArg([] { ChanW::genericIfListConstructor(list({u8(3)})); }), "rxId");
  EXPECT_EQ(typeArg([] { ChanW::genericIfListConstructor(list({nullptr})); }), "rxId");
  EXPECT_EQ(typeArg([] { ChanW::genericIfListConstructor(list({flag(true)})); }), "rxId");
  // With two elements the count is right, and the null in first place is now reported as txId.
  EXPECT_EQ(typeArg([] { ChanW::genericIfListConstructor(list({nullptr, u8(3)})); }), "txId");
  EXPECT_EQ(rangeMessage([] {
              ChanW::genericIfListConstructor(list({u8(3), u8(24)}));
            }),
            "ChannelDesc::rxId < 0 or > 23 not allowed");
  // Both numbers are out of range, 24 and 30, and the first is the one reported: txId is checked
  // before rxId.
  EXPECT_EQ(rangeMessage([] {
              ChanW::genericIfListConstructor(list({u8(24), u8(30)}));
            }),
            "ChannelDesc::txId < 0 or > 23 not allowed");

  // Pairs a call that passes one argument too many with the type name the exception must carry.
  struct TooMany {
    std::function<void()> call;
    char const* type;
  };
  // The limits differ by type: one argument for LaneId, two for ChannelDesc and none for
  // XcvrSlotCapabilities, whose three flags cannot be given through a list. The elements
  // themselves are valid, so only their number can be refused.
  for (TooMany const& c : {
           TooMany{[] {
                     LaneW::genericIfListConstructor(list({u8(1), u8(2)}));
                   },
                   "LaneId"},
           TooMany{[] {
                     ChanW::genericIfListConstructor(list({u8(1), u8(2), u8(3)}));
                   },
                   "ChannelDesc"},
           TooMany{[] { CapsW::genericIfListConstructor(list({flag(true)})); }, "XcvrSlotCapabilities"},
       }) {
    auto e = raised<GenericIf::UnknownArgException>(c.call);
    ASSERT_TRUE(e) << c.type;
    EXPECT_EQ(e->argument(), Kiv::String8(c.type));
  }

  // Only an argument list will do.
  EXPECT_EQ(typeArg([] { LaneW::genericIfListConstructor(u8(1)); }), "Kiv::GenericIf::List_");
  EXPECT_EQ(typeArg([] { ChanW::genericIfListConstructor(nullptr); }), "Kiv::GenericIf::List_");
}

// ---------------------------------------------------------------------------
// MboDevice.

TEST(ValueGenericMboDevice, ValueAttributeOnly) {
  // The wrapper is const, yet a read of it below gives a mutable one, unlike the field reads of a
  // const LaneId.
  auto m = Inventory::Xcvr::MboDevice_GenericIf_Is(Inventory::Xcvr::finisar300m, true);
  // The only attribute sits at id 1, whereas the record types above have their fields at 2 and up.
  EXPECT_EQ(m->attributeId("value"), 1);
  EXPECT_EQ(m->strRep(), Kiv::String8("'finisar300m'"));

  Ptr<GenericIf> got = m->attributeOp(Op(1, Op::kGet), nullptr, nullptr);
  // The read answers with a new wrapper, so changing the result cannot reach the const original.
  EXPECT_NE(got, m);
  EXPECT_FALSE(got->isConst());
  EXPECT_EQ(*static_cast<MboDevice const*>(got->voidPtrIs(Ptr<Kiv::KivType const>(m->type()))),
            Inventory::Xcvr::finisar300m);

  // The ids on both sides of 1 are tried, along with the whole-value id 0. The exception carries
  // the type's name because these ids have no attribute name to report.
  for (Kiv::AttributeId id : {0, 2, 3}) {
    auto e =
        raised<GenericIf::UnknownAttrException>([&] { m->attributeOp(Op(id, Op::kGet), nullptr, nullptr); });
    ASSERT_TRUE(e) << id;
    EXPECT_EQ(e->attribute(), Kiv::String8("MboDevice"));
  }
}

// A set stores the new model instead of answering with a copy of the old
// one; a const wrapper refuses it.
TEST(ValueGenericMboDevice, SetStoresTheModelAndConstRefuses) {
  // Two different models are used, so a set that silently kept the old one would fail the value
  // check.
  auto m = Inventory::Xcvr::MboDevice_GenericIf_Is(Inventory::Xcvr::avagoAFBR81RxyZ_AFBR82RxyZ, false);
  auto other = Inventory::Xcvr::MboDevice_GenericIf_Is(Inventory::Xcvr::finisarFBOxD1xSL1Lxx, false);
  EXPECT_EQ(m->attributeOp(Op(1, Op::kSet), nullptr, other), nullptr);
  EXPECT_EQ(m->value(), Inventory::Xcvr::finisarFBOxD1xSL1Lxx);
  EXPECT_EQ(typeArg([&] { m->attributeOp(Op(1, Op::kSet), nullptr, nullptr); }), "value");
  EXPECT_EQ(typeArg([&] { m->attributeOp(Op(1, Op::kSet), nullptr, u8(2)); }), "Kiv::Builtin<unsigned char>");
  // The id is valid here and only the operation is not, so this is the unsupported-operation
  // exception and not the unknown-attribute one.
  EXPECT_TRUE(raised<GenericIf::OpNotSupportedException>(
      [&] { m->attributeOp(Op(1, Op::kDelete), nullptr, nullptr); }));

  auto fixed = Inventory::Xcvr::MboDevice_GenericIf_Is(Inventory::Xcvr::finisar300m, true);
  // The same operand was accepted by the mutable wrapper above, so the const flag is the only
  // thing left to refuse it.
  EXPECT_TRUE(
      raised<GenericIf::ConstException>([&] { fixed->attributeOp(Op(1, Op::kSet), nullptr, other); }));
  EXPECT_EQ(fixed->value(), Inventory::Xcvr::finisar300m);
}

// ---------------------------------------------------------------------------
// The descriptors' wrapper-making operations.

TEST(ValueGenericDescriptors, MakeWrappersFromAddressesListsAndTexts) {
  // A null address asks for the default value. The cast selects the overload that takes an
  // address, as lists and texts go through the same method name.
  Ptr<GenericIf> lane = LaneId::_fwkType()->genericIf(static_cast<void const*>(nullptr), false);
  EXPECT_EQ(lane->strRep(), Kiv::String8("0"));
  EXPECT_FALSE(lane->isConst());
  EXPECT_TRUE(lane->hasNotificationActive());
  // The only reference is the one held by lane; making the wrapper leaves no extra count behind.
  EXPECT_EQ(lane->references(), 1u);

  ChannelDesc const pair(3, 4);
  Ptr<GenericIf> chan = ChannelDesc::_fwkType()->genericIf(&pair, true);
  EXPECT_TRUE(chan->isConst());
  EXPECT_EQ(chan->strRep(), valueToStrep(pair));

  // The temporary list lives until the end of this statement, so the raw pointer from ptr() stays
  // valid during the call. Do not store that pointer for later use.
  Ptr<GenericIf> built = ChannelDesc::_fwkType()->genericIf(list({u8(5), u8(6)}).ptr(), true);
  EXPECT_TRUE(built->isConst()) << "the descriptor's flag, not the list constructor's";
  EXPECT_EQ(built->strRep(), valueToStrep(ChannelDesc(5, 6)));

  Ptr<GenericIf> read = ChannelDesc::_fwkType()->genericIf(
      Kiv::String8("Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 3, 'rxId': 4})"), false);
  // The text names its fields, and reading it gives the same pair (3, 4) that was wrapped from an
  // address above.
  EXPECT_EQ(read->strRep(), valueToStrep(pair));
  // The 7 at column 0 is a valid lane, but the text must be used up: reading stops at column 1 and
  // the rest is reported as junk.
  EXPECT_EQ(rangeMessage([] { LaneId::_fwkType()->genericIf(Kiv::String8("7 x"), false); }),
            "junk at column 1 deserializing 7 x");

  MboDevice const model = Inventory::Xcvr::finisar300m;
  // The descriptor of MboDevice comes from a free function, not from a static member as for the
  // record types.
  Kiv::KivType const* mboType = Inventory::Xcvr::_fwkType_MboDevice();
  EXPECT_EQ(mboType->genericIf(&model, false)->strRep(), Kiv::String8("'finisar300m'"));
  EXPECT_EQ(mboType->genericIf(Kiv::String8("'finisarFBOxD1xSL1Lxx'"), false)->strRep(),
            Kiv::String8("'finisarFBOxD1xSL1Lxx'"));
  // Even an empty list is refused, where the record types would build their default value from it.
  EXPECT_EQ(typeArg([&] { mboType->genericIf(list({}).ptr(), false); }), "MboDevice")
      << "no list constructor";
  EXPECT_EQ(XcvrSlotCapabilities::_fwkType()->genericIf(static_cast<void const*>(nullptr), false)->strRep(),
            valueToStrep(XcvrSlotCapabilities()));
}

// ---------------------------------------------------------------------------
// Built-in values, lists and the base defaults.

TEST(BuiltinGeneric, WholeValueOperations) {
  auto s = Kiv::Builtin<Kiv::String8>::genericIfIs("it's", false);
  // The representation is quoted, and a quote inside it is escaped with a backslash; the doubled
  // backslash here is only C++ spelling for one.
  EXPECT_EQ(s->strRep(), Kiv::String8("'it\\'s'"));
  EXPECT_FALSE(boolResult(s->attributeOp(Op(kWhole, Op::kIsDefault), nullptr, nullptr)));
  // Built-in values accept a set of the whole value, which LaneId refuses. The default check
  // before and after shows that the set took effect.
  s->attributeOp(Op(kWhole, Op::kSet), nullptr, Kiv::Builtin<Kiv::String8>::genericIfIs("", false));
  EXPECT_TRUE(boolResult(s->attributeOp(Op(kWhole, Op::kIsDefault), nullptr, nullptr)));

  // The left side is const, which does not hinder comparisons because they only read.
  auto n = Kiv::Builtin<unsigned int>::genericIfIs(7, true);
  auto seven = Kiv::Builtin<unsigned int>::genericIfIs(7, false);
  EXPECT_TRUE(boolResult(n->attributeOp(Op(kWhole, Op::kEquals), seven, nullptr)));
  EXPECT_FALSE(boolResult(n->attributeOp(Op(kWhole, Op::kDiffers), seven, nullptr)));
  EXPECT_EQ(typeArg([&] { n->attributeOp(Op(kWhole, Op::kEquals), nullptr, nullptr); }), "kivOpArg");
  // The number is 7 on both sides, but an unsigned char is not converted to an unsigned int: the
  // types must match exactly.
  EXPECT_EQ(typeArg([&] { n->attributeOp(Op(kWhole, Op::kEquals), u8(7), nullptr); }),
            "Kiv::Builtin<unsigned char>");
  EXPECT_TRUE(
      raised<GenericIf::ConstException>([&] { n->attributeOp(Op(kWhole, Op::kSet), nullptr, seven); }));
  EXPECT_TRUE(n->attributeOp(Op(kWhole, Op::kGet), nullptr, nullptr)->isConst());
  // A field id on a built-in value is an unsupported operation, not an unknown attribute as it is
  // for MboDevice.
  EXPECT_TRUE(
      raised<GenericIf::OpNotSupportedException>([&] { n->attributeOp(Op(2, Op::kGet), nullptr, nullptr); }));
}

TEST(BuiltinGeneric, DescriptorsMakeWrappers) {
  Kiv::KivType const* f = Kiv::Builtin<float>::_fwkType();
  // 2.5 and the -1.25 below are exact in binary, so the expected texts do not depend on rounding.
  float const x = 2.5f;
  EXPECT_EQ(f->genericIf(&x, false)->strRep(), Kiv::String8("2.5"));
  // The default float is written as 0.0, keeping a decimal point, while the unsigned char default
  // below is plain 0.
  EXPECT_EQ(f->genericIf(static_cast<void const*>(nullptr), false)->strRep(), Kiv::String8("0.0"));
  EXPECT_EQ(f->genericIf(Kiv::String8("-1.25"), true)->strRep(), Kiv::String8("-1.25"));

  Kiv::KivType const* u = Kiv::Builtin<unsigned char>::_fwkType();
  // A built-in type takes at most one list element: one gives the value, none gives the default,
  // and two are refused.
  EXPECT_EQ(u->genericIf(list({u8(9)}).ptr(), false)->strRep(), Kiv::String8("9"));
  EXPECT_EQ(u->genericIf(list({}).ptr(), false)->strRep(), Kiv::String8("0"));
  EXPECT_TRUE(raised<GenericIf::UnknownArgException>([&] {
    u->genericIf(list({u8(1), u8(2)}).ptr(), false);
  }));
  // 256 is the first number past an unsigned char. It is refused while the text is read, so it
  // never wraps round to 0; the column is where the number starts.
  EXPECT_EQ(rangeMessage([&] { u->genericIf(Kiv::String8("256"), false); }),
            "number 256 at column 0 is out of range for unsigned char");
}

TEST(GenericListAndBase, ListsAndTypesWithoutGenericSupport) {
  // A list may mix types and hold null, which is written as None; text elements keep their quotes.
  Ptr<GenericIf const> l = list({u8(7), nullptr, Kiv::Builtin<Kiv::String8>::genericIfIs("a", false)});
  EXPECT_EQ(l->strRep(), Kiv::String8("[7, None, 'a']"));
  // Descriptors are compared by address, so looking the type up by name must lead to the very node
  // the list reports.
  EXPECT_EQ(l->type(), Kiv::KivType::typeNode("Kiv::GenericIf::List_"));
  EXPECT_EQ(typeArg([&] { l->voidPtrIs(Ptr<Kiv::KivType const>(LaneId::_fwkType())); }),
            "Kiv::GenericIf::List_");

  // A descriptor that makes no wrappers refuses with the type exception
  // naming itself.
  Kiv::KivType const* entity = Kiv::Entity::_fwkType();
  auto e = raised<GenericIf::TypeException>([&] { entity->genericIf(Kiv::String8("x"), false); });
  ASSERT_TRUE(e);
  // The descriptor reports its name without a namespace, unlike the built-in and list types, whose
  // names start with Kiv::.
  EXPECT_EQ(e->argument(), Kiv::String8("Entity"));
  EXPECT_TRUE(e->ids().test(GenericIf::TypeException::kId));
}

}  // namespace
