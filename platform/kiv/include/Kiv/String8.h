// Kiv::String8: the runtime's counted, shared, immutable 8-bit string.
//
// Copies share one heap representation and only bump its reference count;
// the empty string has no representation at all, so building, copying and
// destroying empty strings never allocates.  Strings compare, order and hash
// by content.  Kiv::Name is an entity name, a thin distinct type over it.
#pragma once

#include <Kiv/ThreadMode.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Kiv {

template <class CharT>
class StringN;

template <>
class StringN<unsigned char> {
 public:
  class IteratorConst;
  class Iterator;

  StringN() noexcept = default;
  StringN(char const* s);  // NOLINT: implicit by design (literals)
  StringN(char const* s, std::size_t n);
  StringN(std::string_view s);  // NOLINT
  explicit StringN(std::string const& s) : StringN(std::string_view(s)) {}
  StringN(StringN const& o) noexcept : rep_(o.rep_) { retain(); }
  StringN(StringN&& o) noexcept : rep_(o.rep_) { o.rep_ = nullptr; }
  StringN& operator=(StringN const& o) noexcept;
  StringN& operator=(StringN&& o) noexcept;
  ~StringN() { release(); }

  std::size_t size() const noexcept { return rep_ ? rep_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  // NUL-terminated characters; valid while this string (or a copy) lives.
  char const* c_str() const noexcept { return rep_ ? rep_->data : ""; }
  char const* data() const noexcept { return c_str(); }
  std::string_view view() const noexcept { return {c_str(), size()}; }
  std::string str() const { return std::string(view()); }
  unsigned char operator[](std::size_t i) const noexcept { return static_cast<unsigned char>(c_str()[i]); }

  // Content hash (32-bit FNV-1a over the bytes); equal strings hash equally.
  unsigned int hash() const noexcept;
  // True when both strings share one representation (same buffer).
  bool sharesDataWith(StringN const& o) const noexcept { return rep_ == o.rep_; }
  // Reference count of the shared representation (0 for the empty string).
  std::uint32_t references() const noexcept;

  IteratorConst begin() const noexcept;
  IteratorConst end() const noexcept;

  friend bool operator==(StringN const& a, StringN const& b) noexcept {
    return a.rep_ == b.rep_ || a.view() == b.view();
  }
  friend auto operator<=>(StringN const& a, StringN const& b) noexcept { return a.view() <=> b.view(); }
  friend StringN operator+(StringN const& a, StringN const& b);

 private:
  struct Rep {
    std::uint32_t refs;
    std::uint32_t size;
    char data[1];  // size + 1 bytes, NUL-terminated
  };
  // Inline: every copy of a value read for writing counts, and the count
  // is one add in the usual (not thread-safe) pointer mode.
  void retain() const noexcept {
    if (rep_) internal::addToWord(rep_->refs, 1);
  }
  void release() noexcept {
    if (rep_ && internal::subFromWord(rep_->refs, 1) == 0) freeRep(rep_);
    rep_ = nullptr;
  }
  static void freeRep(Rep* r) noexcept;
  static Rep* make(char const* s, std::size_t n);

  Rep* rep_ = nullptr;
};

using String8 = StringN<unsigned char>;

// A position inside a String8.  The iterator keeps the string alive (it holds
// a reference), so it may outlive the string object it was taken from.
class StringN<unsigned char>::IteratorConst {
 public:
  IteratorConst() = default;
  IteratorConst(String8 s, std::size_t pos) : str_(std::move(s)), pos_(pos) {}

  unsigned char operator*() const noexcept { return str_[pos_]; }
  IteratorConst& operator++() noexcept {
    ++pos_;
    return *this;
  }
  IteratorConst& operator+=(std::size_t n) noexcept {
    pos_ += n;
    return *this;
  }
  // Zero-based character offset from the start of the string.
  std::size_t offset() const noexcept { return pos_; }
  String8 const& string() const noexcept { return str_; }
  // Characters left from here to the end of the string.
  std::size_t remaining() const noexcept { return pos_ < str_.size() ? str_.size() - pos_ : 0; }
  char const* ptr() const noexcept { return str_.c_str() + pos_; }
  bool atEnd() const noexcept { return pos_ >= str_.size(); }

  friend bool operator==(IteratorConst const& a, IteratorConst const& b) noexcept { return a.pos_ == b.pos_; }

 protected:
  String8 str_;
  std::size_t pos_ = 0;
};

// The mutable-position twin; String8 data itself is never written.
//
// It also accumulates a value that arrives in pieces (the attribute log's
// string reader, Kiv::operator>>): string() is the value built so far, the
// position its end, and pending() the characters still to come; 0 means
// nothing is pending and the value is complete.
class StringN<unsigned char>::Iterator : public IteratorConst {
 public:
  using IteratorConst::IteratorConst;

  std::size_t pending() const noexcept { return pending_; }
  // Starts a new value: empty, `pending` characters to come.
  void restart(std::size_t pending) noexcept {
    str_ = String8();
    pos_ = 0;
    pending_ = pending;
  }
  // Appends `n` characters (at most pending()) and moves to the new end.
  void append(char const* p, std::size_t n);

 private:
  std::size_t pending_ = 0;
};

inline String8::IteratorConst String8::begin() const noexcept { return IteratorConst(*this, 0); }
inline String8::IteratorConst String8::end() const noexcept { return IteratorConst(*this, size()); }

// An entity name.
class Name {
 public:
  Name() = default;
  Name(char const* s) : s_(s) {}         // NOLINT
  Name(String8 s) : s_(std::move(s)) {}  // NOLINT
  Name(std::string_view s) : s_(s) {}    // NOLINT

  String8 const& string() const noexcept { return s_; }
  operator String8 const&() const noexcept { return s_; }  // NOLINT
  char const* c_str() const noexcept { return s_.c_str(); }
  bool empty() const noexcept { return s_.empty(); }
  unsigned int hash() const noexcept { return s_.hash(); }

  friend bool operator==(Name const& a, Name const& b) noexcept { return a.s_ == b.s_; }
  friend auto operator<=>(Name const& a, Name const& b) noexcept { return a.s_ <=> b.s_; }

 private:
  String8 s_;
};

// printf-style formatting into a new string.
String8 format(char const* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Kiv
