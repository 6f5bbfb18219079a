// Text forms of the runtime's built-in values, and the machinery that value
// types use to write and read their own.
//
// Writers (valueToStrep) return a new String8 holding one value's text:
//   bool                 True / False
//   integers             decimal, a minus sign for negative values: 0, 42, -7
//   float, double        the shortest text that reads back to the same bits;
//                        a ".0" is added when that text would look like an
//                        integer (1.0, -0.0); nan, -nan, inf, -inf
//   String8, Name, text  single-quoted; a quote and a backslash are escaped
//                        with a backslash, every byte outside 0x20..0x7e is
//                        written as \xHH (lower-case hex):  'it\'s \x00'
//
// Readers (sequenceToValue, needString, the iterator constructors of value
// types) take an iterator `it` and the end of the text `end`, read from `it`
// and leave `it` just past what they read.  Every value reader first skips
// whitespace (space, \t, \n, \v, \f, \r); needString matches its token as
// described below.  A reader never looks at or beyond `end` (nor beyond the
// end of the string `it` walks).  The pointer argument of sequenceToValue only
// selects the overload; it is never dereferenced and may be null.
//
// Errors: every text that cannot be read raises Kiv::RangeException (exception
// identifier 12) whose message names the zero-based column (the iterator's
// offset in its string).  After a failed read `it` is valid and lies between
// where it started and `end`, but its exact position is unspecified; no
// partly read value is ever returned.
//
// Every text a writer produces is read back by the matching reader to an
// equal value (for floating point: the same bits, except that a NaN's payload
// is not kept, only its sign).
//
// Entity references are written by Kiv::valueToStrepOfRawPtr and read by
// Kiv::sequenceToValueOfPtr; both live with the entity header, next to the
// entities they name.
#pragma once

#include <Kiv/Exception.h>
#include <Kiv/String8.h>

#include <concepts>
#include <cstddef>
#include <limits>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace Kiv {

// ---------------------------------------------------------------------------
// Writers.

String8 valueToStrep(bool v);
String8 valueToStrep(unsigned long long v);
String8 valueToStrep(long long v);
String8 valueToStrep(double v);
String8 valueToStrep(float v);
String8 valueToStrep(String8 const& v);
String8 valueToStrep(Name const& v);
String8 valueToStrep(std::string_view v);
// A null pointer writes the empty string ('').
String8 valueToStrep(char const* v);

// Every other integer type (char and unsigned char included) is written as a
// number, through the signed or unsigned writer above.
template <class T>
requires(std::integral<T> && !std::same_as<T, bool>) String8 valueToStrep(T v) {
  if constexpr (std::is_signed_v<T>) {
    return valueToStrep(static_cast<long long>(v));
  } else {
    return valueToStrep(static_cast<unsigned long long>(v));
  }
}

// long double has no exact text form here; refuse it rather than round it.
String8 valueToStrep(long double v) = delete;
// A raw pointer would otherwise convert silently to bool and print as True.
template <class T>
requires(!std::same_as<std::remove_cv_t<T>, char>) String8 valueToStrep(T* v)
= delete;

// ---------------------------------------------------------------------------
// Token and error helpers.

// Moves `it` past any whitespace before `end`.
void skipWhitespace(String8::IteratorConst& it, String8::IteratorConst const& end);

// Consumes `token`: each blank of the token matches zero or more whitespace
// characters of the text, every other character must match exactly.  A text
// that does not hold the token raises RangeException with the message
//   expected "<token>" at column <n>, found '<c>'     (or: found end of text)
// where <n> is the column of the first character that did not match.  On
// failure `it` is valid but its position is unspecified.
void needString(String8::IteratorConst& it, String8::IteratorConst const& end, char const* token);

// Raises RangeException: "cannot convert '<text>' at column <n> to <type>",
// where <text> is the start of the text at `it` (at most 32 bytes, quoted as
// valueToStrep quotes strings, "..." added when cut) or the words "end of
// text", and <type> is the demangled name of `type`.
[[noreturn]] void cannotConvert(String8::IteratorConst const& it, String8::IteratorConst const& end,
                                std::type_info const& type);

// Raises a new RangeException "cannot deserialize attribute <attrName>:
// <message of e>", carrying e's exception identifiers.
[[noreturn]] void rethrowFromDeserializeAttr(RangeException const& e, String8 const& attrName);

// The demangled name of `type` (the mangled name if it cannot be demangled).
String8 typeName(std::type_info const& type);

// Namespace internal is the runtime's interface for type modules (see
// <Kiv/KivType.h>): used across library boundaries, kept stable.
namespace internal {

// Raises RangeException "number <digits> at column <n> is out of range for
// <type>", the digits being the text from `start` to `stop`.
[[noreturn]] void throwNumberOutOfRange(String8::IteratorConst const& start,
                                        String8::IteratorConst const& stop, std::type_info const& type);

// Raises the whole-string reader's junk error (see strepToValue).
[[noreturn]] void throwJunk(std::size_t offset, String8 const& text);

}  // namespace internal

// ---------------------------------------------------------------------------
// Readers of built-in values.

// True or False (also true, false).
bool sequenceToValue(String8::IteratorConst& it, String8::IteratorConst const& end, bool*);
// An optional sign (+ or -) and one or more decimal digits.  A number outside
// the type's range raises "number ... is out of range for long long".
long long sequenceToValue(String8::IteratorConst& it, String8::IteratorConst const& end, long long*);
// An optional + and one or more decimal digits; a minus sign cannot be
// converted, a number above the maximum is out of range.
unsigned long long sequenceToValue(String8::IteratorConst& it, String8::IteratorConst const& end,
                                   unsigned long long*);
// Reads what valueToStrep writes: an optional sign, decimal digits with an
// optional fraction and exponent, or nan / inf / infinity.  A finite number
// too large or too small for the type raises "number ... is out of range".
double sequenceToValue(String8::IteratorConst& it, String8::IteratorConst const& end, double*);
float sequenceToValue(String8::IteratorConst& it, String8::IteratorConst const& end, float*);
// A string quoted with ' or " (closed by the same quote).  Escapes: \\ \' \"
// \n \r \t \0 \a \b \f \v and \xHH (exactly two hex digits, either case).
// An unknown escape or a missing closing quote raises RangeException.
String8 sequenceToValue(String8::IteratorConst& it, String8::IteratorConst const& end, String8*);
// A name has the text form of a string.
Name sequenceToValue(String8::IteratorConst& it, String8::IteratorConst const& end, Name*);

// Every other integer type: read as long long (signed types) or unsigned long
// long (unsigned types), then checked against the type's range, so that a
// reader never truncates silently ("number 256 at column 0 is out of range
// for unsigned char").
template <class T>
requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, long long> &&
         !std::same_as<T, unsigned long long>) T
    sequenceToValue(String8::IteratorConst& it, String8::IteratorConst const& end, T*) {
  skipWhitespace(it, end);
  String8::IteratorConst const start = it;
  if constexpr (std::is_signed_v<T>) {
    long long const v = sequenceToValue(it, end, static_cast<long long*>(nullptr));
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
      internal::throwNumberOutOfRange(start, it, typeid(T));
    }
    return static_cast<T>(v);
  } else {
    unsigned long long const v = sequenceToValue(it, end, static_cast<unsigned long long*>(nullptr));
    if (v > std::numeric_limits<T>::max()) internal::throwNumberOutOfRange(start, it, typeid(T));
    return static_cast<T>(v);
  }
}

// ---------------------------------------------------------------------------
// The reader of any type.

// True when T reads itself with a constructor T(it, end), as value types do.
template <class T>
concept ReadableByConstructor =
    std::constructible_from<T, String8::IteratorConst&, String8::IteratorConst const&>;

// Reads one T at `it`: with T(it, end) when T has that constructor, otherwise
// with sequenceToValue(it, end, (T*)nullptr), found among the overloads above
// or, for a module's own types, in T's namespace (argument-dependent lookup).
template <class T>
T readValue(String8::IteratorConst& it, String8::IteratorConst const& end) {
  if constexpr (ReadableByConstructor<T>) {
    return T(it, end);
  } else {
    return sequenceToValue(it, end, static_cast<T*>(nullptr));
  }
}

// Reads one T that must span the whole of `text`: the value may be preceded
// by whitespace but nothing may follow what T's reader consumed.  The
// readers of built-in values leave trailing whitespace, which is then junk;
// a reader whose last token ends in a blank (the record readers' "} " and
// ") ") takes trailing whitespace with it.  If T's reader
// stops before the end of the text this raises RangeException (identifiers:
// an empty set, to which the range identifier is added) with the message
//   junk at column <offset> deserializing <text>
// <offset> being the zero-based position where the reader stopped.  Errors of
// T's reader pass through unchanged.  The pointer only selects the type.
template <class T>
T strepToValue(String8 const& text, T*) {
  String8::IteratorConst it = text.begin();
  String8::IteratorConst const end = text.end();
  T value = readValue<T>(it, end);
  if (it.offset() != end.offset()) internal::throwJunk(it.offset(), text);
  return value;
}

// ---------------------------------------------------------------------------
// Field readers of record texts.

// Reads `field` with `read(it, end)`.  A RangeException from the reader is
// raised again through rethrowFromDeserializeAttr(e, attrName); any other
// exception passes unchanged.  `field` is assigned only when the read
// succeeds.
template <class T, class Read>
void deserializeAttrWith(String8::IteratorConst& it, String8::IteratorConst const& end, T& field,
                         String8 const& attrName, Read&& read) {
  try {
    field = read(it, end);
  } catch (RangeException const& e) {
    rethrowFromDeserializeAttr(e, attrName);
  }
}

// Reads the value of the record field `attrName` into `field`, with the
// error contract of deserializeAttrWith.
//
// The primary template is declared only.  The runtime provides the explicit
// specialisations declared below (each reads with readValue<T>).  A module
// that needs another field type provides its own explicit specialisation:
// it declares `template <> void Kiv::deserializeAttr<X>(...);` in a header
// that every user includes before calling it, and defines it in exactly one
// of its .cpp files (usually with deserializeAttrWith).  Because the primary
// template has no definition, no implicit instantiation exists that could
// clash with it.  bool and unsigned char are left to the module, which fixes
// how its record fields read them.
template <class T>
void deserializeAttr(String8::IteratorConst& it, String8::IteratorConst const& end, T& field,
                     String8 const& attrName);

template <>
void deserializeAttr<String8>(String8::IteratorConst& it, String8::IteratorConst const& end, String8& field,
                              String8 const& attrName);
template <>
void deserializeAttr<Name>(String8::IteratorConst& it, String8::IteratorConst const& end, Name& field,
                           String8 const& attrName);
template <>
void deserializeAttr<long long>(String8::IteratorConst& it, String8::IteratorConst const& end,
                                long long& field, String8 const& attrName);
template <>
void deserializeAttr<unsigned long long>(String8::IteratorConst& it, String8::IteratorConst const& end,
                                         unsigned long long& field, String8 const& attrName);
template <>
void deserializeAttr<double>(String8::IteratorConst& it, String8::IteratorConst const& end, double& field,
                             String8 const& attrName);
template <>
void deserializeAttr<float>(String8::IteratorConst& it, String8::IteratorConst const& end, float& field,
                            String8 const& attrName);

}  // namespace Kiv
