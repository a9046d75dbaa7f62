// Quoted and plain tokens, abbreviations and yes/no words.
#include "common/string/text_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/string/str_limits.h"
#include "common/util/rc.h"

namespace {

using std::u16string;

// One text to parse, with the expected code, token and cursor offset.
struct QuotedCase {
  const char* name;
  u16string in;
  int rc;
  u16string token;
  size_t cursorAt;  // where the cursor stands after a success
};

TEST(QuotedToken, Table) {
  // Quotes around a whole token are removed, but those after name= stay in it. A quote within a
  // word is an ordinary character, yet at the very end of the text it counts as unbalanced. In the
  // first row the quoted part takes 5 units, so the cursor stops on the blank at offset 5. Running
  // out of text is a success with an empty token.
  const QuotedCase cases[] = {
      {"quoted with blank", u"\"a b\" c", RC_OK, u"a b", 5},
      {"single quotes", u"  'x y'", RC_OK, u"x y", 7},
      {"name=quoted value", u"name=\"x y\" z", RC_OK, u"name=\"x y\"", 10},
      {"quote inside a word", u"ab\"c rest", RC_OK, u"ab\"c", 5},
      {"plain", u"\tword next", RC_OK, u"word", 6},
      {"end of text", u"   ", RC_OK, u"", 3},
      {"never closed", u"\"open text", RC_UNBALANCED_QUOTE, u"", 0},
      {"closing quote followed by text", u"\"a\"b", RC_UNBALANCED_QUOTE, u"", 0},
      {"quote at the very end", u"abc\"", RC_UNBALANCED_QUOTE, u"", 0},
      {"value never closed", u"name=\"x y", RC_UNBALANCED_QUOTE, u"", 0},
      {"value closed and followed", u"name='x'y", RC_UNBALANCED_QUOTE, u"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call takes no size, so the target needs room for the longest token and its terminator.
    // The '#' fill shows that a failure writes an empty string too.
    std::vector<qsChar> dst(qstr::kMaxTokenChars + 1, u'#');
    const qsChar* cursor = c.in.c_str();
    EXPECT_EQ(qsGetQuotedTokenW(&cursor, dst.data()), c.rc);
    EXPECT_EQ(u16string(dst.data()), c.token);
    // On a failure the cursor has to stay where it was, which is why those rows expect 0.
    EXPECT_EQ(static_cast<size_t>(cursor - c.in.c_str()), c.cursorAt);

    // The multibyte form follows the same rules.
    std::string narrow(c.in.begin(), c.in.end());
    std::vector<char> ndst(qstr::kMaxTokenChars + 1, '#');
    const char* ncursor = narrow.c_str();
    EXPECT_EQ(qsGetQuotedToken(&ncursor, ndst.data()), c.rc);
    EXPECT_EQ(std::string(ndst.data()), std::string(c.token.begin(), c.token.end()));
  }
}

TEST(QuotedToken, LengthLimit) {
  std::vector<qsChar> dst(qstr::kMaxTokenChars + 1);
  u16string fits(8447, u'a');
  const qsChar* cursor = fits.c_str();
  EXPECT_EQ(qsGetQuotedTokenW(&cursor, dst.data()), RC_OK);
  EXPECT_EQ(u16string(dst.data()).size(), 8447u);
  // One character over the limit is refused outright and not cut, and the cursor stays at the
  // start of the token.
  u16string tooLong(8448, u'a');
  cursor = tooLong.c_str();
  EXPECT_EQ(qsGetQuotedTokenW(&cursor, dst.data()), RC_TOKEN_TOO_LONG);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(cursor, tooLong.c_str());
  u16string quotedLong = u"\"" + u16string(8448, u'b') + u"\"";
  cursor = quotedLong.c_str();
  EXPECT_EQ(qsGetQuotedTokenW(&cursor, dst.data()), RC_TOKEN_TOO_LONG);

  // Multibyte: the limit counts bytes.
  std::vector<char> ndst(qstr::kMaxTokenChars + 1);
  std::string bytes;
  for (int i = 0; i < 4224; ++i) bytes += "\xC3\xA9";  // 8,448 bytes
  const char* ncursor = bytes.c_str();
  EXPECT_EQ(qsGetQuotedToken(&ncursor, ndst.data()), RC_TOKEN_TOO_LONG);
}

// A target of 4 holds three characters, so abcdef comes back as abc and def. A caller cannot tell
// such a piece from a whole token by the result, and the end of the text shows as an empty string,
// not as null.
TEST(PlainToken, LongTokenContinuesInNextCall) {
  const qsChar* cursor = u"  abcdef gh";
  qsChar dst[4];
  EXPECT_EQ(u16string(qsGetTokenW(&cursor, dst, 4)), u"abc");
  EXPECT_EQ(u16string(qsGetTokenW(&cursor, dst, 4)), u"def");
  EXPECT_EQ(u16string(qsGetTokenW(&cursor, dst, 4)), u"gh");
  EXPECT_EQ(u16string(qsGetTokenW(&cursor, dst, 4)), u"");
  const char* ncursor = "one two";
  char ndst[8];
  EXPECT_STREQ(qsGetToken(&ncursor, ndst, 8), "one");
  EXPECT_STREQ(qsGetToken(&ncursor, ndst, 8), "two");
}

TEST(Abbreviation, Table) {
  // The last argument is the least number of characters that must be given. A word that is the
  // whole keyword matches even below it, but an empty word fails even with a minimum of 0.
  EXPECT_TRUE(qsAbbrevMatchW(u"SEL", u"SELECTIVE", 3));
  EXPECT_FALSE(qsAbbrevMatchW(u"SEL", u"SELECTIVE", 4));
  EXPECT_FALSE(qsAbbrevMatchW(u"SELECTIVEX", u"SELECTIVE", 3));
  EXPECT_FALSE(qsAbbrevMatchW(u"", u"SELECTIVE", 0));
  EXPECT_TRUE(qsAbbrevMatchW(u"QUIET", u"QUIET", 8));  // whole keyword below the minimum
  EXPECT_FALSE(qsAbbrevMatchW(u"sel", u"SELECTIVE", 3));  // case-sensitive
  EXPECT_TRUE(qsAbbrevMatch("SELECT", "SELECTIVE", 3));
  EXPECT_FALSE(qsAbbrevMatch("SE", "SELECTIVE", 3));
}

TEST(YesNo, Words) {
  const char* yes[] = {"yes", "Ye", "ON", "1", "10-4", "ja", "youbetcha"};
  const char* no[] = {"no", "OF", "0", "nein", "bogus"};
  // Words that match neither list give -9999, whatever two values the caller passed. An ending
  // such as ES or a longer word such as YESNO is not accepted for YES.
  const char* neither[] = {"maybe", "", "E", "YESNO", "ES", "abcdefghijklmnopqrstuvwxyz1234"};
  for (const char* w : yes) EXPECT_EQ(qsYesNoValue(w, 1, 0), 1) << w;
  for (const char* w : no) EXPECT_EQ(qsYesNoValue(w, 1, 0), 0) << w;
  for (const char* w : neither) EXPECT_EQ(qsYesNoValue(w, 1, 0), -9999) << w;
  // The caller picks the values for yes and no, here 7 and 3, and letter case does not matter.
  EXPECT_EQ(qsYesNoValue(u"Sure", 7, 3), 7);
  EXPECT_EQ(qsYesNoValue(u"off", 7, 3), 3);
}

}  // namespace
