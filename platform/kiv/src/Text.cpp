/*
 * Turns booleans, numbers, strings and Names into text and reads them back. Writers return a new
 * String8; readers take an iterator and an end, skip leading whitespace, move the iterator past
 * what they accept and leave the rest to the caller. They ask available() before looking at a
 * byte, which keeps them inside the string. Text that does not fit is reported by throwing a
 * RangeException that gives the column, and rethrowFromDeserializeAttr puts the attribute's name
 * in front of such a message.
 */
#include <Kiv/Text.h>
#include <cxxabi.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace Kiv {

namespace {

using It = String8::IteratorConst;

// Bytes a reader may look at: up to `end`, and never past the string that
// `it` walks (so that a mismatched `end` cannot make a reader overrun).
std::size_t available(It const& it, It const& end) {
  std::size_t const stop = std::min(end.offset(), it.string().size());
  // An iterator at or past the stop gives 0 instead of a wrapped subtraction. With end at 12 and a
  // string of 10 bytes, offset 7 leaves 3 bytes and offset 11 leaves none.
  return it.offset() < stop ? stop - it.offset() : 0;
}

bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char const kHex[] = "0123456789abcdef";

// Appends `s` in its quoted text form.
void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('\'');
  // Bytes outside printable ASCII become \x and exactly two lower-case digits, so a newline is
  // written as \x0a. A double quote needs no escape because the text is wrapped in single quotes.
  // readQuoted undoes each form written here, so a change on one side needs the same on the other.
  for (unsigned char c : s) {
    if (c == '\'' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c > 0x7e) {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('\'');
}

String8 quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendQuoted(out, s);
  return String8(std::string_view(out));
}

// Adds ".0" when a shortest-form number reads like an integer, so that the
// text of a floating value is never mistaken for one.
std::size_t markFloating(char* buf, std::size_t n, std::size_t cap) {
  // Any character other than a digit or a minus, such as the point in 1.5 or the e in 1e+20,
  // already marks the text as floating. Otherwise 3 becomes 3.0 and -0 becomes -0.0.
  for (std::size_t i = 0; i < n; ++i) {
    if (buf[i] != '-' && (buf[i] < '0' || buf[i] > '9')) return n;
  }
  // Without room for two more bytes the text is returned unmarked rather than written past the
  // buffer.
  if (n + 2 > cap) return n;
  buf[n] = '.';
  buf[n + 1] = '0';
  return n + 2;
}

template <class F>
String8 floatingToStrep(F v) {
  char buf[64];
  auto const r = std::to_chars(buf, buf + sizeof buf, v);
  std::size_t const n = static_cast<std::size_t>(r.ptr - buf);
  // to_chars writes no terminator, so the length comes from r.ptr. Infinities and NaN bypass the
  // suffix.
  return String8(buf, std::isfinite(v) ? markFloating(buf, n, sizeof buf) : n);
}

// Consumes `word` if the text at `it` starts with it.
bool consumeWord(It& it, It const& end, std::string_view word) {
  // The length test comes first so that memcmp stays within the readable bytes. A failed match
  // leaves `it` where it was, which lets callers try one word after another.
  if (available(it, end) < word.size() || std::memcmp(it.ptr(), word.data(), word.size()) != 0) return false;
  it += word.size();
  return true;
}

// Reads the digits of an unsigned magnitude at `it`; `limit` is the largest
// magnitude the caller accepts.  `start` is where the number (sign included)
// began, for the error text.
unsigned long long readMagnitude(It& it, It const& end, It const& start, unsigned long long limit,
                                 std::type_info const& type) {
  // At least one digit is required, so a lone sign, already stepped over by the caller, fails here
  // with the sign still in the error text.
  if (available(it, end) == 0 || *it < '0' || *it > '9') cannotConvert(start, end, type);
  unsigned long long v = 0;
  bool overflow = false;
  while (available(it, end) != 0 && *it >= '0' && *it <= '9') {
    unsigned const d = *it - '0';
    // Tests whether v * 10 + d would pass the limit without computing it. For limit
    // 9223372036854775807 and v = 922337203685477580, d = 7 gives a quotient equal to v and
    // passes, while d = 8 gives one less and sets overflow.
    if (v > (limit - d) / 10) overflow = true;
    // After an overflow v stays frozen, but the remaining digits are still consumed so that the
    // error shows the whole number.
    if (!overflow) v = v * 10 + d;
    ++it;
  }
  if (overflow) internal::throwNumberOutOfRange(start, it, type);
  return v;
}

template <class F>
F readFloating(It& it, It const& end) {
  skipWhitespace(it, end);
  It const start = it;
  // The number grammar has no leading plus; accept one for symmetry with
  // the integer readers, but not a second sign after it.
  if (available(it, end) != 0 && *it == '+') {
    ++it;
    if (available(it, end) != 0 && *it == '-') cannotConvert(start, end, typeid(F));
  }
  F v{};
  char const* const first = it.ptr();
  auto const r = std::from_chars(first, first + available(it, end), v);
  if (r.ec == std::errc::invalid_argument) cannotConvert(start, end, typeid(F));
  // `it` moves past the number only on success. The separate stop lets the out-of-range error
  // quote all the characters that from_chars matched.
  It stop = it;
  stop += static_cast<std::size_t>(r.ptr - first);
  if (r.ec == std::errc::result_out_of_range) internal::throwNumberOutOfRange(start, stop, typeid(F));
  it = stop;
  return v;
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte that a one-character escape stands for, or -1.
int simpleEscape(unsigned char c) {
  switch (c) {
    case '\\':
      return '\\';
    case '\'':
      return '\'';
    case '"':
      return '"';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case '0':
      return '\0';
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'v':
      return '\v';
    default:
      return -1;
  }
}

// Reads a quoted string; `type` names what the caller reads, for the error
// text when no string starts at `it`.
String8 readQuoted(It& it, It const& end, std::type_info const& type) {
  skipWhitespace(it, end);
  if (available(it, end) == 0 || (*it != '\'' && *it != '"')) cannotConvert(it, end, type);
  It const start = it;
  // Either quote may open the string and only the same one closes it, so the other can appear
  // inside without a backslash.
  unsigned char const quote = *it;
  ++it;
  std::string out;
  for (;;) {
    if (available(it, end) == 0) {
      throw RangeException(format("unterminated string starting at column %zu", start.offset()));
    }
    unsigned char c = *it;
    if (c == quote) {
      ++it;
      return String8(std::string_view(out));
    }
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      ++it;
      continue;
    }
    // Remembers the backslash, so that the errors below give the column where the escape starts.
    It const escape = it;
    ++it;
    if (available(it, end) == 0) {
      throw RangeException(format("unterminated string starting at column %zu", start.offset()));
    }
    c = *it;
    ++it;
    if (c == 'x') {
      // Exactly two hex digits are taken: \x414 reads as A followed by a plain 4. The second digit
      // is looked at only if the first was valid, so one test of lo covers both failures.
      int const hi = available(it, end) != 0 ? hexValue(*it) : -1;
      if (hi >= 0) ++it;
      int const lo = hi >= 0 && available(it, end) != 0 ? hexValue(*it) : -1;
      if (lo < 0) throw RangeException(format("bad \\x escape at column %zu", escape.offset()));
      ++it;
      out.push_back(static_cast<char>(hi * 16 + lo));
      continue;
    }
    int const b = simpleEscape(c);
    if (b < 0) {
      // The backslash and the byte after it have both been read by now, so the two-byte excerpt
      // lies within the text.
      throw RangeException(format("unknown escape %s at column %zu",
                                  quoted(std::string_view(escape.ptr(), 2)).c_str(), escape.offset()));
    }
    out.push_back(static_cast<char>(b));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Writers.

String8 valueToStrep(bool v) { return v ? String8("True") : String8("False"); }

// The largest value has 20 digits, and the signed overload below needs at most 20 characters with
// its sign, so to_chars cannot run out of room in 24 bytes.
String8 valueToStrep(unsigned long long v) {
  char buf[24];
  auto const r = std::to_chars(buf, buf + sizeof buf, v);
  return String8(buf, static_cast<std::size_t>(r.ptr - buf));
}

String8 valueToStrep(long long v) {
  char buf[24];
  auto const r = std::to_chars(buf, buf + sizeof buf, v);
  return String8(buf, static_cast<std::size_t>(r.ptr - buf));
}

String8 valueToStrep(double v) { return floatingToStrep(v); }
String8 valueToStrep(float v) { return floatingToStrep(v); }
String8 valueToStrep(String8 const& v) { return quoted(v.view()); }
String8 valueToStrep(Name const& v) { return quoted(v.string().view()); }
String8 valueToStrep(std::string_view v) { return quoted(v); }
// A null pointer is written like an empty string, as two quotes.
String8 valueToStrep(char const* v) { return quoted(v ? std::string_view(v) : std::string_view()); }

// ---------------------------------------------------------------------------
// Token and error helpers.

void skipWhitespace(It& it, It const& end) {
  while (available(it, end) != 0 && isSpace(*it)) ++it;
}

// Matches token byte by byte, except that a space in it accepts any run of whitespace, even none:
// a colon and a space in token match a bare colon too. On a mismatch `it` stays at the offending
// byte, with the part before it consumed, and the error quotes the whole token.
void needString(It& it, It const& end, char const* token) {
  for (char const* t = token; *t != '\0'; ++t) {
    if (*t == ' ') {
      skipWhitespace(it, end);
      continue;
    }
    if (available(it, end) != 0 && *it == static_cast<unsigned char>(*t)) {
      ++it;
      continue;
    }
    String8 const found =
        available(it, end) == 0 ? String8("end of text") : quoted(std::string_view(it.ptr(), 1));
    throw RangeException(
        format("expected \"%s\" at column %zu, found %s", token, it.offset(), found.c_str()));
  }
}

String8 typeName(std::type_info const& type) {
  // The runtime's own string is known by its alias, not by its template.
  if (type == typeid(String8)) return String8("Kiv::String8");
  int status = 0;
  // The demangler allocates its result with malloc, so it is copied into name and then released
  // with free. If demangling fails, the raw type name is used.
  char* const demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) return String8(type.name());
  String8 name(demangled);
  std::free(demangled);
  return name;
}

// Always throws, and callers depend on that: the bool reader ends with this call and has no return
// after it. The excerpt is cut before escaping, so its quoted form can be longer than 32 bytes;
// with 40 bytes left, the first 32 are shown, followed by dots.
void cannotConvert(It const& it, It const& end, std::type_info const& type) {
  constexpr std::size_t kExcerpt = 32;
  std::size_t const n = available(it, end);
  String8 text("end of text");
  if (n != 0) {
    std::string s;
    appendQuoted(s, std::string_view(it.ptr(), std::min(n, kExcerpt)));
    if (n > kExcerpt) s.append("...");
    text = String8(std::string_view(s));
  }
  throw RangeException(
      format("cannot convert %s at column %zu to %s", text.c_str(), it.offset(), typeName(type).c_str()));
}

// Throws a new exception carrying the ids of e, so that only the message changes.
void rethrowFromDeserializeAttr(RangeException const& e, String8 const& attrName) {
  throw RangeException(String8("cannot deserialize attribute ") + attrName + String8(": ") + e.message(),
                       e.ids());
}

namespace internal {

void throwNumberOutOfRange(It const& start, It const& stop, std::type_info const& type) {
  // Both offsets are limited to the string's size and to is never below from, so substr cannot
  // throw and the length cannot wrap.
  std::size_t const from = std::min(start.offset(), start.string().size());
  std::size_t const to = std::max(from, std::min(stop.offset(), start.string().size()));
  String8 const digits(start.string().view().substr(from, to - from));
  throw RangeException(format("number %s at column %zu is out of range for %s", digits.c_str(),
                              start.offset(), typeName(type).c_str()));
}

void throwJunk(std::size_t offset, String8 const& text) {
  throw RangeException(
      format("junk at column %lld deserializing %s", static_cast<long long>(offset), text.c_str()),
      Exception::IdBitArray());
}

}  // namespace internal

// ---------------------------------------------------------------------------
// Readers.

bool sequenceToValue(It& it, It const& end, bool*) {
  // The unnamed pointer parameter, here and in the readers below, is never read; its type alone
  // selects the overload. Lower-case spellings are accepted although valueToStrep writes only True
  // and False.
  skipWhitespace(it, end);
  if (consumeWord(it, end, "True") || consumeWord(it, end, "true")) return true;
  if (consumeWord(it, end, "False") || consumeWord(it, end, "false")) return false;
  cannotConvert(it, end, typeid(bool));
}

long long sequenceToValue(It& it, It const& end, long long*) {
  skipWhitespace(it, end);
  It const start = it;
  bool negative = false;
  if (available(it, end) != 0 && (*it == '-' || *it == '+')) {
    negative = *it == '-';
    ++it;
  }
  constexpr unsigned long long kMax = std::numeric_limits<long long>::max();
  // The limit depends on the sign: -9223372036854775808 is accepted, while the same digits without
  // the minus are out of range.
  unsigned long long const m = readMagnitude(it, end, start, negative ? kMax + 1 : kMax, typeid(long long));
  // -m is computed in unsigned arithmetic: it is exact for every magnitude up
  // to 2^63, the smallest long long included.
  return negative ? static_cast<long long>(0 - m) : static_cast<long long>(m);
}

unsigned long long sequenceToValue(It& it, It const& end, unsigned long long*) {
  skipWhitespace(it, end);
  It const start = it;
  // Only a plus is stepped over, so -5 is rejected by readMagnitude for lack of a digit instead of
  // wrapping to a huge value.
  if (available(it, end) != 0 && *it == '+') ++it;
  return readMagnitude(it, end, start, std::numeric_limits<unsigned long long>::max(),
                       typeid(unsigned long long));
}

double sequenceToValue(It& it, It const& end, double*) { return readFloating<double>(it, end); }
float sequenceToValue(It& it, It const& end, float*) { return readFloating<float>(it, end); }

String8 sequenceToValue(It& it, It const& end, String8*) { return readQuoted(it, end, typeid(String8)); }

// Names share the quoted syntax of strings; the type passed on only changes the error text.
Name sequenceToValue(It& it, It const& end, Name*) { return Name(readQuoted(it, end, typeid(Name))); }

// ---------------------------------------------------------------------------
// Field readers.

template <>
void deserializeAttr<String8>(It& it, It const& end, String8& field, String8 const& attrName) {
  // In this and the following specialisations the field's type picks the readValue instance, and
  // attrName is handed on with it.
  deserializeAttrWith(it, end, field, attrName, readValue<String8>);
}
template <>
void deserializeAttr<Name>(It& it, It const& end, Name& field, String8 const& attrName) {
  deserializeAttrWith(it, end, field, attrName, readValue<Name>);
}
template <>
void deserializeAttr<long long>(It& it, It const& end, long long& field, String8 const& attrName) {
  deserializeAttrWith(it, end, field, attrName, readValue<long long>);
}
template <>
void deserializeAttr<unsigned long long>(It& it, It const& end, unsigned long long& field,
                                         String8 const& attrName) {
  deserializeAttrWith(it, end, field, attrName, readValue<unsigned long long>);
}
template <>
void deserializeAttr<double>(It& it, It const& end, double& field, String8 const& attrName) {
  deserializeAttrWith(it, end, field, attrName, readValue<double>);
}
template <>
void deserializeAttr<float>(It& it, It const& end, float& field, String8 const& attrName) {
  deserializeAttrWith(it, end, field, attrName, readValue<float>);
}

}  // namespace Kiv
