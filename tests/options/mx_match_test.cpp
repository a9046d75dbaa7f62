#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "options/mx_pattern.h"
#include "common/trace/trace.h"
#include "support/temp_dir.h"
#include "mx_test_util.h"

using namespace mxtest;

namespace {

mxMatchChars Chars(int kind) {
  mxMatchChars mc{};
  mxSetMatchChars(kind, &mc);
  return mc;
}

int Match(const std::u16string& pattern, const std::u16string& name, int mode = 0,
          int caseFlag = 0) {
  Compiled c = Compile(pattern, mode);
  EXPECT_EQ(c.rc, 0) << "pattern does not compile";
  if (c.rc != 0) return -1;
  const int kind = mode == MX_MODE_NAS ? MX_KIND_NAS : MX_KIND_LOCAL_WINDOWS;
  const int result = mxMatch(c.words.data(), name.c_str(), Chars(kind), caseFlag);
  mxPrepared prepared;
  EXPECT_EQ(mxPrepare(c.words.data(), Chars(kind), &prepared), 0);
  EXPECT_EQ(mxMatch(prepared, name.c_str(), Chars(kind), caseFlag), result)
      << "the prepared pattern answers otherwise";
  EXPECT_EQ(mxMatch(prepared, name.c_str(), name.size(), Chars(kind), caseFlag), result)
      << "the prepared pattern answers otherwise when given the name's length";
  return result;
}

struct MatchCase {
  const char* pattern;
  std::vector<const char*> matches;
  std::vector<const char*> misses;
};

TEST(MxMatch, WindowsNamesCaseFolded) {
  const MatchCase cases[] = {
      {"c:\\dir\\*", {"c:\\dir\\a", "c:\\dir\\", "C:\\DIR\\x"}, {"c:\\dir\\sub\\a", "c:\\dir"}},
      {"c:\\dir\\...\\*", {"c:\\dir\\a", "c:\\dir\\x\\y\\a"}, {"c:\\dirx\\a"}},
      {"c:\\...\\*", {"c:\\", "c:\\x\\y\\a"}, {"d:\\a"}},
      {"*.tmp", {"c:\\a.tmp", "d:\\x\\y\\b.tmp", "\\\\srv\\sh\\x.tmp"}, {"a.tmp", "c:\\a.tmp\\b"}},
      {"\\dir\\*", {"c:\\dir\\a", "\\\\srv\\sh\\dir\\a"}, {"c:\\x\\dir\\a", "\\dir\\a"}},
      {"*:\\temp\\*", {"q:\\temp\\a", "\\\\s\\h\\temp\\a"}, {"c:\\x\\temp\\a"}},
      {"c:\\a?c", {"c:\\abc"}, {"c:\\ac", "c:\\a\\c"}},
      {"c:\\[a-c]x", {"c:\\bx", "c:\\Bx", "c:\\ax", "c:\\cx"}, {"c:\\dx", "c:\\-x"}},
      {"c:\\*.*", {"c:\\a.b", "c:\\."}, {"c:\\abc"}},
      {"c:\\*x*y", {"c:\\axby", "c:\\xy"}, {"c:\\axbyc"}},
      {"\\\\srv\\sh", {"\\\\srv\\sh\\", "\\\\srv\\sh\\a\\"}, {"\\\\srv\\sh", "\\\\srv\\sh\\a"}},
      {"c:\\dir\\...\\", {"c:\\dir\\", "c:\\dir\\a\\"}, {"c:\\dir"}},
      {"c:\\*x?", {"c:\\axb"}, {"c:\\ax"}},               // ONE at the end of the name
      {"c:\\x[A]", {"c:\\xa", "c:\\xA"}, {"c:\\xb"}},
      {"c:\\*[A]", {"c:\\xA"}, {"c:\\xa"}},                // the search after * is exact
      {"c:\\x[A-z]y", {"c:\\x\\y", "c:\\xqy"}, {"c:\\x!y"}},  // the range spans the separator
      {"c:\\**x", {"c:\\x", "c:\\abx"}, {"c:\\ab"}},
      {"c:\\abc", {"c:\\abc", "C:\\ABC"}, {"c:\\abcd", "c:\\ab"}},
  };
  for (const MatchCase& c : cases) {
    for (const char* n : c.matches) EXPECT_EQ(Match(U(c.pattern), U(n)), 1) << c.pattern << " ~ " << n;
    for (const char* n : c.misses) EXPECT_EQ(Match(U(c.pattern), U(n)), 0) << c.pattern << " !~ " << n;
  }
}

TEST(MxMatch, ExactCaseFlag) {
  EXPECT_EQ(Match(u"c:\\ABC", u"c:\\abc", 0, 1), 0);
  EXPECT_EQ(Match(u"c:\\ABC", u"c:\\ABC", 0, 1), 1);
  EXPECT_EQ(Match(u"c:\\[a-c]x", u"c:\\Bx", 0, 1), 0);
  // Any value but 1 folds case.
  EXPECT_EQ(Match(u"c:\\ABC", u"c:\\abc", 0, 2), 1);
  // Folding reaches letters beyond ASCII.
  EXPECT_EQ(Match(u"c:\\\u00e9t\u00e9", u"C:\\\u00c9T\u00c9"), 1);
}

TEST(MxMatch, MinimumLengthIsExact) {
  Compiled c = Compile(u"c:\\a?c");
  ASSERT_EQ(c.words[0], 6);
  const mxMatchChars mc = Chars(MX_KIND_LOCAL_WINDOWS);
  EXPECT_EQ(mxMatch(c.words.data(), u"c:\\abc", mc, 0), 1);   // exactly word 0 long
  EXPECT_EQ(mxMatch(c.words.data(), u"c:\\ab", mc, 0), 0);
}

TEST(MxMatch, NasNamesAsWritten) {
  EXPECT_EQ(Match(u"*.c", u"a.c", MX_MODE_NAS), 1);
  EXPECT_EQ(Match(u"*.c", u"/x/a.c", MX_MODE_NAS), 0);
  EXPECT_EQ(Match(u"/fs/.../*", u"/fs/a", MX_MODE_NAS), 1);
  EXPECT_EQ(Match(u"/fs/.../*", u"/fs/x/y/a", MX_MODE_NAS), 1);
  EXPECT_EQ(Match(u"/fs/.../*", u"/fsx/a", MX_MODE_NAS), 0);
}

TEST(MxMatch, MultibyteNames) {
  Compiled c = Compile(u"c:\\d\u00e9j\u00e0\\*");
  const mxMatchChars mc = Chars(MX_KIND_LOCAL_WINDOWS);
  EXPECT_EQ(mxMatch(c.words.data(), "c:\\D\xC3\x89J\xC3\x80\\x", mc, 0), 1);
  EXPECT_EQ(mxMatch(c.words.data(), "c:\\dej\\x", mc, 0), 0);
  EXPECT_EQ(mxMatch(c.words.data(), "c:\\d\xC3j\\x", mc, 0), 0);  // invalid UTF-8
  std::string longName = "c:\\d\xC3\xA9j\xC3\xA0\\" + std::string(8447, 'x');
  EXPECT_EQ(mxMatch(c.words.data(), longName.c_str(), mc, 0), 0);  // beyond 8,447 characters
}

// A class right after a string wildcard, its opcode at an even word (with
// a filler word before the count) and at an odd one (without): the walks
// and matchto, which sees only a pointer to the opcode, must find the count
// either way. The long class has its range closed by member 18, whose mark
// lies in the low half of the range-mark word: read one word off, that half
// is taken for a count of 16,384 members.
TEST(MxMatch, ClassAfterStarAtEitherWordParity) {
  struct ParityCase {
    const char* dir;      // literal before the star
    size_t classWord;     // where the class opcode lands
    bool filler;
  };
  const ParityCase parities[] = {
      {"c:\\d\\", 10, true},
      {"c:\\dd\\", 11, false},
  };
  struct ClassCase {
    const char* cls;
    std::vector<const char*> matches;  // file names in the directory
    std::vector<const char*> misses;
    int spanRest;                       // matchto's span over "11r\\a"
  };
  const ClassCase classes[] = {
      {"[abc]", {"a", "xc", "xyzb"}, {"x", "xd", "A"}, -1},
      {"[abcdefghijklmnopq-z]", {"a", "1q", "1r", "11z"}, {"1", "Z", "1{"}, 2},
  };
  const mxMatchChars mc = Chars(MX_KIND_LOCAL_WINDOWS);
  for (const ParityCase& p : parities) {
    for (const ClassCase& c : classes) {
      const std::u16string pattern = U(p.dir) + u"*" + U(c.cls);
      Compiled comp = Compile(pattern);
      ASSERT_EQ(comp.rc, 0);
      ASSERT_EQ(comp.words[p.classWord - 1], MX_OP_STAR) << p.dir;
      ASSERT_EQ(comp.words[p.classWord], MX_OP_CLASS) << p.dir;
      ASSERT_EQ(comp.words[p.classWord + 1] == 0x6F6F, p.filler) << p.dir;
      const std::string label = std::string(p.dir) + "*" + c.cls;
      for (const char* n : c.matches) {
        const std::u16string name = U(p.dir) + U(n);
        EXPECT_EQ(mxMatch(comp.words.data(), name.c_str(), mc, 0), 1) << label << " ~ " << n;
        EXPECT_EQ(mxMatchUnpruned(comp.words.data(), name.c_str(), mc, 0), 1) << label << " ~ " << n;
      }
      for (const char* n : c.misses) {
        const std::u16string name = U(p.dir) + U(n);
        EXPECT_EQ(mxMatch(comp.words.data(), name.c_str(), mc, 0), 0) << label << " !~ " << n;
        EXPECT_EQ(mxMatchUnpruned(comp.words.data(), name.c_str(), mc, 0), 0) << label << " !~ " << n;
      }
      const std::u16string rest = u"11r\\a";
      const uint16_t* next = &comp.words[p.classWord];
      EXPECT_EQ(matchto(0, mc, 0, rest.c_str(), next, MX_OP_STAR), c.spanRest) << label;
      const std::u16string hit = u"11b";
      EXPECT_EQ(matchto(0, mc, 0, hit.c_str(), next, MX_OP_STAR), 2) << label;
      EXPECT_EQ(matchto(0, mc, 1, hit.c_str(), next, MX_OP_STAR), 2) << label;
    }
  }
}

TEST(MxMatch, CorruptCompiledFormDoesNotMatch) {
  const mxMatchChars mc = Chars(MX_KIND_LOCAL_WINDOWS);
  const uint16_t unknownOp[] = {0, 0, 77, MX_OP_END};
  EXPECT_EQ(mxMatch(unknownOp, u"c:\\x", mc, 0), 0);
  // More variable items than the header announces.
  const uint16_t undercounted[] = {0, 1, MX_OP_STAR, MX_OP_STAR, MX_OP_LITERAL, 1, u'x', MX_OP_END};
  EXPECT_EQ(mxMatch(undercounted, u"abc", mc, 0), 0);
  EXPECT_EQ(mxMatch(nullptr, u"abc", mc, 0), 0);

  const mxPrepared never{};  // an entry's form left all zero
  EXPECT_EQ(mxMatch(never, u"abc", mc, 0), 0);
  EXPECT_EQ(mxMatch(never, u"abc", 3, mc, 0), 0);
  EXPECT_EQ(mxMatch(never, u"", 0, mc, 0), 0);
  mxPrepared p;
  EXPECT_EQ(mxPrepare(unknownOp, mc, &p), 109);
  EXPECT_EQ(mxMatch(p, u"c:\\x", mc, 0), 0);
  EXPECT_EQ(mxMatch(p, u"c:\\x", 4, mc, 0), 0);
  EXPECT_EQ(mxPrepare(nullptr, mc, &p), 109);
  EXPECT_EQ(mxMatch(p, u"abc", mc, 0), 0);
  EXPECT_EQ(mxPrepare(undercounted, mc, &p), 0);
  EXPECT_EQ(mxMatch(p, u"abc", mc, 0), 0);
  EXPECT_EQ(mxMatch(p, u"abc", 3, mc, 0), 0);
  // A star the header does not count, with nothing after it.
  const uint16_t uncounted[] = {0, 0, MX_OP_LITERAL, 1, u'a', MX_OP_STAR, MX_OP_END};
  EXPECT_EQ(mxPrepare(uncounted, mc, &p), 0);
  EXPECT_EQ(mxMatch(p, u"abc", mc, 0), mxMatch(uncounted, u"abc", mc, 0));
  EXPECT_EQ(mxMatch(p, u"abc", 3, mc, 0), mxMatch(uncounted, u"abc", mc, 0));
}

// Patterns whose components after the leading literal are single string
// wildcards but the last: the prepared form decides them by the number of
// separators and the last component's ends. Every name is also tried with
// the case flag exact and with another name kind's separator, and long
// names past the blocks read in one go; the helper compares all three
// forms, the answers listed are the walk's.
TEST(MxMatch, LastComponentAfterWildcardComponents) {
  const MatchCase cases[] = {
      {"c:\\*\\*\\file1*.txt",
       {"c:\\a\\b\\file1.txt", "C:\\A\\B\\FILE12.TXT", "c:\\\\\\file1.txt", "c:\\a\\b\\file1.txt.txt"},
       {"c:\\a\\file1.txt", "c:\\a\\b\\c\\file1.txt", "c:\\a\\b\\file2.txt", "c:\\a\\b\\file1.tx",
        "c:\\a\\b\\file1.txt\\", "c:\\a\\b\\xfile1.txt", "c:\\file1.txt\\b\\c", "c:\\a\\b\\file1txt"}},
      {"c:\\*\\*\\*\\*.o", {"c:\\a\\b\\c\\d.o", "c:\\a\\b\\c\\.O"}, {"c:\\a\\b\\d.o", "c:\\a\\b\\c\\d.oo", "c:\\a\\b\\c\\o"}},
      // The ends of a short last component overlap in the name.
      {"c:\\*\\ab*ba", {"c:\\x\\abba", "c:\\x\\abxba"}, {"c:\\x\\aba", "c:\\x\\ab", "c:\\ab\\ba"}},
      // Without a wildcard in the last component its length is fixed; more
      // than 8 characters take both kept ends.
      {"c:\\usr\\*\\file?.txt", {"c:\\usr\\x\\file1.txt", "c:\\USR\\\\FILEX.TXT"},
       {"c:\\usr\\x\\file12.txt", "c:\\usr\\x\\file.txt", "c:\\usr\\x\\y\\file1.txt"}},
      {"c:\\*\\abcdefgh?jklmnop", {"c:\\x\\abcdefghijklmnop", "c:\\x\\ABCDEFGH-JKLMNOP"},
       {"c:\\x\\abcdefghijklmno", "c:\\x\\abcdefghijklmnopq", "c:\\x\\bbcdefghijklmnop", "c:\\x\\abcdefghijklmnoq"}},
      {"c:\\*\\??", {"c:\\x\\ab"}, {"c:\\x\\a", "c:\\x\\abc"}},
      {"c:\\*\\*", {"c:\\x\\", "c:\\x\\y"}, {"c:\\x", "c:\\x\\y\\z"}},
      // Only the leading literal and wildcard components.
      {"c:\\dir\\*\\", {"c:\\dir\\x\\", "c:\\dir\\\\"}, {"c:\\dir\\x", "c:\\dir\\x\\y"}},
      // Two wildcards in the last component, or a middle component that is
      // more than one: the walk decides.
      {"c:\\*\\a*b*c", {"c:\\x\\abc", "c:\\x\\aXbXc"}, {"c:\\x\\acb"}},
      {"c:\\x*\\*.c", {"c:\\xy\\a.c"}, {"c:\\y\\a.c"}},
  };
  for (const MatchCase& c : cases) {
    const std::u16string pattern = U(c.pattern);
    for (int expect : {1, 0}) {
      for (const char* text : expect ? c.matches : c.misses) {
        const std::u16string name = U(text);
        EXPECT_EQ(Match(pattern, name), expect) << c.pattern << " against " << text;
        Match(pattern, name, 0, 1);  // the three forms agree with the case exact
        Compiled cc = Compile(pattern);
        mxPrepared p;
        ASSERT_EQ(mxPrepare(cc.words.data(), Chars(MX_KIND_LOCAL_WINDOWS), &p), 0);
        // Another separator than the one prepared for: the walk's answer.
        EXPECT_EQ(mxMatch(p, name.c_str(), Chars(MX_KIND_NAS), 0),
                  mxMatchUnpruned(cc.words.data(), name.c_str(), Chars(MX_KIND_NAS), 0))
            << c.pattern << " against " << text << " with the NAS separator";
      }
    }
  }
  // Long names: the rest of the name spans more blocks than are read at
  // once, in a middle component or in the last.
  struct LongCase {
    const char* pattern;
    const char16_t* before;  // the name is before, a run of a, after
    const char16_t* after;
    int expect;
  };
  const LongCase longCases[] = {
      {"c:\\*\\*\\file1*.txt", u"c:\\", u"\\b\\file1x.txt", 1},
      {"c:\\*\\*\\file1*.txt", u"c:\\x\\b\\file1", u".txt", 1},
      {"c:\\*\\*\\file1*.txt", u"c:\\b\\file1", u".txt", 0},
      {"c:\\*\\*\\file1*.txt", u"c:\\x\\b\\file1", u"", 0},
      {"c:\\*\\*\\*\\*.o", u"c:\\x\\b\\", u"\\d.o", 1},
      {"c:\\*\\*\\*\\*.o", u"c:\\x\\b\\c\\", u".o", 1},
      {"c:\\*\\*\\*\\*.o", u"c:\\x\\b\\c\\", u"\\.o", 0},
  };
  for (const LongCase& c : longCases) {
    for (size_t run : {30u, 55u, 56u, 57u, 58u, 59u, 60u, 61u, 62u, 63u, 64u, 65u, 100u, 300u, 5000u}) {
      const std::u16string name = c.before + std::u16string(run, u'a') + c.after;
      EXPECT_EQ(Match(U(c.pattern), name), c.expect) << c.pattern << ", a run of " << run;
    }
  }
  // Characters beyond ASCII at the compared ends, in the name and in the
  // pattern, some folding onto ASCII letters: the walk's answers.
  const char16_t* const wideNames[] = {u"c:\\a\\b\\\u00c9x.TXT", u"c:\\a\\b\\\u00e9x.t\u017f\u00e9",
                                       u"c:\\a\\b\\\u017fx.txt", u"c:\\a\\b\\\u212ax.txt",
                                       u"c:\\a\\b\\\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"};
  for (const char16_t* pattern : {u"c:\\*\\*\\\u00e9*.txt", u"c:\\*\\*\\s*.TXT", u"c:\\*\\*\\k*",
                                  u"c:\\*\\*\\*.t\u017f\u00c9", u"c:\\*\\*\\\u00c9????????"}) {
    for (const char16_t* name : wideNames) {
      Compiled cc = Compile(pattern);
      ASSERT_EQ(cc.rc, 0);
      for (int caseFlag : {0, 1}) {
        const int plain = mxMatchUnpruned(cc.words.data(), name, Chars(MX_KIND_LOCAL_WINDOWS), caseFlag);
        EXPECT_EQ(Match(pattern, name, 0, caseFlag), plain);
      }
    }
  }
  // NAS names: the leading literal is the separator alone.
  EXPECT_EQ(Match(u"/*/*/x*.c", u"/a/b/xy.c", MX_MODE_NAS), 1);
  EXPECT_EQ(Match(u"/*/*/x*.c", u"/a/xy.c", MX_MODE_NAS), 0);
  EXPECT_EQ(Match(u"/*/*/x*.c", u"/a/b/XY.C", MX_MODE_NAS), 1);
}

// The prepared form answers as the plain walk does, on random patterns and
// names: short ones over a small alphabet (with both cases, a letter beyond
// ASCII in both cases and one that folds onto an ASCII letter), either case
// flag, both name kinds, and long literals past the folded part.
TEST(MxMatch, PreparedAnswersAsThePlainWalk) {
  std::mt19937 rng(4711);
  const char16_t patChars[] = {u'a', u'B', u'*', u'?', u'\\', u'.', u'\u00e9', u's', u'/', u'x'};
  const char16_t nameChars[] = {u'a', u'A', u'b', u'\\', u'.', u'\u00c9', u'\u017f', u'S', u'/', u'x'};
  int compiled = 0, matched = 0;
  for (int round = 0; round < 8000; ++round) {
    const bool nas = round % 4 == 3;
    const int mode = nas ? MX_MODE_NAS : 0;
    const mxMatchChars mc = Chars(nas ? MX_KIND_NAS : MX_KIND_LOCAL_WINDOWS);
    const char16_t* sep = nas ? u"/" : u"\\";
    std::u16string pattern = nas ? u"/" : (rng() % 5 == 0 ? u"" : u"c:\\");
    const bool longLiteral = round % 50 == 0;
    if (longLiteral) pattern += std::u16string(70, u'x');
    const int plen = static_cast<int>(rng() % 8);
    for (int i = 0; i < plen; ++i) {
      const unsigned r = rng() % 16;
      if (r == 0) {
        pattern += sep + std::u16string(u"...") + sep;
      } else if (r == 1) {
        pattern += u"[a-b]";
      } else {
        pattern += patChars[rng() % 10];
      }
    }
    if (longLiteral && rng() % 2) pattern += u"*" + std::u16string(70, u'X');
    Compiled c = Compile(pattern, mode);
    if (c.rc != 0) continue;
    ++compiled;
    mxPrepared p;
    ASSERT_EQ(mxPrepare(c.words.data(), mc, &p), 0);
    for (int k = 0; k < 10; ++k) {
      std::u16string name = nas ? u"/" : u"c:\\";
      if (longLiteral) name += std::u16string(70, rng() % 3 ? u'x' : u'X');
      const int nlen = static_cast<int>(rng() % 12);
      for (int i = 0; i < nlen; ++i) name += nameChars[rng() % 10];
      if (longLiteral && rng() % 2) name += std::u16string(70, u'x');
      // Names that a pattern with a star followed by a literal should see.
      if (k == 9) name = pattern;
      const int caseFlag = static_cast<int>(rng() % 3);
      const int plain = mxMatchUnpruned(c.words.data(), name.c_str(), mc, caseFlag);
      ASSERT_EQ(mxMatch(p, name.c_str(), mc, caseFlag), plain)
          << "pattern " << std::string(pattern.begin(), pattern.end()) << " name "
          << std::string(name.begin(), name.end()) << " case flag " << caseFlag;
      ASSERT_EQ(mxMatch(p, name.c_str(), name.size(), mc, caseFlag), plain)
          << "pattern " << std::string(pattern.begin(), pattern.end()) << " name "
          << std::string(name.begin(), name.end()) << " case flag " << caseFlag
          << ", the length given";
      matched += plain;
    }
  }
  EXPECT_GT(compiled, 1000);
  EXPECT_GT(matched, 100);
}

TEST(MxMatch, PathologicalPatternsFinish) {
  // Plain backtracking takes exponential time here; the pruned walk is
  // linear in the name's length per item.
  const std::u16string name = u"c:\\" + std::u16string(4000, u'a');
  EXPECT_EQ(Match(u"c:\\*a*a*a*a*a*a*a*a*b", name), 0);
  EXPECT_EQ(Match(u"c:\\*a*a*a*a*a*a*a*a*a", name), 1);
  const std::u16string deep = [] {
    std::u16string n = u"c:";
    for (int i = 0; i < 600; ++i) n += u"\\a";
    return n;
  }();
  EXPECT_EQ(Match(u"c:\\...\\a\\...\\a\\...\\a\\...\\b", deep), 0);
  EXPECT_EQ(Match(u"c:\\...\\a\\...\\a\\...\\a\\...\\a", deep), 1);
}

// The pruning must never change a result: compare with the plain walk on
// random patterns and names over a small alphabet.
TEST(MxMatch, PruningChangesNoResult) {
  std::mt19937 rng(12345);
  const char16_t patChars[] = {u'a', u'b', u'*', u'?', u'\\', u'.'};
  const char16_t nameChars[] = {u'a', u'b', u'\\', u'.'};
  const mxMatchChars mc = Chars(MX_KIND_LOCAL_WINDOWS);
  int compiled = 0, matched = 0;
  for (int round = 0; round < 6000; ++round) {
    std::u16string pattern = u"c:\\";
    const int plen = 1 + static_cast<int>(rng() % 9);
    for (int i = 0; i < plen; ++i) {
      if (rng() % 7 == 0) {
        pattern += u"\\...\\";
      } else if (rng() % 9 == 0) {
        pattern += u"[a-b]";
      } else {
        pattern += patChars[rng() % 6];
      }
    }
    Compiled c = Compile(pattern);
    if (c.rc != 0) continue;
    ++compiled;
    for (int k = 0; k < 8; ++k) {
      std::u16string name = u"c:\\";
      const int nlen = static_cast<int>(rng() % 14);
      for (int i = 0; i < nlen; ++i) name += nameChars[rng() % 4];
      const int pruned = mxMatch(c.words.data(), name.c_str(), mc, 0);
      const int plain = mxMatchUnpruned(c.words.data(), name.c_str(), mc, 0);
      ASSERT_EQ(pruned, plain) << "pattern " << std::string(pattern.begin(), pattern.end())
                               << " name " << std::string(name.begin(), name.end());
      matched += pruned;
    }
  }
  EXPECT_GT(compiled, 300);
  EXPECT_GT(matched, 30);
}

// The prepared matcher reads names in blocks, some past the terminator but
// never past the page: names that end at the last character of a page
// whose next page is not readable, and names at the start of a page, of
// every length up to 40, answer as the plain walk and do not fault. A null
// name matches nothing.
TEST(MxMatch, PreparedNamesAtPageEdges) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* base = static_cast<uint8_t*>(map);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  const mxMatchChars mc = Chars(MX_KIND_LOCAL_WINDOWS);
  const char* const patterns[] = {"c:\\dir\\*", "c:\\*\\*.txt", "c:\\d*", "c:\\dir\\file?.txt",
                                  "*.txt", "c:\\...\\x", "c:\\directory\\sub\\*",
                                  "c:\\*\\file1*.txt", "c:\\*\\*\\*.txt"};
  int matched = 0;
  for (const char* text : patterns) {
    Compiled c = Compile(U(text));
    ASSERT_EQ(c.rc, 0) << text;
    mxPrepared p;
    ASSERT_EQ(mxPrepare(c.words.data(), mc, &p), 0);
    EXPECT_EQ(mxMatch(p, static_cast<const qsChar*>(nullptr), mc, 0), 0);
    EXPECT_EQ(mxMatch(p, static_cast<const qsChar*>(nullptr), 0, mc, 0), 0);
    for (int len = 0; len <= 40; ++len) {
      // c:\dir\file.txt and c:\directory\sub\a.txt cut to len characters
      const std::u16string full = len % 2 ? u"C:\\dir\\file1.txt\\x.txt" : u"c:\\directory\\sub\\aa.txt.txt";
      std::u16string name = full.substr(0, static_cast<size_t>(len) < full.size() ? len : full.size());
      for (size_t i = name.size(); i < static_cast<size_t>(len); ++i) name += u'x';
      const size_t bytes = 2 * (name.size() + 1);
      for (uint8_t* at : {base + page - bytes, base}) {
        std::memset(base, 0xEE, page);
        std::memcpy(at, name.c_str(), bytes);
        const auto* n = reinterpret_cast<const qsChar*>(at);
        for (int caseFlag : {0, 1}) {
          const int plain = mxMatchUnpruned(c.words.data(), n, mc, caseFlag);
          ASSERT_EQ(mxMatch(p, n, mc, caseFlag), plain)
              << text << " against a name of " << len << (at == base ? " at the page's start" : " at its end");
          ASSERT_EQ(mxMatch(p, n, name.size(), mc, caseFlag), plain)
              << text << " against a name of " << len << (at == base ? " at the page's start" : " at its end")
              << ", the length given";
          matched += plain;
        }
      }
    }
  }
  EXPECT_GT(matched, 10);
  munmap(map, 2 * page);
}

// A name whose characters past its terminator were never written (under
// memcheck, a decision taken on them is reported): every cut of a name
// that agrees with the patterns' literals up to the cut, so the block
// compares reach past the terminator with nothing before it differing.
TEST(MxMatch, PreparedNamesBeforeUnwrittenMemory) {
  const mxMatchChars mc = Chars(MX_KIND_LOCAL_WINDOWS);
  const char* const patterns[] = {"c:\\dir\\file1.txt", "c:\\dir\\*", "c:\\di?\\*.txt",
                                  "c:\\dir\\file1.txt\\deeper\\*", "c:\\*\\file1*.txt",
                                  "c:\\*\\*\\*\\?", "c:\\*\\*\\*\\deep*x"};
  const std::u16string full = u"c:\\dir\\file1.txt\\deeper\\x";
  for (const char* text : patterns) {
    Compiled c = Compile(U(text));
    ASSERT_EQ(c.rc, 0) << text;
    mxPrepared p;
    ASSERT_EQ(mxPrepare(c.words.data(), mc, &p), 0);
    for (size_t len = 0; len <= full.size(); ++len) {
      std::unique_ptr<qsChar[]> buffer(new qsChar[64]);  // left unwritten past the name
      std::memcpy(buffer.get(), full.data(), 2 * len);
      buffer[len] = 0;
      for (int caseFlag : {0, 1}) {
        const int plain = mxMatchUnpruned(c.words.data(), buffer.get(), mc, caseFlag);
        EXPECT_EQ(mxMatch(p, buffer.get(), mc, caseFlag), plain) << text << " against " << len;
        EXPECT_EQ(mxMatch(p, buffer.get(), len, mc, caseFlag), plain)
            << text << " against " << len << ", the length given";
      }
    }
  }
}

}  // namespace

namespace {

// With the detail flag on, a match is traced with the pattern's text and
// the name, and its outcome; the result is the same as untraced.
TEST(MxMatchTrace, TracesPatternNameAndOutcome) {
  qeltest::TempDir dir;
  const std::string path = dir.file("trace.out");
  trTerm();
  ASSERT_EQ(0, trInit(0, 0, nullptr));
  ASSERT_EQ(0, trSetFlagString("INCLEXCL_DETAIL", 1));
  ASSERT_EQ(0, trOpen(path.c_str(), 0));
  EXPECT_EQ(Match(u"*.tmp", u"c:\\x\\a.tmp"), 1);
  EXPECT_EQ(Match(u"*.tmp", u"c:\\x\\a.tmpx"), 0);  // refused before the walk: not traced
  EXPECT_EQ(Match(u"c:\\*x*", u"c:\\ab"), 0);
  trClose(0);
  trTerm();
  const std::string text = dir.read("trace.out");
  EXPECT_NE(text.find("Matching '*\\...\\*.tmp' against 'c:\\x\\a.tmp', length 10"), std::string::npos) << text;
  EXPECT_NE(text.find("Matched 10 bytes"), std::string::npos) << text;
  EXPECT_EQ(text.find("a.tmpx"), std::string::npos) << text;
  EXPECT_NE(text.find("No match, clcount = 2"), std::string::npos) << text;
}

}  // namespace
