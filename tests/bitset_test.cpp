/*
 * Checks a 29-bit set held in an unsigned int: positions 0 to 28 can be set, cleared and tested, a
 * wider initial value is masked, and positions such as 29 or -1 abort.
 */
#include <Kiv/BitSet.h>

#include <gtest/gtest.h>

namespace {

using Flags = Kiv::BitSet<29, unsigned int>;

TEST(BitSetTest, SetsClearsAndDropsBitsOutsideTheSet) {
  Flags f;
  f.set(0);
  f.set(28);
  f.set(26);
  f.clear(26);
  EXPECT_EQ(f.value(), (1u << 28) | 1u);
  EXPECT_TRUE(f.test(28));
  EXPECT_FALSE(f.test(27));
  EXPECT_EQ(Flags(0xffffffffu).value(), 0x1fffffffu);
}

TEST(BitSetDeathTest, PositionOutsideTheSetFailsTheAssertion) {
  Flags f;
  EXPECT_DEATH(f.set(29), "Kiv/BitSet:[0-9]+: assertion failed: pos>=0 && pos<bits");
  EXPECT_DEATH(f.clear(-1), "pos>=0 && pos<bits");
  EXPECT_DEATH((void)f.test(40), "pos>=0 && pos<bits");
}

}  // namespace
