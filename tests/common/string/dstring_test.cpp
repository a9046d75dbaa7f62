// DString: copy on write, writers, tokenizer and the text operations.
#include "common/string/dstring.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using std::u16string;

// Copies the text out, so the result stays valid when the DString changes later.
u16string text(const DString& s) { return u16string(s.wideStr()); }

TEST(DStringCow, CopiesShareUntilOneChanges) {
  DString a(u"shared");
  DString b(a);
  DString c = b;
  EXPECT_EQ(a.buffer(), b.buffer());
  EXPECT_EQ(a.buffer(), c.buffer());
  // The count covers the owners a, b and c; b leaves at its append and c at its setCharAt, which
  // brings it down to 2 and then 1.
  EXPECT_EQ(a.buffer()->refcount(), 3);

  b.append(u"+b");
  EXPECT_NE(a.buffer(), b.buffer());
  EXPECT_EQ(text(a), u"shared");
  EXPECT_EQ(text(b), u"shared+b");
  EXPECT_EQ(text(c), u"shared");
  EXPECT_EQ(a.buffer()->refcount(), 2);

  // The first change gives c its own buffer, so toUpperCase() then works on text that a no longer
  // shares.
  c.setCharAt(0, u'S');
  c.toUpperCase();
  EXPECT_EQ(text(c), u"SHARED");
  EXPECT_EQ(text(a), u"shared");
  EXPECT_EQ(a.buffer()->refcount(), 1);

  // The only owner writes in place.
  DSharedBuffer* own = a.buffer();
  a.append(u"!");
  EXPECT_EQ(a.buffer(), own);
  EXPECT_EQ(text(a), u"shared!");
}

TEST(DStringCow, AssignmentCopiesTextAndEveryModifierUnshares) {
  DString a(u"  Mixed Text  ");
  using Op = void (*)(DString&);
  // Lambdas without captures convert to plain function pointers, so one loop can run them all. A
  // new modifying method of DString belongs in this list.
  const Op ops[] = {
      [](DString& s) { s.trim(); },
      [](DString& s) { s.trimLeft(); },
      [](DString& s) { s.trimRight(); },
      [](DString& s) { s.toLowerCase(); },
      [](DString& s) { s.toUpperCase(); },
      [](DString& s) { s.append(DString(u"x")); },
      [](DString& s) { s.setCharAt(1, u'#'); },
      [](DString& s) { s.ensureCapacity(500); },
      [](DString& s) { s = u"replaced"; },
      [](DString& s) { s.clear(); },
  };
  for (Op op : ops) {
    // Each operation gets a fresh copy that shares a's buffer; one that wrote without unsharing
    // first would show up in a.
    DString copy(a);
    op(copy);
    EXPECT_EQ(text(a), u"  Mixed Text  ");
  }
  DString assigned;
  assigned = a;
  EXPECT_NE(assigned.buffer(), a.buffer());  // operator= copies, no sharing
  EXPECT_EQ(text(assigned), text(a));
}

TEST(DStringCow, CopyWhileWriterHoldsBufferGetsOwnBuffer) {
  DString s(u"abc");
  DStringWriter w;
  ASSERT_TRUE(w.lockWide(s));
  // The writer hands out a raw pointer, and writes through it bypass copy on write. A copy made
  // during the lock therefore needs its own buffer, or the X below would appear in it too.
  DString copy(s);
  EXPECT_NE(copy.buffer(), s.buffer());
  w.wideBuffer()[0] = u'X';
  w.unlock();
  EXPECT_EQ(text(s), u"Xbc");
  EXPECT_EQ(text(copy), u"abc");
}

TEST(DStringCow, NarrowWriterTextReadsAsWideAtOnce) {
  DString s(u"old");
  // Makes room for the 64 bytes that snprintf may write below.
  s.ensureCapacity(64);
  // Shares the buffer before the lock, so lockNarrow() has to detach s for "old" to survive here.
  DString before(s);
  DStringWriter w;
  ASSERT_TRUE(w.lockNarrow(s));
  char* p = w.narrowBuffer();
  ASSERT_NE(p, nullptr);
  // A writer locked for narrow text offers no wide pointer, so only one form can be edited at a
  // time.
  EXPECT_EQ(w.wideBuffer(), nullptr);
  std::snprintf(p, 64, "caf\xC3\xA9 %d", 42);
  w.unlock();
  EXPECT_EQ(text(s), u"caf\u00e9 42");
  EXPECT_STREQ(s.narrowStr(), "caf\xC3\xA9 42");
  EXPECT_EQ(text(before), u"old");
}

TEST(DStringCow, NarrowSideFollowsChanges) {
  DString s("\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(text(s), u"\u00e9t\u00e9");
  EXPECT_STREQ(s.narrowStr(), "\xC3\xA9t\xC3\xA9");
  // The narrow form was already read above; the append must make it stale, or narrowStr() would
  // return the text without the exclamation mark.
  s.append(u"!");
  EXPECT_STREQ(s.narrowStr(), "\xC3\xA9t\xC3\xA9!");
}

// Copies of one string live in several threads; each changes its own copy
// and reads the others' shared text. No change may show in another copy.
TEST(DStringCow, CopiesAcrossThreads) {
  const DString origin(u"origin");
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed, and the expectations run on the
  // main thread after the joins.
  std::vector<int> faults(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        DString mine(origin);
        DString reader(mine);
        // All threads ask for the narrow form of text shared with origin, so this also exercises
        // that conversion under concurrent use.
        if (std::string(reader.narrowStr()) != "origin") ++faults[t];
        mine.append(u"-");
        mine.setCharAt(0, static_cast<qsChar>(u'A' + t));
        if (text(reader) != u"origin") ++faults[t];
        // Length 7 is the six characters of "origin" plus the dash; the first character, 'A' to
        // 'H', shows which thread wrote it.
        if (mine.charAt(0) != static_cast<qsChar>(u'A' + t) || mine.length() != 7) ++faults[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
  EXPECT_EQ(text(origin), u"origin");
  // All copies are gone once the threads have joined; a higher count would mean a lost release.
  EXPECT_EQ(origin.buffer()->refcount(), 1);
}

TEST(DStringTokenizer, DropsOrReturnsDelimiters) {
  DString t(u"a,,b");
  DString comma(u",");
  DStringTokenizer plain(t, comma);
  // Two adjacent commas yield no empty token, and counting consumes nothing: both tokens are still
  // delivered below.
  EXPECT_EQ(plain.countTokens(), 2);
  std::vector<u16string> got;
  while (plain.hasMoreTokens()) got.push_back(text(plain.nextToken()));
  EXPECT_EQ(got, (std::vector<u16string>{u"a", u"b"}));

  DStringTokenizer with(t, comma, true);
  EXPECT_EQ(with.countTokens(), 4);
  got.clear();
  while (with.hasMoreTokens()) got.push_back(text(with.nextToken()));
  EXPECT_EQ(got, (std::vector<u16string>{u"a", u",", u",", u"b"}));

  DStringTokenizer lead(DString(u",,x,"), comma);
  EXPECT_EQ(lead.countTokens(), 1);
  EXPECT_EQ(text(lead.nextToken()), u"x");
  EXPECT_FALSE(lead.hasMoreTokens());
}

TEST(DStringTokenizer, SurvivesChangesToTheSourceString) {
  DString s(u"one two");
  DStringTokenizer tok(s, DString(u" "));
  // The tokenizer must keep the old text itself, since the source is replaced before the first
  // token is read.
  s = u"changed completely";
  EXPECT_EQ(text(tok.nextToken()), u"one");
  EXPECT_EQ(text(tok.nextToken()), u"two");
}

TEST(DStringText, SearchesAndPieces) {
  DString s(u"abcabcab");
  EXPECT_EQ(s.indexOf(u"ca"), 2);
  EXPECT_EQ(s.indexOf(u"ca", 3), 5);
  EXPECT_EQ(s.indexOf(u""), -1);
  // Two-character substring, from 5: a match at 3 is found, not one at 4.
  DString t(u"xxxabab");
  EXPECT_EQ(t.lastIndexOf(u"ab", 5), 3);
  DString u(u"xxxxabab");
  // The whole match must end by position 5: at 3, 3 + 2 = 5 fits, but here the first match starts
  // at 4 and would end at 6.
  EXPECT_EQ(u.lastIndexOf(u"ab", 5), -1);
  EXPECT_EQ(u.lastIndexOf(u"ab", 1), -1);
  EXPECT_EQ(s.indexOfAny(u"c", 0), 2);
  // An empty set of characters matches at once and returns the start position, whereas indexOf()
  // with an empty text gives -1.
  EXPECT_EQ(s.indexOfAny(u"", 1), 1);
  EXPECT_TRUE(s.startsWith(u"abc"));
  EXPECT_TRUE(s.startsWith(u"cab", 2));
  EXPECT_TRUE(s.endsWith(u"cab"));
  EXPECT_FALSE(s.endsWith(u"abcabcabcab"));
  EXPECT_EQ(text(s.substring(3, 3)), u"abc");
  EXPECT_EQ(text(s.left(2)), u"ab");
  DString whole = s.left(100);
  // A length beyond the end yields the whole text, and the result shares the buffer instead of
  // copying it.
  EXPECT_EQ(whole.buffer(), s.buffer());
  EXPECT_EQ(s.compareTo(whole), 0);
  EXPECT_LT(DString(u"abc").compareTo(DString(u"abd")), 0);
  EXPECT_EQ(DString(u"ABC").compareToIgnoreCase(DString(u"abc")), 0);
}

TEST(DStringText, CopyToBothWidths) {
  DString s(u"abc");
  char n4[4];
  EXPECT_EQ(s.copyTo(n4, 4), 1);  // one longer than the text
  EXPECT_STREQ(n4, "abc");
  char n3[3];
  // Returns 0 when the text was cut; the terminator takes one of the three places, leaving two
  // characters.
  EXPECT_EQ(s.copyTo(n3, 3), 0);
  EXPECT_STREQ(n3, "ab");
  qsChar w4[4];
  EXPECT_EQ(s.copyTo(w4, 4), 1);
  EXPECT_EQ(u16string(w4), u"abc");
  qsChar w3[3];
  EXPECT_EQ(s.copyTo(w3, 3), 0);
  EXPECT_EQ(u16string(w3), u"ab");
  DString accent(u"a\u00e9");
  // In UTF-8 the text takes 1 + 2 bytes plus the terminator, 4 in all. With 3, only half of the
  // accented letter would fit, so it is dropped whole.
  char n3b[3];
  EXPECT_EQ(accent.copyTo(n3b, 3), 0);
  EXPECT_STREQ(n3b, "a");  // never half a character
}

TEST(DStringText, TrimValueOfAndSelfAppend) {
  DString s(u" \t x y \n");
  s.trim();
  EXPECT_EQ(text(s), u"x y");
  DString blanks(u"   ");
  blanks.trimRight();
  // On text of blanks alone, trimRight() stops at the first character and leaves one blank, while
  // trim() below leaves none.
  EXPECT_EQ(text(blanks), u" ");
  DString blanks2(u"   ");
  blanks2.trim();
  EXPECT_EQ(text(blanks2), u"");
  EXPECT_EQ(text(DString::valueOf(-12)), u"-12");
  EXPECT_EQ(text(DString::valueOf(123456789012L)), u"123456789012");
  EXPECT_EQ(text(DString::valueOf(7UL)), u"7");
  EXPECT_EQ(text(DString::valueOf('Z')), u"Z");
  DString self(u"ab");
  self.append(self);
  EXPECT_EQ(text(self), u"abab");
  DString inner(u"hello");
  // The argument points into the string's own buffer, so append must cope with its source moving
  // or being overwritten as the buffer grows.
  inner.append(inner.wideStr() + 3);
  EXPECT_EQ(text(inner), u"hellolo");
  inner = inner.wideStr() + 2;
  EXPECT_EQ(text(inner), u"llolo");
  // Index 5 equals the length, one past the last character, so nothing is set and 0 is returned.
  EXPECT_EQ(inner.setCharAt(5, u'x'), 0);
  EXPECT_TRUE(DString().isEmpty());
  EXPECT_EQ(text(DString(u"abcdef", 2, 3)), u"cde");
}

}  // namespace
