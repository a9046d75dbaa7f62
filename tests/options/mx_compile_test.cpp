/*
 * Checks how name patterns are compiled into arrays of 16-bit words, and how such words are turned
 * back into text. One table pairs patterns with word arrays built by hand, so a change in opcode
 * order, minimum length or class layout shows up as a mismatch. Other tests cover syntax error
 * codes, output room counted in bytes, and agreement between the UTF-8 and UTF-16 forms. The text
 * tests mostly feed freshly compiled words to the reverse conversion, so a compile error can
 * surface there too.
 */
#include <gtest/gtest.h>

#include "common/util/rc.h"
#include "options/mx_pattern.h"
#include "support/temp_dir.h"
#include "mx_test_util.h"

using namespace mxtest;

namespace {

struct CompileCase {
  const char* pattern;
  int mode;
  Words expected;
};

// Word 0 is the least length a matching name can have, word 1 the number of variable-length items.
// STAR, DIRS and DRIVE count as items; ONE and a class add one character to the length instead.
// "c:\dir\*.txt" gives 7 + 4 = 11 and one item.
Words Header(uint16_t minLen, uint16_t items) { return Words{minLen, items}; }

std::vector<CompileCase> CompileCases() {
  std::vector<CompileCase> cases;
  {
    Words w = Header(11, 1);
    Lit(w, "c:\\dir\\");
    w.push_back(MX_OP_STAR);
    Lit(w, ".txt");
    w.push_back(MX_OP_END);
    cases.push_back({"c:\\dir\\*.txt", 0, w});
  }
  {  // no drive: any drive, any directory
    // The minimum covers just the four characters of ".tmp": the separators brought in by the
    // widening add nothing to it. The three items are DRIVE, DIRS and STAR.
    Words w = Header(4, 3);
    w.push_back(MX_OP_DRIVE);
    Lit(w, "\\");
    w.push_back(MX_OP_DIRS);
    Lit(w, "\\");
    w.push_back(MX_OP_STAR);
    Lit(w, ".tmp");
    w.push_back(MX_OP_END);
    cases.push_back({"*.tmp", 0, w});
  }
  {  // the class lands after one filler word: opcode at word 16
    // The separator after DIRS is not counted, since DIRS may stand for no directory at all and
    // both separators then fall on one character. So 3 for "c:\", then one each for x, ONE, "."
    // and the class make 7.
    Words w = Header(7, 2);
    Lit(w, "c:\\");
    w.push_back(MX_OP_DIRS);
    Lit(w, "\\x");
    w.push_back(MX_OP_ONE);
    Lit(w, ".");
    // Only the ends of the range are stored. Member 1 owns the highest mark bit, so 0x40000000
    // says that member 2, the c, closes a range begun by the a.
    Class(w, "ac", 0x40000000u);
    w.push_back(MX_OP_STAR);
    w.push_back(MX_OP_END);
    cases.push_back({"c:\\...\\x?.[a-c]*", 0, w});
  }
  {
    Words w = Header(6, 2);
    // DRIVE takes in the colon as well, so the literal starts at the separator.
    w.push_back(MX_OP_DRIVE);
    Lit(w, "\\temp\\");
    w.push_back(MX_OP_STAR);
    w.push_back(MX_OP_END);
    cases.push_back({"*:\\temp\\*", 0, w});
  }
  {  // a share alone stands for its whole tree
    Words w = Header(8, 1);
    Lit(w, "\\\\srv\\sh");
    // The added separator stays a literal of its own instead of being merged with the share name,
    // and it does count: 7 + 1 = 8.
    Lit(w, "\\");
    w.push_back(MX_OP_DIRS);
    Lit(w, "\\");
    w.push_back(MX_OP_END);
    cases.push_back({"\\\\srv\\sh", 0, w});
  }
  {
    Words w = Header(4, 2);
    Lit(w, "/fs/");
    w.push_back(MX_OP_DIRS);
    Lit(w, "/");
    w.push_back(MX_OP_STAR);
    w.push_back(MX_OP_END);
    cases.push_back({"/fs/.../*", MX_MODE_NAS, w});
  }
  {  // NAS patterns are taken as written
    Words w = Header(4, 1);
    w.push_back(MX_OP_STAR);
    Lit(w, ".tmp");
    w.push_back(MX_OP_END);
    cases.push_back({"*.tmp", MX_MODE_NAS, w});
  }
  {  // in a class, "]" right after the opener is a member
    Words w = Header(5, 0);
    Lit(w, "c:\\");
    Class(w, "]a", 0);
    Lit(w, "x");
    w.push_back(MX_OP_END);
    cases.push_back({"c:\\[]a]x", 0, w});
  }
  {  // a reversed range is stored in ascending order
    Words w = Header(5, 0);
    Lit(w, "c:\\");
    Class(w, "ac", 0x40000000u);
    Lit(w, "x");
    w.push_back(MX_OP_END);
    cases.push_back({"c:\\[c-a]x", 0, w});
  }
  {  // separators never become class members, escaped or not
    Words w = Header(4, 0);
    Lit(w, "c:\\");
    Class(w, "ab", 0);
    w.push_back(MX_OP_END);
    cases.push_back({"c:\\[a\\\\:b]", 0, w});
  }
  {  // a leading separator: any drive, no directory widening
    Words w = Header(5, 2);
    w.push_back(MX_OP_DRIVE);
    Lit(w, "\\dir\\");
    w.push_back(MX_OP_STAR);
    w.push_back(MX_OP_END);
    cases.push_back({"\\dir\\*", 0, w});
  }
  return cases;
}

TEST(MxCompile, CompiledWordsOfPatterns) {
  for (const CompileCase& c : CompileCases()) {
    Compiled got = Compile(U(c.pattern), c.mode);
    EXPECT_EQ(got.rc, 0) << c.pattern;
    EXPECT_EQ(got.words, c.expected) << c.pattern;
  }
}

// Compiling changes the pattern text itself: the star before the drive separator becomes "?",
// while the later star stays.
TEST(MxCompile, LeadingAnyDriveIsRewrittenInPlace) {
  Compiled got = Compile(u"*:\\temp\\*");
  ASSERT_EQ(got.rc, 0);
  EXPECT_EQ(got.rewritten, u"?:\\temp\\*");
}

TEST(MxCompile, SyntaxErrors) {
  struct Case {
    const char* pattern;
    int mode;
    int rc;
  } cases[] = {
      {"c:\\[ac-]x", 0, RC_MX_SYNTAX_END},        // "]" is the range's upper bound
      {"c:\\[abc", 0, RC_MX_SYNTAX_END},
      {"c:\\[a\\", 0, RC_MX_SYNTAX_END},          // ends after the escape
      {"c:\\dir\\...", 0, RC_MX_SYNTAX_END},
      {"c:\\....\\*", 0, RC_MX_DIRS_NOT_FOLLOWED},
      {"c:\\x...\\*", 0, RC_MX_DIRS_NOT_PRECEDED},
      {"...\\*", 0, RC_MX_DIRS_NOT_PRECEDED},
      {"a*:\\x", 0, RC_MX_BAD_DRIVE},             // a wildcard before the drive separator
      {"?*:\\x", 0, RC_MX_BAD_DRIVE},
      {"c:dir\\*", 0, RC_MX_DIRS_NOT_PRECEDED},   // drive not followed by a separator
      {"...x", MX_MODE_NAS, RC_MX_DIRS_NOT_FOLLOWED},  // leading "..." is allowed on NAS
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compile(U(c.pattern), c.mode).rc, c.rc) << c.pattern;
  }
}

TEST(MxCompile, OutputBufferTooSmall) {
  const std::u16string p = u"c:\\dir\\*.txt";
  // Sizes are passed in bytes, two per word. This pattern takes 19 words, so 38 bytes suffice and
  // 36 leave no room for the END word.
  const size_t need = Compile(p).words.size() * 2;
  EXPECT_EQ(Compile(p, 0, need).rc, 0);
  EXPECT_EQ(Compile(p, 0, need - 2).rc, RC_BUFFER_TOO_SMALL);
  EXPECT_EQ(Compile(p, 0, 2).rc, RC_BUFFER_TOO_SMALL);
  // Twelve bytes hold the header, DRIVE and the three words of the first "\" literal; DIRS would
  // be the seventh word.
  EXPECT_EQ(Compile(u"*.tmp", 0, 12).rc, RC_BUFFER_TOO_SMALL);  // inside the insertion
}

TEST(MxCompile, RangeBitsRepeatAfterThirtyTwoMembers) {
  // 33 single members, then "-z": member 34 closes a range and takes the bit
  // of member 2.
  std::string pattern = "c:\\[0123456789abcdefghijklmnopqrstuvw-z]";
  Compiled got = Compile(U(pattern.c_str()));
  ASSERT_EQ(got.rc, 0);
  size_t at = 2 + 5;  // header, literal "c:\"
  ASSERT_EQ(got.words[at], MX_OP_CLASS);
  ++at;
  while (at % 2 != 0) ++at;
  // The member count sits at an even word index, after a filler word if needed. Here the opcode is
  // at 7, so the count follows directly at 8.
  EXPECT_EQ(got.words[at], 34);
  uint32_t bits;
  // The marks start at an odd word index, which is not a multiple of four bytes, hence the copy
  // instead of a 32-bit read.
  std::memcpy(&bits, &got.words[at + 1], 4);
  EXPECT_EQ(bits, 0x40000000u);
}

TEST(MxCompile, MultibyteTwinCompilesTheSame) {
  const char* pattern = "c:\\d\xC3\xA9j\xC3\xA0\\*";  // UTF-8
  std::vector<uint16_t> out(64);
  size_t len = 0;
  mxMatchChars mc{};
  mxSetMatchChars(MX_KIND_LOCAL_WINDOWS, &mc);
  ASSERT_EQ(mxCompile(pattern, out.data(), out.size() * 2, &len, mc, 0), 0);
  // The length comes back in bytes, so it is halved before the unused tail is cut off.
  out.resize(len / 2);
  EXPECT_EQ(out, Compile(u"c:\\d\u00e9j\u00e0\\*").words);
}

TEST(MxPatternToText, ShowsTheWidening) {
  struct Case {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"*.tmp", "*\\...\\*.tmp"},
      {"*:\\temp\\*", "*\\temp\\*"},
      {"c:\\[a-e]", "c:\\[abcde]"},
      {"c:\\...\\x?.[a-c]*", "c:\\...\\x?.[abc]*"},
      {"\\\\srv\\sh", "\\\\srv\\sh\\...\\"},
  };
  for (const Case& c : cases) {
    Compiled got = Compile(U(c.pattern));
    ASSERT_EQ(got.rc, 0) << c.pattern;
    EXPECT_EQ(ToText(got.words), U(c.text)) << c.pattern;
  }
}

TEST(MxPatternToText, Errors) {
  Compiled got = Compile(u"c:\\dir\\*.txt");
  ASSERT_EQ(got.rc, 0);
  qsChar text[32];
  // The text has 12 characters; the thirteenth place is for the terminator.
  EXPECT_EQ(mxPatternToText(got.words.data(), text, 12 * sizeof(qsChar)), RC_BUFFER_TOO_SMALL);
  EXPECT_EQ(mxPatternToText(got.words.data(), text, 13 * sizeof(qsChar)), 0);
  const uint16_t bad[] = {0, 0, 77, MX_OP_END};
  EXPECT_EQ(mxPatternToText(bad, text, sizeof text), RC_INVALID_PARM);
}

TEST(MxSetMatchChars, Kinds) {
  mxMatchChars mc{};
  ASSERT_EQ(mxSetMatchChars(22, &mc), 0);
  EXPECT_EQ(mc.dirSep, u'\\');
  EXPECT_EQ(mc.driveSep, u':');
  EXPECT_EQ(mc.rooted, 1);
  ASSERT_EQ(mxSetMatchChars(24, &mc), 0);
  EXPECT_EQ(mc.dirSep, u'/');
  EXPECT_EQ(mc.driveSep, 0);
  EXPECT_EQ(mc.rooted, 0);
  // A value that neither earlier call sets, so that a write of 0 or 1 by the next call would show.
  mc.rooted = 7;
  ASSERT_EQ(mxSetMatchChars(11, &mc), 0);
  EXPECT_EQ(mc.oneWild, u'%');
  EXPECT_EQ(mc.dirSep, 0);
  EXPECT_EQ(mc.rooted, 7);  // left as the caller had it
  EXPECT_EQ(mc.kind, 11);
  EXPECT_EQ(mxSetMatchChars(13, &mc), RC_INVALID_PARM);
}

}  // namespace
