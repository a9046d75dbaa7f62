#include "cache/btree/btree_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <stdio.h>

#include <cerrno>
#include <string>

#include "host/utf.h"
#include "host/volumes.h"

btFile::~btFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool btFile::linuxPath(const std::string& path, std::string* out) {
  return host::volumes().toLinux(host::toUtf16(path), out) == 0;
}

int btFile::open(const std::string& path, bool create, std::unique_ptr<btFile>* out) {
  std::string lp;
  if (!linuxPath(path, &lp)) return ENOENT;
  int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd = ::open(lp.c_str(), flags, 0600);
  if (fd < 0) return errno;
  out->reset(new btFile(fd));
  return 0;
}

int btFile::readAt(int64_t pos, void* buffer, size_t n, size_t* got) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd_, static_cast<char*>(buffer) + done, n - done, pos + done);
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return errno;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *got = done;
  return 0;
}

int btFile::writeAt(int64_t pos, const void* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd_, static_cast<const char*>(buffer) + done, n - done, pos + done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) return EIO;
    done += static_cast<size_t>(r);
  }
  return 0;
}

int btFile::size(int64_t* out) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return errno;
  *out = st.st_size;
  return 0;
}

int btFile::truncate(int64_t length) { return ::ftruncate(fd_, length) == 0 ? 0 : errno; }

int btFile::sync() { return ::fdatasync(fd_) == 0 ? 0 : errno; }

int btFile::tryLock() {
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return 0;
  return errno == EWOULDBLOCK ? EAGAIN : errno;
}

int64_t btFile::fileSize(const std::string& path) {
  std::string lp;
  struct stat st;
  if (!linuxPath(path, &lp) || ::stat(lp.c_str(), &st) != 0) return -1;
  return st.st_size;
}

int btFile::removeFile(const std::string& path) {
  std::string lp;
  if (!linuxPath(path, &lp)) return ENOENT;
  return ::unlink(lp.c_str()) == 0 ? 0 : errno;
}

int btFile::renameFile(const std::string& from, const std::string& to) {
  std::string a, b;
  if (!linuxPath(from, &a) || !linuxPath(to, &b)) return ENOENT;
  return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno;
}

int btFile::copyFile(const std::string& from, const std::string& to) {
  std::unique_ptr<btFile> in, out;
  int err = open(from, false, &in);
  if (!err) err = open(to, true, &out);
  if (!err) err = out->truncate(0);
  char buf[65536];
  int64_t pos = 0;
  while (!err) {
    size_t got = 0;
    err = in->readAt(pos, buf, sizeof buf, &got);
    if (err || got == 0) break;
    err = out->writeAt(pos, buf, got);
    pos += static_cast<int64_t>(got);
  }
  if (!err) err = out->sync();
  return err;
}

int btFile::makeDirs(const std::string& dir) {
  std::string lp;
  if (!linuxPath(dir, &lp)) return ENOENT;
  for (size_t i = 1; i <= lp.size(); ++i) {
    if (i < lp.size() && lp[i] != '/') continue;
    std::string part = lp.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  struct stat st;
  if (::stat(lp.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int btFile::removeDir(const std::string& dir) {
  std::string lp;
  if (!linuxPath(dir, &lp)) return ENOENT;
  return ::rmdir(lp.c_str()) == 0 ? 0 : errno;
}

int btFile::removeUnlocked(const std::string& dir, const std::string& prefix,
                           const std::string& suffix) {
  std::string lp;
  if (!linuxPath(dir, &lp)) return ENOENT;
  DIR* d = ::opendir(lp.c_str());
  if (!d) return errno;
  while (struct dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    if (name.size() < prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string full = lp + "/" + name;
    int fd = ::open(full.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(full.c_str());
    ::close(fd);
  }
  ::closedir(d);
  return 0;
}
