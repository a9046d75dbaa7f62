/*
 * Checks a printf family that writes UTF-16 text and takes string and character arguments in
 * either width. A bit mask, counted over the percent sequences of the format, says which arguments
 * are wide: a set bit means wide, a clear one multibyte. The rewriting function works with the
 * inverted mask and returns a new format in which the multibyte conversions carry an h. The tests
 * cover the mask, the conversions themselves, the bounded and the stream form, and what happens on
 * null arguments or when no memory is left.
 */
#include "common/util/pk_sprintf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/util/mem.h"
#include "support/temp_dir.h"

namespace {

// Takes over the returned string and frees it with MEM_FREE. A null result is recorded as a
// failure and becomes empty text, so the caller's comparison can still run.
std::u16string rewrite(uint32_t invertedMask, const qsChar* format) {
  qsChar* out = pkRewriteFormat(invertedMask, format);
  EXPECT_NE(nullptr, out);
  if (out == nullptr) return u"";
  std::u16string s(out);
  MEM_FREE(out);
  return s;
}

TEST(PkSprintf, MaskChoosesTheWidthOfEachStringArgument) {
  qsChar buf[128];
  // The result counts the characters written without the terminator.
  EXPECT_EQ(7, pkSprintf(kPkAllMultibyte, buf, u"%s %s", "abc", "def"));
  EXPECT_EQ(u"abc def", std::u16string(buf));
  EXPECT_EQ(7, pkSprintf(kPkAllWide, buf, u"%s %s", u"abc", u"def"));
  EXPECT_EQ(u"abc def", std::u16string(buf));
  // Bit 0 set: the first is wide; bit 1 clear: the second is multibyte.
  EXPECT_EQ(7, pkSprintf(1, buf, u"%s %s", u"abc", "def"));
  EXPECT_EQ(u"abc def", std::u16string(buf));
  // Mask 2 is binary 10, so only the second string is wide.
  EXPECT_EQ(7, pkSprintf(2, buf, u"%s %s", "abc", u"def"));
  EXPECT_EQ(u"abc def", std::u16string(buf));
}

TEST(PkSprintf, EveryPercentSequenceTakesAMaskBit) {
  // A %% consumes no argument but still uses up a bit, so bits have to be counted over the
  // sequences and not over the arguments.
  qsChar buf[128];
  // %d is bit 0, %% bit 1, %s bit 2.
  pkSprintf(0x3, buf, u"%d%% %s", 50, "done");
  EXPECT_EQ(u"50% done", std::u16string(buf));
  pkSprintf(0x4, buf, u"%d%% %s", 50, u"done");
  EXPECT_EQ(u"50% done", std::u16string(buf));
  // Characters follow the mask as strings do.
  pkSprintf(0x2, buf, u"%c%c", 'a', u'\u00e9');
  EXPECT_EQ(u"a\u00e9", std::u16string(buf));
}

TEST(PkSprintf, MultibyteArgumentsAreUtf8) {
  qsChar buf[64];
  // The last character lies outside the 16-bit range and comes out as a surrogate pair.
  pkSprintf(kPkAllMultibyte, buf, u"[%s]", "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80");
  EXPECT_EQ(u"[gr\u00fc\u00df \U0001F600]", std::u16string(buf));
  // The literal is split because the hex escape would otherwise take in the b as another digit.
  pkSprintf(kPkAllMultibyte, buf, u"[%s]", "a\xff" "b");  // undecodable byte
  EXPECT_EQ(u"[a\ufffdb]", std::u16string(buf));
}

TEST(PkSprintf, ConversionsOfTheFormatter) {
  qsChar buf[256];
  // The five fields of widths 5, 5, 5, 2, 2 and 2 with their five bars add up to the 26 characters
  // returned.
  EXPECT_EQ(26, pkSprintf(kPkAllWide, buf, u"%5d|%-5d|%05.1f|%x|%X|%o", 42, -7, 3.14159, 255, 255, 8));
  EXPECT_EQ(u"   42|-7   |003.1|ff|FF|10", std::u16string(buf));
  // The values beyond 32 bits show that the 64-bit prefixes fetch a full argument; a shorter fetch
  // would also shift the arguments after it.
  pkSprintf(kPkAllWide, buf, u"%I64d %I64u %lld %lu %hd %hhu %zu", static_cast<long long>(-5000000000LL),
            static_cast<unsigned long long>(18000000000ULL), -1LL, 4000000000UL, static_cast<short>(-2),
            static_cast<unsigned char>(200), static_cast<size_t>(77));
  EXPECT_EQ(u"-5000000000 18000000000 -1 4000000000 -2 200 77", std::u16string(buf));
  // A star takes its number from an int argument ahead of the value: 4 and 7 print 7 in four
  // columns, and a precision of 3 cuts abcdef to abc.
  pkSprintf(kPkAllWide, buf, u"%*d|%-*s|%.*s|%.2s", 4, 7, 4, u"ab", 3, u"abcdef", u"xyz");
  EXPECT_EQ(u"   7|ab  |abc|xy", std::u16string(buf));
  pkSprintf(kPkAllMultibyte, buf, u"%6s|%-6s|%.1s", "ab", "cd", "ef");
  EXPECT_EQ(u"    ab|cd    |e", std::u16string(buf));
  // An explicit size wins over the mask: although all bits say wide, %hs and %S read multibyte
  // text.
  pkSprintf(kPkAllWide, buf, u"%hs %ls %S %ws", "mb", u"wide", "mb2", u"w2");
  EXPECT_EQ(u"mb wide mb2 w2", std::u16string(buf));
  pkSprintf(kPkAllWide, buf, u"%s|%hs", static_cast<const qsChar*>(nullptr), static_cast<const char*>(nullptr));
  EXPECT_EQ(u"(null)|(null)", std::u16string(buf));
  pkSprintf(kPkAllWide, buf, u"%e %g %Lf", 12345.678, 0.0001, static_cast<long double>(1.5));
  EXPECT_EQ(u"1.234568e+04 0.0001 1.500000", std::u16string(buf));
}

TEST(PkSprintf, CountsAreNeverStoredAndBrokenConversionsStandAsText) {
  qsChar buf[64];
  int count = 1234;
  // The %n prints nothing and leaves count alone, and the lone percent at the end is copied, which
  // gives the five characters of abcd%.
  EXPECT_EQ(5, pkSprintf(kPkAllWide, buf, u"ab%ncd%", &count));
  EXPECT_EQ(u"abcd%", std::u16string(buf));
  EXPECT_EQ(1234, count);
  // An unknown letter takes no argument, so the 3 is still there for %d.
  pkSprintf(kPkAllWide, buf, u"%y %d", 3);
  EXPECT_EQ(u"%y 3", std::u16string(buf));
}

TEST(PkSprintf, NullArgumentsAndTheBoundedForm) {
  qsChar buf[8];
  EXPECT_EQ(-1, pkSprintf(kPkAllWide, nullptr, u"x"));
  EXPECT_EQ(-1, pkSprintf(kPkAllWide, buf, nullptr));
  // The size is given in elements, not bytes. The result is the full length of 11 even though only
  // seven characters and the terminator fit, so a caller can detect the cut.
  EXPECT_EQ(11, pkSnprintf(kPkAllMultibyte, buf, sizeof buf / sizeof buf[0], u"%s world", "hello"));
  EXPECT_EQ(u"hello w", std::u16string(buf));
  // With no buffer and size 0 the call only measures.
  EXPECT_EQ(3, pkSnprintf(kPkAllWide, nullptr, 0, u"%d", 123));
  // A surrogate pair is never cut in half by a precision.
  pkSnprintf(kPkAllWide, buf, 8, u"[%.1s]", u"\U0001F600");
  EXPECT_EQ(u"[]", std::u16string(buf));
}

TEST(PkRewriteFormat, InsertsTheMultibyteMarkBeforeSetBits) {
  // Here a set bit means multibyte, the reverse of the mask that pkSprintf takes.
  EXPECT_EQ(u"%hs and %hc", rewrite(0xFFFFFFFF, u"%s and %c"));
  EXPECT_EQ(u"%s and %hs", rewrite(0x2, u"%s and %s"));
  EXPECT_EQ(u"%d%% %hs", rewrite(0x4, u"%d%% %s"));
  EXPECT_EQ(u"%d%% %s", rewrite(0x3, u"%d%% %s"));  // bits of %d and %% change nothing
  // The h goes after flags, width and precision, directly before the letter.
  EXPECT_EQ(u"%-20.5hs|%I64d", rewrite(0x1, u"%-20.5s|%I64d"));
  // The bracket is no conversion letter, so the sequence is copied as it stands.
  EXPECT_EQ(u"50% (no letter", rewrite(0xFFFFFFFF, u"50% (no letter"));
  EXPECT_EQ(u"", rewrite(0xFFFFFFFF, u""));
  EXPECT_EQ(nullptr, pkRewriteFormat(1, nullptr));
}

TEST(PkRewriteFormat, NoLimitOnTheNumberOfConversions) {
  std::u16string format;
  std::u16string expected;
  // Conversions past the last mask bit have no bit to read and are left unmarked.
  for (int i = 0; i < 40; ++i) {
    format += u"%s";
    expected += i < 32 ? u"%hs" : u"%s";  // the mask has 32 bits
  }
  EXPECT_EQ(expected, rewrite(0xFFFFFFFF, format.c_str()));
}

// Each allocating function fails. The release function can be empty because no block is ever
// handed out.
MemRawAllocator g_failing{[](size_t) -> void* { return nullptr; },
                          [](size_t, size_t) -> void* { return nullptr; },
                          [](void*, size_t) -> void* { return nullptr; }, [](void*) {}};

TEST(PkSprintf, OutOfMemoryForTheRewrittenFormatGivesZero) {
  // The preset text shows that a failed call empties the buffer rather than leaving old content
  // behind.
  qsChar buf[32] = u"untouched";
  memSetRawAllocator(&g_failing);
  int n = pkSprintf(0, buf, u"%s", "abc");
  // Writes to the second half of the buffer, so the result of the failed call stays there to be
  // checked.
  int all = pkSprintf(kPkAllWide, buf + 16, u"%s", u"ok");  // needs no copy
  // The normal allocator is back before the checks run.
  memSetRawAllocator(nullptr);
  EXPECT_EQ(0, n);
  EXPECT_EQ(u"", std::u16string(buf));
  EXPECT_EQ(2, all);
}

TEST(PkFprintf, WritesToStreamsAndRefusesNullOnes) {
  EXPECT_EQ(-1, pkFprintf(kPkAllWide, nullptr, u"%d", 1));
  qeltest::TempDir dir;
  std::string path = dir.file("out.txt");
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, f);
  // Nine characters are reported although the file receives ten bytes, since the last letter takes
  // two in UTF-8.
  EXPECT_EQ(9, pkFprintf(0, f, u"%s=%d \u00e4\n", "key", 42));
  // 'é' argument as multibyte, on its own conversion bit.
  EXPECT_EQ(2, pkFprintf(0x0, f, u"%s\n", "\xc3\xa9"));
  // Closing flushes the stream; the file is read back only after that.
  std::fclose(f);
  EXPECT_EQ("key=42 \xc3\xa4\n\xc3\xa9\n", dir.read("out.txt"));
}

}  // namespace
