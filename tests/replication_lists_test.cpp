// Every attribute of every entity, expanded from the entities' attribute
// lists (<Inventory/Xcvr/*Attributes.def>), set to a value other than its
// default on a source and replicated over the loopback: the mirror's
// canonical dump must equal the source's.  A row missing anywhere on the
// way (a change callback, a flow row, a dirty bit, an inbound case, a
// transaction's sweep) leaves the mirror's value at its default, or a
// stale entry behind, and the dumps differ at that attribute.  A new
// attribute in a list is covered here without an edit.
#include <Inventory/Port.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Kiv/AttrLogTransport.h>
#include <Kiv/StreamAdapter.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "attrlog/SlotAttrLog.h"
#include "attrlog/XcvrAttrLog.h"
#include "mirror_helpers.h"
#include "tools/Dump.h"

namespace Inventory::Xcvr {
namespace {

using Kiv::NboAttrLog::LoopbackPair;
using vantro::tools::canonicalDump;

// The port every port reference names (the fixture makes and mounts it).
Kiv::Ptr<Inventory::Port> gPort;

// A value of T other than its default, varied by `seed` so that no two
// attributes hold the same value by accident.  Strings are longer than one
// piece of the log, so they travel in several records.
template <class T>
T sample(unsigned seed);
template <>
Kiv::String8 sample(unsigned seed) {
  return Kiv::String8(Kiv::format("value %u ", seed).str() + std::string(40000 + seed % 97, 'x'));
}
template <>
Kiv::Name sample(unsigned seed) {
  return Kiv::Name(Kiv::format("part%u", seed));
}
template <>
bool sample(unsigned) {
  return true;
}
template <>
unsigned char sample(unsigned seed) {
  return static_cast<unsigned char>(1 + seed % 250);
}
template <>
unsigned short sample(unsigned seed) {
  return static_cast<unsigned short>(1 + seed);
}
template <>
unsigned int sample(unsigned seed) {
  return 1 + seed;
}
template <>
float sample(unsigned seed) {
  return 0.5f + static_cast<float>(seed);
}
template <>
MboDevice sample(unsigned seed) {
  return seed % 2 ? finisar300m : finisarFBOxD1xSL1Lxx;
}
template <>
LaneId sample(unsigned seed) {
  return LaneId(static_cast<unsigned char>(1 + seed % 11));
}
template <>
ChannelDesc sample(unsigned seed) {
  return ChannelDesc(static_cast<unsigned char>(1 + seed % 23), static_cast<unsigned char>(seed % 24));
}
template <>
XcvrSlotCapabilities sample(unsigned seed) {
  return XcvrSlotCapabilities(true, seed % 2 == 0, true);
}
template <>
Hardware::SmbusDeviceId sample(unsigned seed) {
  return Hardware::SmbusDeviceId(static_cast<std::uint8_t>(1 + seed % 127));
}
template <>
Hardware::Mdio::PortAddr sample(unsigned seed) {
  return Hardware::Mdio::PortAddr(static_cast<std::uint8_t>(1 + seed % 31));
}
template <>
Kiv::Ptr<Inventory::Port> sample(unsigned) {
  return gPort;
}
template <>
Inventory::Requirement sample(unsigned seed) {
  return seed % 2 ? Inventory::optional : Inventory::RequirementInstance(1);
}
template <>
Cell::CellId sample(unsigned seed) {
  return Cell::CellId(static_cast<std::uint16_t>(1 + seed));
}
template <>
Fru::GenerationId sample(unsigned seed) {
  return Fru::GenerationId(1 + seed);
}

template <>
Kiv::Dir* sample(unsigned) {
  return nullptr;
}

// The mutator of a base attribute, called with a sample of each of its
// parameters (the component takes a name and a directory; none here).
template <class Obj, class C, class R, class... A>
void setFromSamples(Obj& o, R (C::*mutator)(A...), unsigned seed) {
  (o.*mutator)(sample<std::decay_t<A>>(seed)...);
}
// Every attribute of the transceiver, inherited ones included.  A keyed
// collection gets the entry of this round and loses the previous round's.
void fill(Xcvr& x, unsigned round) {
  unsigned const seed = 1000 * round;
#define VANTRO_BASE_SCALAR(Name, name, Owner) \
  setFromSamples(x, &Owner::name##Is, seed + Owner::k##Name##AttrId);
#define VANTRO_BASE_COLLECTION(Name, name, Owner, Key)            \
  x.name##Del(sample<Key>(seed - 1000 + Owner::k##Name##AttrId)); \
  x.name##Is(sample<Key>(seed + Owner::k##Name##AttrId), round % 2 != 0);
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) x.name##Is(sample<Type>(seed + Id));
#include <Inventory/Xcvr/XcvrAttributes.def>
}

// Every attribute of the slot; in every round after the first its child
// is removed, and made again (a replaced transceiver) in even slots.
void fill(Slot& s, unsigned round) {
  unsigned const seed = 1000 * round + 7 * s.slotId().value();
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) s.name##Is(sample<Type>(seed + Id));
#define VANTRO_COLLECTION(Name, name, Key, Value, MapValue, ValueArg, Id) \
  s.name##Del(sample<Key>(seed - 1000 + Id));                             \
  s.name##Is(sample<Key>(seed + Id), sample<Value>(seed + Id));
#define VANTRO_CHILD(Name, name, Type, Id) \
  if (round > 1) s.name##Del();            \
  if (round == 1 || s.slotId().value() % 2 == 0) fill(*s.name##Is(s.slotId()), round);
#include <Inventory/Xcvr/SlotAttributes.def>
}

// Every attribute of the directory: round r fills slots r to r + 2; in a
// later round slot r - 1 is removed and slot r + 1 replaced first.
void fill(SlotDir& d, unsigned round) {
#define VANTRO_SCALAR(Name, name, Type, Get, Init, Id, Log) d.name##Is(sample<Type>(1000 * round + Id));
#define VANTRO_DIRECTORY(Name, name, Key, Id)                              \
  if (round > 1) d.name##Del(Key(round - 1)), d.name##Del(Key(round + 1)); \
  for (unsigned n = round; n < round + 3; ++n) fill(*d.name##Is(Key(n), "qsfp-dd"), round);
#include <Inventory/Xcvr/SlotDirAttributes.def>
}

class ReplicationListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gPort = Kiv::make<Inventory::Port>(Kiv::Name("Ethernet1"));
    dir_ = slotDirFactory("everyAttribute");
  }
  void TearDown() override { gPort = nullptr; }

  void settle() { vantro::testing::settle(pair_); }

  Kiv::Ptr<SlotDir> mirror() const { return vantro::testing::mirroredDir(pair_); }

  // The dumps are compared line by line, so that a failure names the
  // first attribute that differs (shortened: the strings are long).
  void expectInStep(char const* when) {
    Kiv::Ptr<SlotDir> m = mirror();
    ASSERT_TRUE(m) << when;
    std::istringstream source(canonicalDump(*dir_));
    std::istringstream copy(canonicalDump(*m));
    std::string a;
    std::string b;
    for (int line = 1;; ++line) {
      bool const moreA = static_cast<bool>(std::getline(source, a));
      bool const moreB = static_cast<bool>(std::getline(copy, b));
      if (!moreA && !moreB) return;
      if (moreA != moreB || a != b) {
        ADD_FAILURE() << when << ": line " << line << " differs\n  source: " << a.substr(0, 100)
                      << "\n  mirror: " << b.substr(0, 100);
        return;
      }
    }
  }

  Kiv::Ptr<SlotDir> dir_;
  mutable LoopbackPair pair_;
};

TEST_F(ReplicationListsTest, EveryAttributeReachesTheMirror) {
  fill(*dir_, 1);
  pair_.a().mount(gPort);
  pair_.a().mount(dir_);
  settle();
  expectInStep("after the first sync");
  // Live changes: every attribute again, written as it changes.
  fill(*dir_, 2);
  settle();
  expectInStep("after live changes");
}

// The same through a log that fills after a record or two and deliveries
// that arrive in fragments: every row must resume where the full buffer
// stopped it, and the mirror's decoder must join what arrives split.
TEST_F(ReplicationListsTest, EveryAttributeReachesTheMirrorThroughAFullLogInFragments) {
  pair_.capacityIs(1500);
  pair_.fragmentSizeIs(509);
  fill(*dir_, 1);
  pair_.a().mount(gPort);
  pair_.a().mount(dir_);
  settle();
  expectInStep("after the first sync");
  fill(*dir_, 2);
  settle();
  expectInStep("after live changes");
}

TEST_F(ReplicationListsTest, EveryAttributeSurvivesADropAndAResync) {
  fill(*dir_, 1);
  pair_.a().mount(gPort);
  pair_.a().mount(dir_);
  settle();
  // What the source changes while the connection is down never arrives;
  // the resynchronisation must carry every attribute and sweep what the
  // source no longer holds.
  pair_.disconnect();
  fill(*dir_, 2);
  pair_.a().out()->clear();
  pair_.reconnect();
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> sa = dir_->kivNboAttrLogSa(pair_.a().out());
  ASSERT_TRUE(sa);
  sa->doRemountSelf(pair_.a().out());
  settle();
  expectInStep("after the resynchronisation");
}

// A transaction on the transceiver (the sync mode opens one on every keyed
// attribute) dooms it through its adapter's outbound-off bit; the end is
// the runtime base's and deletes nothing: a source's full pass always
// carries the transceiver's record, which re-announces it (clearing the
// bit) or removes it.  A doom that lapses only clears the bit, so the
// transceiver's own changes are written again.
TEST_F(ReplicationListsTest, ATransactionOnTheTransceiverLeavesItsEndToTheRuntime) {
  Kiv::Ptr<Slot> slot = dir_->xcvrSlotIs(Inventory::SlotId(1), "sfp");
  Kiv::Ptr<Xcvr> x = slot->xcvrIs(Inventory::SlotId(1));
  pair_.a().mount(dir_);
  settle();
  auto* sa = dynamic_cast<Slot::KivNboAttrLogSa*>(slot->kivNboAttrLogSa(pair_.a().out()).ptr());
  ASSERT_TRUE(sa);
  Kiv::Ptr<Xcvr::KivNboAttrLogSa> xsa = sa->xcvrNboAttrLogAdapter(Kiv::Ptr<Xcvr const>(x));
  ASSERT_TRUE(xsa);
  auto const baseBefore = pair_.a().demuxer()->counters().baseTransactions;

  sa->handleAttrTransaction(Slot::kXcvrAttrId, Kiv::StreamAdapter::begin, 0);
  EXPECT_TRUE(xsa->flag(Kiv::StreamAdapter::kOutboundOffBit));
  EXPECT_TRUE(sa->xcvrDoomed());
  sa->handleAttrTransaction(Slot::kXcvrAttrId, Kiv::StreamAdapter::end, 0);
  EXPECT_EQ(slot->xcvr().ptr(), x.ptr()) << "the end deletes nothing";
  EXPECT_FALSE(xsa->flag(Kiv::StreamAdapter::kOutboundOffBit));
  EXPECT_FALSE(sa->xcvrDoomed());
  EXPECT_EQ(pair_.a().demuxer()->counters().baseTransactions, baseBefore + 2)
      << "both reach the runtime base";

  auto const records = pair_.a().out()->records();
  x->serialNumIs("after the transaction");
  settle();
  EXPECT_GT(pair_.a().out()->records(), records) << "the transceiver writes again";
  expectInStep("after the transceiver's change");
}

}  // namespace
}  // namespace Inventory::Xcvr
