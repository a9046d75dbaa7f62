// The Linux snapshot plug-in (src/plugins/linuxsnap) driven by the client's
// snapshot driver, as the backup drives it: loaded through the plug-in
// registry, its snapshots taken of volumes on loop devices this test makes
// itself. The tests that need loop devices, btrfs or LVM run as root and skip
// with the reason when the kernel or the tools offer none; they touch no
// device but their own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/string/str_funcs.h"
#include "common/util/client_util.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/utf.h"
#include "platform/pi_registry.h"
#include "plugins/linuxsnap/snapshot_backend.h"
#include "plugins/linuxsnap/tool_run.h"
#include "snapshot/pi_snapshot.h"
#include "snapshot/snap_vol_list.h"
#include "support/plugin_dir.h"
#include "support/temp_dir.h"
#include "support/thread_manager_env.h"

namespace {

using linuxsnap::findTool;
using linuxsnap::runTool;
using linuxsnap::ToolRun;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Runs a tool of the system folders; its run.
ToolRun tool(const std::string& name, std::vector<std::string> args) {
  std::string path = findTool(name);
  if (path.empty()) return ToolRun{};
  args.insert(args.begin(), path);
  return runTool(args, 120000);
}

// Status messages of the operation: the failures reported for volumes.
std::mutex gSeenMu;
std::vector<std::pair<std::string, int>> gFailed;

int recordStatus(int type, void* record, DccTaskletStatus*) {
  if (type != DCC_PI_MSG_OBJECT_FAILED) return 140;
  auto* r = static_cast<piStatusFailedRec_t*>(record);
  std::lock_guard<std::mutex> g(gSeenMu);
  gFailed.emplace_back(r->spec != nullptr && r->spec->fs != nullptr ? host::toUtf8(r->spec->fs) : "",
                       r->rc);
  return 140;
}

std::vector<std::pair<std::string, int>> failedSeen() {
  std::lock_guard<std::mutex> g(gSeenMu);
  return gFailed;
}

// A loop device over a sparse file of the test's own, detached at the end
// only when it still shows that file.
class LoopDevice {
 public:
  // Empty device() and the reason in *whyNot when none can be had.
  LoopDevice(const std::string& file, uint64_t bytes, std::string* whyNot) : file_(file) {
    if (::geteuid() != 0) {
      *whyNot = "loop devices need root";
      return;
    }
    if (findTool("losetup").empty()) {
      *whyNot = "losetup is not installed";
      return;
    }
    if (!exists("/dev/loop-control")) {
      *whyNot = "the kernel offers no loop devices (/dev/loop-control is missing)";
      return;
    }
    int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
      if (fd >= 0) ::close(fd);
      *whyNot = "the backing file could not be made";
      return;
    }
    ::close(fd);
    ToolRun run = tool("losetup", {"--find", "--show", file});
    std::string dev = run.out.substr(0, run.out.find('\n'));
    if (!run.ok() || dev.rfind("/dev/loop", 0) != 0) {
      *whyNot = "the kernel gave no loop device: " + run.reason();
      return;
    }
    device_ = dev;
  }
  ~LoopDevice() {
    if (device_.empty()) return;
    ToolRun back = tool("losetup", {"--noheadings", "--output", "BACK-FILE", device_});
    if (back.out.find(file_) != std::string::npos) tool("losetup", {"--detach", device_});
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& device() const { return device_; }

 private:
  std::string file_;
  std::string device_;
};

// A mount of the test's, undone at the end.
class Mount {
 public:
  Mount(const std::string& device, const std::string& dir, const std::string& type, std::string* whyNot)
      : dir_(dir) {
    std::filesystem::create_directories(dir);
    ToolRun run = tool("mount", {"-t", type, device, dir});
    if (!run.ok()) {
      *whyNot = "the kernel does not mount " + type + ": " + run.reason();
      return;
    }
    mounted_ = true;
  }
  ~Mount() {
    if (mounted_ && !tool("umount", {dir_}).ok()) tool("umount", {"--lazy", dir_});
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// The plug-in's error text of a handle.
std::string errorTextOf(DccPISnapshot& snap, uint32_t handle) {
  auto info = std::make_unique<snapErrorInfo_t>();
  snap.lock();
  snap.getSnapshotErrorInfo(handle, info.get());
  snap.unlock();
  return host::toUtf8(piWideField(PI_FIELD(info.get(), text), kSnapErrorTextChars).c_str());
}

// initializeSnapshot of a handle of snapshot type `type` (a revert or a
// delete) naming one volume and one snapshot of it; and its start.
int initVolumeSnapshot(DccPISnapshot& snap, const std::string& volume, const std::string& snapshot, uint32_t type,
                       uint32_t* handle) {
  std::u16string v = host::toUtf16(volume), t = host::toUtf16(snapshot);
  qlnSnapVolumeList_t node{};
  node.srcVolName = v.data();
  node.tgtVolName = t.data();
  snapOptions_t options{};
  options.version = 2;
  options.snapshotType = type;
  return snap.initializeSnapshot(&node, &options, handle);
}
int startHandle(DccPISnapshot& snap, uint32_t handle) {
  auto info = std::make_unique<snapStartInfo_t>();
  snap.lock();
  const int rc = snap.startSnapshot(handle, info.get());
  snap.unlock();
  return rc;
}

// The snapshot driver with the Linux plug-in loaded through the registry.
class Driver {
 public:
  Driver() {
    plugins_.addBuilt(QEL_LINUXSNAP_PLUGIN);
    qsSetClientUtil(&util_);
    PiLoadPlugins();
    {
      std::lock_guard<std::mutex> g(gSeenMu);
      gFailed.clear();
    }
  }
  ~Driver() {
    delete snap_;
    PiTerminateAll();
    qsSetClientUtil(nullptr);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Loads the plug-in into a new snapshot object; false when the registry
  // found none.
  bool load() {
    PiRegistry* reg = PiGetRegistry();
    if (reg == nullptr || reg->entries == nullptr) return false;
    snap_ = new DccPISnapshot;
    return snap_->initPlugin(reg->entries->handle, nullptr, nullptr) == 0 &&
           snap_->setStatusCallback(recordStatus) == 0;
  }
  DccPISnapshot& snap() { return *snap_; }

  // initializeSnapshot of one volume with the commands, location and
  // snapshot type given.
  int init(const std::string& volume, const std::string& location, uint32_t* handle,
           const std::string& pre = "", const std::string& post = "", uint32_t type = 8) {
    std::u16string v = host::toUtf16(volume), l = host::toUtf16(location);
    std::u16string p = host::toUtf16(pre), q = host::toUtf16(post);
    qlnSnapVolumeList_t node{};
    node.srcVolName = v.data();
    snapOptions_t options{};
    options.version = 2;
    options.snapshotType = type;
    options.cacheLocation = location.empty() ? nullptr : l.data();
    options.preSnapshotCmd = pre.empty() ? nullptr : p.data();
    options.postSnapshotCmd = post.empty() ? nullptr : q.data();
    return snap_->initializeSnapshot(&node, &options, handle);
  }
  // The start sequence of a backup over every initialised volume.
  int start() {
    auto info = std::make_unique<snapStartInfo_t>();
    snap_->lock();
    int rc = snap_->preStartSnapshot(0, info.get());
    if (rc == 0) rc = snap_->startSnapshot(0, info.get());
    if (rc == 0) rc = snap_->postStartSnapshot(0, info.get());
    snap_->unlock();
    return rc;
  }
  // A delete handle for the kept snapshots named (volume, snapshot) and
  // its start, through a snapshot object of its own (as the local backup's
  // policy manager deletes them): the client code of the first failing
  // step; *text the plug-in's error text.
  int deleteKept(const std::vector<std::pair<std::string, std::string>>& kept, std::string* text) {
    DccPISnapshot* own = snap_;
    DccPISnapshot other;
    if (other.initPlugin(PiGetRegistry()->entries->handle, nullptr, nullptr) != 0) return -2;
    snap_ = &other;
    const int rc = deleteKeptThroughThis(kept, text);
    snap_ = own;
    return rc;
  }
  int deleteKeptThroughThis(const std::vector<std::pair<std::string, std::string>>& kept, std::string* text) {
    std::vector<std::u16string> names;
    for (const auto& [volume, snapshot] : kept) {
      names.push_back(host::toUtf16(volume));
      names.push_back(host::toUtf16(snapshot));
    }
    std::vector<qlnSnapVolumeList_t> nodes(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      nodes[i].srcVolName = names[2 * i].data();
      nodes[i].tgtVolName = names[2 * i + 1].data();
      nodes[i].next = i + 1 < kept.size() ? &nodes[i + 1] : nullptr;
    }
    snapOptions_t options{};
    options.version = 2;
    options.snapshotType = kSnapTypeDelete;
    uint32_t h = 0;
    int rc = snap_->initializeSnapshot(kept.empty() ? nullptr : nodes.data(), &options, &h);
    if (rc == 0) {
      auto info = std::make_unique<snapStartInfo_t>();
      snap_->lock();
      rc = snap_->startSnapshot(h, info.get());
      snap_->unlock();
    }
    *text = errorText(h);
    if (h != 0) {
      EXPECT_EQ(snap_->shutdownSnapshot(h, 1, 0), 0);
    }
    return rc;
  }
  snapControl_t* control(uint32_t handle) {
    DccPISnapshotHandleCompare cmp;
    return static_cast<snapControl_t*>(snap_->findControl(&handle, &cmp));
  }
  std::string errorText(uint32_t handle) { return errorTextOf(*snap_, handle); }

 private:
  qeltest::PluginDir plugins_{std::vector<std::string>{}};
  ClientUtil util_;
  DccPISnapshot* snap_ = nullptr;
};

std::string virtualVolume(snapControl_t* c) {
  return c != nullptr && c->virtualVolume != nullptr ? host::toUtf8(c->virtualVolume) : "";
}
std::string providerId(snapControl_t* c) {
  return c != nullptr && c->providerId != nullptr ? host::toUtf8(c->providerId) : "";
}

// The files of a volume before and after its snapshot: the snapshot keeps
// them as they were.
void fillVolume(const std::string& root) {
  writeAll(root + "/kept.txt", "kept as it was\n");
  writeAll(root + "/changed.txt", "before the snapshot\n");
  writeAll(root + "/removed.txt", "removed afterwards\n");
  std::filesystem::create_directories(root + "/dir");
  writeAll(root + "/dir/deep.bin", std::string(200000, 'a'));
}
void changeVolume(const std::string& root) {
  writeAll(root + "/changed.txt", "after the snapshot, longer than before\n");
  ::unlink((root + "/removed.txt").c_str());
  writeAll(root + "/added.txt", "new\n");
  writeAll(root + "/dir/deep.bin", std::string(300000, 'b'));
}
void expectAsBefore(const std::string& snap) {
  EXPECT_EQ(readAll(snap + "/kept.txt"), "kept as it was\n");
  EXPECT_EQ(readAll(snap + "/changed.txt"), "before the snapshot\n");
  EXPECT_EQ(readAll(snap + "/removed.txt"), "removed afterwards\n");
  EXPECT_FALSE(exists(snap + "/added.txt"));
  EXPECT_EQ(readAll(snap + "/dir/deep.bin"), std::string(200000, 'a'));
  // Read-only: nothing can be written into it.
  int fd = ::open((snap + "/kept.txt").c_str(), O_WRONLY);
  int err = errno;
  EXPECT_LT(fd, 0);
  EXPECT_EQ(err, EROFS);
  if (fd >= 0) ::close(fd);
}

// Whether name is prefix, a UTC time as YYYYMMDDTHHMMSS.mmmZ, "-", a
// number, "-" and a number.
bool keptName(const std::string& name, const std::string& prefix) {
  if (name.rfind(prefix, 0) != 0) return false;
  const std::string rest = name.substr(prefix.size());
  const std::string shape = "ddddddddTdddddd.dddZ-";
  if (rest.size() < shape.size() + 3) return false;
  for (size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(rest[i])) : rest[i] != shape[i]) return false;
  const std::string tail = rest.substr(shape.size());
  const size_t dash = tail.find('-');
  return dash != std::string::npos && dash > 0 && dash + 1 < tail.size() &&
         tail.find_first_not_of("0123456789-") == std::string::npos && tail.find('-', dash + 1) == std::string::npos;
}

void awaitNoCallbackThread(DccPISnapshot& snap) {
  for (int i = 0; i < 10000 && snap.liveCBThreads() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(LinuxSnapshotPlugin, VolumesOfNoSupportedKindAreRefusedWithTheReason) {
  qeltest::ThreadManagerEnv env;
  ASSERT_TRUE(env.ok());
  Driver d;
  ASSERT_TRUE(d.load());
  PiRegistry* reg = PiGetRegistry();
  EXPECT_EQ(reg->entries->info->type, PI_TYPE_SNAPSHOT);
  // It is offered as a volume-manager provider of local snapshots.
  snapCriteria_t wanted{1, 2, 2, 0x8, 0};
  DFcgLinkedList found(freePiTypeEntry);
  ASSERT_EQ(d.snap().queryForPIType(PI_TYPE_SNAPSHOT, &wanted, &found), 0);
  EXPECT_EQ(found.count(), 1);

  struct Case {
    std::string volume;
    int rc;
    std::string text;
  } cases[] = {
      {"/proc", RC_SNAP_VOLUME_UNSUPPORTED, "neither a btrfs subvolume nor an LVM thin volume"},
      {"relative/name", RC_SNAP_BAD_VOLUME_NAME, "must be a full path"},
      {"", RC_SNAP_BAD_VOLUME_NAME, "must be a full path"},
  };
  for (const Case& c : cases) {
    uint32_t handle = 0;
    EXPECT_EQ(d.init(c.volume, "", &handle), c.rc) << c.volume;
    EXPECT_NE(d.errorText(0).find(c.text), std::string::npos) << d.errorText(0);
  }
  EXPECT_EQ(d.snap().controls()->count(), 0);
}

// The names a delete takes for kept snapshots of a volume: exactly those
// the plug-in gives them (the volume's part, the mark and a kept tag), so
// that a kept snapshot of a volume whose name begins with this one's, or
// a name merely starting with the mark, is no kept snapshot of it.
TEST(LinuxSnapshotPlugin, KeptSnapshotNamesAreThoseOfTheirOwnVolumeOnly) {
  const std::string tag = "20261219T101500.042Z-4711-3";
  struct Case {
    const char* tag;
    bool kept;
  } tags[] = {
      {"20261219T101500.042Z-4711-3", true}, {"20261219T101500.042Z-1-1", true},
      {"20261219T101500.042Z-4711-", false}, {"20261219T101500.042Z--3", false},
      {"20261219T101500.042Z-4711", false},  {"20261219T101500.042Z-47a1-3", false},
      {"20261219T101500.042Z-4-1-3", false}, {"20261219T101500042Z-4711-3", false},
      {"2026121T101500.042Z-4711-3", false}, {"20261219T101500.042-4711-3", false},
      {"", false},                            {"writable", false},
  };
  for (const Case& c : tags) EXPECT_EQ(linuxsnap::isKeptTag(c.tag), c.kept) << c.tag;

  struct Name {
    std::string name, volume;
    bool kept;
  } btrfs[] = {
      {"qelkeep-data-" + tag, "/mnt/data", true},
      {"qelkeep-data-2-" + tag, "/mnt/data-2", true},
      {"qelkeep-data-2-" + tag, "/mnt/data", false},
      {"qelkeep-data-" + tag, "/mnt/data-2", false},
      {"qelkeep-root-" + tag, "/", true},
      {"qelkeep-a_b-" + tag, "/mnt/a b", true},
      {"qelkeep-data-1", "/mnt/data", false},
      {"qelkeep-data-" + tag + "x", "/mnt/data", false},
      {"qelsnap-" + tag, "/mnt/data", false},
      {"qelkeep-data-", "/mnt/data", false},
  };
  for (const Name& n : btrfs) EXPECT_EQ(linuxsnap::isKeptBtrfsName(n.name, n.volume), n.kept) << n.name << " of " << n.volume;
  EXPECT_EQ(linuxsnap::keptBtrfsName("/mnt/data", tag), "qelkeep-data-" + tag);

  const std::string longLv(118, 'v');
  Name thin[] = {
      {"data_qelkeep_" + tag, "data", true},
      {"d_qelkeep_" + tag, "data", false},
      {"dat_qelkeep_" + tag, "data", false},
      {"data_qelkeep_" + tag, "dat", false},
      {"data_qelkeep_x_qelkeep_" + tag, "data_qelkeep_x", true},
      {"data_qelkeep_x_qelkeep_" + tag, "data", false},
      {"data_qelsnap_" + tag, "data", false},
      {"data_qelkeep_1", "data", false},
      {longLv.substr(0, linuxsnap::kLvNameMax - 9 - tag.size()) + "_qelkeep_" + tag, longLv, true},
      {longLv.substr(0, linuxsnap::kLvNameMax - 10 - tag.size()) + "_qelkeep_" + tag, longLv, false},
  };
  for (const Name& n : thin) EXPECT_EQ(linuxsnap::isKeptThinName(n.name, n.volume), n.kept) << n.name << " of " << n.volume;
  EXPECT_EQ(linuxsnap::thinSnapshotName(longLv, linuxsnap::kKeptLvmMark, tag).size(), linuxsnap::kLvNameMax);
  EXPECT_EQ(linuxsnap::thinSnapshotName("data", "_qelsnap_", tag), "data_qelsnap_" + tag);
}

// A btrfs file system on a loop device with a subvolume "data" and a
// directory "snaps" for the snapshots.
class BtrfsVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    if (findTool("mkfs.btrfs").empty() || findTool("btrfs").empty()) GTEST_SKIP() << "btrfs-progs is not installed";
    std::string why;
    loop_ = std::make_unique<LoopDevice>(dir_.path() + "/btrfs.img", 256ull << 20, &why);
    if (loop_->device().empty()) GTEST_SKIP() << why;
    ToolRun mk = tool("mkfs.btrfs", {"-q", "-f", loop_->device()});
    ASSERT_TRUE(mk.ok()) << mk.reason();
    mnt_ = dir_.path() + "/mnt";
    mount_ = std::make_unique<Mount>(loop_->device(), mnt_, "btrfs", &why);
    if (!mount_->mounted()) GTEST_SKIP() << why;
    volume_ = mnt_ + "/data";
    snaps_ = mnt_ + "/snaps";
    ToolRun sv = tool("btrfs", {"subvolume", "create", volume_});
    ASSERT_TRUE(sv.ok()) << sv.reason();
    std::filesystem::create_directories(snaps_);
    fillVolume(volume_);
    driver_ = std::make_unique<Driver>();
    ASSERT_TRUE(driver_->load());
  }
  void TearDown() override {
    driver_.reset();  // removes what the plug-in still holds
    mount_.reset();
    loop_.reset();
  }
  std::string subvolumes() { return tool("btrfs", {"subvolume", "list", mnt_}).out; }

  qeltest::ThreadManagerEnv env_;
  qeltest::TempDir dir_;
  std::unique_ptr<LoopDevice> loop_;
  std::unique_ptr<Mount> mount_;
  std::unique_ptr<Driver> driver_;
  std::string mnt_, volume_, snaps_;
};

TEST_F(BtrfsVolume, SnapshotKeepsTheFilesAsTheyWereAndIsGoneAfterTerminate) {
  Driver& d = *driver_;
  // The commands run as argument vectors: ";" and blanks in quotes are
  // parts of the names, not a shell's.
  std::string pre = "/usr/bin/touch \"" + volume_ + "/before snapshot\" " + volume_ + "/a;b";
  std::string post = "/usr/bin/touch " + volume_ + "/after";
  uint32_t h = 0;
  ASSERT_EQ(d.init(volume_, snaps_, &h, pre, post), 0) << d.errorText(0);
  ASSERT_EQ(d.start(), 0) << d.errorText(h);
  snapControl_t* c = d.control(h);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->state.load(), SNAP_STATE_POSTSTARTED);
  EXPECT_EQ(providerId(c), "btrfs");
  std::string snap = virtualVolume(c);
  ASSERT_EQ(snap.rfind(snaps_ + "/qelsnap-", 0), 0u) << snap;
  EXPECT_EQ(d.snap().liveCBThreads(), 1u);

  changeVolume(volume_);
  expectAsBefore(snap);
  EXPECT_TRUE(exists(snap + "/before snapshot"));
  EXPECT_TRUE(exists(snap + "/a;b"));
  EXPECT_FALSE(exists(snap + "/after"));
  EXPECT_TRUE(exists(volume_ + "/after"));
  EXPECT_NE(subvolumes().find("qelsnap-"), std::string::npos);

  EXPECT_EQ(d.snap().shutdownSnapshot(0, 1, 0), 0);
  EXPECT_EQ(c->state.load(), SNAP_STATE_TERMINATED);
  EXPECT_FALSE(exists(snap));
  EXPECT_EQ(subvolumes().find("qelsnap-"), std::string::npos);
  awaitNoCallbackThread(d.snap());
  EXPECT_EQ(d.snap().liveCBThreads(), 0u);
  EXPECT_TRUE(failedSeen().empty());
  int32_t cbRc = -1;
  EXPECT_EQ(d.snap().getSnapshotCBRc(h, &cbRc), 0);
  EXPECT_EQ(cbRc, 0);
  // The source is untouched by all of it.
  EXPECT_EQ(readAll(volume_ + "/added.txt"), "new\n");
}

TEST_F(BtrfsVolume, SnapshotRemovedBehindThePluginIsReportedForItsVolume) {
  Driver& d = *driver_;
  uint32_t h = 0;
  ASSERT_EQ(d.init(volume_, snaps_, &h), 0) << d.errorText(0);
  ASSERT_EQ(d.start(), 0) << d.errorText(h);
  std::string snap = virtualVolume(d.control(h));
  ASSERT_TRUE(tool("btrfs", {"subvolume", "delete", snap}).ok());
  for (int i = 0; i < 10000 && failedSeen().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<std::pair<std::string, int>> failed = failedSeen();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].first, volume_);
  EXPECT_EQ(failed[0].second, RC_SNAPSHOT_FAILED);
  int32_t cbRc = 0;
  EXPECT_EQ(d.snap().getSnapshotCBRc(h, &cbRc), 0);
  EXPECT_EQ(cbRc, RC_SNAPSHOT_FAILED);
  EXPECT_EQ(d.snap().shutdownSnapshot(0, 1, 0), 0);
}

// The snapshot of a local backup is kept: it outlives its handle and the
// plug-in, is named for its volume and the time it was taken, and a later
// load of the plug-in deletes it by that name (once gone, a delete of it
// answers 0 again).
TEST_F(BtrfsVolume, AKeptSnapshotOutlivesThePluginAndALaterLoadDeletesItByName) {
  uint32_t h = 0;
  ASSERT_EQ(driver_->init(volume_, snaps_, &h, "", "", 8 | kSnapTypeKeep), 0) << driver_->errorText(0);
  ASSERT_EQ(driver_->start(), 0) << driver_->errorText(h);
  snapControl_t* c = driver_->control(h);
  ASSERT_NE(c, nullptr);
  const std::string snap = virtualVolume(c);
  ASSERT_NE(c->name2, nullptr);
  EXPECT_EQ(host::toUtf8(c->name2), snap) << "the name a local backup records";
  const std::string name = snap.substr(snaps_.size() + 1);
  EXPECT_TRUE(keptName(name, "qelkeep-data-")) << name;
  changeVolume(volume_);
  EXPECT_EQ(driver_->snap().shutdownSnapshot(0, 1, 0), 0);
  EXPECT_EQ(c->state.load(), SNAP_STATE_TERMINATED);
  awaitNoCallbackThread(driver_->snap());
  EXPECT_TRUE(failedSeen().empty());
  driver_.reset();  // piTerminate
  ASSERT_TRUE(exists(snap)) << "kept past terminate and piTerminate";
  expectAsBefore(snap);

  driver_ = std::make_unique<Driver>();
  ASSERT_TRUE(driver_->load());
  std::string text;
  EXPECT_EQ(driver_->deleteKept({{volume_, snap}}, &text), 0) << text;
  EXPECT_FALSE(exists(snap));
  EXPECT_EQ(subvolumes().find("qelkeep-"), std::string::npos) << subvolumes();
  EXPECT_EQ(driver_->deleteKept({{volume_, snap}}, &text), 0) << "gone already: " << text;
  EXPECT_EQ(readAll(volume_ + "/added.txt"), "new\n") << "the volume is untouched";
}

// A kept snapshot whose backup failed is cancelled: cancel removes it.
TEST_F(BtrfsVolume, ACancelRemovesAKeptSnapshot) {
  uint32_t h = 0;
  ASSERT_EQ(driver_->init(volume_, snaps_, &h, "", "", 8 | kSnapTypeKeep), 0) << driver_->errorText(0);
  ASSERT_EQ(driver_->start(), 0) << driver_->errorText(h);
  const std::string snap = virtualVolume(driver_->control(h));
  ASSERT_TRUE(exists(snap));
  driver_->snap().lock();
  EXPECT_EQ(driver_->snap().cancelSnapshot(h), 0);
  driver_->snap().unlock();
  EXPECT_FALSE(exists(snap));
  EXPECT_EQ(driver_->snap().shutdownSnapshot(0, 1, 0), 0);
  EXPECT_EQ(subvolumes().find("qelkeep-"), std::string::npos) << subvolumes();
}

// A kept snapshot whose cancel fails (its file system is read-only for a
// while) is kept no more: its terminate removes it once it can, instead of
// leaving a snapshot that no local backup knows of.
TEST_F(BtrfsVolume, AKeptSnapshotWhoseCancelFailedGoesWithItsTerminate) {
  uint32_t h = 0;
  ASSERT_EQ(driver_->init(volume_, snaps_, &h, "", "", 8 | kSnapTypeKeep), 0) << driver_->errorText(0);
  ASSERT_EQ(driver_->start(), 0) << driver_->errorText(h);
  const std::string snap = virtualVolume(driver_->control(h));
  ASSERT_TRUE(exists(snap));
  ASSERT_TRUE(tool("mount", {"-o", "remount,ro", mnt_}).ok());
  driver_->snap().lock();
  const int cancelled = driver_->snap().cancelSnapshot(h);
  driver_->snap().unlock();
  ASSERT_TRUE(tool("mount", {"-o", "remount,rw", mnt_}).ok());
  EXPECT_EQ(cancelled, RC_SNAPSHOT_FAILED);
  EXPECT_NE(driver_->errorText(h).find("could not delete"), std::string::npos) << driver_->errorText(h);
  ASSERT_TRUE(exists(snap));
  EXPECT_EQ(driver_->snap().shutdownSnapshot(0, 1, 0), 0);
  EXPECT_FALSE(exists(snap)) << "removed by its terminate";
  EXPECT_EQ(subvolumes().find("qelkeep-"), std::string::npos) << subvolumes();
}

// The plug-in forgets a handle once its terminate succeeded, delete and
// revert handles too, so that a long-running client piles up no records:
// its end then finds no such handle, a monitoring thread's late status
// call is told that the snapshot is over (no failure is reported), and the
// error text of a failed one is still there for a caller that asks after
// the terminate (the restore does).
TEST_F(BtrfsVolume, AHandleTerminatedForGoodIsForgotten) {
  Driver& d = *driver_;
  auto end = reinterpret_cast<qlnEndSnapshotFn>(d.snap().piObj()->functions[SNAP_SLOT_END]);
  auto status = reinterpret_cast<qlnSnapshotStatusCallbackFn>(d.snap().piObj()->functions[SNAP_SLOT_STATUS_CALLBACK]);
  ASSERT_NE(end, nullptr);
  ASSERT_NE(status, nullptr);
  uint32_t kept = 0;
  ASSERT_EQ(d.init(volume_, snaps_, &kept, "", "", 8 | kSnapTypeKeep), 0) << d.errorText(0);
  ASSERT_EQ(d.start(), 0) << d.errorText(kept);
  const std::string snap = virtualVolume(d.control(kept));
  ASSERT_EQ(d.snap().shutdownSnapshot(kept, 1, 0), 0);
  ASSERT_TRUE(exists(snap));
  // A revert and a delete, each through a snapshot object of its own (as
  // the restore and the version policy drive them).
  struct Case {
    const char* what;
    uint32_t type;
    std::string snapshot;
    int startRc;
    std::string text;
  } cases[] = {
      {"a revert that fails", kSnapTypeRevert, snaps_, RC_INVALID_PARM, "is no read-only btrfs snapshot"},
      {"a delete", kSnapTypeDelete, snap, 0, ""},
  };
  std::vector<uint32_t> handles{kept};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DccPISnapshot own;
    ASSERT_EQ(own.initPlugin(PiGetRegistry()->entries->handle, nullptr, nullptr), 0);
    uint32_t h = 0;
    ASSERT_EQ(initVolumeSnapshot(own, volume_, c.snapshot, c.type, &h), 0);
    EXPECT_EQ(startHandle(own, h), c.startRc);
    EXPECT_EQ(own.shutdownSnapshot(h, 1, 0), 0);
    const std::string text = errorTextOf(own, h);
    EXPECT_NE(text.find(c.text), std::string::npos) << "asked after the terminate: " << text;
    handles.push_back(h);
  }
  EXPECT_FALSE(exists(snap)) << "deleted";
  for (uint32_t h : handles) {
    SCOPED_TRACE(h);
    EXPECT_EQ(end(h, 0), linuxsnap::PI_NOT_FOUND) << "no such handle any more";
    snapStatusInfo_t st{};
    st.version = 1;
    EXPECT_EQ(status(h, &st), 0);
    const uint32_t type = st.statusType, result = st.piResult;  // packed fields
    EXPECT_EQ(type, 1u) << "over";
    EXPECT_EQ(result, 0u);
  }
  awaitNoCallbackThread(d.snap());
  EXPECT_TRUE(failedSeen().empty());
}

// A delete list that names anything but kept snapshots of their volumes
// is refused whole, with the reason: nothing of it is deleted. Among them
// a kept snapshot of another subvolume whose name begins with this one's
// ("data-2" beside "data"), whose snapshots lie in the same place.
TEST_F(BtrfsVolume, ADeleteNamingWhatIsNoKeptSnapshotOfItsVolumeDeletesNothing) {
  const std::string other = mnt_ + "/data-2";
  ASSERT_TRUE(tool("btrfs", {"subvolume", "create", other}).ok());
  uint32_t h = 0, hOther = 0;
  ASSERT_EQ(driver_->init(volume_, snaps_, &h, "", "", 8 | kSnapTypeKeep), 0) << driver_->errorText(0);
  ASSERT_EQ(driver_->init(other, snaps_, &hOther, "", "", 8 | kSnapTypeKeep), 0) << driver_->errorText(0);
  ASSERT_EQ(driver_->start(), 0) << driver_->errorText(h);
  const std::string kept = virtualVolume(driver_->control(h));
  const std::string keptOfOther = virtualVolume(driver_->control(hOther));
  ASSERT_EQ(keptOfOther.rfind(snaps_ + "/qelkeep-data-2-", 0), 0u) << keptOfOther;
  // A snapshot named as an ordinary one, and subvolumes and directories
  // that only look like kept snapshots (named as the plug-in names them:
  // the volume, the UTC time, the process and the handle).
  auto keptName = [](const std::string& volume, int handle) {
    return "qelkeep-" + volume + "-20260101T000000.000Z-1-" + std::to_string(handle);
  };
  const std::string ordinary = snaps_ + "/qelsnap-data-1";
  const std::string writable = snaps_ + "/" + keptName("data", 7), directory = snaps_ + "/" + keptName("data", 8);
  const std::string elsewhere = dir_.path() + "/" + keptName("data", 9);
  ASSERT_TRUE(tool("btrfs", {"subvolume", "snapshot", "-r", volume_, ordinary}).ok());
  ASSERT_TRUE(tool("btrfs", {"subvolume", "create", mnt_ + "/home"}).ok());
  ASSERT_TRUE(tool("btrfs", {"subvolume", "create", writable}).ok());
  ASSERT_TRUE(tool("btrfs", {"subvolume", "snapshot", "-r", mnt_ + "/home", snaps_ + "/qelkeep-home-1"}).ok());
  ASSERT_TRUE(tool("btrfs", {"subvolume", "snapshot", "-r", volume_, snaps_ + "/qelkeep-data-1"}).ok());
  std::filesystem::create_directories(directory);
  std::filesystem::create_directories(elsewhere);
  struct Case {
    std::string volume, snapshot, text;
  } cases[] = {
      {volume_, ordinary, "is no name of a kept snapshot"},
      {volume_, snaps_ + "/qelkeep-home-1", "is no name of a kept snapshot"},
      {volume_, snaps_ + "/qelkeep-data-1", "is no name of a kept snapshot"},
      {volume_, keptOfOther, "is no name of a kept snapshot"},
      {mnt_ + "/home", kept, "is no name of a kept snapshot"},
      {volume_, writable, "is no read-only btrfs snapshot"},
      {volume_, directory, "is no read-only btrfs snapshot"},
      {volume_, elsewhere, "is no directory of the btrfs file system"},
      {volume_, keptName("data", 10), "is no name of a kept snapshot"},
      {volume_, snaps_ + "/" + keptName("data", 11) + "/../../data", "is no name of a kept snapshot"},
      {volume_, volume_, "is no name of a kept snapshot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.snapshot);
    std::string text;
    EXPECT_EQ(driver_->deleteKept({{volume_, kept}, {c.volume, c.snapshot}}, &text), RC_INVALID_PARM);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    EXPECT_NE(text.find("nothing is deleted"), std::string::npos) << text;
    EXPECT_TRUE(exists(kept));
  }
  for (const std::string& left : {ordinary, writable, snaps_ + "/qelkeep-home-1", snaps_ + "/qelkeep-data-1",
                                  keptOfOther, directory, volume_ + "/kept.txt"})
    EXPECT_TRUE(exists(left)) << left;
  // A kept snapshot's name that holds nothing any more counts as deleted.
  std::string text;
  EXPECT_EQ(driver_->deleteKept({{volume_, snaps_ + "/" + keptName("data", 12)}, {volume_, kept}}, &text), 0) << text;
  EXPECT_FALSE(exists(kept));
  EXPECT_TRUE(exists(ordinary));
  EXPECT_EQ(driver_->deleteKept({{other, keptOfOther}}, &text), 0) << text;
  EXPECT_FALSE(exists(keptOfOther));
  EXPECT_EQ(driver_->snap().shutdownSnapshot(0, 1, 0), 0);
}

// A subvolume put where the snapshot was is someone else's: the plug-in
// removes nothing but the snapshot it took.
TEST_F(BtrfsVolume, SubvolumePutInThePlaceOfTheSnapshotIsLeftAlone) {
  Driver& d = *driver_;
  uint32_t h = 0;
  ASSERT_EQ(d.init(volume_, snaps_, &h), 0) << d.errorText(0);
  ASSERT_EQ(d.start(), 0) << d.errorText(h);
  std::string snap = virtualVolume(d.control(h));
  ASSERT_TRUE(tool("btrfs", {"subvolume", "delete", snap}).ok());
  ASSERT_TRUE(tool("btrfs", {"subvolume", "create", snap}).ok());
  writeAll(snap + "/mine", "not the plug-in's\n");
  d.snap().shutdownSnapshot(0, 1, 0);
  EXPECT_EQ(readAll(snap + "/mine"), "not the plug-in's\n");
  EXPECT_NE(subvolumes().find("qelsnap-"), std::string::npos);
}

TEST_F(BtrfsVolume, FailedCommandsAndPlacesAreReportedAndTakeNothing) {
  struct Case {
    const char* what;
    std::string location, pre, post;
    int rc;
    std::string text;
  } cases[] = {
      {"a program without its full path", snaps_, "touch x", "", RC_SNAP_PRECMD_FAILED,
       "must name its program by its full path"},
      {"a pre-snapshot command that fails", snaps_, "/bin/false", "", RC_SNAP_PRECMD_FAILED,
       "pre-snapshot command /bin/false failed"},
      {"a post-snapshot command that fails", snaps_, "", "/bin/false", RC_SNAP_POSTCMD_FAILED,
       "post-snapshot command /bin/false failed"},
      {"a location off the file system", dir_.path(), "", "", RC_SNAPSHOT_FAILED,
       "no directory of a btrfs file system"},
      {"a relative location (also no option for a tool)", "-snaps", "", "", RC_SNAPSHOT_FAILED,
       "is no absolute path"},
      {"a location that does not resolve", snaps_ + "/missing/..", "", "", RC_SNAPSHOT_FAILED,
       "does not resolve"},
  };
  for (const Case& c : cases) {
    driver_.reset();  // one registry at a time
    driver_ = std::make_unique<Driver>();
    ASSERT_TRUE(driver_->load());
    uint32_t h = 0;
    ASSERT_EQ(driver_->init(volume_, c.location, &h, c.pre, c.post), 0) << c.what;
    EXPECT_EQ(driver_->start(), c.rc) << c.what;
    EXPECT_NE(driver_->errorText(h).find(c.text), std::string::npos) << c.what << ": " << driver_->errorText(h);
    bool taken = c.rc == RC_SNAP_POSTCMD_FAILED;  // the post-snapshot command runs after the snapshot
    EXPECT_EQ(subvolumes().find("qelsnap-") != std::string::npos, taken) << c.what;
    EXPECT_EQ(driver_->snap().shutdownSnapshot(0, 1, 0), 0);
    EXPECT_EQ(subvolumes().find("qelsnap-"), std::string::npos) << c.what;
  }
  // A directory inside the subvolume is not a volume of its own.
  uint32_t h = 0;
  EXPECT_EQ(driver_->init(volume_ + "/dir", snaps_, &h), RC_SNAP_VOLUME_UNSUPPORTED);
  EXPECT_NE(driver_->errorText(0).find("not the top of a subvolume"), std::string::npos);
}

// A revert only goes to a read-only snapshot of the volume's own file
// system: any other target is refused with the reason and changes nothing.
TEST_F(BtrfsVolume, RevertToWhatIsNoReadOnlySnapshotOfTheVolumeIsRefused) {
  Driver& d = *driver_;
  ASSERT_TRUE(tool("btrfs", {"subvolume", "create", mnt_ + "/other"}).ok());
  writeAll(mnt_ + "/other/kept.txt", "another subvolume\n");
  changeVolume(volume_);
  struct Case {
    std::string snapshot;
    int initRc, startRc;
    std::string text;
  } cases[] = {
      {"", RC_INVALID_PARM, 0, "no snapshot is named"},
      {mnt_ + "/other", 0, RC_INVALID_PARM, "is no read-only btrfs snapshot"},
      {snaps_, 0, RC_INVALID_PARM, "is no read-only btrfs snapshot"},
      {"relative/name", 0, RC_INVALID_PARM, "is no read-only btrfs snapshot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.snapshot);
    uint32_t h = 0;
    ASSERT_EQ(initVolumeSnapshot(d.snap(), volume_, c.snapshot, kSnapTypeRevert, &h), c.initRc);
    if (c.initRc == 0) {
      EXPECT_EQ(startHandle(d.snap(), h), c.startRc);
    }
    EXPECT_NE(d.errorText(h).find(c.text), std::string::npos) << d.errorText(h);
    if (h != 0) {
      EXPECT_EQ(d.snap().shutdownSnapshot(h, 1, 0), 0);
    }
    EXPECT_EQ(readAll(volume_ + "/added.txt"), "new\n") << "the volume is left as it was";
    EXPECT_EQ(readAll(mnt_ + "/other/kept.txt"), "another subvolume\n");
  }
  for (const auto& e : std::filesystem::directory_iterator(mnt_))
    EXPECT_NE(e.path().filename().string().rfind(".qelrevert-", 0), 0u) << e.path();
  awaitNoCallbackThread(d.snap());
}

TEST_F(BtrfsVolume, VolumesOfOneOperationAreInitialisedInTwoPassesAndTakenTogether) {
  Driver& d = *driver_;
  std::string home = mnt_ + "/home";
  ASSERT_TRUE(tool("btrfs", {"subvolume", "create", home}).ok());
  writeAll(home + "/profile", "home before\n");
  // The controls as the backup's snapshot preparation adds them.
  std::u16string location = host::toUtf16(snaps_);
  for (const std::string& v : {volume_, home}) {
    void* raw = MEM_CALLOC(1, sizeof(snapControl_t));
    auto* c = new (raw) snapControl_t{};
    std::u16string name = host::toUtf16(v);
    qlnSnapVolumeList_t node{};
    node.srcVolName = name.data();
    ASSERT_EQ(CopySnapList(&node, &c->volumeList, 0), 0);
    c->options = static_cast<snapOptions_t*>(MEM_CALLOC(1, sizeof(snapOptions_t)));
    c->options->version = 2;
    c->options->snapshotType = 8;
    c->options->cacheLocation = StrDup(location.c_str());
    c->users = 1;
    c->provider = SNAP_PROVIDER_LINUX_LVM;
    ASSERT_EQ(d.snap().addControl(c), 0);
  }
  uint32_t set = 0;
  ASSERT_EQ(d.snap().initializeSnapshotSet(0, &set), 0) << d.errorText(0);
  ASSERT_EQ(d.start(), 0);
  std::vector<std::string> taken;
  for (int i = 0; i < 2; ++i) {
    auto* c = static_cast<snapControl_t*>(d.snap().getControlAt(i));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->state.load(), SNAP_STATE_POSTSTARTED);
    taken.push_back(virtualVolume(c));
  }
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_NE(taken[0], taken[1]);
  changeVolume(volume_);
  writeAll(home + "/profile", "home after\n");
  expectAsBefore(taken[0]);
  EXPECT_EQ(readAll(taken[1] + "/profile"), "home before\n");
  EXPECT_EQ(d.snap().liveCBThreads(), 2u);
  EXPECT_EQ(d.snap().shutdownSnapshot(0, 1, 0), 0);
  for (const std::string& t : taken) EXPECT_FALSE(exists(t));
  EXPECT_EQ(subvolumes().find("qelsnap-"), std::string::npos);
}

// An LVM thin volume with an ext4 file system, mounted at mnt_, in a
// volume group of the test's own on a loop device.
class ThinVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    for (const char* t : {"pvcreate", "vgcreate", "vgremove", "lvcreate", "lvs", "dmsetup"})
      if (findTool(t).empty()) GTEST_SKIP() << "lvm2 is not installed (no " << t << ")";
    if (findTool("thin_check").empty()) GTEST_SKIP() << "thin-provisioning-tools is not installed";
    if (findTool("mkfs.ext4").empty()) GTEST_SKIP() << "e2fsprogs is not installed";
    if (!exists("/dev/mapper/control") || !tool("dmsetup", {"version"}).ok())
      GTEST_SKIP() << "the kernel offers no device-mapper (no /dev/mapper/control)";
    std::string why;
    loop_ = std::make_unique<LoopDevice>(dir_.path() + "/lvm.img", 256ull << 20, &why);
    if (loop_->device().empty()) GTEST_SKIP() << why;
    // Every LVM command of the test sees only the test's own device.
    devices_ = "--devices=" + loop_->device();
    vg_ = "qeltest" + std::to_string(::getpid());
    ASSERT_TRUE(tool("pvcreate", {devices_, "--yes", loop_->device()}).ok());
    ASSERT_TRUE(tool("vgcreate", {devices_, vg_, loop_->device()}).ok());
    haveVg_ = true;
    ToolRun pool = tool("lvcreate", {devices_, "--type", "thin-pool", "--size", "128m", "--name", "pool", vg_});
    if (!pool.ok()) GTEST_SKIP() << "the kernel offers no thin pools: " << pool.reason();
    ASSERT_TRUE(tool("lvcreate", {devices_, "--thin", "--virtualsize", "64m", "--name", "data", vg_ + "/pool"}).ok());
    const std::string lvDev = "/dev/" + vg_ + "/data";
    for (int i = 0; i < 500 && !exists(lvDev); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(tool("mkfs.ext4", {"-q", lvDev}).ok());
    mnt_ = dir_.path() + "/mnt";
    mount_ = std::make_unique<Mount>(lvDev, mnt_, "ext4", &why);
    ASSERT_TRUE(mount_->mounted()) << why;
    fillVolume(mnt_);
    ::sync();
    driver_ = std::make_unique<Driver>();
    ASSERT_TRUE(driver_->load());
  }
  void TearDown() override {
    driver_.reset();
    mount_.reset();
    if (haveVg_) {
      tool("vgremove", {devices_, "--force", "--yes", vg_});
      tool("pvremove", {devices_, "--yes", loop_->device()});
    }
    loop_.reset();
  }
  std::string lvNames() { return tool("lvs", {devices_, "--noheadings", "-o", "lv_name", vg_}).out; }

  qeltest::ThreadManagerEnv env_;
  qeltest::TempDir dir_;
  std::unique_ptr<LoopDevice> loop_;
  std::unique_ptr<Mount> mount_;
  std::unique_ptr<Driver> driver_;
  std::string devices_, vg_, mnt_;
  bool haveVg_ = false;
};

// Its snapshot is mounted read-only and read there.
TEST_F(ThinVolume, ThinSnapshotKeepsTheFilesAsTheyWereAndIsGoneAfterTerminate) {
  Driver& d = *driver_;
  uint32_t h = 0;
  ASSERT_EQ(d.init(mnt_, dir_.path() + "/snapmounts", &h), 0) << d.errorText(0);
  ASSERT_EQ(d.start(), 0) << d.errorText(h);
  snapControl_t* c = d.control(h);
  EXPECT_EQ(providerId(c), "lvm-thin");
  std::string snap = virtualVolume(c);
  ASSERT_EQ(snap.rfind(dir_.path() + "/snapmounts/data_qelsnap_", 0), 0u) << snap;
  changeVolume(mnt_);
  expectAsBefore(snap);
  EXPECT_NE(lvNames().find("data_qelsnap_"), std::string::npos);

  EXPECT_EQ(d.snap().shutdownSnapshot(0, 1, 0), 0);
  EXPECT_FALSE(exists(snap));
  EXPECT_EQ(lvNames().find("data_qelsnap_"), std::string::npos) << lvNames();
  awaitNoCallbackThread(d.snap());
  EXPECT_TRUE(failedSeen().empty());
}

// As on btrfs: a kept thin snapshot stays (mounted where it is read) past
// terminate and piTerminate, and a later load deletes it by its "vg/lv"
// name, its mount first.
TEST_F(ThinVolume, AKeptThinSnapshotOutlivesThePluginAndALaterLoadDeletesItByName) {
  uint32_t h = 0;
  ASSERT_EQ(driver_->init(mnt_, dir_.path() + "/snapmounts", &h, "", "", 8 | kSnapTypeKeep), 0)
      << driver_->errorText(0);
  ASSERT_EQ(driver_->start(), 0) << driver_->errorText(h);
  snapControl_t* c = driver_->control(h);
  const std::string snap = virtualVolume(c);
  ASSERT_NE(c->name2, nullptr);
  const std::string name = host::toUtf8(c->name2);
  EXPECT_EQ(name.rfind(vg_ + "/data_qelkeep_", 0), 0u) << name;
  changeVolume(mnt_);
  EXPECT_EQ(driver_->snap().shutdownSnapshot(0, 1, 0), 0);
  driver_.reset();
  expectAsBefore(snap);
  EXPECT_NE(lvNames().find("data_qelkeep_"), std::string::npos);

  driver_ = std::make_unique<Driver>();
  ASSERT_TRUE(driver_->load());
  std::string text;
  EXPECT_EQ(driver_->deleteKept({{mnt_, vg_ + "/data"}}, &text), RC_INVALID_PARM) << "the volume itself: " << text;
  EXPECT_EQ(driver_->deleteKept({{mnt_, name}}, &text), 0) << text;
  EXPECT_FALSE(exists(snap + "/kept.txt"));
  EXPECT_EQ(lvNames().find("data_qelkeep_"), std::string::npos) << lvNames();
  EXPECT_EQ(driver_->deleteKept({{mnt_, name}}, &text), 0) << "gone already: " << text;
  EXPECT_EQ(readAll(mnt_ + "/added.txt"), "new\n");
}

}  // namespace
