// Inside the host layer only: a Linux path of any length resolved to a
// directory descriptor and the last name, for the *at() calls. A path
// longer than the system's PATH_MAX is reached by opening its directories
// piece by piece.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace host {

// A path resolved to (directory descriptor, last name). Short paths use the
// working directory's descriptor and the path as it is.
class AtPath {
 public:
  explicit AtPath(const std::string& path) {
    if (path.size() < PATH_MAX - 1) {
      leaf_ = path;
      return;
    }
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
      err_ = ENAMETOOLONG;
      return;
    }
    leaf_ = path.substr(slash + 1);
    if (leaf_.empty()) leaf_ = ".";
    std::string dir = path.substr(0, slash);
    size_t pos = 0;
    if (!dir.empty() && dir[0] == '/') {
      fd_ = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      pos = 1;
    } else {
      fd_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd_ < 0) {
      err_ = errno;
      return;
    }
    while (pos < dir.size()) {
      size_t end = pos + (PATH_MAX - 2);
      if (end >= dir.size()) {
        end = dir.size();
      } else {
        end = dir.rfind('/', end);
        if (end == std::string::npos || end <= pos) {
          err_ = ENAMETOOLONG;
          return;
        }
      }
      std::string piece = dir.substr(pos, end - pos);
      int next = openat(fd_, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) {
        err_ = errno;
        return;
      }
      close(fd_);
      fd_ = next;
      pos = end + 1;
    }
  }
  ~AtPath() {
    if (fd_ >= 0) close(fd_);
  }
  AtPath(const AtPath&) = delete;
  AtPath& operator=(const AtPath&) = delete;

  int err() const { return err_; }
  int dirFd() const { return fd_ >= 0 ? fd_ : AT_FDCWD; }
  const char* leaf() const { return leaf_.c_str(); }
  // A path the non-at calls can use: the leaf under /proc/self/fd/N.
  std::string procPath() const {
    if (fd_ < 0) return leaf_;
    return "/proc/self/fd/" + std::to_string(fd_) + "/" + leaf_;
  }

 private:
  int fd_ = -1;
  int err_ = 0;
  std::string leaf_;
};

}  // namespace host
