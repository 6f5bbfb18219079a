// The entity generic wrappers: attribute operations, iteration and generic
// reactors of Slot, SlotDir and Xcvr.
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/Builtin.h>
#include <Kiv/Exception.h>
#include <Kiv/GenericIf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "generic/EntityGenericIf.h"
#include "registry/Types.h"

namespace {

using Inventory::SlotId;
using Inventory::Xcvr::ChannelDesc;
using Inventory::Xcvr::LaneId;
using Inventory::Xcvr::MboDevice;
using Inventory::Xcvr::Slot;
using Inventory::Xcvr::SlotDir;
using Inventory::Xcvr::Xcvr;
using Kiv::GenericIf;
using Kiv::Ptr;
using Kiv::String8;
using Op = GenericIf::AttributeOp;
using It = GenericIf::AttributeIteratorConst;
namespace eg = Inventory::Xcvr::internal::entity_generic;

// --- building wrappers ------------------------------------------------------

template <class T>
Ptr<GenericIf const> val(T const& v) {
  // The wrapper gets a false const flag, so it is non-const even though the helper returns a
  // pointer to const. The constness in the pointer type and the flag inside the wrapper are
  // separate things.
  return eg::wrapValue(v, false);
}
Ptr<GenericIf const> u8(unsigned char v) { return val(v); }
Ptr<GenericIf const> u32(unsigned int v) { return val(v); }
Ptr<GenericIf const> str(char const* s) { return val(String8(s)); }
Ptr<GenericIf const> sid(unsigned int n) { return val(SlotId(n)); }
Ptr<GenericIf> list(std::vector<Ptr<GenericIf const>> elements) {
  // Elements may be null pointers. The constructor tests pass such lists on purpose to see which
  // parameter the refusal names.
  return Kiv::make<GenericIf::List_>(std::move(elements));
}
template <class T>
T as(Ptr<GenericIf const> const& w) {
  return eg::readValue<T>(w, "test");
}
template <class T>
T* entityOf(Ptr<GenericIf const> const& w) {
  // The cast from void pointer to T is valid only because the same T supplies the descriptor
  // passed to voidPtrIs, so the address returned is that of the T part. A wrapper that holds no
  // entity yields null here, which many tests use to check for an absent entity.
  return static_cast<T*>(w->voidPtrIs(Ptr<Kiv::KivType const>(T::_fwkType())));
}

Ptr<GenericIf> run(GenericIf& w, Kiv::AttributeId attr, std::uint32_t op,
                   Ptr<GenericIf const> operand = nullptr, Ptr<GenericIf const> value = nullptr) {
  // attributeOp takes a pointer to a non-const value while the helpers above return pointers to
  // const, hence the cast. A null value stays null, so leaving out the argument tests the
  // missing-value case.
  return w.attributeOp(Op(attr, op), operand, Ptr<GenericIf>(const_cast<GenericIf*>(value.ptr())));
}

// The exception of type Ex that `f` raises (a failure when it raises none).
template <class Ex, class F>
std::optional<Ex> thrown(F&& f) {
  // The handler for Ex must come first, since an Ex that derives from std::exception would
  // otherwise land in the general handler. Callers that ignore the result still test something,
  // because both failure paths call ADD_FAILURE. Callers that inspect the exception assert the
  // optional first, so an empty one is not dereferenced.
  try {
    f();
  } catch (Ex const& e) {
    return e;
  } catch (std::exception const& e) {
    ADD_FAILURE() << "unexpected exception: " << e.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "no exception";
  return std::nullopt;
}

// --- a generic observer -----------------------------------------------------

// Records the generic callbacks it receives, as "id" or "id[key]", and the
// runtime's base handling of a deferred notification as "base".
template <class W>
class Recorder : public W {
 public:
  using W::W;
  std::vector<std::string> events;
  // Optional action run inside the callback, after the event is recorded. The reactor tests use it
  // to throw or to drop the wrapper in the middle of a notification.
  std::function<void(Kiv::AttributeId)> hook;

  void onAttribute(Kiv::AttributeId id) override {
    // Recording comes before the hook, so the event is kept even when the hook throws.
    events.push_back(std::to_string(id));
    if (hook) hook(id);
  }
  void onAttribute(Kiv::AttributeId id, Ptr<GenericIf const>& key) override {
    // The key is printed through its strRep, so a number appears bare, as in 258[5], while a
    // string key appears in quotes, as in 387['d1'].
    events.push_back(std::to_string(id) + "[" + key->strRep().str() + "]");
    if (hook) hook(id);
  }
  void onNotification() override { events.push_back("base"); }
  // Called when one of the callbacks above has thrown. The separate text lets a test tell the
  // failed delivery from the report about it.
  void onNotificationException(Kiv::AttributeId id) override {
    events.push_back("exception " + std::to_string(id));
  }
};
using SlotRecorder = Recorder<Slot::GenericIf_>;
using SlotDirRecorder = Recorder<SlotDir::GenericIf_>;
using XcvrRecorder = Recorder<Xcvr::GenericIf_>;

// Counts the slot's own port notifications.
class PortCounter : public Slot::Notifiee {
 public:
  std::vector<unsigned int> keys;
  void onPort(unsigned int key) override { keys.push_back(key); }
};

// Shared setup: a directory holding slot 7, and two wrappers of that same slot, one mutable and
// one const. Members are initialised in declaration order, so the directory must precede the slot
// and the slot its wrappers. Counts and iterations over the directory include slot 7, and counts
// of the slot's notifiees include those of the fixture's wrappers.
class EntityGenericTest : public ::testing::Test {
 protected:
  Ptr<SlotDir> dir = Inventory::Xcvr::slotDirFactory("dir");
  Ptr<Slot> slot = dir->xcvrSlotIs(SlotId(7), "qsfp");
  Ptr<GenericIf> w = Kiv::KivType::genericIf(slot.ptr(), false);
  Ptr<GenericIf> cw = Kiv::KivType::genericIf(slot.ptr(), true);
};

// --- attribute operations ---------------------------------------------------

TEST_F(EntityGenericTest, ConstWrapperRefusesEveryMutationFirstAndReadsConst) {
  // The const check comes before the index, the key and the value.
  auto e = thrown<GenericIf::ConstException>([&] { run(*cw, Slot::kSlotIdAttrId, Op::kSet, u8(1)); });
  // Slot's slotId is neither settable nor indexable, and the call has both faults, yet the const
  // refusal is the one raised.
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message().str(), "attempting to modify a const instance");
  thrown<GenericIf::ConstException>([&] { run(*cw, Slot::kDerivedNameAttrId, Op::kSet, nullptr, str("x")); });
  thrown<GenericIf::ConstException>([&] { run(*cw, Slot::kSmbusDeviceIdAttrId, Op::kDelete); });
  // The identifier comes from Xcvr, not Slot, and there is no value either, but a const wrapper
  // still answers with the const refusal.
  thrown<GenericIf::ConstException>([&] { run(*cw, Xcvr::kSlotIdAttrId, Op::kSet); });
  EXPECT_TRUE(slot->derivedName().empty());

  slot->derivedNameIs("front");
  Ptr<GenericIf> got = run(*cw, Slot::kDerivedNameAttrId, Op::kGet);
  // A value read through a wrapper takes that wrapper's const flag, so a const wrapper does not
  // hand out mutable results. The mutable wrapper of the same slot returns a non-const one below.
  EXPECT_TRUE(got->isConst());
  EXPECT_EQ(as<String8>(got).str(), "front");
  EXPECT_FALSE(run(*w, Slot::kDerivedNameAttrId, Op::kGet)->isConst());
}

TEST_F(EntityGenericTest, RefusalsNameTheAttribute) {
  struct Case {
    Kiv::AttributeId attr;
    std::uint32_t op;
    // Whether to pass an index to an attribute that takes none. The index value itself plays no
    // part.
    bool withIndex;
    char const* kind;  // "index", "op"
    char const* name;
  };
  // Each row pairs an attribute with a request it cannot serve: an index on a scalar or on the
  // single xcvr child, a set on the two attributes fixed at creation, a count or contains on
  // something that is not a collection, and an equality test on a collection.
  Case const cases[] = {
      {Slot::kSlotIdAttrId, Op::kGet, true, "index", "slotId"},
      {Slot::kSlotIdAttrId, Op::kSet, false, "op", "slotId"},
      {Slot::kSlotTypeAttrId, Op::kSet, false, "op", "slotType"},
      {Slot::kMboDeviceAttrId, Op::kCount, false, "op", "mboDevice"},
      {Slot::kXcvrAttrId, Op::kGet, true, "index", "xcvr"},
      {Slot::kXcvrAttrId, Op::kContains, false, "op", "xcvr"},
      {Slot::kPortAttrId, Op::kEquals, false, "op", "port"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Ptr<GenericIf const> index = c.withIndex ? u8(1) : nullptr;
    // The conversion to std::string makes this compare the text and not the two pointers.
    if (std::string(c.kind) == "index") {
      auto e = thrown<GenericIf::BadIndexAttrException>([&] { run(*w, c.attr, c.op, index); });
      ASSERT_TRUE(e);
      EXPECT_EQ(e->attribute().str(), c.name);
    } else {
      auto e = thrown<GenericIf::OpNotSupportedException>([&] { run(*w, c.attr, c.op, index); });
      ASSERT_TRUE(e);
      EXPECT_EQ(e->attribute().str(), c.name);
      EXPECT_EQ(e->op(), c.op);
      EXPECT_FALSE(e->flag());
    }
  }
  auto unknown = thrown<GenericIf::UnknownAttrException>([&] { run(*w, 999, Op::kGet); });
  // With an unknown identifier there is no attribute to name, so the exception carries the name of
  // the wrapped type instead.
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->attribute().str(), "Slot");
}

TEST_F(EntityGenericTest, ScalarsGoThroughTheMutators) {
  run(*w, Slot::kDerivedNameAttrId, Op::kSet, nullptr, str("front"));
  run(*w, Slot::kMboDeviceAttrId, Op::kSet, nullptr, val(MboDevice::finisar300m));
  run(*w, Slot::kMdioPortAddressAttrId, Op::kSet, nullptr, val(Hardware::Mdio::PortAddr(9)));
  // The values set through the wrapper are read back from the slot itself, which shows that the
  // wrapper changed the entity and not a copy of its own.
  EXPECT_EQ(slot->derivedName().str(), "front");
  EXPECT_EQ(slot->mboDevice(), MboDevice::finisar300m);
  EXPECT_EQ(as<Hardware::Mdio::PortAddr>(run(*w, Slot::kMdioPortAddressAttrId, Op::kGet)).value(), 9);
  EXPECT_EQ(as<SlotId>(run(*w, Slot::kSlotIdAttrId, Op::kGet)).value(), 7u);
  EXPECT_EQ(as<String8>(run(*w, Slot::kSlotTypeAttrId, Op::kGet)).str(), "qsfp");

  // A set without a value is a type error that names the attribute, not the operation.
  auto nullValue = thrown<GenericIf::TypeException>([&] { run(*w, Slot::kDerivedNameAttrId, Op::kSet); });
  ASSERT_TRUE(nullValue);
  EXPECT_EQ(nullValue->argument().str(), "derivedName");
  // A value of another type is refused by its own voidPtrIs.
  thrown<GenericIf::TypeException>([&] { run(*w, Slot::kDerivedNameAttrId, Op::kSet, nullptr, u8(1)); });
  // Both refused sets must leave the earlier value in place.
  EXPECT_EQ(slot->derivedName().str(), "front");
}

TEST_F(EntityGenericTest, KeyedCollectionOperations) {
  auto nullKey = thrown<GenericIf::TypeException>([&] { run(*w, Slot::kSmbusDeviceIdAttrId, Op::kGet); });
  ASSERT_TRUE(nullKey);
  // In the slot's collections a missing key is reported under the argument name kiv_index. The
  // directory, tested further down, names its key slotId.
  EXPECT_EQ(nullKey->argument().str(), "kiv_index");
  // Reading an absent key gives the value type's default instead of raising, so a zero alone does
  // not prove that an entry exists. The contains operation on the next line makes that
  // distinction.
  EXPECT_EQ(as<Hardware::SmbusDeviceId>(run(*w, Slot::kSmbusDeviceIdAttrId, Op::kGet, u8(9))).value(), 0);
  EXPECT_FALSE(as<bool>(run(*w, Slot::kSmbusDeviceIdAttrId, Op::kContains, u8(9))));

  // The version is compared only for inequality after the insertion. The test does not rely on its
  // starting value or on the size of the step.
  std::uint32_t const v0 = as<unsigned int>(run(*w, Slot::kSmbusDeviceIdAttrId, Op::kVersion));
  run(*w, Slot::kSmbusDeviceIdAttrId, Op::kSet, u8(9), val(Hardware::SmbusDeviceId(0x50)));
  EXPECT_EQ(slot->smbusDeviceId(9).value(), 0x50);
  EXPECT_TRUE(as<bool>(run(*w, Slot::kSmbusDeviceIdAttrId, Op::kContains, u8(9))));
  EXPECT_EQ(as<unsigned int>(run(*w, Slot::kSmbusDeviceIdAttrId, Op::kCount)), 1u);
  EXPECT_NE(as<unsigned int>(run(*w, Slot::kSmbusDeviceIdAttrId, Op::kVersion)), v0);
  // For a collection of plain values a null value is refused. The port collection treats the same
  // call as a removal.
  auto nullValue =
      thrown<GenericIf::TypeException>([&] { run(*w, Slot::kSmbusDeviceIdAttrId, Op::kSet, u8(9)); });
  ASSERT_TRUE(nullValue);
  EXPECT_EQ(nullValue->argument().str(), "smbusDeviceId");
  // Delete hands back the value it removed, so the caller needs no separate read beforehand.
  Ptr<GenericIf> removed = run(*w, Slot::kSmbusDeviceIdAttrId, Op::kDelete, u8(9));
  EXPECT_EQ(as<Hardware::SmbusDeviceId>(removed).value(), 0x50);
  EXPECT_EQ(slot->smbusDeviceIdMap().members(), 0u);

  // Keys and values of their own types: lanes, channel descriptors, floats.
  run(*w, Slot::kLaneToChannelMappingAttrId, Op::kSet, val(LaneId(3)), val(ChannelDesc(4, 5)));
  EXPECT_EQ(slot->laneToChannelMapping(LaneId(3)), ChannelDesc(4, 5));
  EXPECT_EQ(as<ChannelDesc>(run(*w, Slot::kLaneToChannelMappingAttrId, Op::kGet, val(LaneId(4)))),
            ChannelDesc());
  // Key 3 is present, but the key must be a LaneId. An unsigned char holding 3 is refused, not
  // converted.
  thrown<GenericIf::TypeException>([&] { run(*w, Slot::kLaneToChannelMappingAttrId, Op::kGet, u8(3)); });
  run(*w, Slot::kScaledXcvrTxTraceLengthAttrId, Op::kSet, u8(2), val(1.5f));
  // 1.5 has an exact binary form, so comparing floats for equality is sound here.
  EXPECT_EQ(as<float>(run(*w, Slot::kScaledXcvrTxTraceLengthAttrId, Op::kDelete, u8(2))), 1.5f);
  // The receive lengths are a separate collection. Setting key 2 on the transmit side leaves it
  // absent here, and it reads as 0.0.
  EXPECT_EQ(as<float>(run(*w, Slot::kScaledXcvrRxTraceLengthAttrId, Op::kGet, u8(2))), 0.0f);
}

TEST_F(EntityGenericTest, PortSetWithNullRemovesAndNotifies) {
  Ptr<PortCounter> counter = Kiv::make<PortCounter>();
  counter->isRegisteredNotifieeIs(true);
  counter->notifierIs(slot);
  Ptr<Inventory::Port> a = Kiv::make<Inventory::Port>("a");
  Ptr<Inventory::Port> b = Kiv::make<Inventory::Port>("b");
  run(*w, Slot::kPortAttrId, Op::kSet, u32(1), eg::wrapValue(a, false));
  run(*w, Slot::kPortAttrId, Op::kSet, u32(2), eg::wrapValue(b, false));
  EXPECT_EQ(as<unsigned int>(run(*w, Slot::kPortAttrId, Op::kCount)), 2u);
  // Ports are entities, so reading gives a wrapper of the very same object. For the absent key 3
  // the wrapper exists but holds no port.
  EXPECT_EQ(entityOf<Inventory::Port>(run(*w, Slot::kPortAttrId, Op::kGet, u32(2))), b.ptr());
  EXPECT_EQ(entityOf<Inventory::Port>(run(*w, Slot::kPortAttrId, Op::kGet, u32(3))), nullptr);

  // For a collection of entities, setting null means removing the entry, so the count falls from 2
  // to 1.
  run(*w, Slot::kPortAttrId, Op::kSet, u32(1), nullptr);
  EXPECT_EQ(slot->port(1), nullptr);
  EXPECT_EQ(as<unsigned int>(run(*w, Slot::kPortAttrId, Op::kCount)), 1u);
  // Keys 1 and 2 come from the two insertions and the last 1 from the removal, so a removal
  // notifies with its key just as an insertion does. Port 2 is deleted only after this check.
  EXPECT_EQ(counter->keys, (std::vector<unsigned int>{1, 2, 1}));
  EXPECT_EQ(entityOf<Inventory::Port>(run(*w, Slot::kPortAttrId, Op::kDelete, u32(2))), b.ptr());
  counter->notifierIs(nullptr);
}

TEST_F(EntityGenericTest, XcvrChildFromConstructorArguments) {
  Ptr<SlotRecorder> rec = Kiv::make<SlotRecorder>(slot, false);
  // Deleting when there is no transceiver is allowed: it returns a wrapper holding nothing and
  // notifies nobody.
  Ptr<GenericIf> none = run(*w, Slot::kXcvrAttrId, Op::kDelete);
  EXPECT_EQ(entityOf<Xcvr>(none), nullptr);
  EXPECT_TRUE(rec->events.empty());

  // Setting this child does not take an existing transceiver but a list of constructor arguments,
  // and returns a wrapper of the one created. The identifier 3 differs from the slot's own 7, and
  // the new transceiver keeps the 3 it was given.
  Ptr<GenericIf> made = run(*w, Slot::kXcvrAttrId, Op::kSet, nullptr, list({sid(3)}));
  ASSERT_NE(slot->xcvr(), nullptr);
  EXPECT_EQ(entityOf<Xcvr>(made), slot->xcvr().ptr());
  EXPECT_EQ(slot->xcvr()->slotId().value(), 3u);
  EXPECT_EQ(entityOf<Xcvr>(run(*w, Slot::kXcvrAttrId, Op::kGet)), slot->xcvr().ptr());

  struct Case {
    Ptr<GenericIf const> value;
    char const* typeArg;  // null: the unknown-argument exception "xcvr"
  };
  // A null value is reported under the attribute, a value that is not a list under the expected
  // list type, and an empty list or null element under the parameter that lacks its argument. A
  // surplus argument raises a different exception, which names the attribute.
  Case const cases[] = {
      {nullptr, "xcvr"},           {u8(3), "Kiv::GenericIf::List_"},  {list({}), "slotId"},
      {list({nullptr}), "slotId"}, {list({sid(3), sid(4)}), nullptr},
  };
  for (Case const& c : cases) {
    if (c.typeArg) {
      auto e =
          thrown<GenericIf::TypeException>([&] { run(*w, Slot::kXcvrAttrId, Op::kSet, nullptr, c.value); });
      ASSERT_TRUE(e);
      EXPECT_EQ(e->argument().str(), c.typeArg);
    } else {
      auto e = thrown<GenericIf::UnknownArgException>(
          [&] { run(*w, Slot::kXcvrAttrId, Op::kSet, nullptr, c.value); });
      ASSERT_TRUE(e);
      EXPECT_EQ(e->argument().str(), "xcvr");
    }
  }
  // None of the refused calls may replace the transceiver made at the start, so it still carries
  // identifier 3.
  EXPECT_EQ(slot->xcvr()->slotId().value(), 3u);
}

TEST_F(EntityGenericTest, IdentityOperations) {
  EXPECT_EQ(w->type(), Slot::_fwkType());
  // Asking for a base type must give the address of the base part. The comparison uses static_cast
  // because that address can differ from the slot's own.
  EXPECT_EQ(w->voidPtrIs(Ptr<Kiv::KivType const>(Kiv::Entity::_fwkType())),
            static_cast<Kiv::Entity*>(slot.ptr()));
  auto e =
      thrown<GenericIf::TypeException>([&] { w->voidPtrIs(Ptr<Kiv::KivType const>(SlotDir::_fwkType())); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->argument().str(), "Slot");

  // A clone is a new wrapper with the same const flag and the same slot. The slot itself is not
  // copied.
  Ptr<GenericIf const> copy = cw->clone();
  EXPECT_NE(copy.ptr(), cw.ptr());
  EXPECT_TRUE(copy->isConst());
  EXPECT_EQ(entityOf<Slot>(copy), slot.ptr());

  EXPECT_EQ(w->attributeId("scaledXcvrTxTraceLength"), Slot::kScaledXcvrTxTraceLengthAttrId);
  EXPECT_EQ(w->attributeId("xcvr"), Slot::kXcvrAttrId);
  // This attribute has a low identifier, unlike the 260 to 269 that the reactor tests see as
  // events, but the lookup by name treats it alike.
  EXPECT_EQ(w->attributeId("isNondestructing"), 6);

  // Wrappers of no slot: the descriptor given a directory, or the text None.
  EXPECT_EQ(entityOf<Slot>(Slot::_fwkType()->genericIf(String8("None"), false)), nullptr);
  // Given an entity of the wrong type, the descriptor returns an empty wrapper and does not raise.
  // The failure appears only when an attribute is read.
  Ptr<GenericIf> nullSlot = Slot::_fwkType()->genericIf_(dir.ptr(), false);
  EXPECT_EQ(entityOf<Slot>(nullSlot), nullptr);
  auto noEntity = thrown<Kiv::RangeException>([&] { run(*nullSlot, Slot::kDerivedNameAttrId, Op::kGet); });
  ASSERT_TRUE(noEntity);
  EXPECT_EQ(noEntity->message().str(), "null ValidPtr");
  // Iteration differs from attribute operations here: on an empty wrapper it starts at the end and
  // raises nothing.
  EXPECT_FALSE(nullSlot->attributeIterator_nonNull(nullSlot->attributeIteratorConst(Slot::kPortAttrId)));
}

TEST_F(EntityGenericTest, DirectoryCreatesSlotsFromConstructorArguments) {
  Ptr<GenericIf> d = Kiv::KivType::genericIf(dir.ptr(), false);
  Ptr<SlotDirRecorder> rec = Kiv::make<SlotDirRecorder>(dir, false);

  Ptr<GenericIf> first = run(*d, SlotDir::kXcvrSlotAttrId, Op::kSet, nullptr, list({sid(5), str("A")}));
  Slot* five = dir->xcvrSlot(SlotId(5)).ptr();
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(entityOf<Slot>(first), five);
  // Asking again with the same identifier and type returns the existing slot. The event list
  // checked below holds a single entry, so the repeat does not notify.
  Ptr<GenericIf> again = run(*d, SlotDir::kXcvrSlotAttrId, Op::kSet, nullptr, list({sid(5), str("A")}));
  EXPECT_EQ(entityOf<Slot>(again), five);
  EXPECT_EQ(rec->events, (std::vector<std::string>{"258[5]"}));

  // The same identifier with another type is a conflict, not an update, and the existing slot
  // keeps type A.
  auto inUse = thrown<Kiv::NameInUseException>([&] {
    run(*d, SlotDir::kXcvrSlotAttrId, Op::kSet, nullptr, list({sid(5), str("B")}));
  });
  ASSERT_TRUE(inUse);
  EXPECT_EQ(five->slotType().str(), "A");
  // The arguments are the identifier and then the type. One argument leaves slotType missing,
  // while an empty list or a null first element is reported for slotId.
  for (auto const& c : {std::pair{list({sid(5)}), "slotType"}, std::pair{list({}), "slotId"},
                        std::pair{list({nullptr, str("A")}), "slotId"}}) {
    auto e = thrown<GenericIf::TypeException>(
        [&] { run(*d, SlotDir::kXcvrSlotAttrId, Op::kSet, nullptr, c.first); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->argument().str(), c.second);
  }
  auto extra = thrown<GenericIf::UnknownArgException>([&] {
    run(*d, SlotDir::kXcvrSlotAttrId, Op::kSet, nullptr, list({sid(6), str("A"), str("x")}));
  });
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->argument().str(), "xcvrSlot");
  // The new slot's identifier comes from the argument list, so an index alongside it is refused
  // even when the two agree.
  auto index = thrown<GenericIf::BadIndexAttrException>([&] {
    run(*d, SlotDir::kXcvrSlotAttrId, Op::kSet, sid(6), list({sid(6), str("A")}));
  });
  ASSERT_TRUE(index);
  EXPECT_EQ(index->attribute().str(), "xcvrSlot");
  // After all the refused calls there is still only the event for slot 5, and slot 6 was never
  // created.
  EXPECT_EQ(rec->events.size(), 1u);
  EXPECT_EQ(dir->xcvrSlot(SlotId(6)), nullptr);

  // Lookup and removal by slot identifier.
  auto nullKey = thrown<GenericIf::TypeException>([&] { run(*d, SlotDir::kXcvrSlotAttrId, Op::kContains); });
  ASSERT_TRUE(nullKey);
  EXPECT_EQ(nullKey->argument().str(), "slotId");
  EXPECT_TRUE(as<bool>(run(*d, SlotDir::kXcvrSlotAttrId, Op::kContains, sid(5))));
  // The two are slot 5 and the fixture's slot 7.
  EXPECT_EQ(as<unsigned int>(run(*d, SlotDir::kXcvrSlotAttrId, Op::kCount)), 2u);
  EXPECT_EQ(entityOf<Slot>(run(*d, SlotDir::kXcvrSlotAttrId, Op::kGet, sid(9))), nullptr);
  Ptr<GenericIf> removed = run(*d, SlotDir::kXcvrSlotAttrId, Op::kDelete, sid(5));
  EXPECT_EQ(entityOf<Slot>(removed), five);
  EXPECT_EQ(dir->xcvrSlot(SlotId(5)), nullptr);
  run(*d, SlotDir::kXumAttrId, Op::kSet, nullptr, u32(42));
  EXPECT_EQ(dir->xum(), 42u);
  // Creating and removing a slot give the same keyed event, so an observer has to look the key up
  // to learn which of the two happened. The last event is the xum change.
  EXPECT_EQ(rec->events, (std::vector<std::string>{"258[5]", "258[5]", "259"}));
}

TEST(EntityGenericListConstructor, BuildsADirectory) {
  Ptr<GenericIf> d = SlotDir::GenericIf_::genericIfListConstructor(list({val(Kiv::Name("made"))}));
  SlotDir* made = entityOf<SlotDir>(d);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name().string().str(), "made");
  EXPECT_FALSE(d->isConst());

  // A missing argument is reported under the parameter's name, while a surplus one below is
  // reported under the type being built. Setting a child through its parent names the attribute
  // there instead.
  auto name =
      thrown<GenericIf::TypeException>([] { SlotDir::GenericIf_::genericIfListConstructor(list({})); });
  ASSERT_TRUE(name);
  EXPECT_EQ(name->argument().str(), "name");
  auto more = thrown<GenericIf::UnknownArgException>([] {
    SlotDir::GenericIf_::genericIfListConstructor(list({val(Kiv::Name("a")), val(Kiv::Name("b"))}));
  });
  ASSERT_TRUE(more);
  EXPECT_EQ(more->argument().str(), "SlotDir");
  auto notList =
      thrown<GenericIf::TypeException>([] { SlotDir::GenericIf_::genericIfListConstructor(u8(1)); });
  ASSERT_TRUE(notList);
  EXPECT_EQ(notList->argument().str(), "Kiv::GenericIf::List_");

  // Through the descriptor, with the requested const flag.
  Ptr<GenericIf> args = list({val(Kiv::Name("c"))});
  // The cast selects the descriptor's overload for wrapped constructor arguments, as opposed to
  // the one taking text that is used with None elsewhere.
  Ptr<GenericIf> c = SlotDir::_fwkType()->genericIf(static_cast<GenericIf const*>(args.ptr()), true);
  EXPECT_TRUE(c->isConst());
  EXPECT_EQ(entityOf<SlotDir>(c)->name().string().str(), "c");
}

// --- iteration ----------------------------------------------------------------

// The keys an iteration visits from `it` on, deleting the iterator.
std::vector<std::string> keysFrom(GenericIf const& w, It it) {
  std::vector<std::string> keys;
  while (w.attributeIterator_nonNull(it)) {
    keys.push_back(w.attributeIterator_iterKey(it)->strRep().str());
    w.attributeIterator_iterInc(it);
  }
  // Reading the key at the end gives null and raises nothing.
  EXPECT_EQ(w.attributeIterator_iterKey(it), nullptr);
  // The iterator is passed by value, but copying it does not clone the state behind it. After this
  // call the caller's own variable must not be used again, and a caller that needs two walks has
  // to use attributeIterator_iterClone.
  w.attributeIterator_iterDel(it);
  return keys;
}

TEST_F(EntityGenericTest, IteratesInCollectionOrder) {
  for (unsigned int k : {1u, 2u, 3u}) slot->portIs(k, Kiv::make<Inventory::Port>(Kiv::format("p%u", k)));
  It it = w->attributeIteratorConst(Slot::kPortAttrId);
  std::vector<std::string> names;
  for (; w->attributeIterator_nonNull(it); w->attributeIterator_iterInc(it)) {
    names.push_back(entityOf<Inventory::Port>(w->attributeIterator_iterObj(it))->name().string().str());
  }
  w->attributeIterator_iterDel(it);
  // The order is neither insertion nor numeric. It matches sorting the keys by their bits read
  // backwards: in two bits, 1, 2 and 3 become 2, 1 and 3, so 2 comes first, then 1, then 3.
  EXPECT_EQ(names, (std::vector<std::string>{"p2", "p1", "p3"}));

  // Slot 7 from the fixture is already there, so five keys are expected. Reversing three bits
  // turns 4, 2, 1, 3, 7 into 1, 2, 4, 6, 7, which is ascending.
  for (unsigned int n : {1u, 2u, 3u, 4u}) dir->xcvrSlotIs(SlotId(n), "s");
  Ptr<GenericIf> d = Kiv::KivType::genericIf(dir.ptr(), false);
  EXPECT_EQ(keysFrom(*d, d->attributeIteratorConst(SlotDir::kXcvrSlotAttrId)),
            (std::vector<std::string>{"4", "2", "1", "3", "7"}));
  EXPECT_TRUE(keysFrom(*w, w->attributeIteratorConst(Slot::kLaneToChannelMappingAttrId)).empty());
}

TEST_F(EntityGenericTest, IterationSurvivesRemovalAndInsertion) {
  // Keys 0, 2, 1, 3 in collection order; 4 would sort between 0 and 2.
  for (unsigned char k : {0, 1, 2, 3}) slot->smbusDeviceIdIs(k, Hardware::SmbusDeviceId(k));
  It it = w->attributeIteratorConst(Slot::kSmbusDeviceIdAttrId);
  std::vector<std::string> seen;
  while (w->attributeIterator_nonNull(it)) {
    std::string key = w->attributeIterator_iterKey(it)->strRep().str();
    seen.push_back(key);
    // The collection is changed while the iterator stands on the affected entry. The new key 4
    // belongs before 2, a place the walk has already passed, so it must not turn up later.
    if (key == "2") {
      slot->smbusDeviceIdDel(2);  // the current entry
      slot->smbusDeviceIdIs(4, Hardware::SmbusDeviceId(4));
      // The removed entry stays readable while the iterator stands on it.
      EXPECT_EQ(as<Hardware::SmbusDeviceId>(w->attributeIterator_iterObj(it)).value(), 2);
    }
    // Advancing from the removed entry must still find its successor, key 1.
    w->attributeIterator_iterInc(it);
  }
  w->attributeIterator_iterInc(it);  // at the end: stays there
  EXPECT_FALSE(w->attributeIterator_nonNull(it));
  w->attributeIterator_iterDel(it);
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "2", "1", "3"}));
}

// An iterator keeps its collection alive: the wrapper may move to another
// entity and the slot may go while an iterator still walks its entries.
TEST_F(EntityGenericTest, IteratorOutlivesTheWrappersHoldOnTheEntity) {
  for (unsigned char k : {0, 1}) slot->smbusDeviceIdIs(k, Hardware::SmbusDeviceId(k));
  It it = w->attributeIteratorConst(Slot::kSmbusDeviceIdAttrId);
  // The clone has its own position and must be deleted separately. It is taken while both stand on
  // the first entry.
  It copy{w, it.attr, w->attributeIterator_iterClone(it)};
  Ptr<Slot> other = dir->xcvrSlotIs(SlotId(8), "qsfp");
  // From here the test gives up each hold on slot 7 in turn: the wrapper moves to slot 8, the
  // directory drops the slot, and the fixture releases its pointer and its const wrapper. The
  // wrapper w stays alive, because the iterator calls still go through it.
  w->notifierIs(other);
  dir->xcvrSlotDel(SlotId(7));
  slot = nullptr;
  cw = nullptr;
  std::vector<std::string> seen;
  for (; w->attributeIterator_nonNull(it); w->attributeIterator_iterInc(it)) {
    seen.push_back(w->attributeIterator_iterKey(it)->strRep().str());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "1"}));
  w->attributeIterator_iterDel(it);
  // The original has reached its end and been deleted, yet the clone still stands on an entry.
  EXPECT_TRUE(w->attributeIterator_nonNull(copy));
  w->attributeIterator_iterDel(copy);
}

TEST_F(EntityGenericTest, IteratorAtKeyCloneAndConstness) {
  for (unsigned char k : {0, 1, 2, 3}) slot->scaledXcvrRxTraceLengthIs(k, k * 0.5f);
  // An iterator started at an absent key is at the end. It does not move on to the next existing
  // key.
  It absent = w->attributeIteratorKeyConst(Slot::kScaledXcvrRxTraceLengthAttrId, u8(9));
  EXPECT_FALSE(w->attributeIterator_nonNull(absent));
  EXPECT_EQ(w->attributeIterator_iterObj(absent), nullptr);
  w->attributeIterator_iterDel(absent);
  auto nullKey = thrown<GenericIf::TypeException>(
      [&] { w->attributeIteratorKeyConst(Slot::kScaledXcvrRxTraceLengthAttrId, nullptr); });
  ASSERT_TRUE(nullKey);
  EXPECT_EQ(nullKey->argument().str(), "kiv_index");

  It at = cw->attributeIteratorKeyConst(Slot::kScaledXcvrRxTraceLengthAttrId, u8(2));
  ASSERT_TRUE(cw->attributeIterator_nonNull(at));
  // The cast to a const reference selects the const form of the call. Key 2 was stored as 2 * 0.5,
  // hence the 1.0 expected below.
  Ptr<GenericIf const> value = static_cast<GenericIf const&>(*cw).attributeIterator_iterObj(at);
  EXPECT_EQ(as<float>(value), 1.0f);
  EXPECT_TRUE(value->isConst());                             // the wrapper's flag
  EXPECT_TRUE(w->attributeIterator_iterKey(at)->isConst());  // keys always const

  // Cloned before the original advances, so the two walks differ by one entry: the clone starts at
  // key 2 and the original at key 1. keysFrom deletes both.
  It copy{cw, at.attr, cw->attributeIterator_iterClone(at)};
  cw->attributeIterator_iterInc(at);
  EXPECT_EQ(keysFrom(*cw, copy), (std::vector<std::string>{"2", "1", "3"}));
  EXPECT_EQ(keysFrom(*cw, at), (std::vector<std::string>{"1", "3"}));

  // Attributes that are not iterable collections get the runtime defaults.
  thrown<GenericIf::OpNotSupportedException>([&] { w->attributeIteratorConst(Slot::kXcvrAttrId); });
  thrown<GenericIf::OpNotSupportedException>([&] { w->attributeIteratorConst(Slot::kMboDeviceAttrId); });
  thrown<GenericIf::UnknownAttrException>([&] { w->attributeIteratorConst(999); });
}

// --- generic reactors ---------------------------------------------------------

class ReactorTest : public EntityGenericTest {
 protected:
  // Built after the fixture's members, so the slot exists by now. This is the only lasting
  // reference to the recorder, which the tests that drop it depend on.
  Ptr<SlotRecorder> rec = Kiv::make<SlotRecorder>(slot, false);
};

TEST_F(ReactorTest, ScalarAndKeyedChangesReachGenericObservers) {
  slot->mboDeviceIs(MboDevice::finisarFBOxD1xSL1Lxx);
  slot->mboDeviceIs(MboDevice::finisarFBOxD1xSL1Lxx);  // unchanged: nothing
  // Both calls change the value, but this attribute has no callback, so no event is expected from
  // either.
  slot->isNondestructingIs(true);
  slot->isNondestructingIs(false);
  slot->smbusDeviceIdIs(7, Hardware::SmbusDeviceId(1));
  // The transceiver is a single child, so its event carries no key.
  slot->xcvrIs(SlotId(2));
  EXPECT_EQ(rec->events, (std::vector<std::string>{"261", "262[7]", "264"}));
}

TEST_F(ReactorTest, ObserverFailureIsReportedToTheWrapper) {
  rec->hook = [](Kiv::AttributeId) { throw Kiv::RangeException("observer failed"); };
  slot->mboDeviceIs(MboDevice::finisar300m);
  // The event was recorded before the hook threw, and the failure then arrives as a second
  // callback. The exception does not reach the caller of mboDeviceIs, otherwise the test would end
  // there.
  EXPECT_EQ(rec->events, (std::vector<std::string>{"261", "exception 261"}));
}

TEST_F(ReactorTest, ObserverMayDropTheLastReferenceToItsWrapper) {
  // Subtracting one leaves out the recorder's own adapter, so this is the count expected once the
  // recorder is gone.
  std::uint32_t const others = slot->kivNotifieeList().count() - 1;
  SlotRecorder* raw = rec.ptr();
  // Clearing the member inside the callback releases the last outside reference while the
  // notification is still running, so delivery has to cope with its receiver going away.
  raw->hook = [this](Kiv::AttributeId) { rec = nullptr; };
  slot->derivedNameIs("gone");
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(slot->kivNotifieeList().count(), others);
  // A further change checks that the slot's notifiee list is still usable after an entry left it
  // during delivery.
  slot->derivedNameIs("still fine");
}

TEST_F(ReactorTest, AdapterIsAWeakRegisteredNotifieeAndRemembersItsRegistration) {
  auto* a = rec->kivAdapter();
  using N = Kiv::PtrInterface::NotifieeConst;
  unsigned int const live = 1u << N::kLiveBit;
  unsigned int const remembered = 1u << N::kRegisteredWhileInactiveBit;
  EXPECT_EQ(a->kiv_bitSet().value(), live);
  // The wrapper and its adapter are two objects: the adapter is the one registered with the slot,
  // and it passes changes on to the wrapper. With a single reference to it, the adapter lives only
  // as long as the wrapper holds it.
  EXPECT_EQ(a->references(), 1u);  // the wrapper's
  EXPECT_TRUE(a->hasNotificationActive());
  EXPECT_TRUE(a->isRegisteredNotifiee());
  EXPECT_TRUE(a->isWeakReference());
  EXPECT_EQ(a->notifier(), slot.ptr());
  EXPECT_EQ(a->kivRawReactor(), rec.ptr());
  EXPECT_FALSE(rec->isRegisteredNotifiee());
  EXPECT_EQ(rec->notifier(), slot.ptr());

  // Off: the adapter remembers its registration in bit 19; the wrapper,
  // never registered, remembers none.
  rec->hasNotificationActiveIs(false);
  EXPECT_FALSE(a->hasNotificationActive());
  EXPECT_FALSE(a->isRegisteredNotifiee());
  // Compared with the active state, the live bit stays and the remembered bit is added. This is
  // how switching on again knows that it must register the adapter but not the wrapper.
  EXPECT_EQ(a->kiv_bitSet().value(), live | remembered);
  EXPECT_EQ(rec->kiv_bitSet().value(), live);
  rec->hasNotificationActiveIs(true);
  EXPECT_TRUE(a->isRegisteredNotifiee());
  EXPECT_FALSE(rec->isRegisteredNotifiee());
  // The adapter switched directly takes its wrapper along.
  a->hasNotificationActiveIs(false);
  EXPECT_FALSE(rec->hasNotificationActive());
  a->hasNotificationActiveIs(true);
  EXPECT_TRUE(rec->hasNotificationActive());

  // Moving to another slot moves the adapter and the wrapper's reference;
  // an entity of another type detaches both.
  Ptr<Slot> other = dir->xcvrSlotIs(SlotId(8), "qsfp");
  std::uint32_t const held = slot->references();
  rec->notifierIs(other);
  // Only one reference goes away, the wrapper's. The adapter is weak and never counted.
  EXPECT_EQ(slot->references(), held - 1);
  EXPECT_EQ(a->notifier(), other.ptr());
  other->derivedNameIs("moved");
  rec->notifierIs(dir);
  EXPECT_EQ(rec->obj(), nullptr);
  EXPECT_EQ(a->notifier(), nullptr);
  other->derivedNameIs("detached");
  // Only the change named moved arrives, as 260. The later one is made after both objects were
  // detached by the directory, which is not a slot.
  EXPECT_EQ(rec->events, (std::vector<std::string>{"260"}));
}

TEST_F(ReactorTest, ActivationZombiesAndDestructionDetachTheAdapter) {
  // The fixture's other wrappers have adapters of their own.
  std::uint32_t const others = slot->kivNotifieeList().count() - 1;
  // Switching off takes the adapter out of the slot's list altogether, so change a is never seen.
  rec->hasNotificationActiveIs(false);
  EXPECT_EQ(slot->kivNotifieeList().count(), others);
  slot->derivedNameIs("a");
  rec->hasNotificationActiveIs(true);
  EXPECT_EQ(slot->kivNotifieeList().count(), others + 1);
  slot->derivedNameIs("b");

  rec->kivDoZombieReactors(true);
  EXPECT_TRUE(rec->kivMarkedForDeletion());
  slot->derivedNameIs("c");
  // Undoing the zombie state makes the wrapper active again with no separate call to switch it on.
  rec->kivDoZombieReactors(false);
  EXPECT_TRUE(rec->hasNotificationActive());
  slot->derivedNameIs("d");
  // Only b and d arrive. Change a fell while the recorder was inactive and c while it was marked
  // for deletion.
  EXPECT_EQ(rec->events, (std::vector<std::string>{"260", "260"}));
  // Revived, the wrapper can still be switched off.
  rec->hasNotificationActiveIs(false);
  slot->derivedNameIs("e");
  EXPECT_EQ(rec->events.size(), 2u);

  rec = nullptr;
  EXPECT_EQ(slot->kivNotifieeList().count(), others);
}

TEST_F(ReactorTest, DeferredKeyedChangesCollapseToTheUnkeyedForm) {
  {
    // While this scope lasts, changes are held back until kivDoDeferredNotification is called by
    // hand. The scope's end restores the usual delivery for later tests.
    Kiv::DeferPolicyScope defer(&Kiv::PtrInterface::NotifieeConst::kivDeferAlways);
    slot->smbusDeviceIdIs(7, Hardware::SmbusDeviceId(1));
    EXPECT_TRUE(rec->events.empty());
    rec->kivDoDeferredNotification();
    // With just one key pending, the deferred event can still carry it.
    EXPECT_EQ(rec->events, (std::vector<std::string>{"262[7]"}));

    rec->events.clear();
    slot->smbusDeviceIdIs(7, Hardware::SmbusDeviceId(2));
    slot->smbusDeviceIdIs(8, Hardware::SmbusDeviceId(2));
    EXPECT_TRUE(rec->events.empty());
    rec->kivDoDeferredNotification();
  }
  // Keys 7 and 8 were both pending, and the two collapse into one event without a key. An observer
  // must then treat the whole collection as changed.
  EXPECT_EQ(rec->events, (std::vector<std::string>{"262"}));
  // Delivery must also clear the pending state in the adapter and the wrapper, or the next
  // deferred change would be mixed with this old one.
  EXPECT_EQ(rec->kivAdapter()->kivSmbusDeviceId.flag, 0);
  EXPECT_EQ(rec->kivPendingAttribute(), 0);
}

TEST_F(ReactorTest, EveryAttributeInIdentifierOrder) {
  {
    Kiv::DeferPolicyScope defer(&Kiv::PtrInterface::NotifieeConst::kivDeferAlways);
    slot->smbusDeviceIdIs(7, Hardware::SmbusDeviceId(1));  // one key
    slot->portIs(1, Kiv::make<Inventory::Port>("a"));      // two keys, and a second attribute
    slot->portIs(2, Kiv::make<Inventory::Port>("b"));
    slot->mboDeviceIs(MboDevice::finisar300m);
    // A pending change to one attribute can be remembered as such, but once a second attribute
    // changes the record widens to all of them. That is why scalars that did not change are
    // reported below too.
    EXPECT_EQ(rec->kivPendingAttribute(), Kiv::PtrInterface::NotifieeConst::kPendingAll);
    rec->kivDoDeferredNotification();
  }
  // After the runtime's own handling, each scalar's callback (none for
  // isNondestructing) and each collection's step, collections without a
  // pending change reporting nothing.
  EXPECT_EQ(rec->events,
            (std::vector<std::string>{"base", "260", "261", "262[7]", "263", "264", "265", "266"}));
}

TEST_F(ReactorTest, EveryAttributeUnkeyed) {
  {
    Kiv::DeferPolicyScope defer(&Kiv::PtrInterface::NotifieeConst::kivDeferAlways);
    slot->smbusDeviceIdIs(7, Hardware::SmbusDeviceId(1));
  }
  // The pending state is set by hand here to force the form in which keys are disregarded.
  rec->kivPendingAttributeIs(Kiv::PtrInterface::NotifieeConst::kPendingAllUnkeyed);
  rec->kivDoDeferredNotification();
  // In contrast to the test above, collections without a change report as well, adding 267 to 269,
  // and 262 loses its key 7 although only that key was pending.
  EXPECT_EQ(rec->events, (std::vector<std::string>{"base", "260", "261", "262", "263", "264", "265", "266",
                                                   "267", "268", "269"}));
  // The recorded key must be cleared even though it was not used in the event.
  EXPECT_EQ(rec->kivAdapter()->kivSmbusDeviceId.flag, 0);
}

TEST_F(ReactorTest, DirectoryDeferredOrder) {
  Ptr<SlotDirRecorder> d = Kiv::make<SlotDirRecorder>(dir, false);
  {
    Kiv::DeferPolicyScope defer(&Kiv::PtrInterface::NotifieeConst::kivDeferAlways);
    dir->xcvrSlotIs(SlotId(9), "x");
    dir->xumIs(1);
    // Two different attributes are pending, so the directory too goes through the handling for all
    // attributes: the runtime's base step first, then its own in identifier order.
    d->kivDoDeferredNotification();
  }
  EXPECT_EQ(d->events, (std::vector<std::string>{"base", "258[9]", "259"}));
}

// --- the transceiver --------------------------------------------------------

class XcvrGenericTest : public EntityGenericTest {
 protected:
  Ptr<Xcvr> xcvr = slot->xcvrIs(SlotId(7));
  // Observes the transceiver, not the slot, so events in these tests carry the identifiers of Xcvr
  // and its base types.
  Ptr<XcvrRecorder> x = Kiv::make<XcvrRecorder>(xcvr, false);
};

TEST_F(XcvrGenericTest, OwnAndInheritedAttributes) {
  run(*x, Inventory::ComponentBase::kSerialNumAttrId, Op::kSet, nullptr, str("SN1"));
  EXPECT_EQ(xcvr->serialNum().str(), "SN1");
  EXPECT_EQ(as<String8>(run(*x, Inventory::ComponentBase::kSerialNumAttrId, Op::kGet)).str(), "SN1");
  // Neither byte is zero, so the C string passes both of them through.
  run(*x, Xcvr::kIdEepromContentsAttrId, Op::kSet, nullptr, str("\x01\x02"));
  EXPECT_EQ(xcvr->idEepromContents().str(), "\x01\x02");
  EXPECT_EQ(as<SlotId>(run(*x, Xcvr::kSlotIdAttrId, Op::kGet)).value(), 7u);
  thrown<GenericIf::OpNotSupportedException>(
      [&] { run(*x, Xcvr::kSlotIdAttrId, Op::kSet, nullptr, sid(2)); });
  EXPECT_EQ(x->attributeId("serialNum"), Inventory::ComponentBase::kSerialNumAttrId);
  EXPECT_EQ(x->attributeId("idEepromEncoding"), Xcvr::kIdEepromEncodingAttrId);

  // The wrapper must answer for its own type and for each of these base types, since inherited
  // operations rely on reaching the object as its base.
  for (Kiv::KivType const* t : {Inventory::FruBase::_fwkType(), Inventory::ComponentBase::_fwkType(),
                                Kiv::Entity::_fwkType(), Kiv::PtrInterface::_fwkType(), Xcvr::_fwkType()}) {
    EXPECT_NE(x->voidPtrIs(Ptr<Kiv::KivType const>(t)), nullptr);
  }
  auto e = thrown<GenericIf::TypeException>([&] { x->voidPtrIs(Ptr<Kiv::KivType const>(Slot::_fwkType())); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->argument().str(), "Xcvr");

  // The inherited serial number reports as 263 and the transceiver's own contents as 515. The
  // refused slotId set adds nothing.
  EXPECT_EQ(x->events, (std::vector<std::string>{"263", "515"}));
}

TEST_F(XcvrGenericTest, NoTransceiver) {
  // The base type's wrapper that answered the inherited attribute is
  // dropped with the transceiver: a detached wrapper keeps nothing alive.
  run(*x, Inventory::ComponentBase::kSerialNumAttrId, Op::kGet);
  // Counted after the read, so it includes the reference of the base type's wrapper created by
  // that read. Detaching drops that one and the recorder's own, which makes two.
  std::uint32_t const held = xcvr->references();
  x->notifierIs(nullptr);
  EXPECT_EQ(xcvr->references(), held - 2);

  // Inherited attributes are refused as the transceiver's own ones.
  Kiv::AttributeId const ids[] = {Inventory::ComponentBase::kSerialNumAttrId, Inventory::FruBase::kKvnAttrId,
                                  Xcvr::kSlotIdAttrId};
  for (Kiv::AttributeId id : ids) {
    SCOPED_TRACE(id);
    auto e = thrown<Kiv::RangeException>([&] { run(*x, id, Op::kGet); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message().str(), "null ValidPtr");
  }
  // An unknown identifier is still reported as unknown, not as a missing transceiver.
  thrown<GenericIf::UnknownAttrException>([&] { run(*x, 999, Op::kGet); });
}

TEST_F(XcvrGenericTest, IterationAndDeviationsAreTheBaseTypes) {
  xcvr->deviationIs("d1", true);
  EXPECT_EQ(x->events, (std::vector<std::string>{"387['d1']"}));
  It it = x->attributeIteratorConst(Inventory::FruBase::kDeviationAttrId);
  ASSERT_TRUE(x->attributeIterator_nonNull(it));
  EXPECT_EQ(as<String8>(x->attributeIterator_iterKey(it)).str(), "d1");
  EXPECT_TRUE(as<bool>(x->attributeIterator_iterObj(it)));
  x->attributeIterator_iterInc(it);
  EXPECT_FALSE(x->attributeIterator_nonNull(it));
  x->attributeIterator_iterDel(it);

  // This scope is not enclosed in a block, so deferral lasts to the end of the test. It starts
  // after d1 was delivered, which leaves d2 as the only pending deviation.
  Kiv::DeferPolicyScope defer(&Kiv::PtrInterface::NotifieeConst::kivDeferAlways);
  xcvr->deviationIs("d2", true);
  xcvr->idEepromEncodingIs("sff8636");
  x->kivDoDeferredNotification();
  // Two attributes from different levels of the hierarchy are pending, so all are reported,
  // inherited ones before the transceiver's own 515 and 516. The deviation event 387 keeps its key
  // because only d2 is pending there.
  EXPECT_EQ(x->events,
            (std::vector<std::string>{"387['d1']", "base", "258", "259", "260", "261", "262",       "263",
                                      "264",       "265",  "266", "267", "268", "386", "387['d2']", "388",
                                      "389",       "390",  "391", "392", "515", "516"}));
}

}  // namespace
