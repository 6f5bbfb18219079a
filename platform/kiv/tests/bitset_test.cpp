/*
 * Checks the fixed-size bit set through its raw word: changes to single bits, the masked update
 * that notification flags go through, and the assertion that guards positions.
 */
#include <Kiv/BitSet.h>
#include <Kiv/Notifiee.h>
#include <gtest/gtest.h>

namespace {

using Flags = Kiv::BitSet<29, unsigned int>;

TEST(BitSetTest, SetsAndClearsSingleBitsAndKeepsAWordWhole) {
  Flags f;
  f.set(0);
  f.set(28);
  f.set(26);
  f.clear(26);
  EXPECT_EQ(f.value(), (1u << 28) | 1u);
  EXPECT_TRUE(f.test(28));
  EXPECT_FALSE(f.test(27));
  // The word is kept as given: bits 29 to 31 lie outside the 29 positions and still survive
  // construction.
  EXPECT_EQ(Flags(0xffffffffu).value(), 0xffffffffu);
}

using Kiv_BitSet = Kiv::PtrInterface::NotifieeConst::Kiv_BitSet;

TEST(BitSetTest, NotificationFlagsReplaceOnlyTheBitsOfTheMask) {
  EXPECT_EQ(Kiv_BitSet::notificationBitMask().value(), 0xfa8fffffu);
  // Bits 20, 21, 22, 24 and 26 stay as they were; every other bit is f's.
  Kiv_BitSet flags((1u << 26) | (1u << 21) | (1u << 3));
  // Bit 3 is under the mask and absent from the argument, so it clears; bit 22 is outside the
  // mask, so asking for it changes nothing.
  flags.notificationFlagsIs(Kiv_BitSet((1u << 4) | (1u << 22) | (1u << 27)));
  EXPECT_EQ(flags.value(), (1u << 26) | (1u << 21) | (1u << 4) | (1u << 27));
  flags.notificationFlagsIs(Kiv_BitSet::notificationBitMask());
  EXPECT_EQ(flags.value(), 0xfa8fffffu | (1u << 26) | (1u << 21));
}

TEST(BitSetDeathTest, PositionOutsideTheSetFailsTheAssertion) {
  Flags f;
  EXPECT_DEATH(f.set(29), "Kiv/BitSet:[0-9]+: assertion failed: pos>=0 && pos<bits");
  EXPECT_DEATH(f.clear(-1), "pos>=0 && pos<bits");
  EXPECT_DEATH((void)f.test(40), "pos>=0 && pos<bits");
}

}  // namespace
