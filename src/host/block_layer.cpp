// The system's block layer. Mount points come from the mount table and
// file runs from FIEMAP; the device-level questions answer 50 until the
// device backend is built.
#include "host/block_layer.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "host/mount_table.h"
#include "host/win_error.h"

namespace host {
namespace {

uint32_t errnoError(int e) {
  switch (e) {
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EACCES: case EPERM: return kErrAccessDenied;
    case ENOMEM: return kErrNotEnoughMemory;
    case EOPNOTSUPP: case ENOTTY: return kErrNotSupported;
    default: return kErrInvalidFunction;
  }
}

bool isNetworkType(const std::string& t) {
  return t == "nfs" || t == "nfs4" || t == "cifs" || t == "smb3" || t == "smbfs";
}

bool underMount(const std::string& path, const std::string& point) {
  if (point == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, point.size(), point) == 0 &&
         (path.size() == point.size() || path[point.size()] == '/');
}

class SystemBlockLayer final : public BlockLayer {
 public:
  uint32_t mountPointOf(const std::string& path, std::string* mountPoint, bool* remote) override {
    std::shared_ptr<const std::vector<MountEntry>> table;
    if (uint32_t rc = currentMountTable(&table)) return rc;
    const MountEntry* best = nullptr;
    for (const MountEntry& e : *table)
      if (underMount(path, e.point) && (best == nullptr || e.point.size() >= best->point.size()))
        best = &e;
    if (best == nullptr) return kErrPathNotFound;
    *mountPoint = best->point;
    *remote = isNetworkType(best->fsType);
    return 0;
  }
  uint32_t volumeAt(const std::string&, VolumeFacts*) override { return kErrNotSupported; }
  uint32_t volumeByUuid(const std::string&, VolumeFacts*, std::string*) override {
    return kErrNotSupported;
  }
  uint32_t statPath(const std::string& path, bool* isDir, uint64_t* size) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errnoError(errno);
    *isDir = S_ISDIR(st.st_mode);
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
  }
  uint32_t diskFacts(uint32_t, DiskFacts*) override { return kErrNotSupported; }
  uint32_t inquiry(uint32_t, bool, uint8_t, std::vector<uint8_t>*) override {
    return kErrNotSupported;
  }
  uint32_t readVolume(const std::string&, uint64_t, void*, size_t) override {
    return kErrNotSupported;
  }
  uint32_t readDisk(uint32_t, uint64_t, void*, size_t) override { return kErrNotSupported; }
  uint32_t fileRuns(const std::string& path, std::vector<FileRun>* runs, uint64_t* size) override {
    return fiemapRuns(path, runs, size);
  }
  uint32_t usedClusters(const std::string&, uint64_t, uint64_t, std::vector<uint8_t>*,
                        uint64_t*) override {
    return kErrNotSupported;
  }
};

SystemBlockLayer& systemLayer() {
  static SystemBlockLayer layer;
  return layer;
}

std::atomic<BlockLayer*> g_layer{nullptr};

}  // namespace

BlockLayer& blockLayer() {
  BlockLayer* l = g_layer.load();
  return l != nullptr ? *l : systemLayer();
}

void setBlockLayer(BlockLayer* replacement) { g_layer.store(replacement); }

uint32_t fiemapRuns(const std::string& path, std::vector<FileRun>* runs, uint64_t* size) {
  runs->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errnoError(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return errnoError(e);
  }
  *size = static_cast<uint64_t>(st.st_size);
  constexpr unsigned kBatch = 256;
  size_t bytes = sizeof(struct fiemap) + kBatch * sizeof(struct fiemap_extent);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes]);
  uint64_t start = 0;
  bool last = false;
  uint32_t rc = 0;
  while (!last) {
    std::memset(buf.get(), 0, bytes);
    auto* fm = reinterpret_cast<struct fiemap*>(buf.get());
    fm->fm_start = start;
    fm->fm_length = FIEMAP_MAX_OFFSET - start;
    fm->fm_flags = FIEMAP_FLAG_SYNC;
    fm->fm_extent_count = kBatch;
    if (::ioctl(fd, FS_IOC_FIEMAP, fm) != 0) {
      rc = errnoError(errno);
      break;
    }
    if (fm->fm_mapped_extents == 0) break;
    for (unsigned i = 0; i < fm->fm_mapped_extents; ++i) {
      const struct fiemap_extent& e = fm->fm_extents[i];
      if ((e.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DATA_INLINE)) == 0)
        runs->push_back({e.fe_logical, e.fe_physical, e.fe_length});
      start = e.fe_logical + e.fe_length;
      if (e.fe_flags & FIEMAP_EXTENT_LAST) last = true;
    }
  }
  ::close(fd);
  return rc;
}

}  // namespace host
