// Slot: construction, scalar attributes, keyed collections and the placed
// transceiver, observed through a recording notifiee.
#include <Hardware/Mdio/PortAddr.h>
#include <Hardware/SmbusDeviceId.h>
#include <Inventory/Port.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>
#include <Kiv/Entity.h>
#include <Kiv/Ptr.h>
#include <Kiv/String8.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/support/Log.h"

namespace {

using Inventory::SlotId;
using Inventory::Xcvr::ChannelDesc;
using Inventory::Xcvr::LaneId;
using Inventory::Xcvr::MboDevice;
using Inventory::Xcvr::Slot;
using Inventory::Xcvr::Xcvr;
using Inventory::Xcvr::XcvrSlotCapabilities;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// What the notifiees heard, in order: "<tag>:<callback>", followed by
// "=<probe()>" when a probe is set (the slot's state at the time of the call).
using vantro::test::Log;

// Records every slot callback.  The unkeyed and kivImmediate forms are
// recorded too: the slot must never call them.
class SlotRecorder : public Slot::Notifiee, vantro::test::Recording {
 public:
  SlotRecorder(Log* log, std::string tag) : Recording(log, std::move(tag)) {}

  void onIsNondestructing() override { rec("onIsNondestructing"); }
  void onZeroReferences() override { rec("onZeroReferences"); }
  void onDerivedName() override { rec("onDerivedName"); }
  void onMboDevice() override { rec("onMboDevice"); }
  void onMdioPortAddress() override { rec("onMdioPortAddress"); }
  void onXcvrSlotCapabilities() override { rec("onXcvrSlotCapabilities"); }
  void onXcvr() override { rec("onXcvr"); }
  // The keyed form is logged with its key, as in "onSmbusDeviceId(3)", and the unkeyed form with
  // empty parentheses, so an exact match on the log tells the two apart.
  void onSmbusDeviceId(unsigned char k) override { rec("onSmbusDeviceId", k); }
  void onSmbusDeviceIdkivImmediate() override { rec("onSmbusDeviceIdkivImmediate"); }
  void onSmbusDeviceId() override { rec("onSmbusDeviceId()"); }
  void onPort(unsigned int k) override { rec("onPort", k); }
  void onPortkivImmediate() override { rec("onPortkivImmediate"); }
  void onPort() override { rec("onPort()"); }
  void onLaneToChannelMapping(LaneId k) override { rec("onLaneToChannelMapping", k.value()); }
  void onLaneToChannelMappingkivImmediate() override { rec("onLaneToChannelMappingkivImmediate"); }
  void onLaneToChannelMapping() override { rec("onLaneToChannelMapping()"); }
  void onScaledXcvrRxTraceLength(unsigned char k) override { rec("onScaledXcvrRxTraceLength", k); }
  void onScaledXcvrRxTraceLengthkivImmediate() override { rec("onScaledXcvrRxTraceLengthkivImmediate"); }
  void onScaledXcvrRxTraceLength() override { rec("onScaledXcvrRxTraceLength()"); }
  void onScaledXcvrTxTraceLength(unsigned char k) override { rec("onScaledXcvrTxTraceLength", k); }
  void onScaledXcvrTxTraceLengthkivImmediate() override { rec("onScaledXcvrTxTraceLengthkivImmediate"); }
  void onScaledXcvrTxTraceLength() override { rec("onScaledXcvrTxTraceLength()"); }
  // An exception reported to the notifiee becomes a log entry of its own, so it breaks the exact
  // match in a test instead of going unnoticed.
  void onNotificationException(Kiv::AttributeId id) override { recException(id); }
};

// A string with its own buffer, so that equality must be by content.
Kiv::String8 fresh(char const* s) { return Kiv::String8(std::string(s)); }

// Gives each test a new slot, numbered 7 and of type "cfp2", and a log for the recorders of that
// test. gtest builds a new fixture per test, so no attribute or log entry carries over; the pool
// behind testPort is shared by the whole run.
class SlotTest : public ::testing::Test {
 protected:
  Kiv::Ptr<Slot> slot = Kiv::make<Slot>(SlotId(7), Kiv::String8("cfp2"));
  Log log;

  // Returns a registered recorder that holds a strong reference, so the slot then counts 2 and
  // clearing the fixture's pointer would not destroy it. Changes made before this call are not
  // logged, so a test can fill the slot first.
  Kiv::Ptr<SlotRecorder> watch(std::string tag = "A") {
    auto n = Kiv::make<SlotRecorder>(&log, std::move(tag));
    n->notifierIs(slot);
    n->isRegisteredNotifieeIs(true);
    return n;
  }
  // A notifiee that does not keep the slot alive, for watching its destruction.
  Kiv::Ptr<SlotRecorder> watchWeakly(std::string tag = "W") {
    auto n = Kiv::make<SlotRecorder>(&log, std::move(tag));
    // The weak flag is set before the slot is attached, so that attaching takes no reference. With
    // a second reference, clearing the fixture's pointer would leave the slot alive and the
    // destruction test would see nothing.
    n->isWeakReferenceIs(true);
    n->isRegisteredNotifieeIs(true);
    n->notifierIs(slot);
    return n;
  }
};

TEST_F(SlotTest, NewSlotHasItsIdentityAndDefaultsAndNothingElse) {
  EXPECT_EQ(slot->slotId(), SlotId(7));
  EXPECT_EQ(slot->slotType(), Kiv::String8("cfp2"));
  EXPECT_TRUE(slot->derivedName().empty());
  EXPECT_EQ(slot->mboDevice(), Inventory::Xcvr::avagoAFBR81RxyZ_AFBR82RxyZ);
  EXPECT_EQ(slot->mdioPortAddress(), Hardware::Mdio::PortAddr(0));
  EXPECT_EQ(slot->xcvrSlotCapabilities(), XcvrSlotCapabilities(false, false, false));
  EXPECT_EQ(slot->xcvr(), nullptr);
  EXPECT_EQ(slot->smbusDeviceIdMap().members(), 0u);
  EXPECT_EQ(slot->portMap().members(), 0u);
  EXPECT_EQ(slot->laneToChannelMappingMap().members(), 0u);
  EXPECT_EQ(slot->scaledXcvrRxTraceLengthMap().members(), 0u);
  EXPECT_EQ(slot->scaledXcvrTxTraceLengthMap().members(), 0u);
  EXPECT_EQ(slot->fwkHmNext(), nullptr);
  EXPECT_EQ(slot->parent(), nullptr);
  EXPECT_TRUE(slot->name().empty());
  EXPECT_EQ(slot->kivNotifieeList().count(), 0u);
  EXPECT_FALSE(slot->isNondestructing());
  EXPECT_TRUE(slot->kivHasAttrLogInterface());
  EXPECT_EQ(slot->references(), 1u);
}

// Each row writes value 0 (the default), 1 or 2.
struct ScalarCase {
  char const* callback;
  // Number 0 must produce the attribute's default, because each row starts by writing it and
  // expects silence.
  std::function<void(Slot&, int)> write;
  // Gives the attribute as text, both for the probe inside the callback and for the expected log
  // entry, so values 1 and 2 must read differently.
  std::function<std::string(Slot const&)> read;
};

// Each row runs the writes 0, 1, 1, 2, 0 and expects 0, 1, 0, 1, 1 notifications. One recorder
// hears every row, so an attribute that also triggered another one's callback would add an entry
// and fail.
TEST_F(SlotTest, ScalarMutatorsStoreFirstThenNotifyOnceAndIgnoreEqualWrites) {
  std::vector<ScalarCase> cases = {
      {"onDerivedName",
       [](Slot& s, int v) {
         s.derivedNameIs(fresh(v == 0 ? "" : v == 1 ? "east" : "west"));
       },
       [](Slot const& s) { return s.derivedName().str(); }},
      {"onMboDevice",
       [](Slot& s, int v) {
         s.mboDeviceIs(v == 0   ? Inventory::Xcvr::avagoAFBR81RxyZ_AFBR82RxyZ
                       : v == 1 ? Inventory::Xcvr::finisar300m
                                : static_cast<MboDevice>(7));
       },
       [](Slot const& s) { return std::to_string(s.mboDevice()); }},
      {"onMdioPortAddress",
       [](Slot& s, int v) {
         s.mdioPortAddressIs(Hardware::Mdio::PortAddr(static_cast<std::uint8_t>(v * 31)));
       },
       [](Slot const& s) { return std::to_string(s.mdioPortAddress().value()); }},
      // The two non-default values differ only in the first flag, so every
      // flag takes part in the comparison.
      {"onXcvrSlotCapabilities",
       [](Slot& s, int v) {
         s.xcvrSlotCapabilitiesIs(v == 0 ? XcvrSlotCapabilities()
                                         : XcvrSlotCapabilities(v == 2, false, true));
       },
       [](Slot const& s) {
         XcvrSlotCapabilities c = s.xcvrSlotCapabilities();
         return std::to_string(c.cfpxSupported()) + std::to_string(c.cfp2Supported()) +
                std::to_string(c.hitfullOnSpeedChange());
       }},
  };
  auto n = watch();
  for (ScalarCase const& c : cases) {
    SCOPED_TRACE(c.callback);
    // Runs while the callback is being recorded. A slot that told its observers before storing
    // would log the former value here, and the comparison with the value read after the call would
    // fail.
    log.probe = [&] { return c.read(*slot); };
    std::string const a = std::string("A:") + c.callback + "=";

    c.write(*slot, 0);
    EXPECT_THAT(log.take(), IsEmpty()) << "the default written over the default";
    c.write(*slot, 1);
    std::string const one = c.read(*slot);
    EXPECT_THAT(log.take(), ElementsAre(a + one)) << "the new value is stored before anyone is told";
    c.write(*slot, 1);
    EXPECT_THAT(log.take(), IsEmpty());
    c.write(*slot, 2);
    std::string const two = c.read(*slot);
    EXPECT_NE(two, one);
    EXPECT_THAT(log.take(), ElementsAre(a + two));
    c.write(*slot, 0);
    EXPECT_THAT(log.take(), ElementsAre(a + c.read(*slot)));
  }
}

TEST_F(SlotTest, DerivedNameEqualInAnotherBufferStoresNothingAndTellsNobody) {
  slot->derivedNameIs(fresh("east"));
  // This copy shares the slot's buffer and so marks it. After the equal write the slot must still
  // share data with it, which shows that the old string was not replaced by an equal one.
  Kiv::String8 const held = slot->derivedName();
  auto n = watch();
  Kiv::String8 same = fresh("east");
  ASSERT_FALSE(same.sharesDataWith(held));
  slot->derivedNameIs(same);
  EXPECT_THAT(log.take(), IsEmpty());
  EXPECT_TRUE(slot->derivedName().sharesDataWith(held)) << "the stored string was replaced";
}

TEST_F(SlotTest, IsNondestructingNotifiesOnlyWhenTheStateChanges) {
  auto n = watch();
  log.probe = [&] { return std::to_string(slot->isNondestructing()); };
  slot->isNondestructingIs(false);
  EXPECT_THAT(log.take(), IsEmpty());
  slot->isNondestructingIs(true);
  EXPECT_THAT(log.take(), ElementsAre("A:onIsNondestructing=1"));
  EXPECT_TRUE(slot->isNondestructing());
  slot->isNondestructingIs(true);
  EXPECT_THAT(log.take(), IsEmpty());
  slot->isNondestructingIs(false);
  EXPECT_THAT(log.take(), ElementsAre("A:onIsNondestructing=0"));
  EXPECT_FALSE(slot->isNondestructing());
}

// No stored value is compared here: false and true each produce one notification, unlike the
// attribute mutators, which drop equal writes.
TEST_F(SlotTest, ZeroReferencesNotifiesWhateverTheArgument) {
  auto n = watch();
  slot->zeroReferencesIs(false);
  slot->zeroReferencesIs(true);
  EXPECT_THAT(log.take(), ElementsAre("A:onZeroReferences", "A:onZeroReferences"));
  EXPECT_EQ(slot->references(), 2u) << "the slot must not act on the call itself";
}

// The slot names identifiers 258 to 269 itself and leaves the others to its base. A plain entity
// supplies the expected text for those, so the test needs no copy of the base's wording.
TEST_F(SlotTest, AttributeStringNamesOwnAttributesAndDefersToTheEntityForOthers) {
  std::vector<std::pair<Kiv::AttributeId, char const*>> const own = {
      {258, "slotId"},
      {259, "slotType"},
      {260, "derivedName"},
      {261, "mboDevice"},
      {262, "smbusDeviceId"},
      {263, "mdioPortAddress"},
      {264, "xcvr"},
      {265, "port"},
      {266, "xcvrSlotCapabilities"},
      {267, "laneToChannelMapping"},
      {268, "scaledXcvrRxTraceLength"},
      {269, "scaledXcvrTxTraceLength"},
  };
  for (auto const& [id, name] : own) EXPECT_EQ(slot->attributeString(id).str(), name) << id;
  Kiv::Ptr<Kiv::Entity> plain = Kiv::make<Kiv::Entity>();
  // 257 and 270 lie just outside the slot's own range, and 514 is 258 + 256, which would be
  // mistaken for slotId if just the low byte were looked at.
  for (Kiv::AttributeId id : {-1, 0, 1, 2, 3, 5, 6, 154, 257, 270, 514}) {
    EXPECT_EQ(slot->attributeString(id), plain->attributeString(id)) << id;
  }
  // Fixes one inherited name literally, since the loop above would also pass if both sides gave
  // the same wrong text.
  EXPECT_EQ(slot->attributeString(6).str(), "isNondestructing");
}

// --- keyed collections -------------------------------------------------------

// A front-panel port per small number, alive for the whole run.
Kiv::Ptr<Inventory::Port> testPort(int v) {
  // Built on the first call and kept until the program ends, so a given number yields the same
  // Port object each time and a repeated write of value(1) counts as equal. The pool keeps a
  // reference to each port, which tests must allow for when they count.
  static std::vector<Kiv::Ptr<Inventory::Port>> pool = [] {
    std::vector<Kiv::Ptr<Inventory::Port>> ports;
    for (int i = 0; i < 16; ++i)
      ports.push_back(Kiv::make<Inventory::Port>(Kiv::Name("et" + std::to_string(i))));
    return ports;
  }();
  // Accepts 0 to 15. at() throws std::out_of_range beyond that, and also for a negative number,
  // which the cast turns into a very large index.
  return pool.at(static_cast<std::size_t>(v));
}

int asInt(unsigned int k) { return static_cast<int>(k); }
int asInt(LaneId k) { return k.value(); }

// One collection of the slot seen through small integers: key(k) builds a
// key, value(v) for v >= 1 a value distinct from every other and from the
// value type's default.
#define SLOT_COLLECTION(Traits, name, Callback, KeyT, ValueT, KeyExpr, ValueExpr) \
  struct Traits {                                                                 \
    using Value = ValueT;                                                         \
    static constexpr char const* kCallback = Callback;                            \
    static KeyT key(int k) { return KeyExpr; }                                    \
    static Value value(int v) { return ValueExpr; }                               \
    static void set(Slot& s, int k, int v) { s.name##Is(key(k), value(v)); }      \
    static void put(Slot& s, int k, Value const& x) { s.name##Is(key(k), x); }    \
    static Value get(Slot const& s, int k) { return s.name(key(k)); }             \
    static Value del(Slot& s, int k) { return s.name##Del(key(k)); }              \
    static void delAll(Slot& s) { s.name##DelAll(); }                             \
    static auto const& map(Slot const& s) { return s.name##Map(); }               \
    static auto iterator(Slot& s) { return s.name##Iterator(); }                  \
    template <class It>                                                           \
    static Value delAt(Slot& s, It& it) {                                         \
      return s.name##Del(it);                                                     \
    }                                                                             \
  }

SLOT_COLLECTION(SmbusDeviceIds, smbusDeviceId, "onSmbusDeviceId", unsigned char, Hardware::SmbusDeviceId,
                static_cast<unsigned char>(k), Hardware::SmbusDeviceId(static_cast<std::uint8_t>(v)));
// Number 0 is a real port here, not null, so set() cannot express the null write; that case has a
// test of its own.
SLOT_COLLECTION(Ports, port, "onPort", unsigned int, Kiv::Ptr<Inventory::Port>, static_cast<unsigned int>(k),
                testPort(v));
// Both channel fields change with v: 1 gives (1, 22) and 2 gives (2, 21). v must not exceed 23, or
// the difference turns negative and wraps in the cast.
SLOT_COLLECTION(Lanes, laneToChannelMapping, "onLaneToChannelMapping", LaneId, ChannelDesc,
                LaneId(static_cast<unsigned char>(k)),
                ChannelDesc(static_cast<unsigned char>(v), static_cast<unsigned char>(23 - v)));
// Multiples of 0.25 are exact in binary, so the tests can compare floats with ==. Number 0 would
// give 0.0, which equals the default and could not be told from an absent key.
SLOT_COLLECTION(RxTraceLengths, scaledXcvrRxTraceLength, "onScaledXcvrRxTraceLength", unsigned char, float,
                static_cast<unsigned char>(k), 0.25f * static_cast<float>(v));
SLOT_COLLECTION(TxTraceLengths, scaledXcvrTxTraceLength, "onScaledXcvrTxTraceLength", unsigned char, float,
                static_cast<unsigned char>(k), 0.25f * static_cast<float>(v));

#undef SLOT_COLLECTION

// The keys of a collection in iteration order.
template <class T>
std::vector<int> keysOf(Slot const& s) {
  using Map = std::remove_cvref_t<decltype(T::map(s))>;
  std::vector<int> keys;
  for (typename Map::IteratorConst it(T::map(s)); !it.atEnd(); it.advance()) keys.push_back(asInt(it->key()));
  return keys;
}

// Adds helpers written in terms of the traits type T, so one test body runs against each of the
// five collections. The base class is dependent there, so the bodies reach slot, log and helpers
// through this->.
template <class T>
class CollectionTest : public SlotTest {
 protected:
  std::string told(int k) const { return std::string("A:") + T::kCallback + "(" + std::to_string(k) + ")"; }
  bool holds(int k, int v) const { return T::get(*slot, k) == T::value(v); }
  // Compares with a default-made value, so a stored default would look absent as well. For this
  // reason the tests store numbers from 1 up and check the member count separately.
  bool absent(int k) const { return T::get(*slot, k) == typename T::Value{}; }
  std::size_t size() const { return T::map(*slot).members(); }
};

using Collections = ::testing::Types<SmbusDeviceIds, Ports, Lanes, RxTraceLengths, TxTraceLengths>;
TYPED_TEST_SUITE(CollectionTest, Collections);

TYPED_TEST(CollectionTest, SetInsertsOrOverwritesAndNotifiesOnceEqualValueTellsNobody) {
  using T = TypeParam;
  auto n = this->watch();
  EXPECT_TRUE(this->absent(3)) << "an absent key reads as the value type's default";
  // Logs the member count and whether key 3 holds value 1 at the moment of the callback; "1,1"
  // means the entry was complete by then.
  this->log.probe = [this] { return std::to_string(this->size()) + "," + std::to_string(this->holds(3, 1)); };

  T::set(*this->slot, 3, 1);
  EXPECT_THAT(this->log.take(), ElementsAre(this->told(3) + "=1,1")) << "stored before anyone is told";
  T::set(*this->slot, 3, 1);
  EXPECT_THAT(this->log.take(), IsEmpty());

  this->log.probe = nullptr;
  T::set(*this->slot, 3, 2);
  EXPECT_THAT(this->log.take(), ElementsAre(this->told(3)));
  EXPECT_TRUE(this->holds(3, 2));
  EXPECT_EQ(this->size(), 1u) << "an overwrite must not add a node";

  // Key 5 gets the value that key 3 already has. Equality is judged per key, so this is an
  // insertion and must be told.
  T::set(*this->slot, 5, 2);
  EXPECT_THAT(this->log.take(), ElementsAre(this->told(5)));
  EXPECT_EQ(this->size(), 2u);
  EXPECT_TRUE(this->holds(3, 2));
  EXPECT_TRUE(this->holds(5, 2));
}

TYPED_TEST(CollectionTest, DelReturnsTheValueAndNotifiesOnceAbsentKeyReturnsDefaultSilently) {
  using T = TypeParam;
  auto n = this->watch();
  EXPECT_EQ(T::del(*this->slot, 4), typename T::Value{});
  EXPECT_THAT(this->log.take(), IsEmpty());

  T::set(*this->slot, 4, 2);
  T::set(*this->slot, 6, 3);
  this->log.take();
  this->log.probe = [this] { return std::to_string(this->absent(4)); };
  // The caller receives the value although observers already see the key as absent, so it has to
  // be taken out of the map before they are told.
  EXPECT_EQ(T::del(*this->slot, 4), T::value(2));
  EXPECT_THAT(this->log.take(), ElementsAre(this->told(4) + "=1")) << "removed before anyone is told";
  EXPECT_TRUE(this->absent(4));
  EXPECT_TRUE(this->holds(6, 3));

  EXPECT_EQ(T::del(*this->slot, 4), typename T::Value{});
  EXPECT_THAT(this->log.take(), IsEmpty());
  EXPECT_EQ(this->size(), 1u);
}

TYPED_TEST(CollectionTest, DelAllNotifiesOncePerKeyInIterationOrderAndEmpties) {
  using T = TypeParam;
  auto n = this->watch();
  T::delAll(*this->slot);
  EXPECT_THAT(this->log.take(), IsEmpty());

  // Inserted as 3, 1, 2 so that neither insertion order nor ascending order matches the expected
  // 2, 1, 3. With three bits reversed, 2 (010) stays 2, 1 (001) becomes 4 and 3 (011) becomes 6.
  for (int k : {3, 1, 2}) T::set(*this->slot, k, k);
  this->log.take();
  T::delAll(*this->slot);
  EXPECT_THAT(this->log.take(), ElementsAre(this->told(2), this->told(1), this->told(3)));
  EXPECT_EQ(this->size(), 0u);
  EXPECT_THAT(keysOf<T>(*this->slot), IsEmpty());
}

TYPED_TEST(CollectionTest, DelThroughAnIteratorRemovesItsEntryAndAtTheEndDoesNothing) {
  using T = TypeParam;
  for (int k : {1, 2}) T::set(*this->slot, k, k);
  auto n = this->watch();
  auto it = T::iterator(*this->slot);
  EXPECT_EQ(T::delAt(*this->slot, it), T::value(2)) << "2 comes first in map order";
  EXPECT_THAT(this->log.take(), ElementsAre(this->told(2)));
  // The iterator outlives the entry it stood on: after the removal it still finds its way to key
  // 1, so a loop may delete and then advance.
  it.advance();
  ASSERT_FALSE(it.atEnd());
  EXPECT_EQ(asInt(it->key()), 1);
  it.advance();
  ASSERT_TRUE(it.atEnd());
  EXPECT_EQ(T::delAt(*this->slot, it), typename T::Value{});
  EXPECT_THAT(this->log.take(), IsEmpty());
  EXPECT_EQ(this->size(), 1u);
  EXPECT_TRUE(this->holds(1, 1));
}

// Rows: the keys inserted (in this order) and the order they must iterate in,
// the ascending order of their bit-reversed hashes.
struct OrderCase {
  char const* collection;
  std::function<void(Slot&, int, int)> set;
  std::function<std::vector<int>(Slot const&)> keys;
  std::function<unsigned(Slot const&)> buckets;
  std::vector<int> inserted;
  std::vector<int> expected;
};

// Hides the traits type behind std::function, so collections with different key and value types
// fit in one table.
template <class T>
OrderCase orderCase(char const* collection, std::vector<int> inserted, std::vector<int> expected) {
  return {collection,          &T::set,
          &keysOf<T>,          [](Slot const& s) { return T::map(s).buckets(); },
          std::move(inserted), std::move(expected)};
}

// Worked example for the lanes: in four bits, 8 (1000) reversed is 1, 4 (0100) is 2, 2 (0010) is 4
// and 10 (1010) is 5, which gives the start 0, 8, 4, 2, 10 of that row. Each row fills a different
// collection of the slot, so nothing is cleared between rows.
TEST_F(SlotTest, CollectionsIterateInBitReversedKeyOrderAtEverySize) {
  std::vector<OrderCase> const cases = {
      orderCase<SmbusDeviceIds>("smbusDeviceId", {5, 0, 7, 2, 4, 1, 6, 3}, {0, 4, 2, 6, 1, 5, 3, 7}),
      orderCase<Ports>("port", {3, 1, 2}, {2, 1, 3}),
      orderCase<Lanes>("laneToChannelMapping", {11, 3, 0, 7, 9, 1, 4, 10, 2, 8, 6, 5},
                       {0, 8, 4, 2, 10, 6, 1, 9, 5, 3, 11, 7}),
      orderCase<RxTraceLengths>("scaledXcvrRxTraceLength", {1, 0, 3, 2}, {0, 2, 1, 3}),
  };
  for (OrderCase const& c : cases) {
    SCOPED_TRACE(c.collection);
    std::vector<int> inserted;
    for (int k : c.inserted) {
      c.set(*slot, k, 1);
      inserted.push_back(k);
      // The order so far is the final order restricted to the keys present,
      // whatever the bucket count is at this point.
      std::vector<int> sofar;
      // Walks the final order and keeps the keys present: after lanes 11, 3 and 0 this gives 0, 3,
      // 11. Checking after each insertion covers the moments around each growth of the map.
      for (int e : c.expected) {
        if (std::find(inserted.begin(), inserted.end(), e) != inserted.end()) sofar.push_back(e);
      }
      EXPECT_EQ(c.keys(*slot), sofar)
          << "after inserting " << k << " with " << c.buckets(*slot) << " buckets";
    }
    EXPECT_GT(c.buckets(*slot), 1u) << "the map never grew, so growth was not exercised";
  }
}

// A second suite name for the same fixture, so that tests which need floating-point values can be
// registered for the two float collections alone.
template <class T>
class TraceLengthTest : public CollectionTest<T> {};
using TraceLengths = ::testing::Types<RxTraceLengths, TxTraceLengths>;
TYPED_TEST_SUITE(TraceLengthTest, TraceLengths);

TYPED_TEST(TraceLengthTest, NanAlwaysNotifiesAndNegativeZeroEqualsPositiveZero) {
  using T = TypeParam;
  auto n = this->watch();
  float const nan = std::numeric_limits<float>::quiet_NaN();
  // NaN is unequal to itself, so the equality check that silences a repeated write does not hold
  // and the second write is told as well. It still overwrites the same key and adds no entry.
  T::put(*this->slot, 2, nan);
  T::put(*this->slot, 2, nan);
  EXPECT_THAT(this->log.take(), ElementsAre(this->told(2), this->told(2)));
  EXPECT_TRUE(std::isnan(T::get(*this->slot, 2)));

  T::put(*this->slot, 2, 0.0f);
  EXPECT_THAT(this->log.take(), ElementsAre(this->told(2)));
  // -0.0 == 0.0 is true, so this is an equal write and nothing is stored. The sign bit is checked
  // below because comparing the two values could not show the difference.
  T::put(*this->slot, 2, -0.0f);
  EXPECT_THAT(this->log.take(), IsEmpty());
  EXPECT_FALSE(std::signbit(T::get(*this->slot, 2))) << "the stored +0.0 must stay";
  EXPECT_EQ(this->size(), 1u);
}

TEST_F(SlotTest, PortNullRemovesAPresentEntryAndDoesNothingForAnAbsentOne) {
  auto n = watch();
  Kiv::Ptr<Inventory::Port> const p1 = testPort(1);
  Kiv::Ptr<Inventory::Port> const p2 = testPort(2);
  // Counts the references from the pool and from the local p1. p2 is held in the same way, so this
  // number serves for both ports.
  std::uint32_t const base = p1->references();

  slot->portIs(9, nullptr);
  EXPECT_THAT(log.take(), IsEmpty());
  EXPECT_EQ(slot->portMap().members(), 0u) << "a null port is never stored";

  slot->portIs(9, p1);
  EXPECT_EQ(p1->references(), base + 1) << "the slot holds the port";
  slot->portIs(9, Kiv::Ptr<Inventory::Port>(p1.ptr()));
  EXPECT_THAT(log.take(), ElementsAre("A:onPort(9)")) << "the same port again is not a change";

  slot->portIs(9, p2);
  EXPECT_THAT(log.take(), ElementsAre("A:onPort(9)"));
  EXPECT_EQ(slot->port(9), p2);
  EXPECT_EQ(p1->references(), base) << "the replaced port is released";

  log.probe = [&] { return std::to_string(slot->portMap().members()); };
  // Writing null to a key that has an entry acts as a removal: the observer is told for the key
  // and already sees zero members.
  slot->portIs(9, nullptr);
  EXPECT_THAT(log.take(), ElementsAre("A:onPort(9)=0"));
  EXPECT_EQ(slot->port(9), nullptr);
  EXPECT_EQ(p2->references(), base) << "the removed port is released";
}

TEST_F(SlotTest, DestructionTellsOnlyTheTransceiverRemovalAndReleasesEveryEntry) {
  Kiv::Ptr<Inventory::Port> const p = testPort(3);
  std::uint32_t const portRefs = p->references();
  for (int k : {0, 1, 2}) {
    SmbusDeviceIds::set(*slot, k, k + 1);
    // The same port goes under three keys, so the slot adds three references to it, and the last
    // check needs each of them released.
    slot->portIs(static_cast<unsigned>(k), p);
    Lanes::set(*slot, k, k + 1);
    RxTraceLengths::set(*slot, k, k + 1);
    TxTraceLengths::set(*slot, k, k + 1);
  }
  Kiv::Ptr<Xcvr> x = slot->xcvrIs(SlotId(7));
  auto w = watchWeakly();
  ASSERT_EQ(slot->references(), 1u) << "a weak notifiee holds no reference";

  // Tells three states apart: "gone" if the recorder has already lost the slot, 1 while the
  // transceiver has its parent, 0 once it is detached. x keeps the transceiver alive, so it can be
  // asked after the slot has let it go.
  log.probe = [&] { return w->notifier() ? std::to_string(x->parent() != nullptr) : "gone"; };
  slot = nullptr;
  // The zero-references call comes first, with the transceiver still in place, and then its
  // removal is told. The fifteen keyed entries leave without a callback, so an observer must not
  // count on hearing of them.
  EXPECT_THAT(log.take(), ElementsAre("W:onZeroReferences=1", "W:onXcvr=0"));
  EXPECT_EQ(w->notifier(), nullptr);
  EXPECT_EQ(x->parent(), nullptr);
  EXPECT_EQ(p->references(), portRefs);
}

// --- the placed transceiver ------------------------------------------------

TEST_F(SlotTest, XcvrIsPlacesANewTransceiverOnceAndThenReturnsIt) {
  auto n = watch();
  log.probe = [&] { return slot->xcvr() ? std::to_string(slot->xcvr()->slotId().value()) : "none"; };
  // The id 3 belongs to the transceiver and differs from the slot's own 7; the slot does not
  // require them to match.
  Kiv::Ptr<Xcvr> x = slot->xcvrIs(SlotId(3));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(slot->xcvrIs(SlotId(3)), x);
  EXPECT_THAT(log.take(), ElementsAre("A:onXcvr=3"));
  EXPECT_EQ(slot->xcvr(), x);
  EXPECT_EQ(x->slotId(), SlotId(3));
  EXPECT_EQ(x->parent(), slot.ptr());
  EXPECT_EQ(x->parentAttrId(), 264);
  EXPECT_TRUE(x->idEepromContents().empty());
  EXPECT_TRUE(x->idEepromEncoding().empty());
}

TEST_F(SlotTest, XcvrIsWithAnotherIdReplacesTheTransceiverWithOneNotification) {
  Kiv::Ptr<Xcvr> old = slot->xcvrIs(SlotId(3));
  auto n = watch();
  log.probe = [&] {
    return std::to_string(slot->xcvr()->slotId().value()) + "," + std::to_string(old->parent() == nullptr);
  };
  Kiv::Ptr<Xcvr> x = slot->xcvrIs(SlotId(4));
  // "4,1" means that at the one callback the new transceiver is placed and the former one has lost
  // its parent. Observers are not shown an empty slot in between.
  EXPECT_THAT(log.take(), ElementsAre("A:onXcvr=4,1"));
  EXPECT_NE(x, old);
  EXPECT_EQ(x->slotId(), SlotId(4));
  EXPECT_EQ(x->parent(), slot.ptr());
  EXPECT_EQ(old->parent(), nullptr);
  EXPECT_EQ(old->references(), 1u) << "the slot released the former transceiver";
}

TEST_F(SlotTest, XcvrDelRemovesAndReturnsTheTransceiverAndOnAnEmptySlotDoesNothing) {
  auto n = watch();
  EXPECT_EQ(slot->xcvrDel(), nullptr);
  EXPECT_THAT(log.take(), IsEmpty());

  Kiv::Ptr<Xcvr> x = slot->xcvrIs(SlotId(3));
  log.take();
  log.probe = [&] {
    return std::to_string(slot->xcvr() == nullptr) + "," + std::to_string(x->parent() == nullptr);
  };
  EXPECT_EQ(slot->xcvrDel(), x);
  EXPECT_THAT(log.take(), ElementsAre("A:onXcvr=1,1"));
  EXPECT_EQ(x->parent(), nullptr);
  // The one reference left is x, so the removed transceiver now lives through its caller alone.
  EXPECT_EQ(x->references(), 1u);
  EXPECT_EQ(slot->xcvrDel(), nullptr);
  EXPECT_THAT(log.take(), IsEmpty());
}

}  // namespace
