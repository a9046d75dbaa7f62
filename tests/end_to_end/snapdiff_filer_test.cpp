// Snapshot-difference backups of a NAS filer volume as a user runs them:
// the backup controller against the stand-in over TCP, the snapshot
// plug-in (tests/support/plugins/fake_snapshot_plugin.cpp) playing the
// filer through support/fake_snapdiff_filer.h, the change database the
// client's own. File space Q: is the filer's volume /vol/vol1 mounted over
// NFS; each snapshot the filer takes is a copy of the volume below its
// "~snapshot" directory, where the backup reads it.
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "comm/crypt/pswd_store.h"
#include "common/util/client_util.h"
#include "end_to_end/backup_end_to_end.h"
#include "operation/inventory/corr_client_table.h"
#include "operation/inventory/sess_fs_tables.h"
#include "platform/pi_registry.h"
#include "platform/pi_snapshot_format.h"
#include "snapshot/snapdiff_db_format.h"
#include "snapshot/nas_volume_info.h"
#include "snapshot/snapdiff_nas.h"
#include "support/fake_snapdiff_filer.h"
#include "support/plugin_dir.h"

namespace qeltest {
namespace {

namespace fs = std::filesystem;

using Hook = int16_t (*)(uint32_t, uint32_t, void*, void*);

class SnapDiffFilerEndToEnd : public BackupEndToEnd {
 protected:
  void SetUp() override {
    // The plug-in publishes the NAS provider at the hardware's stack
    // position, and is found before the test's volume table stands in for
    // the machine's.
    setenv("QEL_FAKESNAP_PROVIDER", "4", 1);
    setenv("QEL_FAKESNAP_STACK", "3", 1);
    qsSetClientUtil(&util_);
    PiTerminateAll();
    PiLoadPlugins();
    BackupEndToEnd::SetUp();
    ASSERT_NE(PiGetRegistry(), nullptr);
    ASSERT_NE(PiGetRegistry()->entries, nullptr);
    void* m = PiGetRegistry()->entries->module;
    reset_ = reinterpret_cast<void (*)()>(dlsym(m, "fakeSnapReset"));
    setHook_ = reinterpret_cast<void (*)(Hook)>(dlsym(m, "fakeSnapActionHook"));
    script_ = reinterpret_cast<void (*)(const char*, const char*)>(dlsym(m, "fakeSnapScript"));
    ASSERT_NE(reset_, nullptr);
    ASSERT_NE(script_, nullptr);
    ASSERT_NE(setHook_, nullptr);
    reset_();
    current() = this;
    setHook_(hook);
    // The filer's change databases are made on a drive of their own.
    volumes_.setDrive(u'Z', dbs_.path());
    filer_.dbDir = "Z:";
    // Q: on the filer, and the filer's password stored.
    int rc = 0;
    ctClientObject* client = ctSessionClientTable(sess, &rc);
    ASSERT_NE(client, nullptr);
    fileSpec* probe = fmNewFileSpec(u"Q:", u"", u"");
    ASSERT_EQ(0, client->ctGetEntry(probe, &local_));
    fmDeleteFileSpec(probe);
    ASSERT_NE(local_, nullptr);
    local_->remote = 1;
    local_->fsKind = NS_MOUNT_NFS;
    ASSERT_EQ(0, client->ctSetRemoteServer(local_, u"filer1"));
    ASSERT_EQ(0, client->ctSetNasVolume(local_, u"/vol/vol1"));
    ASSERT_EQ(0, client->ctSetNasExportedPath(local_, u"/vol/vol1"));
    ASSERT_EQ(0, pswdFSetOtherPswd(sess, u"FILER1", u"root", "filer-secret", PSWD_KIND_FILER));
  }
  void TearDown() override {
    if (setHook_ != nullptr) setHook_(nullptr);
    current() = nullptr;
    if (reset_ != nullptr) reset_();
    if (sess != nullptr) ctDropSessionTables(sess);
    BackupEndToEnd::TearDown();
    PiTerminateAll();
    qsSetClientUtil(nullptr);
    unsetenv("QEL_FAKESNAP_PROVIDER");
    unsetenv("QEL_FAKESNAP_STACK");
  }

  // The filer's answer; a snapshot taken is the volume copied below
  // "~snapshot" under its name, then the test's afterSnapshot runs.
  static int16_t hook(uint32_t handle, uint32_t type, void* input, void* output) {
    SnapDiffFilerEndToEnd* t = current();
    const int16_t rc = FakeSnapdiffFiler::hook(handle, type, input, output);
    if (rc == 0 && (type == SNAP_ACTION_BASE_SNAPSHOT || type == SNAP_ACTION_SNAPDIFF)) {
      const fs::path root = t->localPath();
      const fs::path snap = root / "~snapshot" / host::toUtf8(t->filer_.lastSnapshot);
      fs::create_directories(snap);
      for (const fs::directory_entry& e : fs::directory_iterator(root))
        if (e.path().filename() != "~snapshot")
          fs::copy(e.path(), snap / e.path().filename(), fs::copy_options::recursive);
      if (t->afterSnapshot) t->afterSnapshot();
    }
    return rc;
  }
  static SnapDiffFilerEndToEnd*& current() {
    static SnapDiffFilerEndToEnd* c = nullptr;
    return c;
  }

  // The server keeps the names of this file space (its file system keeps
  // case) as they are spelled, in its order.
  static std::vector<std::string> onServer(std::vector<std::string> changes) {
    std::sort(changes.begin(), changes.end());
    return changes;
  }

  FakeSnapdiffFiler filer_;
  std::function<void()> afterSnapshot;
  clientCorrEntry* local_ = nullptr;
  void (*script_)(const char*, const char*) = nullptr;

 private:
  ClientUtil util_;
  PluginDir plugins_{{"pi_fakesnap"}};
  TempDir dbs_;
  void (*reset_)() = nullptr;
  void (*setHook_)(Hook) = nullptr;
};

TEST_P(SnapDiffFilerEndToEnd, TheFirstBackupMakesTheBaseAndWalksItTheNextSendsTheDifference) {
  sampleTree();
  // What the backup reads is the snapshot: a file gone from the volume
  // once the base was taken is still sent.
  afterSnapshot = [this] { remove("top.txt"); };
  ASSERT_EQ(snapDiff(), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  EXPECT_EQ((std::vector<uint32_t>{SNAP_ACTION_CONNECT_FILER, SNAP_ACTION_BASE_SNAPSHOT}), filer_.actions);
  EXPECT_EQ(u"/vol/vol1", filer_.volume);
  EXPECT_EQ(u"filer-secret", filer_.password);
  // The whole file space by a normal walk, under its own names.
  EXPECT_EQ(changes(), onServer({
                           "BackIns \\ ",
                           "BackIns \\ docs",
                           "BackIns \\ src",
                           "BackIns \\ top.txt",
                           "BackIns \\docs\\ a.txt",
                           "BackIns \\docs\\ old",
                           "BackIns \\docs\\old\\ b.txt",
                           "BackIns \\src\\ main.c",
                       }));

  // The next backup, by a client that knows only what the server holds:
  // the difference from that base, and only what it lists.
  ASSERT_EQ(0, ctReloadSessionServerTable(sess));
  afterSnapshot = nullptr;
  filer_.actions.clear();
  write("top.txt", "top, again");
  write("docs/new.txt", "new");
  write("docs/a.txt", "alpha, changed but not in the difference");
  remove("src/main.c");
  filer_.changes = {{u"\\docs\\new.txt", {SNAPDIFF_CREATED, 1, 10, 11, 0}},
                    {u"\\top.txt", {SNAPDIFF_MODIFIED, 1, 12, 13, 0}},
                    {u"\\src\\main.c", {SNAPDIFF_DELETED, 1, 14, 15, 0}}};
  ASSERT_EQ(snapDiff(), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  EXPECT_EQ((std::vector<uint32_t>{SNAP_ACTION_CONNECT_FILER, SNAP_ACTION_SNAPDIFF}), filer_.actions);
  EXPECT_EQ(u"QLN_base_1", filer_.base);
  EXPECT_EQ(changes(), onServer({
                           "BackDel \\src\\ main.c",
                           "BackIns \\ top.txt",
                           "BackIns \\docs\\ new.txt",
                       }));

  // The one after it takes its difference from the snapshot just read.
  ASSERT_EQ(0, ctReloadSessionServerTable(sess));
  filer_.changes = {};
  ASSERT_EQ(snapDiff(), RC_OK);
  EXPECT_EQ(u"QLN_diff_2", filer_.base);
  EXPECT_EQ(changes(), std::vector<std::string>{});
}

// A difference whose objects do not all reach the server leaves the base
// where it was, in the client and on the server: the next difference
// lists again what this one missed.
TEST_P(SnapDiffFilerEndToEnd, AFailedDifferenceKeepsTheBaseForTheNext) {
  sampleTree();
  ASSERT_EQ(snapDiff(), RC_OK);  // the base
  changes();
  for (bool fromServer : {false, true}) {
    const std::u16string base = filer_.lastSnapshot;
    write("docs/new.txt", fromServer ? "newer" : "new");
    filer_.changes = {{u"\\docs\\new.txt", {SNAPDIFF_MODIFIED, 1, 10, 11, 0}},
                      {u"\\gone.txt", {SNAPDIFF_CREATED, 1, 12, 13, 0}}};  // not in the snapshot
    snapDiff();
    EXPECT_EQ(totals_.failed, 1) << fromServer;
    changes();
    if (fromServer) {
      ASSERT_EQ(0, ctReloadSessionServerTable(sess));
    }
    filer_.changes = {{u"\\docs\\new.txt", {SNAPDIFF_MODIFIED, 1, 10, 11, 0}}};
    ASSERT_EQ(snapDiff(), RC_OK) << fromServer;
    EXPECT_EQ(base, filer_.base) << fromServer;
    EXPECT_EQ(changes(), onServer({"BackIns \\docs\\ new.txt"})) << fromServer;
  }
}

// A refused snapshot difference sends nothing and is a failure of the
// operation, the reason reaching the front end: a filer too old for it,
// found when the producer connects to it.
TEST_P(SnapDiffFilerEndToEnd, AFilerTooOldIsRefusedNothingSentAndTheBackupFails) {
  sampleTree();
  ASSERT_EQ(snapDiff(), RC_OK);  // the base
  changes();
  filer_.actions.clear();
  filer_.ontapMajor = 7;
  filer_.ontapMinor = 2;
  write("docs/new.txt", "new");
  filer_.changes = {{u"\\docs\\new.txt", {SNAPDIFF_CREATED, 1, 10, 11, 0}}};
  EXPECT_EQ(snapDiff(), -1);
  EXPECT_EQ(totals_.failed, 1);
  EXPECT_EQ(totals_.snapDiffError, std::u16string(SNAPDIFF_REASON_FILER_VERSION));
  EXPECT_EQ((std::vector<uint32_t>{SNAP_ACTION_CONNECT_FILER}), filer_.actions);
  EXPECT_EQ(changes(), std::vector<std::string>{});
}

// File spaces that are not whole filer volumes are refused when the
// request is prepared, the reason given back to the front end; the
// request still fails on its producer, with nothing sent and no snapshot
// taken.
TEST_P(SnapDiffFilerEndToEnd, AFileSpaceThatIsNoWholeFilerVolumeIsRefused) {
  sampleTree();
  int rc = 0;
  ctClientObject* client = ctSessionClientTable(sess, &rc);
  const struct {
    const char* name;
    uint32_t remote;
    const char16_t* exported;
    const char* pluginSetUp;  // the plug-in's answers to its set-up
    const char16_t* reason;
  } cases[] = {
      {"a local file system", 0, u"/vol/vol1", "", SNAPDIFF_REASON_NOT_SUPPORTED},
      {"a qtree of the volume", 1, u"/vol/vol1/qt", "", SNAPDIFF_REASON_QTREE},
      {"a vFiler's volume", 1, u"/vol/vol1", "38", SNAPDIFF_REASON_VFILER},  // 683 for the client
  };
  for (const auto& c : cases) {
    local_->remote = c.remote;
    ASSERT_EQ(0, client->ctSetNasExportedPath(local_, c.exported));
    script_("piSnapshotInit", c.pluginSetUp);
    filer_.actions.clear();
    std::u16string reason;
    EXPECT_EQ(snapDiff(&reason), -1) << c.name;
    EXPECT_EQ(reason, std::u16string(c.reason)) << c.name;
    EXPECT_EQ(totals_.failed, 1) << c.name;
    EXPECT_TRUE(filer_.actions.empty()) << c.name;
    EXPECT_EQ(changes(), std::vector<std::string>{}) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Utf8Names, SnapDiffFilerEndToEnd, ::testing::Values(true));

}  // namespace
}  // namespace qeltest
