/*
 * Carries out the client's file calls on Linux system calls and turns each errno into a Win32
 * error number. fileSystem() hands out either the real LinuxFileSystem or a replacement, and path
 * calls split their path through AtPath so that the system call gets a directory descriptor and a
 * last name. Open files, directory handles and stdio streams are built on top of that, as are
 * atomic replacement and tree removal. A thread may hold a OneLook, during which stat, lstat and
 * attribute answers are remembered per path; calls that change something must drop that memory
 * through changed() or lookSeesChange().
 */
#include "host/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "host/at_path.h"
#include "host/descriptor_calls.h"
#include "host/open_file_changes.h"
#include "host/win_error.h"

namespace host {

namespace {

// On failure this reads errno, so it has to wrap the system call directly, with nothing in between
// that could set errno again.
uint32_t result(int rc) { return rc == 0 ? kErrSuccess : win32FromLastErrno(); }

// Attribute calls need their own mapping because callers branch on "no such attribute" and "not
// supported here" as ordinary answers. It reads errno, so it must come straight after the failed
// call.
uint32_t xattrError() {
  if (errno == ENODATA) return kErrNotFoundAttr;
  if (errno == ENOTSUP) return kErrNotSupported;
  if (errno == E2BIG) return kErrFileTooLarge;  // a value above the file system's limit
  return win32FromLastErrno();
}

// What the thread's open look knows of each path.
struct LookedAt {
  // The flags are separate from the result codes because a failure is remembered too: haveStat
  // with a nonzero statRc means the path was looked at and the look failed.
  bool haveStat = false, haveLstat = false, haveNames = false;
  uint32_t statRc = 0, lstatRc = 0, namesRc = 0;
  struct stat st {}, lst {};
  std::vector<std::string> names;
  std::map<std::string, std::pair<uint32_t, std::string>> values;  // "user." ones read
};
// depth counts the nested OneLook objects of the thread, and records are kept only while it is
// above zero. The key is the path text as given, so two spellings of one object get two records.
struct Look {
  int depth = 0;
  std::unordered_map<std::string, LookedAt> paths;
};
// Each thread has its own look, so no lock is needed. The price is that a change made by another
// thread or process is not noticed until the look ends or this thread changes something itself.
thread_local Look tLook;

// The look's record of the path, or null outside a look.
LookedAt* lookedAt(const std::string& path) { return tLook.depth > 0 ? &tLook.paths[path] : nullptr; }
// A change by this thread: what the look knew may be out of date.
void changed() { internal::lookSeesChange(); }

// Owns one descriptor. fd_ is -1 once closed, and the calls test for that first, so using a closed
// file gives kErrInvalidHandle instead of reaching a descriptor number that has since been given
// to something else.
class LinuxFile : public File, public OpenFileChanges {
 public:
  explicit LinuxFile(int fd) : fd_(fd) {}
  ~LinuxFile() override {
    // The result of this close is lost. A caller that has to know whether the close failed calls
    // close() itself first.
    if (fd_ >= 0) ::close(fd_);
  }

  uint32_t read(void* buffer, size_t size, size_t* got) override {
    *got = 0;
    if (fd_ < 0) return kErrInvalidHandle;
    ssize_t n;
    // A signal that arrives before any byte is moved gives EINTR, and the read is simply repeated.
    // A short count is passed on as it is, and 0 bytes with success means the end of the file;
    // readFull() loops where the whole amount is wanted.
    do n = ::read(fd_, buffer, size);
    while (n < 0 && errno == EINTR);
    if (n < 0) return win32FromLastErrno();
    *got = static_cast<size_t>(n);
    return kErrSuccess;
  }
  uint32_t write(const void* data, size_t size, size_t* written) override {
    *written = 0;
    if (fd_ < 0) return kErrInvalidHandle;
    // Dropped before the write and whatever its outcome, since size and times in the look's
    // records may no longer hold.
    changed();
    ssize_t n;
    do n = ::write(fd_, data, size);
    while (n < 0 && errno == EINTR);
    if (n < 0) return win32FromLastErrno();
    *written = static_cast<size_t>(n);
    return kErrSuccess;
  }
  uint32_t pread(void* buffer, size_t size, uint64_t offset, size_t* got) override {
    *got = 0;
    if (fd_ < 0) return kErrInvalidHandle;
    ssize_t n;
    do n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    if (n < 0) return win32FromLastErrno();
    *got = static_cast<size_t>(n);
    return kErrSuccess;
  }
  uint32_t pwrite(const void* data, size_t size, uint64_t offset, size_t* written) override {
    *written = 0;
    if (fd_ < 0) return kErrInvalidHandle;
    changed();
    ssize_t n;
    do n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    if (n < 0) return win32FromLastErrno();
    *written = static_cast<size_t>(n);
    return kErrSuccess;
  }
  uint32_t seek(int64_t offset, SeekFrom from, uint64_t* position) override {
    if (fd_ < 0) return kErrInvalidHandle;
    int whence = from == SeekFrom::kBegin     ? SEEK_SET
                 : from == SeekFrom::kCurrent ? SEEK_CUR
                 : from == SeekFrom::kEnd     ? SEEK_END
                 : from == SeekFrom::kData    ? SEEK_DATA
                                              : SEEK_HOLE;
    off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
    // ENXIO is how lseek answers a search for data or a hole that starts at or past the end of the
    // file, which is an end-of-file answer and no real failure. It is tested before the general
    // mapping for that reason.
    if (at < 0 && errno == ENXIO) return kErrHandleEof;
    // A target before the start of the file gives EINVAL: offset -1 from kBegin, for example,
    // comes back as kErrNegativeSeek, and the position stays where it was.
    if (at < 0) return errno == EINVAL ? kErrNegativeSeek : win32FromLastErrno();
    if (position) *position = static_cast<uint64_t>(at);
    return kErrSuccess;
  }
  uint32_t sync() override { return fd_ < 0 ? kErrInvalidHandle : result(::fsync(fd_)); }
  void startWriteback(uint64_t offset, uint64_t length) override {
    // A length of 0 would mean "to the end of the file" to sync_file_range, so it is left out. The
    // call only starts the writing and its result is dropped: it is a hint, and durability still
    // needs sync().
    if (fd_ >= 0 && length > 0)
      (void)::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                              SYNC_FILE_RANGE_WRITE);
  }
  uint32_t truncate(uint64_t size) override {
    changed();
    return fd_ < 0 ? kErrInvalidHandle : result(::ftruncate(fd_, static_cast<off_t>(size)));
  }
  uint32_t stat(struct stat* st) override { return fd_ < 0 ? kErrInvalidHandle : result(::fstat(fd_, st)); }
  uint32_t lock(LockKind kind, bool wait) override {
    if (fd_ < 0) return kErrInvalidHandle;
    // flock locks belong to the open file description, so two separate opens of the same file
    // conflict even within one process. Without wait, LOCK_NB turns a conflict into EWOULDBLOCK,
    // reported below as kErrLockViolation.
    int op = (kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
    int rc;
    do rc = ::flock(fd_, op);
    while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) return kErrLockViolation;
    return result(rc);
  }
  uint32_t unlock() override { return fd_ < 0 ? kErrInvalidHandle : result(::flock(fd_, LOCK_UN)); }
  uint32_t close() override {
    if (fd_ < 0) return kErrInvalidHandle;
    int fd = fd_;
    // Cleared before the close so that the destructor cannot close the same number a second time,
    // when another thread may already have been given it. There is no retry on EINTR because Linux
    // has released the descriptor by then.
    fd_ = -1;
    return result(::close(fd));
  }
  uint32_t setOpenTimes(const int64_t* accessNs, const int64_t* modifyNs) override {
    if (fd_ < 0) return kErrInvalidHandle;
    changed();
    // A null pointer leaves that time as it is, through UTIME_OMIT. Division rounds toward zero,
    // so times before 1970 need a correction, as tv_nsec must lie in 0 to 999999999: -1 ns gives 0
    // s and -1 ns, which becomes -1 s and 999999999 ns.
    auto spec = [](const int64_t* ns) {
      timespec t{0, UTIME_OMIT};
      if (ns == nullptr) return t;
      t.tv_sec = static_cast<time_t>(*ns / 1000000000);
      t.tv_nsec = static_cast<long>(*ns % 1000000000);
      if (t.tv_nsec < 0) {
        t.tv_nsec += 1000000000;
        --t.tv_sec;
      }
      return t;
    };
    const timespec times[2] = {spec(accessNs), spec(modifyNs)};
    return result(::futimens(fd_, times));
  }
  uint32_t setOpenXattr(const std::string& name, const std::string& value) override {
    if (fd_ < 0) return kErrInvalidHandle;
    changed();
    // The flags value 0 creates the attribute or replaces an existing one.
    if (::fsetxattr(fd_, name.c_str(), value.data(), value.size(), 0) != 0) return xattrError();
    return kErrSuccess;
  }
  uint32_t getOpenXattr(const std::string& name, std::string* value) override {
    value->clear();
    if (fd_ < 0) return kErrInvalidHandle;
    // Most values fit a first look; a longer one is asked for its size.
    char small[256];
    ssize_t n = ::fgetxattr(fd_, name.c_str(), small, sizeof small);
    if (n >= 0) {
      value->assign(small, static_cast<size_t>(n));
      return kErrSuccess;
    }
    if (errno != ERANGE) return xattrError();
    // The value may change between asking for its size and reading it. If it grew, the read fails
    // with ERANGE and the size is asked for again; if it shrank, the second resize cuts the string
    // to what was really read.
    for (;;) {
      n = ::fgetxattr(fd_, name.c_str(), nullptr, 0);
      if (n < 0) return xattrError();
      value->resize(static_cast<size_t>(n));
      n = ::fgetxattr(fd_, name.c_str(), value->data(), value->size());
      if (n >= 0) {
        value->resize(static_cast<size_t>(n));
        return kErrSuccess;
      }
      if (errno != ERANGE) return xattrError();
    }
  }
  uint32_t setOpenMode(unsigned mode) override {
    if (fd_ < 0) return kErrInvalidHandle;
    changed();
    return result(::fchmod(fd_, static_cast<mode_t>(mode)));
  }
  uint32_t setOpenOwner(int64_t uid, int64_t gid) override {
    if (fd_ < 0) return kErrInvalidHandle;
    changed();
    // An id of -1 becomes the highest uid_t or gid_t value, which fchown takes as "leave this one
    // unchanged". Callers use it to change only the owner or only the group.
    return result(::fchown(fd_, static_cast<uid_t>(uid), static_cast<gid_t>(gid)));
  }

 private:
  int fd_;
};

// Owns the DIR stream it is given, and the descriptor beneath it. Entries come in the order the
// file system delivers them, unsorted.
class LinuxDirReader : public DirReader {
 public:
  explicit LinuxDirReader(DIR* dir) : dir_(dir) {}
  ~LinuxDirReader() override { closedir(dir_); }
  uint32_t next(std::string* name) override {
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart, so
      // it must be zero before each call.
      errno = 0;
      dirent* de = readdir(dir_);
      if (!de) return errno == 0 ? kErrNoMoreFiles : win32FromLastErrno();
      if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
      *name = de->d_name;
      return kErrSuccess;
    }
  }

 private:
  DIR* dir_;
};

// The facts of an entry through statx: one call gives the birth time and
// the mount-root mark too.
uint32_t statxAt(int dirfd, const char* name, bool follow, EntryStat* out) {
  struct statx sx;
  // A link as the name is described itself unless follow is set. AT_NO_AUTOMOUNT keeps a mere look
  // from mounting something at the name.
  int flags = AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return win32FromLastErrno();
  }
  struct stat& st = out->st;
  // Zeroed first so that fields of struct stat not filled below hold no leftovers. When statx
  // fails, the function has returned already and *out is untouched.
  st = {};
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
  st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  st.st_atim = {static_cast<time_t>(sx.stx_atime.tv_sec), static_cast<long>(sx.stx_atime.tv_nsec)};
  st.st_mtim = {static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
  st.st_ctim = {static_cast<time_t>(sx.stx_ctime.tv_sec), static_cast<long>(sx.stx_ctime.tv_nsec)};
  // Not every file system records a birth time, and the returned mask says whether the field was
  // filled. 0 stands for unknown.
  out->birthNs = (sx.stx_mask & STATX_BTIME) != 0
                     ? static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec
                     : 0;
  // The attributes mask says whether the kernel reports this mark at all. Without that test a
  // kernel that does not know it could not be told from one answering no; both come out as false
  // here.
  out->mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                   (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return kErrSuccess;
}

// Splits a list of extended-attribute names (each ends with a NUL).
void splitNames(std::string_view buf, std::vector<std::string>* names) {
  // The 14 bytes "user.a", NUL, "user.b", NUL are cut at 6 and 13, giving two names, and pos
  // reaches 14 and stops. An empty name is skipped, and a last name without its NUL is still
  // taken.
  for (size_t pos = 0; pos < buf.size();) {
    size_t end = buf.find('\0', pos);
    if (end == std::string_view::npos) end = buf.size();
    if (end > pos) names->emplace_back(buf.substr(pos, end - pos));
    pos = end + 1;
  }
}

// listxattr follows a link in the last place of the path, so a caller that means the link itself
// must not pass its plain path.
uint32_t listNames(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  // Most objects carry few names: one call with a buffer on the stack.
  char small[1024];
  ssize_t n = listxattr(path.c_str(), small, sizeof small);
  if (n >= 0) {
    splitNames(std::string_view(small, static_cast<size_t>(n)), names);
    return kErrSuccess;
  }
  if (errno != ERANGE) return xattrError();
  // Names can be added between measuring and reading, which shows as ERANGE. Four tries bound the
  // work on an object that keeps changing, after which kErrBusy is returned.
  for (int attempt = 0; attempt < 4; ++attempt) {
    n = listxattr(path.c_str(), nullptr, 0);
    if (n < 0) return xattrError();
    std::string buf(static_cast<size_t>(n), '\0');
    ssize_t m = listxattr(path.c_str(), buf.data(), buf.size());
    if (m < 0) {
      if (errno == ERANGE) continue;
      return xattrError();
    }
    buf.resize(static_cast<size_t>(m));
    splitNames(buf, names);
    return kErrSuccess;
  }
  return kErrBusy;
}

// *value is meaningful only when the result is 0: on a failure it may keep its old content or hold
// a half-prepared buffer. Like listNames, it gives up with kErrBusy after four sizes that turned
// out too small.
uint32_t getValue(const std::string& path, const std::string& name, std::string* value) {
  // Most values are small: read at once into room for them, asked for the
  // size only when they do not fit.
  char small[256];
  const ssize_t got = getxattr(path.c_str(), name.c_str(), small, sizeof small);
  if (got >= 0) {
    value->assign(small, static_cast<size_t>(got));
    return kErrSuccess;
  }
  if (errno != ERANGE) return xattrError();
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t n = getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (n < 0) return xattrError();
    value->assign(static_cast<size_t>(n), '\0');
    ssize_t m = getxattr(path.c_str(), name.c_str(), value->data(), value->size());
    if (m >= 0) {
      value->resize(static_cast<size_t>(m));
      return kErrSuccess;
    }
    if (errno != ERANGE) return xattrError();
  }
  return kErrBusy;
}

// readlinkat cuts a long target without saying so and adds no NUL. A count equal to the buffer
// size may therefore be a cut one and is not accepted: a 256-byte target fills the first buffer,
// which is doubled to 512 and read again.
uint32_t readLinkAt(int dirfd, const char* name, std::string* target) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlinkat(dirfd, name, buf.data(), buf.size());
    if (n < 0) return win32FromLastErrno();
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      *target = std::move(buf);
      return kErrSuccess;
    }
    buf.resize(buf.size() * 2);
  }
}

// listxattrat(2) (Linux 6.13): the names of an entry's attributes beneath
// a directory descriptor, without the path walk through /proc that older
// kernels need. Its number is the same in the tables of x86-64 and of the
// architectures on the common table.
#if defined(__x86_64__) || defined(__aarch64__) || defined(__riscv)
constexpr long kSysListxattrat = 465;
#else
// A negative number makes gListxattrAt start as false, so the call is never tried on such an
// architecture.
constexpr long kSysListxattrat = -1;
#endif
// Shared by the whole process and only ever switched from true to false, when the kernel answers
// ENOSYS. Relaxed reads are enough because the flag guards no other data: a thread that sees the
// old value makes one more call that fails and then falls back.
std::atomic<bool> gListxattrAt{kSysListxattrat > 0};
bool listxattrAtUsable() { return gListxattrAt.load(std::memory_order_relaxed); }

// A directory read through its descriptor.
class LinuxDirHandle : public DirHandle {
 public:
  // The descriptor is borrowed from the DIR stream, so closedir() in the destructor ends both and
  // fd_ must not be closed on its own. Paths made from procPrefix_ name this directory only while
  // the handle lives, since the number may be reused later.
  explicit LinuxDirHandle(DIR* dir) : dir_(dir), fd_(::dirfd(dir)) {
    procPrefix_ = "/proc/self/fd/" + std::to_string(fd_) + "/";
  }
  ~LinuxDirHandle() override { closedir(dir_); }

  // "." relative to the descriptor reaches the directory even if it was renamed since it was
  // opened.
  uint32_t self(EntryStat* out) override { return statxAt(fd_, ".", false, out); }
  uint32_t next(std::string* name) override {
    for (;;) {
      errno = 0;
      dirent* de = readdir(dir_);
      if (!de) return errno == 0 ? kErrNoMoreFiles : win32FromLastErrno();
      const char* n = de->d_name;
      // Only "." and ".." are skipped; names such as ".a" or "..x" pass the test on the second or
      // third character and are returned.
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      name->assign(n);
      return kErrSuccess;
    }
  }
  uint32_t statEntry(const std::string& name, bool follow, EntryStat* out) override {
    return statxAt(fd_, name.c_str(), follow, out);
  }
  uint32_t listEntryXattr(const std::string& name, std::vector<std::string>* names) override {
    if (listxattrAtUsable()) {
      names->clear();
      // Where the entries before had no names, most of those after have
      // none either: the call that only measures the list answers them
      // without the kernel making a buffer for it.
      if (!namesSeen_.load(std::memory_order_relaxed)) {
        // With no buffer the call returns only the length of the list. Zero finishes the entry; a
        // positive length goes on to the real read below, and so does ENOSYS, so that the fallback
        // is decided in one place. The 0 for flags follows a link as the name, as listNames() on
        // the entry's path does.
        long n = syscall(kSysListxattrat, fd_, name.c_str(), 0, nullptr, 0);
        if (n == 0) return kErrSuccess;
        if (n < 0 && errno != ENOSYS) return xattrError();
      }
      char small[1024];
      long n = syscall(kSysListxattrat, fd_, name.c_str(), 0, small, sizeof small);
      if (n >= 0) {
        // The guess follows the last list read. After an entry without names the next is only
        // measured; if that one has names it costs a second call and sets the flag, so the
        // following entry is read directly in one call, and an empty answer there clears the flag
        // again.
        namesSeen_.store(n > 0, std::memory_order_relaxed);
        splitNames(std::string_view(small, static_cast<size_t>(n)), names);
        return kErrSuccess;
      }
      if (errno == ENOSYS) {
        // From here on every handle in the process goes straight to the path through /proc.
        gListxattrAt.store(false);
      } else if (errno != ERANGE) {
        return xattrError();
      }
    }
    // Reached when the system call is not there, and also when the list is longer than the 1024
    // bytes above, since listNames() can grow its buffer.
    return listNames(entryPath(name), names);
  }
  uint32_t getEntryXattr(const std::string& name, const std::string& attr,
                         std::string* value) override {
    return getValue(entryPath(name), attr, value);
  }
  uint32_t readEntryLink(const std::string& name, std::string* target) override {
    return readLinkAt(fd_, name.c_str(), target);
  }
  // Defined further down because it needs openDirHandleAt(), which in turn creates objects of this
  // class.
  uint32_t openEntryDir(const std::string& name, std::unique_ptr<DirHandle>* out) override;
  std::string entryPath(const std::string& name) const override { return procPrefix_ + name; }
  // Every look is a call on the descriptor that keeps no state here.
  bool concurrentLooks() const override { return true; }

 private:
  DIR* dir_;
  int fd_;
  std::string procPrefix_;
  std::atomic<bool> namesSeen_{false};  // the last entry listed had attributes
};

// Opens the directory name beneath dirfd; follow false refuses a link as
// the name.
uint32_t openDirHandleAt(int dirfd, const char* name, bool follow, std::unique_ptr<DirHandle>* out) {
  out->reset();
  int fd;
  do fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // With O_DIRECTORY these two errors can mean that the name exists but is something else. A
    // second look decides, so that callers can tell "not a directory" (kErrDirectory) from "not
    // there".
    if (errno == ENOTDIR || errno == ELOOP) {
      // The name is there but is no directory (unfollowed, a link to one
      // counts as none).
      struct stat st;
      if (fstatat(dirfd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0) return kErrDirectory;
      // errno is now the one fstatat left, not openat's: ELOOP means the links on the way cannot
      // be resolved, and anything else is reported as a missing path.
      return errno == ELOOP ? kErrCantResolveFilename : kErrPathNotFound;
    }
    return win32FromLastErrno();
  }
  DIR* d = fdopendir(fd);
  if (!d) {
    // The error is taken before close(), which may set errno itself. fdopendir takes over the
    // descriptor only when it succeeds, so here it still has to be closed.
    uint32_t rc = win32FromLastErrno();
    ::close(fd);
    return rc;
  }
  *out = std::make_unique<LinuxDirHandle>(d);
  return kErrSuccess;
}

uint32_t LinuxDirHandle::openEntryDir(const std::string& name, std::unique_ptr<DirHandle>* out) {
  // Links are not followed, so a walk that descends entry by entry cannot leave the tree through
  // one; a link to a directory gives kErrDirectory.
  return openDirHandleAt(fd_, name.c_str(), false, out);
}

// The directory handle of a file system that offers only path calls.
class PathDirHandle : public DirHandle {
 public:
  // fs is borrowed and must outlive the handle. Apart from next(), each call builds a path and
  // resolves it anew, so unlike LinuxDirHandle the handle does not stay with a directory that is
  // renamed while it is open.
  PathDirHandle(FileSystem* fs, std::string path, std::unique_ptr<DirReader> reader)
      : fs_(fs), path_(std::move(path)), reader_(std::move(reader)) {}
  uint32_t self(EntryStat* out) override {
    *out = EntryStat{};
    return fs_->lstat(path_, &out->st);
  }
  uint32_t next(std::string* name) override { return reader_->next(name); }
  uint32_t statEntry(const std::string& name, bool follow, EntryStat* out) override {
    *out = EntryStat{};
    const std::string p = entryPath(name);
    uint32_t rc = follow ? fs_->stat(p, &out->st) : fs_->lstat(p, &out->st);
    if (rc != 0) return rc;
    int64_t ns = 0;
    // The birth time is an extra: when it cannot be had, the entry still counts as read and
    // birthNs keeps its default.
    if (fs_->birthTime(p, &ns) == 0) out->birthNs = ns;
    return 0;
  }
  uint32_t listEntryXattr(const std::string& name, std::vector<std::string>* names) override {
    return fs_->listXattr(entryPath(name), names);
  }
  uint32_t getEntryXattr(const std::string& name, const std::string& attr,
                         std::string* value) override {
    return fs_->getXattr(entryPath(name), attr, value);
  }
  uint32_t readEntryLink(const std::string& name, std::string* target) override {
    return fs_->readLink(entryPath(name), target);
  }
  uint32_t openEntryDir(const std::string& name, std::unique_ptr<DirHandle>* out) override {
    struct stat st;
    const std::string p = entryPath(name);
    if (uint32_t rc = fs_->lstat(p, &st)) return rc;
    // The lstat makes a link to a directory fail here, to match LinuxDirHandle, because
    // openDirHandle() itself would follow it.
    if (!S_ISDIR(st.st_mode)) return kErrDirectory;
    return fs_->openDirHandle(p, out);
  }
  std::string entryPath(const std::string& name) const override {
    // The root is treated apart so that the result is "/name" and not "//name".
    return path_ == "/" ? "/" + name : path_ + "/" + name;
  }

 private:
  FileSystem* fs_;
  std::string path_;
  std::unique_ptr<DirReader> reader_;
};

int openFlags(uint32_t flags) {
  int f = O_CLOEXEC;
  // kOpenReadWrite serves as the mask for the access bits. Flags with neither bit, or with reading
  // alone, open read-only. O_CLOEXEC is set in every case so that child programs do not inherit
  // the descriptor.
  switch (flags & kOpenReadWrite) {
    case kOpenWrite: f |= O_WRONLY; break;
    case kOpenReadWrite: f |= O_RDWR; break;
    default: f |= O_RDONLY; break;
  }
  if (flags & kOpenCreate) f |= O_CREAT;
  if (flags & kOpenExclusive) f |= O_EXCL;
  if (flags & kOpenTruncate) f |= O_TRUNC;
  if (flags & kOpenAppend) f |= O_APPEND;
  if (flags & kOpenDirectory) f |= O_DIRECTORY;
  if (flags & kOpenNoFollow) f |= O_NOFOLLOW;
  return f;
}

std::atomic<FileSystem*> gReplacement{nullptr};

}  // namespace

namespace internal {

void lookSeesChange() {
  // All records go, not just that of the changed path, because one change can alter others: a
  // rename touches two names and their directories, and hard links share one object. Pointers from
  // lookedAt() are invalid after this.
  if (tLook.depth > 0) tLook.paths.clear();
}

// The File takes over the descriptor and closes it.
std::unique_ptr<File> fileOfDescriptor(int fd) { return std::make_unique<LinuxFile>(fd); }

int openFlagsOf(uint32_t flags) { return openFlags(flags); }

timespec timespecOfNs(int64_t ns) {
  timespec t;
  // Rounds down for negative times so that tv_nsec never becomes negative. 1500000000 gives 1 s
  // and 500000000 ns; -1 gives -((1 + 999999999) / 1000000000) = -1 s, and -1 + 1000000000 =
  // 999999999 ns.
  t.tv_sec = static_cast<time_t>(ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000));
  t.tv_nsec = static_cast<long>(ns - static_cast<int64_t>(t.tv_sec) * 1000000000);
  return t;
}

uint32_t getXattrOf(const std::string& path, const std::string& name, std::string* value) {
  return getValue(path, name, value);
}

uint32_t setXattrOf(const std::string& path, const std::string& name, const std::string& value) {
  if (setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) return xattrError();
  return kErrSuccess;
}

uint32_t removeXattrOf(const std::string& path, const std::string& name) {
  if (removexattr(path.c_str(), name.c_str()) != 0) return xattrError();
  return kErrSuccess;
}

uint32_t listXattrOf(const std::string& path, std::vector<std::string>* names) {
  return listNames(path, names);
}

uint32_t readLinkOf(int dirfd, const char* name, std::string* target) {
  return readLinkAt(dirfd, name, target);
}

}  // namespace internal

// --- File ---

uint32_t File::writeAll(const void* data, size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    size_t n = 0;
    if (uint32_t rc = write(p, size, &n)) return rc;
    // A write that succeeds without taking a byte would make this loop run forever, so it is
    // treated as a full disk.
    if (n == 0) return kErrDiskFull;
    p += n;
    size -= n;
  }
  return kErrSuccess;
}

// Reaching the end of the file early is a success, so callers must compare *got with size. After
// an error *got still counts the bytes read before it.
uint32_t File::readFull(void* buffer, size_t size, size_t* got) {
  auto* p = static_cast<char*>(buffer);
  *got = 0;
  while (*got < size) {
    size_t n = 0;
    if (uint32_t rc = read(p + *got, size - *got, &n)) return rc;
    if (n == 0) break;
    *got += n;
  }
  return kErrSuccess;
}

// --- LinuxFileSystem ---

uint32_t LinuxFileSystem::open(const std::string& path, uint32_t flags, unsigned mode,
                               std::unique_ptr<File>* out) {
  out->reset();
  // Flags other than these three can create, empty or open a file for writing, so they end what
  // the look knows; a plain open for reading leaves it in place.
  if ((flags & ~(kOpenRead | kOpenNoFollow | kOpenDirectory)) != 0) changed();
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  int fd;
  do fd = ::openat(at.dirFd(), at.leaf(), openFlags(flags), mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return win32FromLastErrno();
  *out = std::make_unique<LinuxFile>(fd);
  return kErrSuccess;
}

uint32_t LinuxFileSystem::openDir(const std::string& path, std::unique_ptr<DirReader>* out) {
  out->reset();
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  int fd = ::openat(at.dirFd(), at.leaf(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return win32FromLastErrno();
  DIR* d = fdopendir(fd);
  if (!d) {
    uint32_t rc = win32FromLastErrno();
    ::close(fd);
    return rc;
  }
  *out = std::make_unique<LinuxDirReader>(d);
  return kErrSuccess;
}

uint32_t LinuxFileSystem::openDirHandle(const std::string& path,
                                        std::unique_ptr<DirHandle>* out) {
  out->reset();
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  // The last name may be a link to a directory (the caller named it); the
  // names inside are never followed.
  return openDirHandleAt(at.dirFd(), at.leaf(), true, out);
}

uint32_t LinuxFileSystem::stat(const std::string& path, struct stat* st) {
  LookedAt* look = lookedAt(path);
  // A remembered failure is answered as well, so a path that was missing stays missing for this
  // look until the thread changes something. Paths that AtPath rejects are not remembered and are
  // tried again each time.
  if (look != nullptr && look->haveStat) {
    *st = look->st;
    return look->statRc;
  }
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  const uint32_t rc = result(fstatat(at.dirFd(), at.leaf(), st, 0));
  if (look != nullptr) {
    look->haveStat = true;
    look->statRc = rc;
    // Copied even when the call failed; the content then means nothing and only statRc counts.
    look->st = *st;
  }
  return rc;
}

uint32_t LinuxFileSystem::lstat(const std::string& path, struct stat* st) {
  LookedAt* look = lookedAt(path);
  if (look != nullptr && look->haveLstat) {
    *st = look->lst;
    return look->lstatRc;
  }
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  const uint32_t rc = result(fstatat(at.dirFd(), at.leaf(), st, AT_SYMLINK_NOFOLLOW));
  if (look != nullptr) {
    look->haveLstat = true;
    look->lstatRc = rc;
    look->lst = *st;
  }
  return rc;
}

// Describes a link itself, not its target. A kernel without statx and a file system without birth
// times both answer kErrNotSupported, and *ns is then left alone.
uint32_t LinuxFileSystem::birthTime(const std::string& path, int64_t* ns) {
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  struct statx sx;
  if (statx(at.dirFd(), at.leaf(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &sx) != 0) {
    return errno == ENOSYS ? kErrNotSupported : win32FromLastErrno();
  }
  if ((sx.stx_mask & STATX_BTIME) == 0) return kErrNotSupported;
  *ns = static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
  return kErrSuccess;
}

uint32_t LinuxFileSystem::access(const std::string& path, int mode) {
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  // With flags 0 the check is made for the real user and group, not the effective ones, and a link
  // is followed.
  return result(faccessat(at.dirFd(), at.leaf(), mode, 0));
}

uint32_t LinuxFileSystem::mkdir(const std::string& path, unsigned mode) {
  changed();
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  return result(mkdirat(at.dirFd(), at.leaf(), mode));
}

uint32_t LinuxFileSystem::remove(const std::string& path) {
  changed();
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  // Without AT_REMOVEDIR a directory is refused, and a link is removed itself, leaving its target.
  return result(unlinkat(at.dirFd(), at.leaf(), 0));
}

uint32_t LinuxFileSystem::removeDir(const std::string& path) {
  changed();
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  return result(unlinkat(at.dirFd(), at.leaf(), AT_REMOVEDIR));
}

uint32_t LinuxFileSystem::rename(const std::string& from, const std::string& to, bool replace) {
  changed();
  AtPath a(from);
  if (a.err()) return win32FromErrno(a.err());
  AtPath b(to);
  if (b.err()) return win32FromErrno(b.err());
  if (replace) return result(renameat(a.dirFd(), a.leaf(), b.dirFd(), b.leaf()));
  // RENAME_NOREPLACE lets the kernel check and rename in one step. Testing for the target first
  // would leave a gap in which another process could create it and lose its file. EEXIST is mapped
  // by hand so that callers get kErrAlreadyExists for a taken name.
  long rc = syscall(SYS_renameat2, a.dirFd(), a.leaf(), b.dirFd(), b.leaf(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EEXIST) return kErrAlreadyExists;
  return result(static_cast<int>(rc));
}

uint32_t LinuxFileSystem::truncate(const std::string& path, uint64_t size) {
  changed();
  std::unique_ptr<File> f;
  // Opened without kOpenCreate, so a missing file is an error and is not made. If the truncation
  // fails, the File's destructor closes the descriptor.
  if (uint32_t rc = open(path, kOpenWrite, 0, &f)) return rc;
  if (uint32_t rc = f->truncate(size)) return rc;
  return f->close();
}

uint32_t LinuxFileSystem::syncDir(const std::string& path) {
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  int fd = ::openat(at.dirFd(), at.leaf(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return win32FromLastErrno();
  uint32_t rc = result(::fsync(fd));
  ::close(fd);
  return rc;
}

uint32_t LinuxFileSystem::syncFileSystem(const std::string& path) {
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  // syncfs needs some descriptor on the file system. O_NONBLOCK keeps the open from waiting for a
  // writer when the path is a FIFO, and O_NOFOLLOW refuses a link, whose target could lie on
  // another file system.
  int fd = ::openat(at.dirFd(), at.leaf(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return win32FromLastErrno();
  uint32_t rc = result(::syncfs(fd));
  ::close(fd);
  return rc;
}

uint32_t LinuxFileSystem::chmod(const std::string& path, unsigned mode) {
  changed();
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  return result(fchmodat(at.dirFd(), at.leaf(), mode, 0));
}

uint32_t LinuxFileSystem::chown(const std::string& path, int64_t uid, int64_t gid, bool follow) {
  changed();
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  // As with setOpenOwner(), -1 leaves the owner or the group unchanged.
  return result(fchownat(at.dirFd(), at.leaf(), static_cast<uid_t>(uid), static_cast<gid_t>(gid),
                         follow ? 0 : AT_SYMLINK_NOFOLLOW));
}

uint32_t LinuxFileSystem::setTimes(const std::string& path, int64_t accessNs, int64_t modifyNs,
                                   bool follow) {
  changed();
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  // Both times are set every time; leaving one out is possible only through setOpenTimes().
  timespec times[2] = {internal::timespecOfNs(accessNs), internal::timespecOfNs(modifyNs)};
  return result(utimensat(at.dirFd(), at.leaf(), times, follow ? 0 : AT_SYMLINK_NOFOLLOW));
}

uint32_t LinuxFileSystem::link(const std::string& existing, const std::string& newPath) {
  changed();
  AtPath a(existing);
  if (a.err()) return win32FromErrno(a.err());
  AtPath b(newPath);
  if (b.err()) return win32FromErrno(b.err());
  // Flags 0 means that when existing is a symbolic link, the new name refers to the link itself.
  return result(linkat(a.dirFd(), a.leaf(), b.dirFd(), b.leaf(), 0));
}

uint32_t LinuxFileSystem::symlink(const std::string& target, const std::string& linkPath) {
  changed();
  AtPath at(linkPath);
  if (at.err()) return win32FromErrno(at.err());
  return result(symlinkat(target.c_str(), at.dirFd(), at.leaf()));
}

uint32_t LinuxFileSystem::readLink(const std::string& path, std::string* target) {
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlinkat(at.dirFd(), at.leaf(), buf.data(), buf.size());
    if (n < 0) return win32FromLastErrno();
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      *target = std::move(buf);
      return kErrSuccess;
    }
    buf.resize(buf.size() * 2);
  }
}

uint32_t LinuxFileSystem::getXattr(const std::string& path, const std::string& name,
                                   std::string* value) {
  // Only "user." attributes are remembered. Others, such as the access lists under "system.", are
  // read afresh even in a look.
  LookedAt* look = name.compare(0, 5, "user.") == 0 ? lookedAt(path) : nullptr;
  if (look != nullptr) {
    // In a look a "user." value comes from the list: most objects have
    // none of the ones asked for.
    if (!look->haveNames) {
      std::vector<std::string> names;
      // Called for its effect on the look: it fills the same record that look points to, which
      // stays valid because an unordered_map does not move its elements. The local list itself is
      // not used.
      listXattr(path, &names);
    }
    // A name counts as missing only if the list was read successfully. When listing failed, the
    // value is asked for directly below.
    if (look->haveNames && look->namesRc == 0 &&
        std::find(look->names.begin(), look->names.end(), name) == look->names.end())
      return kErrNotFoundAttr;
    if (const auto known = look->values.find(name); known != look->values.end()) {
      *value = known->second.second;
      return known->second.first;
    }
  }
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  const uint32_t rc = getValue(at.procPath(), name, value);
  // The result is kept even when it is an error, with an empty value, so a failing read is not
  // repeated within the look.
  if (look != nullptr) look->values[name] = {rc, rc == 0 ? *value : std::string()};
  return rc;
}

uint32_t LinuxFileSystem::setXattr(const std::string& path, const std::string& name,
                                   const std::string& value) {
  changed();
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  if (setxattr(at.procPath().c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
    return xattrError();
  }
  return kErrSuccess;
}

uint32_t LinuxFileSystem::removeXattr(const std::string& path, const std::string& name) {
  changed();
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  if (removexattr(at.procPath().c_str(), name.c_str()) != 0) return xattrError();
  return kErrSuccess;
}

uint32_t LinuxFileSystem::listXattr(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  LookedAt* look = lookedAt(path);
  if (look != nullptr && look->haveNames) {
    *names = look->names;
    return look->namesRc;
  }
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  const uint32_t rc = listNames(at.procPath(), names);
  if (look != nullptr) {
    look->haveNames = true;
    look->namesRc = rc;
    look->names = *names;
  }
  return rc;
}

// Looks nest: an inner one shares the records of the outer, and only the end of the outermost
// clears them. The counter belongs to the thread, so a OneLook must be destroyed on the thread
// that created it.
OneLook::OneLook() { ++tLook.depth; }
OneLook::~OneLook() {
  if (--tLook.depth == 0) tLook.paths.clear();
}

// Serves file systems that offer only path calls. stat follows a link as the last name, as
// LinuxFileSystem's version does, and the handle keeps this pointer, so the file system must
// outlive it.
uint32_t FileSystem::openDirHandle(const std::string& path, std::unique_ptr<DirHandle>* out) {
  out->reset();
  struct stat st;
  if (uint32_t rc = stat(path, &st)) return rc;
  if (!S_ISDIR(st.st_mode)) return kErrDirectory;
  std::unique_ptr<DirReader> reader;
  if (uint32_t rc = openDir(path, &reader)) return rc;
  *out = std::make_unique<PathDirHandle>(this, path, std::move(reader));
  return kErrSuccess;
}

// --- The process's file system ---

FileSystem& fileSystem() {
  static LinuxFileSystem linuxFileSystem;
  FileSystem* fs = gReplacement.load();
  return fs != nullptr ? *fs : linuxFileSystem;
}

// The replacement is not owned: it must stay alive as long as anything may use it. Null brings
// back the real file system, and references taken from fileSystem() earlier keep pointing to the
// old one.
void setFileSystem(FileSystem* replacement) { gReplacement.store(replacement); }

// --- Streams ---

namespace {

// A failed File call leaves its errno for stdio and the callers' texts.
void setErrnoFrom(uint32_t rc) { errno = errnoFromWin32(rc); }

// The cookie is the File. stdio expects 0 for the end of the file and -1 with errno set for an
// error, so the Win32 number is translated back.
ssize_t streamRead(void* cookie, char* buffer, size_t size) {
  size_t got = 0;
  if (uint32_t rc = static_cast<File*>(cookie)->read(buffer, size, &got)) {
    setErrnoFrom(rc);
    return -1;
  }
  return static_cast<ssize_t>(got);
}

ssize_t streamWrite(void* cookie, const char* data, size_t size) {
  // All of it, or the count that made it with errno set: stdio takes a
  // short count for an error (as it does from write(2), whose failures it
  // reports as the bytes written so far).
  auto* f = static_cast<File*>(cookie);
  size_t done = 0;
  while (done < size) {
    size_t n = 0;
    uint32_t rc = f->write(data + done, size - done, &n);
    // Zero bytes without an error would keep the loop going forever, so it ends as a full disk,
    // the same rule as in writeAll().
    if (rc == 0 && n == 0) rc = kErrDiskFull;
    if (rc != 0) {
      setErrnoFrom(rc);
      break;
    }
    done += n;
  }
  return static_cast<ssize_t>(done);
}

// stdio passes the request in *offset and expects the new position from the start of the file back
// in it, whatever whence was.
int streamSeek(void* cookie, off64_t* offset, int whence) {
  SeekFrom from = whence == SEEK_SET ? SeekFrom::kBegin : whence == SEEK_CUR ? SeekFrom::kCurrent : SeekFrom::kEnd;
  uint64_t at = 0;
  if (uint32_t rc = static_cast<File*>(cookie)->seek(*offset, from, &at)) {
    setErrnoFrom(rc);
    return -1;
  }
  *offset = static_cast<off64_t>(at);
  return 0;
}

// Runs from fclose() on a stream made by streamOf(), and is where the File is deleted. The result
// is kept before that so that a failed close reaches the caller of fclose().
int streamClose(void* cookie) {
  auto* f = static_cast<File*>(cookie);
  uint32_t rc = f->close();
  delete f;
  if (rc) {
    setErrnoFrom(rc);
    return -1;
  }
  return 0;
}

// For a borrowed stream fclose() still writes out the buffer through streamWrite, but the File
// stays open for its owner.
int borrowedClose(void*) { return 0; }

// The first letter and a '+' decide: "r+" gives reading and writing, "wb" gives writing with
// create and truncate. A 'b' changes nothing, and 'x' is handled by openStreamWith().
bool parseMode(const char* mode, uint32_t* flags) {
  if (mode == nullptr) return false;
  bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r': *flags = plus ? kOpenReadWrite : kOpenRead; return true;
    case 'w': *flags = (plus ? kOpenReadWrite : kOpenWrite) | kOpenCreate | kOpenTruncate; return true;
    case 'a': *flags = (plus ? kOpenReadWrite : kOpenWrite) | kOpenCreate | kOpenAppend; return true;
    default: return false;
  }
}

}  // namespace

FILE* streamOf(std::unique_ptr<File> file, const char* mode) {
  cookie_io_functions_t io{streamRead, streamWrite, streamSeek, streamClose};
  // Ownership passes to the stream, which gives the File back through streamClose. If no stream
  // can be made, nobody would call that, so the File is closed and deleted here; either way the
  // caller no longer has it.
  File* raw = file.release();
  FILE* f = fopencookie(raw, mode, io);
  if (f == nullptr) {
    raw->close();
    delete raw;
  }
  return f;
}

// The File must outlive the stream, since closing the stream still writes the buffered bytes to
// it.
FILE* borrowedStreamOf(File* file, const char* mode) {
  cookie_io_functions_t io{streamRead, streamWrite, streamSeek, borrowedClose};
  return fopencookie(file, mode, io);
}

namespace {

uint32_t openStreamWith(const std::string& path, const char* mode, unsigned createMode,
                        bool ownerOnly, FILE** out) {
  *out = nullptr;
  uint32_t flags = 0;
  if (!parseMode(mode, &flags)) return kErrInvalidParameter;
  if (std::strchr(mode, 'x') != nullptr) flags |= kOpenExclusive;
  std::unique_ptr<File> file;
  if (uint32_t rc = fileSystem().open(path, flags, createMode, &file)) {
    setErrnoFrom(rc);
    return rc;
  }
  struct stat st;
  // The creation mode applies only to a file the open creates, so an existing one is checked here.
  // With mode 0644 the test finds 044, and the file is changed to 0644 & 07700 = 0600.
  if (ownerOnly && file->stat(&st) == 0 && (st.st_mode & 077) != 0) {
    // A file made earlier (or by another program) with wider modes: it is
    // closed up before anything more goes in.
    if (uint32_t rc = fileSystem().chmod(path, st.st_mode & 07700)) {
      setErrnoFrom(rc);
      return rc;
    }
  }
  FILE* f = streamOf(std::move(file), mode);
  if (f == nullptr) return kErrNotEnoughMemory;
  *out = f;
  return kErrSuccess;
}

}  // namespace

uint32_t openStream(const std::string& path, const char* mode, FILE** out) {
  return openStreamWith(path, mode, 0666, false, out);
}

uint32_t openPrivateStream(const std::string& path, const char* mode, FILE** out) {
  return openStreamWith(path, mode, 0600, true, out);
}

// Returns null with errno set, in the manner of fopen, for callers that do not work with Win32
// numbers.
FILE* openPrivateFileStream(const std::string& path, const char* mode) {
  FILE* f = nullptr;
  if (uint32_t rc = openPrivateStream(path, mode, &f)) setErrnoFrom(rc);
  return f;
}

FILE* openFileStream(const std::string& path, const char* mode) {
  FILE* f = nullptr;
  if (uint32_t rc = openStream(path, mode, &f)) setErrnoFrom(rc);
  return f;
}

unsigned creationMask() {
  // umask(2) can only be read by setting it, which races with other
  // threads creating files; the process's status file tells it.
  // Read from the real file system: a stand-in swapped in by a test does
  // not change what the process is.
  LinuxFileSystem real;
  std::unique_ptr<File> file;
  char buffer[4096];
  size_t got = 0;
  if (real.open("/proc/self/status", kOpenRead, 0, &file) == 0 &&
      file->readFull(buffer, sizeof buffer - 1, &got) == 0) {
    const std::string status(buffer, got);
    size_t at = status.find("Umask:");
    if (at != std::string::npos) {
      // The line reads like "Umask:" followed by a tab and 0022. Six characters are skipped,
      // strtoul passes over the tab, and base 8 turns 0022 into 022.
      return static_cast<unsigned>(std::strtoul(status.c_str() + at + 6, nullptr, 8)) & 0777u;
    }
  }
  return 022;
}

uint32_t currentDirectory(std::string* path) {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      // getcwd ends the path with a NUL inside the larger buffer, so the string is cut to the real
      // length.
      buf.resize(std::strlen(buf.c_str()));
      *path = std::move(buf);
      return kErrSuccess;
    }
    if (errno != ERANGE) return win32FromLastErrno();
    buf.resize(buf.size() * 2);
  }
}

uint32_t readFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  std::unique_ptr<File> f;
  if (uint32_t rc = fileSystem().open(path, kOpenRead, 0, &f)) return rc;
  char buf[65536];
  // Reads until a read returns nothing instead of trusting the file's size, because files under
  // /proc report a size of 0; processUmask() relies on this. After an error *bytes holds what was
  // read so far.
  for (;;) {
    size_t n = 0;
    if (uint32_t rc = f->read(buf, sizeof buf, &n)) return rc;
    if (n == 0) break;
    bytes->append(buf, n);
  }
  return f->close();
}

// --- Atomic replace ---

namespace {

// Unlike creationMask() this goes through fileSystem(), so with a replacement that has no such
// file the answer is 022.
unsigned processUmask() {
  // umask(2) cannot be read without setting it; the status file tells.
  std::string status;
  if (readFile("/proc/self/status", &status) != 0) return 022;
  size_t at = status.find("Umask:");
  if (at == std::string::npos) return 022;
  return static_cast<unsigned>(std::strtoul(status.c_str() + at + 6, nullptr, 8));
}

std::string dirOf(const std::string& path) {
  // "a/b" gives "a", "/b" gives "/", and "b" gives ".", so the result can always be opened as a
  // directory.
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The order is begin(), then writing through file() or stream(), then commit(). Until the rename
// in commit() the file at path is untouched, and without a commit the destructor throws the
// temporary file away. An empty tempPath lets begin() choose a name.
AtomicReplace::AtomicReplace(std::string path, std::string tempPath)
    : path_(std::move(path)), fixedTemp_(std::move(tempPath)) {}

AtomicReplace::~AtomicReplace() { abandon(); }

uint32_t AtomicReplace::begin() {
  abandon();
  FileSystem& fs = fileSystem();
  struct stat old;
  bool existed = fs.stat(path_, &old) == 0;
  // Only a regular file is replaced; a directory or a device at the path is refused before
  // anything is created.
  if (existed && !S_ISREG(old.st_mode)) return kErrAccessDenied;
  // A new file may hold secrets (stored passwords, keys): it is the
  // owner's alone unless the caller widens it afterwards.
  mode_ = existed ? (old.st_mode & 07777) : (0600 & ~processUmask());
  // The old owner and group are noted only where they differ from what a new file would get. -1
  // means there is nothing to change.
  uid_ = existed && old.st_uid != geteuid() ? static_cast<int64_t>(old.st_uid) : -1;
  gid_ = existed && old.st_gid != getegid() ? static_cast<int64_t>(old.st_gid) : -1;
  if (!fixedTemp_.empty()) {
    uint32_t rc = fs.open(fixedTemp_, kOpenReadWrite | kOpenCreate | kOpenTruncate, 0600, &file_);
    // A temporary file left by an earlier run keeps its mode: close it up
    // before the new content goes in.
    if (rc == kErrSuccess) rc = fs.chmod(fixedTemp_, 0600);
    // temp_ is set only once the file is open and closed up, because commit() and abandon() act on
    // whatever it names.
    if (rc == kErrSuccess) temp_ = fixedTemp_;
    else file_.reset();
    return rc;
  }
  size_t slash = path_.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For "/etc/app.conf" in process 123 the first try is "/etc/.app.conf.tmp123_0". It lies in
    // the same directory because a rename works only within one file system, and the exclusive
    // open guarantees that no existing file is taken over.
    std::string tmp = dir + "." + base + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(attempt);
    uint32_t rc = fs.open(tmp, kOpenReadWrite | kOpenCreate | kOpenExclusive, 0600, &file_);
    if (rc == kErrSuccess) {
      temp_ = tmp;
      return kErrSuccess;
    }
    // Only a name already taken is worth another number; an error such as a missing directory
    // would be the same for all 100.
    if (rc != kErrAlreadyExists && rc != kErrFileExists) return rc;
  }
  return kErrAlreadyExists;
}

FILE* AtomicReplace::stream() {
  // Made on the first call and then handed out again. It buffers over the same File, so direct
  // writes through file() may land ahead of bytes still waiting in the stream.
  if (stream_ == nullptr && file_) stream_ = borrowedStreamOf(file_.get(), "w+b");
  return stream_;
}

uint32_t AtomicReplace::commit() {
  if (!file_) return kErrInvalidHandle;
  FileSystem& fs = fileSystem();
  uint32_t rc = kErrSuccess;
  if (stream_ != nullptr) {
    // The stream's buffered bytes go to the file first.
    if (std::fclose(stream_) != 0) rc = win32FromErrno(errno);
    stream_ = nullptr;
  }
  if (rc == 0) rc = fs.chmod(temp_, mode_);
  if (rc == 0 && (uid_ >= 0 || gid_ >= 0)) {
    // Not permitted to give it away: it stays ours.
    fs.chown(temp_, uid_, gid_, true);
  }
  // The content must be on disk before the rename. Otherwise a crash could leave the final name
  // pointing to an empty or partial file.
  if (rc == 0) rc = file_->sync();
  uint32_t closed = file_->close();
  file_.reset();
  // The first error wins; a failed close counts only if everything before it succeeded. Any error
  // up to and including the rename removes the temporary file and leaves the old one in place.
  if (rc == 0) rc = closed;
  if (rc == 0) rc = fs.rename(temp_, path_, true);
  if (rc != 0) {
    fs.remove(temp_);
    temp_.clear();
    return rc;
  }
  // The temporary name no longer exists, so it is forgotten before abandon() could try to remove
  // it. An error returned from here on concerns only the directory sync: the new content already
  // stands at path_.
  temp_.clear();
  rc = fs.syncDir(dirOf(path_));
  // Some file systems cannot sync a directory; the rename stands.
  if (rc == kErrInvalidParameter || rc == kErrNotSupported) rc = kErrSuccess;
  return rc;
}

// The stream goes first, because fclose() writes its remaining bytes to file_, which must still be
// there. Members are reset as they go, so calling this again, or after a commit, does nothing.
void AtomicReplace::abandon() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (file_) {
    file_->close();
    file_.reset();
  }
  if (!temp_.empty()) {
    fileSystem().remove(temp_);
    temp_.clear();
  }
}

uint32_t replaceFileContents(const std::string& path, std::string_view bytes) {
  // On each early return below, the destructor removes the temporary file.
  AtomicReplace replace(path);
  if (uint32_t rc = replace.begin()) return rc;
  if (uint32_t rc = replace.file()->writeAll(bytes)) return rc;
  return replace.commit();
}

namespace {

uint32_t failWith(RemoveTreeFailure* f, RemoveTreeFailure::Kind kind, const std::string& path) {
  // Reads errno, so it must be called right after the failing call and before any cleanup. Only
  // the first failure is recorded in f, while the error number is returned even when f is null.
  uint32_t rc = win32FromLastErrno();
  if (f != nullptr && f->kind == RemoveTreeFailure::kNone) {
    f->kind = kind;
    f->path = path;
  }
  return rc;
}

// Removes name below dirfd: a directory with everything in it, read and
// entered through descriptors opened without following links, so a link
// met anywhere is removed itself and its target never touched.
uint32_t removeTreeAt(int dirfd, const std::string& name, const std::string& shown,
                      RemoveTreeFailure* f) {
  struct stat st;
  if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A name that is already gone is what was wanted, so it counts as success here and at the
    // unlinkat calls below.
    if (errno == ENOENT) return kErrSuccess;
    return failWith(f, RemoveTreeFailure::kFile, shown);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return failWith(f, RemoveTreeFailure::kFile, shown);
    }
    return kErrSuccess;
  }
  // O_NOFOLLOW matters although the type was just checked: if the directory is exchanged for a
  // link in between, the open fails instead of leading into the link's target.
  int fd = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failWith(f, RemoveTreeFailure::kList, shown);
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    uint32_t rc = failWith(f, RemoveTreeFailure::kList, shown);
    close(fd);
    return rc;
  }
  // The names are collected before anything is removed, because deleting entries while readdir is
  // running may change what it delivers.
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  if (errno != 0) {
    uint32_t rc = failWith(f, RemoveTreeFailure::kList, shown);
    closedir(d);
    return rc;
  }
  for (const std::string& n : names) {
    // The recursion works relative to the open directory, so one descriptor stays open per level
    // of depth. The path in shown is used only to report a failure.
    uint32_t rc = removeTreeAt(::dirfd(d), n, shown + "/" + n, f);
    if (rc != kErrSuccess) {
      // The first failure stops the whole removal. What was deleted before it stays deleted.
      closedir(d);
      return rc;
    }
  }
  closedir(d);
  if (unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return failWith(f, RemoveTreeFailure::kDir, shown);
  }
  return kErrSuccess;
}

}  // namespace

uint32_t FileSystem::removeTree(const std::string& path, RemoveTreeFailure* failure) {
  // The removal uses system calls directly and not this class's own methods, so the look has to be
  // told here.
  internal::lookSeesChange();
  if (failure != nullptr) *failure = RemoveTreeFailure{};
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  return removeTreeAt(at.dirFd(), at.leaf(), path, failure);
}

uint32_t setOpenFileTimes(File* file, const int64_t* accessNs, const int64_t* modifyNs) {
  // A File that does not also implement OpenFileChanges, or a null one, makes the cast give null
  // and the answer kErrNotSupported. Callers can then treat it like a file system without the
  // feature. The four functions below work the same way.
  auto* changes = dynamic_cast<OpenFileChanges*>(file);
  return changes != nullptr ? changes->setOpenTimes(accessNs, modifyNs) : kErrNotSupported;
}

uint32_t setOpenFileXattr(File* file, const std::string& name, const std::string& value) {
  auto* changes = dynamic_cast<OpenFileChanges*>(file);
  return changes != nullptr ? changes->setOpenXattr(name, value) : kErrNotSupported;
}

uint32_t getOpenFileXattr(File* file, const std::string& name, std::string* value) {
  auto* changes = dynamic_cast<OpenFileChanges*>(file);
  if (changes == nullptr) {
    // Cleared here to match getOpenXattr(), which empties the value before it tries anything, so
    // no old content is left after a failure.
    value->clear();
    return kErrNotSupported;
  }
  return changes->getOpenXattr(name, value);
}

uint32_t setOpenFileMode(File* file, unsigned mode) {
  auto* changes = dynamic_cast<OpenFileChanges*>(file);
  return changes != nullptr ? changes->setOpenMode(mode) : kErrNotSupported;
}

uint32_t setOpenFileOwner(File* file, int64_t uid, int64_t gid) {
  auto* changes = dynamic_cast<OpenFileChanges*>(file);
  return changes != nullptr ? changes->setOpenOwner(uid, gid) : kErrNotSupported;
}

}  // namespace host
