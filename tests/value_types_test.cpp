// The four value types: range checks with their exact messages, the field
// mutators, MboDevice's converters and text, equality and hashing, and the
// attribute-log encoding (which primitives each encoder calls, the bytes on
// the wire, and decoding them back).

#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>
#include <Kiv/Exception.h>
#include <Kiv/NboAttrLog.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

using Inventory::Xcvr::ChannelDesc;
using Inventory::Xcvr::LaneId;
using Inventory::Xcvr::MboDevice;
using Inventory::Xcvr::XcvrSlotCapabilities;
using OutPtr = Kiv::Ptr<Kiv::NboAttrLog::Out>;

// ---------------------------------------------------------------------------
// Primitive-write recorder.
//
// The encoders live in the module library and reach the runtime's primitive
// writers through the dynamic linker.  Defining the same writers here
// interposes them (the executable comes first in symbol lookup), so a test
// sees exactly which primitives an encoder calls and with which values; the
// bytes are still written by the runtime's own writers, found with RTLD_NEXT.

namespace {

// Equality needs both the kind and the number to match, so a bool written as 1 does not pass for
// an unsigned char written as 1. The value is a long long so that all three primitive types fit
// without loss.
struct Write {
  char kind;  // 'b' bool, 'h' unsigned char, 'i' int
  long long value;
  friend bool operator==(Write const&, Write const&) = default;
};

std::ostream& operator<<(std::ostream& os, Write const& w) { return os << w.kind << ':' << w.value; }

// Points at the list of the living Recorder. While it is null, writes still reach the runtime's
// writer but are not recorded.
std::vector<Write>* gRecording = nullptr;
// Counts calls whether or not a Recorder is alive, over the whole run of the program; it is not
// reset between tests.
int gInterposedCalls = 0;

template <class V>
using Writer = OutPtr const& (*)(OutPtr const&, V);

template <class V>
Writer<V> runtimeWriter(char const* mangled) {
  // RTLD_NEXT starts the search after the object that contains this call, so it skips the
  // definitions below. A lookup from the start of the search order could find those instead, and
  // recordAndWrite would then call itself without end.
  void* sym = dlsym(RTLD_NEXT, mangled);
  if (!sym) std::abort();  // the runtime's writer must exist under this name
  // Nothing checks the cast: V must be the parameter type that the mangled name encodes in its
  // last letter (b, h or i).
  return reinterpret_cast<Writer<V>>(sym);
}

template <class V>
OutPtr const& recordAndWrite(char kind, char const* mangled, OutPtr const& out, V v) {
  // There is one static per V, looked up on the first call and kept. Later calls ignore the name
  // they pass, so a given V must go with a single mangled name.
  static Writer<V> const real = runtimeWriter<V>(mangled);
  ++gInterposedCalls;
  // The widening keeps the sign, so an int of -2 is recorded as -2; a bool is recorded as 0 or 1.
  if (gRecording) gRecording->push_back({kind, static_cast<long long>(v)});
  return real(out, v);
}

// Records the primitive writes made while it lives.
class Recorder {
 public:
  // The global holds the address of this object's own member, so a Recorder must stay where it was
  // built. Recorders must not overlap either: a second one takes over the recording, and whichever
  // ends first stops it for both.
  Recorder() { gRecording = &writes_; }
  ~Recorder() { gRecording = nullptr; }
  std::vector<Write> const& writes() const { return writes_; }

 private:
  std::vector<Write> writes_;
};

}  // namespace

namespace Kiv {
// These three must keep the signature and namespace of the runtime's writers, because
// interposition works by equal symbol names. A changed parameter type would give a different
// symbol, and the encoders would go straight to the runtime.
OutPtr const& operator<<(OutPtr const& out, bool v) {
  return recordAndWrite('b', "_ZN3KivlsERKNS_3PtrINS_10NboAttrLog3OutEEEb", out, v);
}
OutPtr const& operator<<(OutPtr const& out, unsigned char v) {
  return recordAndWrite('h', "_ZN3KivlsERKNS_3PtrINS_10NboAttrLog3OutEEEh", out, v);
}
OutPtr const& operator<<(OutPtr const& out, int v) {
  return recordAndWrite('i', "_ZN3KivlsERKNS_3PtrINS_10NboAttrLog3OutEEEi", out, v);
}
}  // namespace Kiv

namespace {

using Bytes = std::vector<unsigned char>;

// Runs f once and passes only if it throws Kiv::RangeException with this exact text and id. An
// exception of another type is not caught here and fails the calling test; a normal return reaches
// the ADD_FAILURE at the end.
void expectRangeException(std::function<void()> const& f, char const* message) {
  try {
    f();
  } catch (Kiv::RangeException const& e) {
    EXPECT_EQ(e.message().view(), message);
    EXPECT_TRUE(e.ids().test(Kiv::kRangeExceptionId));
    return;
  }
  ADD_FAILURE() << "no range exception; expected \"" << message << "\"";
}

// ---------------------------------------------------------------------------
// Range checks.

constexpr char kLaneMsg[] = "LaneId::value < 0 or > 11 not allowed";
constexpr char kTxMsg[] = "ChannelDesc::txId < 0 or > 23 not allowed";
constexpr char kRxMsg[] = "ChannelDesc::rxId < 0 or > 23 not allowed";
constexpr char kSlotIdMsg[] = "SlotId::value < SlotId::min or > SlotId::max not allowed";

struct RangeCase {
  char const* what;
  // Builds a temporary and drops it, so the outcome depends on the constructor or converter alone.
  std::function<void()> make;
  char const* message;  // nullptr: accepted
};

TEST(ValueTypesTest, CheckingConstructorsAcceptTheRangeAndRefuseWithTheExactMessage) {
  // Rows sit on both sides of each limit: 11 and 12 for a lane, 23 and 24 for a channel, 1024 and
  // 1025 for a slot, where 0 is refused as well. The model-name rows show that a capital letter or
  // a trailing space is enough to be refused.
  RangeCase const cases[] = {
      {"LaneId(0)", [] { LaneId(0); }, nullptr},
      {"LaneId(11)", [] { LaneId(11); }, nullptr},
      {"LaneId(12)", [] { LaneId(12); }, kLaneMsg},
      {"LaneId(255)", [] { LaneId(255); }, kLaneMsg},
      {"ChannelDesc(23, 23)", [] { ChannelDesc(23, 23); }, nullptr},
      {"ChannelDesc(24, 30): txId is checked first", [] { ChannelDesc(24, 30); }, kTxMsg},
      {"ChannelDesc(24, 0)", [] { ChannelDesc(24, 0); }, kTxMsg},
      {"ChannelDesc(0, 24)", [] { ChannelDesc(0, 24); }, kRxMsg},
      {"ChannelDesc(23, 255)", [] { ChannelDesc(23, 255); }, kRxMsg},
      {"SlotId(1)", [] { Inventory::SlotId(1); }, nullptr},
      {"SlotId(1024)", [] { Inventory::SlotId(1024); }, nullptr},
      {"SlotId(0)", [] { Inventory::SlotId(0); }, kSlotIdMsg},
      {"SlotId(1025)", [] { Inventory::SlotId(1025); }, kSlotIdMsg},
      {"SlotId(UINT_MAX)", [] { Inventory::SlotId(UINT_MAX); }, kSlotIdMsg},
      {"MboDeviceInstance(3)", [] { Inventory::Xcvr::MboDeviceInstance(3u); }, "MboDevice"},
      {"MboDeviceInstance(UINT_MAX)", [] { Inventory::Xcvr::MboDeviceInstance(UINT_MAX); }, "MboDevice"},
      {"MboDeviceInstance(\"Finisar300m\")",
       [] { Inventory::Xcvr::MboDeviceInstance(Kiv::String8("Finisar300m")); }, "MboDevice"},
      {"MboDeviceInstance(\"finisar300m \")",
       [] { Inventory::Xcvr::MboDeviceInstance(Kiv::String8("finisar300m ")); }, "MboDevice"},
      {"MboDeviceInstance(\"\")", [] { Inventory::Xcvr::MboDeviceInstance(Kiv::String8()); }, "MboDevice"},
  };
  for (RangeCase const& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.message) {
      expectRangeException(c.make, c.message);
    } else {
      EXPECT_NO_THROW(c.make());
    }
  }
}

TEST(ValueTypesTest, FieldMutatorsCheckLikeTheConstructorAndLeaveTheFieldOnRefusal) {
  LaneId lane(5);
  expectRangeException([&] { lane.valueIs(12); }, kLaneMsg);
  EXPECT_EQ(lane.value(), 5);
  lane.valueIs(11);
  EXPECT_EQ(lane.value(), 11);

  ChannelDesc ch(3, 4);
  expectRangeException([&] { ch.txIdIs(24); }, kTxMsg);
  expectRangeException([&] { ch.rxIdIs(24); }, kRxMsg);
  // Compares the whole object after both refusals, so a refused write to one field must not have
  // disturbed the other.
  EXPECT_EQ(ch, ChannelDesc(3, 4));
  ch.txIdIs(23);
  ch.rxIdIs(0);
  EXPECT_EQ(ch, ChannelDesc(23, 0));

  XcvrSlotCapabilities caps;
  caps.cfp2SupportedIs(true);
  // Starting from the default, where all three flags are false, only the second constructor
  // argument may differ after the mutator has run.
  EXPECT_EQ(caps, XcvrSlotCapabilities(false, true, false));
}

TEST(ValueTypesTest, RewritingAnUncheckedDecodedNumberIsAccepted) {
  // A peer may send a lane above 11; writing back the number held is not a
  // change and must not fail, while any other bad number still does.
  auto in = Kiv::make<Kiv::NboAttrLog::In>(Bytes{200, 30, 40});
  // The stream constructor takes the next bytes without a range check. The lane consumes 200 and
  // the ChannelDesc below consumes 30 and 40 from the same input, so the order of these two
  // constructions matters.
  LaneId lane(in.ptr(), Kiv::StreamBogon{});
  EXPECT_EQ(lane.value(), 200);
  EXPECT_NO_THROW(lane.valueIs(200));
  // 201 is out of range and also differs from the 200 held, so the exemption for an unchanged
  // number does not apply and the usual check refuses it.
  expectRangeException([&] { lane.valueIs(201); }, kLaneMsg);
  EXPECT_EQ(lane.value(), 200);

  ChannelDesc ch(in.ptr(), Kiv::StreamBogon{});
  EXPECT_EQ(ch.txId(), 30);
  EXPECT_EQ(ch.rxId(), 40);
  EXPECT_NO_THROW(ch.txIdIs(30));
  EXPECT_NO_THROW(ch.rxIdIs(40));
  expectRangeException([&] { ch.rxIdIs(41); }, kRxMsg);
  EXPECT_EQ(ch.rxId(), 40);
}

// ---------------------------------------------------------------------------
// MboDevice.

TEST(ValueTypesTest, MboDeviceNamedModelsConvertBothWays) {
  struct {
    unsigned int n;
    MboDevice e;
    char const* name;
  } const models[] = {
      {0, Inventory::Xcvr::avagoAFBR81RxyZ_AFBR82RxyZ, "avagoAFBR81RxyZ_AFBR82RxyZ"},
      {1, Inventory::Xcvr::finisarFBOxD1xSL1Lxx, "finisarFBOxD1xSL1Lxx"},
      {2, Inventory::Xcvr::finisar300m, "finisar300m"},
  };
  for (auto const& m : models) {
    SCOPED_TRACE(m.name);
    // Pins the numbers themselves, since they are what gets encoded: renumbering a model would
    // change the meaning of logs that already hold it.
    EXPECT_EQ(static_cast<unsigned int>(m.e), m.n);
    EXPECT_EQ(Inventory::Xcvr::MboDeviceInstance(m.n), m.e);
    EXPECT_EQ(Inventory::Xcvr::MboDeviceInstance(Kiv::String8(m.name)), m.e);
    EXPECT_EQ(Inventory::Xcvr::stringValue(m.e).view(), m.name);
  }
  EXPECT_EQ(MboDevice{}, Inventory::Xcvr::avagoAFBR81RxyZ_AFBR82RxyZ);
}

TEST(ValueTypesTest, MboDeviceUnnamedNumbersPrintAsSignedDecimal) {
  struct {
    std::int32_t n;
    char const* text;
  } const cases[] = {
      {3, "MboDevice(3)"},
      {-1, "MboDevice(-1)"},
      {INT32_MAX, "MboDevice(2147483647)"},
      {INT32_MIN, "MboDevice(-2147483648)"},
  };
  for (auto const& c : cases) {
    // The cast bypasses MboDeviceInstance, which refuses numbers without a name, so stringValue
    // must cope with a value that matches no model.
    EXPECT_EQ(Inventory::Xcvr::stringValue(static_cast<MboDevice>(c.n)).view(), c.text);
  }
}

// ---------------------------------------------------------------------------
// Equality and hashing.

TEST(ValueTypesTest, EqualityComparesEveryField) {
  EXPECT_EQ(LaneId(7), LaneId(7));
  EXPECT_NE(LaneId(7), LaneId(8));
  EXPECT_NE(ChannelDesc(1, 2), ChannelDesc(2, 1));
  EXPECT_NE(ChannelDesc(1, 2), ChannelDesc(1, 3));

  // Starts with all flags true and turns off one per line, so a comparison that left out a field
  // would fail on exactly that field's line.
  XcvrSlotCapabilities const base(true, true, true);
  EXPECT_NE(base, XcvrSlotCapabilities(false, true, true));
  EXPECT_NE(base, XcvrSlotCapabilities(true, false, true));
  EXPECT_NE(base, XcvrSlotCapabilities(true, true, false));  // hitfullOnSpeedChange alone
  EXPECT_FALSE(base != XcvrSlotCapabilities(true, true, true));

  auto in = Kiv::make<Kiv::NboAttrLog::In>(Bytes{0, 0, 0});
  EXPECT_EQ(XcvrSlotCapabilities(), XcvrSlotCapabilities(in.ptr(), Kiv::StreamBogon{}));
}

TEST(ValueTypesTest, LaneKeyHashesAndOrdersByNumber) {
  // The counter is an unsigned char, so kMax must stay below 255; otherwise v would wrap from 255
  // to 0 and the loop would never end.
  for (unsigned char v = 0; v <= LaneId::kMax; ++v) {
    EXPECT_EQ(kivHash(LaneId(v)), v);
    EXPECT_EQ(LaneId(v).hash(), v);
  }
  // The checking constructor refuses 255, so the value has to come from a stream. A sign-extended
  // byte would hash to a huge number instead of 255.
  auto in = Kiv::make<Kiv::NboAttrLog::In>(Bytes{255});
  EXPECT_EQ(kivHash(LaneId(in.ptr(), Kiv::StreamBogon{})), 255u);  // zero-extended
  EXPECT_TRUE(LaneId(2) < LaneId(3));
  EXPECT_FALSE(LaneId(3) < LaneId(3));
}

// ---------------------------------------------------------------------------
// Attribute-log encoding.

struct Encoded {
  std::vector<Write> writes;
  Bytes bytes;
};

template <class T>
Encoded encode(T v) {
  auto out = Kiv::make<Kiv::NboAttrLog::Out>();
  // Must exist before the encoder runs, or the primitive calls would go unrecorded.
  Recorder rec;
  OutPtr const& returned = out << v;
  EXPECT_EQ(&returned, &out) << "the encoder returns the log it was given";
  // The list is copied into the result before rec is destroyed at the end of the function, so the
  // reference returned by writes() does not outlive its owner.
  return {rec.writes(), out->take()};
}

template <class T>
T decode(Kiv::NboAttrLog::In* in) {
  // MboDevice is an enum and has no stream constructor, so its number is read first and then
  // passed through the checking converter. The branch must be resolved at compile time because the
  // other one would not compile for an enum.
  if constexpr (std::is_same_v<T, MboDevice>) {
    return Inventory::Xcvr::MboDeviceInstance(in->nextU32());
  } else {
    return T(in, Kiv::StreamBogon{});
  }
}

template <class T>
void expectRoundTrip(T v, std::vector<Write> const& writes, Bytes const& bytes) {
  Encoded e = encode(v);
  EXPECT_EQ(e.writes, writes);
  EXPECT_EQ(e.bytes, bytes);
  auto in = Kiv::make<Kiv::NboAttrLog::In>(e.bytes);
  EXPECT_EQ(decode<T>(in.ptr()), v);
  // The decoder must consume exactly the bytes the encoder wrote; a leftover byte would shift
  // every value that follows in a longer log.
  EXPECT_TRUE(in->atEnd());
}

TEST(ValueTypesTest, EncodersWriteTheirFieldsWithTheRuntimePrimitivesAndDecodeBack) {
  expectRoundTrip(LaneId(0), {{'h', 0}}, {0x00});
  expectRoundTrip(LaneId(11), {{'h', 11}}, {0x0b});
  expectRoundTrip(ChannelDesc(23, 5), {{'h', 23}, {'h', 5}}, {23, 5});
  expectRoundTrip(ChannelDesc(0, 23), {{'h', 0}, {'h', 23}}, {0, 23});
  for (int bits = 0; bits < 8; ++bits) {
    // The three bits walk through all eight combinations. For example, bits = 5 gives a = true, b
    // = false, c = true, and so the bytes 1, 0, 1.
    bool const a = bits & 4, b = bits & 2, c = bits & 1;
    SCOPED_TRACE(bits);
    expectRoundTrip(
        XcvrSlotCapabilities(a, b, c), {{'b', a}, {'b', b}, {'b', c}},
        {static_cast<unsigned char>(a), static_cast<unsigned char>(b), static_cast<unsigned char>(c)});
  }
  // An MboDevice takes four bytes with the most significant first, so model 1 becomes 0, 0, 0, 1.
  expectRoundTrip(Inventory::Xcvr::avagoAFBR81RxyZ_AFBR82RxyZ, {{'i', 0}}, {0, 0, 0, 0});
  expectRoundTrip(Inventory::Xcvr::finisarFBOxD1xSL1Lxx, {{'i', 1}}, {0, 0, 0, 1});
  expectRoundTrip(Inventory::Xcvr::finisar300m, {{'i', 2}}, {0, 0, 0, 2});
  EXPECT_GT(gInterposedCalls, 0) << "the primitive writers were not interposed";
}

TEST(ValueTypesTest, UnnamedMboDeviceTravelsAsItsFourBytesAndIsRefusedOnConversion) {
  // Written as a signed int, read as an unsigned one: the same four bytes.
  Encoded e = encode(static_cast<MboDevice>(-2));
  EXPECT_EQ(e.writes, (std::vector<Write>{{'i', -2}}));
  // In two's complement -2 is 0xfffffffe, sent from the high byte down.
  EXPECT_EQ(e.bytes, (Bytes{0xff, 0xff, 0xff, 0xfe}));
  auto in = Kiv::make<Kiv::NboAttrLog::In>(e.bytes);
  std::uint32_t const n = in->nextU32();
  EXPECT_EQ(n, 0xfffffffeu);
  // Read back as unsigned, the number is 4294967294, far above the last model's 2. Encoding is
  // unchecked; the refusal comes only when the number is converted.
  expectRangeException([&] { Inventory::Xcvr::MboDeviceInstance(n); }, "MboDevice");
}

TEST(ValueTypesTest, DecodingFromAShortInputRaisesTheStreamException) {
  // Each input is one byte short: none of one for LaneId, one of two for ChannelDesc, two of three
  // for XcvrSlotCapabilities. In the last two rows the exception therefore comes after earlier
  // fields have been read.
  struct {
    char const* what;
    Bytes bytes;
    std::function<void(Kiv::NboAttrLog::In*)> decode;
  } const cases[] = {
      {"LaneId", {}, [](Kiv::NboAttrLog::In* in) { LaneId(in, Kiv::StreamBogon{}); }},
      {"ChannelDesc", {1}, [](Kiv::NboAttrLog::In* in) { ChannelDesc(in, Kiv::StreamBogon{}); }},
      {"XcvrSlotCapabilities",
       {1, 0},
       [](Kiv::NboAttrLog::In* in) { XcvrSlotCapabilities(in, Kiv::StreamBogon{}); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto in = Kiv::make<Kiv::NboAttrLog::In>(c.bytes);
    EXPECT_THROW(c.decode(in.ptr()), Kiv::StreamException);
  }
}

}  // namespace
