// A port's description after the first sync: its observers hear each
// change, and a connected peer's port follows it live, after it was owed
// under a full log, in pieces when it is long, and after a disconnect and
// a resynchronisation.
#include <Inventory/Port.h>
#include <Inventory/PortAttrLog.h>
#include <Kiv/AttrLogTransport.h>
#include <Kiv/Exception.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Inventory::Port;
using Kiv::Ptr;
using Kiv::String8;
using Sa = Port::KivNboAttrLogSa;

class Heard : public Port::Notifiee {
 public:
  std::vector<std::string> values;
  void onDescription() override { values.push_back(notifierEntity()->description().str()); }
};

Ptr<Heard> listen(Ptr<Port> const& p) {
  auto h = Kiv::make<Heard>();
  h->notifierIs(p);
  h->isRegisteredNotifieeIs(true);
  return h;
}

TEST(PortTest, ADescriptionChangeIsToldOnceAndAnEqualOneToNobody) {
  auto port = Kiv::make<Port>("Ethernet1");
  Ptr<Heard> h = listen(port);
  port->descriptionIs("cage 1");
  port->descriptionIs("cage 1");
  port->descriptionIs("");
  EXPECT_EQ(h->values, (std::vector<std::string>{"cage 1", ""}));
  // Beyond the cap on strings sent in pieces: refused, nothing stored.
  std::string const huge((16u << 20) + 1, 'x');
  EXPECT_THROW(port->descriptionIs(String8(huge)), Kiv::RangeException);
  EXPECT_EQ(port->description(), String8(""));
  EXPECT_EQ(h->values.size(), 2u);
  // A port that dies first leaves its weak observer with no notifier.
  auto weak = Kiv::make<Heard>();
  weak->isWeakReferenceIs(true);
  weak->notifierIs(port);
  weak->isRegisteredNotifieeIs(true);
  h = nullptr;
  port = nullptr;
  EXPECT_EQ(weak->notifier(), nullptr);
}

class PortLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = Kiv::make<Port>("Ethernet7");
    port->descriptionIs("front panel, cage 7");
    sa = Kiv::ptr_cast<Sa>(pair.a().mount(port));
    settle();
    auto const& orphans = pair.b().demuxer()->orphans();
    ASSERT_EQ(orphans.size(), 1u);
    mirror = Ptr<Port>(dynamic_cast<Port*>(orphans[0].ptr()));
    ASSERT_TRUE(mirror);
    heard = listen(mirror);
    records = pair.a().out()->records();
  }

  void settle() {
    for (int round = 0; round < 10000 && pair.pump() != 0; ++round) {
    }
  }

  // The description records a's log wrote since SetUp.
  std::uint64_t written() { return pair.a().out()->records() - records; }

  Kiv::NboAttrLog::LoopbackPair pair;
  Ptr<Port> port;
  Ptr<Sa> sa;
  Ptr<Port> mirror;
  Ptr<Heard> heard;
  std::uint64_t records = 0;
};

TEST_F(PortLogTest, TheFirstSyncSendsTheDescriptionOnceInTheOrphanRecord) {
  EXPECT_EQ(mirror->description(), String8("front panel, cage 7"));
  EXPECT_EQ(pair.b().demuxer()->counters().records, 2u) << "the orphan record and the first-sync mark";
  EXPECT_FALSE(sa->flowOut()) << "nothing owed";
}

TEST_F(PortLogTest, ALiveChangeIsWrittenAtOnceAndHeardOnThePeerWithoutAnEcho) {
  port->descriptionIs("cage 7, 800G");
  EXPECT_EQ(written(), 1u) << "the log had room: one record, no flow";
  EXPECT_FALSE(sa->flowOut());
  settle();
  EXPECT_EQ(mirror->description(), String8("cage 7, 800G"));
  EXPECT_EQ(heard->values, (std::vector<std::string>{"cage 7, 800G"}));
  EXPECT_EQ(pair.b().out()->records(), 0u) << "the mirror's adapter swallowed the echo";
  port->descriptionIs("");
  settle();
  EXPECT_EQ(mirror->description(), String8(""));
  EXPECT_EQ(heard->values.size(), 2u);
}

TEST_F(PortLogTest, AChangeOwedUnderAFullLogArrivesAsTheLatestValueWhenServiced) {
  Ptr<Kiv::NboAttrLog::Out> const& out = pair.a().out();
  // A small log that asks for more room than it has: its buffer is short,
  // and too small for a string's first piece outside servicing.
  std::size_t const capacity = out->capacity();
  out->capacityIs(1000);
  out->sufficientBytesIs(2000);
  ASSERT_FALSE(out->hasSufficientBuffer());
  port->descriptionIs("first");
  port->descriptionIs("second");
  EXPECT_EQ(written(), 0u) << "owed, not written";
  ASSERT_TRUE(sa->flowOut());
  EXPECT_EQ(pair.pump(), 0u) << "nothing goes while the log is short";
  out->capacityIs(capacity);
  out->sufficientBytesIs(Kiv::NboAttrLog::Out::kDefaultSufficientBytes);
  settle();
  EXPECT_EQ(written(), 1u) << "one record, the value read when it was sent";
  EXPECT_EQ(mirror->description(), String8("second"));
  EXPECT_EQ(heard->values, (std::vector<std::string>{"second"}));
  EXPECT_FALSE(sa->flowOut()) << "the flow went once it owed nothing";
}

TEST_F(PortLogTest, ALongDescriptionTravelsInPiecesAndIsAppliedOnceWhole) {
  std::string const text(3 * 32768 + 17, 'd');
  pair.capacityIs(40000);
  port->descriptionIs(String8(text));
  settle();
  EXPECT_GE(written(), 4u) << "several pieces";
  EXPECT_EQ(mirror->description().str(), text);
  ASSERT_EQ(heard->values.size(), 1u) << "the partial value is never applied";
  EXPECT_EQ(pair.b().demuxer()->flowsIn(), 0u) << "the joined value left no inbound flow";
  // A change while pieces are still going out: the old value completes,
  // then the new one follows.
  std::string const next(2 * 32768, 'e');
  port->descriptionIs(String8(next));
  pair.pump();
  port->descriptionIs("short");
  settle();
  EXPECT_EQ(mirror->description(), String8("short"));
  EXPECT_EQ(pair.b().demuxer()->flowsIn(), 0u);
}

TEST_F(PortLogTest, AfterADisconnectTheResynchronisationBringsTheMirrorUpToDate) {
  pair.disconnect();
  port->descriptionIs("changed while apart");
  pair.a().out()->clear();
  pair.reconnect();
  EXPECT_EQ(mirror->description(), String8("front panel, cage 7"));
  sa->doRemountSelf(pair.a().out());
  settle();
  EXPECT_EQ(mirror->description(), String8("changed while apart"));
  // And live again afterwards.
  port->descriptionIs("live again");
  settle();
  EXPECT_EQ(mirror->description(), String8("live again"));
}

TEST_F(PortLogTest, AMutedOrOutboundOffAdapterWritesNothingAndAReadOnlyOneRefuses) {
  sa->flagIs(Sa::kMutedBit, true);
  port->descriptionIs("muted");
  sa->flagIs(Sa::kMutedBit, false);
  sa->flagIs(Sa::kOutboundOffBit, true);
  port->descriptionIs("off");
  sa->flagIs(Sa::kOutboundOffBit, false);
  EXPECT_EQ(written(), 0u);
  EXPECT_FALSE(sa->flowOut());
  // A read-only adapter's refusal leaves the mutator; the value is stored.
  sa->flagIs(Sa::kCheckWritableBit, true);
  pair.a().out()->readOnlyIs(true);
  EXPECT_THROW(port->descriptionIs("refused"), Kiv::InternalException);
  EXPECT_EQ(port->description(), String8("refused"));
  EXPECT_EQ(written(), 0u);
  EXPECT_FALSE(sa->flag(Sa::kSuppressEchoBit));
}

TEST_F(PortLogTest, AnAbortedPartialDescriptionIsDroppedAndTheNextOneStandsAlone) {
  pair.capacityIs(40000);
  std::string const text(3 * 32768, 'p');
  port->descriptionIs(String8(text));
  // Deliver only the first piece.
  pair.a().out()->service();
  ASSERT_TRUE(pair.deliverOne(pair.a()));
  EXPECT_EQ(pair.b().demuxer()->flowsIn(), 1u) << "the partial value waits";
  Ptr<Kiv::StreamAdapter> msa = pair.b().demuxer()->reactor(sa->entityId());
  ASSERT_TRUE(msa);
  msa->handleAttrTransaction(Port::kDescriptionAttrId, Kiv::StreamAdapter::abort, 0);
  EXPECT_EQ(pair.b().demuxer()->flowsIn(), 0u);
  EXPECT_EQ(mirror->description(), String8("front panel, cage 7"));
  EXPECT_TRUE(heard->values.empty());
}

}  // namespace
