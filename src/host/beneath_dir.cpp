// Directories reached beneath a root, and their entry calls (beneath_dir.h).
#include "host/beneath_dir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "host/at_path.h"
#include "host/descriptor_calls.h"
#include "host/file_system.h"
#include "host/win_error.h"

namespace host {

EntryPin::~EntryPin() {
  if (fd_ >= 0) ::close(fd_);
}

EntryPin::EntryPin(EntryPin&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

EntryPin& EntryPin::operator=(EntryPin&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

uint32_t checkEntryName(const std::string& name) {
  if (name.empty() || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return kErrInvalidName;
  }
  return kErrSuccess;
}

uint32_t openParentOf(const std::string& path, std::unique_ptr<BeneathDir>* dir,
                      std::string* name) {
  dir->reset();
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  *name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name->empty()) *name = ".";
  return fileSystem().openBeneath(parent, "", dir);
}

uint32_t FileSystem::openBeneath(const std::string& root, const std::string& relative,
                                 std::unique_ptr<BeneathDir>* out) {
  (void)root;
  (void)relative;
  out->reset();
  return kErrNotSupported;
}

namespace {

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Whether openat2 may be asked; a seccomp filter that refuses it (ENOSYS,
// EPERM) or a kernel that does not know the flags turns it off for the
// process.
std::atomic<bool> gOpenat2{true};

uint32_t resultOf(int rc) { return rc == 0 ? kErrSuccess : win32FromLastErrno(); }

std::string procPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// After a name did not open as a directory: 1921 for a link, 267 for any
// other object.
uint32_t linkOrOther(int dirfd, const char* name) {
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return kErrCantResolveFilename;
  }
  return kErrDirectory;
}

// The error of a failed directory open beneath the root.
uint32_t dirOpenError(int err) {
  switch (err) {
    case ELOOP:
    case EXDEV: return kErrCantResolveFilename;
    case ENOTDIR: return kErrDirectory;
    case ENOENT: return kErrPathNotFound;
    default: return win32FromErrno(err);
  }
}

// One name of dirfd opened as a directory, never through a link.
int openSubdirFd(int dirfd, const char* name, uint32_t* err) {
  int fd;
  do fd = ::openat(dirfd, name, kDirFlags | O_NOFOLLOW);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
  const int e = errno;
  *err = e == ENOTDIR || e == ELOOP ? linkOrOther(dirfd, name) : dirOpenError(e);
  return -1;
}

// The walk: one name at a time from rootFd, "." skipped, ".." back to the
// directory the walk came from (never above rootFd). A new descriptor or
// -1 with *err.
int walkBeneath(int rootFd, const std::string& relative, uint32_t* err) {
  if (!relative.empty() && relative[0] == '/') {
    *err = kErrCantResolveFilename;
    return -1;
  }
  const bool climbs = relative == ".." || relative.rfind("../", 0) == 0 ||
                      relative.find("/../") != std::string::npos ||
                      (relative.size() >= 3 && relative.compare(relative.size() - 3, 3, "/..") == 0);
  std::vector<int> chain;  // the directories opened so far; kept for ".." only
  auto closeAll = [&] {
    for (int fd : chain) ::close(fd);
    chain.clear();
  };
  size_t pos = 0;
  while (pos <= relative.size()) {
    size_t end = relative.find('/', pos);
    if (end == std::string::npos) end = relative.size();
    const std::string name = relative.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (chain.empty()) {
        *err = kErrCantResolveFilename;
        return -1;
      }
      ::close(chain.back());
      chain.pop_back();
      continue;
    }
    const int at = chain.empty() ? rootFd : chain.back();
    const int fd = openSubdirFd(at, name.c_str(), err);
    if (fd < 0) {
      closeAll();
      return -1;
    }
    if (!climbs && !chain.empty()) {
      ::close(chain.back());
      chain.pop_back();
    }
    chain.push_back(fd);
  }
  if (chain.empty()) {
    const int fd = fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) *err = win32FromLastErrno();
    return fd;
  }
  const int fd = chain.back();
  chain.pop_back();
  closeAll();
  return fd;
}

// openat2 beneath rootFd without links: a descriptor, -1 with *err, or -2
// when the walk has to do it (openat2 refused, or a path it cannot take).
int openat2Beneath(int rootFd, const std::string& relative, uint32_t* err) {
  if (!gOpenat2.load(std::memory_order_relaxed)) return -2;
  open_how how{};
  how.flags = kDirFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < 3; ++attempt) {
    long fd = syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    switch (errno) {
      case EINTR:
      case EAGAIN:  // a rename raced a ".."; asked again
        continue;
      case ENOSYS:
      case EPERM:
      case E2BIG:
      case EINVAL:
        gOpenat2.store(false, std::memory_order_relaxed);
        return -2;
      case ENAMETOOLONG:
        return -2;
      default:
        *err = dirOpenError(errno);
        return -1;
    }
  }
  return -2;
}

class LinuxBeneathDir : public BeneathDir {
 public:
  LinuxBeneathDir(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~LinuxBeneathDir() override { ::close(fd_); }

  const std::string& path() const override { return path_; }

  uint32_t statEntry(const std::string& name, struct stat* st) override {
    if (uint32_t rc = checkEntryName(name)) return rc;
    return resultOf(fstatat(fd_, name.c_str(), st, AT_SYMLINK_NOFOLLOW));
  }

  uint32_t openEntry(const std::string& name, uint32_t flags, unsigned mode,
                     std::unique_ptr<File>* out) override {
    out->reset();
    if (uint32_t rc = checkEntryName(name)) return rc;
    if (flags & kOpenCreate) forget(name);
    if ((flags & ~(kOpenRead | kOpenNoFollow | kOpenDirectory)) != 0) internal::lookSeesChange();
    int fd;
    do fd = ::openat(fd_, name.c_str(), internal::openFlagsOf(flags) | O_NOFOLLOW, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ELOOP ? kErrCantResolveFilename : win32FromLastErrno();
    *out = internal::fileOfDescriptor(fd);
    return kErrSuccess;
  }

  uint32_t openSubdir(const std::string& name, std::unique_ptr<BeneathDir>* out) override {
    out->reset();
    if (uint32_t rc = checkEntryName(name)) return rc;
    uint32_t err = 0;
    const int fd = openSubdirFd(fd_, name.c_str(), &err);
    if (fd < 0) return err;
    *out = std::make_unique<LinuxBeneathDir>(fd, name == "." ? path_ : path_ + "/" + name);
    return kErrSuccess;
  }

  uint32_t makeDir(const std::string& name, unsigned mode) override {
    if (uint32_t rc = checkEntryName(name)) return rc;
    forget(name);
    internal::lookSeesChange();
    return resultOf(mkdirat(fd_, name.c_str(), mode));
  }

  uint32_t removeEntry(const std::string& name) override {
    if (uint32_t rc = checkEntryName(name)) return rc;
    forget(name);
    internal::lookSeesChange();
    return resultOf(unlinkat(fd_, name.c_str(), 0));
  }

  uint32_t removeDirEntry(const std::string& name) override {
    if (uint32_t rc = checkEntryName(name)) return rc;
    forget(name);
    internal::lookSeesChange();
    return resultOf(unlinkat(fd_, name.c_str(), AT_REMOVEDIR));
  }

  uint32_t renameEntry(const std::string& from, const std::string& to, bool replace) override {
    if (uint32_t rc = checkEntryName(from)) return rc;
    if (uint32_t rc = checkEntryName(to)) return rc;
    forget(from);
    forget(to);
    internal::lookSeesChange();
    if (replace) return resultOf(renameat(fd_, from.c_str(), fd_, to.c_str()));
    long rc = syscall(SYS_renameat2, fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EEXIST) return kErrAlreadyExists;
    return resultOf(static_cast<int>(rc));
  }

  uint32_t symlinkEntry(const std::string& target, const std::string& name) override {
    if (uint32_t rc = checkEntryName(name)) return rc;
    forget(name);
    internal::lookSeesChange();
    return resultOf(symlinkat(target.c_str(), fd_, name.c_str()));
  }

  uint32_t readEntryLink(const std::string& name, std::string* target) override {
    if (uint32_t rc = checkEntryName(name)) return rc;
    return internal::readLinkOf(fd_, name.c_str(), target);
  }

  uint32_t linkEntry(const EntryPin& existing, const std::string& name) override {
    if (uint32_t rc = checkEntryName(name)) return rc;
    if (existing.path().empty()) return kErrInvalidHandle;
    forget(name);
    internal::lookSeesChange();
    // Through the pin's /proc name: the link is made to that very object.
    return resultOf(linkat(AT_FDCWD, existing.path().c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW));
  }

  uint32_t chmodEntry(const std::string& name, unsigned mode) override {
    const EntryPin* pin = nullptr;
    bool link = false;
    if (uint32_t rc = kept(name, &pin, &link)) return rc;
    if (link) return kErrNotSupported;
    internal::lookSeesChange();
    return resultOf(::chmod(pin->path().c_str(), mode));
  }

  uint32_t chownEntry(const std::string& name, int64_t uid, int64_t gid) override {
    if (uint32_t rc = checkEntryName(name)) return rc;
    internal::lookSeesChange();
    return resultOf(fchownat(fd_, name.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid),
                             AT_SYMLINK_NOFOLLOW));
  }

  uint32_t setEntryTimes(const std::string& name, int64_t accessNs, int64_t modifyNs) override {
    if (uint32_t rc = checkEntryName(name)) return rc;
    internal::lookSeesChange();
    timespec times[2] = {internal::timespecOfNs(accessNs), internal::timespecOfNs(modifyNs)};
    return resultOf(utimensat(fd_, name.c_str(), times, AT_SYMLINK_NOFOLLOW));
  }

  uint32_t getEntryXattr(const std::string& name, const std::string& attr,
                         std::string* value) override {
    const EntryPin* pin = nullptr;
    if (uint32_t rc = keptUnlinked(name, &pin)) return rc;
    return internal::getXattrOf(pin->path(), attr, value);
  }

  uint32_t setEntryXattr(const std::string& name, const std::string& attr,
                         const std::string& value) override {
    const EntryPin* pin = nullptr;
    if (uint32_t rc = keptUnlinked(name, &pin)) return rc;
    internal::lookSeesChange();
    return internal::setXattrOf(pin->path(), attr, value);
  }

  uint32_t removeEntryXattr(const std::string& name, const std::string& attr) override {
    const EntryPin* pin = nullptr;
    if (uint32_t rc = keptUnlinked(name, &pin)) return rc;
    internal::lookSeesChange();
    return internal::removeXattrOf(pin->path(), attr);
  }

  uint32_t listEntryXattr(const std::string& name, std::vector<std::string>* names) override {
    names->clear();
    const EntryPin* pin = nullptr;
    if (uint32_t rc = keptUnlinked(name, &pin)) return rc;
    return internal::listXattrOf(pin->path(), names);
  }

  uint32_t currentPath(std::string* where) override {
    where->clear();
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_);
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink(link, buffer, sizeof buffer);
    if (n < 0) return win32FromLastErrno();
    if (static_cast<size_t>(n) >= sizeof buffer) return kErrFilenameExceedRange;
    where->assign(buffer, static_cast<size_t>(n));
    return kErrSuccess;
  }

  uint32_t pinEntry(const std::string& name, EntryPin* out) override {
    bool link = false;
    if (uint32_t rc = pin_(name, out, &link)) return rc;
    if (link) {
      *out = EntryPin();
      return kErrAccessDenied;
    }
    return kErrSuccess;
  }

 private:
  // The entry's pin kept from the call before when it was for the same
  // name (a restore sets several attributes of one object in a row), else
  // pinned now and kept. Calls of this directory that change what a name
  // is forget its pin.
  uint32_t kept(const std::string& name, const EntryPin** out, bool* link) {
    if (keptPin_.path().empty() || keptName_ != name) {
      keptName_.clear();
      keptPin_ = EntryPin();
      if (uint32_t rc = pin_(name, &keptPin_, &keptLink_)) return rc;
      keptName_ = name;
    }
    *out = &keptPin_;
    *link = keptLink_;
    return kErrSuccess;
  }
  // The same, refusing a link as pinEntry does.
  uint32_t keptUnlinked(const std::string& name, const EntryPin** out) {
    bool link = false;
    if (uint32_t rc = kept(name, out, &link)) return rc;
    return link ? kErrAccessDenied : kErrSuccess;
  }
  void forget(const std::string& name) {
    if (name != keptName_) return;
    keptName_.clear();
    keptPin_ = EntryPin();
  }

  // The entry held by an O_PATH descriptor that did not follow it; *link
  // says whether it is a link (its /proc path would then reach the link's
  // target, so callers refuse it).
  uint32_t pin_(const std::string& name, EntryPin* out, bool* link) {
    if (uint32_t rc = checkEntryName(name)) return rc;
    int fd;
    do fd = ::openat(fd_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return win32FromLastErrno();
    struct stat st;
    if (fstat(fd, &st) != 0) {
      uint32_t rc = win32FromLastErrno();
      ::close(fd);
      return rc;
    }
    *link = S_ISLNK(st.st_mode);
    *out = EntryPin(fd, procPathOf(fd));
    return kErrSuccess;
  }

  int fd_;
  std::string path_;
  std::string keptName_;
  EntryPin keptPin_;
  bool keptLink_ = false;
};

}  // namespace

namespace {

// The system's root directory, opened once for the process and never let
// go: most file spaces have it as their root, and an object's directory is
// opened beneath it for every object a restore writes. -1 when it cannot
// be opened (each open then opens it itself).
int systemRootFd() {
  static const int fd = [] {
    int r;
    do r = ::open("/", kDirFlags);
    while (r < 0 && errno == EINTR);
    return r;
  }();
  return fd;
}

}  // namespace

uint32_t LinuxFileSystem::openBeneath(const std::string& root, const std::string& relative,
                                      std::unique_ptr<BeneathDir>* out) {
  out->reset();
  const bool self = relative.empty() || relative == ".";
  // The root is the caller's: it may be reached through links.
  int rootFd = root == "/" && !self ? systemRootFd() : -1;
  const bool shared = rootFd >= 0;
  if (!shared) {
    AtPath at(root);
    if (at.err()) return win32FromErrno(at.err());
    do rootFd = ::openat(at.dirFd(), at.leaf(), kDirFlags);
    while (rootFd < 0 && errno == EINTR);
    if (rootFd < 0) return errno == ENOTDIR ? kErrPathNotFound : dirOpenError(errno);
  }
  uint32_t err = 0;
  int fd = -2;
  if (self) {
    fd = rootFd;
    rootFd = -1;
  } else if (resolution_ == BeneathResolution::kAuto) {
    fd = openat2Beneath(rootFd, relative, &err);
  }
  if (fd == -2) fd = walkBeneath(rootFd, relative, &err);
  if (rootFd >= 0 && !shared) ::close(rootFd);
  if (fd < 0) return err;
  std::string shown = root;
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  if (!self) shown += (shown == "/" ? "" : "/") + relative;
  *out = std::make_unique<LinuxBeneathDir>(fd, std::move(shown));
  return kErrSuccess;
}

}  // namespace host
