/*
 * Opens and works on a tree's database file through the host's file system. Calls that take a path
 * first map it with linuxPath and give up when no Linux path comes back, with ENOENT or, from
 * fileSize, -1; the host's results then pass through toErrno. An opened btFile owns its host::File
 * until the destructor closes it. copyFile is built from openThroughFileSystem, readAt and
 * writeAt, while removeUnlocked takes the same exclusive lock as tryLock to tell files in use from
 * leftovers.
 */
#include "cache/btree/btree_file.h"

#include <cerrno>
#include <string>

#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"

namespace {

// The tree keeps the run-time library's error numbers; the host answers
// Win32 ones.
int toErrno(uint32_t win32) {
  switch (win32) {
    case host::kErrSuccess: return 0;
    case host::kErrFileNotFound:
    case host::kErrPathNotFound: return ENOENT;
    case host::kErrAccessDenied:
    case host::kErrWriteProtect: return EACCES;
    case host::kErrNotEnoughMemory: return ENOMEM;
    case host::kErrDiskFull:
    case host::kErrDiskQuotaExceeded: return ENOSPC;
    case host::kErrInvalidParameter:
    case host::kErrInvalidHandle: return EINVAL;
    case host::kErrLockViolation:
    case host::kErrSharingViolation: return EAGAIN;
    case host::kErrAlreadyExists:
    case host::kErrFileExists: return EEXIST;
    case host::kErrTooManyOpenFiles: return EMFILE;
    case host::kErrDirNotEmpty: return ENOTEMPTY;
    case host::kErrFilenameExceedRange: return ENAMETOOLONG;
    // A code without a case of its own counts as a plain I/O failure, so an unexpected host error
    // never turns into 0.
    default: return EIO;
  }
}

}  // namespace

btFile::btFile(std::unique_ptr<host::File> file) : file_(std::move(file)) {}

btFile::~btFile() {
  if (file_) file_->close();
}

bool btFile::linuxPath(const std::string& path, std::string* out) {
  return host::volumes().toLinux(host::toUtf16(path), out) == 0;
}

int btFile::openThroughFileSystem(const std::string& path, bool create, std::unique_ptr<btFile>* out) {
  std::string lp;
  if (!linuxPath(path, &lp)) return ENOENT;
  std::unique_ptr<host::File> f;
  uint32_t rc = host::fileSystem().open(
      lp, host::kOpenReadWrite | (create ? host::kOpenCreate : 0u), 0600, &f);
  if (rc) return toErrno(rc);
  // Reached on success alone: after a failure *out still holds what the caller had in it.
  out->reset(new btFile(std::move(f)));
  return 0;
}

int64_t btFile::fileSize(const std::string& path) {
  std::string lp;
  struct stat st;
  if (!linuxPath(path, &lp) || host::fileSystem().stat(lp, &st) != 0) return -1;
  return st.st_size;
}

int btFile::readAt(int64_t pos, void* buffer, size_t n, size_t* got) {
  size_t done = 0;
  // One pread may deliver less than asked, so the loop runs until n bytes are in or a read brings
  // none, the end of the file. With n = 100 at pos 50 of a 120-byte file, 70 bytes arrive and *got
  // is 70 with result 0.
  while (done < n) {
    size_t part = 0;
    uint32_t rc = file_->pread(static_cast<char*>(buffer) + done, n - done,
                               static_cast<uint64_t>(pos) + done, &part);
    if (rc) {
      *got = done;
      return toErrno(rc);
    }
    if (part == 0) break;
    done += part;
  }
  *got = done;
  return 0;
}

int btFile::writeAt(int64_t pos, const void* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    size_t part = 0;
    uint32_t rc = file_->pwrite(static_cast<const char*>(buffer) + done, n - done,
                                static_cast<uint64_t>(pos) + done, &part);
    if (rc) return toErrno(rc);
    if (part == 0) return ENOSPC;  // no progress: the disk is full
    done += part;
  }
  return 0;
}

int btFile::size(int64_t* out) {
  struct stat st;
  uint32_t rc = file_->stat(&st);
  if (rc) return toErrno(rc);
  *out = st.st_size;
  return 0;
}

int btFile::truncate(int64_t length) { return toErrno(file_->truncate(static_cast<uint64_t>(length))); }

int btFile::sync() { return toErrno(file_->sync()); }

int btFile::tryLock() { return toErrno(file_->lock(host::LockKind::kExclusive, false)); }

int btFile::removeFile(const std::string& path) {
  std::string lp;
  if (!linuxPath(path, &lp)) return ENOENT;
  return toErrno(host::fileSystem().remove(lp));
}

int btFile::renameFile(const std::string& from, const std::string& to) {
  std::string a, b;
  if (!linuxPath(from, &a) || !linuxPath(to, &b)) return ENOENT;
  return toErrno(host::fileSystem().rename(a, b, true));
}

int btFile::copyFile(const std::string& from, const std::string& to) {
  std::unique_ptr<btFile> in, out;
  int err = btFile::openThroughFileSystem(from, false, &in);
  if (!err) err = btFile::openThroughFileSystem(to, true, &out);
  // Opening does not truncate; without this step a short copy would keep the tail of a longer old
  // target.
  if (!err) err = out->truncate(0);
  std::string buf(65536, '\0');
  int64_t pos = 0;
  // 100,000 bytes go over as 65,536 and then 34,464; the next read yields 0 and ends the loop.
  while (!err) {
    size_t got = 0;
    err = in->readAt(pos, buf.data(), buf.size(), &got);
    if (err || got == 0) break;
    err = out->writeAt(pos, buf.data(), got);
    pos += static_cast<int64_t>(got);
  }
  if (!err) err = out->sync();
  return err;
}

int btFile::makeDirs(const std::string& dir) {
  std::string lp;
  if (!linuxPath(dir, &lp)) return ENOENT;
  host::FileSystem& fs = host::fileSystem();
  // Makes the parents first. For "/a/b" the stops are i = 2 ("/a") and i = 4 ("/a/b"); starting at
  // 1 keeps the leading slash from asking for an empty name.
  for (size_t i = 1; i <= lp.size(); ++i) {
    if (i < lp.size() && lp[i] != '/') continue;
    uint32_t rc = fs.mkdir(lp.substr(0, i), 0700);
    if (rc && rc != host::kErrAlreadyExists && rc != host::kErrFileExists) return toErrno(rc);
  }
  // An "exists" answer above may also stand for a plain file of that name, so the final path is
  // checked to be a directory.
  struct stat st;
  uint32_t rc = fs.stat(lp, &st);
  if (rc) return toErrno(rc);
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int btFile::removeDir(const std::string& dir) {
  std::string lp;
  if (!linuxPath(dir, &lp)) return ENOENT;
  return toErrno(host::fileSystem().removeDir(lp));
}

int btFile::removeUnlocked(const std::string& dir, const std::string& prefix,
                           const std::string& suffix) {
  std::string lp;
  if (!linuxPath(dir, &lp)) return ENOENT;
  host::FileSystem& fs = host::fileSystem();
  std::unique_ptr<host::DirReader> reader;
  uint32_t rc = fs.openDir(lp, &reader);
  if (rc) return toErrno(rc);
  std::string name;
  while (reader->next(&name) == 0) {
    // The length test keeps the suffix position from wrapping below zero, and prefix and suffix
    // from sharing characters: "ab" and "bc" do not match "abc".
    if (name.size() < prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string full = lp + "/" + name;
    std::unique_ptr<host::File> f;
    if (fs.open(full, host::kOpenReadWrite, 0600, &f) != 0) continue;
    // The file is removed while the lock is still held, so no other process can take the lock
    // between the test and the removal.
    if (f->lock(host::LockKind::kExclusive, false) == 0) fs.remove(full);
    f->close();
  }
  return 0;
}
