/*
 * Carries out file, extended-attribute and directory calls so that a path too long for a single
 * system call still works. A path call builds a local AtPath, returns its err() if set, and then
 * hands dirFd() and leaf() to an *at() call, or procPath() to the attribute calls, which take a
 * plain path. The AtPath has to live until that call is done, because its destructor closes the
 * descriptor the name is relative to. Directory listings open through fileOpen and so get the same
 * treatment.
 */
#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>

#include "host/win_error.h"

namespace host {

namespace {

// A path resolved to (directory descriptor, last name). Short paths use the
// working directory's descriptor and the path as it is.
class AtPath {
 public:
  // Leaves either err_ set or a usable descriptor and name. A constructor cannot return an error,
  // so err() has to be checked before the other accessors are used.
  explicit AtPath(const std::string& path) {
    // PATH_MAX counts the terminating NUL. With a PATH_MAX of 4096, paths up to 4094 bytes take
    // this branch and open no descriptor.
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
    // A path ending in a slash names the directory itself, which is "." relative to its own
    // descriptor.
    if (leaf_.empty()) leaf_ = ".";
    std::string dir = path.substr(0, slash);
    size_t pos = 0;
    if (!dir.empty() && dir[0] == '/') {
      // O_PATH is enough for a starting point of *at() calls and needs no read permission on the
      // directory.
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
      // Each round opens the longest run of whole components that fits. With a PATH_MAX of 4096
      // and pos 1, end starts at 4095 and rfind moves it back to the nearest slash, so the piece
      // is at most 4094 bytes.
      size_t end = pos + (PATH_MAX - 2);
      if (end >= dir.size()) {
        end = dir.size();
      } else {
        end = dir.rfind('/', end);
        // No slash after pos means that one component alone is longer than a piece, so it cannot
        // be split.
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
      // The old directory can be closed only after the next was opened relative to it. On a
      // failure above, fd_ still holds the old one and the destructor closes it.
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
  // AT_FDCWD makes the *at() calls resolve a short path just as their plain forms would.
  int dirFd() const { return fd_ >= 0 ? fd_ : AT_FDCWD; }
  const char* leaf() const { return leaf_.c_str(); }
  // A path the non-at calls can use: the leaf under /proc/self/fd/N.
  std::string procPath() const {
    // The /proc link leads to the open directory, so the text stays short however deep the
    // directory lies. It is valid only while this object keeps fd_ open.
    if (fd_ < 0) return leaf_;
    return "/proc/self/fd/" + std::to_string(fd_) + "/" + leaf_;
  }

 private:
  int fd_ = -1;
  int err_ = 0;
  std::string leaf_;
};

// Reads errno on failure, so it must directly follow the call whose return value it is given.
uint32_t result(int rc) { return rc == 0 ? kErrSuccess : win32FromLastErrno(); }

}  // namespace

uint32_t fileOpen(const std::string& path, int flags, unsigned mode, int* fd) {
  *fd = -1;
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  int f = openat(at.dirFd(), at.leaf(), flags | O_CLOEXEC, mode);
  if (f < 0) return win32FromLastErrno();
  *fd = f;
  return kErrSuccess;
}

uint32_t fileClose(int fd) { return result(close(fd)); }

uint32_t fileMkdir(const std::string& path, unsigned mode) {
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  return result(mkdirat(at.dirFd(), at.leaf(), mode));
}

uint32_t fileUnlink(const std::string& path) {
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  return result(unlinkat(at.dirFd(), at.leaf(), 0));
}

uint32_t fileRmdir(const std::string& path) {
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  return result(unlinkat(at.dirFd(), at.leaf(), AT_REMOVEDIR));
}

uint32_t fileRename(const std::string& from, const std::string& to, bool replace) {
  AtPath a(from);
  if (a.err()) return win32FromErrno(a.err());
  AtPath b(to);
  if (b.err()) return win32FromErrno(b.err());
  if (replace) return result(renameat(a.dirFd(), a.leaf(), b.dirFd(), b.leaf()));
  // The kernel checks for the target and renames in one step, so no other process can create the
  // target in between, as it could with a separate existence test.
  long rc = syscall(SYS_renameat2, a.dirFd(), a.leaf(), b.dirFd(), b.leaf(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EEXIST) return kErrAlreadyExists;
  return result(static_cast<int>(rc));
}

uint32_t fileStat(const std::string& path, struct stat* st, bool follow) {
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  return result(fstatat(at.dirFd(), at.leaf(), st, follow ? 0 : AT_SYMLINK_NOFOLLOW));
}

uint32_t fileAccess(const std::string& path, int mode) {
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  return result(faccessat(at.dirFd(), at.leaf(), mode, 0));
}

uint32_t fileChmod(const std::string& path, unsigned mode) {
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  return result(fchmodat(at.dirFd(), at.leaf(), mode, 0));
}

namespace {
// Reads the mask from /proc because umask(2) can report it only by setting a new one, which would
// briefly affect files created by other threads. Falls back to 022 when the file or its line is
// not there.
unsigned processUmask() {
  FILE* f = fopen("/proc/self/status", "re");
  unsigned mask = 022;
  if (!f) return mask;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "Umask: %o", &mask) == 1) break;
  }
  fclose(f);
  return mask;
}
}  // namespace

// Builds the new content in a temporary file and moves it into place last; a failure before the
// rename leaves the old file as it was. Only a regular file may be replaced, so a directory or
// device answers access denied.
uint32_t fileReplaceContents(const std::string& path, const std::string& bytes) {
  struct stat old;
  bool existed = fileStat(path, &old) == 0;
  if (existed && !S_ISREG(old.st_mode)) return kErrAccessDenied;
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  std::string tmpName = std::string(at.leaf());
  size_t slash = tmpName.find_last_of('/');
  // The leaf of a short path still contains its directories. For "a/b/c.txt", dir is "a/b/" and
  // base "c.txt", so the first temporary name is "a/b/.c.txt.tmp<pid>_0"; staying in that
  // directory keeps the rename within one file system.
  std::string dir = slash == std::string::npos ? "" : tmpName.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? tmpName : tmpName.substr(slash + 1);
  int fd = -1;
  std::string tmp;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir + "." + base + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(attempt);
    // O_EXCL refuses a name already taken, by another thread or a leftover, and the loop then
    // tries the next number. Mode 0600 keeps the content private until the final mode is set.
    fd = openat(at.dirFd(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return win32FromLastErrno();
  }
  if (fd < 0) return kErrAlreadyExists;
  // The error argument is evaluated before the body runs, so close and unlinkat cannot disturb the
  // errno it came from.
  auto fail = [&](uint32_t rc) {
    close(fd);
    unlinkat(at.dirFd(), tmp.c_str(), 0);
    return rc;
  };
  size_t done = 0;
  // write may take only part of the bytes or be interrupted by a signal, so it goes on from the
  // count done so far.
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(win32FromLastErrno());
    done += static_cast<size_t>(n);
  }
  // fchmod does not apply the umask, so it is taken off here for a new file: 0666 less 022 gives
  // 0644.
  unsigned mode = existed ? (old.st_mode & 07777) : (0666 & ~processUmask());
  if (fchmod(fd, mode) != 0) return fail(win32FromLastErrno());
  if (existed && (old.st_uid != geteuid() || old.st_gid != getegid())) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Not permitted to give it away: keep it ours.
    }
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // incomplete content.
  if (fsync(fd) != 0) return fail(win32FromLastErrno());
  if (close(fd) != 0) {
    unlinkat(at.dirFd(), tmp.c_str(), 0);
    return win32FromLastErrno();
  }
  if (renameat(at.dirFd(), tmp.c_str(), at.dirFd(), at.leaf()) != 0) {
    uint32_t rc = win32FromLastErrno();
    unlinkat(at.dirFd(), tmp.c_str(), 0);
    return rc;
  }
  return kErrSuccess;
}

namespace {
// Translates the errno of the attribute call just made; the two cases singled out get the numbers
// promised in the header.
uint32_t xattrError() {
  if (errno == ENODATA) return kErrNotFoundAttr;
  if (errno == ENOTSUP) return kErrNotSupported;
  return win32FromLastErrno();
}
}  // namespace

uint32_t fileGetXattr(const std::string& path, const std::string& name, std::string* value) {
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  std::string p = at.procPath();
  // The size is asked for first, then the value is read. If the attribute grew in between, the
  // read fails with ERANGE and both steps are repeated, up to four times before answering busy; if
  // it shrank, the resize cuts the string to fit.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t n = getxattr(p.c_str(), name.c_str(), nullptr, 0);
    if (n < 0) return xattrError();
    value->assign(static_cast<size_t>(n), '\0');
    ssize_t m = getxattr(p.c_str(), name.c_str(), value->data(), value->size());
    if (m >= 0) {
      value->resize(static_cast<size_t>(m));
      return kErrSuccess;
    }
    if (errno != ERANGE) return xattrError();
  }
  return kErrBusy;
}

uint32_t fileSetXattr(const std::string& path, const std::string& name, const std::string& value) {
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  if (setxattr(at.procPath().c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
    return xattrError();
  }
  return kErrSuccess;
}

uint32_t fileRemoveXattr(const std::string& path, const std::string& name) {
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  if (removexattr(at.procPath().c_str(), name.c_str()) != 0) return xattrError();
  return kErrSuccess;
}

struct DirStream {
  DIR* dir = nullptr;
  std::string path;
};

uint32_t dirOpen(const std::string& path, DirStream** out) {
  *out = nullptr;
  int fd = -1;
  if (uint32_t rc = fileOpen(path, O_RDONLY | O_DIRECTORY, 0, &fd)) return rc;
  // On success the DIR owns fd and closedir will close it; on failure it is still ours to close.
  DIR* d = fdopendir(fd);
  if (!d) {
    uint32_t rc = win32FromLastErrno();
    close(fd);
    return rc;
  }
  *out = new DirStream{d, path};
  return kErrSuccess;
}

uint32_t dirNext(DirStream* dir, std::string* name) {
  if (!dir) return kErrInvalidHandle;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // clearing it first tells the two apart.
    errno = 0;
    dirent* de = readdir(dir->dir);
    if (!de) return errno == 0 ? kErrNoMoreFiles : win32FromLastErrno();
    std::string n = de->d_name;
    if (n == "." || n == "..") continue;
    *name = std::move(n);
    return kErrSuccess;
  }
}

// Needs a non-null dir, unlike dirNext and dirClose; the reference is valid until dirClose.
const std::string& dirPath(const DirStream* dir) { return dir->path; }

void dirClose(DirStream* dir) {
  if (!dir) return;
  closedir(dir->dir);
  delete dir;
}

}  // namespace host
