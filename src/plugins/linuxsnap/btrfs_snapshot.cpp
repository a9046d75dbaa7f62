// Read-only btrfs subvolume snapshots: "btrfs subvolume snapshot -r" of the
// subvolume into the location (by default the directory that holds the
// subvolume, which must be on the same file system), "btrfs subvolume
// delete" of that snapshot and of nothing else.
#include <sys/stat.h>
#include <sys/statfs.h>

#include <atomic>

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
    std::string dir = location.empty() ? parentOf(volume_) : trimSlashes(location);
    if (!isDirectory(dir) || !onBtrfs(dir)) {
      *error = "the snapshot location " + dir + " is no directory of a btrfs file system";
      return PI_SNAPSHOT_FAILED;
    }
    std::string dest = (dir == "/" ? "" : dir) + "/qelsnap-" + tag;
    ToolRun run = runTool({tool_, "subvolume", "snapshot", "-r", volume_, dest}, kToolTimeoutMs);
    if (!run.ok()) {
      *error = "btrfs could not take a snapshot of " + volume_ + " in " + dir + ": " + run.reason();
      return PI_SNAPSHOT_FAILED;
    }
    snapshot_ = dest;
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
    if (!isSubvolumeTop(snapshot_)) {
      *error = snapshot_ + " is no longer a btrfs snapshot; it is left as it is";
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

  bool present() const override { return held_ && isSubvolumeTop(snapshot_); }

 private:
  std::string tool_;
  std::string volume_;
  std::string snapshot_;          // set once, by take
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
