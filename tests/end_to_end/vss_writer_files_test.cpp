// The files the VSS system writers own are left out of an ordinary
// incremental: the backup controller asks the shadow-copy stand-in for
// the writers' metadata before the operation, their single files go into
// the process's exclude cache, and the directory scans pass them over. An
// application writer's files, and every file on a machine without the
// service, are backed up as before.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "end_to_end/backup_end_to_end.h"
#include "fileio/volume/fs_state.h"
#include "host/com.h"
#include "host/volume_paths.h"
#include "support/fake_vss.h"
#include "support/vss_writer_fixture.h"
#include "vss/records/exclude_cache.h"

namespace qeltest {
namespace {

class VssWriterFilesEndToEnd : public BackupEndToEnd {
 protected:
  void SetUp() override {
    BackupEndToEnd::SetUp();
    // The exclude cache lives on the system drive.
    volumes_.setDrive(u'C', systemDrive_.path());
    liveObjects_ = host::comLiveObjects();
  }
  void TearDown() override {
    vssDeleteExcludeCache();
    if (started_) fioTermFsState();
    vss_.reset();
    EXPECT_EQ(liveObjects_, host::comLiveObjects()) << "COM objects left";
    BackupEndToEnd::TearDown();
  }
  // The shadow-copy service with one writer of one component owning the
  // files, and the file layer started on it.
  void withWriter(const std::u16string& name, host::VssUsageType usage,
                  std::vector<host::vssdoc::FileDesc> files) {
    vss_ = std::make_unique<FakeVss>(vssDir_.path());
    host::vssdoc::Writer w = FakeVss::writer(name, 20, usage);
    w.components[0].files = std::move(files);
    vss_->addWriter(w);
    startFileLayer();
  }
  void startFileLayer() {
    host::setVolumes(nullptr);
    ASSERT_EQ(fioInitFsState(), 0);
    started_ = true;
    host::setVolumes(&volumes_);
  }
  bool sent(const std::vector<std::string>& changes, const std::string& name) {
    for (const std::string& c : changes)
      if (c.find(name) != std::string::npos) return true;
    return false;
  }

  // An object of that name (the low-level name, "VERB hl ll").
  bool sentAs(const std::vector<std::string>& changes, const std::string& name) {
    for (const std::string& c : changes)
      if (c.size() > name.size() && c.compare(c.size() - name.size() - 1, std::string::npos, " " + name) == 0)
        return true;
    return false;
  }

  TempDir systemDrive_, vssDir_;
  std::unique_ptr<FakeVss> vss_;
  bool started_ = false;
  int64_t liveObjects_ = 0;
};

TEST_P(VssWriterFilesEndToEnd, AFileASystemWriterOwnsIsLeftOutOfAPlainIncremental) {
  sampleTree();
  write("docs/Writer.EDB", "owned by the writer");
  write("docs/writer.log", "beside it");
  // The writer names it in another case; a wildcarded name of it is no
  // single file and stays with the system-object backup.
  withWriter(u"NTDS", host::kVssUtBootableSystemState,
             {{u"Q:\\docs", u"writer.edb", false, u""}, {u"Q:\\src", u"*.c", false, u""}});
  ASSERT_EQ(incremental(), RC_OK);
  const std::vector<std::string> c = changes();
  EXPECT_FALSE(sent(c, "Writer.EDB")) << ::testing::PrintToString(c);
  EXPECT_TRUE(sent(c, "writer.log")) << ::testing::PrintToString(c);
  EXPECT_TRUE(sent(c, "a.txt"));
  EXPECT_TRUE(sent(c, "main.c"));
  EXPECT_EQ(totals_.failed, 0);
  // The writers were asked once, before the operation.
  const auto calls = vss_->service().callNames();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "GatherWriterMetadata"), 1);
}

TEST_P(VssWriterFilesEndToEnd, AnApplicationWritersFilesAndAMachineWithoutTheServiceBackUpAll) {
  sampleTree();
  write("docs/master.mdf", "the database");
  withWriter(u"SqlServerWriter", host::kVssUtUserData, {{u"Q:\\docs", u"master.mdf", false, u""}});
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_TRUE(sent(changes(), "master.mdf"));

  // Without the service the controller asks nothing.
  fioTermFsState();
  started_ = false;
  vss_.reset();
  write("docs/master.mdf", "the database, changed");
  startFileLayer();
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_TRUE(sent(changes(), "master.mdf"));
}

// The fixture's writers and their files on C:, the whole system drive
// backed up: what each writer names alone stays out, every pattern,
// tree and application writer's file goes.
TEST_P(VssWriterFilesEndToEnd, TheFixturesSystemDriveLeavesOutTheSingleFilesOfTheSystemWriters) {
  addFixtureFiles(systemDrive_.path());
  vss_ = std::make_unique<FakeVss>(vssDir_.path());
  std::u16string cVolume;
  ASSERT_EQ(host::volumeNameOf(u"C:\\", &cVolume), 0u);
  addFixtureWriters(*vss_, cVolume);
  startFileLayer();
  backupSpec s = baInitBackupSpec(fmNewFileSpec(u"C:", u"", u"\\*"), BA_REQ_INCREMENTAL);
  s.isEntireFilespace = 1;
  s.isSubdirsIncluded = 1;
  s.isWildcarded = 1;
  s.walkFlag = 1;
  s.objectType = BA_OBJ_FILESPACE;
  s.filesInTreeState = 1;
  ASSERT_EQ(run(&s), RC_OK);
  const std::vector<std::string> c = changes();
  // A single file of a system writer (through the volume's GUID for bcd),
  // of the test writer and of the writer of usage 4; the System Writer's
  // exclude.
  for (const char* name : {"ntoskrnl.exe", "pagefile.sys", "bcd", "svc.exe", "SAM", "t.dat", "o.dat"})
    EXPECT_FALSE(sentAs(c, name)) << name << ::testing::PrintToString(c);
  // Patterns ("*", "?"), trees, what no writer names, the application
  // writers' files and the skipped ASR writer's.
  for (const char* name : {"hal.dll", "ntdll1.dll", "ntdll12.dll", "notepad.exe", "arial.ttf", "old.fon",
                           "machine.inf", "disk.sys", "R000001.clb", "OBJECTS.DATA", "gpt.ini", "readme.txt",
                           "E00.chk", "priv1.edb", "master.mdf", "msdb.mdf", "asr.sif"})
    EXPECT_TRUE(sentAs(c, name)) << name << ::testing::PrintToString(c);
  EXPECT_EQ(totals_.failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Utf8Names, VssWriterFilesEndToEnd, ::testing::Values(true));

}  // namespace
}  // namespace qeltest
