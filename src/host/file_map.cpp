/*
 * Maps parts of files read-only and remembers each view's length, since munmap needs it and
 * callers hand back just the address.
 */
#include "host/file_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "host/at_path.h"
#include "host/win_error.h"

namespace host {

namespace {
std::mutex gViewsMutex;
std::map<const void*, size_t> gViews;  // view -> length
}  // namespace

uint32_t mapFileRead(const std::string& path, uint64_t offset, size_t length, const void** view) {
  *view = nullptr;
  const long page = sysconf(_SC_PAGESIZE);
  // mmap takes offsets at page boundaries: with 4096-byte pages 8192 is accepted, 5000 refused.
  if (length == 0 || page <= 0 || offset % static_cast<uint64_t>(page) != 0) {
    return kErrInvalidParameter;
  }
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  int fd = openat(at.dirFd(), at.leaf(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return win32FromLastErrno();
  void* p = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
  uint32_t rc = p == MAP_FAILED ? win32FromLastErrno() : kErrSuccess;
  // The mapping outlives its descriptor.
  close(fd);
  if (rc != kErrSuccess) return rc;
  std::lock_guard<std::mutex> lock(gViewsMutex);
  gViews[p] = length;
  *view = p;
  return kErrSuccess;
}

void unmapFileView(const void* view) {
  if (view == nullptr) return;
  size_t length = 0;
  {
    std::lock_guard<std::mutex> lock(gViewsMutex);
    auto it = gViews.find(view);
    // An address not in the table, such as one already unmapped, is ignored.
    if (it == gViews.end()) return;
    length = it->second;
    gViews.erase(it);
  }
  // Comes after the erase: once unmapped, the address may be given to a new view, whose entry must
  // not be the one removed.
  munmap(const_cast<void*>(view), length);
}

}  // namespace host
