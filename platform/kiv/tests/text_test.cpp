/*
 * Pins down the text form of Kiv values: what the writers produce, what the readers accept, where
 * they stop and the exact words of their errors. Most tests are tables of cases run through small
 * helpers: a value goes through valueToStrep and back through strepToValue, or a text is read and
 * the resulting message compared. Readers and needString move a shared iterator forward up to a
 * given end, so tests also check the offset left behind. Expected messages are compared whole, so
 * a change of wording or column in the runtime breaks them.
 */
#include <Kiv/Exception.h>
#include <Kiv/String8.h>
#include <Kiv/Text.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

using It = Kiv::String8::IteratorConst;

namespace textTest {

// Never read or built; only its typeid is used, to see a namespaced type name in a message.
struct Widget {};

// A value type that reads itself from text, as module value types do.
struct Pair {
  // Reads by moving the caller's iterator, so the fields must be read in the order they stand in
  // the text. The last token has no trailing blank, so whitespace after the closing parenthesis is
  // left for the caller: "(1, 2) x" stops at column 6.
  Pair(It& it, It const& end) {
    Kiv::needString(it, end, " (");
    Kiv::deserializeAttr(it, end, a, "a");
    Kiv::needString(it, end, " , ");
    Kiv::deserializeAttr(it, end, b, "b");
    Kiv::needString(it, end, " )");
  }
  // The initializers run before the constructor body, so deserializeAttr is handed fields that
  // already hold a value.
  long long a = 0;
  long long b = 0;
};

// A type read through a sequenceToValue of its own namespace.
enum class Colour { red, green };
// The pointer argument is only a tag: its type selects this overload and lets a call from outside
// the namespace find it through argument-dependent lookup. The name is read as a quoted string, so
// the text must be 'green' with its quotes, and an unknown name ends in a RangeException whose
// message is just "Colour".
Colour sequenceToValue(It& it, It const& end, Colour*) {
  Kiv::String8 const name = Kiv::sequenceToValue(it, end, static_cast<Kiv::String8*>(nullptr));
  if (name == "red") return Colour::red;
  if (name == "green") return Colour::green;
  Kiv::throwRangeException("Colour");
}

}  // namespace textTest

namespace {

// The message of the RangeException that `f` raises.
std::string rangeError(std::function<void()> const& f) {
  // Only a RangeException is caught. Any other type leaves the helper and fails the test that
  // called it.
  try {
    f();
  } catch (Kiv::RangeException const& e) {
    EXPECT_TRUE(e.ids().test(Kiv::kRangeExceptionId));
    return e.message().str();
  }
  // Differs from every message the tests expect, so a call that wrongly succeeds shows up as a
  // failed comparison.
  return "<no exception>";
}

// Reads the whole text as one T. The null pointer carries only the type, and anything left after
// the value raises the junk error.
template <class T>
T read(Kiv::String8 const& text) {
  return Kiv::strepToValue(text, static_cast<T*>(nullptr));
}

// Floating-point values can't be compared with == here: 0.0 == -0.0 would hide a lost sign, and a
// NaN is unequal even to itself. Numbers are therefore compared byte by byte, and NaNs by being
// NaN with the same sign, whatever their payload.
template <class T>
void expectSame(T const& got, T const& want) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got));
      EXPECT_EQ(std::signbit(got), std::signbit(want));
    } else {
      EXPECT_EQ(std::memcmp(&got, &want, sizeof(T)), 0) << got << " vs " << want;
    }
  } else {
    EXPECT_TRUE(got == want);
  }
}

template <class T>
struct Case {
  T value;
  char const* text;
};

// Each value writes exactly `text`, and `text` reads back to the value.
template <class T>
void expectRoundTrips(std::vector<Case<T>> const& cases) {
  // Reads back what the writer produced, not the expected text, so the second check still tests a
  // true round trip when the first one fails.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    Kiv::String8 const text = Kiv::valueToStrep(c.value);
    EXPECT_EQ(text.str(), c.text);
    expectSame(read<T>(text), c.value);
  }
}

template <class T>
using Lim = std::numeric_limits<T>;

TEST(TextRoundTrip, Booleans) { expectRoundTrips<bool>({{true, "True"}, {false, "False"}}); }

// The smallest values matter most: -9223372036854775808 has no positive counterpart in its type,
// so a reader that builds the magnitude first and negates it later would overflow. The case for
// long assumes that it has 64 bits, and the char types are written as numbers, not as characters.
TEST(TextRoundTrip, IntegersAtTheirLimits) {
  expectRoundTrips<long long>({{0, "0"},
                               {-1, "-1"},
                               {Lim<long long>::min(), "-9223372036854775808"},
                               {Lim<long long>::max(), "9223372036854775807"}});
  expectRoundTrips<unsigned long long>({{0, "0"}, {Lim<unsigned long long>::max(), "18446744073709551615"}});
  expectRoundTrips<int>({{Lim<int>::min(), "-2147483648"}, {Lim<int>::max(), "2147483647"}});
  expectRoundTrips<unsigned int>({{Lim<unsigned int>::max(), "4294967295"}});
  expectRoundTrips<long>({{Lim<long>::min(), "-9223372036854775808"}});
  expectRoundTrips<short>({{-32768, "-32768"}});
  expectRoundTrips<unsigned char>({{0, "0"}, {255, "255"}});
  expectRoundTrips<signed char>({{-128, "-128"}, {127, "127"}});
}

// The writer gives the fewest digits that read back to the same bits, so the smallest denormal is
// 5e-324. A whole number in plain notation keeps ".0", as in 16777216.0, while 1e16 takes an
// exponent. For float the digits must be chosen at float precision: 0.1f widened to double would
// need 0.10000000149011612.
TEST(TextRoundTrip, FloatingPointKeepsEveryBit) {
  expectRoundTrips<double>({{0.0, "0.0"},
                            {-0.0, "-0.0"},
                            {1.0, "1.0"},
                            {0.1, "0.1"},
                            {1.0 / 3.0, "0.3333333333333333"},
                            {1e16, "1e+16"},
                            {Lim<double>::max(), "1.7976931348623157e+308"},
                            {Lim<double>::lowest(), "-1.7976931348623157e+308"},
                            {Lim<double>::min(), "2.2250738585072014e-308"},
                            {Lim<double>::denorm_min(), "5e-324"},
                            {Lim<double>::infinity(), "inf"},
                            {-Lim<double>::infinity(), "-inf"},
                            {Lim<double>::quiet_NaN(), "nan"},
                            {-Lim<double>::quiet_NaN(), "-nan"}});
  expectRoundTrips<float>({{-0.0f, "-0.0"},
                           {0.1f, "0.1"},
                           {16777216.0f, "16777216.0"},
                           {Lim<float>::max(), "3.4028235e+38"},
                           {Lim<float>::denorm_min(), "1e-45"},
                           {-Lim<float>::infinity(), "-inf"},
                           {Lim<float>::quiet_NaN(), "nan"}});
}

// Single quotes delimit the text, so only they and the backslash get a backslash, and double
// quotes stand as they are. Control bytes, 0x7f and the high bytes take two lowercase hex digits,
// so a newline becomes \x0a and not \n. The explicit lengths keep the NUL bytes, where a plain
// literal would end.
TEST(TextRoundTrip, StringsEscapeQuotesBackslashesAndUnprintableBytes) {
  expectRoundTrips<Kiv::String8>({{Kiv::String8(), "''"},
                                  {"it's", "'it\\'s'"},
                                  {"a\\b", "'a\\\\b'"},
                                  {"say \"hi\"", "'say \"hi\"'"},
                                  {Kiv::String8("a\0b", 3), "'a\\x00b'"},
                                  {"\xff\x80\x7f", "'\\xff\\x80\\x7f'"},
                                  {"\n\t\x1f", "'\\x0a\\x09\\x1f'"},
                                  {Kiv::String8("\0", 1), "'\\x00'"}});
  expectRoundTrips<Kiv::Name>({{Kiv::Name(), "''"},
                               {"Inventory::Xcvr::Slot", "'Inventory::Xcvr::Slot'"},
                               {"o'clock", "'o\\'clock'"}});
}

TEST(TextWriters, OtherArgumentTypesPickTheirForm) {
  EXPECT_EQ(Kiv::valueToStrep("a'b").str(), "'a\\'b'");  // text, not a pointer turned bool
  EXPECT_EQ(Kiv::valueToStrep(static_cast<char const*>(nullptr)).str(), "''");
  EXPECT_EQ(Kiv::valueToStrep(std::string_view("x")).str(), "'x'");
  // A plain char is written as its number, like the other char types.
  EXPECT_EQ(Kiv::valueToStrep('A').str(), "65");
  EXPECT_EQ(Kiv::valueToStrep(static_cast<unsigned char>(7)).str(), "7");
  EXPECT_EQ(Kiv::valueToStrep(2.5f).str(), "2.5");
}

// Forms the readers accept beyond what the writers produce.
TEST(TextReaders, AcceptOtherSpellings) {
  // "True" and "true" both read, but "TRUE" is refused in the error table below.
  EXPECT_TRUE(read<bool>("true"));
  EXPECT_FALSE(read<bool>(" \t\nfalse"));
  EXPECT_EQ(read<long long>("+5"), 5);
  EXPECT_EQ(read<long long>("-0"), 0);
  EXPECT_EQ(read<long long>("007"), 7);
  // A plus sign is accepted even for unsigned types, while "-1" is refused as unconvertible.
  EXPECT_EQ(read<unsigned long long>("+18446744073709551615"), Lim<unsigned long long>::max());
  EXPECT_EQ(read<double>("1e3"), 1000.0);
  EXPECT_EQ(read<double>("+2.5"), 2.5);
  EXPECT_EQ(read<double>("42"), 42.0);
  EXPECT_EQ(read<double>("infinity"), Lim<double>::infinity());
  EXPECT_EQ(read<float>("0.1"), 0.1f);  // rounded once, to float
  // Either quote may open the string, and the other kind then needs no escape inside it.
  EXPECT_EQ(read<Kiv::String8>("\"double 'quoted'\"").str(), "double 'quoted'");
  // The raw literal hands the backslashes to the reader untouched, so it is the reader and not the
  // compiler that decodes these escapes.
  EXPECT_EQ(read<Kiv::String8>(R"('\n\r\t\a\b\f\v\"\'\\')").str(), "\n\r\t\a\b\f\v\"'\\");
  EXPECT_EQ(read<Kiv::String8>(R"('\x4A\x4a\0')").str(), std::string("JJ\0", 3));
  // A bare high byte is taken as it is, though the writer would have produced \xe9.
  EXPECT_EQ(read<Kiv::String8>("'raw \xe9 byte'").str(), "raw \xe9 byte");
}

TEST(TextReaders, NeverReadPastTheGivenEnd) {
  Kiv::String8 const text("12345");
  It it = text.begin();
  It end = text.begin();
  // The string goes on with more digits past this end, so a reader that looked only at the
  // string's own end would give 12345 instead of 12.
  end += 2;
  EXPECT_EQ(Kiv::sequenceToValue(it, end, static_cast<long long*>(nullptr)), 12);
  EXPECT_EQ(it.offset(), 2u);

  Kiv::String8 const quoted("'abc'");
  It q = quoted.begin();
  It qEnd = quoted.begin();
  // Offset 4 is the closing quote itself. With the end placed there the quote is out of reach, and
  // the string counts as unterminated.
  qEnd += 4;
  EXPECT_EQ(rangeError([&] { Kiv::sequenceToValue(q, qEnd, static_cast<Kiv::String8*>(nullptr)); }),
            "unterminated string starting at column 0");

  // An end beyond the string is clipped to the string.
  Kiv::String8 const shortText("7");
  It s = shortText.begin();
  It farEnd = shortText.begin();
  farEnd += 100;
  EXPECT_EQ(Kiv::sequenceToValue(s, farEnd, static_cast<long long*>(nullptr)), 7);
  EXPECT_EQ(s.offset(), 1u);
}

// The reader is held as a std::function so that one table can mix target types. The type field is
// only a label for the failure trace.
struct ErrorCase {
  char const* type;
  std::function<void(Kiv::String8 const&)> readWhole;
  char const* text;
  char const* message;
};

// Wraps read<T> and drops its value, since these tables look only at the exception.
template <class T>
std::function<void(Kiv::String8 const&)> reader() {
  return [](Kiv::String8 const& s) { (void)read<T>(s); };
}

// The column is that of the offending text after leading whitespace, so "  -" fails at column 2. A
// well-formed number that doesn't fit is reported as out of range with all its digits, other text
// as unconvertible. Escape errors point at the backslash: in 'a\q' that is column 2. In '\x4' the
// closing quote stands where the second hex digit is due, so the escape is bad.
TEST(TextReaders, RefuseWhatTheyCannotRead) {
  std::vector<ErrorCase> const cases = {
      {"ll", reader<long long>(), "abc", "cannot convert 'abc' at column 0 to long long"},
      {"ll", reader<long long>(), "", "cannot convert end of text at column 0 to long long"},
      {"ll", reader<long long>(), "  -", "cannot convert '-' at column 2 to long long"},
      {"ll", reader<long long>(), "9223372036854775808",
       "number 9223372036854775808 at column 0 is out of range for long long"},
      {"ll", reader<long long>(), " -9223372036854775809",
       "number -9223372036854775809 at column 1 is out of range for long long"},
      {"ll", reader<long long>(), "99999999999999999999999",
       "number 99999999999999999999999 at column 0 is out of range for long long"},
      {"ull", reader<unsigned long long>(), "18446744073709551616",
       "number 18446744073709551616 at column 0 is out of range for unsigned long long"},
      {"ull", reader<unsigned long long>(), "-1", "cannot convert '-1' at column 0 to unsigned long long"},
      {"uchar", reader<unsigned char>(), "256", "number 256 at column 0 is out of range for unsigned char"},
      {"int", reader<int>(), "-2147483649", "number -2147483649 at column 0 is out of range for int"},
      {"bool", reader<bool>(), "yes", "cannot convert 'yes' at column 0 to bool"},
      {"bool", reader<bool>(), "TRUE", "cannot convert 'TRUE' at column 0 to bool"},
      {"double", reader<double>(), "x", "cannot convert 'x' at column 0 to double"},
      {"double", reader<double>(), "+-1", "cannot convert '+-1' at column 0 to double"},
      {"double", reader<double>(), "1e999", "number 1e999 at column 0 is out of range for double"},
      {"float", reader<float>(), "1e39", "number 1e39 at column 0 is out of range for float"},
      {"string", reader<Kiv::String8>(), "abc", "cannot convert 'abc' at column 0 to Kiv::String8"},
      {"string", reader<Kiv::String8>(), " 'abc", "unterminated string starting at column 1"},
      {"string", reader<Kiv::String8>(), "'abc\"", "unterminated string starting at column 0"},
      {"string", reader<Kiv::String8>(), "'ab\\", "unterminated string starting at column 0"},
      {"string", reader<Kiv::String8>(), "'a\\q'", "unknown escape '\\\\q' at column 2"},
      {"string", reader<Kiv::String8>(), "'\\x4'", "bad \\x escape at column 1"},
      {"string", reader<Kiv::String8>(), "'\\xg0'", "bad \\x escape at column 1"},
      {"string", reader<Kiv::String8>(), "'\\x", "bad \\x escape at column 1"},
      {"name", reader<Kiv::Name>(), "Slot", "cannot convert 'Slot' at column 0 to Kiv::Name"},
      // The excerpt of the text is cut at 32 bytes and escaped.
      {"ll", reader<long long>(), "x\x01yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy",
       "cannot convert 'x\\x01yyyyyyyyyyyyyyyyyyyyyyyyyyyyyy'... at column 0 to long long"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " <" + c.text + ">");
    EXPECT_EQ(rangeError([&] { c.readWhole(c.text); }), c.message);
  }
}

// The column is where the value ended, counted from the start of the text with leading blanks
// included: "  12x" gives 4. "1.5.5" reads as 1.5 and stops at the second point, column 3. The
// message repeats the whole text.
TEST(TextStrepToValue, TextAfterTheValueIsJunk) {
  std::vector<ErrorCase> const cases = {
      {"ll", reader<long long>(), "7 x", "junk at column 1 deserializing 7 x"},
      {"ll", reader<long long>(), "7 ", "junk at column 1 deserializing 7 "},  // strict: spaces too
      {"ll", reader<long long>(), "  12x", "junk at column 4 deserializing   12x"},
      {"bool", reader<bool>(), "Truex", "junk at column 4 deserializing Truex"},
      {"double", reader<double>(), "1.5.5", "junk at column 3 deserializing 1.5.5"},
      {"string", reader<Kiv::String8>(), "'a'b", "junk at column 3 deserializing 'a'b"},
      {"pair", reader<textTest::Pair>(), "(1, 2) x", "junk at column 6 deserializing (1, 2) x"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rangeError([&] { c.readWhole(c.text); }), c.message);
  }
}

TEST(TextStrepToValue, UsesTheTypesOwnReader) {
  // The blanks sit in unusual places on purpose: each is taken by a blank in a token or skipped by
  // the number reader, and the missing one after the comma is allowed.
  textTest::Pair const p = read<textTest::Pair>(" ( -1 ,2 )");
  EXPECT_EQ(p.a, -1);
  EXPECT_EQ(p.b, 2);
  EXPECT_EQ(read<textTest::Colour>("'green'"), textTest::Colour::green);
  EXPECT_EQ(rangeError([] { read<textTest::Colour>("'blue'"); }), "Colour");
}

struct TokenCase {
  char const* input;
  char const* token;
  std::size_t offsetAfter;
};

// A blank in a token matches zero or more whitespace characters, so " (" accepts "(" and "a  b"
// accepts "ab". A trailing blank consumes the run after the token, which is why "} " leaves offset
// 2. An empty token matches without moving.
TEST(TextNeedString, EachBlankMatchesAnyRunOfWhitespace) {
  std::vector<TokenCase> const cases = {
      {"(", " (", 1},    {"(x", " (", 1},     {"   (", " (", 4}, {" \t\r\n(", " (", 5},
      {":", " : ", 1},   {" :  x", " : ", 4}, {"} ", "} ", 2},   {"a \t b", "a b", 5},
      {"ab", "a  b", 2}, {"", " ", 0},        {"x", "", 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string("<") + c.input + "> token <" + c.token + ">");
    Kiv::String8 const text(c.input);
    It it = text.begin();
    Kiv::needString(it, text.end(), c.token);
    EXPECT_EQ(it.offset(), c.offsetAfter);
  }
}

struct TokenErrorCase {
  char const* input;
  char const* token;
  char const* message;
};

// The column is where matching stopped, not where it began: "Value(" agrees with " Values" for
// five characters and fails at column 5. Only the one character found there is shown, escaped if
// unprintable.
TEST(TextNeedString, MissingTokenNamesTokenAndColumn) {
  std::vector<TokenErrorCase> const cases = {
      {"x", " (", "expected \" (\" at column 0, found 'x'"},
      {"  ", " (", "expected \" (\" at column 2, found end of text"},
      {"Value(", " Values", "expected \" Values\" at column 5, found '('"},
      {"a b", "ab", "expected \"ab\" at column 1, found ' '"},  // only a token's blank skips
      {"'\x01", " ''", "expected \" ''\" at column 1, found '\\x01'"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.input);
    Kiv::String8 const text(c.input);
    It it = text.begin();
    EXPECT_EQ(rangeError([&] { Kiv::needString(it, text.end(), c.token); }), c.message);
  }

  // The end given, not the string's, bounds the match.
  Kiv::String8 const text("((");
  It it = text.begin();
  It end = text.begin();
  end += 1;
  EXPECT_EQ(rangeError([&] { Kiv::needString(it, end, "(("); }),
            "expected \"((\" at column 1, found end of text");
}

// Reads a record text with the tokens a record reader uses, returning its
// fields by name.
std::map<std::string, long long> readRecord(Kiv::String8 const& text, char const* quotedType) {
  It it = text.begin();
  It const end = text.end();
  // The type name comes with its quotes and is matched as a literal token, so a record of another
  // type fails here before any field is read.
  for (char const* token : {" Value", " (", quotedType, " ,", " **", " {"}) Kiv::needString(it, end, token);
  std::map<std::string, long long> fields;
  for (bool first = true;; first = false) {
    // Skips whitespace first, so that the two checks below see the next real character. The end
    // check must come before *it, and the brace check before the comma, which lets an empty record
    // through.
    Kiv::needString(it, end, " ");
    if (it.atEnd()) Kiv::throwRangeException("premature end");
    if (*it == '}') break;
    if (!first) Kiv::needString(it, end, ", ");
    Kiv::String8 const name = Kiv::sequenceToValue(it, end, static_cast<Kiv::String8*>(nullptr));
    Kiv::needString(it, end, " : ");
    // The map entry is created, as zero, before the value is read. If the read fails, the
    // exception names the field and the partly filled map is lost with it.
    Kiv::deserializeAttr(it, end, fields[name.str()], name);
  }
  // The trailing blanks in both tokens consume any whitespace after them, so the end check also
  // holds for a record text that ends in a space.
  Kiv::needString(it, end, "} ");
  Kiv::needString(it, end, ") ");
  EXPECT_TRUE(it.atEnd());
  return fields;
}

TEST(TextNeedString, RecordTextsAreConsumable) {
  std::map<std::string, long long> const want = {{"txId", 3}, {"rxId", 4}};
  char const* type = " 'Inventory::Xcvr::ChannelDesc'";
  // The form written, then the same with no and with extra whitespace.
  EXPECT_EQ(readRecord("Value('Inventory::Xcvr::ChannelDesc', ** {'txId': 3, 'rxId': 4})", type), want);
  EXPECT_EQ(readRecord("Value('Inventory::Xcvr::ChannelDesc',**{'txId':3,'rxId':4})", type), want);
  EXPECT_EQ(readRecord(" Value ( 'Inventory::Xcvr::ChannelDesc' , ** { 'txId' : 3 , 'rxId' : 4 } ) ", type),
            want);
  // The column counts from the start of the whole record, not of the field: x is at offset 50.
  EXPECT_EQ(rangeError([&] { readRecord("Value('Inventory::Xcvr::ChannelDesc', ** {'txId': x})", type); }),
            "cannot deserialize attribute txId: cannot convert 'x})' at column 50 to long long");
}

TEST(TextDeserializeAttr, ReraisesReaderErrorsInTheRuntimesWording) {
  Kiv::String8 const text("abc");
  It it = text.begin();
  long long field = 99;
  EXPECT_EQ(rangeError([&] { Kiv::deserializeAttr(it, text.end(), field, "txId"); }),
            "cannot deserialize attribute txId: cannot convert 'abc' at column 0 to long long");
  EXPECT_EQ(field, 99);  // untouched on failure

  // The first field reads well and the second fails inside the constructor. The prefix names b,
  // and strepToValue adds nothing of its own.
  EXPECT_EQ(rangeError([] { read<textTest::Pair>("(1, x)"); }),
            "cannot deserialize attribute b: cannot convert 'x)' at column 4 to long long");

  // The prefix goes before any RangeException message, also one that no reader raised.
  Kiv::RangeException const original("LaneId::value < 0 or > 11 not allowed");
  EXPECT_EQ(rangeError([&] { Kiv::rethrowFromDeserializeAttr(original, "value"); }),
            "cannot deserialize attribute value: LaneId::value < 0 or > 11 not allowed");
}

TEST(TextDeserializeAttr, ReadsFieldsAndPassesOtherExceptionsThrough) {
  Kiv::String8 const text(" 'Slot 1' 2.5");
  It it = text.begin();
  Kiv::String8 name;
  double weight = 0;
  // Both calls share one iterator: the second starts at the blank after the closing quote, and the
  // type of the field picks the reader.
  Kiv::deserializeAttr(it, text.end(), name, "name");
  Kiv::deserializeAttr(it, text.end(), weight, "weight");
  EXPECT_EQ(name.str(), "Slot 1");
  EXPECT_EQ(weight, 2.5);

  unsigned char low = 0;
  It it2 = text.begin();
  // Only range failures are reworded with the attribute name; this one must arrive with its own
  // type. The lambda needs its explicit return type because its body returns nothing to deduce it
  // from.
  EXPECT_THROW(Kiv::deserializeAttrWith(it2, text.end(), low, "low",
                                        [](It&, It const&) -> unsigned char {
                                          Kiv::throwInternalException("not a range failure");
                                        }),
               Kiv::InternalException);
}

TEST(TextCannotConvert, NamesTheDemangledTypeAndColumn) {
  Kiv::String8 const text("xSlot(3)");
  It it = text.begin();
  // Steps past the x, so both the excerpt and the column must follow the iterator and not the
  // start of the string.
  ++it;
  EXPECT_EQ(rangeError([&] { Kiv::cannotConvert(it, text.end(), typeid(textTest::Widget)); }),
            "cannot convert 'Slot(3)' at column 1 to textTest::Widget");
  // With nothing left to quote, the message says "end of text", at column 8, the length of the
  // string. The spelled-out allocator and the "> >" come from the demangler, so this text depends
  // on the standard library in use.
  EXPECT_EQ(rangeError([&] { Kiv::cannotConvert(text.end(), text.end(), typeid(std::vector<int>)); }),
            "cannot convert end of text at column 8 to std::vector<int, std::allocator<int> >");
}

}  // namespace
