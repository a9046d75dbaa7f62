// The string family: wide, multibyte and mixed calls, null order, limits.
#include "common/string/str_funcs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/string/str_alloc.h"

namespace {

using std::u16string;

// Collapses a compare result to -1, 0 or 1, since StrCmp is checked here by sign alone: sgn(-5) is
// 0 - 1 = -1.
int sgn(int v) { return (v > 0) - (v < 0); }

TEST(StrLength, NullAndCounts) {
  EXPECT_EQ(StrLen(static_cast<const qsChar*>(nullptr)), 0u);
  EXPECT_EQ(StrLen(static_cast<const char*>(nullptr)), 0u);
  EXPECT_EQ(StrLen(u"abc"), 3u);
  EXPECT_EQ(StrLen("h\xC3\xA9"), 3u);            // bytes
  EXPECT_EQ(StrCharCount("h\xC3\xA9"), 2u);      // characters
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xFF
  // escape.
  EXPECT_EQ(StrCharCount("a\xFF" "b"), 3u);      // undecodable byte counts one
  EXPECT_EQ(StrByteLen(u"abcd"), 8u);
  const char* s = "\xE2\x82\xAC!";
  // The euro sign takes three bytes, so the step lands on '!' at s + 3 and then on the terminator
  // at s + 4. Stepping from the terminator gives null, which is what ends a loop over a text.
  EXPECT_EQ(StrNextChar(s), s + 3);
  EXPECT_EQ(StrNextChar(s + 3), s + 4);
  EXPECT_EQ(StrNextChar(s + 4), nullptr);
  EXPECT_EQ(StrNextChar(static_cast<const char*>(nullptr)), nullptr);
  const qsChar* w = u"x";
  EXPECT_EQ(StrNextChar(w), w + 1);
  EXPECT_EQ(StrNextChar(w + 1), nullptr);
}

// Holds the same pair of texts twice, as UTF-16 and as UTF-8, so that one expected result serves
// all four pairings of widths.
struct CmpCase {
  const char* name;
  const qsChar* wa;
  const qsChar* wb;
  const char* na;
  const char* nb;
  int cmp;   // sign of StrCmp
  int icmp;  // exact StriCmp
};

// Null sorts before the empty string, which sorts before text. In "third letter" the two compares
// disagree: StrCmp stops at the first unit, where 'a' (0x61) is above 'A' (0x41), while StriCmp
// gets as far as c against d and returns -1.
const CmpCase kCmpCases[] = {
    {"both null", nullptr, nullptr, nullptr, nullptr, 0, 0},
    {"null vs empty", nullptr, u"", nullptr, "", -1, -1},
    {"empty vs null", u"", nullptr, "", nullptr, 1, 1},
    {"null vs text", nullptr, u"a", nullptr, "a", -1, -1},
    {"equal", u"abc", u"abc", "abc", "abc", 0, 0},
    {"case differs", u"abc", u"ABC", "abc", "ABC", 1, 0},
    {"third letter", u"abc", u"ABD", "abc", "ABD", 1, -1},
    {"prefix", u"ab", u"abc", "ab", "abc", -1, -1},
    {"longer", u"abcd", u"abc", "abcd", "abc", 1, 1},
    {"accented", u"\u00e9t\u00e9", u"\u00c9T\u00c9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 1, 0},
};

TEST(StrCompare, TableOverEveryPairing) {
  for (const CmpCase& c : kCmpCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sgn(StrCmp(c.wa, c.wb)), c.cmp);
    EXPECT_EQ(sgn(StrCmp(c.wa, c.nb)), c.cmp);
    EXPECT_EQ(sgn(StrCmp(c.na, c.wb)), c.cmp);
    EXPECT_EQ(sgn(StrCmp(c.na, c.nb)), c.cmp);
    EXPECT_EQ(StriCmp(c.wa, c.wb), c.icmp);
    EXPECT_EQ(StriCmp(c.wa, c.nb), c.icmp);
    EXPECT_EQ(StriCmp(c.na, c.wb), c.icmp);
    EXPECT_EQ(StriCmp(c.na, c.nb), c.icmp);
  }
}

TEST(StrCompare, BoundedForms) {
  // The texts differ in their fourth unit, so a bound of 3 finds them equal and a bound of 4
  // reaches X against Y.
  EXPECT_EQ(StrnCmp(u"abcX", u"abcY", 3), 0);
  EXPECT_LT(StrnCmp(u"abcX", u"abcY", 4), 0);
  EXPECT_EQ(StrnCmp(u"abcX", "abcY", 3), 0);
  EXPECT_EQ(StrnCmp("abcX", "abcY", 3), 0);
  EXPECT_EQ(StrniCmp(u"ABCx", u"abcy", 3), 0);
  EXPECT_EQ(StrniCmp(u"ABCx", "abcy", 3), 0);
  EXPECT_EQ(StrniCmp("ABCx", "abcy", 3), 0);
  // The shorter text ends inside the bound, and its terminator then counts as smaller than 'c'.
  EXPECT_EQ(StrniCmp(u"AB", u"abc", 3), -1);
  EXPECT_EQ(StrniCmp(static_cast<const qsChar*>(nullptr), u"", 3), -1);
}

TEST(StrCompare, CodeUnitOrderIsUnsigned) {
  // Read as a signed 16-bit value, 0xFFFF would be -1 and sort before 'a'. The same holds for the
  // byte 0xC3 in the next check where char is signed.
  EXPECT_LT(StrCmp(u"a", u"\uFFFF"), 0);
  EXPECT_LT(StrCmp("a", "\xC3\xA9"), 0);
  EXPECT_LT(StrCmp(u"a", "\xC3\xA9"), 0);
}

TEST(StrCompare, CollationPutsNullFirst) {
  EXPECT_EQ(StrColl(nullptr, nullptr), 0);
  EXPECT_LT(StrColl(nullptr, u""), 0);
  EXPECT_LT(StrColl(u"apple", u"Banana"), 0);  // not code order
  // By code units 'a' (0x61) follows 'B' (0x42), so the same pair comes out the other way round
  // than under StrColl.
  EXPECT_GT(StrCmp(u"apple", u"Banana"), 0);
}

// A multibyte argument of a mixed call takes part with 8,958 characters.
TEST(StrMixed, ConversionLimit) {
  std::string nine(9000, 'x');
  u16string wide8958(8958, u'x');
  u16string wide8959(8959, u'x');
  EXPECT_EQ(StrCmp(wide8958.c_str(), nine.c_str()), 0);
  EXPECT_EQ(StriCmp(wide8958.c_str(), nine.c_str()), 0);
  // The 9,000 bytes count as 8,958 characters, so a wide text of 8,959 has one unit left over and
  // is the greater.
  EXPECT_GT(StrCmp(wide8959.c_str(), nine.c_str()), 0);

  std::string narrow8958(8958, 'x');
  // With the multibyte text first the limit falls on the wide side: its 9,000 units take part as
  // 8,958 bytes.
  EXPECT_EQ(StrCmp(narrow8958.c_str(), u16string(9000, u'x').c_str()), 0);

  std::vector<qsChar> dst(9100, u'#');
  // StrCat appends at the terminator, and the rest of the buffer is filled with '#', so the empty
  // string has to be set up first.
  dst[0] = 0;
  StrCat(dst.data(), nine.c_str());
  EXPECT_EQ(StrLen(dst.data()), 8958u);

  // Sized exactly for the 8,959 converted units and their terminator.
  std::vector<qsChar> copy(8960, u'#');
  StrCpy(copy.data(), nine.c_str());
  EXPECT_EQ(StrLen(copy.data()), 8959u);  // StrCpy converts 8,959 straight
}

TEST(StrMixed, MultibyteCharacterIsNeverCutInHalf) {
  // 4,478 two-byte characters and one more: the 8,958-byte limit falls inside
  // the last one, which is dropped whole.
  std::string text;
  for (int i = 0; i < 4480; ++i) text += "\xC3\xA9";
  u16string wide(4480, u'\u00e9');
  char out[9000];
  out[0] = 0;
  // text has 4,480 * 2 = 8,960 bytes, but the wide side takes part with 8,958, that is 4,479
  // characters, so text is longer and sorts after it. Cut to its first 8,958 bytes, it compares
  // equal.
  EXPECT_GT(StrCmp(text.c_str(), wide.c_str()), 0);
  EXPECT_EQ(StrCmp(std::string(text, 0, 8958).c_str(), wide.c_str()), 0);
  StrCpy(out, wide.c_str());
  EXPECT_EQ(StrLen(out), 8958u);  // 4,479 whole characters, no half of the next
}

struct CopyCase {
  const char* src;
  u16string want;
};

TEST(StrCopy, MultibyteToWide) {
  // A source that does not convert leaves the start of an error message in the target, with as
  // many units as the source has bytes: 5 bytes give "Conve", 2 give "Co". The result thus needs
  // no more room than the source length suggests.
  const CopyCase cases[] = {
      {"plain", u"plain"},
      {"\xE2\x82\xAC" "5", u"\u20ac5"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"ab\xFF" "cd", u"Conve"},   // 5 bytes that do not convert
      {"\xC0\xAF", u"Co"},         // overlong '/'
      {"\xED\xA0\x80", u"Con"},    // encoded surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    qsChar dst[64];
    EXPECT_EQ(StrCpy(dst, c.src), dst);
    EXPECT_EQ(u16string(dst), c.want);
  }
  // 50 bytes are more than the 34 characters of the message, so here it appears whole.
  std::string longBad(50, 'a');
  longBad[10] = '\xFF';
  qsChar dst[64];
  StrCpy(dst, longBad.c_str());
  EXPECT_EQ(u16string(dst), u"Conversion error - invalid source!");
}

TEST(StrCopy, NullSourcesAndWideToMultibyte) {
  char nb[16] = "keep";
  qsChar wb[16] = u"keep";
  // A null source returns null instead of the target and leaves the old text in place, so the
  // result must not be used as the target without a check.
  EXPECT_EQ(StrCpy(nb, static_cast<const char*>(nullptr)), nullptr);
  EXPECT_STREQ(nb, "keep");
  EXPECT_EQ(StrCpy(wb, static_cast<const qsChar*>(nullptr)), nullptr);
  EXPECT_EQ(StrCpy(nb, u"\u00e9!"), nb);
  EXPECT_STREQ(nb, "\xC3\xA9!");
  // In this direction a failed conversion leaves an empty string, not the error message that the
  // multibyte to wide copy writes.
  StrCpy(nb, u"a\xD800" "b");  // unpaired surrogate does not convert
  EXPECT_STREQ(nb, "");
}

TEST(StrCopy, BoundedCopiesFillWithZeros) {
  qsChar w[6];
  // The '#' marks show which units a copy has written: "ab" with a bound of 4 fills units 0 to 3,
  // the last two with zeros, and leaves unit 4 alone.
  for (auto& c : w) c = u'#';
  StrnCpy(w, u"ab", 4);
  EXPECT_EQ(w[0], u'a');
  EXPECT_EQ(w[2], 0);
  EXPECT_EQ(w[3], 0);
  EXPECT_EQ(w[4], u'#');
  for (auto& c : w) c = u'#';
  StrnCpy(w, "abcdef", 3);  // n reached: no terminator
  EXPECT_EQ(w[2], u'c');
  EXPECT_EQ(w[3], u'#');
  char n[8];
  std::fill(n, n + 8, '#');
  // Three characters need 6 bytes. Within 5, two of them take 4 bytes and the fifth becomes zero.
  StrnCpy(n, u"\u00e9\u00e9\u00e9", 5);  // never half a character
  EXPECT_EQ(n[4], 0);
  EXPECT_EQ(std::string(n), "\xC3\xA9\xC3\xA9");
}

TEST(StrCopy, ConcatenationInEveryPairing) {
  qsChar w[32] = u"ab";
  StrCat(w, u"cd");
  StrCat(w, "\xC3\xA9");
  EXPECT_EQ(u16string(w), u"abcd\u00e9");
  char n[32] = "ab";
  StrCat(n, "cd");
  StrCat(n, u"\u00e9");
  EXPECT_STREQ(n, "abcd\xC3\xA9");
}

TEST(StrCopy, CatAllocFreesFirstOnSuccess) {
  qsChar* a = StrDup(u"head-");
  ASSERT_NE(a, nullptr);
  // On success the call takes over a: from here on r alone is used and freed.
  qsChar* r = StrCatAlloc(a, u"tail");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(u16string(r), u"head-tail");
  // A null second text gives null while r stays valid and owned by the caller. Assigning the
  // result straight back to r would lose the buffer.
  EXPECT_EQ(StrCatAlloc(r, nullptr), nullptr);  // r kept
  EXPECT_EQ(u16string(r), u"head-tail");
  StrFree(r);
}

TEST(StrCopy, ReplaceCharLimit) {
  u16string s8446(8446, u'a');
  u16string s8447(8447, u'a');
  StrReplaceChar(s8446.data(), u'a', u'b');
  EXPECT_EQ(s8446, u16string(8446, u'b'));
  // 8,446 characters are replaced, but at 8,447 the text comes back unchanged.
  StrReplaceChar(s8447.data(), u'a', u'b');
  EXPECT_EQ(s8447, u16string(8447, u'a'));
  u16string s9000(9000, u'a');
  StrReplaceChar(s9000.data(), u'a', u'b');
  // A longer text is cut to 8,447 units by a terminator written into the buffer. The string object
  // still has size 9,000, so the length is taken with StrLen.
  EXPECT_EQ(StrLen(s9000.c_str()), 8447u);
  EXPECT_EQ(StrReplaceChar(nullptr, u'a', u'b'), nullptr);
}

TEST(StrDuplicates, AllWidths) {
  qsChar* w = StrDup(u"w\u00e9");
  char* n = StrDup("n");
  // The first argument is a null pointer whose type alone selects the width of the result.
  qsChar* w2 = StrDupTo(static_cast<const qsChar*>(nullptr), "\xE2\x82\xAC");
  // Three bytes a unit: the result is sized by the conversion, not twice
  // the length.
  char* n2 = StrDupTo(static_cast<const char*>(nullptr), u"\u20ac\u20ac\u20ac\u20ac");
  ASSERT_TRUE(w && n && w2 && n2);
  EXPECT_EQ(u16string(w), u"w\u00e9");
  EXPECT_STREQ(n, "n");
  EXPECT_EQ(u16string(w2), u"\u20ac");
  EXPECT_STREQ(n2, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");
  EXPECT_EQ(StrDup(static_cast<const qsChar*>(nullptr)), nullptr);
  // Where StrCpy would leave an error text, a duplicate that cannot be converted is null.
  EXPECT_EQ(StrDupTo(static_cast<const qsChar*>(nullptr), "\xFF"), nullptr);
  StrFree(w);
  StrFree(n);
  StrFree(w2);
  StrFree(n2);
}

TEST(StrSearch, WideAndMultibyte) {
  const qsChar* w = u"abcabc";
  EXPECT_EQ(StrStr(w, u"ca"), w + 2);
  // An empty search text finds nothing, whereas the standard strstr would return the start of the
  // text.
  EXPECT_EQ(StrStr(w, u""), nullptr);
  EXPECT_EQ(StrStr(static_cast<const qsChar*>(nullptr), u"a"), nullptr);
  const char* n = "x\xC3\xA9y\xC3\xA9";
  // The character is given by its code, not as a byte: 0xE9 matches the pair C3 A9 at offset 1,
  // and the result points to its first byte.
  EXPECT_EQ(StrChr(n, 0xE9), n + 1);
  EXPECT_EQ(StrChr(n, 'y'), n + 3);
  EXPECT_EQ(StrChr(n, 'q'), nullptr);
  EXPECT_EQ(StrChr("", 'a'), nullptr);
  // The whole text has to convert before the search, so a bad byte at the end hides even a match
  // at the start.
  EXPECT_EQ(StrChr("ab\xFF", 'a'), nullptr);  // does not convert
  int rc = -1;
  EXPECT_EQ(StrRChr(n, 0xE9, &rc), n + 4);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(StrRChr("a\xFF", 'a', &rc), nullptr);
  EXPECT_EQ(rc, 207);
  EXPECT_EQ(StrRChr(w, u'b', &rc), w + 4);
  EXPECT_EQ(rc, 0);
  const qsChar* mixed = u"xyZz";
  EXPECT_EQ(StrChrNoCase(mixed, u'z'), mixed + 2);
  // Unlike the standard strchr, a search for the terminator gives null.
  EXPECT_EQ(StrChrNoCase(u"xyz", 0), nullptr);
  EXPECT_EQ(StrPBrk(w, u"xc"), w + 2);
  EXPECT_EQ(StrPBrk(n, "\xC3\xA9"), n + 1);
  EXPECT_EQ(StrPBrk(n, ""), nullptr);
  EXPECT_EQ(StrSpn(u"aabx", u"ab"), 3u);
  EXPECT_EQ(StrCSpn(u"aabx", u"x"), 3u);
  EXPECT_EQ(StrSpn(u"aabx", u""), 0u);
}

TEST(StrTokens, WideTokenizer) {
  // An array and not a pointer to a literal, because the tokenizer writes terminators into the
  // text. Runs of delimiters and those at either end give no empty tokens, so ",a,,b," yields just
  // a and b.
  qsChar text[] = u",a,,b,";
  std::vector<u16string> got;
  // The first call passes the text and later ones pass null to go on from the position kept
  // between calls.
  for (qsChar* t = StrTok(text, u","); t != nullptr; t = StrTok(nullptr, u",")) {
    got.emplace_back(t);
  }
  EXPECT_EQ(got, (std::vector<u16string>{u"a", u"b"}));
  qsChar empty[] = u"";
  EXPECT_EQ(StrTok(empty, u","), nullptr);
  EXPECT_EQ(StrTok(text, u""), nullptr);
}

TEST(StrTokens, MultibyteTokenizerWritesIntoCallersText) {
  char text[] = "\xC3\xA9t\xC3\xA9 is;here";
  std::vector<std::string> got;
  for (char* t = StrTok(text, " ;"); t != nullptr; t = StrTok(nullptr, " ;")) {
    // Tokens must point into the caller's array, not into a converted copy, so each one is checked
    // against its bounds.
    EXPECT_GE(t, text);
    EXPECT_LT(t, text + sizeof text);
    got.emplace_back(t);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"\xC3\xA9t\xC3\xA9", "is", "here"}));
  char bad[] = "a\xFF b";
  EXPECT_EQ(StrTok(bad, " "), nullptr);
  // The delimiter is one character of three bytes, and the next token starts after all of them.
  char delimText[] = "a\xE2\x82\xAC" "b";
  EXPECT_STREQ(StrTok(delimText, "\xE2\x82\xAC"), "a");
  EXPECT_STREQ(StrTok(nullptr, "\xE2\x82\xAC"), "b");
}

TEST(StrCase, WideAndMultibyte) {
  qsChar w[] = u"Stra\u00dfe \u03c3\u00e9";
  StrUpr(w);
  // The sharp s has no upper-case form of a single character and stays, so the length does not
  // change and the text can be converted in place.
  EXPECT_EQ(u16string(w), u"STRA\u00dfE \u03a3\u00c9");  // simple mappings only
  StrLwr(w);
  EXPECT_EQ(u16string(w), u"stra\u00dfe \u03c3\u00e9");
  char n[] = "abc\xC3\xA9\xFF";
  StrUpr(n);
  // An undecodable byte is kept as it is while the characters before it are still converted.
  EXPECT_STREQ(n, "ABC\xC3\x89\xFF");
  qsChar a[] = u"ab\u00e9";
  StrUprAscii(a);
  EXPECT_EQ(u16string(a), u"AB\u00e9");
  qsChar part[] = u"abcd";
  StrnUpr(part, 2);
  EXPECT_EQ(u16string(part), u"ABcd");
  EXPECT_TRUE(StrIsLower(u"abc 1"));
  EXPECT_FALSE(StrIsLower(u"aBc"));
  EXPECT_TRUE(StrIsUpper(u"ABC 1"));
  // Characters without case do not affect the two tests, and a null text counts as upper case.
  EXPECT_TRUE(StrIsUpper(nullptr));
  EXPECT_EQ(StrUpr(static_cast<qsChar*>(nullptr)), nullptr);
}

TEST(StrNumbers, ParsersAndSaturation) {
  qsChar* wend = nullptr;
  const qsChar* w = u"  0x1Fz";
  // Base 0 takes the base from the prefix: after two blanks, 0x1F is 31, and parsing stops at z,
  // offset 6.
  EXPECT_EQ(StrToUL(w, &wend, 0), 31u);
  EXPECT_EQ(wend, w + 6);
  char* end = nullptr;
  EXPECT_EQ(StrToUL("99999999999", &end, 10), 0xFFFFFFFFu);
  // The negative value gives the same result as the overflow above, so the number alone does not
  // tell them apart.
  EXPECT_EQ(StrToUL("-1", nullptr, 10), 0xFFFFFFFFu);
  EXPECT_EQ(StrToI64("-9223372036854775808", nullptr, 10), INT64_MIN);
  EXPECT_EQ(StrToI64("9223372036854775808", nullptr, 10), INT64_MAX);
  EXPECT_EQ(StrToUI64(u"18446744073709551615", nullptr, 10), UINT64_MAX);
  EXPECT_EQ(StrToUI64("0777", nullptr, 0), 511u);
  const char* none = "xyz";
  EXPECT_EQ(StrToUL(none, &end, 10), 0u);
  EXPECT_EQ(end, none);
}

TEST(StrFormat, WideConventionsAndCutting) {
  qsChar buf[64];
  // In a wide format %s takes a wide text, while %hs and %S take multibyte ones that are converted
  // on output.
  EXPECT_GT(StrPrintf(buf, 64, u"%s|%hs|%S|%c|%5d|%-3u|%x|%I64d|%.2f", u"w\u00e9", "n\xC3\xA9",
                      "m", u'\u20ac', 42, 7u, 255, static_cast<long long>(-5), 1.5),
            0);
  EXPECT_EQ(u16string(buf), u"w\u00e9|n\u00e9|m|\u20ac|   42|7  |ff|-5|1.50");
  // Four units hold three characters and the terminator. The text is cut but still terminated, and
  // -1 reports the cut.
  EXPECT_EQ(StrPrintf(buf, 4, u"%s", u"abcdef"), -1);
  EXPECT_EQ(u16string(buf), u"abc");
  // %n is copied to the output as plain text and takes no argument, so nothing is written through
  // a pointer.
  StrPrintf(buf, 64, u"%.2s|%5s|%%|%n", u"abc", u"ab");
  EXPECT_EQ(u16string(buf), u"ab|   ab|%|%n");
}

TEST(CharFuncs, BytesAndWide) {
  EXPECT_EQ(CharToUpper('a'), 'A');
  EXPECT_EQ(CharToUpper('\xE9'), '\xE9');  // a lone byte is no UTF-8 text
  EXPECT_EQ(CharToUpper(u'\u00e9'), u'\u00c9');
  EXPECT_EQ(CharToLower(u'\u0130'), u'i');
  EXPECT_EQ(CharToUpper(u'\xD800'), u'\xD800');
  EXPECT_TRUE(CharIsSpace('\t'));
  EXPECT_FALSE(CharIsSpace('\xA0'));
  EXPECT_TRUE(CharIsDigit('7'));
  EXPECT_TRUE(CharIsPrint(' '));
  EXPECT_FALSE(CharIsGraph(' '));
  EXPECT_TRUE(CharIsAlpha('q'));
  qsChar c = 0;
  // Returns the number of bytes the character took: 3 for the euro sign, 0 at the end of the text
  // and -1 for a byte that does not convert.
  EXPECT_EQ(CharFromMb(&c, "\xE2\x82\xAC"), 3);
  EXPECT_EQ(c, u'\u20ac');
  EXPECT_EQ(CharFromMb(&c, "\xFF"), -1);
  EXPECT_EQ(CharFromMb(&c, ""), 0);
}

}  // namespace
