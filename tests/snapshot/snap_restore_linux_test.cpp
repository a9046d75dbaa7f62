// The restore from a local snapshot backup taken by the Linux snapshot
// plug-in, as root, of a btrfs subvolume and of an LVM thin volume on loop
// devices of the test's own (each skipped with the reason elsewhere). The
// restore reverts the volume through the plug-in, or copies the snapshot's
// files back when the request asks for that. A failing tool step is played
// by a stand-in bound over the system's tool in the test's own mount
// namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/util/client_util.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "diskmap/lpm_manager.h"
#include "fileio/names/file_spec.h"
#include "host/file_system.h"
#include "host/host_root.h"
#include "host/process.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/policy_set.h"
#include "platform/pi_registry.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_controller.h"
#include "restore/list/restore_spec.h"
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

// The restore's part of a test: the stand-in, the policy manager, the
// restore object and the Linux plug-in; the volume (mounted, drive D:) is
// the subclass's.
class LinuxSnapRestore : public qeltest::StandInTest {
 protected:
  // Makes the volume: "" once it is there, else why it cannot be (skip).
  virtual std::string makeVolume() = 0;

  void SetUp() override {
    StandInTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "a volume on a loop device needs root";
    if (!sandbox_.unavailable().empty()) GTEST_SKIP() << sandbox_.unavailable();
    ASSERT_TRUE(threads_.ok());
    const std::string why = makeVolume();
    if (HasFatalFailure()) return;
    if (!why.empty()) GTEST_SKIP() << why;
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
    for (auto it = standIns_.rbegin(); it != standIns_.rend(); ++it) EXPECT_TRUE(run({"umount", *it})) << *it;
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
    removeVolume();
  }
  // Takes the volume apart again (also after a failed set-up).
  virtual void removeVolume() = 0;

  void put(const std::string& rel, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(volume_ + "/" + rel).parent_path());
    ASSERT_EQ(0u, host::replaceFileContents(volume_ + "/" + rel, bytes)) << rel;
  }
  static std::string read(const std::string& path) {
    std::string bytes;
    return host::readFile(path, &bytes) == 0 ? bytes : std::string("<absent>");
  }
  // Whether a file system is mounted at dir.
  static bool mountedAt(const std::string& dir) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string id, parent, dev, root, point;
      words >> id >> parent >> dev >> root >> point;
      if (point == dir) return true;
    }
    return false;
  }

  // The snapshot of the volume through the plug-in, as a backup's start
  // sequence takes it: the directory it is read through and (name) the
  // name the plug-in gave it.
  std::string takeSnapshot(const std::string& location, std::string* name) {
    PiRegistry* reg = PiGetRegistry();
    if (reg == nullptr || reg->entries == nullptr) return "";
    snap_ = new DccPISnapshot;
    if (snap_->initPlugin(reg->entries->handle, nullptr, nullptr) != 0) return "";
    if (snap_->setStatusCallback(ignoreStatus) != 0) return "";
    std::u16string volume = host::toUtf16(volume_), where = host::toUtf16(location);
    qlnSnapVolumeList_t node{};
    node.srcVolName = volume.data();
    snapOptions_t options{};
    options.version = 2;
    options.snapshotType = 8;
    options.cacheLocation = where.data();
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
    if (rc != 0 || c == nullptr || c->virtualVolume == nullptr || c->name2 == nullptr) return "";
    *name = host::toUtf8(c->name2);
    return host::toUtf8(c->virtualVolume);
  }

  // The local backup of D: read through snapshot (drive S:), registered
  // with the policy manager under the plug-in's provider code (2) and the
  // snapshot's name.
  void registerBackup(const std::string& snapshot, const std::string& name) {
    volumes_.setDrive(u'S', snapshot);
    auto* n = static_cast<qlnSnapVolumeList_t*>(MEM_CALLOC(1, sizeof(qlnSnapVolumeList_t)));
    n->srcVolName = StrDup(u"D:");
    n->tgtVolName = StrDup(u"S:");
    n->snapshotName = StrDup(host::toUtf16(name).c_str());
    n->snapType = 2;
    fileSpec* dc = fmNewFileSpec(u"D:", u"\\", u"\\dc");
    uint64_t leaders[2] = {};
    ASSERT_EQ(0, lpm_->lpmRegisterBackup(sess, dc, LPM_DEST_LOCAL, nullptr, nullptr, n, leaders));
    fmDeleteFileSpec(dc);
    FreeSnapList(n, 1);
  }

  // The files of the volume before the snapshot, and their changes after.
  void fill() {
    put("data/a.txt", "alpha");
    put("data/sub/b.bin", std::string(700000, 'b'));
  }
  void change() {
    put("data/a.txt", "changed after the snapshot");
    std::filesystem::remove(volume_ + "/data/sub/b.bin");
    put("data/c.txt", "new");
  }

  // The volume filled, its snapshot taken (kept under location) and
  // registered as a local backup, the volume changed and the request of a
  // revert prepared: the directory the snapshot is read through.
  std::string backedUpAndChanged(const std::string& location) {
    fill();
    ::sync();
    std::string name;
    const std::string snapshot = takeSnapshot(location, &name);
    EXPECT_FALSE(snapshot.empty()) << "the plug-in took no snapshot";
    if (snapshot.empty()) return "";
    registerBackup(snapshot, name);
    change();
    prepare(false);
    EXPECT_EQ(spec_->bLocalFileCopy, 0u) << "the plug-in publishes the revert";
    return snapshot;
  }

  // The request of D:\data\* with its subdirectories, prepared as a
  // consumer prepares it (fileCopy: the request asks for the file copy).
  void prepare(bool fileCopy) {
    spec_ = new_RestoreSpec(-1);
    fileSpec* src = fmNewFileSpec(u"D:", u"\\data", u"\\*");
    ASSERT_EQ(0, rsInitSpec(spec_, sess, src, nullptr, RS_FUNC_RESTORE, 1));
    fmDeleteFileSpec(src);
    spec_->subDirs = 1;
    spec_->snapKind = 1;
    spec_->lpm = lpm_.get();
    spec_->msgName = const_cast<qsChar*>(u"D:\\data\\*");
    spec_->bLocalFileCopy = fileCopy ? 1 : 0;
    ASSERT_EQ(0, rpPreprocessLocalRest(restObj_, spec_));
  }
  // The consumer's end of the group: the requests restored. The result.
  int restore(int* restored) {
    uint8_t one = 1;
    controller_.snapRestoreState().compare_exchange_strong(one, 2);
    qsLinkedList* requests = qsListCreate(nullptr, 0);
    requests->addLast(requests, spec_);
    const int rc = rpProcessLocalSnapRequests(restObj_, requests, restored);
    qsListDestroy(requests);
    return rc;
  }

  // Binds a stand-in over the system's tool (in the test's own mount
  // namespace) that refuses the first call with the argument word and
  // hands every other call to a copy of the real tool.
  void refuseStep(const std::string& tool, const std::string& word) {
    const std::string base = std::filesystem::path(tool).filename().string();
    const std::string real = image_.file("real-" + base), standIn = image_.file("standin-" + base);
    std::filesystem::copy_file(tool, real, std::filesystem::copy_options::overwrite_existing);
    const std::string mark = image_.file("refused-" + base);
    ASSERT_EQ(0u, host::replaceFileContents(standIn, "#!/bin/sh\nfor a in \"$@\"; do\n  if [ \"$a\" = \"" + word +
                                                         "\" ] && [ ! -e " + mark + " ]; then\n    : > " + mark +
                                                         "\n    echo \"stand-in: " + word +
                                                         " refused\" >&2\n    exit 1\n  fi\ndone\nexec " + real +
                                                         " \"$@\"\n"));
    std::filesystem::permissions(standIn, std::filesystem::perms::owner_all);
    ASSERT_TRUE(run({"mount", "--bind", standIn, tool})) << tool;
    standIns_.push_back(tool);
  }
  bool refused(const std::string& tool) {
    return std::filesystem::exists(image_.file("refused-" + std::filesystem::path(tool).filename().string()));
  }

  qeltest::LoopSandbox sandbox_;
  qeltest::TempDir image_;
  std::string mnt_, volume_;
  std::vector<std::string> standIns_;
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

// A btrfs file system mounted at mnt_, the volume its subvolume "vol".
class LinuxSnapRestoreBtrfs : public LinuxSnapRestore {
 protected:
  std::string makeVolume() override {
    if (!haveTool("mkfs.btrfs") || !haveTool("btrfs")) return "btrfs-progs is not installed";
    qeltest::makeImage(image_.file("btrfs.img"), 256ull << 20);
    const std::string device = sandbox_.attach(image_.file("btrfs.img"));
    if (device.empty() || !run({"mkfs.btrfs", "-q", "-f", device})) {
      ADD_FAILURE() << "no btrfs on a loop device";
      return "";
    }
    mnt_ = image_.file("mnt");
    std::filesystem::create_directories(mnt_);
    if (!run({"mount", "-t", "btrfs", device, mnt_})) return "the kernel does not mount btrfs";
    mounted_ = true;
    volume_ = mnt_ + "/vol";
    EXPECT_TRUE(run({"btrfs", "subvolume", "create", volume_}));
    std::filesystem::create_directories(mnt_ + "/snaps");
    return "";
  }
  void removeVolume() override {
    if (mounted_) qeltest::LoopSandbox::unmountUnder(mnt_);
  }
  // The names beside the volume that a revert made ("" when none).
  std::string revertLeftovers() {
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator(mnt_))
      if (e.path().filename().string().rfind(".qelrevert-", 0) == 0) names += e.path().filename().string() + " ";
    return names;
  }
  void revertFailing(const std::string& step, const std::string& content, bool oldLeft);
  bool mounted_ = false;
};

TEST_F(LinuxSnapRestoreBtrfs, FilesAreCopiedBackFromThePluginsSnapshotWhenTheRequestAsks) {
  fill();
  std::string name;
  const std::string snapshot = takeSnapshot(mnt_ + "/snaps", &name);
  ASSERT_EQ(snapshot.rfind(mnt_ + "/snaps/", 0), 0u) << "the plug-in took no snapshot: " << snapshot;
  registerBackup(snapshot, name);
  change();
  prepare(true);
  EXPECT_EQ(spec_->bLocalFileCopy, 1u);
  int restored = -1;
  EXPECT_EQ(0, restore(&restored));
  EXPECT_EQ(restored, 0) << "no volume was reverted";
  EXPECT_EQ(read(volume_ + "/data/a.txt"), "alpha");
  EXPECT_EQ(read(volume_ + "/data/sub/b.bin"), std::string(700000, 'b'));
  EXPECT_EQ(read(volume_ + "/data/c.txt"), "new") << "a file copy leaves files the snapshot lacks";
  EXPECT_EQ(read(snapshot + "/data/a.txt"), "alpha") << "the snapshot is only read";
}

TEST_F(LinuxSnapRestoreBtrfs, TheSubvolumeIsRevertedThroughThePluginAndTheSnapshotKept) {
  const std::string snapshot = backedUpAndChanged(mnt_ + "/snaps");
  ASSERT_EQ(snapshot.rfind(mnt_ + "/snaps/", 0), 0u) << snapshot;
  int restored = -1;
  EXPECT_EQ(0, restore(&restored));
  EXPECT_EQ(restored, 1);
  EXPECT_EQ(controller_.snapRestoreState().load(), 5);
  EXPECT_TRUE(mountedAt(mnt_));
  EXPECT_EQ(read(volume_ + "/data/a.txt"), "alpha");
  EXPECT_EQ(read(volume_ + "/data/sub/b.bin"), std::string(700000, 'b'));
  EXPECT_EQ(read(volume_ + "/data/c.txt"), "<absent>") << "the volume holds the snapshot's content alone";
  put("data/d.txt", "the reverted volume is writable");
  EXPECT_EQ(read(snapshot + "/data/a.txt"), "alpha") << "the snapshot stays";
  EXPECT_EQ(read(snapshot + "/data/d.txt"), "<absent>");
  EXPECT_EQ(revertLeftovers(), "") << "the old content is deleted";
}

// A revert whose tool step fails leaves the volume mounted with its old
// content (the copy of the snapshot fails) or, when only the old content
// cannot be deleted, with the snapshot's; the restore reports the failure.
void LinuxSnapRestoreBtrfs::revertFailing(const std::string& step, const std::string& content, bool oldLeft) {
  const std::string snapshot = backedUpAndChanged(mnt_ + "/snaps");
  ASSERT_EQ(snapshot.rfind(mnt_ + "/snaps/", 0), 0u) << snapshot;
  refuseStep("/usr/bin/btrfs", step);
  int restored = -1;
  EXPECT_EQ(RC_SNAP_RESTORE_FAILED, restore(&restored));
  EXPECT_EQ(restored, 0);
  EXPECT_EQ(controller_.snapRestoreState().load(), 3) << "the restore stops where the revert failed";
  EXPECT_TRUE(mountedAt(mnt_));
  EXPECT_EQ(read(volume_ + "/data/a.txt"), content);
  EXPECT_EQ(read(snapshot + "/data/a.txt"), "alpha") << "the snapshot stays";
  EXPECT_EQ(revertLeftovers().empty(), !oldLeft) << revertLeftovers();
  EXPECT_TRUE(refused("/usr/bin/btrfs")) << "the step was tried";
}

TEST_F(LinuxSnapRestoreBtrfs, ARevertWhoseCopyFailsLeavesTheOldContentMountedAndIsReported) {
  revertFailing("snapshot", "changed after the snapshot", false);
}

TEST_F(LinuxSnapRestoreBtrfs, ARevertWhoseOldContentStaysLeavesTheSnapshotsMountedAndIsReported) {
  revertFailing("delete", "alpha", true);
}


// An ext4 file system on a thin volume of a volume group of the test's own
// (on a loop device), mounted at mnt_, the volume.
class LinuxSnapRestoreLvm : public LinuxSnapRestore {
 protected:
  std::string makeVolume() override {
    for (const char* t : {"pvcreate", "vgcreate", "vgremove", "lvcreate", "lvrename", "lvs", "dmsetup", "mkfs.ext4"})
      if (!haveTool(t)) return std::string("the tools of the test are not installed (no ") + t + ")";
    if (!haveTool("thin_check")) return "thin-provisioning-tools is not installed";
    if (!qeltest::deviceMapperAvailable()) return "the kernel offers no device-mapper";
    qeltest::makeImage(image_.file("lvm.img"), 256ull << 20);
    const std::string device = sandbox_.attach(image_.file("lvm.img"));
    if (device.empty()) {
      ADD_FAILURE() << "no loop device";
      return "";
    }
    devices_ = "--devices=" + device;
    pv_ = device;
    vg_ = "qelrest" + std::to_string(::getpid());
    if (!run({"pvcreate", devices_, "--yes", device}) || !run({"vgcreate", devices_, vg_, device})) {
      ADD_FAILURE() << "no volume group on " << device;
      return "";
    }
    haveVg_ = true;
    if (!run({"lvcreate", devices_, "--type", "thin-pool", "--size", "128m", "--name", "pool", vg_}))
      return "the kernel offers no thin pools";
    EXPECT_TRUE(run({"lvcreate", devices_, "--thin", "--virtualsize", "64m", "--name", "data", vg_ + "/pool"}));
    const std::string lv = "/dev/mapper/" + vg_ + "-data";
    for (int i = 0; i < 500 && ::access(lv.c_str(), F_OK) != 0; ++i) ::usleep(10000);
    EXPECT_TRUE(run({"mkfs.ext4", "-q", lv}));
    mnt_ = image_.file("mnt");
    std::filesystem::create_directories(mnt_);
    EXPECT_TRUE(run({"mount", "-t", "ext4", lv, mnt_}));
    volume_ = mnt_;
    return "";
  }
  void removeVolume() override {
    qeltest::LoopSandbox::unmountUnder(image_.path());
    if (haveVg_) {
      EXPECT_TRUE(run({"vgremove", devices_, "--force", "--yes", vg_}));
      EXPECT_TRUE(run({"pvremove", devices_, "--yes", pv_}));
    }
  }
  std::string lvNames() {
    const std::string out = image_.file("lvs.out");
    int status = -1;
    host::runProcessToLog({"lvs", devices_, "--noheadings", "-o", "lv_name", vg_}, out, &status);
    std::string names = read(out);
    std::filesystem::remove(out);
    return names;
  }
  std::string devices_, pv_, vg_;
  bool haveVg_ = false;
};

TEST_F(LinuxSnapRestoreLvm, TheThinVolumeIsRevertedThroughThePluginAndTheSnapshotKept) {
  const std::string snapshot = backedUpAndChanged(image_.file("snapmounts"));
  ASSERT_FALSE(snapshot.empty());
  int restored = -1;
  EXPECT_EQ(0, restore(&restored));
  EXPECT_EQ(restored, 1);
  EXPECT_TRUE(mountedAt(mnt_)) << "the volume is mounted where it was";
  EXPECT_EQ(read(volume_ + "/data/a.txt"), "alpha");
  EXPECT_EQ(read(volume_ + "/data/sub/b.bin"), std::string(700000, 'b'));
  EXPECT_EQ(read(volume_ + "/data/c.txt"), "<absent>");
  EXPECT_EQ(read(snapshot + "/data/a.txt"), "alpha") << "the snapshot stays";
  const std::string names = lvNames();
  EXPECT_EQ(names.find("_qelold_"), std::string::npos) << names;
  EXPECT_EQ(names.find("_qelrevert_"), std::string::npos) << names;
}

// The mount of the reverted volume fails: the renames are undone and the
// volume is mounted again with its old content.
TEST_F(LinuxSnapRestoreLvm, ARevertWhoseMountFailsMountsTheOldContentAgainAndIsReported) {
  const std::string snapshot = backedUpAndChanged(image_.file("snapmounts"));
  ASSERT_FALSE(snapshot.empty());
  refuseStep("/usr/bin/mount", "-t");
  int restored = -1;
  EXPECT_EQ(RC_SNAP_RESTORE_FAILED, restore(&restored));
  EXPECT_EQ(restored, 0);
  EXPECT_TRUE(refused("/usr/bin/mount")) << "the step was tried";
  EXPECT_TRUE(mountedAt(mnt_));
  EXPECT_EQ(read(volume_ + "/data/a.txt"), "changed after the snapshot");
  EXPECT_EQ(read(snapshot + "/data/a.txt"), "alpha") << "the snapshot stays";
  const std::string names = lvNames();
  EXPECT_EQ(names.find("_qelold_"), std::string::npos) << names;
  EXPECT_EQ(names.find("_qelrevert_"), std::string::npos) << names;
}

}  // namespace
