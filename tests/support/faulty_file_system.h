// A file system that passes every call to the real one (or another) and
// fails on command, installed as host::fileSystem() for its lifetime. Fault
// tests use it instead of chmod or /dev/full, so they run as root too.
//
//   failCall(kWrite, 3)        the third write from now fails (once)
//   failFrom(kRename, 1)       every rename from now fails
//   shortWrites(7)             each write passes at most 7 bytes on
//   fullDiskAfter(100)         100 more bytes fit, then 112 (disk full)
//   crashAt(kRename, 1)        the disk stops changing at the first rename:
//                              that call and every later one that would
//                              change the disk fail and change nothing
//   beforeCall(kOpen, 1, fn)   fn runs just before the next open goes on
//                              (another process's move at that moment)
//   readOnly("qel.opt")        opens asking write access answer 5 (access
//                              denied), as a read-only file's do
//
// Rules may be limited to paths containing a text. Files opened through it
// stay under its rules; they must be closed before it is destroyed. Safe
// for several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "host/win_error.h"

namespace qeltest {

enum class FsOp {
  kOpen,      // open of a file
  kRead,      // read and pread
  kWrite,     // write and pwrite
  kSeek,
  kSync,      // a file's sync
  kTruncate,  // of a file or a path
  kFileStat,  // stat of an open file
  kLock,      // lock and unlock
  kClose,
  kOpenDir,
  kDirRead,
  kStat,      // stat and lstat
  kAccess,
  kMkdir,
  kRemove,    // remove, removeDir and removeTree
  kRename,
  kSyncDir,
  kChange,    // chmod, chown, setTimes
  kLink,      // link, symlink, readLink
  kXattr,     // every extended-attribute call
  kBeneath,   // openBeneath and a beneath handle's openSubdir
  kCount
};

class FaultyFileSystem : public host::FileSystem {
 public:
  // Wraps base (null: the process's file system as it is now) and becomes
  // the process's file system.
  explicit FaultyFileSystem(host::FileSystem* base = nullptr);
  // Puts the file system it replaced back.
  ~FaultyFileSystem() override;
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  // The nth matching call of op from now (1 = the next) fails with rc.
  void failCall(FsOp op, uint32_t nth, uint32_t rc = host::kErrIoDevice,
                const std::string& pathPart = "");
  // The nth matching call of op and every later one fail with rc.
  void failFrom(FsOp op, uint32_t nth, uint32_t rc = host::kErrIoDevice,
                const std::string& pathPart = "");
  // Each write (of files whose path contains pathPart) writes at most
  // maxBytes and reports the short count; 0 turns it off.
  void shortWrites(size_t maxBytes, const std::string& pathPart = "");
  // Writes may add this many more bytes in all; a write that does not fit
  // writes what does, the next answers 112 (kErrDiskFull). Overwriting
  // counts like growing.
  void fullDiskAfter(uint64_t bytes, const std::string& pathPart = "");
  // At the nth matching call of op the disk freezes: that call and every
  // later write, sync, truncate, mkdir, remove, rename, change, link and
  // extended-attribute change fail with kErrIoDevice and change nothing.
  // Reads go on working.
  void crashAt(FsOp op, uint32_t nth, const std::string& pathPart = "");
  bool crashed() const;
  // Just before the nth matching call of op (after its faults are looked
  // at) action runs once, on the calling thread and without this file
  // system's lock: it may change the disk, through any file system.
  void beforeCall(FsOp op, uint32_t nth, std::function<void()> action,
                  const std::string& pathPart = "");
  // Files whose path contains pathPart open for reading only: an open
  // asking write access answers 5 (kErrAccessDenied).
  void readOnly(const std::string& pathPart);
  // Back to passing everything (counts kept).
  void clearFaults();
  // Whether the directory handles it makes let a scan look at entries on
  // several threads, as the real handles do (their looks are checked as
  // any other call). Off by default, so that the nth look of a kind is the
  // nth entry's.
  void setConcurrentLooks(bool on);
  bool concurrentLooks() const;
  // Calls of op made through this file system so far.
  uint32_t calls(FsOp op) const;
  // The paths of the matching calls of op so far, in order.
  std::vector<std::string> paths(FsOp op) const;

  // The file system members: the faults, then the base.
  uint32_t open(const std::string& path, uint32_t flags, unsigned mode,
                std::unique_ptr<host::File>* out) override;
  uint32_t openDir(const std::string& path, std::unique_ptr<host::DirReader>* out) override;
  // The handle's calls count as kOpenDir (opening it and its
  // subdirectories), kDirRead (next), kStat, kXattr and kLink (reading a
  // link), each on the path of the entry (the directory's path, "/", name).
  uint32_t openDirHandle(const std::string& path, std::unique_ptr<host::DirHandle>* out) override;
  // kBeneath on root/relative; the handle's calls count as the path calls
  // of the same kind (openEntry kOpen, statEntry kStat and currentPath on the
  // directory's own path, pinEntry none,
  // makeDir kMkdir, removals kRemove, renameEntry kRename, links kLink (linkEntry too),
  // mode, owner and times kChange, attributes kXattr, openSubdir kBeneath),
  // each on the path of the entry (the directory's path, "/", name).
  uint32_t openBeneath(const std::string& root, const std::string& relative,
                       std::unique_ptr<host::BeneathDir>* out) override;
  uint32_t stat(const std::string& path, struct stat* st) override;
  uint32_t lstat(const std::string& path, struct stat* st) override;
  uint32_t birthTime(const std::string& path, int64_t* ns) override;  // counts as kStat
  uint32_t access(const std::string& path, int mode) override;
  uint32_t mkdir(const std::string& path, unsigned mode) override;
  uint32_t remove(const std::string& path) override;
  uint32_t removeDir(const std::string& path) override;
  // A fault of the tree as a whole (reported as the tree's own removal).
  uint32_t removeTree(const std::string& path, host::RemoveTreeFailure* failure) override;
  uint32_t rename(const std::string& from, const std::string& to, bool replace) override;
  uint32_t truncate(const std::string& path, uint64_t size) override;
  uint32_t syncDir(const std::string& path) override;
  uint32_t syncFileSystem(const std::string& path) override;
  uint32_t chmod(const std::string& path, unsigned mode) override;
  uint32_t chown(const std::string& path, int64_t uid, int64_t gid, bool follow) override;
  uint32_t setTimes(const std::string& path, int64_t accessNs, int64_t modifyNs,
                    bool follow) override;
  uint32_t link(const std::string& existing, const std::string& newPath) override;
  uint32_t symlink(const std::string& target, const std::string& linkPath) override;
  uint32_t readLink(const std::string& path, std::string* target) override;
  uint32_t getXattr(const std::string& path, const std::string& name,
                    std::string* value) override;
  uint32_t setXattr(const std::string& path, const std::string& name,
                    const std::string& value) override;
  uint32_t removeXattr(const std::string& path, const std::string& name) override;
  uint32_t listXattr(const std::string& path, std::vector<std::string>* names) override;

  // Used by the files it opens: the fault for one call (0: go on), and the
  // bytes a write of size may pass on (kErrDiskFull when none fit).
  uint32_t check(FsOp op, const std::string& path, bool changesDisk);
  uint32_t allowWrite(const std::string& path, size_t size, size_t* allowed);

 private:
  struct Rule {
    FsOp op;
    uint32_t nth;
    uint32_t rc;
    std::string pathPart;
    bool persistent;
    bool crash;
    uint32_t seen = 0;
    std::function<void()> action;  // a beforeCall rule
  };
  host::FileSystem* base_;
  host::FileSystem* previous_;
  mutable std::mutex mu_;
  std::vector<Rule> rules_;
  uint32_t calls_[static_cast<int>(FsOp::kCount)] = {};
  std::vector<std::string> paths_[static_cast<int>(FsOp::kCount)];
  size_t shortWrite_ = 0;
  std::string shortPath_;
  bool diskLimited_ = false;
  uint64_t diskLeft_ = 0;
  std::string diskPath_;
  bool crashed_ = false;
  bool concurrentLooks_ = false;
  std::vector<std::string> readOnly_;
};

}  // namespace qeltest
