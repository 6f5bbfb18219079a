// The slot's inbound decoder, fed real frames through the receiving
// side's record loop: admission, scalars, collections, strings in pieces,
// the selector record, the transceiver child, the sync-mode record and the
// identifiers left to the runtime base.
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
#include <Kiv/MsgChannel.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "attrlog/SlotAttrLog.h"
#include "attrlog/XcvrAttrLog.h"
#include "tests/attrlog_inbound_fixture.h"

namespace {

using namespace inbound_test;
using Inventory::SlotId;
using Inventory::Xcvr::ChannelDesc;
using Inventory::Xcvr::LaneId;
using Inventory::Xcvr::MboDevice;
using Inventory::Xcvr::Slot;
using Inventory::Xcvr::Xcvr;
using Inventory::Xcvr::XcvrSlotCapabilities;
using Kiv::StreamAdapter;
using Kiv::NboAttrLog::Demuxer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using SlotSa = Slot::KivNboAttrLogSa;

// Records what the slot's observers hear, in order.
class Heard : public Slot::Notifiee {
 public:
  std::vector<std::string> events;
  std::function<void()> onMbo;  // runs inside onMboDevice when set

  void onIsNondestructing() override { events.push_back("isNondestructing"); }
  void onDerivedName() override { events.push_back("derivedName"); }
  void onMboDevice() override {
    events.push_back("mboDevice");
    if (onMbo) onMbo();
  }
  void onSmbusDeviceId(unsigned char k) override { events.push_back("smbusDeviceId " + std::to_string(k)); }
  void onMdioPortAddress() override { events.push_back("mdioPortAddress"); }
  // With the entity id being deserialised at the time, when there is one.
  void onXcvr() override {
    Kiv::EntityId const anchored = Kiv::MsgChannel::DeserializingEidAnchor::currentEntityId();
    events.push_back(anchored.isAssigned() ? "xcvr @" + std::to_string(anchored.value()) : "xcvr");
  }
  void onPort(unsigned int k) override { events.push_back("port " + std::to_string(k)); }
  void onXcvrSlotCapabilities() override { events.push_back("xcvrSlotCapabilities"); }
  void onLaneToChannelMapping(LaneId k) override { events.push_back("lane " + std::to_string(k.value())); }
  void onScaledXcvrRxTraceLength(unsigned char k) override { events.push_back("rx " + std::to_string(k)); }
  void onScaledXcvrTxTraceLength(unsigned char k) override { events.push_back("tx " + std::to_string(k)); }
  std::vector<std::string> take() { return std::exchange(events, {}); }
};

class SlotInbound : public ::testing::Test {
 protected:
  explicit SlotInbound(Flags flags = Flags()) : sa(rx.attach<SlotSa>(slot, kPeerId, flags)) {
    heard->notifierIs(slot);
    heard->isRegisteredNotifieeIs(true);
    rx.sentBack();
  }

  void deliver() { rx.deliver(wire); }
  template <class F>
  void send(AttributeId id, F&& payload, std::uint32_t childCode = 0) {
    wire.rec(kPeerId, id, std::forward<F>(payload), childCode);
    deliver();
  }
  // The payload `payload` writes, as an input of its own (re-announce mode).
  template <class F>
  static Ptr<Kiv::NboAttrLog::In> input(F&& payload) {
    Ptr<Out> out = Kiv::make<Out>();
    payload(out);
    return Kiv::make<Kiv::NboAttrLog::In>(out->take());
  }

  Receiver rx;
  Wire wire;
  Ptr<Slot> slot = Kiv::make<Slot>(SlotId(5), "cfp2");
  Ptr<SlotSa> sa;
  Ptr<Heard> heard = Kiv::make<Heard>();
};

// --- scalars -------------------------------------------------------------------

TEST_F(SlotInbound, ScalarRecordsAreAppliedOnceAndNotEchoed) {
  struct Row {
    AttributeId id;
    std::function<void(Ptr<Out> const&)> payload;
    std::function<bool()> applied;
    char const* heard;
  };
  Row const rows[] = {
      {261, [](Ptr<Out> const& o) { o << 2u; }, [&] { return slot->mboDevice() == MboDevice::finisar300m; },
       "mboDevice"},
      {263, [](Ptr<Out> const& o) { o << static_cast<unsigned char>(7); },
       [&] { return slot->mdioPortAddress() == Hardware::Mdio::PortAddr(7); }, "mdioPortAddress"},
      {266, [](Ptr<Out> const& o) { o << true << false << true; },
       [&] { return slot->xcvrSlotCapabilities() == XcvrSlotCapabilities(true, false, true); },
       "xcvrSlotCapabilities"},
      {260, whole("slot five"), [&] { return slot->derivedName() == "slot five"; }, "derivedName"},
      {6, [](Ptr<Out> const& o) { o << true; }, [&] { return slot->isNondestructing(); }, "isNondestructing"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.id);
    send(row.id, row.payload);
    EXPECT_TRUE(row.applied());
    EXPECT_THAT(heard->take(), ElementsAre(row.heard));
    EXPECT_EQ(rx.sentBack(), 0u) << "the peer's own value went back to it";
    // The same value again changes nothing and tells nobody.
    send(row.id, row.payload);
    EXPECT_THAT(heard->take(), IsEmpty());
  }
  slot->isNondestructingIs(false);
}

TEST_F(SlotInbound, UnknownMboDeviceIsCountedAndStored) {
  send(261, [](Ptr<Out> const& o) { o << 3u; });
  EXPECT_EQ(static_cast<unsigned>(slot->mboDevice()), 3u);
  EXPECT_EQ(rx.demux().unknownEnums(), 1u);
  EXPECT_THAT(heard->take(), ElementsAre("mboDevice"));
}

// A record whose payload is shorter than its value never reads past the
// record: the runtime's stream exception, the slot unchanged, nobody told.
TEST_F(SlotInbound, ARecordShorterThanItsValueIsRefusedAndChangesNothing) {
  slot->laneToChannelMappingIs(LaneId(1), ChannelDesc(2, 3));
  heard->take();
  struct Row {
    AttributeId id;
    std::function<void(Ptr<Out> const&)> payload;
  };
  Row const rows[] = {
      {261, [](Ptr<Out> const& o) { o << static_cast<unsigned char>(1); }},
      {266, [](Ptr<Out> const& o) { o << true << false; }},
      {267, [](Ptr<Out> const& o) { o << static_cast<unsigned char>(1) << static_cast<unsigned char>(9); }},
      {268, [](Ptr<Out> const& o) { o << static_cast<unsigned char>(0); }},
      {264, [](Ptr<Out> const& o) { o << static_cast<unsigned char>(5); }},
      {-267, [](Ptr<Out> const&) {}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_THROW(send(row.id, row.payload), Kiv::StreamException);
    EXPECT_EQ(slot->mboDevice(), MboDevice::avagoAFBR81RxyZ_AFBR82RxyZ);
    EXPECT_EQ(slot->xcvrSlotCapabilities(), XcvrSlotCapabilities());
    EXPECT_EQ(slot->laneToChannelMapping(LaneId(1)), ChannelDesc(2, 3));
    EXPECT_EQ(slot->scaledXcvrRxTraceLengthMap().members(), 0u);
    EXPECT_FALSE(slot->xcvr());
    EXPECT_THAT(heard->take(), IsEmpty());
  }
}

// --- admission -------------------------------------------------------------------

TEST_F(SlotInbound, ARecordForAnAdapterApplyingOneAlreadyIsRefused) {
  std::string nested;
  heard->onMbo = [&] { nested = messageOf([&] { sa->handleAttrDeserialization(261, {}, 4, nullptr); }); };
  send(261, [](Ptr<Out> const& o) { o << 1u; });
  EXPECT_EQ(nested, "entity reactor is already active");
  EXPECT_EQ(slot->mboDevice(), MboDevice::finisarFBOxD1xSL1Lxx);
  EXPECT_EQ(rx.sentBack(), 0u);
  EXPECT_FALSE(sa->flag(StreamAdapter::kSuppressEchoBit));
}

class SlotInboundEchoAttached : public SlotInbound {
 protected:
  SlotInboundEchoAttached() : SlotInbound(Flags(1u << StreamAdapter::kSuppressEchoBit)) {}
};

// An adapter attached with suppressEcho among its flags still takes the
// peer's records, and leaves the bit clear afterwards so that local
// changes are written again.
TEST_F(SlotInboundEchoAttached, TakesPeerRecordsAndThenWritesLocalChanges) {
  send(261, [](Ptr<Out> const& o) { o << 2u; });
  EXPECT_EQ(slot->mboDevice(), MboDevice::finisar300m);
  EXPECT_EQ(rx.sentBack(), 0u);
  EXPECT_FALSE(sa->flag(StreamAdapter::kSuppressEchoBit));
  slot->mboDeviceIs(MboDevice::avagoAFBR81RxyZ_AFBR82RxyZ);
  EXPECT_GT(rx.sentBack(), 0u);
}

class SlotInboundReadOnlyPeer : public SlotInbound {
 protected:
  SlotInboundReadOnlyPeer() : SlotInbound(Flags(1u << StreamAdapter::kCheckPeerWritableBit)) {}
};

TEST_F(SlotInboundReadOnlyPeer, WritesArePassedOnlyWhenTheRuntimeAllowsThem) {
  using A = Demuxer::Answer;
  struct Case {
    A remoteOk, writable;
    bool applied;
  };
  Case const cases[] = {{A::no, A::no, false}, {A::yes, A::no, true}, {A::no, A::yes, true}};
  unsigned value = 0;
  for (Case const& c : cases) {
    rx.demux().settings().readOnlyRemoteOk = c.remoteOk;
    rx.demux().settings().convertedToWritable = c.writable;
    ++value;
    wire.rec(kPeerId, 261, [value](Ptr<Out> const& o) { o << value; });
    std::string const refused = messageOf([&] { deliver(); });
    if (c.applied) {
      EXPECT_EQ(refused, "");
      EXPECT_EQ(static_cast<unsigned>(slot->mboDevice()), value);
    } else {
      EXPECT_EQ(refused, "write-update from readonly proxy: " + slot->fullName().str() + " peerName: peerA");
      EXPECT_NE(static_cast<unsigned>(slot->mboDevice()), value);
    }
    EXPECT_FALSE(sa->flag(StreamAdapter::kSuppressEchoBit));
  }
}

// --- re-announce mode ----------------------------------------------------------

TEST_F(SlotInbound, ReannounceWritesTheSlotsOwnValueAndChangesNothing) {
  slot->mboDeviceIs(MboDevice::finisar300m);
  rx.sentBack();
  heard->take();
  sa->handleAttrDeserialization(261, {}, 4, input([](Ptr<Out> const& o) { o << 1u; }));
  EXPECT_EQ(slot->mboDevice(), MboDevice::finisar300m);
  EXPECT_THAT(heard->take(), IsEmpty());
  std::vector<unsigned char> const back = rx.out()->takeClosed();
  std::vector<Kiv::NboAttrLog::Frame> const frames = Kiv::NboAttrLog::readFrames(back);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].header.attrId, 261);
  EXPECT_THAT(frames[0].payload, ElementsAre(0, 0, 0, 2));

  // A string record in re-announce mode reads nothing.
  Ptr<Kiv::NboAttrLog::In> piece = input(whole("ignored"));
  sa->handleAttrDeserialization(260, {}, static_cast<unsigned>(piece->size()), piece);
  EXPECT_EQ(piece->position(), 0u);
  EXPECT_EQ(slot->derivedName(), "");
}

// --- collections -------------------------------------------------------------------

TEST_F(SlotInbound, EntriesAndRemovalsReachTheCollections) {
  auto key = [](unsigned char k) { return [k](Ptr<Out> const& o) { o << k; }; };
  send(262,
       [](Ptr<Out> const& o) { o << static_cast<unsigned char>(1) << static_cast<unsigned char>(0x50); });
  send(267, [](Ptr<Out> const& o) { o << LaneId(11) << ChannelDesc(23, 1); });
  send(268, [](Ptr<Out> const& o) { o << static_cast<unsigned char>(2) << 1.5f; });
  send(269, [](Ptr<Out> const& o) { o << static_cast<unsigned char>(3) << -2.25f; });
  EXPECT_EQ(slot->smbusDeviceId(1), Hardware::SmbusDeviceId(0x50));
  EXPECT_EQ(slot->laneToChannelMapping(LaneId(11)), ChannelDesc(23, 1));
  EXPECT_EQ(slot->scaledXcvrRxTraceLength(2), 1.5f);
  EXPECT_EQ(slot->scaledXcvrTxTraceLength(3), -2.25f);
  EXPECT_THAT(heard->take(), ElementsAre("smbusDeviceId 1", "lane 11", "rx 2", "tx 3"));

  send(-262, key(1));
  send(-267, key(11));
  send(-268, key(2));
  send(-269, key(3));
  EXPECT_EQ(slot->smbusDeviceIdMap().members(), 0u);
  EXPECT_EQ(slot->laneToChannelMappingMap().members(), 0u);
  EXPECT_EQ(slot->scaledXcvrRxTraceLengthMap().members(), 0u);
  EXPECT_EQ(slot->scaledXcvrTxTraceLengthMap().members(), 0u);
  EXPECT_THAT(heard->take(), ElementsAre("smbusDeviceId 1", "lane 11", "rx 2", "tx 3"));
  EXPECT_EQ(rx.sentBack(), 0u);
}

TEST_F(SlotInbound, Lane12IsRefusedInBothModes) {
  slot->laneToChannelMappingIs(LaneId(3), ChannelDesc(1, 2));
  heard->take();
  rx.sentBack();
  auto lane12 = [](Ptr<Out> const& o) {
    o << static_cast<unsigned char>(12) << static_cast<unsigned char>(1) << static_cast<unsigned char>(2);
  };
  char const* const refusal = "LaneId::value < 0 or > 11 not allowed";
  for (AttributeId id : {267, -267}) {
    wire.rec(kPeerId, id, lane12);
    EXPECT_EQ(messageOf([&] { deliver(); }), refusal);
    EXPECT_EQ(messageOf([&] { sa->handleAttrDeserialization(id, {}, 3, input(lane12)); }), refusal);
  }
  EXPECT_EQ(slot->laneToChannelMappingMap().members(), 1u);
  EXPECT_THAT(heard->take(), IsEmpty());
  EXPECT_EQ(rx.sentBack(), 0u);
}

TEST_F(SlotInbound, PortReferencesResolveThroughTheDemultiplexer) {
  Ptr<Inventory::Port> port = Kiv::make<Inventory::Port>(Kiv::Name("et1"));
  rx.attach<Kiv::Entity::KivNboAttrLogSa>(port, kOtherId);
  send(265, [](Ptr<Out> const& o) { o << 4u << kOtherId; });
  EXPECT_EQ(slot->port(4), port);

  // A reference to an entity that is no port is refused; the entry stays.
  wire.rec(kPeerId, 265, [](Ptr<Out> const& o) { o << 4u << kPeerId; });
  EXPECT_EQ(messageOf([&] { deliver(); }), "Entity is the wrong type");
  EXPECT_EQ(slot->port(4), port);

  // A reference to nothing removes the entry.
  send(265, [](Ptr<Out> const& o) { o << 4u << EntityId(); });
  EXPECT_EQ(slot->port(4), nullptr);
  EXPECT_THAT(heard->take(), ElementsAre("port 4", "port 4"));
}

// --- strings ----------------------------------------------------------------------

TEST_F(SlotInbound, StringPiecesAreJoinedInTheInboundFlow) {
  send(260, firstPiece(6, "abc"));
  EXPECT_EQ(slot->derivedName(), "");
  ASSERT_TRUE(rx.demux().flowIn(kPeerId));
  EXPECT_THAT(heard->take(), IsEmpty());
  send(260, laterPiece(3, "def"));
  EXPECT_EQ(slot->derivedName(), "abcdef");
  EXPECT_FALSE(rx.demux().flowIn(kPeerId));
  EXPECT_THAT(heard->take(), ElementsAre("derivedName"));

  // An empty payload is the empty value, at once.
  wire.empty(kPeerId, 260);
  deliver();
  EXPECT_EQ(slot->derivedName(), "");
  EXPECT_FALSE(rx.demux().flowIn(kPeerId));
}

// The peer starts a new value, empty, while pieces of an older one were
// still arriving: the empty value is applied, not held as one more piece.
TEST_F(SlotInbound, AnEmptyValueEndsAPartialOne) {
  slot->derivedNameIs("old");
  send(260, firstPiece(6, "abc"));
  wire.empty(kPeerId, 260);
  deliver();
  EXPECT_EQ(slot->derivedName(), "");
  EXPECT_FALSE(rx.demux().flowIn(kPeerId));
}

// A peer that starts over (a reconnect) sends a first piece again: the
// value restarts from it.
TEST_F(SlotInbound, AFirstPieceRestartsAPartialValue) {
  send(260, firstPiece(6, "abc"));
  send(260, firstPiece(4, "wx"));
  send(260, laterPiece(2, "yz"));
  EXPECT_EQ(slot->derivedName(), "wxyz");
  EXPECT_FALSE(rx.demux().flowIn(kPeerId));
}

TEST_F(SlotInbound, APieceThatContinuesNothingIsRefused) {
  slot->derivedNameIs("kept");
  wire.rec(kPeerId, 260, laterPiece(3, "def"));
  EXPECT_THAT(messageOf([&] { deliver(); }), ::testing::Not(IsEmpty()));
  EXPECT_EQ(slot->derivedName(), "kept");

  // A later piece at the wrong offset leaves the partial value in place.
  send(260, firstPiece(6, "abc"));
  wire.rec(kPeerId, 260, laterPiece(4, "ef"));
  EXPECT_THAT(messageOf([&] { deliver(); }), ::testing::Not(IsEmpty()));
  send(260, laterPiece(3, "def"));
  EXPECT_EQ(slot->derivedName(), "abcdef");
}

// A string that completes while a collection's resynchronising transaction
// is open on the same entity leaves the transaction working: entries sent
// again survive its end, the others go.
TEST_F(SlotInbound, AStringInsideACollectionTransaction) {
  slot->smbusDeviceIdIs(1, Hardware::SmbusDeviceId(1));
  slot->smbusDeviceIdIs(2, Hardware::SmbusDeviceId(2));
  heard->take();
  rx.sentBack();
  wire.marker(kPeerId, 262, StreamAdapter::begin);
  wire.rec(kPeerId, 260, whole("named"));
  wire.rec(kPeerId, 262,
           [](Ptr<Out> const& o) { o << static_cast<unsigned char>(1) << static_cast<unsigned char>(1); });
  wire.marker(kPeerId, 262, StreamAdapter::end);
  deliver();
  EXPECT_EQ(slot->derivedName(), "named");
  EXPECT_EQ(slot->smbusDeviceId(1), Hardware::SmbusDeviceId(1));
  EXPECT_EQ(slot->smbusDeviceIdMap().members(), 1u);
  EXPECT_THAT(heard->take(), ElementsAre("derivedName", "smbusDeviceId 2"));
  EXPECT_EQ(rx.sentBack(), 0u);
}

// --- the transceiver child and the selector record ----------------------------------

TEST_F(SlotInbound, AChildRecordCreatesTheTransceiverUnderThePeersId) {
  send(
      264, [](Ptr<Out> const& o) { o << SlotId(3) << kChildId; }, Kiv::NboAttrLog::kChildRecordCode);
  ASSERT_TRUE(slot->xcvr());
  EXPECT_EQ(slot->xcvr()->slotId(), SlotId(3));
  ASSERT_TRUE(rx.demux().reactor(kChildId));
  EXPECT_EQ(rx.demux().reactor(kChildId)->kivNotifierEntity(), slot->xcvr().ptr());
  EXPECT_THAT(heard->take(), ElementsAre("xcvr @8193"));
  EXPECT_EQ(rx.sentBack(), 0u);

  // The child's own records now reach it.
  wire.rec(kChildId, 515, whole("eeprom"));
  deliver();
  EXPECT_EQ(slot->xcvr()->idEepromContents(), "eeprom");

  send(-264, [](Ptr<Out> const&) {});
  EXPECT_FALSE(slot->xcvr());
  EXPECT_THAT(heard->take(), ElementsAre("xcvr"));
}

TEST_F(SlotInbound, TheEphemeralCheckDecidesForAnExistingTransceiver) {
  for (bool ephemeral : {false, true}) {
    SCOPED_TRACE(ephemeral);
    send(
        264, [](Ptr<Out> const& o) { o << SlotId(3) << kChildId; }, Kiv::NboAttrLog::kChildRecordCode);
    Ptr<Xcvr> const before = slot->xcvr();
    heard->take();
    rx.demux().settings().ephemeralEntityDeletion = ephemeral;
    std::uint64_t const checks = rx.demux().counters().ephemeralChecks;
    send(
        264, [](Ptr<Out> const& o) { o << SlotId(3) << kChildId; }, Kiv::NboAttrLog::kChildRecordCode);
    EXPECT_EQ(rx.demux().counters().ephemeralChecks, checks + 1);
    EXPECT_EQ(slot->xcvr() != before, ephemeral);
    // The re-creation runs under the peer's id like the creation.
    std::vector<std::string> const expected =
        ephemeral ? std::vector<std::string>{"xcvr", "xcvr @8193"} : std::vector<std::string>{};
    EXPECT_EQ(heard->take(), expected);
    EXPECT_EQ(rx.demux().reactor(kChildId)->kivNotifierEntity(), slot->xcvr().ptr());
    EXPECT_EQ(rx.sentBack(), 0u);
  }
}

TEST_F(SlotInbound, AChildThatCannotBeBoundIsNotCreatedSilently) {
  // An unassigned id: refused before anything changes.
  wire.rec(
      kPeerId, 264, [](Ptr<Out> const& o) { o << SlotId(3) << EntityId(2); },
      Kiv::NboAttrLog::kChildRecordCode);
  EXPECT_THAT(messageOf([&] { deliver(); }), ::testing::HasSubstr("not assigned"));
  EXPECT_FALSE(slot->xcvr());
  EXPECT_THAT(heard->take(), IsEmpty());

  // An id another entity (still in its tree) holds: the failure is
  // reported, not swallowed.
  Ptr<Kiv::Dir> ports = Kiv::make<Kiv::Dir>(Kiv::Name("ports"));
  Ptr<Inventory::Port> other = Kiv::make<Inventory::Port>(Kiv::Name("et9"));
  ports->entryIs(other);
  rx.attach<Kiv::Entity::KivNboAttrLogSa>(other, kOtherId);
  wire.rec(
      kPeerId, 264, [](Ptr<Out> const& o) { o << SlotId(3) << kOtherId; }, Kiv::NboAttrLog::kChildRecordCode);
  EXPECT_THAT(messageOf([&] { deliver(); }), ::testing::Not(IsEmpty()));
  EXPECT_EQ(rx.demux().reactor(kOtherId)->kivNotifierEntity(), other.ptr());

  // An echo that binds nothing (the adapter muted): reported too.
  slot->xcvrDel();
  sa->flagIs(StreamAdapter::kMutedBit, true);
  wire.rec(
      kPeerId, 264, [](Ptr<Out> const& o) { o << SlotId(3) << kChildId; }, Kiv::NboAttrLog::kChildRecordCode);
  EXPECT_THAT(messageOf([&] { deliver(); }), ::testing::HasSubstr("could not be bound to entity id 8193"));
  sa->flagIs(StreamAdapter::kMutedBit, false);
}

// A selector record: u16 listLength, u16 recordSize, the identifiers; for
// a present child a 32-bit value, then the child's payload; the child's
// entity id follows recordSize bytes after the payload's start.
auto selectorRecord(std::vector<AttributeId> listed, std::uint16_t recordSize, std::uint16_t pad,
                    EntityId child, std::uint16_t listLength = 0) {
  return [=](Ptr<Out> const& o) {
    o->putU16(listLength ? listLength : static_cast<std::uint16_t>(4 + 4 * listed.size()));
    o->putU16(recordSize);
    for (AttributeId id : listed) o << id;
    o << 0xdeadbeefu << SlotId(3);
    for (std::uint16_t i = 0; i < pad; ++i) o << static_cast<unsigned char>(0xee);
    o << child;
  };
}

TEST_F(SlotInbound, ASelectorRecordListingTheChildIsDecodedAsTheChild) {
  // listLength 12, the value 4, slotId 4, 3 bytes of padding: the id at 23.
  send(144, selectorRecord({300, 264}, 23, 3, kChildId));
  ASSERT_TRUE(slot->xcvr());
  EXPECT_EQ(rx.demux().reactor(kChildId)->kivNotifierEntity(), slot->xcvr().ptr());
  EXPECT_EQ(rx.demux().counters().baseRecords, 0u);

  send(-144, [](Ptr<Out> const& o) {
    o->putU16(8);
    o->putU16(0);
    o << -264;
  });
  EXPECT_FALSE(slot->xcvr());
}

// Either sign reaches the base with the input where the record began: no
// value is read and discarded for one sign and not the other.
TEST_F(SlotInbound, ASelectorRecordListingNoChildGoesToTheRuntimeBase) {
  for (AttributeId id : {144, -144}) {
    SCOPED_TRACE(id);
    send(id, selectorRecord({300, 301}, 0, 0, kChildId));
    Ptr<Kiv::NboAttrLog::In> in = input(selectorRecord({300, 301}, 0, 0, kChildId));
    sa->handleAttrDeserialization(id, {}, static_cast<unsigned>(in->size()), in);
    EXPECT_EQ(in->position(), 0u);
  }
  EXPECT_EQ(rx.demux().counters().baseRecords, 4u);
  EXPECT_FALSE(slot->xcvr());
}

// A size that would take the input backwards, or a list that does not
// end on an identifier, is refused by name rather than skipped as a huge
// unsigned count.
TEST_F(SlotInbound, MalformedSelectorRecordsAreRefused) {
  struct Case {
    char const* what;
    std::function<void(Ptr<Out> const&)> payload;
    char const* refusal;  // a part of the message
  };
  Case const cases[] = {
      {"list length not 4 + 4k", selectorRecord({264}, 0, 0, kChildId, 6), "is not 4 + 4k"},
      {"list length below its own fields", selectorRecord({264}, 0, 0, kChildId, 2), "is not 4 + 4k"},
      {"list longer than the payload", selectorRecord({300}, 0, 0, kChildId, 400), ""},
      {"recordSize behind what was read", selectorRecord({264}, 9, 0, kChildId), "lies before"},
      {"recordSize past the payload", selectorRecord({264}, 400, 0, kChildId), ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    wire.rec(kPeerId, 144, c.payload);
    std::string const message = messageOf([&] { deliver(); });
    EXPECT_THAT(message, ::testing::Not(IsEmpty()));
    EXPECT_THAT(message, ::testing::HasSubstr(c.refusal));
    EXPECT_FALSE(slot->xcvr());
  }
  EXPECT_EQ(rx.sentBack(), 0u);
}

// --- the sync-mode record and the runtime base ----------------------------------------

TEST_F(SlotInbound, TheSyncModeReachesEveryAdapterOfTheSlotUnderItsId) {
  Receiver second;
  Ptr<SlotSa> sa2 = second.attach<SlotSa>(slot, kPeerId);
  Receiver third;
  Ptr<Slot> stranger = Kiv::make<Slot>(SlotId(6), "cfp2");
  Ptr<SlotSa> sa3 = third.attach<SlotSa>(stranger, kPeerId);
  send(135, [](Ptr<Out> const& o) { o << 2u; });
  EXPECT_EQ(sa->syncMode(), StreamAdapter::syncModeTransaction);
  EXPECT_EQ(sa2->syncMode(), StreamAdapter::syncModeTransaction);
  EXPECT_EQ(sa3->syncMode(), StreamAdapter::syncModeNone);
  EXPECT_FALSE(sa2->flag(StreamAdapter::kMutedBit));

  wire.rec(kPeerId, 135, [](Ptr<Out> const& o) { o << 7u; });
  EXPECT_THAT(messageOf([&] { deliver(); }), ::testing::Not(IsEmpty()));
  EXPECT_EQ(sa->syncMode(), StreamAdapter::syncModeTransaction);
}

TEST_F(SlotInbound, OtherIdentifiersGoToTheRuntimeBase) {
  send(258, [](Ptr<Out> const& o) { o << 9u; });
  send(259, whole("other"));
  send(-261, [](Ptr<Out> const& o) { o << 1u; });
  EXPECT_EQ(rx.demux().counters().baseRecords, 3u);
  EXPECT_EQ(slot->slotId(), SlotId(5));
  EXPECT_EQ(slot->mboDevice(), MboDevice::avagoAFBR81RxyZ_AFBR82RxyZ);
  EXPECT_THAT(heard->take(), IsEmpty());
}

}  // namespace
