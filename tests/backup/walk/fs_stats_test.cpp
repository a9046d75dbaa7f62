#include "backup/walk/fs_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "backup/control/producer.h"
#include "backup/standin_backup_fixture.h"
#include "host/profile_string.h"
#include "host/utf.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using qeltest::TempDir;

// The statistics of a file space kept in a file of a private client
// directory (QEL_DIR; the option block names none).
class FsStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = optGetGlobalOptions();
    optSetGlobalOptions(nullptr);
    const char* env = std::getenv("QEL_DIR");
    if (env != nullptr) savedEnv_ = env;
    hadEnv_ = env != nullptr;
    setenv("QEL_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (hadEnv_) setenv("QEL_DIR", savedEnv_.c_str(), 1);
    else unsetenv("QEL_DIR");
    optSetGlobalOptions(saved_);
  }
  std::string file() const { return dir_.read("qlnstats.ini"); }
  void write(const std::string& bytes) const { dir_.write("qlnstats.ini", bytes); }

  TempDir dir_;

 private:
  optStruct* saved_ = nullptr;
  std::string savedEnv_;
  bool hadEnv_ = false;
};

TEST_F(FsStatsTest, PathIsTheClientDirectoryAndItsFile) {
  fsStats s;
  s.fsStatsInit(u"\\\\srv\\share", 7);
  EXPECT_EQ(host::toUtf16(dir_.path() + "/qlnstats.ini"), s.statsPath());
  EXPECT_EQ(7, s.initValue);
  EXPECT_EQ(u"\\\\srv\\share", s.fsName());
}

TEST_F(FsStatsTest, LoadReadsNumbersInTheirBaseAndCutsLongNames) {
  const std::string longName(FS_STATS_NAME_MAX + 100, 'd');
  write(
      "[fileSystemStatistics.C:]\n"
      "maxPath=0x10\n"
      "backedUpObjs=010\n"
      "expiredObjs=12\n"
      "updatedObjs=not a number\n"
      "totalLocalDirs=-3\n"
      "totalBackupData=18446744073709551615\n"
      "largestFileSize=0x10\n"
      "maxDirCount=99999999999\n"
      "maxDirName=" + longName + "\n"
      "[fileSystemStatistics.D:]\n"
      "maxPath=junk\n"
      "backedUpObjs=5\n");
  fsStats c;
  c.fsStatsInit(u"C:", 0);
  ASSERT_EQ(RC_OK, c.fsStatsLoad());
  EXPECT_EQ(16, c.maxPath);
  EXPECT_EQ(8, c.backedUpObjs);
  EXPECT_EQ(12, c.expiredObjs);
  EXPECT_EQ(0, c.updatedObjs);  // unreadable values load as 0
  EXPECT_EQ(-3, c.totalLocalDirs);
  EXPECT_EQ(UINT64_MAX, c.totalBackupData);
  EXPECT_EQ(0u, c.largestFileSize);  // 64-bit figures are decimal
  EXPECT_EQ(0, c.maxDirCount);       // out of range
  EXPECT_EQ(std::u16string(FS_STATS_NAME_MAX, u'd'), c.maxDirName);

  // maxPath stays as it was unless it reads as a number; another section
  // is another file space's.
  fsStats d;
  d.fsStatsInit(u"D:", 0);
  d.maxPath = 42;
  ASSERT_EQ(RC_OK, d.fsStatsLoad());
  EXPECT_EQ(42, d.maxPath);
  EXPECT_EQ(5, d.backedUpObjs);

  fsStatsValue v;
  EXPECT_EQ(RC_FILE_NOT_FOUND, c.fsStatsRead(FS_STATS_UPDATED_OBJS, &v));
  EXPECT_EQ(FS_STATS_KIND_NONE, v.kind);
  EXPECT_EQ(RC_STATS_FAILED, c.fsStatsRead(FS_STATS_KEY_COUNT, &v));
  EXPECT_EQ(RC_STATS_FAILED, c.fsStatsRead(-1, &v));
}

TEST_F(FsStatsTest, MissingFileOrSectionLoadsZeroes) {
  fsStats s;
  s.fsStatsInit(u"E:", 0);
  EXPECT_EQ(RC_FILE_NOT_FOUND, s.fsStatsLoad());
  EXPECT_EQ(0, s.maxPath);
  fsStatsValue v;
  EXPECT_EQ(RC_FILE_NOT_FOUND, s.fsStatsRead(FS_STATS_MAX_PATH, &v));
  write("[fileSystemStatistics.Other]\nmaxPath=9\n");
  EXPECT_EQ(RC_OK, s.fsStatsLoad());
  EXPECT_EQ(0, s.maxPath);
  EXPECT_EQ(0u, s.fsStatsReadU64(FS_STATS_TOTAL_BACKUP_DATA));
}

TEST_F(FsStatsTest, SaveWritesOnlyWhatItHas) {
  write("[fileSystemStatistics.C:]\nexpiredObjs=17\nmaxDirName=old\n");
  fsStats s;
  s.fsStatsInit(u"C:", 0);
  s.maxPath = 300;
  s.backedUpObjs = 4;
  s.totalBackupData = 1ull << 40;
  s.maxDirCount = 0;
  ASSERT_EQ(RC_OK, s.fsStatsSave());
  EXPECT_EQ(
      "[fileSystemStatistics.C:]\n"
      "expiredObjs=17\n"
      "maxDirName=old\n"
      "maxPath=300\n"
      "backedUpObjs=4\n"
      "totalBackupData=1099511627776\n",
      file());
  EXPECT_EQ(0, s.fsStatsWriteText(u"", FS_STATS_MAX_DIR_NAME));
  EXPECT_EQ(1, s.fsStatsWriteText(u"  C:\\big dir  ", FS_STATS_MAX_DIR_NAME));
  fsStatsValue v;
  ASSERT_EQ(RC_OK, s.fsStatsRead(FS_STATS_MAX_DIR_NAME, &v));
  EXPECT_EQ(u"  C:\\big dir  ", v.text);
  EXPECT_EQ(1ull << 40, s.fsStatsReadU64(FS_STATS_TOTAL_BACKUP_DATA));
}

TEST_F(FsStatsTest, DirectoryTrackingKeepsTheLargest) {
  fsStats s;
  s.fsStatsInit(u"C:", 0);
  s.fsStatsEnterDir(u"C:\\a");
  s.curDirCount = 5;
  s.fsStatsEnterDir(u"C:\\b");
  s.curDirCount = 3;
  s.fsStatsEnterDir(u"C:\\c");
  s.curDirCount = 9;
  s.fsStatsLeaveDir();
  EXPECT_EQ(9, s.maxDirCount);
  EXPECT_EQ(u"C:\\c", s.maxDirName);
  EXPECT_EQ(0, s.curDirCount);
  s.curDirCount = 9;  // as many again is not more
  s.fsStatsEnterDir(u"");
  EXPECT_EQ(u"C:\\c", s.maxDirName);
  EXPECT_EQ(u"C:\\c", s.curDirName);  // an empty name keeps the last
}

// Producers of two file spaces saving at once, many times over: each
// file space's figures end up whole.
TEST_F(FsStatsTest, TwoProducersSavingAtOnce) {
  auto producer = [](const char16_t* fs, int32_t base) {
    fsStats s;
    s.fsStatsInit(fs, 0);
    for (int round = 1; round <= 15; ++round) {
      s.maxPath = base + round;
      s.backedUpObjs = round;
      s.largestFileSize = static_cast<uint64_t>(base) * round;
      s.maxDirName = std::u16string(fs) + u"\\dir";
      s.fsStatsSave();
    }
  };
  std::thread a(producer, u"C:", 1000);
  std::thread b(producer, u"D:", 2000);
  a.join();
  b.join();
  for (auto [fs, base] : {std::pair{u"C:", 1000}, std::pair{u"D:", 2000}}) {
    fsStats s;
    s.fsStatsInit(fs, 0);
    ASSERT_EQ(RC_OK, s.fsStatsLoad());
    EXPECT_EQ(base + 15, s.maxPath);
    EXPECT_EQ(15, s.backedUpObjs);
    EXPECT_EQ(static_cast<uint64_t>(base) * 15, s.largestFileSize);
    EXPECT_EQ(std::u16string(fs) + u"\\dir", s.maxDirName);
  }
}

// A crash while the figures are written leaves the file as it was before
// the key being written.
TEST_F(FsStatsTest, CrashMidWriteKeepsTheOldFile) {
  write("[fileSystemStatistics.C:]\nmaxPath=10\n");
  const std::string before = file();
  {
    qeltest::FaultyFileSystem faulty;
    faulty.crashAt(qeltest::FsOp::kRename, 1, "qlnstats.ini");
    fsStats s;
    s.fsStatsInit(u"C:", 0);
    s.maxPath = 20;
    s.backedUpObjs = 3;
    EXPECT_EQ(RC_OK, s.fsStatsSave());  // a failed save is not the request's failure
    EXPECT_TRUE(faulty.crashed());
  }
  EXPECT_EQ(before, file());
  fsStats s;
  s.fsStatsInit(u"C:", 0);
  fsStatsValue v;
  v.kind = FS_STATS_KIND_I32;
  v.i32 = 1;
  qeltest::FaultyFileSystem faulty;
  faulty.failCall(qeltest::FsOp::kRename, 1, host::kErrIoDevice, "qlnstats.ini");
  EXPECT_EQ(RC_STATS_FAILED, s.fsStatsWrite(FS_STATS_MAX_PATH, v));
  EXPECT_EQ(before, file());
}

// The end of a request against the stand-in: the server's record of the
// file space takes the longest path and the object count when the run was
// complete and did not fail; a partial run sends the path only when it
// grew; the next request's statistics object loads what was saved.
class FsStatsServerTest : public qeltest::BackupStandInTest {
 protected:
  // The option block names the client directory.
  void SetUp() override {
    BackupStandInTest::SetUp();
    const std::u16string dir = host::toUtf16(stats_.path());
    std::copy(dir.begin(), dir.end(), opt->optionsDir);
    opt->optionsDir[dir.size()] = 0;
  }
  void serverFigures(uint32_t* maxPath, uint32_t* count) {
    ASSERT_EQ(0, cuFSQry(sess, nullptr, u"Q:", 0));
    cuFSQryEntry fs{};
    ASSERT_EQ(0, cuGetFSQryResp(sess, &fs));
    cuFSQryEntry more;
    ASSERT_EQ(RC_FINISHED, cuGetFSQryResp(sess, &more));
    *maxPath = fs.maxPathLength;
    *count = fs.objectCount;
  }
  TempDir stats_;
};

TEST_F(FsStatsServerTest, EndOfRequestReportsAndSaves) {
  start("function 38 yes\n", BA_REQ_INCREMENTAL);
  baRequestCtx ctx{};
  ctx.sess = sess;
  ctx.list = list;
  fsStats st;
  st.fsStatsInit(u"Q:", 0);
  st.maxPath = 50;
  st.runMaxPath = 40;  // shorter than before, but a complete run
  st.runFileCount = 7;
  st.runDirCount = 3;
  st.fullFsMark = 1;
  st.curDirCount = 6;
  st.curDirName = u"Q:\\a";
  request.fsStatsP = &st;
  EXPECT_EQ(RC_OK, baFinishFsStatistics(&request, &ctx));
  uint32_t maxPath = 0, count = 0;
  serverFigures(&maxPath, &count);
  EXPECT_EQ(40u, maxPath);
  EXPECT_EQ(10u, count);
  EXPECT_EQ(7, st.totalLocalFiles);
  EXPECT_EQ(6, st.maxDirCount);
  fsStats saved;
  saved.fsStatsInit(u"Q:", 0);
  ASSERT_EQ(RC_OK, saved.fsStatsLoad());
  EXPECT_EQ(40, saved.maxPath);
  EXPECT_EQ(3, saved.totalLocalDirs);
  EXPECT_EQ(u"Q:\\a", saved.maxDirName);

  // A partial run: a shorter path changes nothing, a longer one goes.
  st.fullFsMark = 0;
  st.runMaxPath = 30;
  st.runFileCount = 1;
  EXPECT_EQ(RC_OK, baFinishFsStatistics(&request, &ctx));
  serverFigures(&maxPath, &count);
  EXPECT_EQ(40u, maxPath);
  EXPECT_EQ(10u, count);
  st.runMaxPath = 70;
  EXPECT_EQ(RC_OK, baFinishFsStatistics(&request, &ctx));
  serverFigures(&maxPath, &count);
  EXPECT_EQ(70u, maxPath);
  EXPECT_EQ(10u, count);
  EXPECT_EQ(7, st.totalLocalFiles);

  // The next request's object starts from what was saved.
  request.fsStatsP = nullptr;
  request.isEntireFilespace = 1;
  ASSERT_EQ(RC_OK, fsStatsCreate(&request));
  const auto* next = static_cast<const fsStats*>(request.fsStatsP);
  EXPECT_EQ(70, next->maxPath);
  EXPECT_EQ(7, next->totalLocalFiles);
  EXPECT_EQ(1, next->fullFsMark);
  fsStatsDelete(request.fsStatsP);
  request.fsStatsP = nullptr;
}

TEST_F(FsStatsServerTest, NothingGoesToAServerWithoutTheFunctionOrAfterAFailure) {
  start("function 38 no\n", BA_REQ_INCREMENTAL);
  baRequestCtx ctx{};
  ctx.sess = sess;
  ctx.list = list;
  fsStats st;
  st.fsStatsInit(u"Q:", 0);
  st.runMaxPath = 40;
  st.runFileCount = 7;
  st.fullFsMark = 1;
  request.fsStatsP = &st;
  EXPECT_EQ(RC_OK, baFinishFsStatistics(&request, &ctx));
  uint32_t maxPath = 0, count = 0;
  serverFigures(&maxPath, &count);
  EXPECT_EQ(0u, maxPath);
  EXPECT_EQ(0u, count);
  EXPECT_EQ(40, st.maxPath);  // kept locally all the same

  // A failed list: the totals stay as they were.
  ASSERT_EQ(RC_OK, tlCreateFuncSpecInfo(list, request.fileSpecP, BA_REQ_INCREMENTAL));
  FuncSpecInfo* fsi = tlGetFuncSpecInfo(list);
  fsi->result = RC_NOT_BUILT;
  st.runFileCount = 99;
  st.runMaxPath = 20;
  EXPECT_EQ(RC_OK, baFinishFsStatistics(&request, &ctx));
  list->fsi = nullptr;
  tlFreeFuncSpecInfo(fsi);
  EXPECT_EQ(7, st.totalLocalFiles);
  EXPECT_EQ(40, st.maxPath);
  request.fsStatsP = nullptr;
}

}  // namespace
