// Read-only btrfs subvolume snapshots: "btrfs subvolume snapshot -r" of the
// subvolume into the location (by default the directory that holds the
// subvolume, which must be on the same file system), "btrfs subvolume
// delete" of that snapshot and of nothing else: the snapshot is known by
// its subvolume id (ids are never given again), so a subvolume put in its
// place is left alone.
//
// A kept snapshot is named "qelkeep-<volume>-..." in its location and is
// left at the end of its handle; it is deleted later by that name, and only
// when the name still holds a read-only snapshot on the volume's file
// system (a name that holds nothing any more counts as deleted).
//
// A revert makes a writable snapshot of the read-only snapshot next to the
// volume and exchanges the two names in one rename (the volume's name
// always holds a whole subvolume: the old content or the snapshot's), then
// deletes the old content. The snapshot itself is never touched.
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "plugins/linuxsnap/mount_table.h"
#include "plugins/linuxsnap/snapshot_backend.h"
#include "plugins/linuxsnap/tool_run.h"

namespace linuxsnap {

namespace {

constexpr long kBtrfsMagic = 0x9123683E;
// The inode number of the top directory of every btrfs subvolume.
constexpr ino_t kSubvolumeTopInode = 256;

bool onBtrfs(const std::string& path) {
  struct statfs fs {};
  return ::statfs(path.c_str(), &fs) == 0 && static_cast<long>(fs.f_type) == kBtrfsMagic;
}

bool isSubvolumeTop(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_ino == kSubvolumeTopInode &&
         onBtrfs(path);
}

// The id of the subvolume whose top directory path is; 0 when path is no
// such directory (a symbolic link is not followed).
uint64_t subvolumeId(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  uint64_t id = 0;
  struct stat st {};
  struct statfs fs {};
  if (::fstat(fd, &st) == 0 && st.st_ino == kSubvolumeTopInode && ::fstatfs(fd, &fs) == 0 &&
      static_cast<long>(fs.f_type) == kBtrfsMagic) {
    btrfs_ioctl_ino_lookup_args args {};
    args.treeid = 0;
    args.objectid = BTRFS_FIRST_FREE_OBJECTID;  // the top directory: answers its tree
    if (::ioctl(fd, BTRFS_IOC_INO_LOOKUP, &args) == 0) id = args.treeid;
  }
  ::close(fd);
  return id;
}

// True for the top of a read-only subvolume.
bool readOnlySubvolume(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  uint64_t flags = 0;
  bool ro = ::ioctl(fd, BTRFS_IOC_SUBVOL_GETFLAGS, &flags) == 0 && (flags & BTRFS_SUBVOL_RDONLY) != 0;
  ::close(fd);
  return ro;
}

// The identity of the btrfs file system path lies on; false when none.
bool fileSystemId(const std::string& path, uint8_t id[BTRFS_FSID_SIZE]) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  btrfs_ioctl_fs_info_args info {};
  bool ok = ::ioctl(fd, BTRFS_IOC_FS_INFO, &info) == 0;
  ::close(fd);
  if (ok) std::memcpy(id, info.fsid, BTRFS_FSID_SIZE);
  return ok;
}

// True for a subvolume made as the snapshot of another (its parent's
// identity is recorded).
bool isSnapshotOfAnother(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  btrfs_ioctl_get_subvol_info_args info {};
  bool snapshot = false;
  // (Some kernels answer 1 for success.)
  if (::ioctl(fd, BTRFS_IOC_GET_SUBVOL_INFO, &info) >= 0)
    for (uint8_t b : info.parent_uuid) snapshot = snapshot || b != 0;
  ::close(fd);
  return snapshot;
}

// Exchanges the names a and b in one step.
bool exchangeNames(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

class BtrfsSnapshot final : public SnapshotBackend {
 public:
  BtrfsSnapshot(std::string tool, std::string volume) : tool_(std::move(tool)), volume_(std::move(volume)) {}

  std::u16string providerId() const override { return u"btrfs"; }

  int16_t take(const std::string& location, const std::string& tag, bool keep, std::string* readPath,
               std::string* name, std::string* error) override {
    std::string dir = parentOf(volume_);
    if (!location.empty() && !resolveLocation(location, &dir, error)) return PI_SNAPSHOT_FAILED;
    if (!isDirectory(dir) || !onBtrfs(dir)) {
      *error = "the snapshot location " + dir + " is no directory of a btrfs file system";
      return PI_SNAPSHOT_FAILED;
    }
    std::string dest = (dir == "/" ? "" : dir) + "/" + (keep ? keptBtrfsName(volume_, tag) : "qelsnap-" + tag);
    // btrfs puts a snapshot into a directory of the name given when there
    // is one: the name must be new.
    struct stat st {};
    if (::lstat(dest.c_str(), &st) == 0 || errno != ENOENT) {
      *error = "the snapshot name " + dest + " is taken already";
      return PI_SNAPSHOT_FAILED;
    }
    ToolRun run = runTool({tool_, "subvolume", "snapshot", "-r", volume_, dest}, kToolTimeoutMs);
    if (!run.ok()) {
      *error = "btrfs could not take a snapshot of " + volume_ + " in " + dir + ": " + run.reason();
      return PI_SNAPSHOT_FAILED;
    }
    uint64_t id = subvolumeId(dest);
    if (id == 0) {
      *error = "btrfs made no subvolume " + dest + " of the snapshot of " + volume_;
      return PI_SNAPSHOT_FAILED;
    }
    snapshot_ = dest;
    id_ = id;
    held_ = true;
    *readPath = dest;
    *name = dest;
    return PI_OK;
  }

  int16_t remove(std::string* error) override {
    if (!held_) return PI_OK;
    struct stat st {};
    if (::lstat(snapshot_.c_str(), &st) != 0) {
      held_ = false;
      return PI_OK;  // gone already
    }
    if (subvolumeId(snapshot_) != id_) {
      *error = snapshot_ + " is no longer the btrfs snapshot taken; it is left as it is";
      held_ = false;
      return PI_SNAPSHOT_FAILED;
    }
    ToolRun run = runTool({tool_, "subvolume", "delete", snapshot_}, kToolTimeoutMs);
    if (!run.ok()) {
      *error = "btrfs could not delete the snapshot " + snapshot_ + ": " + run.reason();
      return PI_SNAPSHOT_FAILED;
    }
    held_ = false;
    return PI_OK;
  }

  void release() override { held_ = false; }

  bool present() const override { return held_ && subvolumeId(snapshot_) == id_; }

  int16_t checkKept(const std::string& snapshot, bool* gone, std::string* error) const override {
    *gone = false;
    const std::string snap = trimSlashes(snapshot);
    const size_t slash = snap.rfind('/');
    if (snap.empty() || snap[0] != '/' || slash == std::string::npos ||
        !isKeptBtrfsName(snap.substr(slash + 1), volume_) || snap.find("/../") != std::string::npos ||
        snap.find("/./") != std::string::npos) {
      *error = snapshot + " is no name of a kept snapshot of " + volume_;
      return PI_BAD_ARGUMENT;
    }
    // Its place must be of the volume's file system, or nothing can be told
    // of it (a file system not mounted there, say).
    uint8_t volumeFs[BTRFS_FSID_SIZE], placeFs[BTRFS_FSID_SIZE];
    const std::string place = parentOf(snap);
    if (!isDirectory(place) || !onBtrfs(place) || !fileSystemId(volume_, volumeFs) || !fileSystemId(place, placeFs) ||
        std::memcmp(volumeFs, placeFs, BTRFS_FSID_SIZE) != 0) {
      *error = "the place of " + snap + " is no directory of the btrfs file system of " + volume_;
      return PI_BAD_ARGUMENT;
    }
    struct stat st {};
    if (::lstat(snap.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        *gone = true;
        return PI_OK;
      }
      *error = snap + " cannot be looked at: " + std::strerror(errno);
      return PI_BAD_ARGUMENT;
    }
    if (subvolumeId(snap) == 0 || !readOnlySubvolume(snap) || !isSnapshotOfAnother(snap)) {
      *error = snap + " is no read-only btrfs snapshot; it is left as it is";
      return PI_BAD_ARGUMENT;
    }
    return PI_OK;
  }

  int16_t removeKept(const std::string& snapshot, std::string* error) override {
    const std::string snap = trimSlashes(snapshot);
    std::string why;
    if (!deleteSubvolume(snap, subvolumeId(snap), &why)) {
      *error = "the kept snapshot " + snap + " could not be deleted: " + why;
      return PI_SNAPSHOT_FAILED;
    }
    return PI_OK;
  }

  int16_t revert(const std::string& snapshot, const std::string& tag, std::string* error) override {
    const std::string snap = trimSlashes(snapshot);
    const uint64_t volumeId = subvolumeId(volume_), snapId = subvolumeId(snap);
    uint8_t volumeFs[BTRFS_FSID_SIZE], snapFs[BTRFS_FSID_SIZE];
    if (snap.empty() || snap[0] != '/' || snapId == 0 || !readOnlySubvolume(snap)) {
      *error = "the snapshot " + snapshot + " is no read-only btrfs snapshot";
      return PI_BAD_ARGUMENT;
    }
    if (volumeId == 0 || snapId == volumeId || !fileSystemId(volume_, volumeFs) || !fileSystemId(snap, snapFs) ||
        std::memcmp(volumeFs, snapFs, BTRFS_FSID_SIZE) != 0) {
      *error = "the snapshot " + snap + " is not one of " + volume_ + " on its btrfs file system";
      return PI_BAD_ARGUMENT;
    }
    const std::string parent = parentOf(volume_);
    const std::string copy = (parent == "/" ? "" : parent) + "/.qelrevert-" + tag;
    struct stat st {};
    if (::lstat(copy.c_str(), &st) == 0 || errno != ENOENT) {
      *error = "the name " + copy + " for the volume's new content is taken already";
      return PI_SNAPSHOT_FAILED;
    }
    ToolRun made = runTool({tool_, "subvolume", "snapshot", snap, copy}, kToolTimeoutMs);
    const uint64_t copyId = subvolumeId(copy);
    if (!made.ok() || copyId == 0) {
      *error = "btrfs could not copy the snapshot " + snap + " to " + copy + ": " + made.reason();
      if (copyId != 0) deleteSubvolume(copy, copyId, nullptr);
      return PI_SNAPSHOT_FAILED;
    }
    if (!exchangeNames(copy, volume_)) {
      const int e = errno;
      *error = "the snapshot's copy " + copy + " could not take the place of " + volume_ + ": " + std::strerror(e);
      std::string why;
      if (!deleteSubvolume(copy, copyId, &why)) *error += "; " + why;
      return PI_SNAPSHOT_FAILED;
    }
    // The volume holds the snapshot's content; its old content is at copy.
    std::string why;
    if (!deleteSubvolume(copy, volumeId, &why)) {
      *error = volume_ + " holds the snapshot's content, but its old content is left in " + copy + ": " + why;
      return PI_SNAPSHOT_FAILED;
    }
    return PI_OK;
  }

 private:
  // Deletes the subvolume at path when it is still the one of that id.
  bool deleteSubvolume(const std::string& path, uint64_t id, std::string* why) const {
    if (subvolumeId(path) != id) {
      if (why != nullptr) *why = path + " is no longer the subvolume made; it is left as it is";
      return false;
    }
    ToolRun run = runTool({tool_, "subvolume", "delete", path}, kToolTimeoutMs);
    if (!run.ok() && why != nullptr) *why = "btrfs could not delete " + path + ": " + run.reason();
    return run.ok();
  }

  std::string tool_;
  std::string volume_;
  std::string snapshot_;          // set once, by take
  uint64_t id_ = 0;               // its subvolume id, set with it
  std::atomic<bool> held_{false};  // taken and not removed
};

}  // namespace

std::unique_ptr<SnapshotBackend> btrfsBackendFor(const std::string& volume, int16_t* code,
                                                 std::string* error) {
  *code = PI_OK;
  if (!onBtrfs(volume)) return nullptr;
  if (!isSubvolumeTop(volume)) {
    *code = PI_VOLUME_UNSUPPORTED;
    *error = volume + " is a directory of a btrfs file system, not the top of a subvolume";
    return nullptr;
  }
  std::string tool = findTool("btrfs");
  if (tool.empty()) {
    *code = PI_TOOL_MISSING;
    *error = "btrfs-progs is not installed (no btrfs tool in the system folders)";
    return nullptr;
  }
  return std::make_unique<BtrfsSnapshot>(tool, trimSlashes(volume));
}

}  // namespace linuxsnap
