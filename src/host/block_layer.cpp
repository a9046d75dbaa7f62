// The system's block layer: mount points from the mount table, volumes and
// disks from sysfs and device-mapper tables, file systems from libblkid,
// partition tables from libfdisk, SCSI answers through SG_IO, file runs
// from FIEMAP and ext2/3/4 bitmaps from libext2fs.
#include "host/block_layer.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "host/block_devices.h"
#include "host/disk_label.h"
#include "host/ext_bitmap.h"
#include "host/mount_table.h"
#include "host/scsi_inquiry.h"
#include "host/win_error.h"

namespace host {
namespace {

// Used by statPath and fiemapRuns. EOPNOTSUPP and ENOTTY must become 50, since that is how
// fiemapRuns tells its caller that the file system has no FIEMAP.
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

// The match must end at a path separator: "/mnt/a" holds "/mnt/a" and "/mnt/a/x" but not
// "/mnt/ab". The root needs its own case because its separator is already part of the prefix.
bool underMount(const std::string& path, const std::string& point) {
  if (point == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, point.size(), point) == 0 &&
         (path.size() == point.size() || path[point.size()] == '/');
}

bool isExt(const std::string& t) { return t == "ext2" || t == "ext3" || t == "ext4"; }

// Owns a descriptor and closes it when the scope ends; a negative one from a failed open is kept
// for the caller to test and is not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The file-system type and UUID libblkid finds on device ("" when none);
// with a hint (the mount table's type), only that type is looked for.
void probeFileSystem(const std::string& device, std::string* type, std::string* uuid,
                     const std::string& hint = "") {
  type->clear();
  uuid->clear();
  blkid_probe pr = blkid_new_probe_from_filename(device.c_str());
  if (pr == nullptr) return;
  blkid_probe_enable_superblocks(pr, 1);
  blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_UUID);
  blkid_probe_enable_partitions(pr, 0);
  // libblkid takes the names as non-const char pointers, so the hint is copied into a string that
  // can be written to.
  std::string only = hint;
  char* kinds[] = {only.data(), nullptr};
  if (!only.empty()) blkid_probe_filter_superblocks_type(pr, BLKID_FLTR_ONLYIN, kinds);
  if (blkid_do_safeprobe(pr) == 0) {
    const char* v = nullptr;
    if (blkid_probe_lookup_value(pr, "TYPE", &v, nullptr) == 0 && v != nullptr) *type = v;
    if (blkid_probe_lookup_value(pr, "UUID", &v, nullptr) == 0 && v != nullptr) *uuid = v;
  }
  // The values belong to the probe, so they were copied into strings before it is freed. The retry
  // below passes no hint and therefore cannot recurse again.
  blkid_free_probe(pr);
  // A hint that does not fit (a type libblkid names otherwise): look at all.
  if (type->empty() && !hint.empty()) probeFileSystem(device, type, uuid);
}

// The file-system facts of a volume: type and UUID, and the size and
// cluster size from the mounted file system or, unmounted, from an ext
// superblock.
void addFileSystem(const std::string& mountPoint, VolumeFacts* out,
                   const std::string& hint = "") {
  // Reads out->device, so blockVolumeFacts must have filled it before this is called.
  probeFileSystem(out->device, &out->fsType, &out->fsUuid, hint);
  if (out->fsType.empty()) return;
  struct statvfs sv;
  if (!mountPoint.empty() && ::statvfs(mountPoint.c_str(), &sv) == 0) {
    // f_blocks counts units of f_frsize, not f_bsize: 1000 blocks of 4096 bytes make 4096000
    // bytes.
    out->fsSize = static_cast<uint64_t>(sv.f_blocks) * sv.f_frsize;
    out->clusterSize = static_cast<uint32_t>(sv.f_frsize != 0 ? sv.f_frsize : sv.f_bsize);
  } else if (isExt(out->fsType)) {
    extFsFacts(out->device, &out->fsSize, &out->clusterSize);
  }
}

// The sysfs name of the device a mount entry mounts.
uint32_t mountedBlockName(const MountEntry& e, std::string* name) {
  // Major 0 marks an unnamed device, which has no block device behind its number (btrfs mounts
  // show one). The mount source is then tried as a device file; a source that is no block device
  // ends in 50.
  if (e.major != 0 && blockNameOf(e.major, e.minor, name) == 0) return 0;
  struct stat st;
  if (::stat(e.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
    return blockNameOf(::major(st.st_rdev), ::minor(st.st_rdev), name);
  return kErrNotSupported;
}

// The mount point of a device ("" when it is not mounted).
std::string mountPointOfDevice(const std::string& name) {
  // The first matching entry in table order wins when a device is mounted several times. An
  // unreadable mount table gives the same answer as an unmounted device.
  std::shared_ptr<const std::vector<MountEntry>> table;
  if (currentMountTable(&table) != 0) return "";
  for (const MountEntry& e : *table) {
    std::string n;
    if (!isNetworkType(e.fsType) && mountedBlockName(e, &n) == 0 && n == name) return e.point;
  }
  return "";
}

// The number is an index into a list read afresh on this call, so a number past its end answers 2.
uint32_t diskDevice(uint32_t number, std::string* device) {
  std::vector<std::string> names;
  if (uint32_t e = systemDiskNames(&names)) return e;
  if (number >= names.size()) return kErrFileNotFound;
  *device = blockDevicePath(names[number]);
  return 0;
}

// The logical unit of a SCSI disk from its sysfs address "h:c:t:l"; 0 for
// other disks.
uint32_t scsiLun(const std::string& device) {
  // substr(5) strips "/dev/", so device must be a full path: "/dev/sda" becomes "sda".
  std::string dir = "/sys/class/block/" + device.substr(5) + "/device/scsi_device";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  uint32_t lun = 0;
  while (dirent* ent = ::readdir(d)) {
    // An entry "0:0:1:2" gives unit 2; "." and ".." do not match the pattern and are passed over.
    unsigned h, c, t, l;
    if (std::sscanf(ent->d_name, "%u:%u:%u:%u", &h, &c, &t, &l) == 4) lun = l;
  }
  ::closedir(d);
  return lun;
}

// A number of a block device's sysfs directory; 0 when it is not there.
uint64_t sysfsNumber(const std::string& device, const std::string& file) {
  // A missing file or text that is no number both leave 0, so callers cannot tell these from a
  // real 0.
  std::ifstream in("/sys/class/block/" + device.substr(5) + "/" + file);
  uint64_t v = 0;
  in >> v;
  return v;
}

// The size of a block device; 0 when it has none (or is gone).
uint64_t deviceBytes(const std::string& device) { return sysfsNumber(device, "size") * 512; }

// Fills the whole buffer or fails: short reads are continued from where they stopped. When the
// device ends early the answer is 38, and the bytes read so far are already in buf.
uint32_t readAt(const std::string& device, uint64_t offset, void* buf, size_t length) {
  Fd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return win32FromErrno(errno);
  auto* p = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd.get(), p + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return win32FromErrno(errno);
    }
    if (n == 0) return kErrHandleEof;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Holds no state of its own: disk numbers and mounts are looked up again on each call that needs
// them, so nothing has to be invalidated when devices change.
class SystemBlockLayer final : public BlockLayer {
 public:
  uint32_t mountPointOf(const std::string& path, std::string* mountPoint, bool* remote) override {
    std::shared_ptr<const std::vector<MountEntry>> table;
    if (uint32_t rc = currentMountTable(&table)) return rc;
    const MountEntry* best = nullptr;
    // The longest point wins, and >= lets the later of two mounts on the same point win, as it
    // hides the earlier. For "/mnt/a/f" with "/", "/mnt" and "/mnt/a" mounted, the last is taken.
    for (const MountEntry& e : *table)
      if (underMount(path, e.point) && (best == nullptr || e.point.size() >= best->point.size()))
        best = &e;
    if (best == nullptr) return kErrPathNotFound;
    *mountPoint = best->point;
    *remote = isNetworkType(best->fsType);
    return 0;
  }

  // Compares the mount point as exact text, so it expects the spelling that mountPointOf returns,
  // not just some path on the volume.
  uint32_t volumeAt(const std::string& mountPoint, VolumeFacts* out) override {
    std::shared_ptr<const std::vector<MountEntry>> table;
    if (uint32_t rc = currentMountTable(&table)) return rc;
    const MountEntry* entry = nullptr;
    for (const MountEntry& e : *table)
      if (e.point == mountPoint) entry = &e;  // a later mount hides an earlier one
    if (entry == nullptr) return kErrPathNotFound;
    std::string name;
    if (uint32_t e = mountedBlockName(*entry, &name)) return e;
    if (uint32_t e = blockVolumeFacts(name, out)) return e;
    // Must follow blockVolumeFacts, which sets the device to probe. The mount table's type narrows
    // the probe, which helps where a device carries more than one signature.
    addFileSystem(mountPoint, out, entry->fsType);
    return 0;
  }

  // A file system seen through several devices (a device-mapper volume
  // over a disk that starts with it) is taken on the mounted one, else on
  // the device-mapper one.
  uint32_t volumeByUuid(const std::string& uuid, VolumeFacts* out,
                        std::string* mountPoint) override {
    // With the error code passed, a directory that cannot be opened yields an empty loop instead
    // of an exception, and the answer is then 2.
    std::error_code ec;
    std::string best, bestMount;
    int bestScore = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/block", ec)) {
      std::string name = entry.path().filename().string();
      std::string type, id;
      probeFileSystem(blockDevicePath(name), &type, &id);
      // A device without a UUID is skipped even when the requested uuid is empty, so an empty
      // request matches nothing.
      if (id.empty() || id != uuid) continue;
      std::string point = mountPointOfDevice(name);
      // Scores: 3 mounted device-mapper, 2 mounted other, 1 unmounted device-mapper, 0 unmounted
      // other. Starting at -1 lets a 0 be taken, and the strict comparison keeps the first device
      // found on a tie.
      int score = (point.empty() ? 0 : 2) + (name.compare(0, 3, "dm-") == 0 ? 1 : 0);
      if (score > bestScore) {
        best = name;
        bestMount = point;
        bestScore = score;
      }
    }
    if (best.empty()) return kErrFileNotFound;
    if (uint32_t e = blockVolumeFacts(best, out)) return e;
    *mountPoint = bestMount;
    addFileSystem(bestMount, out);
    return 0;
  }

  // Follows symbolic links, so the answer describes the target. The outputs are written only on
  // success.
  uint32_t statPath(const std::string& path, bool* isDir, uint64_t* size) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errnoError(errno);
    *isDir = S_ISDIR(st.st_mode);
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
  }

  uint32_t diskFacts(uint32_t number, DiskFacts* out) override {
    *out = DiskFacts{};
    out->number = number;
    if (uint32_t e = diskDevice(number, &out->device)) return e;
    // sysfs gives the size in 512-byte units whatever the sector size, so 2048 there means 1048576
    // bytes. A size of 0 is reported as not ready before the disk is read.
    if (deviceBytes(out->device) == 0) return kErrNotReady;
    uint64_t sector = sysfsNumber(out->device, "queue/logical_block_size");
    // A missing or too small value leaves the default of 512.
    if (sector >= 512) out->bytesPerSector = static_cast<uint32_t>(sector);
    if (uint32_t e = readDiskLabel(out->device, &out->partitionStyle, out->signature,
                                   out->gptGuid))
      return e;
    out->lun = scsiLun(out->device);
    return 0;
  }

  uint32_t inquiry(uint32_t number, bool evpd, uint8_t page,
                   std::vector<uint8_t>* data) override {
    std::string device;
    if (uint32_t e = diskDevice(number, &device)) return e;
    // Only SCSI disks (and what the kernel drives as one) take the command.
    struct stat st;
    if (::stat(("/sys/class/block/" + device.substr(5) + "/device/scsi_device").c_str(), &st) != 0)
      return kErrNotSupported;
    // O_NONBLOCK lets a drive without a medium be opened, since an INQUIRY does not need one.
    Fd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return win32FromErrno(errno);
    return scsiInquiry(fd.get(), evpd, page, data);
  }

  uint32_t readVolume(const std::string& device, uint64_t offset, void* buf,
                      size_t length) override {
    return readAt(device, offset, buf, length);
  }

  uint32_t readDisk(uint32_t number, uint64_t offset, void* buf, size_t length) override {
    std::string device;
    if (uint32_t e = diskDevice(number, &device)) return e;
    return readAt(device, offset, buf, length);
  }

  uint32_t fileRuns(const std::string& path, std::vector<FileRun>* runs, uint64_t* size) override {
    return fiemapRuns(path, runs, size);
  }

  uint32_t usedClusters(const std::string& device, uint64_t firstCluster, uint64_t count,
                        std::vector<uint8_t>* bitmap, uint64_t* totalClusters) override {
    return extUsedClusters(device, firstCluster, count, bitmap, totalClusters);
  }

  uint32_t setDiskSignature(uint32_t number, const uint8_t signature[4]) override {
    std::string device;
    if (uint32_t e = diskDevice(number, &device)) return e;
    return writeMbrSignature(device, signature);
  }
};

// Built on first use; the language makes this initialisation safe when several threads arrive
// together.
SystemBlockLayer& systemLayer() {
  static SystemBlockLayer layer;
  return layer;
}

// Null stands for the system's layer. The pointer is not owned and nothing here deletes it.
std::atomic<BlockLayer*> g_layer{nullptr};

}  // namespace

// Not pure virtual, so a layer that cannot write signatures need not override it.
uint32_t BlockLayer::setDiskSignature(uint32_t, const uint8_t*) { return kErrNotSupported; }

// The caller gets a plain reference. A later setBlockLayer does not redirect it, so a replaced
// layer must stay alive until its users are done.
BlockLayer& blockLayer() {
  BlockLayer* l = g_layer.load();
  return l != nullptr ? *l : systemLayer();
}

void setBlockLayer(BlockLayer* replacement) { g_layer.store(replacement); }

// Asks for the extents in batches, each starting where the last one ended. On an error part of the
// way through, the runs gathered so far stay in *runs, so the result counts only when the answer
// is 0.
uint32_t fiemapRuns(const std::string& path, std::vector<FileRun>* runs, uint64_t* size) {
  runs->clear();
  // O_NOFOLLOW makes a symbolic link as the last path component fail instead of mapping its
  // target.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errnoError(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may change errno.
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
    // The buffer is reused, so the previous batch's counts and extents are cleared before the next
    // request is filled in.
    std::memset(buf.get(), 0, bytes);
    auto* fm = reinterpret_cast<struct fiemap*>(buf.get());
    fm->fm_start = start;
    fm->fm_length = FIEMAP_MAX_OFFSET - start;
    // Has the kernel write out dirty data first, so that delayed allocations get their place on
    // the volume before they are mapped.
    fm->fm_flags = FIEMAP_FLAG_SYNC;
    fm->fm_extent_count = kBatch;
    if (::ioctl(fd, FS_IOC_FIEMAP, fm) != 0) {
      rc = errnoError(errno);
      break;
    }
    // An empty file, or one with only a hole from start on, has no extents; this ends the loop
    // with success.
    if (fm->fm_mapped_extents == 0) break;
    for (unsigned i = 0; i < fm->fm_mapped_extents; ++i) {
      const struct fiemap_extent& e = fm->fm_extents[i];
      // Extents of unknown place or stored inside metadata have no usable block address. They are
      // left out and look like holes to the caller, but start still moves past them.
      if ((e.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DATA_INLINE)) == 0)
        runs->push_back({e.fe_logical, e.fe_physical, e.fe_length});
      // An extent at 1048576 of length 4096 moves the next request to 1052672. Without this step a
      // file with more than 256 extents would get the same batch again and again.
      start = e.fe_logical + e.fe_length;
      if (e.fe_flags & FIEMAP_EXTENT_LAST) last = true;
    }
  }
  ::close(fd);
  return rc;
}

}  // namespace host
