// UTF-16 <-> UTF-8 buffer conversion, valid and invalid input.
#include "common/string/utf_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::u16string;

// What one conversion returned, wrote and read.
struct ToUtf16Result {
  int rc;
  u16string out;
  size_t consumed;
};

// Converts into a buffer of room units. The converter moves both pointers as it goes, so the start
// is saved first, and the lengths written and read are pointer differences.
ToUtf16Result toUtf16(const std::string& bytes, size_t room = 64) {
  std::vector<qsChar> buf(room);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* start = s;
  qsChar* d = buf.data();
  int rc = utf8ToUtf16(&s, s + bytes.size(), &d, buf.data() + room);
  return {rc, u16string(buf.data(), d), static_cast<size_t>(s - start)};
}

struct Utf8Case {
  const char* name;
  std::string in;
  int rc;
  u16string out;
  size_t consumed;
};

TEST(Utf8ToUtf16, Table) {
  // A sequence cut off by the end of input is left unread, so a caller can put more bytes behind
  // it: a E2 82 consumes 1. An invalid sequence becomes U+FFFD and reading goes on. After E2 the
  // letter a is no continuation, so it is read again as a character of its own.
  const Utf8Case cases[] = {
      {"ascii", "abc", UTF_OK, u"abc", 3},
      {"two three four", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", UTF_OK, u"\u00e9\u20ac\U0001F600", 9},
      {"truncated at end", std::string("a\xE2\x82", 3), UTF_SOURCE_PARTIAL, u"a", 1},
      {"lead byte alone at end", "a\xC3", UTF_SOURCE_PARTIAL, u"a", 1},
      {"bad continuation keeps next char", "\xE2" "ab", UTF_OK, u"\uFFFDab", 3},
      {"stray continuation", "\x80" "a", UTF_OK, u"\uFFFDa", 2},
      {"overlong slash", "\xC0\xAF" "x", UTF_OK, u"\uFFFDx", 3},
      {"five-byte form above range", "\xF8\x88\x80\x80\x80", UTF_OK, u"\uFFFD", 5},
      {"above 10FFFF", "\xF4\x90\x80\x80", UTF_OK, u"\uFFFD", 4},
      {"FE and FF bytes", "\xFE\xFF", UTF_OK, u"\uFFFD\uFFFD", 2},
      {"encoded surrogate passes", "\xED\xA0\x80", UTF_OK, u16string(1, 0xD800), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToUtf16Result r = toUtf16(c.in);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.consumed, c.consumed);
  }
}

TEST(Utf8ToUtf16, TargetFullStopsBeforeThePair) {
  // After a, one unit of room is left but the character needs two. Neither half is written, and
  // its four bytes stay unread.
  ToUtf16Result r = toUtf16("a\xF0\x9F\x98\x80", 2);
  EXPECT_EQ(r.rc, UTF_TARGET_FULL);
  EXPECT_EQ(r.out, u"a");
  EXPECT_EQ(r.consumed, 1u);
}

std::string toUtf8(const u16string& in, size_t room, int* rc, size_t* consumed) {
  std::vector<uint8_t> buf(room);
  const qsChar* s = in.data();
  uint8_t* d = buf.data();
  *rc = utf16ToUtf8(&s, in.data() + in.size(), &d, buf.data() + room);
  *consumed = static_cast<size_t>(s - in.data());
  return std::string(buf.begin(), buf.begin() + (d - buf.data()));
}

TEST(Utf16ToUtf8, PairsUnpairedSurrogatesAndFullTargets) {
  int rc;
  size_t used;
  EXPECT_EQ(toUtf8(u"a\u00e9\u20ac\U0001F600", 64, &rc, &used), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(rc, UTF_OK);
  u16string lone = {u'x', static_cast<qsChar>(0xDC00), u'y', static_cast<qsChar>(0xD800)};
  EXPECT_EQ(toUtf8(lone, 64, &rc, &used), "x\xED\xB0\x80y\xED\xA0\x80");
  EXPECT_EQ(rc, UTF_OK);
  EXPECT_EQ(used, 4u);
  // a and b leave 2 of the 4 bytes, too few for the three of the euro sign, so it is neither
  // written nor consumed.
  EXPECT_EQ(toUtf8(u"ab\u20ac", 4, &rc, &used), "ab");
  EXPECT_EQ(rc, UTF_TARGET_FULL);
  EXPECT_EQ(used, 2u);

  // Round trip of everything utf16ToUtf8 writes, lone surrogates included.
  std::string bytes = toUtf8(lone, 64, &rc, &used);
  // This holds because the reading side lets encoded surrogates through instead of turning them
  // into U+FFFD.
  EXPECT_EQ(toUtf16(bytes).out, lone);
}

}  // namespace
