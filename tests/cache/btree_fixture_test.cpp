// Byte fixtures of the B-tree file, worked out by hand from the layout:
// a new file, a file after eleven insertions (the root splits), and the
// same file after a deletion that merges the two children and removes the
// root. The writer must produce them byte for byte, and the reader must
// open them as another client version wrote them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cache/btree/btree.h"
#include "cache/btree/cache_object.h"
#include "platform/ps_thread.h"
#include "support/temp_dir.h"

namespace {

std::string hex(const char* text) {
  std::string out;
  int nibble = -1;
  for (const char* p = text; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9') v = *p - '0';
    else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
    else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
    else continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<char>(nibble << 4 | v));
      nibble = -1;
    }
  }
  return out;
}

std::string zeros(size_t n) { return std::string(n, '\0'); }

// Item of a one-letter key with the data "XXXX" (its capital four times):
// size 14 (2 + 4 + 8, even), key field 6 (2 + 4), key, terminator, data,
// 2 bytes of padding.
std::string item(char c) {
  std::string s = hex("0E 00 06 00");
  s += c;
  s += hex("00 00 00");
  s += std::string(4, static_cast<char>(c - 'a' + 'A'));
  s += hex("00 00");
  return s;
}

std::string items(char from, char to) {
  std::string s;
  for (char c = from; c <= to; ++c) s += item(c);
  return s;
}

// Control record with state 0 (closed), data size 4 and a zero user area.
std::string ctrl(const char* rootIxSizeCountLast, const char* lastNDRec) {
  return hex("CD AB 02 02 00 00 00 00") + hex(rootIxSizeCountLast) + hex(lastNDRec) +
         hex("00 00 04 00") + zeros(2048);
}

struct Fixture : ::testing::Test {
  static void SetUpTestSuite() { psThreadInit(1); }
  qeltest::TempDir dir;
  std::string path = dir.file("t.db");
};

TEST_F(Fixture, NewFile) {
  // Root node 1 at 2,084: header (magic, size 66, slot 66, in use, owner
  // 1), count 0, eleven zero branches.
  std::string expected =
      ctrl("01 00 00 00  F4 01 00 00  02 00 00 00  01 00 00 00", "24 08 00 00 00 00 00 00") +
      hex("CD AB 00 00  42 00 00 00  42 00 00 00  00 00 00 00  01 00 00 00  00 00") + zeros(44);
  for (uint32_t limit : {0u, 4096u}) {
    bTree t(4);
    t.setNodeCacheLimit(limit);
    ASSERT_EQ(t.openBtDb(path.c_str(), 1), 0);
    int rc = -1;
    t.closeBtDb(&rc, 0);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(dir.read("t.db"), expected) << "cache limit " << limit;
  }
}

// After a..k inserted in order: the root (node 1) grew in place to ten
// items and a 206-byte slot; the eleventh split it into a..e (node 1,
// still in its slot, behind it the leftover f..j of the ten-item image),
// g..k (node 2, at the end of the data) and a new root with f (node 3).
std::string afterSplit() {
  return ctrl("03 00 00 00  F4 01 00 00  04 00 00 00  03 00 00 00", "7A 09 00 00 00 00 00 00") +
         hex("CD AB 00 00  88 00 00 00  CE 00 00 00  00 00 00 00  01 00 00 00  05 00") +
         zeros(44) + items('a', 'e') + items('f', 'j') +
         hex("CD AB 00 00  88 00 00 00  88 00 00 00  00 00 00 00  02 00 00 00  05 00") +
         zeros(44) + items('g', 'k') +
         hex("CD AB 00 00  50 00 00 00  50 00 00 00  00 00 00 00  03 00 00 00  01 00") +
         hex("01 00 00 00  02 00 00 00") + zeros(36) + item('f');
}

// Then k deleted: node 2 falls to four items and merges into node 1 with
// f from the root; the empty root goes and node 1 is the root. Nodes 2
// and 3 leave free-slot headers (state 1) over their old images.
std::string afterMerge() {
  return ctrl("01 00 00 00  F4 01 00 00  04 00 00 00  03 00 00 00", "7A 09 00 00 00 00 00 00") +
         hex("CD AB 00 00  CE 00 00 00  CE 00 00 00  00 00 00 00  01 00 00 00  0A 00") +
         zeros(44) + items('a', 'j') +
         hex("CD AB 00 00  7A 00 00 00  88 00 00 00  01 00 00 00  02 00 00 00  05 00") +
         zeros(44) + items('g', 'k') +
         hex("CD AB 00 00  42 00 00 00  50 00 00 00  01 00 00 00  03 00 00 00  00 00") +
         hex("01 00 00 00") + zeros(40) + item('f');
}

void insertLetters(bTree* t, char from, char to) {
  for (char c = from; c <= to; ++c) {
    char16_t key[2] = {static_cast<char16_t>(c), 0};
    uint8_t data[4];
    std::memset(data, c - 'a' + 'A', 4);
    ASSERT_EQ(t->Insert(key, data), 0);
  }
}

TEST_F(Fixture, AfterInsertsAndASplit) {
  // The reference node cache: new slots are exactly as long as their nodes
  // (with a limit they get room to grow, which the reader takes as well).
  for (uint32_t limit : {0u}) {
    bTree t(4);
    t.setNodeCacheLimit(limit);
    ASSERT_EQ(t.openBtDb(path.c_str(), 1), 0);
    insertLetters(&t, 'a', 'k');
    int rc = -1;
    t.closeBtDb(&rc, 0);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(dir.read("t.db"), afterSplit()) << "cache limit " << limit;
  }
}

TEST_F(Fixture, AfterDeletesThatMerge) {
  for (uint32_t limit : {0u, 4096u}) {
    dir.write("t.db", afterSplit());
    bTree t(4);
    t.setNodeCacheLimit(limit);
    ASSERT_EQ(t.openBtDb(path.c_str(), 0), 0);
    ASSERT_EQ(t.Delete(u"k"), 0);
    int rc = -1;
    t.closeBtDb(&rc, 0);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(dir.read("t.db"), afterMerge()) << "cache limit " << limit;
  }
}

struct Keys : bTree {
  Keys() : bTree(4) {}
  std::u16string seen;
  int walkEntry(const qsChar* key, const uint8_t* data) override {
    seen += key;
    seen += static_cast<char16_t>(data[0]);
    return 0;
  }
};

TEST_F(Fixture, ReadsFilesWrittenByAnotherVersion) {
  struct Case {
    std::string bytes;
    std::u16string walk;
  } cases[] = {
      {afterSplit(), u"aAbBcCdDeEfFgGhHiIjJkK"},
      {afterMerge(), u"aAbBcCdDeEfFgGhHiIjJ"},
  };
  for (const Case& c : cases) {
    dir.write("t.db", c.bytes);
    Keys t;
    ASSERT_EQ(t.openBtDb(path.c_str(), 0), 0);
    const uint8_t* d = t.Search(u"f");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), 4), "FFFF");
    EXPECT_EQ(t.Search(u"ff"), nullptr);
    ASSERT_EQ(t.WalkTree(), 0);
    EXPECT_EQ(t.seen, c.walk);
    std::string why;
    EXPECT_EQ(t.checkTree(&why), 0) << why;
    int rc = -1;
    t.closeBtDb(&rc, 0);
    EXPECT_EQ(rc, 0);
  }
}

TEST_F(Fixture, CacheControlRecord) {
  // dbid 1 + 32, magic 0xCDEF little-endian, version 1.0, caller data.
  cacheObject co(4, 100, 1, nullptr, 0);
  ASSERT_EQ(co.dbOpen(path.c_str(), 1), 1);
  co.dbSetCtrlData("AB", 2);
  co.dbClose();
  std::string file = dir.read("t.db");
  ASSERT_GE(file.size(), 2084u);
  EXPECT_EQ(file.substr(36, 7), hex("21 EF CD 01 00 41 42"));
  EXPECT_EQ(file.substr(43, 2084 - 43), zeros(2084 - 43));
  uint8_t rec[1541];
  int state = -1;
  std::u16string wpath(path.begin(), path.end());
  EXPECT_EQ(dbReadCtrlRec(wpath.c_str(), rec, &state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec), 7), hex("21 EF CD 01 00 41 42"));
}

}  // namespace
