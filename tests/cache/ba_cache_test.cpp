// The backup disk cache: placement of its directory and file, entries and
// their inspected mark, the query for uninspected entries, and the mapping
// of database results.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cache/btree/ba_cache.h"
#include "host/byte_order.h"
#include "host/threads.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "platform/ps_thread.h"
#include "support/temp_dir.h"

namespace {

struct BaCache : ::testing::Test {
  static void SetUpTestSuite() { psThreadInit(1); }
  qeltest::TempDir dir;
  host::VolumeTable table;
  void SetUp() override {
    table.setDrive(u'C', dir.path());
    host::setVolumes(&table);
  }
  void TearDown() override { host::setVolumes(nullptr); }
  // The two ids are padded to four digits but not cut, so process 12345 and thread 7 give
  // QlnCache__123450007.qlnDB. The path is relative to the temporary directory.
  std::string ownFile() {
    char name[64];
    std::snprintf(name, sizeof name, ".QlnCacheDir/QlnCache__%04u%04u.qlnDB",
                  host::currentProcessId(), host::currentThreadId());
    return name;
  }
};

std::vector<uint8_t> attrib(uint8_t v) { return std::vector<uint8_t>(249, v); }

struct Seen {
  std::vector<std::u16string> keys;
  std::vector<uint32_t> idHi;
};

// Reaches the collector through statusArg of the query data. Returning 0 lets the query go on to
// the next entry.
int onEntry(const qsChar* key, const uint8_t* entry, void* user) {
  auto* q = static_cast<baCacheQueryData*>(user);
  auto* seen = static_cast<Seen*>(q->statusArg);
  seen->keys.emplace_back(key);
  seen->idHi.push_back(getU32LE(entry + 4));
  return 0;
}

// Shared by onStatus and the tests, so a test that changes the answer has to put 140 back.
int statusAnswer = 140;
int statusCalls = 0;
int onStatus(int code, void* record, void*) {
  EXPECT_EQ(code, 98);
  auto* rec = static_cast<baCacheStatusRecord*>(record);
  EXPECT_EQ(rec->one, 1);
  EXPECT_EQ(rec->zero, 0);
  ++statusCalls;
  return statusAnswer;
}

// The leftover was written with text, so an empty read afterwards shows that its content is gone.
TEST_F(BaCache, InitPlacesTheCacheAndClearsLeftovers) {
  dir.write(".QlnCacheDir/QlnCache__00010002.qlnDB", "left over");
  dir.write(".QlnCacheDir/keep.txt", "not ours");
  baCache cache(512, 265);
  ASSERT_EQ(cache.constructResult, 0);
  ASSERT_EQ(cache.baCacheInit(u"C:", nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(cache.cacheOpen());
  EXPECT_EQ(cache.cacheDir(), u"C:\\.QlnCacheDir");
  EXPECT_EQ(dir.read(".QlnCacheDir/QlnCache__00010002.qlnDB"), "");
  EXPECT_EQ(dir.read(".QlnCacheDir/keep.txt"), "not ours");
  std::string file = dir.read(ownFile());
  // Has to stop the test on failure, because substr throws when its start lies beyond the end of
  // the string.
  ASSERT_GE(file.size(), 2084u);
  // Cache control record: dbid 33, magic, version, then 12 zero bytes and
  // the file-space name with its terminator.
  EXPECT_EQ(file.substr(36, 5), std::string("\x21\xEF\xCD\x01\x00", 5));
  // The name is stored as UTF-16 with the low byte first: 41 + 12 = 53 is where C begins. The
  // explicit length 6 keeps the zero bytes that a plain literal would cut off.
  EXPECT_EQ(file.substr(41, 18), std::string(12, '\0') + std::string("C\0:\0\0\0", 6));
  cache.baCacheClose(1);
  EXPECT_EQ(dir.read(ownFile()), "");
}

TEST_F(BaCache, EntriesInspectionAndQuery) {
  baCache cache(64, 265);
  ASSERT_EQ(cache.baCacheInit(u"C:", u"C:\\loc", nullptr, nullptr), 0);
  std::vector<uint8_t> a1 = attrib(1), a2 = attrib(2);
  ASSERT_EQ(cache.baCacheAddEntry(u"\\dir\\b", a1.data(), 10, 11, 0), 0);
  ASSERT_EQ(cache.baCacheAddEntry(u"\\dir\\b", a2.data(), 20, 21, 0), 0);  // second wins
  ASSERT_EQ(cache.baCacheAddEntry(u"\\dir\\a", nullptr, 30, 31, 0), 0);
  ASSERT_EQ(cache.baCacheAddEntry(u"\\dir\\c", a1.data(), 40, 41, 0), 0);

  // An entry takes 265 bytes: the inspected mark at 0, the two numbers at 4 and 8, 249 attribute
  // bytes from 12 to 260, and four more from 261.
  uint8_t entry[265];
  ASSERT_EQ(cache.baCacheQueryEntry(u"\\dir\\b", entry), 0);
  EXPECT_EQ(getU32LE(entry), 0u);
  EXPECT_EQ(getU32LE(entry + 4), 20u);
  EXPECT_EQ(getU32LE(entry + 8), 21u);
  EXPECT_EQ(entry[12], 2);
  EXPECT_EQ(entry[261], 0);
  ASSERT_EQ(cache.baCacheQueryEntry(u"\\dir\\a", entry), 0);
  EXPECT_EQ(entry[12], 0);  // no attributes: zero

  // Inspecting copies the entry out before setting the mark, so only the second call shows 1. The
  // plain query of the same key above left the mark at 0.
  ASSERT_EQ(cache.baCacheInspectEntry(u"\\dir\\b", entry), 0);
  EXPECT_EQ(getU32LE(entry), 0u);  // as it stood before
  ASSERT_EQ(cache.baCacheInspectEntry(u"\\dir\\b", entry), 0);
  EXPECT_EQ(getU32LE(entry), 1u);
  EXPECT_EQ(cache.baCacheInspectEntry(u"\\dir\\zz", entry), 104);
  EXPECT_EQ(cache.baCacheQueryEntry(u"\\dir\\zz", entry), 104);

  Seen seen;
  baCacheQueryData user{nullptr, nullptr, &seen};
  // With 0 the query leaves out the inspected entry b. Entries arrive in key order, not in the
  // order they were added.
  ASSERT_EQ(cache.baCacheQuery(onEntry, &user, 0, nullptr), 0);
  EXPECT_EQ(seen.keys, (std::vector<std::u16string>{u"\\dir\\a", u"\\dir\\c"}));
  seen = Seen{};
  ASSERT_EQ(cache.baCacheQuery(onEntry, &user, 1, nullptr), 0);
  EXPECT_EQ(seen.keys, (std::vector<std::u16string>{u"\\dir\\a", u"\\dir\\b", u"\\dir\\c"}));
  EXPECT_EQ(seen.idHi, (std::vector<uint32_t>{30, 20, 40}));

  // The status callback sees every entry; 101 ends the query, which still
  // answers 0.
  void* spec = reinterpret_cast<void*>(0x1234);
  // onStatus never follows this pointer, so a made-up value will do.
  void* request[1] = {spec};
  baCacheQueryData withStatus{request, onStatus, &seen};
  statusAnswer = 101;
  statusCalls = 0;
  seen = Seen{};
  EXPECT_EQ(cache.baCacheQuery(onEntry, &withStatus, 1, nullptr), 0);
  // The status callback runs before the entry callback: 101 at the first entry means that onEntry
  // is not reached at all.
  EXPECT_EQ(statusCalls, 1);
  EXPECT_TRUE(seen.keys.empty());
  statusAnswer = 140;

  // A key longer than the maximum maps to 702.
  std::u16string longKey(80, u'x');
  EXPECT_EQ(cache.baCacheAddEntry(longKey.c_str(), nullptr, 1, 2, 0), 702);
  EXPECT_EQ(cache.baCacheQueryEntry(longKey.c_str(), entry), 104);

  // With a key the query visits the entries equal to it.
  seen = Seen{};
  // The flag must be 1 here, since b has been inspected and would be left out with 0.
  ASSERT_EQ(cache.baCacheQuery(onEntry, &user, 1, u"\\dir\\b"), 0);
  EXPECT_EQ(seen.keys, (std::vector<std::u16string>{u"\\dir\\b"}));
}

// Both caches run in the same process and thread, so ownFile names the same file for each of them.
TEST_F(BaCache, CloseWithoutDeleteKeepsTheFile) {
  {
    baCache cache(64, 265);
    ASSERT_EQ(cache.baCacheInit(u"C:", nullptr, nullptr, nullptr), 0);
    cache.baCacheClose(0);
    EXPECT_FALSE(cache.cacheOpen());
  }  // the destructor of a closed cache deletes nothing
  EXPECT_NE(dir.read(ownFile()), "");
  {
    baCache cache(64, 265);
    ASSERT_EQ(cache.baCacheInit(u"C:", nullptr, nullptr, nullptr), 0);
  }  // destroyed open: file and directory go
  EXPECT_EQ(dir.read(ownFile()), "");
}

TEST_F(BaCache, LeftoverOfALiveBackupStays) {
  // A cache file another process holds open is not a leftover.
  std::string other = "C:\\.QlnCacheDir\\QlnCache__99990001.qlnDB";
  // Starts out empty, so the non-empty read after the init shows both that the child's open wrote
  // to the file and that the init left it alone.
  dir.write(".QlnCacheDir/QlnCache__99990001.qlnDB", "");
  int up[2], down[2];
  ASSERT_EQ(pipe(up), 0);
  ASSERT_EQ(pipe(down), 0);
  pid_t pid = fork();
  // The child reports its open over one pipe, then blocks on the other and so keeps the file open.
  // It leaves with _exit, so the destructors of the fixture do not run in it and remove the
  // directory.
  if (pid == 0) {
    close(up[0]);
    close(down[1]);
    bTree t(265);
    char c = t.openBtDb(other.c_str(), 1) == 0 ? 1 : 0;
    if (write(up[1], &c, 1) != 1) _exit(1);
    if (read(down[0], &c, 1) < 0) _exit(1);
    _exit(0);
  }
  // With its own copy of the write end closed, the parent's read returns 0 instead of hanging if
  // the child dies early.
  close(up[1]);
  close(down[0]);
  char ready = 0;
  ASSERT_EQ(read(up[0], &ready, 1), 1);
  ASSERT_EQ(ready, 1);
  baCache cache(64, 265);
  ASSERT_EQ(cache.baCacheInit(u"C:", nullptr, nullptr, nullptr), 0);
  EXPECT_NE(dir.read(".QlnCacheDir/QlnCache__99990001.qlnDB"), "");
  char go = 1;
  // Releases the child only after the check, so the file was held open during the whole init.
  ASSERT_EQ(write(down[1], &go, 1), 1);
  waitpid(pid, nullptr, 0);
  close(up[0]);
  close(down[1]);
}

TEST(BaCacheMap, DatabaseResults) {
  // 12, 28 and 5 are the Linux values of ENOMEM, ENOSPC and EIO. The first two have results of
  // their own, while 5 shares 701 with 228, the code of a damaged tree.
  struct Case {
    int db, rc;
  } cases[] = {{0, 0}, {12, 102}, {28, 700}, {119, 702}, {228, 701}, {5, 701}};
  for (const Case& c : cases) EXPECT_EQ(baCache::mapDBResult(c.db), c.rc) << c.db;
}

}  // namespace
