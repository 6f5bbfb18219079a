// The transceiver's inbound decoder, fed real frames: its thirteen strings
// (pieces of one never joined to another's), the inherited scalars with
// the unknown requirement, deviation entries across a resynchronising
// transaction, the component child, the selector record and the
// identifiers left to the runtime base.
#include <Inventory/BaseTypes.h>
#include <Inventory/FruBase.h>
#include <Inventory/Requirement.h>
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/Xcvr.h>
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
using Inventory::Xcvr::Slot;
using Inventory::Xcvr::Xcvr;
using Kiv::StreamAdapter;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using XcvrSa = Xcvr::KivNboAttrLogSa;

// Logs each overridden callback as text in arrival order, so one ElementsAre checks both which
// notifications came and their order. An attribute without an override here, such as uNum or
// vendorType, changes without leaving an event.
class Heard : public Xcvr::Notifiee {
 public:
  std::vector<std::string> events;
  void onDescription() override { events.push_back("description"); }
  void onModelName() override { events.push_back("modelName"); }
  void onRequirement() override { events.push_back("requirement"); }
  void onDeviation(Kiv::String8 key) override { events.push_back("deviation " + key.str()); }
  void onComponent() override { events.push_back("component"); }
  void onIdEepromContents() override { events.push_back("idEepromContents"); }
  // Empties the log as it returns it, so each expectation covers just the events since the
  // previous take().
  std::vector<std::string> take() { return std::exchange(events, {}); }
};

class XcvrInbound : public ::testing::Test {
 protected:
  // slot is declared before xcvr and xcvr before sa, and members are initialised in that order, so
  // each initialiser finds what it uses already built. The dropped sentBack() result keeps
  // anything caused by attaching out of the tests' later comparisons with 0.
  XcvrInbound() : xcvr(slot->xcvrIs(SlotId(3))), sa(rx.attach<XcvrSa>(xcvr, kPeerId)) {
    heard->notifierIs(xcvr);
    heard->isRegisteredNotifieeIs(true);
    rx.sentBack();
  }

  // Queues one record for the transceiver and delivers it at once. A negative id is a removal;
  // childCode stays 0 except for records that announce a child entity.
  template <class F>
  void send(AttributeId id, F&& payload, std::uint32_t childCode = 0) {
    wire.rec(kPeerId, id, std::forward<F>(payload), childCode);
    rx.deliver(wire);
  }
  // Like send(), but for a record that should be refused: it returns the failure's text. The
  // record is built outside the lambda, so only the delivery can supply that text.
  template <class F>
  std::string refusal(AttributeId id, F&& payload, std::uint32_t childCode = 0) {
    wire.rec(kPeerId, id, std::forward<F>(payload), childCode);
    return messageOf([&] { rx.deliver(wire); });
  }

  Receiver rx;
  Wire wire;
  Ptr<Slot> slot = Kiv::make<Slot>(SlotId(3), "qsfp");
  Ptr<Xcvr> xcvr;
  Ptr<XcvrSa> sa;
  Ptr<Heard> heard = Kiv::make<Heard>();
};

// Each value contains its own identifier, for example "value of 258", so a string stored under the
// wrong attribute fails the comparison in its row.
TEST_F(XcvrInbound, EveryStringAttributeIsApplied) {
  struct Row {
    AttributeId id;
    std::function<Kiv::String8()> read;
  };
  Row const rows[] = {
      {258, [&] { return xcvr->description(); }},
      {259, [&] { return xcvr->modelName(); }},
      {260, [&] { return xcvr->vendorType(); }},
      {261, [&] { return xcvr->hardwareRev(); }},
      {262, [&] { return xcvr->firmwareRev(); }},
      {263, [&] { return xcvr->serialNum(); }},
      {264, [&] { return xcvr->mfgName(); }},
      {265, [&] { return xcvr->mfgDate(); }},
      {266, [&] { return xcvr->api(); }},
      {386, [&] { return xcvr->kvn(); }},
      {390, [&] { return xcvr->sliceId(); }},
      {515, [&] { return xcvr->idEepromContents(); }},
      {516, [&] { return xcvr->idEepromEncoding(); }},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.id);
    std::string const value = "value of " + std::to_string(row.id);
    send(row.id, whole(value));
    EXPECT_EQ(row.read(), Kiv::String8(value));
  }
  EXPECT_EQ(rx.sentBack(), 0u);
  // Whole values leave no inbound flow behind; one is needed only while a string is still in
  // pieces.
  EXPECT_FALSE(rx.demux().flowIn(kPeerId));
}

TEST_F(XcvrInbound, ADescriptionInTwoPiecesThenAModelNameInOne) {
  // The first piece gives the total, 8, and carries 4 characters; the later one resumes at offset
  // 4, and 4 + 4 = 8 completes the value. Until then the getter still returns the old value and
  // nothing is notified.
  send(258, firstPiece(8, "long"));
  EXPECT_EQ(xcvr->description(), "");
  send(258, laterPiece(4, "desc"));
  EXPECT_EQ(xcvr->description(), "longdesc");
  send(259, whole("M1"));
  EXPECT_EQ(xcvr->modelName(), "M1");
  EXPECT_THAT(heard->take(), ElementsAre("description", "modelName"));
}

// A piece of another string while the description is pending is never
// joined to the description's partial text.
TEST_F(XcvrInbound, APieceOfAnotherStringKeepsItsOwnValue) {
  send(258, firstPiece(8, "long"));
  // The whole model name is applied at once, although 258 still waits for its second half, and the
  // partial description survives it. That is why modelName comes first in the events below.
  send(259, whole("M1"));
  EXPECT_EQ(xcvr->modelName(), "M1");
  EXPECT_EQ(xcvr->description(), "");
  send(258, laterPiece(4, "desc"));
  EXPECT_EQ(xcvr->description(), "longdesc");
  EXPECT_THAT(heard->take(), ElementsAre("modelName", "description"));

  // A value of another string that arrives in pieces itself takes the
  // flow's place; the abandoned value's later piece is then refused.
  send(258, firstPiece(8, "long"));
  // Two of four characters, so this value needs a flow of its own; the next piece resumes at
  // offset 2 and completes "M2xy".
  send(259, firstPiece(4, "M2"));
  send(259, laterPiece(2, "xy"));
  EXPECT_EQ(xcvr->modelName(), "M2xy");
  // Only the fact of a refusal is checked, not its wording. The description keeps the value
  // completed earlier.
  EXPECT_THAT(refusal(258, laterPiece(4, "desc")), ::testing::Not(IsEmpty()));
  EXPECT_EQ(xcvr->description(), "longdesc");
}

TEST_F(XcvrInbound, InheritedScalarsAndAnUnknownRequirement) {
  send(267, [](Ptr<Out> const& o) { o << 2u; });
  EXPECT_EQ(xcvr->requirement(), Inventory::optional);
  EXPECT_EQ(rx.demux().unknownEnums(), 0u);
  // 9 is not a known requirement, yet it is stored as it came and notified like any other; the
  // only difference is the unknownEnums count, which goes from 0 to 1.
  send(267, [](Ptr<Out> const& o) { o << 9u; });
  EXPECT_EQ(static_cast<unsigned>(xcvr->requirement()), 9u);
  EXPECT_EQ(rx.demux().unknownEnums(), 1u);
  EXPECT_THAT(heard->take(), ElementsAre("requirement", "requirement"));

  // The casts matter because the type streamed decides how many bytes are written. 513 is 0x0201,
  // so swapped bytes would read back as 258; the generation id below likewise has four different
  // bytes.
  send(268, [](Ptr<Out> const& o) { o << static_cast<unsigned short>(513); });
  send(389, [](Ptr<Out> const& o) { o << static_cast<unsigned short>(7); });
  send(391, [](Ptr<Out> const& o) { o << true; });
  send(392, [](Ptr<Out> const& o) { o << 0x01020304u; });
  EXPECT_EQ(xcvr->uNum(), 513);
  EXPECT_EQ(xcvr->managingCellId(), Cell::CellId(7));
  EXPECT_TRUE(xcvr->valid());
  EXPECT_EQ(xcvr->generationId(), Fru::GenerationId(0x01020304u));
  EXPECT_EQ(rx.sentBack(), 0u);
}

// Entries sent again between the begin and end markers are kept, and those not sent again are
// removed at the end. Here two entries become one, and only the removed one is notified, because
// "kept" arrives with the value it already had.
TEST_F(XcvrInbound, DeviationEntriesSentAgainSurviveAResynchronisation) {
  auto entry = [](char const* key, bool v) {
    return [key, v](Ptr<Out> const& o) { o << Kiv::String8(key) << v; };
  };
  send(387, entry("kept", true));
  send(387, entry("dropped", true));
  EXPECT_TRUE(xcvr->deviation("kept"));
  heard->take();
  wire.marker(kPeerId, 387, StreamAdapter::begin);
  wire.rec(kPeerId, 387, entry("kept", true));
  wire.marker(kPeerId, 387, StreamAdapter::end);
  rx.deliver(wire);
  EXPECT_TRUE(xcvr->deviation("kept"));
  EXPECT_EQ(xcvr->deviations(), 1u);
  EXPECT_THAT(heard->take(), ElementsAre("deviation dropped"));

  // A removal carries the key alone, without the bool.
  send(-387, [](Ptr<Out> const& o) { o << Kiv::String8("kept"); });
  EXPECT_EQ(xcvr->deviations(), 0u);
  EXPECT_EQ(rx.sentBack(), 0u);
}

// Adds a directory attached under kOtherId, since a component record names its directory by entity
// id and that id must resolve on this side.
class XcvrInboundComponent : public XcvrInbound {
 protected:
  XcvrInboundComponent() { rx.attach<Kiv::Entity::KivNboAttrLogSa>(dir, kOtherId); }

  // The payload order is the component's name, the id of its directory, then the id under which
  // the component itself is to be bound.
  static auto component(char const* name, EntityId dirId, EntityId child) {
    return [name, dirId, child](Ptr<Out> const& o) { o << Kiv::String8(name) << dirId << child; };
  }

  Ptr<Kiv::Dir> dir = Kiv::make<Kiv::Dir>(Kiv::Name("cells"));
};

TEST_F(XcvrInboundComponent, AComponentRecordCreatesTheComponentUnderThePeersId) {
  send(388, component("optics", kOtherId, kChildId), Kiv::NboAttrLog::kChildRecordCode);
  ASSERT_TRUE(xcvr->component());
  EXPECT_EQ(xcvr->component()->name(), Kiv::Name("optics"));
  EXPECT_EQ(xcvr->componentDir(), dir.ptr());
  EXPECT_EQ(rx.demux().reactor(kChildId)->kivNotifierEntity(), xcvr->component().ptr());
  EXPECT_THAT(heard->take(), ElementsAre("component"));
  EXPECT_EQ(rx.sentBack(), 0u);

  // A directory reference to an entity of another type is refused.
  EXPECT_EQ(refusal(388, component("other", kPeerId, kChildId), Kiv::NboAttrLog::kChildRecordCode),
            "Entity is the wrong type");
  EXPECT_EQ(xcvr->component()->name(), Kiv::Name("optics"));

  // There is a single component, so its removal needs no key and the payload is empty.
  send(-388, [](Ptr<Out> const&) {});
  EXPECT_FALSE(xcvr->component());
}

// The same record is sent twice. With the setting off, the second one binds the existing component
// again and notifies nothing; with it on, the component is replaced and two events are heard.
TEST_F(XcvrInboundComponent, TheEphemeralCheckDecidesForAnExistingComponent) {
  for (bool ephemeral : {false, true}) {
    SCOPED_TRACE(ephemeral);
    send(388, component("optics", kOtherId, kChildId), Kiv::NboAttrLog::kChildRecordCode);
    // Holding a reference keeps the old component alive, so a replacement cannot reuse its address
    // and pass for the same object.
    Kiv::Ptr<Kiv::Entity> const before = xcvr->component();
    heard->take();
    // Set only after the first send, so in each round just the second record meets the new
    // setting. In the second round the first record still finds the setting off.
    rx.demux().settings().ephemeralEntityDeletion = ephemeral;
    send(388, component("optics", kOtherId, kChildId), Kiv::NboAttrLog::kChildRecordCode);
    EXPECT_EQ(xcvr->component() != before, ephemeral);
    EXPECT_EQ(heard->take().size(), ephemeral ? 2u : 0u);
    EXPECT_EQ(rx.demux().reactor(kChildId)->kivNotifierEntity(), xcvr->component().ptr());
    EXPECT_EQ(rx.sentBack(), 0u);
  }
}

TEST_F(XcvrInboundComponent, SelectorRecordsLookForTheComponent) {
  // listLength 8 (one identifier), the value, then the component's payload.
  send(144, [](Ptr<Out> const& o) {
    // The list length counts the two 16-bit fields as well as the identifier: 2 + 2 + 4 = 8. The
    // record size is left at 0 here.
    o->putU16(8);
    o->putU16(0);
    o << 388 << 0u << Kiv::String8("optics") << kOtherId << kChildId;
  });
  ASSERT_TRUE(xcvr->component());
  EXPECT_EQ(rx.demux().reactor(kChildId)->kivNotifierEntity(), xcvr->component().ptr());

  // A list naming the slot's child identifier names nothing here.
  send(144, [](Ptr<Out> const& o) {
    o->putU16(8);
    o->putU16(0);
    o << 258 << 0u;
  });
  // Only the second record was passed to the base; the one naming 388 was decoded by the
  // transceiver's own adapter.
  EXPECT_EQ(rx.demux().counters().baseRecords, 1u);
}

TEST_F(XcvrInbound, TheSlotIdAndUnknownIdentifiersGoToTheRuntimeBase) {
  // The slot id is fixed when the slot creates the transceiver, so a 9 from the peer leaves it at
  // 3. The removal of a plain string and the unknown 600 are also counted by the base and change
  // nothing.
  send(514, [](Ptr<Out> const& o) { o << SlotId(9); });
  send(-259, [](Ptr<Out> const&) {});
  send(600, [](Ptr<Out> const&) {});
  EXPECT_EQ(rx.demux().counters().baseRecords, 3u);
  EXPECT_EQ(xcvr->slotId(), SlotId(3));
  EXPECT_THAT(heard->take(), IsEmpty());
}

}  // namespace
