// LVM thin snapshots: "lvcreate --snapshot" of a thin logical volume, read
// only and active; when the volume is given by the directory it is mounted
// on, the snapshot is mounted read-only under the location (by default
// /run/qelsnap) and read there, else it is read as a device. Removal
// unmounts it and runs "lvremove" of that snapshot only, after checking that
// it is still a snapshot of the volume.
//
// A kept snapshot is named "<volume>_qelkeep_..." and stays (mounted where
// it is read) at the end of its handle; it is deleted later by its "vg/lv"
// name, its mounts first, and only while that name holds a thin volume of
// the group.
//
// A revert makes a writable thin snapshot of the snapshot, unmounts the
// volume, renames the volume aside and the copy to the volume's name,
// mounts it where the volume was and removes the old content; a failed
// step undoes the steps before it, so the volume is mounted again with its
// old content. The snapshot itself is never touched.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "plugins/linuxsnap/mount_table.h"
#include "plugins/linuxsnap/snapshot_backend.h"
#include "plugins/linuxsnap/tool_run.h"
#include "plugins/linuxsnap/tool_text.h"

namespace linuxsnap {

namespace {

constexpr const char* kDefaultMountRoot = "/run/qelsnap";

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool makeDirs(const std::string& path) {
  std::string at;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    at = path.substr(0, pos);
    if (!at.empty() && !isDirectory(at) && ::mkdir(at.c_str(), 0700) != 0 && !isDirectory(at))
      return false;
  }
  return true;
}

// Mount options that read a copy of a mounted file system without writing
// to it.
std::string readOnlyOptions(const std::string& fsType) {
  if (fsType == "ext3" || fsType == "ext4") return "ro,noload";
  if (fsType == "xfs") return "ro,norecovery,nouuid";
  return "ro";
}

struct LvmTools {
  std::string lvs, lvcreate, lvremove, lvrename, mount, umount;
};

class LvmThinSnapshot final : public SnapshotBackend {
 public:
  LvmThinSnapshot(LvmTools tools, std::string vg, std::string lv, std::string fsType, std::string mountPoint)
      : tools_(std::move(tools)), vg_(std::move(vg)), lv_(std::move(lv)), fsType_(std::move(fsType)),
        mountPoint_(std::move(mountPoint)), mounted_(!mountPoint_.empty()) {}

  std::u16string providerId() const override { return u"lvm-thin"; }

  int16_t take(const std::string& location, const std::string& tag, bool keep, std::string* readPath,
               std::string* name, std::string* error) override {
    snap_ = thinSnapshotName(lv_, keep ? kKeptLvmMark : "_qelsnap_", tag);
    ToolRun run = runTool({tools_.lvcreate, "--snapshot", "--setactivationskip", "n", "--permission",
                           "r", "--name", snap_, vg_ + "/" + lv_},
                          kToolTimeoutMs);
    if (!run.ok()) {
      *error = "lvcreate could not take a snapshot of " + vg_ + "/" + lv_ + ": " + run.reason();
      return PI_SNAPSHOT_FAILED;
    }
    held_ = true;
    device_ = waitForDevice();
    if (device_.empty()) {
      *error = "the snapshot " + vg_ + "/" + snap_ + " has no device";
      std::string ignored;
      remove(&ignored);
      return PI_SNAPSHOT_FAILED;
    }
    *readPath = device_;
    if (mounted_) {
      // The mount directory is named as the mount table will name it, so
      // that remove finds the mount again.
      const std::string base = location.empty() ? std::string(kDefaultMountRoot) : location;
      const std::string want = base + "/" + snap_;
      bool ready = false;
      if (base[0] != '/')
        *error = "the snapshot location " + base + " is no absolute path";
      else if (!makeDirs(want))
        *error = "the mount directory " + want + " could not be made";
      else
        ready = resolveLocation(want, &dir_, error);
      if (!ready) {
        dir_.clear();
        std::string ignored;
        remove(&ignored);
        return PI_SNAPSHOT_FAILED;
      }
      ToolRun m = runTool({tools_.mount, "-t", fsType_, "-o", readOnlyOptions(fsType_), device_, dir_},
                          kToolTimeoutMs);
      if (!m.ok()) {
        *error = "the snapshot " + device_ + " could not be mounted on " + dir_ + ": " + m.reason();
        std::string ignored;
        remove(&ignored);
        return PI_SNAPSHOT_FAILED;
      }
      *readPath = dir_;
    }
    *name = vg_ + "/" + snap_;
    return PI_OK;
  }

  int16_t remove(std::string* error) override {
    if (!held_) return PI_OK;
    if (!dir_.empty()) {
      if (mountAt(readMounts(), dir_) != nullptr) {
        ToolRun u = runTool({tools_.umount, dir_}, kToolTimeoutMs);
        if (!u.ok()) {
          *error = "the snapshot could not be unmounted from " + dir_ + ": " + u.reason();
          return PI_SNAPSHOT_FAILED;
        }
      }
      ::rmdir(dir_.c_str());
      dir_.clear();
    }
    ToolRun q = runTool({tools_.lvs, "--noheadings", "-o", "origin", vg_ + "/" + snap_}, kToolTimeoutMs);
    if (!q.ok()) {
      // Only a volume that lvs does not know is gone already; any other
      // failure leaves the snapshot held, and says so.
      if (q.started && !q.timedOut && q.err.find("Failed to find logical volume") != std::string::npos) {
        held_ = false;
        return PI_OK;
      }
      *error = "the snapshot " + vg_ + "/" + snap_ + " could not be looked at: " + q.reason();
      return PI_SNAPSHOT_FAILED;
    }
    if (trimBlanks(q.out) != lv_) {
      *error = vg_ + "/" + snap_ + " is no longer a snapshot of " + lv_ + "; it is left as it is";
      held_ = false;
      return PI_SNAPSHOT_FAILED;
    }
    ToolRun r = runTool({tools_.lvremove, "--yes", vg_ + "/" + snap_}, kToolTimeoutMs);
    if (!r.ok()) {
      *error = "lvremove could not remove the snapshot " + vg_ + "/" + snap_ + ": " + r.reason();
      return PI_SNAPSHOT_FAILED;
    }
    held_ = false;
    return PI_OK;
  }

  // A kept snapshot stays mounted where it is read (the name the local
  // backup records), until it is deleted.
  void release() override { held_ = false; }

  bool present() const override { return held_ && exists(device_); }

  int16_t checkKept(const std::string& snapshot, bool* gone, std::string* error) const override {
    *gone = false;
    // "vg/lv" of this volume's group, lv named as take names a kept
    // snapshot of this volume.
    const size_t slash = snapshot.find('/');
    const std::string lv = slash == std::string::npos ? "" : snapshot.substr(slash + 1);
    if (slash == std::string::npos || snapshot.substr(0, slash) != vg_ || !isKeptThinName(lv, lv_) ||
        lv.find('/') != std::string::npos || lv[0] == '-') {
      *error = snapshot + " is no name of a kept snapshot of " + vg_ + "/" + lv_;
      return PI_BAD_ARGUMENT;
    }
    ToolRun q = runTool({tools_.lvs, "--noheadings", "-o", "segtype", vg_ + "/" + lv}, kToolTimeoutMs);
    if (!q.ok()) {
      if (q.started && !q.timedOut && q.err.find("Failed to find logical volume") != std::string::npos) {
        *gone = true;
        return PI_OK;
      }
      *error = "the snapshot " + snapshot + " could not be looked at: " + q.reason();
      return PI_BAD_ARGUMENT;
    }
    if (trimBlanks(q.out) != "thin") {
      *error = snapshot + " is no thin snapshot; it is left as it is";
      return PI_BAD_ARGUMENT;
    }
    return PI_OK;
  }

  int16_t removeKept(const std::string& snapshot, std::string* error) override {
    const std::string lv = snapshot.substr(snapshot.find('/') + 1);
    // Its mounts go first (where take mounted it to be read).
    const std::string device = deviceOf(lv);
    struct stat st {};
    if (!device.empty() && ::stat(device.c_str(), &st) == 0) {
      for (const MountEntry& m : readMounts()) {
        if (m.major != major(st.st_rdev) || m.minor != minor(st.st_rdev)) continue;
        ToolRun u = tools_.umount.empty() ? ToolRun{} : runTool({tools_.umount, m.mountPoint}, kToolTimeoutMs);
        if (!u.ok()) {
          *error = "the kept snapshot " + snapshot + " could not be unmounted from " + m.mountPoint + ": " +
                   (tools_.umount.empty() ? std::string("umount is not installed") : u.reason());
          return PI_SNAPSHOT_FAILED;
        }
        // The directory take made for it (named as the snapshot).
        const std::string& p = m.mountPoint;
        if (p.size() > lv.size() + 1 && p.compare(p.size() - lv.size(), lv.size(), lv) == 0 &&
            p[p.size() - lv.size() - 1] == '/')
          ::rmdir(p.c_str());
      }
    }
    std::string why;
    if (!removeLv(lv, &why)) {
      *error = "the kept snapshot " + snapshot + " could not be deleted: " + why;
      return PI_SNAPSHOT_FAILED;
    }
    return PI_OK;
  }

  int16_t revert(const std::string& snapshot, const std::string& tag, std::string* error) override {
    // The snapshot as take named it: "vg/lv" of this volume's group.
    const size_t slash = snapshot.find('/');
    const std::string snapLv = slash == std::string::npos ? "" : snapshot.substr(slash + 1);
    if (slash == std::string::npos || snapshot.substr(0, slash) != vg_ || snapLv.empty() || snapLv == lv_ ||
        snapLv.find('/') != std::string::npos || snapLv[0] == '-') {
      *error = "the snapshot " + snapshot + " is no logical volume of " + vg_ + " other than " + lv_;
      return PI_BAD_ARGUMENT;
    }
    if (tools_.lvrename.empty()) {
      *error = "lvm2 is not installed whole (no lvrename in the system folders)";
      return PI_TOOL_MISSING;
    }
    ToolRun q = runTool({tools_.lvs, "--noheadings", "-o", "segtype", vg_ + "/" + snapLv}, kToolTimeoutMs);
    if (!q.ok() || trimBlanks(q.out) != "thin") {
      *error = "the snapshot " + snapshot + " is no thin volume: " + (q.ok() ? trimBlanks(q.out) : q.reason());
      return PI_BAD_ARGUMENT;
    }
    const std::string base = lv_.substr(0, kLvNameMax - tag.size() - 12);
    const std::string copy = base + "_qelrevert_" + tag, old = base + "_qelold_" + tag;
    std::string why;
    ToolRun made = runTool({tools_.lvcreate, "--snapshot", "--setactivationskip", "n", "--permission", "rw",
                            "--name", copy, vg_ + "/" + snapLv},
                           kToolTimeoutMs);
    if (!made.ok()) {
      *error = "lvcreate could not copy the snapshot " + snapshot + ": " + made.reason();
      return PI_SNAPSHOT_FAILED;
    }
    // Each failure below undoes the steps before it, the last first; the
    // copy is removed only once the old content has its name back.
    auto undo = [&](const std::string& what, int steps) -> int16_t {
      *error = what;
      bool back = true;
      if (steps >= 3 && !rename(lv_, copy, &why)) {
        *error += "; " + why;
        back = false;
      }
      if (back && steps >= 2 && !rename(old, lv_, &why)) {
        *error += "; " + why;
        back = false;
      }
      if (steps >= 1 && !mountVolume(&why)) *error += "; " + why;
      if (back && !removeLv(copy, &why)) *error += "; " + why;
      return PI_SNAPSHOT_FAILED;
    };
    if (deviceOf(copy).empty()) return undo("the copy " + vg_ + "/" + copy + " of the snapshot has no device", 0);
    if (mounted_ && mountAt(readMounts(), mountPoint_) != nullptr) {
      ToolRun u = runTool({tools_.umount, mountPoint_}, kToolTimeoutMs);
      if (!u.ok()) return undo(mountPoint_ + " could not be unmounted for the revert: " + u.reason(), 0);
    }
    if (!rename(lv_, old, &why)) return undo(why, 1);
    if (!rename(copy, lv_, &why)) return undo(why, 2);
    if (!mountVolume(&why)) return undo(why, 3);
    // The volume holds the snapshot's content; its old content is old.
    if (!removeLv(old, &why)) {
      *error = vg_ + "/" + lv_ + " holds the snapshot's content, but its old content is left in " + vg_ + "/" + old +
               ": " + why;
      return PI_SNAPSHOT_FAILED;
    }
    return PI_OK;
  }

 private:
  bool rename(const std::string& from, const std::string& to, std::string* why) const {
    ToolRun r = runTool({tools_.lvrename, vg_, from, to}, kToolTimeoutMs);
    if (!r.ok()) *why = "lvrename could not rename " + vg_ + "/" + from + " to " + to + ": " + r.reason();
    return r.ok();
  }

  bool removeLv(const std::string& lv, std::string* why) const {
    ToolRun r = runTool({tools_.lvremove, "--yes", vg_ + "/" + lv}, kToolTimeoutMs);
    if (!r.ok()) *why = "lvremove could not remove " + vg_ + "/" + lv + ": " + r.reason();
    return r.ok();
  }

  // Mounts the volume where it was (nothing to do for a volume that was
  // not mounted or is mounted there).
  bool mountVolume(std::string* why) const {
    if (!mounted_ || mountAt(readMounts(), mountPoint_) != nullptr) return true;
    const std::string device = deviceOf(lv_);
    if (device.empty()) {
      *why = vg_ + "/" + lv_ + " has no device to mount on " + mountPoint_;
      return false;
    }
    ToolRun m = runTool({tools_.mount, "-t", fsType_, device, mountPoint_}, kToolTimeoutMs);
    if (!m.ok()) *why = device + " could not be mounted on " + mountPoint_ + ": " + m.reason();
    return m.ok();
  }

  std::string waitForDevice() const { return deviceOf(snap_); }

  // The device of the group's volume lv, once it appears (a few seconds).
  std::string deviceOf(const std::string& lv) const {
    const std::string byName = "/dev/" + vg_ + "/" + lv;
    const std::string mapper = "/dev/mapper/" + doubleDashes(vg_) + "-" + doubleDashes(lv);
    for (int i = 0; i < 50; ++i) {
      if (exists(byName)) return byName;
      if (exists(mapper)) return mapper;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }

  LvmTools tools_;
  std::string vg_, lv_, fsType_;
  std::string mountPoint_;  // "" for a volume named by its device
  bool mounted_;
  // Set by take, before the snapshot is published to other threads.
  std::string snap_, device_, dir_;
  std::atomic<bool> held_{false};
};

}  // namespace

std::unique_ptr<SnapshotBackend> lvmThinBackendFor(const std::string& volume, int16_t* code,
                                                   std::string* error) {
  *code = PI_OK;
  struct stat st {};
  if (::stat(volume.c_str(), &st) != 0) return nullptr;
  unsigned maj = 0, min = 0;
  std::string fsType, mountPoint;
  bool mounted = false;
  if (S_ISBLK(st.st_mode)) {
    maj = major(st.st_rdev);
    min = minor(st.st_rdev);
  } else if (S_ISDIR(st.st_mode)) {
    char real[PATH_MAX];
    if (::realpath(volume.c_str(), real) == nullptr) return nullptr;
    std::vector<MountEntry> mounts = readMounts();
    const MountEntry* m = mountAt(mounts, real);
    if (m == nullptr) return nullptr;
    maj = m->major;
    min = m->minor;
    fsType = m->fsType;
    mountPoint = real;
    mounted = true;
  } else {
    return nullptr;
  }
  std::string sys = "/sys/dev/block/" + std::to_string(maj) + ":" + std::to_string(min) + "/dm/";
  if (firstLine(sys + "uuid").rfind("LVM-", 0) != 0) return nullptr;
  std::string vg, lv;
  if (!splitDmName(firstLine(sys + "name"), &vg, &lv)) return nullptr;
  LvmTools tools{findTool("lvs"), findTool("lvcreate"), findTool("lvremove"), findTool("lvrename"),
                 findTool("mount"), findTool("umount")};
  if (tools.lvs.empty() || tools.lvcreate.empty() || tools.lvremove.empty()) {
    *code = PI_TOOL_MISSING;
    *error = "lvm2 is not installed (no lvs, lvcreate or lvremove in the system folders)";
    return nullptr;
  }
  if (mounted && (tools.mount.empty() || tools.umount.empty())) {
    *code = PI_TOOL_MISSING;
    *error = "mount and umount are not installed";
    return nullptr;
  }
  ToolRun q = runTool({tools.lvs, "--noheadings", "-o", "segtype", vg + "/" + lv}, kToolTimeoutMs);
  std::string segtype = trimBlanks(q.out);
  if (!q.ok() || segtype != "thin") {
    *code = PI_VOLUME_UNSUPPORTED;
    *error = vg + "/" + lv + " is a logical volume but not a thin one (" +
             (q.ok() ? "segment type " + segtype : q.reason()) + ")";
    return nullptr;
  }
  return std::make_unique<LvmThinSnapshot>(tools, vg, lv, fsType, mountPoint);
}

}  // namespace linuxsnap
