// The decision procedure of a change callback, checked exhaustively: every
// combination of the flags it reads, the runtime's answers (through the
// demultiplexer's settings), the log's room and whether the adapter has a
// flow, for a scalar (mboDevice) and for a keyed entry
// (laneToChannelMapping).  Each combination is checked against the
// procedure written out once below, independently of the adapters' code,
// so that any shortcut the record path takes must reach the same outcome:
// the same record or none, the same dirty bit or key, the same flow, the
// same echo flag, the same refusal.

#include <Kiv/Exception.h>

#include <string>

#include "attrlog_fixture.h"

namespace attrlog_test {
namespace {

using Answer = Kiv::NboAttrLog::Demuxer::Answer;

// One combination of everything the procedure reads.
struct Inputs {
  bool muted, echo, off5, off8, notLive, checkWritable, readOnly, throwReadOnly, room, direct, servicing,
      defer, hasFlow;
  Answer immediate;

  static constexpr unsigned kCombinations = (1u << 13) * 3;
  static Inputs of(unsigned i) {
    auto bit = [&](int k) { return ((i >> k) & 1u) != 0; };
    return {bit(0), bit(1), bit(2), bit(3),  bit(4),  bit(5),  bit(6),
            bit(7), bit(8), bit(9), bit(10), bit(11), bit(12), static_cast<Answer>(i >> 13)};
  }
  std::string describe() const {
    std::string s;
    auto add = [&](bool b, char const* n) {
      if (b) s += std::string(n) + " ";
    };
    add(muted, "muted");
    add(echo, "echo");
    add(off5, "off5");
    add(off8, "off8");
    add(notLive, "notLive");
    add(checkWritable, "checkWritable");
    add(readOnly, "readOnly");
    add(throwReadOnly, "throwReadOnly");
    add(room, "room");
    add(direct, "direct");
    add(servicing, "servicing");
    add(defer, "defer");
    add(hasFlow, "hasFlow");
    s += "immediate=" + std::to_string(static_cast<int>(immediate));
    return s;
  }
};

// What one change leaves behind.
struct Result {
  bool refused = false;      // the read-only refusal reached the mutator's caller
  bool written = false;      // one record of the attribute is in the log
  bool flow = false;         // the adapter has a flow afterwards
  bool owed = false;         // the change is owed in it (dirty bit or key)
  bool flowAttrSet = false;  // the flow's current attribute is the change's
  bool echo = false;         // suppressEcho afterwards
  bool operator==(Result const&) const = default;
};

std::string str(Result const& r) {
  return std::string("refused=") + (r.refused ? "1" : "0") + " written=" + (r.written ? "1" : "0") +
         " flow=" + (r.flow ? "1" : "0") + " owed=" + (r.owed ? "1" : "0") +
         " flowAttr=" + (r.flowAttrSet ? "1" : "0") + " echo=" + (r.echo ? "1" : "0");
}

bool decide(Answer a, bool byDefault) { return a == Answer::byDefault ? byDefault : a == Answer::yes; }

// The procedure: the gate, then the route.  `keyed` entries ask the
// runtime without a short buffer and need the room themselves.  The flow
// given beforehand owes the change already, so that a write now visibly
// clears it.
Result expected(Inputs const& in, bool keyed) {
  Result r;
  r.flow = in.hasFlow;
  r.owed = in.hasFlow;
  r.echo = in.echo;
  if (in.muted) return r;  // untouched, the echo flag included
  r.echo = false;          // every later way out clears it
  if (in.off5 || in.off8 || in.notLive || in.echo) return r;
  if (in.checkWritable && in.readOnly && in.throwReadOnly) {
    r.refused = true;
    return r;
  }
  bool now;
  if (!in.direct) {
    now = keyed ? decide(in.immediate, true) && in.room : decide(in.immediate, in.room);
  } else {
    now = in.servicing || (in.room && !in.defer);
  }
  if (now) {
    r.written = true;
    r.owed = false;
    return r;
  }
  r.flow = true;  // the runtime's flow, or one made for the change
  r.owed = true;
  r.flowAttrSet = in.direct;
  return r;
}

class Decision : public AttrLogTest {
 protected:
  Ptr<SlotDir> dir = slotDirFactory(Kiv::Name("dir"));
  Ptr<Slot> slot = dir->xcvrSlotIs(Inventory::SlotId(5), String8("qsfp"));
  Slot::KivNboAttrLogSa* sa = nullptr;
  using Flow = Slot::KivNboAttrLogSa::FlowOut;
  LaneId const kLane = LaneId(4);

  void SetUp() override {
    mountQuiet(dir);
    sa = dynamic_cast<Slot::KivNboAttrLogSa*>(slot->kivNboAttrLogSa(out()).ptr());
    ASSERT_NE(sa, nullptr);
  }
  void TearDown() override {
    prepare(Inputs::of(0), false);
    sa->kivFlowOutIs(nullptr);
  }

  Flow* flow() const { return static_cast<Flow*>(sa->flowOut().ptr()); }
  bool owedIn(Flow const& f, bool keyed) const {
    if (!keyed) return f.dirtyBit(Flow::kMboDeviceBit);
    auto const* n = f.kivIsLaneToChannelMappingDirtyMap().find(kLane);
    return n && n->value();
  }

  // Puts the adapter, its log and the runtime's answers in the state `in`
  // names; a flow given beforehand owes the change already.
  void prepare(Inputs const& in, bool keyed) {
    sa->kivFlowOutIs(nullptr);
    out()->takeClosed();
    settings().prepareImmediateTransmission = in.immediate;
    settings().convertedToWritable = in.readOnly ? Answer::no : Answer::byDefault;
    settings().throwReadOnly = in.throwReadOnly;
    if (in.room) {
      out()->sufficientBytesIs(Kiv::NboAttrLog::Out::kDefaultSufficientBytes);
    } else {
      out()->sufficientBytesIs(out()->capacity() + 1);
    }
    if (in.hasFlow) {
      a().demuxer()->createFlowOut(Ptr<Kiv::StreamAdapter>(sa), Kiv::ConnectDesc(), false, 0x7fffffff);
      Flow* f = flow();
      ASSERT_NE(f, nullptr);
      f->attrIdIs(0);
      if (keyed) {
        f->kivIsLaneToChannelMappingDirtyIs(kLane, true);
      } else {
        f->kivIsMboDeviceDirtyIs(true);
      }
    }
    sa->flagIs(SA::kMutedBit, in.muted);
    sa->flagIs(SA::kSuppressEchoBit, in.echo);
    sa->flagIs(SA::kOutboundOffBit, in.off5);
    sa->flagIs(SA::kOutboundOff2Bit, in.off8);
    sa->flagIs(SA::kLiveAdapterBit, !in.notLive);
    sa->flagIs(SA::kCheckWritableBit, in.checkWritable);
    sa->flagIs(SA::kDirectModeBit, in.direct);
    sa->flagIs(SA::kHandlingScheduledFlowOutBit, in.servicing);
    sa->flagIs(SA::kDeferWritesBit, in.defer);
  }

  // One change through the entity's mutator, and what it left behind.
  Result change(bool keyed, unsigned n) {
    Result r;
    try {
      if (keyed) {
        auto const c = static_cast<unsigned char>(n % 24);
        slot->laneToChannelMappingIs(kLane, ChannelDesc(c, c));
      } else {
        slot->mboDeviceIs(static_cast<MboDevice>(n % 3));
      }
    } catch (Kiv::InternalException const&) {
      r.refused = true;
    }
    AttributeId const attr = keyed ? Slot::kLaneToChannelMappingAttrId : Slot::kMboDeviceAttrId;
    std::size_t const records = ofAttr(take(), attr).size();
    EXPECT_LE(records, 1u);
    r.written = records == 1;
    r.echo = sa->flag(SA::kSuppressEchoBit);
    if (Flow* f = flow()) {
      r.flow = true;
      r.owed = owedIn(*f, keyed);
      r.flowAttrSet = f->attrId() == attr;
    }
    return r;
  }
};

TEST_F(Decision, EveryCombinationReachesTheProceduresOutcome) {
  unsigned n = 0;
  for (bool keyed : {false, true}) {
    unsigned mismatches = 0;
    for (unsigned i = 0; i < Inputs::kCombinations && mismatches < 5; ++i) {
      Inputs const in = Inputs::of(i);
      prepare(in, keyed);
      Result const got = change(keyed, ++n);
      Result const want = expected(in, keyed);
      if (got != want) {
        ++mismatches;
        ADD_FAILURE() << (keyed ? "entry: " : "scalar: ") << in.describe() << "\n  got  " << str(got)
                      << "\n  want " << str(want);
      }
    }
  }
}

}  // namespace
}  // namespace attrlog_test
