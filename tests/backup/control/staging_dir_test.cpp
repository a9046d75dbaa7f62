// The staging directory: per-process names, creation under the staging
// base, the path-length limit, and the clean-up of stale directories that
// keeps a live process's directory and never follows a link.
#include "backup/control/staging_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "backup/backup_fixture.h"
#include "backup/control/server_path_check.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/system_facts.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qeltest::TempDir;

class StagingTest : public qeltest::BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    table_.setDrive(u'S', dir_.path());
    host::setVolumes(&table_);
    std::u16string v = u"S:\\stage";
    std::copy(v.begin(), v.end(), opt->v.stagingdirectory);
    opt->v.stagingdirectory[v.size()] = 0;
    base_ = dir_.path() + "/stage/QLN";
  }
  void TearDown() override {
    host::setVolumes(nullptr);
    BackupTest::TearDown();
  }
  // A process id that runs no process.
  static uint32_t endedPid() {
    for (uint32_t pid = 3999999; pid > 1000; --pid)
      if (!host::processRunning(pid)) return pid;
    return 0;
  }
  std::string stale(uint32_t pid) { return base_ + "/" + host::toUtf8(baStagingProcessPart(pid)); }
  int get(const std::u16string& name, int cleanup, std::u16string* path) {
    qsChar* out = nullptr;
    const int rc = baGetStagingDirectory(name.c_str(), cleanup, &out);
    if (out != nullptr) {
      *path = out;
      memFree(out, MEM_SRC_FILE, __LINE__);
    }
    return rc;
  }

  TempDir dir_;
  host::VolumeTable table_;
  std::string base_;
};

TEST(StagingNames, ProcessPartHasFourDigitsAtLeast) {
  const struct {
    uint32_t pid;
    std::u16string part;
  } cases[] = {{0, u"psID_0000"}, {42, u"psID_0042"}, {9999, u"psID_9999"}, {123456, u"psID_123456"}};
  for (const auto& c : cases) EXPECT_EQ(c.part, baStagingProcessPart(c.pid)) << c.pid;
}

TEST_F(StagingTest, DirectoryIsMadePerProcessUnderTheOptionsBase) {
  std::u16string path;
  ASSERT_EQ(RC_OK, get(u"vss\\work", 0, &path));
  const std::u16string want = u"S:\\stage\\QLN\\" + baStagingProcessPart(host::currentProcessId()) + u"\\vss\\work";
  EXPECT_EQ(want, path);
  EXPECT_TRUE(fs::is_directory(stale(host::currentProcessId()) + "/vss/work"));
  // Asking again finds it made.
  std::u16string again;
  EXPECT_EQ(RC_OK, get(u"vss\\work", 0, &again));
  EXPECT_EQ(path, again);
}

TEST_F(StagingTest, ArgumentsAreChecked) {
  qsChar* out = nullptr;
  EXPECT_EQ(RC_INVALID_PARM, baGetStagingDirectory(nullptr, 0, &out));
  EXPECT_EQ(RC_INVALID_PARM, baGetStagingDirectory(u"x", 0, nullptr));
  qsChar held[] = u"held";
  out = held;
  EXPECT_EQ(RC_INVALID_PARM, baGetStagingDirectory(u"x", 0, &out));
  EXPECT_EQ(held, out);
}

// The name, the base and the process part together may have 1,024
// characters (room for 255 more within 1,279); one more fails before
// anything is made.
TEST_F(StagingTest, PathLengthLimit) {
  const size_t fixed = std::u16string(u"S:\\stage\\QLN\\").size() +
                       baStagingProcessPart(host::currentProcessId()).size();
  auto nameOf = [](size_t length) {
    std::u16string name;
    while (name.size() < length) {
      if (!name.empty()) name += u'\\';
      name += std::u16string(std::min<size_t>(100, length - name.size()), u'n');
    }
    return name;
  };
  std::u16string path;
  EXPECT_EQ(RC_FULL_NAME_TOO_LONG, get(nameOf(1024 - fixed + 1), 0, &path));
  EXPECT_FALSE(fs::exists(base_));
  EXPECT_EQ(RC_OK, get(nameOf(1024 - fixed), 0, &path));
  EXPECT_EQ(1024u + 1u, path.size());  // the separator before the name
}

TEST_F(StagingTest, CleanupRemovesOnlyStaleDirectoriesOfThisUserAndFollowsNoLink) {
  const uint32_t ended = endedPid();
  ASSERT_NE(0u, ended);
  TempDir outside;
  outside.write("precious/file", "keep me");
  outside.write("target", "keep me too");

  // A stale directory holding links to what lies outside.
  fs::create_directories(stale(ended) + "/qlnBrevantDir/sub");
  std::FILE* f = std::fopen((stale(ended) + "/qlnBrevantDir/sub/data").c_str(), "w");
  ASSERT_NE(nullptr, f);
  std::fclose(f);
  fs::create_symlink(outside.path() + "/precious", stale(ended) + "/dirlink");
  fs::create_symlink(outside.path() + "/target", stale(ended) + "/qlnBrevantDir/filelink");
  // The directory of a live process (the parent of this test).
  const uint32_t live = static_cast<uint32_t>(getppid());
  fs::create_directories(stale(live) + "/work");
  // A stale name that is a link to a directory outside: left alone.
  const uint32_t ended2 = ended - 1;
  ASSERT_FALSE(host::processRunning(ended2));
  fs::create_symlink(outside.path() + "/precious", stale(ended2));
  // Names that are no staging directory.
  fs::create_directories(base_ + "/psID_");
  fs::create_directories(base_ + "/psID_12x");
  fs::create_directories(base_ + "/other");

  std::u16string path;
  ASSERT_EQ(RC_OK, get(u"mine", 1, &path));

  EXPECT_FALSE(fs::exists(fs::symlink_status(stale(ended))));
  EXPECT_TRUE(fs::is_directory(stale(live) + "/work"));
  EXPECT_TRUE(fs::is_symlink(stale(ended2)));
  EXPECT_TRUE(fs::is_directory(base_ + "/psID_"));
  EXPECT_TRUE(fs::is_directory(base_ + "/psID_12x"));
  EXPECT_TRUE(fs::is_directory(base_ + "/other"));
  EXPECT_TRUE(fs::is_directory(stale(host::currentProcessId()) + "/mine"));
  EXPECT_EQ("keep me", outside.read("precious/file"));
  EXPECT_EQ("keep me too", outside.read("target"));

  // Another user's stale directory stays (only a privileged test can make one).
  if (geteuid() == 0) {
    fs::create_directories(stale(ended) + "/x");
    ASSERT_EQ(0, chown(stale(ended).c_str(), 4242, 4242));
    EXPECT_EQ(RC_OK, baCleanupStagingDirectory());
    EXPECT_TRUE(fs::is_directory(stale(ended) + "/x"));
  }
}

TEST_F(StagingTest, LingeringMountsNeedTheProductAndTheirFullName) {
  // Without the product nothing is ended.
  EXPECT_FALSE(baBrvSvc().installed());
  static std::vector<std::u16string> ended;
  ended.clear();
  baBrvServices brv;
  brv.installed = [] { return true; };
  brv.endOffloadMount = [](const qsChar* mp) {
    ended.push_back(mp);
    return 0;
  };
  baRegisterBrvServices(&brv);
  const std::string area = stale(12) + "/qlnBrevantDir";
  fs::create_directories(area + "/BrvPol_1/BrvVol_2/letters/BrvTS_3/E1");
  fs::create_directories(area + "/BrvPol_1/BrvVol_2/other/E2");   // no "letters" on the way
  fs::create_directories(area + "/BrvPol_1/BrvVol_2/letters/BrvTS_3/long");
  const std::u16string root = u"S:\\stage\\QLN\\psID_0012\\qlnBrevantDir\\";
  EXPECT_EQ(RC_OK, brvCleanupLingeringMounts(root.c_str()));
  EXPECT_EQ(std::vector<std::u16string>{root + u"BrvPol_1\\BrvVol_2\\letters\\BrvTS_3\\E1"}, ended);
  // A path outside a staging directory is not searched.
  ended.clear();
  EXPECT_EQ(RC_OK, brvCleanupLingeringMounts(u"S:\\stage\\qlnBrevantDir\\"));
  EXPECT_TRUE(ended.empty());
  baRegisterBrvServices(nullptr);
}

// "*" is answered without the server (the fixture's session has none);
// a real name is queried and fails on that session.
TEST_F(StagingTest, ServerPathCheckOfTheMatchAllWildcardAsksNothing) {
  fileSpec* spec = nullptr;
  ASSERT_EQ(BA_PATH_FOUND, baCheckServerPath(sess, BA_CHECK_BACKUP, &spec, nullptr, u"*"));
  ASSERT_NE(nullptr, spec);
  EXPECT_EQ(std::u16string(u"\\*"), spec->hl);
  EXPECT_EQ(0u, spec->fsID);
  fmDeleteFileSpec(spec);

  fileSpec* given = fmNewFileSpec(u"\\\\node\\c$", u"\\dir", u"\\f");
  given->fsID = 7;
  EXPECT_EQ(BA_PATH_QUERY_FAILED, baCheckServerPath(sess, BA_CHECK_BACKUP, &given, nullptr, u"\\\\node\\c$\\dir\\f"));
  given->fsID = 0;
  EXPECT_EQ(BA_PATH_FS_NOT_REGISTERED, baCheckServerPath(sess, BA_CHECK_ARCHIVE, &given, nullptr, u"x"));
  fmDeleteFileSpec(given);
}

}  // namespace
