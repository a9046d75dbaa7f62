// Disks, partitions, loop devices and device-mapper tables from sysfs and
// libdevmapper.
#include "host/block_devices.h"

#include <fcntl.h>
#include <libdevmapper.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "host/win_error.h"

namespace host {
namespace {

// Tells where a volume's bytes lie: blockVolumeFacts turns a device name into extents (disk
// number, byte offset, length) and a layout. A device-mapper name goes through dmTableOf, which
// fetches the table, and dmTableLayout, which parses the target types it knows and places their
// devices through a callback; a plain device goes straight to placeDevice. A disk number is an
// index into the sorted list from disks(), the order systemDiskNames also gives. Sector counts
// become bytes by a factor of 512.
const char kClassBlock[] = "/sys/class/block/";

// The first line of a small sysfs file.
bool readLine(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  // An empty attribute still succeeds, with an empty line; callers that need text check for it.
  if (n < 0) return false;
  out->assign(buf, static_cast<size_t>(n));
  size_t nl = out->find('\n');
  if (nl != std::string::npos) out->resize(nl);
  return true;
}

// *out is written only on success, so a caller can preset a default, as loopOverBlockDevice does.
// Text after the leading digits is ignored.
bool readNumber(const std::string& path, uint64_t* out) {
  std::string line;
  if (!readLine(path, &line) || line.empty()) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(line.c_str(), &end, 10);
  if (end == line.c_str()) return false;
  *out = v;
  return true;
}

bool parseDevNumber(const std::string& text, unsigned* major, unsigned* minor) {
  unsigned a = 0, b = 0;
  // Catches trailing text: "8:1" converts two fields and passes, "8:1x" converts three and is
  // refused, and a path such as "/dev/sda" converts none.
  char extra = 0;
  if (std::sscanf(text.c_str(), "%u:%u%c", &a, &b, &extra) != 2) return false;
  *major = a;
  *minor = b;
  return true;
}

bool devNumberOf(const std::string& name, unsigned* major, unsigned* minor) {
  std::string line;
  return readLine(kClassBlock + name + "/dev", &line) && parseDevNumber(line, major, minor);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool isPartition(const std::string& name) { return exists(kClassBlock + name + "/partition"); }

// The whole disk a partition belongs to.
std::string parentOf(const std::string& name) {
  std::error_code ec;
  // The class entry is a link into the device tree, where a partition's directory lies inside its
  // disk's: .../sda/sda1 gives "sda". The empty string returned on failure matches no disk in
  // placeDevice.
  std::filesystem::path p = std::filesystem::canonical(kClassBlock + name, ec);
  if (ec) return "";
  return p.parent_path().filename().string();
}

// The block device a loop device reads, with the loop's offset; false for
// a loop over a regular file or no loop at all.
bool loopOverBlockDevice(const std::string& name, unsigned* major, unsigned* minor,
                         uint64_t* offset) {
  std::string backing;
  if (name.compare(0, 4, "loop") != 0 ||
      !readLine(kClassBlock + name + "/loop/backing_file", &backing))
    return false;
  struct stat st;
  // A loop over a regular file stops here and so counts as a disk of its own in placeDevice.
  if (::stat(backing.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  *major = ::major(st.st_rdev);
  *minor = ::minor(st.st_rdev);
  *offset = 0;
  // This attribute is in bytes already, unlike a partition's start. If it cannot be read, the
  // offset stays 0.
  readNumber(kClassBlock + name + "/loop/offset", offset);
  return true;
}

struct Disk {
  std::string name;
  unsigned major, minor;
  bool loop;
};

// Every whole-disk device but device-mapper and md devices, attached or
// not: a number stays with its device while the device exists, whatever
// other devices come, go or are attached.
std::vector<Disk> disks() {
  std::vector<Disk> out;
  std::error_code ec;
  // When the directory cannot be opened, ec takes the error and the loop sees no entries, so the
  // list is empty.
  for (const auto& entry : std::filesystem::directory_iterator(kClassBlock, ec)) {
    std::string name = entry.path().filename().string();
    if (isPartition(name) || name.compare(0, 3, "dm-") == 0 || name.compare(0, 2, "md") == 0)
      continue;
    Disk d{name, 0, 0, name.compare(0, 4, "loop") == 0};
    if (!devNumberOf(name, &d.major, &d.minor)) continue;
    out.push_back(d);
  }
  // Directory order is arbitrary, so the numbering comes from this sort: loop devices last, the
  // rest by major, then minor. With 259:0, loop 7:0 and 8:0 the result is 8:0 as disk 0, 259:0 as
  // disk 1 and the loop as disk 2, despite its lower major.
  std::sort(out.begin(), out.end(), [](const Disk& a, const Disk& b) {
    if (a.loop != b.loop) return !a.loop;
    return a.major != b.major ? a.major < b.major : a.minor < b.minor;
  });
  return out;
}

// Follows a loop device down to what it reads, adding offsets on the way back. A loop with offset
// 1048576 over a partition starting at sector 2048 lands on the partition's disk at 1048576 + 2048
// * 512 = 2097152.
uint32_t placeDevice(unsigned major, unsigned minor, uint32_t* disk, uint64_t* offset,
                     int depth) {
  // Bounds the recursion through stacked loop devices.
  if (depth > 8) return kErrInvalidData;
  std::string name;
  if (uint32_t e = blockNameOf(major, minor, &name)) return e;
  std::vector<Disk> all = disks();
  uint64_t base = 0;
  std::string whole = name;
  if (isPartition(name)) {
    if (!readNumber(kClassBlock + name + "/start", &base)) return kErrInvalidData;
    base *= 512;
    whole = parentOf(name);
  } else {
    unsigned bm, bn;
    uint64_t loopOffset;
    if (loopOverBlockDevice(name, &bm, &bn, &loopOffset)) {
      if (uint32_t e = placeDevice(bm, bn, disk, offset, depth + 1)) return e;
      *offset += loopOffset;
      return 0;
    }
  }
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].name == whole) {
      *disk = static_cast<uint32_t>(i);
      *offset = base;
      return 0;
    }
  // Device-mapper and md devices end here too, since disks() leaves them out; a table stacked on
  // another such device therefore fails with this error.
  return kErrFileNotFound;
}

// "maj:min" or a device path.
bool targetDevice(const std::string& text, unsigned* major, unsigned* minor) {
  if (parseDevNumber(text, major, minor)) return true;
  struct stat st;
  if (::stat(text.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  *major = ::major(st.st_rdev);
  *minor = ::minor(st.st_rdev);
  return true;
}

// Stricter than readNumber: signs, blanks and trailing text are refused. A value too large for 64
// bits becomes the maximum, which wordsHold then rejects when it is a count.
bool toNumber(const std::string& text, uint64_t* out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// sectorOffset is in sectors but bytes is in bytes. On failure nothing is added, though extents
// from earlier calls remain in *out.
uint32_t addExtent(const DiskPlacement& place, const std::string& dev, uint64_t sectorOffset,
                   uint64_t bytes, VolumeFacts* out) {
  unsigned major, minor;
  if (!targetDevice(dev, &major, &minor)) return kErrInvalidData;
  DiskExtent x;
  uint64_t base = 0;
  if (uint32_t e = place(major, minor, &x.diskNumber, &base)) return e;
  x.offset = base + sectorOffset * 512;
  x.length = bytes;
  out->extents.push_back(x);
  return 0;
}

// True when count groups of per words from word start lie within the have
// words (no overflow whatever the counts).
bool wordsHold(size_t have, uint64_t start, uint64_t count, uint64_t per) {
  // The first test keeps have - start from wrapping, and dividing avoids a product that could.
  // With have 8, start 2 and per 2, a count of 3 fits and 4 does not.
  return start <= have && count <= (have - start) / per;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// Silences libdevmapper's own messages: failures come back as codes.
void quietDmLog(int, const char*, int, int, const char*, ...) {}

}  // namespace

uint32_t systemDiskNames(std::vector<std::string>* names) {
  names->clear();
  for (const Disk& d : disks()) names->push_back(d.name);
  return 0;
}

// Resolves the kernel's "major:minor" link; the last part of its target is the device name.
uint32_t blockNameOf(unsigned major, unsigned minor, std::string* name) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::canonical(
      "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor), ec);
  if (ec) return kErrFileNotFound;
  *name = p.filename().string();
  return 0;
}

std::string blockDevicePath(const std::string& name) { return "/dev/" + name; }

// An unknown target type is no error: it answers 0 with layout other and no extents. Malformed
// parameters of a known type answer kErrInvalidData, and *out may then hold some extents already.
uint32_t dmTableLayout(const std::vector<DmTarget>& table, const DiskPlacement& place,
                       VolumeFacts* out) {
  out->extents.clear();
  out->layout = VolumeLayout::other;
  out->stripeBytes = 0;
  // all_of is true for an empty range, so without this an empty table would pass as linear.
  if (table.empty()) return 0;
  bool allLinear = std::all_of(table.begin(), table.end(),
                               [](const DmTarget& t) { return t.type == "linear"; });
  if (allLinear) {
    for (const DmTarget& t : table) {
      std::vector<std::string> w = words(t.params);
      uint64_t off;
      // Parameters are a device and its start sector, as in "8:1 2048". Extents follow table
      // order, which is the order of the volume's bytes when the targets are listed by start.
      if (w.size() != 2 || !toNumber(w[1], &off)) return kErrInvalidData;
      if (uint32_t e = addExtent(place, w[0], off, t.length * 512, out)) return e;
    }
    out->layout = VolumeLayout::linear;
    return 0;
  }
  if (table.size() != 1) return 0;
  const DmTarget& t = table[0];
  std::vector<std::string> w = words(t.params);
  if (t.type == "striped") {
    uint64_t n, chunk;
    // "2 128 8:1 2048 8:17 2048" has n = 2, chunk = 128 and 2 + 2 * 2 = 6 words. The zero test
    // must precede the modulo, and wordsHold must precede 2 + 2 * n, which a huge n could wrap. A
    // length of 409600 sectors gives each device 204800, and stripeBytes is 65536.
    if (w.size() < 2 || !toNumber(w[0], &n) || !toNumber(w[1], &chunk) || n == 0 ||
        !wordsHold(w.size(), 2, n, 2) || w.size() != 2 + 2 * n || t.length % n != 0)
      return kErrInvalidData;
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t off;
      if (!toNumber(w[3 + 2 * i], &off)) return kErrInvalidData;
      if (uint32_t e = addExtent(place, w[2 + 2 * i], off, t.length / n * 512, out)) return e;
    }
    out->layout = VolumeLayout::striped;
    out->stripeBytes = static_cast<uint32_t>(chunk * 512);
    return 0;
  }
  if (t.type == "mirror") {
    // <log type> <#log args> <log args> <#devs> (<dev> <offset>)...
    uint64_t logArgs, devs;
    // In "core 1 1024 2 8:1 0 8:17 0" logArgs is 1, so the device count is word 3 and the pairs
    // begin at word 4. The first wordsHold proves that word 2 + logArgs exists before it is read.
    if (w.size() < 2 || !toNumber(w[1], &logArgs) || !wordsHold(w.size(), 3, logArgs, 1) ||
        !toNumber(w[2 + logArgs], &devs) || !wordsHold(w.size(), 3 + logArgs, devs, 2))
      return kErrInvalidData;
    size_t p = 3 + logArgs;
    for (uint64_t i = 0; i < devs; ++i, p += 2) {
      uint64_t off;
      if (!toNumber(w[p + 1], &off)) return kErrInvalidData;
      // Each leg holds a full copy, so the length is not divided as it is for stripes.
      if (uint32_t e = addExtent(place, w[p], off, t.length * 512, out)) return e;
    }
    out->layout = VolumeLayout::mirror;
    return 0;
  }
  if (t.type == "raid" && !w.empty() && w[0] == "raid1") {
    // raid1 <#params> <params> <#devs> (<meta dev> <data dev>)...
    uint64_t params, devs, dataOffset = 0;
    if (w.size() < 2 || !toNumber(w[1], &params) || !wordsHold(w.size(), 3, params, 1) ||
        !toNumber(w[2 + params], &devs) || !wordsHold(w.size(), 3 + params, devs, 2))
      return kErrInvalidData;
    // The bound keeps the value inside the parameter words, so the device count is never taken for
    // it. Without data_offset the data begins at sector 0.
    for (size_t i = 2; i + 1 < 2 + params; ++i)
      if (w[i] == "data_offset" && !toNumber(w[i + 1], &dataOffset)) return kErrInvalidData;
    size_t p = 3 + params;
    for (uint64_t i = 0; i < devs; ++i, p += 2) {
      if (w[p + 1] == "-") continue;  // a missing leg
      // Only the data device of a pair becomes an extent; the metadata device before it is
      // skipped.
      if (uint32_t e = addExtent(place, w[p + 1], dataOffset, t.length * 512, out)) return e;
    }
    out->layout = VolumeLayout::mirror;
    return 0;
  }
  return 0;
}

uint32_t dmTableOf(unsigned major, unsigned minor, std::vector<DmTarget>* table) {
  table->clear();
  if (!exists("/sys/class/misc/device-mapper")) return kErrNotSupported;
  // The log handler is global to libdevmapper, so it is set once, before the first task is
  // created.
  static std::once_flag quiet;
  std::call_once(quiet, [] { dm_log_with_errno_init(quietDmLog); });
  struct dm_task* dmt = dm_task_create(DM_DEVICE_TABLE);
  if (dmt == nullptr) return kErrNotEnoughMemory;
  uint32_t rc = 0;
  if (!dm_task_set_major(dmt, static_cast<int>(major)) ||
      !dm_task_set_minor(dmt, static_cast<int>(minor)) || !dm_task_run(dmt)) {
    rc = kErrFileNotFound;
  } else {
    void* next = nullptr;
    // dm_get_next_target returns null along with the last target, so the target is stored before
    // next is tested. A null type means the table has no target.
    do {
      uint64_t start = 0, length = 0;
      char* type = nullptr;
      char* params = nullptr;
      next = dm_get_next_target(dmt, next, &start, &length, &type, &params);
      if (type != nullptr)
        table->push_back({start, length, type, params != nullptr ? params : ""});
    } while (next != nullptr);
  }
  dm_task_destroy(dmt);
  return rc;
}

// *out is reset first, and device and length are filled before placement, so they are set even
// when a later step fails.
uint32_t blockVolumeFacts(const std::string& name, VolumeFacts* out) {
  *out = VolumeFacts{};
  uint64_t sectors = 0;
  if (!readNumber(kClassBlock + name + "/size", &sectors)) return kErrFileNotFound;
  out->device = blockDevicePath(name);
  out->length = sectors * 512;
  DiskPlacement place = [](unsigned major, unsigned minor, uint32_t* disk, uint64_t* offset) {
    return placeDevice(major, minor, disk, offset, 0);
  };
  unsigned major = 0, minor = 0;
  if (!devNumberOf(name, &major, &minor)) return kErrFileNotFound;
  // Device-mapper and md names must be handled before placeDevice, which finds no disk for them.
  if (name.compare(0, 3, "dm-") == 0) {
    std::vector<DmTarget> table;
    if (uint32_t e = dmTableOf(major, minor, &table)) return e;
    uint32_t e = dmTableLayout(table, place, out);
    if (e != 0) return e;
    return 0;
  }
  if (name.compare(0, 2, "md") == 0) return 0;  // md arrays: not mapped
  // A whole disk takes this path as well, as one extent at offset 0 with the partition layout.
  DiskExtent x;
  uint64_t base = 0;
  if (uint32_t e = placeDevice(major, minor, &x.diskNumber, &base, 0)) return e;
  x.offset = base;
  x.length = out->length;
  out->extents.push_back(x);
  out->layout = VolumeLayout::partition;
  return 0;
}

}  // namespace host
