#include "host/devices.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "host/win_error.h"

namespace host {

namespace {
std::atomic<DeviceLengthQuery> gQuery{nullptr};
}

uint32_t volumeDevice(const std::string& dir, std::string* device) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return win32FromLastErrno();
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  const std::string want = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  while (std::getline(mounts, line)) {
    std::istringstream in(line);
    std::string id, parent, devno;
    in >> id >> parent >> devno;
    if (devno != want) continue;
    size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream rest(line.substr(dash + 3));
    std::string fstype, source;
    rest >> fstype >> source;
    if (source.compare(0, 5, "/dev/") != 0) continue;
    *device = source;
    return kErrSuccess;
  }
  return kErrFileNotFound;
}

uint32_t deviceOpen(const std::string& device, int* fd) {
  *fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
  return *fd < 0 ? win32FromLastErrno() : kErrSuccess;
}

uint32_t deviceLength(int fd, uint64_t* length) {
  if (DeviceLengthQuery q = gQuery.load()) return q(fd, length);
  struct stat st;
  if (fstat(fd, &st) != 0) return win32FromLastErrno();
  if (!S_ISBLK(st.st_mode)) return kErrInvalidFunction;
  if (ioctl(fd, BLKGETSIZE64, length) != 0) {
    return errno == ENOTTY ? kErrInvalidFunction : win32FromLastErrno();
  }
  return kErrSuccess;
}

void deviceClose(int fd) {
  if (fd >= 0) close(fd);
}

void setDeviceLengthQuery(DeviceLengthQuery query) { gQuery.store(query); }

}  // namespace host
