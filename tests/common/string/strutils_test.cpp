// Name compares, path shortening, trimming and the case map.
#include "common/string/strutils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::u16string;

// A name, the length allowed for it without the terminator, and the expected text.
struct ShortenCase {
  u16string path;
  int max;
  u16string want;
};

TEST(StrShortenPath, Table) {
  // The head is kept, dots follow, and then comes the longest tail that starts at a backslash and
  // fits. With a limit of 16, C:... takes 5 and \c\file.txt takes 11, which just fits. With 14
  // there is room for \file.txt alone, 5 + 9. With 5 the result is still 14 long, so the limit is
  // not a guarantee for the size of a target.
  const ShortenCase cases[] = {
      {u"C:\\a\\b\\c\\file.txt", 16, u"C:...\\c\\file.txt"},
      {u"C:\\a\\b\\c\\file.txt", 17, u"C:\\a\\b\\c\\file.txt"},   // fits
      {u"C:\\a\\b\\c\\file.txt", 14, u"C:...\\file.txt"},
      {u"C:\\a\\b\\c\\file.txt", 5, u"C:...\\file.txt"},          // tail does not fit: used anyway
      // The head of a name without ':' ends at its first backslash after the
      // first character.
      {u"\\\\srv\\share\\dir\\deeper\\f", 18, u"\\\\...\\dir\\deeper\\f"},
      {u"nodelimiters", 4, u"nodelimiters"},                      // unchanged
      {u"C:file", 3, u"C:file"},                                   // no backslash
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    // The name is shortened in place, so each row works on its own terminated copy.
    std::vector<qsChar> buf(c.path.begin(), c.path.end());
    buf.push_back(0);
    int r = strShortenPath(buf.data(), c.max);
    EXPECT_EQ(u16string(buf.data()), c.want);
    // For a name that fits, the result is its unchanged length.
    if (c.path.size() <= static_cast<size_t>(c.max)) {
      EXPECT_EQ(r, static_cast<int>(c.path.size()));
    }
  }
}

TEST(StrFsHelpers, ComparesTrimAndDisplayName) {
  EXPECT_EQ(strStrCmpFS(u"abc", u"ABC"), 0);
  EXPECT_EQ(strStrCmpFS(u"abc", "ABC"), 0);
  EXPECT_EQ(strStrnCmpFS(u"ABCDEF", u"abc", 3), 0);
  EXPECT_NE(strStrnCmpFS(u"ABCDEF", u"abc", 4), 0);  // first n of a against all of b
  // The last argument selects the compare: 1 respects case, 0 ignores it.
  EXPECT_NE(strStrCmpCase(u"abc", u"ABC", 1), 0);
  EXPECT_EQ(strStrCmpCase(u"abc", u"ABC", 0), 0);

  EXPECT_EQ(u16string(strDisplayFsName(nullptr, u"x")), u"");
  EXPECT_EQ(u16string(strDisplayFsName(u":", nullptr)), u"");
  // The name ":" is dropped before a path that begins with a backslash and kept before one that
  // does not. Other names are shown as they are, and a null argument on either side gives an empty
  // text.
  EXPECT_EQ(u16string(strDisplayFsName(u":", u"\\dir")), u"");
  EXPECT_EQ(u16string(strDisplayFsName(u":", u"dir")), u":");
  EXPECT_EQ(u16string(strDisplayFsName(u"\\\\h\\c$", u"\\dir")), u"\\\\h\\c$");

  qsChar a[] = u"name \t ";
  // The result points to the new terminator, so the trimmed length is the result minus a, here 4.
  EXPECT_EQ(strTrimTrailing(a), a + 4);
  EXPECT_EQ(u16string(a), u"name");
  qsChar blanks[] = u"   ";
  strTrimTrailing(blanks);
  // Trimming stops at the first character, so a text of blanks keeps one.
  EXPECT_EQ(u16string(blanks), u" ");
}

struct CaseMapCase {
  u16string name;
  bool asciiOnly;
  u16string upper;
  int result;
  std::vector<uint8_t> map;
};

TEST(CaseMap, UpperCaseWritesMapsRestoreCaseReadsThem) {
  // The two low bits of byte 0 hold a code: 0 for all upper, 2 for all lower, 1 for mixed. Only
  // mixed names use the bits from 2 on, one a letter, set for lower case. In aBc, a sets bit 2, B
  // leaves bit 3 clear and c sets bit 4: 1 + 4 + 16 = 0x15. A small sigma takes a second bit that
  // marks the final form.
  const CaseMapCase cases[] = {
      {u"abc", false, u"ABC", -1, {0x02}},
      {u"ABC", false, u"ABC", 1, {0x00}},
      {u"aBc", false, u"ABC", 0, {0x15}},
      {u"a1-b", false, u"A1-B", -1, {0x02}},
      {u"1-2", false, u"1-2", 0, {0x01}},           // no letters: mixed, no bits
      {u"abcdefG", false, u"ABCDEFG", 0, {0xFD, 0x0F & 0x0F}},
      {u"\u00e9A", false, u"\u00c9A", 0, {0x05}},
      {u"\u00e9a", true, u"\u00e9A", -1, {0x02}},   // ASCII only: é takes no bit
      {u"\u03c3\u03c2", false, u"\u03a3\u03a3", 0, {0x35}},  // final sigma: 2 bits, mixed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    std::vector<qsChar> name(c.name.begin(), c.name.end());
    name.push_back(0);
    // The map starts out dirty, so clear bits have to be written and not just assumed.
    uint8_t map[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    int len = 0;
    EXPECT_EQ(UpperCase(name.data(), map, sizeof map, &len, c.asciiOnly), c.result);
    EXPECT_EQ(u16string(name.data()), c.upper);
    ASSERT_EQ(static_cast<size_t>(len), c.map.size());
    if (c.name != u"abcdefG") {
      EXPECT_EQ(std::vector<uint8_t>(map, map + len), c.map);
    }
    // The map is read back with the length just reported and with version 8, whose two-bit sigma
    // matches what UpperCase writes.
    RestoreCase(name.data(), map, static_cast<size_t>(len), 8, c.asciiOnly);
    EXPECT_EQ(u16string(name.data()), c.name);
  }
}

TEST(CaseMap, SevenLettersSpillIntoSecondByte) {
  // Bits 2..7 of byte 0 take six letters, the seventh is bit 0 of byte 1.
  qsChar name[] = u"abcdefG";
  uint8_t map[4];
  int len = 0;
  EXPECT_EQ(UpperCase(name, map, sizeof map, &len, false), 0);
  EXPECT_EQ(len, 2);
  // 0xFD is the mixed code 1 plus the six set bits 2 to 7. The capital G leaves the second byte at
  // zero.
  EXPECT_EQ(map[0], 0xFD);
  EXPECT_EQ(map[1], 0x00);
}

struct RestoreCaseRow {
  const char* name;
  u16string upper;
  std::vector<uint8_t> map;
  uint8_t version;
  bool asciiOnly;
  u16string want;
};

TEST(CaseMap, RestoreFromStoredMaps) {
  // Code 3 leaves the name as it is. The sigma rows show why the version matters: 0x0D has bits 2
  // and 3 set, which is one bit for each of two letters in version 7, while 0x35 holds the pairs
  // 1,0 and 1,1 for version 8.
  const RestoreCaseRow rows[] = {
      {"mixed", u"ABC", {0x15}, 8, false, u"aBc"},
      {"all lower", u"ABC", {0x02}, 8, false, u"abc"},
      {"all upper", u"ABC", {0x00}, 8, false, u"ABC"},
      {"code 3", u"ABC", {0x03}, 8, false, u"ABC"},
      {"all lower, ASCII only", u"A\u00c9", {0x02}, 8, true, u"a\u00c9"},
      // Version 7 and below: one bit per sigma, always the small form.
      {"old sigma", u"\u03a3\u03a3", {0x0D}, 7, false, u"\u03c3\u03c3"},
      {"new sigma", u"\u03a3\u03a3", {0x35}, 8, false, u"\u03c3\u03c2"},
      // A map shorter than the name reads the missing bits as clear.
      {"short map", u"ABCDEFGHIJ", {0xFD}, 8, false, u"abcdefGHIJ"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<qsChar> name(r.upper.begin(), r.upper.end());
    name.push_back(0);
    RestoreCase(name.data(), r.map.data(), r.map.size(), r.version, r.asciiOnly);
    EXPECT_EQ(u16string(name.data()), r.want);
  }
}

TEST(CaseMap, TooSmallMapLeavesNameAlone) {
  qsChar name[] = u"abcdefghijklmnop";
  // Sixteen letters need 2 + 16 = 18 bits, but two bytes have 16. The call fails although the map
  // of an all-lower name ends up as a single byte, and it touches neither the name nor len.
  uint8_t map[2];
  int len = -7;
  EXPECT_EQ(UpperCase(name, map, sizeof map, &len, false), 2);
  EXPECT_EQ(u16string(name), u"abcdefghijklmnop");
  EXPECT_EQ(len, -7);
}

}  // namespace
