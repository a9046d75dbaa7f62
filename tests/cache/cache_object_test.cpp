// The cache object: record operations and their result codes, the control
// record, restart, copy and reclaim, and its locking between threads and
// between processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cache/btree/cache_object.h"
#include "host/utf.h"
#include "platform/ps_thread.h"
#include "support/temp_dir.h"

namespace {

// Drives cacheObject through its public calls on a database file in a temporary directory. Each
// test opens the file with dbOpen, works on records, and checks the return value together with
// lastResult, since the two can differ. Record sets are compared by walking the tree with dbQuery
// and the collect callback, which fills a Walk. Several tests close and reopen the file, in the
// same object, in another one or in a child process, to see what is really stored and who may open
// it. psThreadInit runs once before the tests of the fixture.
struct CacheObject : ::testing::Test {
  static void SetUpTestSuite() { psThreadInit(1); }
  qeltest::TempDir dir;
  std::string path = dir.file("c.db");
  std::u16string wide(const std::string& s) { return host::toUtf16(s); }
};

// Eight bytes match the data size given to the constructors here. The vector is a temporary at the
// calls, so its pointer holds only until the statement ends.
std::vector<uint8_t> data8(uint8_t v) { return std::vector<uint8_t>(8, v); }

TEST_F(CacheObject, RecordOperationsAndTheirResults) {
  cacheObject co(8, 6, 2, nullptr, 0);
  ASSERT_EQ(co.lastResult, 0);
  EXPECT_EQ(co.dbUpdEntry(u"abc", data8(1).data()), -1);
  EXPECT_EQ(co.lastResult, 13);  // not open
  ASSERT_EQ(co.dbOpen(path.c_str(), 1), 1);
  EXPECT_EQ(co.dbOpen(path.c_str(), 0), 1);  // already open, file untouched

  // A key of exactly the maximum length (6): refused by an update, absent
  // to a query, accepted by a delete.
  EXPECT_EQ(co.dbUpdEntry(u"abcdef", data8(1).data()), 119);
  // The refused update stored nothing, so the query that follows reports 104, plain absence, and
  // not the key length code 119.
  EXPECT_EQ(co.lastResult, 119);
  EXPECT_EQ(co.dbQueryEntry(u"abcdef"), nullptr);
  EXPECT_EQ(co.lastResult, 104);
  EXPECT_EQ(co.dbDelEntry(u"abcdef"), 0);
  // Seven characters are too long even for a delete, so its limit is one character looser than
  // that of the update.
  EXPECT_EQ(co.dbDelEntry(u"abcdefg"), 119);

  ASSERT_EQ(co.dbUpdEntry(u"abc", data8(1).data()), 0);
  ASSERT_EQ(co.dbUpdEntry(u"xyz", data8(2).data()), 0);
  const uint8_t* d = co.dbQueryEntry(u"abc");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d[0], 1);
  EXPECT_TRUE(co.dbEntryExists(u"abc"));
  // The existence check reports through lastResult as well: 108 for a key that is there, 104 for
  // one that is not.
  EXPECT_EQ(co.lastResult, 108);
  EXPECT_FALSE(co.dbEntryExists(u"nope"));
  EXPECT_EQ(co.lastResult, 104);

  // Rename: replace 0 onto an existing key keeps that key's data.
  EXPECT_EQ(co.dbRenEntry(u"abc", u"xyz", 0), 0);
  // The source key is gone although its data was not carried over: xyz still holds 2.
  EXPECT_EQ(co.dbQueryEntry(u"abc"), nullptr);
  EXPECT_EQ(co.dbQueryEntry(u"xyz")[0], 2);
  // The first rename removed abc, so it is put back with 3. With replace 1 that 3 then takes the
  // place of the 2 under xyz.
  ASSERT_EQ(co.dbUpdEntry(u"abc", data8(3).data()), 0);
  EXPECT_EQ(co.dbRenEntry(u"abc", u"xyz", 1), 0);
  EXPECT_EQ(co.dbQueryEntry(u"xyz")[0], 3);
  EXPECT_EQ(co.dbRenEntry(u"gone", u"x", 1), 104);

  EXPECT_EQ(co.dbDelEntry(u"nope"), 0);  // absent: success
  EXPECT_EQ(co.lastResult, 0);
  co.dbClose();
  EXPECT_FALSE(co.isDbOpen());
}

// Carries the keys met by collect and tells it when to end the walk. A stopAt of -1 matches no key
// count, so the walk then runs to its end; result is what collect returns at the stop.
struct Walk {
  std::vector<std::u16string> keys;
  int stopAt = -1;
  int result = 0;
};

// The key is stored before the count is compared, so the key that stops the walk is in the list
// too: stopAt 2 from "b" leaves b and ba. Any other key returns 0, which lets the walk go on.
int collect(const qsChar* key, const uint8_t*, void* user) {
  auto* w = static_cast<Walk*>(user);
  w->keys.emplace_back(key);
  return static_cast<int>(w->keys.size()) == w->stopAt ? w->result : 0;
}

TEST_F(CacheObject, QueriesWalkInKeyOrder) {
  cacheObject co(8, 100, 2, nullptr, 0);
  ASSERT_EQ(co.dbOpen(path.c_str(), 1), 1);
  // Inserted out of order on purpose, so the sorted lists below can only come from the tree.
  for (const char16_t* k : {u"c", u"ba", u"a", u"b"}) ASSERT_EQ(co.dbUpdEntry(k, data8(0).data()), 0);
  struct Case {
    const char16_t* key;
    int stopAt, result;
    std::vector<std::u16string> expected;
    int rc;
  } cases[] = {
      {nullptr, -1, 0, {u"a", u"b", u"ba", u"c"}, 0},
      {u"b", -1, 0, {u"b", u"ba", u"c"}, 0},
      {u"bb", -1, 0, {u"c"}, 0},
      {u"b", 2, 121, {u"b", u"ba"}, 0},  // 121 is a normal end
      {nullptr, 3, 7, {u"a", u"b", u"ba"}, 7},
  };
  // A start key is included if present; otherwise the walk begins at the next greater one, as "bb"
  // gives only c. A callback result of 7 ends the walk and comes back from dbQuery, while 121
  // comes back as 0.
  for (const Case& c : cases) {
    Walk w;
    w.stopAt = c.stopAt;
    w.result = c.result;
    EXPECT_EQ(co.dbQuery(collect, c.key, &w), c.rc);
    EXPECT_EQ(w.keys, c.expected);
  }
  // The records still answer after a walk (which wrote every node back).
  EXPECT_NE(co.dbQueryEntry(u"ba"), nullptr);
}

TEST_F(CacheObject, ControlDataRestartAndReadCtrlRec) {
  const char id[] = "file space C:";
  // sizeof counts the terminator, so the caller data is 14 bytes long and the comparisons below
  // cover the final zero too.
  cacheObject co(8, 100, 17, id, sizeof id);
  ASSERT_EQ(co.dbOpen(path.c_str(), 1), 1);
  co.dbSetCtrlData(id, sizeof id);
  ASSERT_EQ(co.dbUpdEntry(u"k", data8(5).data()), 0);

  uint8_t rec[cofmt::kRecordSize];
  int state = -1;
  std::u16string wp = wide(path);
  // Read by path and not through co, so this shows what the file holds while the database is open:
  // state 1, and the id 17 stored as 49.
  EXPECT_EQ(dbReadCtrlRec(wp.c_str(), rec, &state), 0);
  EXPECT_EQ(state, 1);  // still open
  EXPECT_EQ(rec[0], 17 + 32);
  EXPECT_EQ(std::memcmp(rec + cofmt::kCallerData, id, sizeof id), 0);

  // A restart empties the tree but keeps the caller's control data. The read after the close shows
  // that the data also reached the file.
  ASSERT_EQ(co.dbRestart(), 1);
  EXPECT_EQ(co.dbQueryEntry(u"k"), nullptr);
  EXPECT_EQ(co.dbGetCtrlData()[0], 'f');
  co.dbClose();
  EXPECT_EQ(dbReadCtrlRec(wp.c_str(), rec, &state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(rec[0], 17 + 32);
  EXPECT_EQ(std::memcmp(rec + cofmt::kCallerData, id, sizeof id), 0);

  // Reopened, the record comes from the file.
  cacheObject other(8, 100, 17, nullptr, 0);
  // This object was given no control data, and opening with 0 keeps the file, so the id compared
  // next must have been read from it.
  ASSERT_EQ(other.dbOpen(path.c_str(), 0), 1);
  EXPECT_EQ(std::memcmp(other.dbGetCtrlData(), id, sizeof id), 0);
  qsChar name[8960];
  EXPECT_EQ(std::u16string(other.dbGetFileName(name)), wp);
  other.dbClose();

  std::u16string missing = wide(dir.file("none.db"));
  EXPECT_EQ(dbReadCtrlRec(missing.c_str(), rec, &state), 104);
  EXPECT_EQ(dbReadCtrlRec(nullptr, rec, &state), -1);
}

TEST_F(CacheObject, DeleteRemovesTheFile) {
  cacheObject co(8, 100, 2, nullptr, 0);
  ASSERT_EQ(co.dbOpen(path.c_str(), 1), 1);
  co.dbDelete();
  EXPECT_EQ(co.lastResult, 0);
  EXPECT_FALSE(co.isDbOpen());
  EXPECT_EQ(dir.read("c.db"), "");
  // After the delete the object behaves as one never opened: -1 with lastResult 13.
  EXPECT_EQ(co.dbUpdEntry(u"a", data8(1).data()), -1);
  EXPECT_EQ(co.lastResult, 13);
}

// A default Walk has no stop, so collect returns 0 for each key and the list grows to the full
// record count.
int countRecords(cacheObject* co) {
  Walk w;
  co->dbQuery(collect, nullptr, &w);
  return static_cast<int>(w.keys.size());
}

TEST_F(CacheObject, CopyAndReclaimSpace) {
  cacheObject co(8, 100, 2, "xy", 2);
  ASSERT_EQ(co.dbOpen(path.c_str(), 1), 1);
  co.dbSetCtrlData("xy", 2);
  for (int i = 0; i < 3000; ++i) {
    std::u16string k = u"C:\\some\\directory\\file" + wide(std::to_string(i));
    ASSERT_EQ(co.dbUpdEntry(k.c_str(), data8(static_cast<uint8_t>(i)).data()), 0);
  }
  // Every third record goes, 1,000 of 3,000, which leaves the 2,000 counted after each reclaim.
  // Record 2 is among those kept and still has data byte 2.
  for (int i = 0; i < 3000; i += 3) {
    std::u16string k = u"C:\\some\\directory\\file" + wide(std::to_string(i));
    ASSERT_EQ(co.dbDelEntry(k.c_str()), 0);
  }
  co.dbClose();
  // Both sizes are taken after a dbClose, so a closed file is compared with a closed file.
  size_t before = dir.read("c.db").size();
  ASSERT_EQ(co.dbOpen(path.c_str(), 0), 1);

  // Without a save directory: no copy is left behind.
  ASSERT_EQ(co.dbReclaimSpace(0, nullptr), 0);
  // Reclaiming ends with the object open on the smaller file, and the control data set before it
  // is still there.
  EXPECT_TRUE(co.isDbOpen());
  EXPECT_EQ(dir.read("c.db.reclaim.copy"), "");
  EXPECT_EQ(countRecords(&co), 2000);
  EXPECT_EQ(co.dbGetCtrlData()[0], 'x');
  EXPECT_EQ(co.dbQueryEntry(u"C:\\some\\directory\\file2")[0], 2);
  co.dbClose();
  EXPECT_LT(dir.read("c.db").size(), before);

  // With one: the copy stays there.
  ASSERT_EQ(co.dbOpen(path.c_str(), 0), 1);
  std::u16string save = wide(dir.file("save/sub"));
  ASSERT_EQ(co.dbReclaimSpace(1, save.c_str()), 0);
  EXPECT_NE(dir.read("save/sub/c.db.reclaim.copy"), "");
  EXPECT_EQ(countRecords(&co), 2000);
  co.dbClose();

  EXPECT_EQ(co.dbCopy(dir.file("x.db").c_str()), 0);  // not open
  // The 0 from dbCopy does not show that the object was closed; here only lastResult does.
  EXPECT_EQ(co.lastResult, 13);
}

// The fields are minutes, seconds and milliseconds: 61005 is 1 minute, 1 second and 5 ms. Minutes
// do not carry into hours, so 3,600,000 ms gives 60:00:000. Zero has a text of its own.
TEST(CacheElapsedText, Forms) {
  struct Case {
    uint64_t ms;
    const char* text;
  } cases[] = {{0, "< 1 ms"}, {7, "00:00:007"}, {1000, "00:01:000"}, {61005, "01:01:005"},
               {3600000, "60:00:000"}};
  for (const Case& c : cases) {
    char buf[20];
    EXPECT_STREQ(cacheElapsedText(c.ms, buf), c.text);
  }
}

// Two threads on one object: every operation is under the operation lock,
// so their records all arrive and the tree stays whole.
TEST_F(CacheObject, TwoThreadsShareOneObject) {
  cacheObject co(8, 100, 2, nullptr, 0);
  ASSERT_EQ(co.dbOpen(path.c_str(), 1), 1);
  auto worker = [&co](int id) {
    for (int i = 0; i < 3000; ++i) {
      // The thread's id is part of the key, so the threads never touch each other's records. Each
      // one inserts 3,000 and deletes the 1,000 whose number divides by 3, which makes 2 × 2,000 =
      // 4,000 at the end.
      std::u16string k = host::toUtf16("t" + std::to_string(id) + "/" + std::to_string(i));
      EXPECT_EQ(co.dbUpdEntry(k.c_str(), data8(static_cast<uint8_t>(id)).data()), 0);
      if (i % 3 == 0) {
        EXPECT_EQ(co.dbDelEntry(k.c_str()), 0);
      }
      // The answer is ignored; the look-up only mixes reads in between the other thread's updates.
      if (i % 5 == 0) co.dbEntryExists(k.c_str());
    }
  };
  std::thread a(worker, 1), b(worker, 2);
  a.join();
  b.join();
  EXPECT_EQ(countRecords(&co), 4000);
  std::string why;
  EXPECT_EQ(co.checkTree(&why), 0) << why;
  co.dbClose();
}

// Two processes: while one has the database open, the other is refused
// with 229 and the file stays as it is; after the close it opens.
TEST_F(CacheObject, TwoProcessesAreKeptApart) {
  cacheObject co(8, 100, 2, nullptr, 0);
  ASSERT_EQ(co.dbOpen(path.c_str(), 1), 1);
  ASSERT_EQ(co.dbUpdEntry(u"a", data8(1).data()), 0);
  // Tries the open in a forked child with a bTree of its own and returns the child's exit code: 0
  // for opened, 29 for refused with 229, 99 for any other code.
  auto openInChild = [&](int bNew) {
    pid_t pid = fork();
    if (pid == 0) {
      bTree t(8);
      int rc = t.openBtDb(path.c_str(), bNew);
      if (rc == 0) {
        int crc = 0;
        t.closeBtDb(&crc, 0);
      }
      // _exit ends the child at once, without destructors or exit handlers, so it neither tears
      // down the fixture and co it inherited nor runs the remaining tests.
      _exit(rc == 0 ? 0 : rc == 229 ? 29 : 99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which matches none of the expected codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(openInChild(0), 29);
  EXPECT_EQ(openInChild(1), 29);  // not even a re-create goes through
  EXPECT_NE(co.dbQueryEntry(u"a"), nullptr);
  co.dbClose();
  EXPECT_EQ(openInChild(0), 0);
  // The record is still there after both refused opens and the child's own open and close.
  ASSERT_EQ(co.dbOpen(path.c_str(), 0), 1);
  EXPECT_NE(co.dbQueryEntry(u"a"), nullptr);
  co.dbClose();
}

}  // namespace
