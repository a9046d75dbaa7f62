/*
 * Hands tests loop devices by talking to the kernel's loop driver through ioctl calls. The
 * constructor checks for root and the driver, then gives the process a private mount namespace;
 * the first step that fails leaves its reason in why_. attach keeps the descriptor of each device
 * it sets up in fds_, and the destructor closes them. The destructor undoes no mounts: that is
 * unmountUnder's part.
 */
#include "support/loop_device.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/mount_table.h"

namespace qeltest {

LoopSandbox::LoopSandbox() {
  if (::geteuid() != 0) {
    why_ = "loop devices need root";
    return;
  }
  int ctl = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (ctl < 0) {
    why_ = std::string("the kernel offers no loop devices (/dev/loop-control: ") +
           std::strerror(errno) + ")";
    return;
  }
  ::close(ctl);
  // A new namespace starts with the propagation settings of the old one, so without the recursive
  // private remount later mounts could still spread back.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
    return;
  }
  host::mountNamespaceChanged();
}

LoopSandbox::~LoopSandbox() {
  for (int fd : fds_) ::close(fd);
}

std::string LoopSandbox::attach(const std::string& backing, uint64_t offset, uint64_t sizeLimit) {
  int file = ::open(backing.c_str(), O_RDWR | O_CLOEXEC);
  if (file < 0) {
    ADD_FAILURE() << "cannot open " << backing << ": " << std::strerror(errno);
    return "";
  }
  int ctl = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  // LOOP_CTL_GET_FREE names a free device but reserves nothing, so another process can take it
  // before it is configured here; hence up to 20 attempts.
  for (int attempt = 0; ctl >= 0 && attempt < 20; ++attempt) {
    int n = ::ioctl(ctl, LOOP_CTL_GET_FREE);
    if (n < 0) break;
    std::string dev = "/dev/loop" + std::to_string(n);
    int fd = ::open(dev.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    loop_config cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.fd = static_cast<uint32_t>(file);
    cfg.info.lo_offset = offset;
    cfg.info.lo_sizelimit = sizeLimit;
    cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    bool done = ::ioctl(fd, LOOP_CONFIGURE, &cfg) == 0;
    if (!done && (errno == EINVAL || errno == ENOTTY)) {
      // A kernel before LOOP_CONFIGURE: the two older calls.
      if (::ioctl(fd, LOOP_SET_FD, file) == 0) {
        done = ::ioctl(fd, LOOP_SET_STATUS64, &cfg.info) == 0;
        // LOOP_SET_FD has already bound the file, so a refused status call must be undone to leave
        // the device free.
        if (!done) ::ioctl(fd, LOOP_CLR_FD, 0);
      }
    }
    if (done) {
      ::close(ctl);
      ::close(file);
      // The descriptor stays open because an autoclear device that nothing mounts is detached at
      // its last close.
      fds_.push_back(fd);
      return dev;
    }
    ::close(fd);  // another process took it first: ask again
  }
  if (ctl >= 0) ::close(ctl);
  ::close(file);
  ADD_FAILURE() << "no loop device could be attached to " << backing;
  return "";
}

void LoopSandbox::unmountUnder(const std::string& dir) {
  std::vector<std::string> points;
  FILE* f = std::fopen("/proc/self/mountinfo", "r");
  if (f == nullptr) return;
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    char point[4096];
    if (std::sscanf(line, "%*s %*s %*s %*s %4095s", point) != 1) continue;
    std::string p = point;
    // The added slash keeps siblings out: for /tmp/a, /tmp/a/m matches and /tmp/ab does not.
    if (p == dir || p.compare(0, dir.size() + 1, dir + "/") == 0) points.push_back(p);
  }
  std::fclose(f);
  for (auto it = points.rbegin(); it != points.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
}

void makeImage(const std::string& path, uint64_t size) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

bool deviceMapperAvailable() {
  struct stat st;
  return ::stat("/sys/class/misc/device-mapper", &st) == 0;
}

}  // namespace qeltest
