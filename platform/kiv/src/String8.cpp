/*
 * Builds, shares and frees the counted byte blocks behind String8, and adds joining, hashing and
 * printf-style formatting on top. A non-empty string built here points at one heap block with
 * count, size and bytes; an empty one has a null pointer. Assignment shares or moves that block
 * without copying its bytes.
 */
#include <Kiv/String8.h>
#include <Kiv/ThreadMode.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace Kiv {

String8::Rep* String8::make(char const* s, std::size_t n) {
  if (n == 0) return nullptr;
  if (n > std::numeric_limits<std::uint32_t>::max() - sizeof(Rep)) throw std::length_error("String8");
  // Header and text share one allocation; the extra byte is for the terminator, which size leaves
  // out.
  auto* rep = static_cast<Rep*>(::operator new(offsetof(Rep, data) + n + 1));
  rep->refs = 1;
  rep->size = static_cast<std::uint32_t>(n);
  std::memcpy(rep->data, s, n);
  rep->data[n] = '\0';
  return rep;
}

String8::StringN(char const* s) : rep_(make(s, s ? std::strlen(s) : 0)) {}
String8::StringN(char const* s, std::size_t n) : rep_(make(s, n)) {}
String8::StringN(std::string_view s) : rep_(make(s.data(), s.size())) {}

String8& String8::operator=(StringN const& o) noexcept {
  // Retaining before releasing keeps self-assignment from freeing the block when this string holds
  // its last reference.
  o.retain();
  release();
  rep_ = o.rep_;
  return *this;
}

String8& String8::operator=(StringN&& o) noexcept {
  if (this != &o) {
    release();
    rep_ = o.rep_;
    o.rep_ = nullptr;
  }
  return *this;
}

void String8::freeRep(Rep* r) noexcept { ::operator delete(r); }

std::uint32_t String8::references() const noexcept { return rep_ ? internal::loadWord(rep_->refs) : 0; }

unsigned int String8::hash() const noexcept {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : view()) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

String8 operator+(String8 const& a, String8 const& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  std::string s;
  s.reserve(a.size() + b.size());
  s.append(a.view()).append(b.view());
  return String8(std::string_view(s));
}

String8 format(char const* fmt, ...) {
  char small[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return String8();
  if (static_cast<std::size_t>(n) < sizeof small) return String8(small, static_cast<std::size_t>(n));
  // vsnprintf returns the full length without the terminator, so n = 256 does not fit small and
  // needs 257 bytes here. The first pass used up ap, hence the second va_start.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  return String8(big.data(), static_cast<std::size_t>(n));
}

void String8::Iterator::append(char const* p, std::size_t n) {
  if (n == 0) return;
  str_ = str_.empty() ? String8(p, n) : str_ + String8(p, n);
  pos_ = str_.size();
  // The subtraction stops at zero: 10 pending less 4 appended leaves 6, less 12 leaves 0.
  pending_ = n < pending_ ? pending_ - n : 0;
}

}  // namespace Kiv
