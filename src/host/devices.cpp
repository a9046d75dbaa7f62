/*
 * Finds the block device under a directory, opens it, and asks its size. volumeDevice gives a path
 * for deviceOpen, whose descriptor goes to deviceLength and then deviceClose. The replaceable
 * length query is the one piece of shared state, and it is atomic.
 */
#include "host/devices.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "host/mount_table.h"
#include "host/win_error.h"

namespace host {

namespace {
std::atomic<DeviceLengthQuery> gQuery{nullptr};
}

uint32_t volumeDevice(const std::string& dir, std::string* device) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return win32FromLastErrno();
  std::vector<MountEntry> table;
  if (uint32_t rc = currentMounts(&table)) return rc;
  for (const MountEntry& e : table) {
    // Device numbers decide the match, so dir may lie anywhere below the mount point.
    if (e.major != major(st.st_dev) || e.minor != minor(st.st_dev)) continue;
    // Sources such as "tmpfs" name no device file, so the search goes on.
    if (e.source.compare(0, 5, "/dev/") != 0) continue;
    *device = e.source;
    return kErrSuccess;
  }
  return kErrFileNotFound;
}

uint32_t deviceOpen(const std::string& device, int* fd) {
  *fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
  return *fd < 0 ? win32FromLastErrno() : kErrSuccess;
}

uint32_t deviceLength(int fd, uint64_t* length) {
  // A set query answers before fd is looked at, so fd need not be a block device then.
  if (DeviceLengthQuery q = gQuery.load()) return q(fd, length);
  struct stat st;
  if (fstat(fd, &st) != 0) return win32FromLastErrno();
  if (!S_ISBLK(st.st_mode)) return kErrInvalidFunction;
  if (ioctl(fd, BLKGETSIZE64, length) != 0) {
    // ENOTTY means the driver does not know the request, answered like a file that is no block
    // device.
    return errno == ENOTTY ? kErrInvalidFunction : win32FromLastErrno();
  }
  return kErrSuccess;
}

void deviceClose(int fd) {
  if (fd >= 0) close(fd);
}

void setDeviceLengthQuery(DeviceLengthQuery query) { gQuery.store(query); }

}  // namespace host
