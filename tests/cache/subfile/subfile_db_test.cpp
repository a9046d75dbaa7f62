// The subfile cache's database: the file as saved and loaded, damaged
// files refused, keys and their collisions, the LRU stack and eviction, a
// save that fails part-way (only the cache's own files go), and a second
// process refused while the cache is held.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cache/subfile/subfile_db.h"
#include "cache/subfile/subfile_format.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

// These tests drive a SubfileDb over temporary directories and compare its answers, its live
// header and the files on disk with values worked out by hand. Entries go in through one sequence:
// find a free key, allocate it, fill its record, then write the base and meta files that the key
// names. The header carries the state most tests watch: the byte count and the two ends of the LRU
// stack, which the entries' older and newer links join. A database is opened before entries are
// added, and a save ends its hold on the directory, so a later SubfileDb can load what was
// written.
constexpr uint64_t kTenMb = 10485760;

// Any failure of stat counts as absent, not just a missing name.
bool exists(const std::string& p) {
  struct stat st;
  return host::fileSystem().stat(p, &st) == 0;
}

// Adds an entry as the cache does: a key, an empty record, the record
// filled, and its base and meta files.
int32_t addEntry(SubfileDb& db, const qeltest::TempDir& dir, const std::u16string& path, uint32_t fsId,
                 uint64_t baseBytes) {
  int32_t key = -1;
  EXPECT_EQ(db.ccFindKey(path, &key), uint32_t(RC_SUBFILE_NOT_CACHED));
  EXPECT_EQ(db.ccAllocateHashEntry(key), 0u);
  EXPECT_EQ(db.ccNewEntry(path, baseBytes, fsId, key), 0u);
  std::string base = db.ccEntryPath(key, 1), meta = db.ccEntryPath(key, 2);
  // The temporary directory takes names relative to itself, so its own path and the slash after it
  // are cut off.
  dir.write(base.substr(dir.path().size() + 1), std::string(baseBytes, 'b'));
  dir.write(meta.substr(dir.path().size() + 1), std::string(10, 'm'));
  // The test writes both files itself, so it adds their sizes to the count too. The eviction and
  // resizing tests depend on this total.
  db.header().bytesUsed += baseBytes + 10;
  return key;
}

TEST(SubfileDb, NewCacheSavedEmptyIsABareHeader) {
  qeltest::TempDir dir;
  {
    SubfileDb db(dir.path(), kTenMb);
    bool created = false;
    ASSERT_EQ(db.open(&created), 0u);
    EXPECT_TRUE(created);
    EXPECT_EQ(db.header().epoch, 1u);
    ASSERT_EQ(db.ccDbSave(), 0u);
  }
  std::string f = dir.read(".client_cache_db");
  // The lengths are given because the text holds zero bytes. Little-endian, it reads: version
  // 0x0372, entry count 0 at offset 2, table size 0x2800 (10,240), cache size 0xA00000 (10 MB).
  // The 2 further on agrees with the epoch a reopened cache shows, and the eight FF bytes are the
  // two stack ends, both -1.
  const std::string want = std::string("\x72\x03\0\0\0\0\x00\x28\0\0\0\0\xA0\0\0\0\0\0", 18) +
                           std::string("\0\0\0\0\0\0\0\0\x02\0\0\0", 12) + std::string(8, '\xFF');
  EXPECT_EQ(f, want);
}

TEST(SubfileDb, SavedMostRecentlyUsedFirstAndLoadedBack) {
  qeltest::TempDir dir;
  int32_t k1, k2, k3;
  {
    SubfileDb db(dir.path(), kTenMb);
    bool created = false;
    ASSERT_EQ(db.open(&created), 0u);
    k1 = addEntry(db, dir, u"C:\\first", 1, 100);
    k2 = addEntry(db, dir, u"C:\\second", 2, 200);
    k3 = addEntry(db, dir, u"C:\\third", 1, 300);
    ASSERT_EQ(db.ccDbSave(), 0u);
  }
  std::string f = dir.read(".client_cache_db");
  // The reads at fixed offsets below need at least a whole header.
  ASSERT_GE(f.size(), 38u);
  EXPECT_EQ(getU32LE(&f[2]), 3u);
  std::vector<int32_t> order;
  std::vector<std::u16string> paths;
  // A record is 51 fixed bytes followed by its path at two bytes a character, so "C:\first" with 8
  // characters takes 51 + 16 = 67 bytes and the next record starts at 38 + 67 = 105.
  for (size_t at = 38; at + 51 <= f.size();) {
    subfilefmt::DbRecord r = subfilefmt::decodeRecord(reinterpret_cast<const uint8_t*>(&f[at]));
    order.push_back(r.key);
    paths.push_back(subfilefmt::pathFromBytes(reinterpret_cast<const uint8_t*>(&f[at + 51]), r.pathLength));
    at += 51 + 2 * size_t{r.pathLength};
  }
  // File order is stack order: the entry added last is at the top and is written first.
  EXPECT_EQ(order, (std::vector<int32_t>{k3, k2, k1}));
  EXPECT_EQ(paths[0], u"C:\\third");

  SubfileDb db(dir.path(), kTenMb);
  // Starts as true so that the check below proves open() really sets it to false.
  bool created = true;
  ASSERT_EQ(db.open(&created), 0u);
  EXPECT_FALSE(created);
  EXPECT_EQ(db.header().lruTop, k3);
  EXPECT_EQ(db.header().lruBottom, k1);
  EXPECT_EQ(db.header().epoch, 2u);
  // 38, then per entry its bytes cached, its meta file and 51 + path length.
  EXPECT_EQ(db.header().bytesUsed, 38u + (100 + 10 + 51 + 8) + (200 + 10 + 51 + 9) + (300 + 10 + 51 + 8));
  // The entries carry file spaces 1, 2 and 1; a space shared by two entries is listed once.
  EXPECT_EQ(db.fileSpaces(), (std::vector<uint32_t>{1, 2}));
  int32_t key = -1;
  EXPECT_EQ(db.ccFindKey(u"C:\\second", &key), uint32_t(RC_SUBFILE_FOUND));
  EXPECT_EQ(key, k2);
  EXPECT_TRUE(db.ccLruValidate());
}

TEST(SubfileDb, DamagedFilesAreRefused) {
  // A sound file of two entries to damage: keys 5 (top) and 9 (bottom).
  subfilefmt::DbHeader h;
  h.entryCount = 2;
  h.tableSize = 10240;
  h.cacheSize = kTenMb;
  h.epoch = 4;
  h.lruTop = 5;
  h.lruBottom = 9;
  // Builds one record with a path of a single character, "x", stored as two bytes, so each is 53
  // bytes long. In the links, -1 means no neighbour.
  auto record = [](int32_t key, int32_t older, int32_t newer) {
    subfilefmt::DbRecord r;
    r.key = key;
    r.older = older;
    r.newer = newer;
    r.method = 1;
    r.pathLength = 1;
    uint8_t b[51];
    subfilefmt::encodeRecord(r, b);
    return std::string(reinterpret_cast<char*>(b), 51) + std::string("x\0", 2);
  };
  auto file = [&](subfilefmt::DbHeader hh, const std::string& records) {
    uint8_t b[38];
    subfilefmt::encodeHeader(hh, b);
    return std::string(reinterpret_cast<char*>(b), 38) + records;
  };
  // Key 5 is the top, with 9 as its older neighbour; key 9 is the bottom and points back to 5.
  // Each case below changes one thing in this pair or in the header.
  const std::string good = record(5, 9, -1) + record(9, -1, 5);
  // The copies are taken once h is complete, so each differs from the sound header only in the
  // field set below.
  subfilefmt::DbHeader oldVersion = h, cycle = h, tooMany = h, hugeTable = h, three = h;
  three.entryCount = 3;
  oldVersion.version = 0x0371;
  // Claims three records over data that holds two, whereas "three" goes with a file that really
  // has three.
  tooMany.entryCount = 3;
  hugeTable.tableSize = 0xFFFFFFFF;
  // The older links run 5, 9, end, and so never arrive at 7.
  cycle.lruBottom = 7;
  // The codes split the cases into three outcomes: 0 opens the file as it is, a wrong version is
  // reported and the file kept, and a read or LRU error makes open() start a new cache. In the
  // circle case the older links run 5, 9, 5 and would never end.
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t rc;
  } cases[] = {
      {"sound", file(h, good), 0},
      {"sound with bytes after the records", file(h, good + "left over"), 0},
      {"version 0x0371", file(oldVersion, good), RC_SUBFILE_DB_VERSION},
      {"header cut", file(h, "").substr(0, 37), RC_SUBFILE_DB_READ},
      {"more records than the file holds", file(tooMany, good), RC_SUBFILE_DB_READ},
      {"record cut in its path", file(h, good.substr(0, good.size() - 1)), RC_SUBFILE_DB_READ},
      {"older link equal to the table size", file(h, record(5, 10240, -1) + record(9, -1, 5)), RC_SUBFILE_DB_READ},
      {"key out of range", file(h, record(-2, 9, -1) + record(9, -1, 5)), RC_SUBFILE_DB_READ},
      {"one key twice", file(h, record(5, 9, -1) + record(5, -1, 5)), RC_SUBFILE_DB_READ},
      {"table larger than any cache", file(hugeTable, good), RC_SUBFILE_DB_READ},
      {"a chain that misses the bottom", file(cycle, good), RC_SUBFILE_LRU_DAMAGED},
      {"a chain in a circle", file(h, record(5, 9, -1) + record(9, 5, 5)), RC_SUBFILE_LRU_DAMAGED},
      {"a link to a key without a record", file(h, record(5, 7, -1) + record(9, -1, 5)), RC_SUBFILE_LRU_DAMAGED},
      // Eviction walks the newer links from the bottom: here they would
      // lead from 9 to 7, an entry outside the stack.
      {"newer links that do not retrace the older ones",
       file(three, record(5, 9, -1) + record(9, -1, 7) + record(7, -1, -1)), RC_SUBFILE_LRU_DAMAGED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qeltest::TempDir dir;
    dir.write(".client_cache_db", c.bytes);
    dir.write("00000005.base", "an old base");
    dir.write("notes.txt", "the user's own file");
    SubfileDb db(dir.path(), kTenMb);
    bool created = true;
    // For these two codes rc is what is wrong with the file, not what open() returns: it recovers
    // and answers 0.
    const bool damaged = c.rc == RC_SUBFILE_DB_READ || c.rc == RC_SUBFILE_LRU_DAMAGED;
    if (!damaged) {
      EXPECT_EQ(db.open(&created), c.rc);
      // The flag went in as true, so open() must clear it even when it refuses the file.
      EXPECT_FALSE(created);
      EXPECT_EQ(db.isOpen(), c.rc == 0);
      EXPECT_EQ(dir.read(".client_cache_db"), c.bytes);  // nothing written
      continue;
    }
    // A damaged database is replaced by a new, empty cache; the old bases
    // go with it, and nothing else in the directory.
    EXPECT_EQ(db.open(&created), 0u);
    EXPECT_TRUE(created);
    EXPECT_TRUE(db.isOpen());
    EXPECT_EQ(db.header().entryCount, 0u);
    EXPECT_EQ(db.header().lruTop, -1);
    // The table size comes from the new cache, not from the damaged header, which in one case
    // claimed 0xFFFFFFFF.
    EXPECT_EQ(db.header().tableSize, 10240u);
    EXPECT_FALSE(exists(dir.file("00000005.base")));
    EXPECT_EQ(dir.read("notes.txt"), "the user's own file");
    // The bare header is on disk as soon as open() returns, before any save.
    EXPECT_EQ(dir.read(".client_cache_db").size(), 38u);
  }
  qeltest::TempDir empty;
  SubfileDb db(empty.path(), kTenMb);
  // Loading directly reports the missing file; open() would create a cache instead.
  EXPECT_EQ(db.ccDbLoad(), uint32_t(RC_SUBFILE_DB_MISSING));
}

TEST(SubfileDb, KeysAndCollisions) {
  qeltest::TempDir dir;
  SubfileDb db(dir.path(), kTenMb);
  bool created = false;
  ASSERT_EQ(db.open(&created), 0u);
  // Each character is added to the running value times 16: 97 x 256 + 98 x 16 + 99 = 26,499. The
  // remainder by the table size less one, 10,239, is 6,021.
  EXPECT_EQ(SubfileDb::ccHashPath(u"abc", 10240), 6021u);
  // Three paths of three characters with the same first key (26,499 and
  // that plus one and two times 10,239) share their second key too.
  const std::u16string p1 = u"abc", p2 = u"\u008F\u0008\u0002", p3 = u"\u00B7\u0008\u0001";
  ASSERT_EQ(SubfileDb::ccHashPath(p2, 10240), 6021u);
  ASSERT_EQ(SubfileDb::ccHashPath(p3, 10240), 6021u);
  // A path long enough to fold its top nibble into bits 20 to 23.
  std::u16string fold(8, u'\0'), over(8, u'\0');
  fold[0] = 0x0F;  // 0xF0000000 after eight characters: 0x00F00000
  over[0] = 0x10;  // 0x10000000 after seven: 0x00100000, then 0x01000000
  // The remainders are 1,536 here and 5,734 for the next path. Without the fold the top nibble
  // would be shifted out by a following character and lost.
  EXPECT_EQ(SubfileDb::ccHashPath(fold, 10240), 0x00F00000u % 10239);
  EXPECT_EQ(SubfileDb::ccHashPath(over, 10240), 0x01000000u % 10239);

  // The steps share one table and depend on their order: each lookup sees the entries added and
  // freed before it.
  struct Step {
    const char* what;
    std::u16string path;
    uint32_t rc;
    int32_t key;
    bool add, freeFirst;
  } steps[] = {
      {"first path, free table", p1, RC_SUBFILE_NOT_CACHED, 6021, true, false},
      {"found at its first key", p1, RC_SUBFILE_FOUND, 6021, false, false},
      {"second path: second key", p2, RC_SUBFILE_NOT_CACHED, 3607, true, false},
      {"second path found there", p2, RC_SUBFILE_FOUND, 3607, false, false},
      {"third path: no key", p3, RC_SUBFILE_NO_KEY, -1, false, false},
      {"after the first's entry is freed the second is still found", p2, RC_SUBFILE_FOUND, 3607, false, true},
      {"and the third takes the hole", p3, RC_SUBFILE_NOT_CACHED, 6021, false, false},
  };
  for (const Step& s : steps) {
    // Freeing 6021 leaves a hole at the second path's first key. The lookup must still try the
    // second key before it answers "not cached", or a path already stored at 3607 would get a
    // second entry.
    if (s.freeFirst) {
      ASSERT_EQ(db.ccRemoveEntry(6021, nullptr, false), 0u);
    }
    int32_t key = -1;
    EXPECT_EQ(db.ccFindKey(s.path, &key), s.rc) << s.what;
    // With no key to be had, only the return code is checked.
    if (s.key >= 0) {
      EXPECT_EQ(key, s.key) << s.what;
    }
    if (s.add) {
      ASSERT_EQ(db.ccAllocateHashEntry(key), 0u);
      ASSERT_EQ(db.ccNewEntry(s.path, 2000, 1, key), 0u);
    }
  }
  // An allocated, still empty record holds its key against others.
  ASSERT_EQ(db.ccAllocateHashEntry(6021), 0u);
  int32_t key = -1;
  // Both of the third path's keys are now taken: 6021 by the empty record and 3607 by the second
  // path.
  EXPECT_EQ(db.ccFindKey(p3, &key), uint32_t(RC_SUBFILE_NO_KEY));
  EXPECT_EQ(db.ccAllocateHashEntry(6021), uint32_t(RC_INVALID_PARM));

  // Names.
  EXPECT_EQ(db.ccEntryPath(26, 1), dir.path() + "/0000001A.base");
  // The key is written as eight upper-case hex digits, so 26 becomes 0000001A; the second argument
  // picks base (1) or meta (2).
  EXPECT_EQ(db.ccEntryPath(26, 2), dir.path() + "/0000001A.meta");
  // A key below 0 or an unknown kind gives an empty name, not an error code.
  EXPECT_EQ(db.ccEntryPath(-1, 1), "");
  EXPECT_EQ(db.ccEntryPath(1, 3), "");
  // A directory in front is ignored and the digits may be in either case. Keys must lie below the
  // table size, so 0x2800 = 10,240 is already too large. The 14-digit name is refused although its
  // digits would come to 26.
  struct Name {
    std::u16string name;
    uint32_t rc;
    int32_t key;
  } names[] = {
      {u"C:\\cache\\0000001A.base", 0, 26},
      {u"0000001a.meta", 0, 26},
      {u"C:\\cache\\nodot", RC_INVALID_PARM, -1},
      {u"00002800.base", RC_SUBFILE_BAD_KEY, -1},  // the table size itself
      {u"FFFFFFFF.base", RC_SUBFILE_BAD_KEY, -1},
      {u"0000000000001A.base", RC_SUBFILE_BAD_KEY, -1},
      {u"00G0001A.base", RC_SUBFILE_BAD_KEY, -1},
  };
  for (const Name& n : names) {
    int32_t k = -1;
    EXPECT_EQ(db.ccKeyFromFileName(n.name, &k), n.rc);
    if (n.rc == 0) {
      EXPECT_EQ(k, n.key);
    }
  }
}

TEST(SubfileDb, LruStackAndEviction) {
  qeltest::TempDir dir;
  SubfileDb db(dir.path(), kTenMb);
  bool created = false;
  ASSERT_EQ(db.open(&created), 0u);
  // A reference, so the checks below see each change the database makes to its header.
  auto& h = db.header();
  int32_t a = addEntry(db, dir, u"C:\\a", 1, 1000);
  EXPECT_EQ(h.lruTop, a);
  EXPECT_EQ(h.lruBottom, a);
  // Unlinking a key that is not in the stack leaves the one entry in it.
  ASSERT_EQ(db.ccAllocateHashEntry(77), 0u);
  // Key 77 has a record but no neighbours, just like the sole entry a. Unlinking must not take
  // missing neighbours to mean that it is both top and bottom, or the stack would be emptied.
  EXPECT_EQ(db.ccLruUnlink(77), 0u);
  EXPECT_EQ(h.lruTop, a);
  EXPECT_EQ(db.ccLruUnlink(a), 0u);
  EXPECT_EQ(h.lruTop, -1);
  EXPECT_EQ(h.lruBottom, -1);
  // Puts a back, so that b and c are stacked on top of it.
  ASSERT_EQ(db.ccLruPush(a), 0u);

  int32_t b = addEntry(db, dir, u"C:\\bb", 1, 2000);
  int32_t c = addEntry(db, dir, u"C:\\ccc", 2, 3000);
  // Stack top to bottom: c b a. Moving a to the top: a c b.
  ASSERT_EQ(db.ccLruMoveToTop(a), 0u);
  EXPECT_EQ(h.lruTop, a);
  // a was the bottom, so its newer neighbour b has to take over that end.
  EXPECT_EQ(h.lruBottom, b);
  EXPECT_TRUE(db.ccLruValidate());
  // Unlinking the top makes its older neighbour the top.
  ASSERT_EQ(db.ccLruUnlink(a), 0u);
  EXPECT_EQ(h.lruTop, c);
  ASSERT_EQ(db.ccLruPush(a), 0u);

  // Space: 99 % of 10 MB is 10,380,903 bytes.
  uint64_t used = h.bytesUsed;
  // Set by hand to sit just under the limit: 10,380,000 + 1,000 - 10,380,903 = 97 bytes too many,
  // while 903 more bytes fit exactly.
  h.bytesUsed = 10380000;
  EXPECT_EQ(db.ccSpaceNeeded(1000), 97u);
  EXPECT_EQ(db.ccSpaceNeeded(903), 0u);
  // The true count has to be back before the evictions, which are checked against it.
  h.bytesUsed = used;

  // Eviction from the bottom, skipping entries in use.
  struct Evict {
    const char* what;
    std::vector<int32_t> inUse;
    uint32_t rc;
    int32_t gone;
  } evictions[] = {
      {"the bottom is in use: the next towards the top goes", {b}, 0, c},
      {"the bottom goes", {}, 0, b},
      {"every entry in use", {a}, RC_SUBFILE_NOTHING_TO_EVICT, -1},
  };
  for (const Evict& e : evictions) {
    // Clears the marks of the previous case. Entries already evicted have no record, hence the
    // test for null.
    for (int32_t k : {a, b, c})
      if (ccEntry* en = db.ccGetEntry(k)) en->r.inUse = 0;
    for (int32_t k : e.inUse) db.ccGetEntry(k)->r.inUse = 1;
    uint64_t freed = 0;
    uint64_t before = h.bytesUsed;
    EXPECT_EQ(db.CcLruVictim(&freed), e.rc) << e.what;
    if (e.gone >= 0) {
      EXPECT_EQ(db.ccGetEntry(e.gone), nullptr) << e.what;
      EXPECT_FALSE(exists(db.ccEntryPath(e.gone, 1))) << e.what;
      EXPECT_FALSE(exists(db.ccEntryPath(e.gone, 2))) << e.what;
      // The count must fall by exactly the amount reported as freed.
      EXPECT_EQ(h.bytesUsed, before - freed) << e.what;
      EXPECT_GT(freed, 0u) << e.what;
    }
  }
  // Once a is no longer in use, asking for a single byte evicts the whole entry, and the stack is
  // empty.
  db.ccGetEntry(a)->r.inUse = 0;
  EXPECT_EQ(db.ccReclaim(1), 0u);
  uint64_t freed = 0;
  EXPECT_EQ(db.CcLruVictim(&freed), uint32_t(RC_SUBFILE_NOTHING_TO_EVICT));  // empty now
}

TEST(SubfileDb, ChangingTheSizeAndDeletingGroups) {
  qeltest::TempDir dir;
  SubfileDb db(dir.path(), kTenMb);
  bool created = false;
  ASSERT_EQ(db.open(&created), 0u);
  std::vector<int32_t> keys;
  for (int i = 0; i < 7; ++i) {
    // Even numbers go to file space 0 and odd ones to file space 1. The in-use mark is cleared so
    // that every entry may be evicted.
    keys.push_back(addEntry(db, dir, u"C:\\f" + std::u16string(1, char16_t(u'0' + i)), i % 2, 1048576));
    db.ccGetEntry(keys.back())->r.inUse = 0;
  }
  uint64_t used = db.header().bytesUsed;
  // Half a megabyte is refused, and a refused size must leave the old one in force.
  EXPECT_EQ(db.ccDbChangeSize(kTenMb, 524288), uint32_t(RC_INVALID_PARM));
  EXPECT_EQ(db.header().cacheSize, kTenMb);
  // Five bases of 1 MB fill the new size by themselves and their meta files push them over it, so
  // at most four of the seven entries can stay.
  EXPECT_EQ(db.ccDbChangeSize(kTenMb, 5 * 1048576), 0u);
  EXPECT_EQ(db.header().cacheSize, 5 * 1048576u);
  EXPECT_GE(used - db.header().bytesUsed, 2 * 1048576u);
  EXPECT_LE(db.header().bytesUsed, 5 * 1048576u);
  EXPECT_EQ(db.header().tableSize, 10240u);  // the keys stay
  // The oldest went first.
  EXPECT_EQ(db.ccGetEntry(keys[0]), nullptr);
  EXPECT_NE(db.ccGetEntry(keys[6]), nullptr);

  // File space 1 only, with its files.
  ASSERT_EQ(db.ccDeleteEntries(23, 1), 0u);
  // Odd positions are file space 1. Some of them may have gone in the resizing already, which
  // passes here too.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i % 2 == 1) {
      EXPECT_EQ(db.ccGetEntry(keys[i]), nullptr) << i;
      EXPECT_FALSE(exists(db.ccEntryPath(keys[i], 1))) << i;
    }
  }
  EXPECT_NE(db.ccGetEntry(keys[6]), nullptr);
  EXPECT_TRUE(db.ccLruValidate());
  // The first argument says how the second is read: a file space for 23, a key for 24, while 25
  // clears everything. 22 is refused.
  EXPECT_EQ(db.ccDeleteEntries(24, uint32_t(keys[6])), 0u);
  EXPECT_EQ(db.ccGetEntry(keys[6]), nullptr);
  EXPECT_EQ(db.ccDeleteEntries(25, 0), 0u);
  EXPECT_EQ(db.header().lruTop, -1);
  EXPECT_EQ(db.ccDeleteEntries(22, 0), uint32_t(RC_INVALID_PARM));
}

TEST(SubfileDb, FailedSaveRemovesOnlyTheCachesOwnFiles) {
  qeltest::TempDir dir;
  // The cache directory is the user's: other files live in it.
  dir.write("notes.txt", "mine");
  dir.write("0000001A.base.old", "mine too");
  dir.write("sub/0000001B.base", "in a folder of mine");
  {
    // Declared before the database, so it is destroyed after it.
    qeltest::FaultyFileSystem faulty;
    SubfileDb db(dir.path(), kTenMb);
    bool created = false;
    ASSERT_EQ(db.open(&created), 0u);
    addEntry(db, dir, u"C:\\a", 1, 100);
    addEntry(db, dir, u"C:\\b", 1, 100);
    // These two names belong to no entry, yet they are the cache's own and have to go with the
    // rest.
    dir.write(".d00000003", "a delta left over");
    dir.write("tempefs.00000000", "a raw copy");
    // Set only after open() has succeeded, so that it is the save that breaks off.
    faulty.failCall(qeltest::FsOp::kWrite, 3, host::kErrIoDevice, ".client_cache_db");
    EXPECT_EQ(db.ccDbSave(), 0u);  // the damaged cache is gone: the next run starts empty
  }
  EXPECT_EQ(dir.read("notes.txt"), "mine");
  EXPECT_EQ(dir.read("0000001A.base.old"), "mine too");
  EXPECT_EQ(dir.read("sub/0000001B.base"), "in a folder of mine");
  EXPECT_FALSE(exists(dir.file(".client_cache_db")));
  EXPECT_FALSE(exists(dir.file(".d00000003")));
  EXPECT_FALSE(exists(dir.file("tempefs.00000000")));
  std::unique_ptr<host::DirReader> d;
  ASSERT_EQ(host::fileSystem().openDir(dir.path(), &d), 0u);
  // The listing is sorted because a directory gives its names in no fixed order. Comparing all of
  // it also proves that the entries' base and meta files are gone.
  std::vector<std::string> left;
  std::string n;
  while (d->next(&n) == 0 && !n.empty()) left.push_back(n);
  std::sort(left.begin(), left.end());
  // "0000001A.base.old" begins like a cache file but has more after it, and "sub" is not searched,
  // so both stay.
  EXPECT_EQ(left, (std::vector<std::string>{"0000001A.base.old", "notes.txt", "sub"}));

  // The next run starts with a new, empty cache; when its files cannot
  // be removed after a failed save either: 4518.
  {
    qeltest::FaultyFileSystem faulty;
    SubfileDb again(dir.path(), kTenMb);
    bool created = false;
    ASSERT_EQ(again.open(&created), 0u);
    EXPECT_TRUE(created);
    faulty.failCall(qeltest::FsOp::kWrite, 1, host::kErrIoDevice, ".client_cache_db");
    // Every removal fails from the first one on, so the clean-up after the failed write cannot
    // finish and the save has to report it.
    faulty.failFrom(qeltest::FsOp::kRemove, 1);
    EXPECT_EQ(again.ccDbSave(), uint32_t(RC_SUBFILE_REMOVE_FAILED));
  }
  EXPECT_EQ(dir.read("notes.txt"), "mine");
}

TEST(SubfileDb, ASecondProcessIsRefusedCleanly) {
  qeltest::TempDir dir;
  SubfileDb db(dir.path(), kTenMb);
  bool created = false;
  ASSERT_EQ(db.open(&created), 0u);
  addEntry(db, dir, u"C:\\a", 1, 100);
  // The new entry exists only in memory so far; the file still holds what open() wrote.
  std::string before = dir.read(".client_cache_db");
  // A real second process is needed to show that the hold works between processes.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SubfileDb other(dir.path(), kTenMb);
    bool c = false;
    uint32_t rc = other.open(&c);
    uint32_t save = other.ccDbSave();  // not open: refused, nothing removed
    // The child reports through its exit status, since a failed check there would not reach the
    // parent's results. _exit skips destructors, so the child's copies of dir and db do not clean
    // up what the parent still uses.
    _exit(rc == RC_LOCK_BUSY && !other.isOpen() && save == RC_SUBFILE_DB_SAVE ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(dir.read(".client_cache_db"), before);
  // The entry just added is the top of the stack, and the refused process must not have removed
  // its base.
  EXPECT_TRUE(exists(db.ccEntryPath(db.header().lruTop, 1)));
  // The save itself gives up the hold: db is still alive when the next database opens the
  // directory.
  ASSERT_EQ(db.ccDbSave(), 0u);
  // Released: the next one opens it.
  SubfileDb next(dir.path(), kTenMb);
  ASSERT_EQ(next.open(&created), 0u);
  // The flag was true from the first open; false now shows that the saved cache was loaded, not
  // replaced.
  EXPECT_FALSE(created);
}

}  // namespace
