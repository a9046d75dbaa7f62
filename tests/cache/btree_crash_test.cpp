// Crashes and I/O failures in the middle of updates, through the
// fault-injecting file system: a file never opens as good with wrong data.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "cache/btree/ba_cache.h"
#include "cache/btree/btree.h"
#include "host/volumes.h"
#include "platform/ps_thread.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using qeltest::FaultyFileSystem;
using qeltest::FsOp;

constexpr uint16_t kData = 8;

std::u16string key(int i) {
  std::string s = "C:\\data\\dir" + std::to_string(i % 7) + "\\file" + std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

void dataOf(int i, int gen, uint8_t* d) {
  for (int j = 0; j < kData; ++j) d[j] = static_cast<uint8_t>(i * 7 + j + gen * 13);
}

// The records a file holds, or nullopt-like false when it does not open.
struct Opened {
  int rc = -1;
  std::map<std::u16string, std::string> records;
};

struct Collect : bTree {
  Collect() : bTree(kData) {}
  std::map<std::u16string, std::string>* out = nullptr;
  int walkEntry(const qsChar* k, const uint8_t* d) override {
    (*out)[k] = std::string(reinterpret_cast<const char*>(d), kData);
    return 0;
  }
};

Opened readAll(const std::string& path) {
  Opened o;
  Collect t;
  o.rc = t.openBtDb(path.c_str(), 0);
  if (o.rc == 0) {
    t.out = &o.records;
    EXPECT_EQ(t.WalkTree(), 0);
    std::string why;
    EXPECT_EQ(t.checkTree(&why), 0) << why;
    int rc = 0;
    t.closeBtDb(&rc, 0);
  }
  return o;
}

// Generation 0: 300 records. The session: 200 updates and inserts and 120
// deletions, then the close.
std::map<std::u16string, std::string> session(bTree* t, bool apply) {
  std::map<std::u16string, std::string> expect;
  uint8_t d[kData];
  for (int i = 0; i < 300; ++i) {
    dataOf(i, 0, d);
    expect[key(i)] = std::string(reinterpret_cast<char*>(d), kData);
  }
  for (int i = 150; i < 350; ++i) {
    dataOf(i, 1, d);
    if (apply) t->Insert(key(i).c_str(), d);
    expect[key(i)] = std::string(reinterpret_cast<char*>(d), kData);
  }
  for (int i = 0; i < 240; i += 2) {
    if (apply) t->Delete(key(i).c_str());
    expect.erase(key(i));
  }
  return expect;
}

struct Crash : ::testing::Test {
  qeltest::TempDir dir;
  std::string path = dir.file("c.db");
  std::string before, after;
  std::map<std::u16string, std::string> oldRecords, newRecords;

  void SetUp() override {
    bTree t(kData);
    t.setNodeCacheLimit(8);  // write-backs and slot moves all through the session
    ASSERT_EQ(t.openBtDb(path.c_str(), 1), 0);
    uint8_t d[kData];
    for (int i = 0; i < 300; ++i) {
      dataOf(i, 0, d);
      ASSERT_EQ(t.Insert(key(i).c_str(), d), 0);
    }
    int rc = 0;
    t.closeBtDb(&rc, 0);
    ASSERT_EQ(rc, 0);
    before = dir.read("c.db");
    oldRecords = readAll(path).records;
    ASSERT_EQ(oldRecords.size(), 300u);
    newRecords = session(nullptr, false);
  }

  // Runs the session with the file system frozen at the nth call of op.
  bool runCrashedAt(FsOp op, uint32_t nth) {
    dir.write("c.db", before);
    FaultyFileSystem fs;
    fs.crashAt(op, nth, "c.db");
    {
      bTree t(kData);
      t.setNodeCacheLimit(8);
      if (t.openBtDb(path.c_str(), 0) == 0) {
        session(&t, true);
        int rc = 0;
        t.closeBtDb(&rc, 0);
      }
    }
    return fs.crashed();
  }
};

// A crash at every write and at every sync of a session: afterwards the
// file is refused (229, or 228), or it opens with exactly the records of
// before the session or exactly those after it.
TEST_F(Crash, AtEveryWriteAndSync) {
  int refused = 0, old = 0;
  for (FsOp op : {FsOp::kWrite, FsOp::kSync}) {
    for (uint32_t nth = 1;; ++nth) {
      bool crashed = runCrashedAt(op, nth);
      Opened o = readAll(path);
      if (!crashed) {
        ASSERT_EQ(o.rc, 0);
        EXPECT_EQ(o.records, newRecords);
        break;
      }
      if (o.rc == 0) {
        ++old;
        // Everything had reached the disk before it froze (at the last
        // sync), or nothing had.
        ASSERT_TRUE(o.records == oldRecords || o.records == newRecords)
            << "crash at call " << nth << " of " << static_cast<int>(op) << ": " << o.records.size()
            << " records";
      } else {
        ++refused;
        ASSERT_TRUE(o.rc == 229 || o.rc == 228) << o.rc << " at call " << nth;
      }
    }
  }
  EXPECT_GT(refused, 10);
  EXPECT_GT(old, 0);  // the crash before the first write leaves the old file
}

// A write that fails (not a crash: the disk goes on working) is reported,
// and the file is never taken for good afterwards.
TEST_F(Crash, FailedWritesAreReportedAndMarkTheFile) {
  for (uint32_t nth : {2u, 5u, 20u, 60u}) {
    dir.write("c.db", before);
    int closeRc = 0;
    bool sawFailure = false;
    size_t inserted = 300;
    {
      FaultyFileSystem fs;
      fs.failCall(FsOp::kWrite, nth, host::kErrIoDevice, "c.db");
      bTree t(kData);
      t.setNodeCacheLimit(8);
      ASSERT_EQ(t.openBtDb(path.c_str(), 0), 0);
      uint8_t d[kData];
      for (int i = 300; i < 500; ++i) {
        dataOf(i, 1, d);
        if (t.Insert(key(i).c_str(), d) != 0) {
          sawFailure = true;
        } else {
          ++inserted;
        }
      }
      t.closeBtDb(&closeRc, 0);
    }
    Opened o = readAll(path);
    EXPECT_TRUE(sawFailure || closeRc != 0) << nth;
    if (o.rc == 0) {
      // The node whose write failed stayed in memory and was written
      // later: every insertion reported done is there, no other.
      EXPECT_EQ(o.records.size(), inserted) << nth;
    } else {
      EXPECT_TRUE(o.rc == 228 || o.rc == 229) << o.rc << " after write " << nth;
    }
  }
}

// Changed and new nodes wait in the node cache for their eviction or the
// close: a write that fails there is reported by the operation that
// evicted or by the close, and the file is refused afterwards, never
// opened as good without the records the session was told were stored.
TEST_F(Crash, NodeWritesFailingAtEvictionOrCloseAreReported) {
  struct Case {
    const char* what;
    bool atClose;     // the fault is set after the inserts, before the close
    bool persistent;  // failFrom rather than failCall
    uint32_t nth;
  } cases[] = {
      {"every write from the third of the inserts", false, true, 3},
      {"the first write of the close", true, false, 1},
      {"the fourth write of the close", true, false, 4},
      {"every write of the close", true, true, 1},
  };
  for (const Case& c : cases) {
    dir.write("c.db", before);
    int closeRc = 0;
    int failedInserts = 0;
    {
      FaultyFileSystem fs;
      auto arm = [&] {
        if (c.persistent) {
          fs.failFrom(FsOp::kWrite, c.nth, host::kErrIoDevice, "c.db");
        } else {
          fs.failCall(FsOp::kWrite, c.nth, host::kErrIoDevice, "c.db");
        }
      };
      bTree t(kData);
      t.setNodeCacheLimit(8);
      ASSERT_EQ(t.openBtDb(path.c_str(), 0), 0) << c.what;
      if (!c.atClose) arm();
      uint8_t d[kData];
      for (int i = 300; i < 500; ++i) {
        dataOf(i, 1, d);
        if (t.Insert(key(i).c_str(), d) != 0) ++failedInserts;
      }
      if (c.atClose) {
        ASSERT_EQ(failedInserts, 0) << c.what;
        ASSERT_GT(t.imagesInMemory(), 4u) << c.what;  // images left in the cache for the close
        arm();
      }
      t.closeBtDb(&closeRc, 0);
    }
    if (!c.atClose) {
      EXPECT_GT(failedInserts, 0) << c.what;
    }
    EXPECT_NE(closeRc, 0) << c.what;
    Opened o = readAll(path);
    EXPECT_TRUE(o.rc == 228 || o.rc == 229) << c.what << ": reopened with " << o.rc << ", "
                                            << o.records.size() << " records";
  }
}

TEST_F(Crash, ReadFailureIsReported) {
  FaultyFileSystem fs;
  bTree t(kData);
  t.setNodeCacheLimit(0);
  ASSERT_EQ(t.openBtDb(path.c_str(), 0), 0);
  fs.failFrom(FsOp::kRead, 1, host::kErrIoDevice, "c.db");
  EXPECT_EQ(t.Search(key(7).c_str()), nullptr);
  EXPECT_EQ(t.dbGetLastError(), 5);  // EIO
  fs.clearFaults();
  EXPECT_NE(t.Search(key(7).c_str()), nullptr);
  int rc = 0;
  t.closeBtDb(&rc, 0);
  EXPECT_EQ(rc, 0);
}

TEST(CrashBaCache, FullDiskIsReportedAs700) {
  psThreadInit(1);
  qeltest::TempDir dir;
  host::VolumeTable table;
  table.setDrive(u'C', dir.path());
  host::setVolumes(&table);
  {
    FaultyFileSystem fs;
    baCache cache(512, 265);
    ASSERT_EQ(cache.baCacheInit(u"C:", nullptr, nullptr, nullptr), 0);
    fs.fullDiskAfter(20000, "qlnDB");
    int rc = 0;
    for (int i = 0; i < 2000 && rc == 0; ++i) rc = cache.baCacheAddEntry(key(i).c_str(), nullptr, i, 0, 0);
    EXPECT_EQ(rc, 700);
    fs.clearFaults();
  }
  host::setVolumes(nullptr);
}

}  // namespace
