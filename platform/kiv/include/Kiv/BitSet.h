// Kiv::BitSet<bits, Word>: a fixed set of `bits` flags stored in one word.
//
// Positions run from 0 to bits-1.  Touching any other position is a
// programming error and fails the assertion "pos>=0 && pos<bits".  The word
// itself is kept whole: a set built from a word (a mask, or flags handed on
// by the runtime) reads back exactly that word, including any bits above
// the last position, which no single-bit operation can reach.
#pragma once

#include <Kiv/Assert.h>

namespace Kiv {

template <int bits, class Word>
class BitSet {
  static_assert(bits > 0 && bits <= static_cast<int>(sizeof(Word) * 8));

 public:
  static constexpr int kBits = bits;

  constexpr BitSet() noexcept = default;
  constexpr explicit BitSet(Word value) noexcept : value_(value) {}

  constexpr Word value() const noexcept { return value_; }
  bool test(int pos) const {
    check(pos);
    return ((value_ >> pos) & 1u) != 0;
  }
  bool operator[](int pos) const { return test(pos); }
  void set(int pos) {
    check(pos);
    value_ = static_cast<Word>(value_ | (Word{1} << pos));
  }
  void clear(int pos) {
    check(pos);
    value_ = static_cast<Word>(value_ & ~(Word{1} << pos));
  }
  void set(int pos, bool on) { on ? set(pos) : clear(pos); }
  constexpr bool none() const noexcept { return value_ == 0; }

  constexpr BitSet operator&(BitSet o) const noexcept { return BitSet(value_ & o.value_); }
  constexpr BitSet operator|(BitSet o) const noexcept { return BitSet(value_ | o.value_); }
  constexpr BitSet operator~() const noexcept { return BitSet(static_cast<Word>(~value_)); }
  constexpr bool operator==(BitSet const&) const noexcept = default;

 private:
  static void check(int pos) { KIV_ASSERT(pos >= 0 && pos < bits, "pos>=0 && pos<bits", "Kiv/BitSet", 60); }
  Word value_ = 0;
};

}  // namespace Kiv
