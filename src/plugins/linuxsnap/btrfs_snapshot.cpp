// Read-only btrfs subvolume snapshots: "btrfs subvolume snapshot -r" of the
// subvolume into the location (by default the directory that holds the
// subvolume, which must be on the same file system), "btrfs subvolume
// delete" of that snapshot and of nothing else: the snapshot is known by
// its subvolume id (ids are never given again), so a subvolume put in its
// place is left alone.
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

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

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

class BtrfsSnapshot final : public SnapshotBackend {
 public:
  BtrfsSnapshot(std::string tool, std::string volume) : tool_(std::move(tool)), volume_(std::move(volume)) {}

  std::u16string providerId() const override { return u"btrfs"; }

  int16_t take(const std::string& location, const std::string& tag, std::string* readPath,
               std::string* name, std::string* error) override {
    std::string dir = parentOf(volume_);
    if (!location.empty() && !resolveLocation(location, &dir, error)) return PI_SNAPSHOT_FAILED;
    if (!isDirectory(dir) || !onBtrfs(dir)) {
      *error = "the snapshot location " + dir + " is no directory of a btrfs file system";
      return PI_SNAPSHOT_FAILED;
    }
    std::string dest = (dir == "/" ? "" : dir) + "/qelsnap-" + tag;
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

  bool present() const override { return held_ && subvolumeId(snapshot_) == id_; }

 private:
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
