// Damaged files: each is refused or reported with its code, marked
// "dbCorrupt" where the damage is in the tree, never crashes, loops or
// reads past what it holds, and is never rewritten over its good parts.
//
// Every case damages the hand-made file of three nodes below (root 3 with
// f, node 1 with a..e at 2,084, node 2 with g..k at 2,290, the root at
// 2,426; see btree_fixture_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "cache/btree/btree.h"
#include "host/byte_order.h"
#include "support/temp_dir.h"

namespace {

// Builds 14 bytes (0x0E): two 16-bit fields, the letter and its terminator as UTF-16, four data
// bytes and two closing zeros. The data is the capital letter four times, so item a carries AAAA.
std::string item(char c) {
  std::string s("\x0E\x00\x06\x00", 4);
  s += c;
  s += std::string(3, '\0');
  s += std::string(4, static_cast<char>(c - 'a' + 'A'));
  s += std::string(2, '\0');
  return s;
}

// The header takes 66 bytes: 22 of fields and 11 branches of 4 bytes each. Five items give an
// image of 66 + 5 * 14 = 136 bytes, and slot may be larger than that. Without branches all eleven
// stay 0, which makes the node a leaf.
std::string node(uint32_t owner, uint32_t slot, const std::string& its, uint16_t count,
                 const uint32_t* branches) {
  std::string s(66, '\0');
  putU32LE(&s[0], 0xABCD);
  putU32LE(&s[4], static_cast<uint32_t>(66 + its.size()));
  putU32LE(&s[8], slot);
  putU32LE(&s[16], owner);
  putU16LE(&s[20], count);
  for (int k = 0; k < 11 && branches; ++k) putU32LE(&s[22 + 4 * k], branches[k]);
  return s + its;
}

// The three-node file, closed.
std::string goodFile() {
  // The state word at offset 4 stays 0, which marks the file as properly closed.
  std::string cr(2084, '\0');
  putU16LE(&cr[0], 0xABCD);
  // Together these two bytes are version 2.2, and changing either one to 1 gets the file reset on
  // open.
  cr[2] = 2;
  cr[3] = 2;
  putU32LE(&cr[8], 3);      // root
  putU32LE(&cr[12], 500);   // indexArraySize
  putU32LE(&cr[16], 4);     // currentIXCount
  putU32LE(&cr[20], 3);     // lastIndex
  putU64LE(&cr[24], 2426);  // lastNDRec
  putU16LE(&cr[34], 4);     // dbDataLen
  std::string a, g;
  for (char c = 'a'; c <= 'e'; ++c) a += item(c);
  for (char c = 'g'; c <= 'k'; ++c) g += item(c);
  // Slot 1 is 206 bytes for an image of 136, so 70 spare bytes must follow or node 2 would not
  // start at 2,290.
  std::string n1 = node(1, 206, a, 5, nullptr) + std::string(70, '\0');
  std::string n2 = node(2, 136, g, 5, nullptr);
  // Branch 0 leads to the keys below f and branch 1 to those above it; the other nine are 0.
  uint32_t rb[11] = {1, 2};
  std::string n3 = node(3, 80, item('f'), 1, rb);
  return cr + n1 + n2 + n3;
}

// 2084 + 206 = 2290 and 2290 + 136 = 2426. The damage functions add field offsets to these, so
// they have to change together with the slot sizes in goodFile.
constexpr size_t kNode2 = 2290, kRoot = 2426;

// The data size 4 has to match the one in the control record, otherwise the open would reset the
// file instead of examining it.
struct Quiet : bTree {
  Quiet() : bTree(4) {}
  int walkEntry(const qsChar*, const uint8_t*) override { return 0; }
};

struct Damage : ::testing::Test {
  qeltest::TempDir dir;
  std::string path = dir.file("d.db");
  // Reads the state word straight from the disk, independent of any tree object; -1 stands for a
  // file too short to hold one.
  int32_t diskState() {
    std::string f = dir.read("d.db");
    return f.size() >= 8 ? static_cast<int32_t>(getU32LE(&f[4])) : -1;
  }
};

// Damage found while opening.
TEST_F(Damage, RefusedAtOpen) {
  // A wrong magic or a state already recorded as 1 or 2 leaves the file untouched; damage found
  // behind that is marked. Cutting the file at kNode2 + 100 leaves node 2 with 100 of its 136
  // bytes, and a count of 501 is one above the inventory of 500.
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    int rc;
    bool markedCorrupt;  // the open writes state 2, else the file stays as it was
  } cases[] = {
      {"control record magic", [](std::string& f) { putU16LE(&f[0], 0x1234); }, 227, false},
      {"foreign file with other version bytes",
       [](std::string& f) { putU16LE(&f[0], 0x4B50); f[2] = 3; }, 227, false},
      {"state dbOpened", [](std::string& f) { putU32LE(&f[4], 1); }, 229, false},
      {"state dbCorrupt", [](std::string& f) { putU32LE(&f[4], 2); }, 228, false},
      {"slot header magic", [](std::string& f) { putU32LE(&f[kNode2], 0xABCE); }, 228, true},
      {"slot of length 0", [](std::string& f) { putU32LE(&f[kNode2 + 8], 0); }, 228, true},
      {"node larger than its slot", [](std::string& f) { putU32LE(&f[kNode2 + 4], 5000); }, 228, true},
      {"node runs past the end of the file", [](std::string& f) { f.resize(kNode2 + 100); }, 228, true},
      {"slot owned by node 0", [](std::string& f) { putU32LE(&f[kNode2 + 16], 0); }, 228, true},
      {"slot owner beyond the count", [](std::string& f) { putU32LE(&f[kNode2 + 16], 4); }, 228, true},
      {"two slots of one node", [](std::string& f) { putU32LE(&f[kNode2 + 16], 1); }, 228, true},
      {"unknown slot state", [](std::string& f) { putU32LE(&f[kNode2 + 12], 7); }, 228, true},
      {"inventory far larger than the file",
       [](std::string& f) { putU32LE(&f[12], 1000000000); }, 228, true},
      {"count above the inventory", [](std::string& f) { putU32LE(&f[16], 501); }, 228, true},
      {"last slot recorded wrongly", [](std::string& f) { putU64LE(&f[24], kNode2); }, 228, true},
      {"root without a slot", [](std::string& f) { putU32LE(&f[8], 0); }, 228, true},
      {"root image damaged", [](std::string& f) { putU16LE(&f[kRoot + 20], 12); }, 228, true},
      {"unknown db state", [](std::string& f) { putU32LE(&f[4], 9); }, 228, true},
  };
  for (const Case& c : cases) {
    std::string bytes = goodFile();
    c.damage(bytes);
    dir.write("d.db", bytes);
    Quiet t;
    EXPECT_EQ(t.openBtDb(path.c_str(), 0), c.rc) << c.what;
    EXPECT_FALSE(t.isOpen()) << c.what;
    std::string after = dir.read("d.db");
    if (c.markedCorrupt) {
      EXPECT_EQ(diskState(), 2) << c.what;
      // only the state word changed
      after.replace(4, 4, bytes.substr(4, 4));
      // With the old state word put back, the comparison covers every other byte and the length of
      // the file.
      EXPECT_EQ(after, bytes) << c.what;
      bTree again(4);
      EXPECT_EQ(again.openBtDb(path.c_str(), 0), 228) << c.what;
    } else {
      EXPECT_EQ(after, bytes) << c.what;
    }
  }
}

// A short or down-level file is re-created empty; the open succeeds with
// dbErrno 224.
TEST_F(Damage, DownLevelFilesAreReset) {
  // The third case leaves the bytes alone: the file holds 4 data bytes per item while the tree
  // asks for 8.
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    uint16_t dataSize;
  } cases[] = {
      {"version 2.1", [](std::string& f) { f[3] = 1; }, 4},
      {"version 1.2", [](std::string& f) { f[2] = 1; }, 4},
      {"other data size", [](std::string&) {}, 8},
      {"short control record", [](std::string& f) { f.resize(100); }, 4},
  };
  for (const Case& c : cases) {
    std::string bytes = goodFile();
    c.change(bytes);
    dir.write("d.db", bytes);
    bTree t(c.dataSize);
    ASSERT_EQ(t.openBtDb(path.c_str(), 0), 0) << c.what;
    EXPECT_EQ(t.dbGetLastError(), 224) << c.what;
    EXPECT_EQ(t.Search(u"a"), nullptr) << c.what;
    // Starts at -1 so that the check passes only if the close really stores 0.
    int rc = -1;
    t.closeBtDb(&rc, 0);
    EXPECT_EQ(rc, 0);
    // 2084 + 66 = 2150: the control record and one node header without items.
    EXPECT_EQ(dir.read("d.db").size(), 2150u) << c.what;
  }
}

// Damage inside nodes that only an operation reads: the operation fails
// with 228, the file is marked, and nothing else of it is written again.
TEST_F(Damage, FoundByOperations) {
  // Offsets from kNode2 + 66 lie in item g: its size, key field, letter at 70 and terminator at
  // 72. kRoot + 26 is the root's second branch, the one to node 2. The last case really changes
  // the image size, from 136 to 0x7A = 122, one item short of the count of 5.
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"count above ten", [](std::string& f) { putU16LE(&f[kNode2 + 20], 11); }},
      {"count below the items", [](std::string& f) { putU16LE(&f[kNode2 + 20], 4); }},
      {"item size", [](std::string& f) { putU16LE(&f[kNode2 + 66], 16); }},
      {"item key field", [](std::string& f) { putU16LE(&f[kNode2 + 68], 200); }},
      {"keys out of order", [](std::string& f) { f[kNode2 + 66 + 4] = 'z'; }},
      {"key without terminator", [](std::string& f) { f[kNode2 + 66 + 6] = 'q'; }},
      {"branch to a node that does not exist", [](std::string& f) { putU32LE(&f[kRoot + 26], 77); }},
      {"branch to a free node",
       [](std::string& f) { putU32LE(&f[kRoot + 26], 2); putU32LE(&f[kNode2 + 12], 1); }},
      {"leaf with a branch", [](std::string& f) { putU32LE(&f[kNode2 + 22 + 8], 1); }},
      {"cycle back to the root",
       [](std::string& f) {
         // Five items need six branches, so filling all of them makes node 2 look like a proper
         // inner node whose children are the root.
         for (int k = 0; k <= 5; ++k) putU32LE(&f[kNode2 + 22 + 4 * k], 3);
       }},
      {"node image of another node", [](std::string& f) { putU32LE(&f[kNode2 + 16], 2); f[kNode2 + 4] = 0x7A; }},
  };
  for (const Case& c : cases) {
    std::string bytes = goodFile();
    c.damage(bytes);
    dir.write("d.db", bytes);
    for (int op = 0; op < 4; ++op) {
      // The previous operation left the state word at 2, and without a fresh copy the next open
      // would be refused for that alone.
      dir.write("d.db", bytes);
      Quiet t;
      int orc = t.openBtDb(path.c_str(), 0);
      if (orc == 228) continue;  // found while opening already
      ASSERT_EQ(orc, 0) << c.what;
      uint8_t data[4] = {1, 2, 3, 4};
      // The keys gz, h2 and h all sort after f, so each operation has to go into node 2, and the
      // walk visits it anyway. Search, Insert and Delete only signal failure and leave the code to
      // dbGetLastError, while WalkTree returns it directly.
      switch (op) {
        case 0: EXPECT_EQ(t.Search(u"gz"), nullptr) << c.what; break;
        case 1: EXPECT_EQ(t.Insert(u"h2", data), -1) << c.what; break;
        case 2: EXPECT_EQ(t.Delete(u"h"), -1) << c.what; break;
        case 3: EXPECT_EQ(t.WalkTree(), 228) << c.what; break;
      }
      EXPECT_EQ(t.dbGetLastError(), 228) << c.what << " op " << op;
      // Later changes are refused too.
      EXPECT_EQ(t.Insert(u"a", data), -1) << c.what;
      int rc = 0;
      t.closeBtDb(&rc, 0);
      // The close passes on the earlier damage rather than reporting success.
      EXPECT_EQ(rc, 228) << c.what;
      std::string after = dir.read("d.db");
      EXPECT_EQ(diskState(), 2) << c.what << " op " << op;
      after.replace(4, 4, bytes.substr(4, 4));
      EXPECT_EQ(after, bytes) << c.what << " op " << op;
    }
  }
}

TEST_F(Damage, ReadCtrlRecOfDamagedFiles) {
  // Widens each byte to one unit, which is right for a path of plain ASCII characters.
  std::u16string wpath(path.begin(), path.end());
  uint8_t rec[2084];
  // Has to come first, while the file does not exist yet.
  EXPECT_EQ(bTree::btDbReadCtrlRec(wpath.c_str(), rec), 104);
  EXPECT_EQ(bTree::btDbReadCtrlRec(u"", rec), -1);
  std::string bytes = goodFile();
  putU32LE(&bytes[4], 2);
  dir.write("d.db", bytes);
  EXPECT_EQ(bTree::btDbReadCtrlRec(wpath.c_str(), rec), 228);
  EXPECT_EQ(rec[0], 0xCD);  // filled all the same
  bytes[3] = 1;
  // Clears the corrupt state, so that 224 can come only from version 2.1.
  putU32LE(&bytes[4], 0);
  dir.write("d.db", bytes);
  EXPECT_EQ(bTree::btDbReadCtrlRec(wpath.c_str(), rec), 224);
  // The length counts before the version: 1,000 of 2,084 bytes give 152, although the version is
  // still 2.1. Opening a short file resets it instead.
  dir.write("d.db", bytes.substr(0, 1000));
  EXPECT_EQ(bTree::btDbReadCtrlRec(wpath.c_str(), rec), 152);
}

}  // namespace
