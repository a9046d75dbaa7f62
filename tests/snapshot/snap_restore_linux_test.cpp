// The restore from a local snapshot backup taken by the Linux snapshot
// plug-in, as root, of a btrfs subvolume on a loop device of the test's own
// (skipped with the reason elsewhere). The plug-in's snapshots are not a
// storage system's: they cannot be reverted, so the restore copies the
// snapshot's files back, reading them from the snapshot the plug-in made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/util/client_util.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "diskmap/lpm_manager.h"
#include "fileio/names/file_spec.h"
#include "host/file_system.h"
#include "host/host_root.h"
#include "host/process.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/policy_set.h"
#include "platform/pi_registry.h"
#include "restore/rest_obj.h"
#include "restore/restore_controller.h"
#include "restore/restore_spec.h"
#include "session/core/sess.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_policy_names.h"
#include "session/verbs/cu_psqry.h"
#include "snapshot/pi_snapshot.h"
#include "snapshot/snap_restore.h"
#include "snapshot/snap_vol_list.h"
#include "standin_server/standin_fixture.h"
#include "support/loop_device.h"
#include "support/plugin_dir.h"
#include "support/thread_manager_env.h"

namespace {

int goOn(int, RestStatusInfo*, void*, int, uint32_t, uint32_t, double, int) { return RS_ANSWER_GO_ON; }
int ignoreStatus(int, void*, DccTaskletStatus*) { return 140; }

bool haveTool(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
    if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
  return false;
}
bool run(const std::vector<std::string>& argv) {
  int status = -1;
  std::string err;
  return host::runProcess(argv, &status, &err) == 0 && status == 0;
}

class LinuxSnapRestore : public qeltest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "a btrfs volume on a loop device needs root";
    if (!haveTool("mkfs.btrfs") || !haveTool("btrfs")) GTEST_SKIP() << "btrfs-progs is not installed";
    if (!sandbox_.unavailable().empty()) GTEST_SKIP() << sandbox_.unavailable();
    ASSERT_TRUE(threads_.ok());
    qeltest::makeImage(image_.file("btrfs.img"), 256ull << 20);
    const std::string device = sandbox_.attach(image_.file("btrfs.img"));
    ASSERT_FALSE(device.empty());
    ASSERT_TRUE(run({"mkfs.btrfs", "-q", "-f", device}));
    mnt_ = image_.file("mnt");
    std::filesystem::create_directories(mnt_);
    if (!run({"mount", "-t", "btrfs", device, mnt_})) GTEST_SKIP() << "the kernel does not mount btrfs";
    mounted_ = true;
    volume_ = mnt_ + "/vol";
    ASSERT_TRUE(run({"btrfs", "subvolume", "create", volume_}));
    std::filesystem::create_directories(mnt_ + "/snaps");
    ASSERT_EQ(0u, host::makeDirs(image_.file("q"), 0700));

    qsSetClientUtil(&util_);
    psqSetSessionServices(sessPolicySetServices());
    cuRegisterInsertServices(cuPolicySetNameServices());
    volumes_.setDrive(u'C', "/");
    volumes_.setDrive(u'Q', image_.file("q"));
    volumes_.setDrive(u'D', volume_);
    host::setVolumes(&volumes_);
    configure("node NODE1 secret\n");
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
    lpm_ = std::make_unique<CLocalPolicyManager>();
    ASSERT_EQ(0, lpm_->lpmInitialize(LPM_POLICY_VERSION_BASED, LPM_METADATA_ON_SERVER, APP_FSSNAP, u"Q:\\snapdata",
                                     nullptr, nullptr, nullptr));
    restObj_ = rsNewRestObj(sess, 0, goOn, nullptr);
    ASSERT_NE(restObj_, nullptr);
    restObj_->controller = &controller_;
    restObj_->globalData = &global_;
    global_.replaceFile = RS_REPLACE_YES;
    global_.openKind = rsOpenKindFor(RS_REPLACE_YES);
    PiLoadPlugins();
  }
  void TearDown() override {
    if (spec_ != nullptr) rsFreeSpecExtras(spec_);
    if (restObj_ != nullptr) rsFreeRestObj(restObj_);
    lpm_.reset();
    if (snap_ != nullptr) {
      EXPECT_EQ(0, snap_->shutdownSnapshot(0, 1, 0));
      delete snap_;
    }
    PiTerminateAll();
    host::setVolumes(nullptr);
    cuResetInsertServices();
    psqSetSessionServices(nullptr);
    qsSetClientUtil(nullptr);
    StandInTest::TearDown();
    if (mounted_) qeltest::LoopSandbox::unmountUnder(mnt_);
  }
  void put(const std::string& rel, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(volume_ + "/" + rel).parent_path());
    ASSERT_EQ(0u, host::replaceFileContents(volume_ + "/" + rel, bytes)) << rel;
  }
  static std::string read(const std::string& path) {
    std::string bytes;
    return host::readFile(path, &bytes) == 0 ? bytes : std::string("<absent>");
  }

  // The snapshot of the subvolume through the plug-in, as a backup's start
  // sequence takes it; the directory it is read through.
  std::string takeSnapshot() {
    PiRegistry* reg = PiGetRegistry();
    if (reg == nullptr || reg->entries == nullptr) return "";
    snap_ = new DccPISnapshot;
    if (snap_->initPlugin(reg->entries->handle, nullptr, nullptr) != 0) return "";
    if (snap_->setStatusCallback(ignoreStatus) != 0) return "";
    std::u16string volume = host::toUtf16(volume_), location = host::toUtf16(mnt_ + "/snaps");
    qlnSnapVolumeList_t node{};
    node.srcVolName = volume.data();
    snapOptions_t options{};
    options.version = 2;
    options.snapshotType = 8;
    options.cacheLocation = location.data();
    uint32_t handle = 0;
    if (snap_->initializeSnapshot(&node, &options, &handle) != 0) return "";
    auto info = std::make_unique<snapStartInfo_t>();
    snap_->lock();
    int rc = snap_->preStartSnapshot(0, info.get());
    if (rc == 0) rc = snap_->startSnapshot(0, info.get());
    if (rc == 0) rc = snap_->postStartSnapshot(0, info.get());
    snap_->unlock();
    DccPISnapshotHandleCompare cmp;
    auto* c = static_cast<snapControl_t*>(snap_->findControl(&handle, &cmp));
    if (rc != 0 || c == nullptr || c->virtualVolume == nullptr) return "";
    return host::toUtf8(c->virtualVolume);
  }

  qeltest::LoopSandbox sandbox_;
  qeltest::TempDir image_;
  std::string mnt_, volume_;
  bool mounted_ = false;
  qeltest::ThreadManagerEnv threads_;
  // The registry holds the Linux plug-in only; the client's settings, read
  // after it, look for plug-ins there.
  qeltest::PluginDir plugins_{std::vector<std::string>{}};
  int added_ = (plugins_.addBuilt(QEL_LINUXSNAP_PLUGIN), 0);
  ClientUtil util_;
  host::VolumeTable volumes_;
  std::unique_ptr<CLocalPolicyManager> lpm_;
  DccPISnapshot* snap_ = nullptr;
  DccRestoreController controller_;
  DccRestoreGlobalData global_;
  RestObj* restObj_ = nullptr;
  RestoreSpec* spec_ = nullptr;
};

TEST_F(LinuxSnapRestore, ItsSnapshotsFilesAreCopiedBackFromThePluginsSnapshot) {
  put("data/a.txt", "alpha");
  put("data/sub/b.bin", std::string(700000, 'b'));
  const std::string snapshot = takeSnapshot();
  ASSERT_EQ(snapshot.rfind(mnt_ + "/snaps/", 0), 0u) << "the plug-in took no snapshot: " << snapshot;
  volumes_.setDrive(u'S', snapshot);
  // The local backup: D: and its snapshot S:, provider 2 as the plug-in
  // publishes it.
  auto* n = static_cast<qlnSnapVolumeList_t*>(MEM_CALLOC(1, sizeof(qlnSnapVolumeList_t)));
  n->srcVolName = StrDup(u"D:");
  n->tgtVolName = StrDup(u"S:");
  n->snapshotName = StrDup(u"QLN1");
  n->snapType = 2;
  fileSpec* dc = fmNewFileSpec(u"D:", u"\\", u"\\dc");
  uint64_t leaders[2] = {};
  ASSERT_EQ(0, lpm_->lpmRegisterBackup(sess, dc, LPM_DEST_LOCAL, nullptr, nullptr, n, leaders));
  fmDeleteFileSpec(dc);
  FreeSnapList(n, 1);
  put("data/a.txt", "changed after the snapshot");
  std::filesystem::remove(volume_ + "/data/sub/b.bin");
  put("data/c.txt", "new");

  spec_ = new_RestoreSpec(-1);
  fileSpec* src = fmNewFileSpec(u"D:", u"\\data", u"\\*");
  ASSERT_EQ(0, rsInitSpec(spec_, sess, src, nullptr, RS_FUNC_RESTORE, 1));
  fmDeleteFileSpec(src);
  spec_->subDirs = 1;
  spec_->snapKind = 1;
  spec_->lpm = lpm_.get();
  spec_->msgName = const_cast<qsChar*>(u"D:\\data\\*");
  ASSERT_EQ(0, rpPreprocessLocalRest(restObj_, spec_));
  EXPECT_EQ(spec_->bLocalFileCopy, 1u) << "the plug-in's snapshot cannot be reverted";
  qsLinkedList* requests = qsListCreate(nullptr, 0);
  requests->addLast(requests, spec_);
  int restored = -1;
  EXPECT_EQ(0, rpProcessLocalSnapRequests(restObj_, requests, &restored));
  qsListDestroy(requests);
  EXPECT_EQ(restored, 0) << "no volume was reverted";
  EXPECT_EQ(read(volume_ + "/data/a.txt"), "alpha");
  EXPECT_EQ(read(volume_ + "/data/sub/b.bin"), std::string(700000, 'b'));
  EXPECT_EQ(read(volume_ + "/data/c.txt"), "new");
  EXPECT_EQ(read(snapshot + "/data/a.txt"), "alpha") << "the snapshot is only read";
}

}  // namespace
