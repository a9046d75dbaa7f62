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
#include "support/fake_vss.h"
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

INSTANTIATE_TEST_SUITE_P(Utf8Names, VssWriterFilesEndToEnd, ::testing::Values(true));

}  // namespace
}  // namespace qeltest
