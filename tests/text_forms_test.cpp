// Text forms of the value types: every value round-trips through its text,
// the readers refuse bad texts with their exact messages, and stream output
// ignores width and fill.
#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>
#include <Kiv/Exception.h>
#include <Kiv/String8.h>
#include <Kiv/Text.h>
#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <sstream>
#include <string>

namespace {

using Inventory::Xcvr::ChannelDesc;
using Inventory::Xcvr::LaneId;
using Inventory::Xcvr::MboDevice;
using Inventory::Xcvr::XcvrSlotCapabilities;

// The null T* carries nothing but its type, which selects the strepToValue overload for the value
// being read.
template <class T>
T read(std::string const& text) {
  return Kiv::strepToValue(Kiv::String8(text), static_cast<T*>(nullptr));
}

// The message of the RangeException that `f` raises.
std::string rangeError(std::function<void()> const& f) {
  // Exceptions of other types are not caught here. They leave the function and fail the test
  // instead of passing for a message.
  try {
    f();
  } catch (Kiv::RangeException const& e) {
    // Checks the exception's id as well as its type, so each refusal read through this helper is
    // tested on both.
    EXPECT_TRUE(e.ids().test(Kiv::kRangeExceptionId));
    return e.message().str();
  }
  // Reached when `f` returned normally. The placeholder matches none of the expected messages, so
  // a reader that wrongly accepts a text shows up as a plain mismatch.
  return "<no exception>";
}

// The value read is thrown away. What counts is the message of the refusal.
template <class T>
std::string readError(std::string const& text) {
  return rangeError([&] { read<T>(text); });
}

// `fields` is the text between the braces, already quoted and separated by commas. An empty string
// gives a record without fields.
std::string channelText(std::string const& fields) {
  return "Value('Inventory::Xcvr::ChannelDesc', ** {" + fields + "})";
}

std::string capabilitiesText(std::string const& fields) {
  return "Value('Inventory::Xcvr::XcvrSlotCapabilities', ** {" + fields + "})";
}

// valueToStrep is called unqualified, so the overload is found through the namespace of the
// value's own type. The text is added to the failure output because the value alone would not show
// which form was misread.
template <class T>
void expectRoundTrip(T const& v) {
  Kiv::String8 const text = valueToStrep(v);
  EXPECT_EQ(read<T>(text.str()), v) << text.view();
}

TEST(TextFormsRoundTrip, EveryValueReadsBackFromItsText) {
  // An unsigned char counter can pass kMax and end the loop, as the largest lane is 11 and the
  // largest channel id 23. The nested loops below cover 24 * 24 = 576 channel pairs.
  for (unsigned char n = 0; n <= LaneId::kMax; ++n) expectRoundTrip(LaneId(n));
  for (unsigned char tx = 0; tx <= ChannelDesc::kMax; ++tx) {
    for (unsigned char rx = 0; rx <= ChannelDesc::kMax; ++rx) expectRoundTrip(ChannelDesc(tx, rx));
  }
  // The three low bits of the counter stand for the three flags, so 0 to 7 covers every
  // combination: 5 gives true, false, true.
  for (int bits = 0; bits < 8; ++bits) {
    expectRoundTrip(XcvrSlotCapabilities((bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0));
  }
  for (MboDevice m : {Inventory::Xcvr::avagoAFBR81RxyZ_AFBR82RxyZ, Inventory::Xcvr::finisarFBOxD1xSL1Lxx,
                      Inventory::Xcvr::finisar300m}) {
    expectRoundTrip(m);
  }
}

TEST(TextFormsRoundTrip, WritersProduceTheDocumentedText) {
  EXPECT_EQ(valueToStrep(LaneId(7)), Kiv::String8("7"));
  EXPECT_EQ(valueToStrep(ChannelDesc(3, 17)), Kiv::String8(channelText("'txId': 3, 'rxId': 17")));
  // Booleans are written as True and False with capitals, and the fields come in the order of the
  // constructor's arguments.
  EXPECT_EQ(valueToStrep(XcvrSlotCapabilities(true, false, true)),
            Kiv::String8(capabilitiesText("'cfpxSupported': True, 'cfp2Supported': False, "
                                          "'hitfullOnSpeedChange': True")));
  EXPECT_EQ(valueToStrep(Inventory::Xcvr::finisar300m), Kiv::String8("'finisar300m'"));
}

TEST(TextFormsRoundTrip, UnnamedMboDeviceIsWrittenButRefusedOnReading) {
  // 3 has no enumerator name, so the writer falls back to the number. The cast is the way to make
  // such a value, since the reader refuses its text.
  MboDevice const unknown = static_cast<MboDevice>(3);
  EXPECT_EQ(valueToStrep(unknown), Kiv::String8("'MboDevice(3)'"));
  EXPECT_EQ(readError<MboDevice>("'MboDevice(3)'"), "MboDevice");
  EXPECT_EQ(readError<MboDevice>("'Finisar300m'"), "MboDevice") << "names are case-sensitive";
}

TEST(TextFormsReaders, RecordsAcceptAnyBlanksAnyOrderRepeatsAndOmissions) {
  // Blanks and a newline surround the tokens, and rxId comes before txId. The expected value (5,
  // 4) shows that fields are matched by name and not by position.
  EXPECT_EQ(read<ChannelDesc>(" Value ( 'Inventory::Xcvr::ChannelDesc' ,\n** { 'rxId' : 4 , 'txId':5 } ) "),
            ChannelDesc(5, 4));
  // A field left out keeps its default of 0, so an empty record equals a default-constructed
  // value.
  EXPECT_EQ(read<ChannelDesc>(channelText("'rxId': 9")), ChannelDesc(0, 9));
  EXPECT_EQ(read<ChannelDesc>(channelText("'txId': 1, 'txId': 2")), ChannelDesc(2, 0))
      << "the later one wins";
  EXPECT_EQ(read<ChannelDesc>(channelText("")), ChannelDesc());
  EXPECT_EQ(read<XcvrSlotCapabilities>(capabilitiesText("'hitfullOnSpeedChange': True")),
            XcvrSlotCapabilities(false, false, true));
}

TEST(TextFormsReaders, RefuseBadTextsWithTheirMessages) {
  // Each case holds a function and not a text, because the value type to read differs from case to
  // case and is a template argument of readError.
  struct Case {
    std::function<std::string()> error;
    std::string message;
  };
  // Columns count from 0 over the whole text. In the txId 259 case the record's opening takes 42
  // characters up to and including the brace and "'txId': " takes 8 more, which gives column 50.
  // The text 0300 is read as decimal 300: as octal it would be 192 and fit in a byte. An unknown
  // attribute is reported ahead of a range error, since ranges are checked after the whole text.
  Case const cases[] = {
      // The text ends where an entry or the closing brace is due.
      {[] { return readError<ChannelDesc>("Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 3"); },
       "premature end of value type ChannelDesc"},
      {[] { return readError<XcvrSlotCapabilities>("Value('Inventory::Xcvr::XcvrSlotCapabilities', ** { "); },
       "premature end of value type XcvrSlotCapabilities"},
      {[] { return readError<XcvrSlotCapabilities>(capabilitiesText("'cfp4Supported': True")); },
       "XcvrSlotCapabilities has no such attribute: cfp4Supported"},
      {[] { return readError<ChannelDesc>(channelText("'TXID': 1")); },
       "ChannelDesc has no such attribute: TXID"},
      // Range checks run once the whole text has been read: txId first.
      {[] { return readError<ChannelDesc>(channelText("'txId': 24, 'rxId': 30")); },
       "ChannelDesc::txId < 0 or > 23 not allowed"},
      {[] { return readError<ChannelDesc>(channelText("'txId': 24, 'bogus': 1")); },
       "ChannelDesc has no such attribute: bogus"},
      {[] { return readError<ChannelDesc>(channelText("'rxId': 24")); },
       "ChannelDesc::rxId < 0 or > 23 not allowed"},
      {[] { return readError<LaneId>("12"); }, "LaneId::value < 0 or > 11 not allowed"},
      // A number that does not fit in a byte is refused, never cut to its
      // low eight bits (268 would become lane 12, 256 lane 0).
      {[] { return readError<LaneId>("268"); },
       "cannot deserialize attribute value: number 268 at column 0 is out of range for unsigned char"},
      {[] { return readError<LaneId>("256"); },
       "cannot deserialize attribute value: number 256 at column 0 is out of range for unsigned char"},
      {[] { return readError<LaneId>(" 0300"); },
       "cannot deserialize attribute value: number 0300 at column 1 is out of range for unsigned char"},
      {[] { return readError<LaneId>("-1"); },
       "cannot deserialize attribute value: number -1 at column 0 is out of range for unsigned char"},
      {[] { return readError<ChannelDesc>(channelText("'txId': 259")); },
       "cannot deserialize attribute txId: number 259 at column 50 is out of range for unsigned char"},
      // Field values the runtime cannot read, in its wording.
      {[] { return readError<XcvrSlotCapabilities>(capabilitiesText("'cfpxSupported': 1")); },
       "cannot deserialize attribute cfpxSupported: cannot convert '1})' at column 68 to bool"},
      // Trailing text, trailing blanks included, after a whole value.
      {[] { return readError<LaneId>("7x"); }, "junk at column 1 deserializing 7x"},
      {[] { return readError<LaneId>(" 7 "); }, "junk at column 2 deserializing  7 "},
      {[] { return readError<MboDevice>("'finisar300m'!"); },
       "junk at column 13 deserializing 'finisar300m'!"},
  };
  for (Case const& c : cases) EXPECT_EQ(c.error(), c.message);
}

// These checks search for a part of the message instead of comparing all of it: the missing token
// or "end of text".
TEST(TextFormsReaders, MissingTokensAreTheRuntimesRefusal) {
  // The wrong type name, a missing "**": the token reader names the token.
  EXPECT_NE(readError<ChannelDesc>("Value('Inventory::Xcvr::LaneId', ** {})")
                .find("'Inventory::Xcvr::ChannelDesc'"),
            std::string::npos);
  EXPECT_NE(readError<ChannelDesc>("Value('Inventory::Xcvr::ChannelDesc', {})").find("**"),
            std::string::npos);
  EXPECT_NE(readError<LaneId>("").find("end of text"), std::string::npos);
}

TEST(TextFormsReaders, StopAtTheGivenEndAndLeaveTheIteratorPastTheValue) {
  // The text goes on after the record, so the test can tell where the reader stopped.
  Kiv::String8 const text(channelText("'txId': 3, 'rxId': 4") + " tail");
  // An end placed before the closing brace: the reader must not look past it.
  Kiv::String8::IteratorConst it = text.begin();
  // This end sits on the closing brace itself. Both fields lie complete before it, and the missing
  // brace is what makes the read fail.
  Kiv::String8::IteratorConst const early(text, text.view().find('}'));
  EXPECT_EQ(rangeError([&] { ChannelDesc(it, early); }), "premature end of value type ChannelDesc");

  // The refused read may have moved the iterator, so it starts again from the beginning.
  it = text.begin();
  // The constructor takes the iterator by reference and moves it past what it read. The offset
  // check below relies on that.
  EXPECT_EQ(ChannelDesc(it, text.end()), ChannelDesc(3, 4));
  EXPECT_EQ(text.view().substr(it.offset()), "tail") << "the trailing blank belongs to the record";
}

// Width and fill never pad a value, and a width set for the value does not
// linger to pad whatever is written next.
TEST(TextFormsStream, WritesTheTextUnformatted) {
  // With a width of 40 and a fill of '*', a value that honoured them would come out padded with
  // stars. One that left the width set would pad the '|' after it instead. The stream form of an
  // MboDevice also has no quotes, unlike its valueToStrep text.
  std::ostringstream os;
  os << std::setw(40) << std::setfill('*') << LaneId(7) << '|' << std::setw(40)
     << Inventory::Xcvr::finisar300m << '|' << std::setw(40) << static_cast<MboDevice>(3) << '|'
     << ChannelDesc(1, 2) << '|' << XcvrSlotCapabilities();
  EXPECT_EQ(os.str(), "7|finisar300m|MboDevice(3)|" + channelText("'txId': 1, 'rxId': 2") + "|" +
                          capabilitiesText("'cfpxSupported': False, 'cfp2Supported': False, "
                                           "'hitfullOnSpeedChange': False"));
}

}  // namespace
