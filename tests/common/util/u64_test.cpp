/*
 * Checks helpers that join, split, calculate with and print 64-bit numbers, together with a
 * five-word number and some small wide-string functions. The cases sit mostly at the edges: carry
 * and borrow between the halves, wrap-around, zero divisors and the largest value. Bad input is
 * answered with a fixed result such as 0 or null, so the tests pin those results down as well.
 */
#include "common/util/u64.h"

#include <gtest/gtest.h>

#include <string>

#include "common/util/wide_helpers.h"

namespace {

TEST(U64Test, HalvesAndArithmetic) {
  // The two constructors take their halves in opposite order: u64Make has the high half first,
  // u64FromLoHi the low one.
  const uint64_t v = u64Make(1, 2);
  EXPECT_EQ(v, 0x100000002ull);
  EXPECT_EQ(u64FromLoHi(2, 1), v);
  EXPECT_EQ(u64Hi(v), 1u);
  EXPECT_EQ(u64Lo(v), 2u);
  EXPECT_EQ(u64Add32(u64Make(0, 0xFFFFFFFFu), 1), u64Make(1, 0));  // carry
  EXPECT_EQ(u64Sub32(u64Make(1, 0), 1), u64Make(0, 0xFFFFFFFFu));  // borrow
  EXPECT_EQ(u64Add(UINT64_MAX, 2), 1u);
  EXPECT_EQ(u64Sub(0, 1), UINT64_MAX);
  // 2^32 * (2^32 + 3) is 2^64 + 3 * 2^32. The first term drops out and 3 is left in the high half.
  EXPECT_EQ(u64Mul(u64Make(1, 0), u64Make(1, 3)), u64Make(3, 0));
}

TEST(U64Test, DivisionRatiosAndPercent) {
  uint64_t rest = 99;
  // A zero divisor gives 0, and the rest is overwritten with 0 as well instead of keeping its 99.
  EXPECT_EQ(u64DivMod(7, 0, &rest), 0u);
  EXPECT_EQ(rest, 0u);
  EXPECT_EQ(u64DivMod(0, 5, &rest), 0u);
  EXPECT_EQ(u64DivMod(17, 5, &rest), 3u);
  EXPECT_EQ(rest, 2u);
  EXPECT_DOUBLE_EQ(u64Ratio(10, 4), 2.5);
  EXPECT_DOUBLE_EQ(u64Ratio(10, 0), 0.0);
  EXPECT_DOUBLE_EQ(u64RatioU64(0, 4), 0.0);
  EXPECT_DOUBLE_EQ(u64RatioU64(u64Make(1, 0), 2), 2147483648.0);
  EXPECT_EQ(u64Percent(1, 3), 33u);
  // A total of zero counts as complete, whatever the part is.
  EXPECT_EQ(u64Percent(0, 0), 100u);
  EXPECT_EQ(u64Percent(5, 0), 100u);
  EXPECT_EQ(u64Percent(0, 9), 0u);
  // Multiplying by 100 first would leave the 64 bits. The part is just under half, so cutting off
  // gives 49.
  EXPECT_EQ(u64Percent(UINT64_MAX / 2, UINT64_MAX), 49u);  // no overflow
}

TEST(U64Test, Texts) {
  qsChar buf[kU64TextMax];
  struct Case {
    uint64_t value;
    int radix;
    const char16_t* text;
  } cases[] = {
      {0, 10, u"0"},
      {0, 16, u"0x0"},
      {255, 16, u"0xFF"},
      {1234567890123ull, 10, u"1234567890123"},
      {UINT64_MAX, 10, u"18446744073709551615"},
      {UINT64_MAX, 16, u"0xFFFFFFFFFFFFFFFF"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(u64ToText(c.value, buf, c.radix), buf);
    EXPECT_EQ(std::u16string(buf), c.text);
  }
  buf[0] = u'#';
  // Radix 8 is refused before the buffer is touched, which the marker shows.
  EXPECT_EQ(u64ToText(255, buf, 8), nullptr);
  EXPECT_EQ(buf[0], u'#');

  // One bad digit voids the whole text: the result is 0, not the 12 read so far. A caller cannot
  // tell this from a real zero.
  EXPECT_EQ(u64FromText(u"12a", 10), 0u);
  EXPECT_EQ(u64FromText(u"18446744073709551615", 10), UINT64_MAX);
  EXPECT_EQ(u64FromText(u"101", 2), 5u);
  EXPECT_EQ(u64FromText(u"102", 2), 0u);
  EXPECT_EQ(u64FromText(u"12", 16), 18u);
  EXPECT_EQ(u64FromText(u"", 10), 0u);
  EXPECT_EQ(u64FromText(nullptr, 10), 0u);
}

TEST(U64Test, WideNum) {
  wideNum n;
  wideNumSet(&n, 1, 2, 3, 4, 5);
  EXPECT_EQ(n.word[0], 1u);
  EXPECT_EQ(n.word[4], 5u);
  wideNumFromU32(&n, 77);
  EXPECT_EQ(n.word[0] | n.word[1] | n.word[2] | n.word[3], 0u);
  // The last word is the lowest one, so a 32-bit value goes there and the others are cleared.
  EXPECT_EQ(n.word[4], 77u);
}

TEST(WideHelpersTest, NumbersWildcardsAndPathEnds) {
  qsChar buf[kUlTextMax];
  EXPECT_EQ(std::u16string(qsUlToWStr(buf, 0)), u"0");
  EXPECT_EQ(std::u16string(qsUlToWStr(buf, 4294967295ul)), u"4294967295");
  // Expects an unsigned long of 64 bits.
  EXPECT_EQ(std::u16string(qsUlToWStr(buf, ~0ul)), u"18446744073709551615");

  EXPECT_TRUE(qsHasWildcard(u"a*b"));
  EXPECT_TRUE(qsHasWildcard(u"?"));
  // The control characters 0x18 and 0x19 count as wildcards beside * and ?.
  EXPECT_TRUE(qsHasWildcard(u"x\x18"));
  EXPECT_TRUE(qsHasWildcard(u"x\x19y"));
  EXPECT_FALSE(qsHasWildcard(u"C:\\dir\\file.txt"));
  EXPECT_FALSE(qsHasWildcard(u""));
  EXPECT_FALSE(qsHasWildcard(nullptr));

  // The end of the string counts as a path end, but a forward slash does not.
  EXPECT_TRUE(isPathEndChar(u'\0'));
  EXPECT_TRUE(isPathEndChar(u'\\'));
  EXPECT_FALSE(isPathEndChar(u'/'));
  EXPECT_FALSE(isPathEndChar(u'a'));
}

}  // namespace
