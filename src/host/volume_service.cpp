// The system's volume service.
#include "host/volume_service.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "host/block_devices.h"
#include "host/mount_table.h"
#include "host/process.h"
#include "host/utf.h"
#include "host/win_error.h"

namespace host {
namespace {

constexpr uint32_t kRecordedFlags =
    kVolumeFlagHidden | kVolumeFlagShadowCopy | kVolumeFlagNoDefaultDriveLetter;

bool isBlockDevice(const std::string& device, dev_t* rdev) {
  struct stat st;
  if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  if (rdev != nullptr) *rdev = st.st_rdev;
  return true;
}

uint32_t setReadOnly(const std::string& device, bool on) {
  int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return win32FromErrno(errno);
  int v = on ? 1 : 0;
  uint32_t rc = ::ioctl(fd, BLKROSET, &v) == 0 ? 0 : win32FromErrno(errno);
  ::close(fd);
  return rc;
}

uint32_t readOnly(const std::string& device, bool* on) {
  int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return win32FromErrno(errno);
  int v = 0;
  uint32_t rc = ::ioctl(fd, BLKROGET, &v) == 0 ? 0 : win32FromErrno(errno);
  ::close(fd);
  *on = v != 0;
  return rc;
}

bool mountedAt(const std::string& device, const std::string& mountPoint) {
  dev_t rdev;
  if (!isBlockDevice(device, &rdev)) return false;
  std::vector<MountEntry> table;
  if (currentMounts(&table) != 0) return false;
  for (const MountEntry& e : table)
    if (e.point == mountPoint && e.major == ::major(rdev) && e.minor == ::minor(rdev))
      return true;
  return false;
}

// The name the mount table gives a mount point: the directory above it
// resolved (the point itself is not looked at: a share whose server is gone
// would not answer), no trailing "/".
std::string mountPointName(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos || dir == "/") return dir;
  std::string parent = slash == 0 ? "/" : dir.substr(0, slash);
  char real[PATH_MAX];
  if (::realpath(parent.c_str(), real) == nullptr) return dir;
  std::string base = real;
  return (base == "/" ? "" : base) + dir.substr(slash);
}

// The guard of a freeze: a child process that thaws the frozen file system
// when this process ends before it releases the freeze (killed, crashed,
// exited), so that no volume stays frozen without its holder. The child
// holds the mount point's directory and one end of a socket pair; this
// process the other end. The end of the socket (this process gone, its
// descriptors closed by the kernel) makes the child thaw; a byte on it (the
// release, after this process thawed the volume itself) ends the child
// without a thaw.
struct FreezeGuard {
  pid_t pid = -1;
  int socket = -1;
};

// The child's whole life. Only calls that are safe after a fork of a
// process with threads: no allocation, no lock.
[[noreturn]] void guardFreeze(int dirFd, int socket) {
  // Out of the terminal's process group: a Ctrl-C that ends the holder
  // must not end its guard too.
  ::setsid();
  // Nothing of the holder's but the two descriptors: a connection, a pipe
  // or a terminal of the holder is not held open by its guard.
  const unsigned lo = static_cast<unsigned>(dirFd < socket ? dirFd : socket);
  const unsigned hi = static_cast<unsigned>(dirFd < socket ? socket : dirFd);
  auto closeRange = [](unsigned first, unsigned last) {
    return first > last || ::syscall(SYS_close_range, first, last, 0u) == 0;
  };
  const bool closed = (lo == 0 || closeRange(0, lo - 1)) && closeRange(lo + 1, hi - 1) && closeRange(hi + 1, ~0u);
  if (!closed) {  // a kernel without close_range
    for (unsigned fd = 0; fd < 65536; ++fd)
      if (fd != lo && fd != hi) ::close(static_cast<int>(fd));
  }
  char byte = 0;
  for (;;) {
    const ssize_t n = ::read(socket, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1) ::_exit(0);  // released: the holder thawed the volume
    break;                   // the holder is gone
  }
  ::ioctl(dirFd, FITHAW, 0);
  ::_exit(0);
}

// Starts the guard of the mount point open at dirFd. 0 or a Win32 error.
uint32_t startGuard(int dirFd, FreezeGuard* guard) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return win32FromErrno(errno);
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(pair[0]);
    ::close(pair[1]);
    return win32FromErrno(e);
  }
  if (pid == 0) guardFreeze(dirFd, pair[1]);
  ::close(pair[1]);
  guard->pid = pid;
  guard->socket = pair[0];
  return 0;
}

// Ends the guard without a thaw (the freeze is over or never began) and
// waits for it.
void endGuard(FreezeGuard* guard) {
  if (guard->socket >= 0) {
    const char released = 'r';
    (void)::send(guard->socket, &released, 1, MSG_NOSIGNAL);
    ::close(guard->socket);
  }
  if (guard->pid > 0) {
    int status = 0;
    while (::waitpid(guard->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  *guard = FreezeGuard{};
}

class SystemVolumeService final : public VolumeService {
 public:
  uint32_t findVolume(const std::string& device) override {
    return isBlockDevice(device, nullptr) ? 0u : static_cast<uint32_t>(kErrFileNotFound);
  }

  uint32_t setFlags(const std::string& device, uint32_t flags) override {
    return change(device, flags, true);
  }
  uint32_t clearFlags(const std::string& device, uint32_t flags) override {
    return change(device, flags, false);
  }
  uint32_t getFlags(const std::string& device, uint32_t* flags) override {
    if (!isBlockDevice(device, nullptr)) return kErrFileNotFound;
    bool ro = false;
    if (uint32_t e = readOnly(device, &ro)) return e;
    std::lock_guard<std::mutex> lock(mutex_);
    *flags = recorded_[device] | (ro ? static_cast<uint32_t>(kVolumeFlagReadOnly) : 0u);
    return 0;
  }

  uint32_t dismount(const std::string& mountPoint) override {
    if (::umount2(mountPoint.c_str(), UMOUNT_NOFOLLOW) == 0) return 0;
    return errno == EINVAL ? kErrNotReady : win32FromErrno(errno);
  }

  uint32_t mount(const std::string& device, const std::string& mountPoint,
                 const std::string& fsType) override {
    if (mountedAt(device, mountPoint)) return 0;
    bool ro = false;
    if (uint32_t e = readOnly(device, &ro)) return e;
    unsigned long flags = ro ? MS_RDONLY : 0;
    if (::mount(device.c_str(), mountPoint.c_str(), fsType.c_str(), flags, nullptr) != 0)
      return win32FromErrno(errno);
    return 0;
  }

  uint32_t hold(const std::string& device, const std::string& mountPoint) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!mountPoint.empty()) {
      int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return win32FromErrno(errno);
      // No freeze without its guard.
      FreezeGuard guard;
      if (uint32_t e = startGuard(fd, &guard)) {
        ::close(fd);
        return e;
      }
      int rc = ::ioctl(fd, FIFREEZE, 0);
      int e = errno;
      ::close(fd);
      if (rc != 0) {
        endGuard(&guard);
        return e == EBUSY ? kErrBusy : win32FromErrno(e);
      }
      frozen_[mountPoint] = guard;
      return 0;
    }
    if (held_.count(device) != 0) return kErrBusy;
    int fd = ::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY ? kErrBusy : win32FromErrno(errno);
    held_[device] = fd;
    return 0;
  }

  uint32_t release(const std::string& device, const std::string& mountPoint) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!mountPoint.empty()) {
      // Only a freeze of this service is thawed: another's (a snapshot
      // tool's) is not this call's to end.
      auto it = frozen_.find(mountPoint);
      if (it == frozen_.end()) return kErrInvalidHandle;
      int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return win32FromErrno(errno);
      int rc = ::ioctl(fd, FITHAW, 0);
      int e = errno;
      ::close(fd);
      if (rc == 0 || e == EINVAL) {  // EINVAL: thawed already
        endGuard(&it->second);
        frozen_.erase(it);
      }
      return rc == 0 ? 0 : win32FromErrno(e);
    }
    auto it = held_.find(device);
    if (it == held_.end()) return kErrInvalidHandle;
    int rc = ::close(it->second);
    held_.erase(it);
    return rc == 0 ? 0 : win32FromErrno(errno);
  }

  uint32_t rescanDisks() override {
    std::vector<std::string> disks;
    systemDiskNames(&disks);
    for (const std::string& name : disks) {
      std::ofstream rescan("/sys/class/block/" + name + "/device/rescan");
      if (rescan) rescan << "1\n";
      int fd = ::open(blockDevicePath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) continue;
      ::ioctl(fd, BLKRRPART, 0);  // a disk without partitions or in use keeps its table
      ::close(fd);
    }
    return 0;
  }

  uint32_t addConnection(const std::string& localDir, const std::u16string& remote) override {
    std::string unc = toUtf8(remote);
    if (unc.size() < 3 || unc[0] != '\\' || unc[1] != '\\') return kErrBadNetName;
    for (char& c : unc)
      if (c == '\\') c = '/';
    // The system's mount, by its full name: never a program of that name
    // that the caller's PATH would find first.
    const std::string mount = systemToolPath("mount");
    if (mount.empty()) return kErrFileNotFound;
    int status = 0;
    std::string err;
    if (uint32_t e = runProcess({mount, "-t", "cifs", "-o", "guest", unc, localDir}, &status, &err))
      return e;
    return status == 0 ? 0u : static_cast<uint32_t>(kErrBadNetName);
  }

  uint32_t cancelConnection(const std::string& localDir) override {
    // Only a network file system is a connection: a local one mounted at
    // the drive's directory is not this call's to unmount.
    std::string point = mountPointName(localDir);
    std::vector<MountEntry> table;
    if (uint32_t e = currentMounts(&table)) return e;
    const MountEntry* top = nullptr;
    for (const MountEntry& e : table)
      if (e.point == point) top = &e;  // a later mount hides an earlier one
    if (top == nullptr || !isNetworkFsType(top->fsType)) return kErrNotConnected;
    if (::umount2(point.c_str(), MNT_FORCE | UMOUNT_NOFOLLOW) == 0) return 0;
    return errno == EINVAL || errno == ENOENT ? kErrNotConnected : win32FromErrno(errno);
  }

 private:
  uint32_t change(const std::string& device, uint32_t flags, bool set) {
    if (!isBlockDevice(device, nullptr)) return kErrFileNotFound;
    if (flags & kVolumeFlagReadOnly)
      if (uint32_t e = setReadOnly(device, set)) return e;
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t& kept = recorded_[device];
    kept = set ? (kept | (flags & kRecordedFlags)) : (kept & ~(flags & kRecordedFlags));
    return 0;
  }

  std::mutex mutex_;
  std::map<std::string, uint32_t> recorded_;
  std::map<std::string, int> held_;
  std::map<std::string, FreezeGuard> frozen_;  // mount points this service froze
};

SystemVolumeService& systemService() {
  static SystemVolumeService service;
  return service;
}

std::atomic<VolumeService*> g_service{nullptr};

}  // namespace

VolumeService& volumeService() {
  VolumeService* s = g_service.load();
  return s != nullptr ? *s : systemService();
}

void setVolumeService(VolumeService* replacement) { g_service.store(replacement); }

}  // namespace host
