// The disk mapper over the host's block layer: volume collection, disks and
// their serials.
#include "diskmap/ps_disk_mapper.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "host/volumes.h"

namespace {

// Turns the entity's name into a volume record and a chain of disk records. collect() resolves the
// name to a volume through the host services, asks diskOf() for one record per distinct disk
// behind the extents, and then derives the file-system type, cluster size and layout flags. It
// publishes the result in volInfo_, extents_, device_, mountPoint_ and fsTypeName_.
// dmGetDiskInfo() works on that chain, collecting it first if needed, and matches it by serial
// against the list that dmGetDisksInSystem() builds through the same diskOf().
constexpr uint8_t kPageUnitSerial = 0x80;
constexpr uint8_t kPageDeviceId = 0x83;

// The four-character product ids of the storage systems the mapper knows.
// Chosen once; the disk types depend on them.
struct ProductId {
  const char* id;
  uint16_t type;
};
// Each id is exactly four characters, because the lookup compares the first four characters of the
// product with the whole id.
constexpr ProductId kProducts[] = {
    {"QESS", DM_DISK_ESS},     {"PELM", DM_DISK_PELLMARK}, {"HOLM", DM_DISK_HOLMARK},
    {"LODR", DM_DISK_LODAR},   {"TAMR", DM_DISK_TAMREL},
};

// The extra element is the terminator, which the copy leaves untouched. An empty string still gets
// an allocation, so a null result means out of memory and nothing else; collect() relies on this
// for an unmounted volume's path name.
qsChar* dupWide(const std::u16string& s) {
  auto* p = static_cast<qsChar*>(MEM_CALLOC(s.size() + 1, sizeof(qsChar)));
  if (p != nullptr) std::memcpy(p, s.data(), s.size() * sizeof(qsChar));
  return p;
}

// Cuts the text to fit and always terminates it: a field of 8 keeps at most 7 UTF-16 units.
template <size_t N>
void putWide(qsChar (&field)[N], const std::string& text) {
  std::u16string w = host::toUtf16(text);
  size_t n = w.size() < N - 1 ? w.size() : N - 1;
  std::memcpy(field, w.data(), n * sizeof(qsChar));
  field[n] = 0;
}

std::string formatGuid(const uint8_t g[16]) {
  // On disk the first three fields are little-endian.
  char buf[64];
  // Bytes 78 56 34 12 at the start print as 12345678, while the last eight bytes print in stored
  // order. g[3] is widened to unsigned before the shift, since a high bit shifted by 24 would not
  // fit a signed int. The text takes 38 characters.
  std::snprintf(buf, sizeof buf,
                "{%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x}",
                static_cast<unsigned>(g[0] | g[1] << 8 | g[2] << 16 |
                                      static_cast<uint32_t>(g[3]) << 24),
                static_cast<unsigned>(g[4] | g[5] << 8), static_cast<unsigned>(g[6] | g[7] << 8),
                g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return buf;
}

bool isWhite(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Names are matched exactly and in lower case. The result has consequences in collect(): FAT
// clears mappable, and an unknown type, for example xfs, only produces a warning.
int32_t fsTypeOf(const std::string& name) {
  if (name == "ext2" || name == "ext3" || name == "ext4") return DM_FS_NTFS;
  if (name == "vfat" || name == "msdos" || name == "fat") return DM_FS_FAT;
  if (name == "hpfs") return DM_FS_HPFS;
  return DM_FS_UNKNOWN;
}

}  // namespace

std::string dmSerialOfPage80(const std::vector<uint8_t>& page) {
  if (page.size() < 4) return "";
  // The length byte counts what follows the four-byte header. It is clamped to the bytes received,
  // so a short reply is read only as far as it goes.
  size_t end = 4 + static_cast<size_t>(page[3]);
  if (end > page.size()) end = page.size();
  size_t i = 4;
  while (i < end && isWhite(page[i])) ++i;
  std::string s;
  // A zero byte ends the serial early. White space inside it is kept, so "  A 12  " gives "A 12",
  // but any other unprintable byte discards the whole serial instead of returning part of it.
  for (; i < end && page[i] != 0; ++i) {
    uint8_t c = page[i];
    if (!isWhite(c) && (c < 0x20 || c > 0x7e)) return "";
    s.push_back(static_cast<char>(c));
  }
  while (!s.empty() && isWhite(static_cast<uint8_t>(s.back()))) s.pop_back();
  return s;
}

std::string dmSerialOfPage83(const std::vector<uint8_t>& page) {
  if (page.size() < 4) return "";
  // The length is 16 bits, high byte first: 01 20 means 288 bytes after the header, so the end is
  // 292.
  size_t end = 4 + (static_cast<size_t>(page[2]) << 8 | page[3]);
  if (end > page.size()) end = page.size();
  size_t pos = 4;
  while (pos + 4 <= end) {
    uint8_t assoc = (page[pos + 1] >> 4) & 3;
    uint8_t type = page[pos + 1] & 0x0f;
    size_t len = page[pos + 3];
    // A designator that claims to run past the end makes the rest unreadable, so the search stops
    // with no serial.
    if (pos + 4 + len > end) return "";
    // Association 0 is the logical unit itself and type 3 is NAA; designators of ports or of other
    // types are stepped over. An 8-byte designator gives 16 hex digits.
    if (assoc == 0 && type == 3) {
      std::string s;
      char hex[3];
      for (size_t i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", page[pos + 4 + i]);
        s += hex;
      }
      return s;
    }
    pos += 4 + len;
  }
  return "";
}

uint16_t dmDiskTypeOfInquiry(const std::vector<uint8_t>& inquiry) {
  std::string product;
  // The product id occupies bytes 16 to 31 of the standard data. Reading stops at the first
  // character that is not a letter or digit, so "QESS-1" is cut to "QESS" and matches, while "QES
  // 1" is cut to "QES" and does not.
  for (size_t i = 16; i < 32 && i < inquiry.size(); ++i) {
    char c = static_cast<char>(inquiry[i]);
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) break;
    product.push_back(c);
  }
  for (const ProductId& p : kProducts)
    if (product.compare(0, 4, p.id) == 0 && product.size() >= 4) return p.type;
  return DM_DISK_OTHER;
}

PsDiskMapper::PsDiskMapper(ClientUtil* cu) : DiskMapper(cu) {}

PsDiskMapper::~PsDiskMapper() = default;

int PsDiskMapper::dmCheckPltfrmInit() {
  initialised_ = 1;
  return RC_OK;
}

int PsDiskMapper::dmCollectVolumeInfo(uint32_t) {
  if (entityName_[0] == 0) return RC_DM_NO_ENTITY;
  return collect();
}

// Best effort: a failed inquiry is not reported and leaves the serial empty, and dmGetDiskInfo()
// does not match on an empty serial. The standard inquiry has to come first because the disk type
// decides which page holds the serial.
void PsDiskMapper::serialAndLun(uint32_t number, dmDiskInfo_t* disk) {
  host::BlockLayer& bl = host::blockLayer();
  std::vector<uint8_t> std_;
  if (bl.inquiry(number, false, 0, &std_) != 0) return;
  disk->diskType = dmDiskTypeOfInquiry(std_);
  bool lodar = disk->diskType == DM_DISK_LODAR;
  std::vector<uint8_t> page;
  if (bl.inquiry(number, true, lodar ? kPageDeviceId : kPageUnitSerial, &page) != 0) return;
  putWide(disk->serial, lodar ? dmSerialOfPage83(page) : dmSerialOfPage80(page));
}

// A new record for disk number with its facts, serial and LUN.
int PsDiskMapper::diskOf(uint32_t number, dmDiskInfo_t** out) {
  host::DiskFacts facts;
  // The facts are read before anything is allocated, so this path has nothing to free. *out is
  // written only on success, and the caller then owns the record.
  if (uint32_t e = host::blockLayer().diskFacts(number, &facts)) {
    char text[160];
    std::snprintf(text, sizeof text, "ANS13402E Harddisk%u: open of the disk failed: error %u",
                  number, e);
    setLastErrorText(text);
    return dmTranslateWin32Error(e);
  }
  auto* d = static_cast<dmDiskInfo_t*>(MEM_CALLOC(1, sizeof(dmDiskInfo_t)));
  if (d == nullptr) return RC_DM_NO_MEMORY;
  putWide(d->name, "Harddisk" + std::to_string(number));
  d->partitionStyle = facts.partitionStyle;
  // Style 0 carries the four-byte signature and style 1 the GUID; for another style both fields
  // stay zero.
  if (facts.partitionStyle == 0) std::memcpy(d->signature, facts.signature, 4);
  if (facts.partitionStyle == 1) putWide(d->diskId, formatGuid(facts.gptGuid));
  d->diskNumber = number;
  d->bytesPerSector = facts.bytesPerSector != 0 ? facts.bytesPerSector : 512;
  d->lun = facts.lun;
  serialAndLun(number, d);
  *out = d;
  return RC_OK;
}

// Every early return leaves volInfo_ and the extents as they were, but linuxPath_, entityType_ and
// fileSize_ may already have changed by then.
int PsDiskMapper::collect() {
  host::BlockLayer& bl = host::blockLayer();
  std::u16string name(entityName_);
  std::string text8 = host::toUtf8(name);
  host::VolumeFacts facts;
  std::string mountPoint;
  linuxPath_.clear();
  char msg[1400];

  // Tested before the share form, because a unique volume name also has a backslash as its second
  // character.
  if (name.find(u"\\\\?\\Volume") != std::u16string::npos) {
    size_t open = name.find(u'{'), close = name.rfind(u'}');
    if (open == std::u16string::npos || close == std::u16string::npos || close < open) {
      std::snprintf(msg, sizeof msg, "ANS13401E Invalid entity name '%s'", text8.c_str());
      setLastErrorText(msg);
      return RC_DM_NOT_FOUND;
    }
    // Takes what lies between the first opening and the last closing brace, so a trailing
    // backslash after the name does no harm.
    std::string uuid = host::toUtf8(name.substr(open + 1, close - open - 1));
    if (uint32_t e = bl.volumeByUuid(uuid, &facts, &mountPoint)) {
      std::snprintf(msg, sizeof msg, "ANS13402E %s: volume lookup failed: error %u",
                    text8.c_str(), e);
      setLastErrorText(msg);
      return dmTranslateWin32Error(e);
    }
  } else {
    std::u16string spec;
    if (name.size() >= 2 && name[1] == u'\\') {
      size_t dollar = name.find(u'$');
      if (dollar == std::u16string::npos || dollar == 0) {
        std::snprintf(msg, sizeof msg, "ANS13401E Invalid entity name '%s'", text8.c_str());
        setLastErrorText(msg);
        return RC_DM_NOT_FOUND;
      }
      // The character before the dollar sign becomes the drive letter and the host is dropped:
      // "\\srv\d$\dir" becomes "d:\dir".
      spec = std::u16string(1, name[dollar - 1]) + u":" + name.substr(dollar + 1);
    } else if (name.size() >= 2 && name[1] == u':') {
      spec = name;
    } else {
      std::snprintf(msg, sizeof msg, "ANS13401E Invalid entity name '%s'", text8.c_str());
      setLastErrorText(msg);
      return RC_DM_NOT_FOUND;
    }
    // A bare drive, whether given as "d:" or left over from "\\srv\d$", has to name the root
    // directory.
    if (spec.size() == 2) spec += u"\\";
    std::string path;
    if (uint32_t e = host::volumes().toLinux(spec, &path)) {
      std::snprintf(msg, sizeof msg, "ANS13402E %s: GetVolumePathName failed: error %u",
                    text8.c_str(), e);
      setLastErrorText(msg);
      return dmTranslateWin32Error(e);
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    bool remote = false;
    if (uint32_t e = bl.mountPointOf(path, &mountPoint, &remote)) {
      std::snprintf(msg, sizeof msg, "ANS13402E %s: GetVolumePathName failed: error %u",
                    text8.c_str(), e);
      setLastErrorText(msg);
      return dmTranslateWin32Error(e);
    }
    if (remote) {
      std::snprintf(msg, sizeof msg, "ANS13407E %s is not on a local drive", text8.c_str());
      setLastErrorText(msg);
      return RC_DM_NOT_LOCAL;
    }
    // Equality means the entity is the volume itself, and its type is settled further down. The
    // trailing slashes had to go first, or "/mnt/d/" would be taken for a directory inside
    // "/mnt/d".
    if (path != mountPoint) {
      bool isDir = false;
      uint64_t size = 0;
      if (uint32_t e = bl.statPath(path, &isDir, &size)) {
        std::snprintf(msg, sizeof msg, "ANS13402E %s: _wstat failed: error %u", text8.c_str(), e);
        setLastErrorText(msg);
        return RC_DM_NOT_FOUND;
      }
      entityType_ = isDir ? DM_ENTITY_DIRECTORY : DM_ENTITY_FILE;
      if (!isDir) fileSize_ = size;
      linuxPath_ = path;
    }
    if (uint32_t e = bl.volumeAt(mountPoint, &facts)) {
      std::snprintf(msg, sizeof msg, "ANS13402E %s: CreateFile of the volume failed: error %u",
                    text8.c_str(), e);
      setLastErrorText(msg);
      return dmTranslateWin32Error(e);
    }
  }

  dmDiskInfo_t* disks = nullptr;
  dmDiskInfo_t** tail = &disks;
  uint32_t diskCount = 0;
  uint64_t extentSum = 0;
  for (const host::DiskExtent& x : facts.extents) {
    // The sum counts every extent, but a disk gets one record however often it appears. Extents of
    // 10, 20 and 30 on disks 0, 1 and 0 give a sum of 60 and a diskCount of 2. The layout rules
    // below compare these figures.
    extentSum += x.length;
    if (findDisk(disks, x.diskNumber) != nullptr) continue;
    dmDiskInfo_t* d = nullptr;
    if (int rc = diskOf(x.diskNumber, &d)) {
      dmFreeDiskChain(disks);
      return rc;
    }
    *tail = d;
    // Appending through the tail pointer keeps the disks in the order in which the extents first
    // name them.
    tail = &d->next;
    ++diskCount;
  }

  auto* info = static_cast<dmVolumeInfo_t*>(MEM_CALLOC(1, sizeof(dmVolumeInfo_t)));
  if (info == nullptr) {
    dmFreeDiskChain(disks);
    return RC_DM_NO_MEMORY;
  }
  // Without a file-system UUID the name is built from the device instead.
  std::u16string unique = facts.fsUuid.empty()
                              ? u"\\\\?\\GLOBALROOT" + host::toUtf16(facts.device)
                              : u"\\\\?\\Volume{" + host::toUtf16(facts.fsUuid) + u"}";
  std::u16string pathName;
  if (!mountPoint.empty()) {
    pathName = host::volumes().toWindows(mountPoint);
    // A mount point with no Windows name is reported by its Linux path.
    if (pathName.empty()) pathName = host::toUtf16(mountPoint);
    while (pathName.size() > 2 && pathName.back() == u'\\') pathName.pop_back();
    if (pathName.size() == 3 && pathName[1] == u':') pathName.pop_back();
  }
  info->uniqueVolumeName = dupWide(unique);
  info->kernelDeviceName = dupWide(host::toUtf16(facts.device));
  info->pathName = dupWide(pathName);
  info->disks = disks;
  info->diskCount = diskCount;
  // These defaults hold for a raw volume; the file-system branch below replaces them where it
  // knows better.
  info->clusterSize = 512;
  info->volumeBlocks = facts.length / 512;
  info->fsType = DM_FS_UNKNOWN;
  info->mirrors = 1;
  if (info->uniqueVolumeName == nullptr || info->kernelDeviceName == nullptr ||
      info->pathName == nullptr) {
    dmFreeVolumeInfo(info);
    return RC_DM_NO_MEMORY;
  }
  if (!facts.fsType.empty()) {
    // Only an undecided type is filled in, so a file or directory recognised earlier keeps its
    // type.
    if (entityType_ == DM_ENTITY_UNKNOWN) entityType_ = DM_ENTITY_VOLUME;
    info->fsSize = facts.fsSize;
    info->fsType = fsTypeOf(facts.fsType);
    if (info->fsType != DM_FS_UNKNOWN && facts.clusterSize != 0)
      info->clusterSize = facts.clusterSize;
    if (info->fsType == DM_FS_UNKNOWN) {
      std::snprintf(msg, sizeof msg, "ANS13405W Unknown file-system type '%s' of %s",
                    facts.fsType.c_str(), text8.c_str());
      setLastErrorText(msg);
      // Block maps of files still work on any file system with runs.
      if (facts.clusterSize != 0) info->clusterSize = facts.clusterSize;
    }
  } else {
    info->noFileSystem = 1;
    if (entityType_ == DM_ENTITY_UNKNOWN) entityType_ = DM_ENTITY_RAW_VOLUME;
  }

  uint64_t length = facts.length;
  size_t count = facts.extents.size();
  switch (facts.layout) {
    case host::VolumeLayout::partition:
      info->mappable = 1;
      break;
    case host::VolumeLayout::linear:
    case host::VolumeLayout::mirror:
      // Extents that add up to no more than the length hold the data once: 40 and 60 for a length
      // of 100 form a spanned volume.
      if (count == 1 || extentSum <= length) {
        info->mappable = 1;
      } else if (length != 0 && extentSum % length == 0) {
        // The sum is a whole multiple of the length, so the data is held more than once. Two
        // extents of 100 on two disks for a length of 100 give q = 2, hence two mirrors and a
        // mappable volume. Three such copies on three disks set mirrors to 3 but stay unmappable.
        uint64_t q = extentSum / length;
        if (q == diskCount) {
          info->mirrors = diskCount;
          info->mappable = count == 2 && diskCount == 2 ? 1 : 0;
        } else {
          info->mirrors = 2;
        }
      }
      break;
    case host::VolumeLayout::striped:
      // Accepted as striped only when each extent has a disk of its own; mappable stays 0 for this
      // layout.
      if (length >= extentSum && count == diskCount) {
        info->striped = 1;
        info->stripes = static_cast<uint32_t>(count);
        // A stripe size set in stripeKb_ overrides the reported one. Blocks are 512 bytes, so 64
        // KB becomes 128 blocks.
        info->stripeBlocks = stripeKb_ != 0 ? stripeKb_ * 1024 / 512 : facts.stripeBytes / 512;
      }
      break;
    case host::VolumeLayout::other:
      break;
  }
  // Has to follow the switch, since it overrules whatever the layout decided.
  if (info->fsType == DM_FS_FAT) info->mappable = 0;

  // No failure is possible from here on, so the members change together.
  extents_ = facts.extents;
  device_ = facts.device;
  mountPoint_ = mountPoint;
  fsTypeName_ = facts.fsType;
  volInfo_ = info;
  if (TR_ON(TR_DISKMAP)) {
    trPrintf(__FILE__, __LINE__,
             "psCollectVolumeInfo: ==== Volume Configuration Information ====\n"
             "  device %s, fs type %d, blocks %llu, disks %u, extents %zu, mirrors %u, "
             "striped %u, mappable %u\n",
             facts.device.c_str(), info->fsType,
             static_cast<unsigned long long>(info->volumeBlocks), info->diskCount, count,
             info->mirrors, info->striped, info->mappable);
  }
  return RC_OK;
}

int PsDiskMapper::dmGetDisksInSystem(dmDiskInfo_t** out) {
  if (out == nullptr) return RC_DM_INVALID_PARM;
  // The list handed out by the previous call is freed here, so callers must not keep pointers into
  // it.
  dmFreeDiskChain(systemDisks_);
  systemDisks_ = nullptr;
  bool failed = false;
  for (uint32_t n = 0;; ++n) {
    // Numbers may have gaps, so one failure does not end the search before 100. With disks 0, 1
    // and 3, number 2 fails, 3 is still found, and the loop stops at 100. If 0 to 104 all answer,
    // the failure at 105 ends it.
    if (failed && n >= 100) break;
    dmDiskInfo_t* d = nullptr;
    int rc = diskOf(n, &d);
    if (rc == RC_DM_NO_MEMORY) {
      *out = systemDisks_;
      return rc;
    }
    if (rc != RC_OK) {
      if (n == 0) {
        *out = nullptr;
        return rc;
      }
      failed = true;
      continue;
    }
    // Inserting at the front yields the descending order.
    d->next = systemDisks_;
    systemDisks_ = d;
  }
  // Probing ends on numbers that do not exist, and the messages those left behind are not errors
  // of this call.
  setLastErrorText("");
  *out = systemDisks_;
  return RC_OK;
}

int PsDiskMapper::dmGetDiskInfo(dmDiskInfo_t** disks) {
  if (int rc = dmCheckInit()) return rc;
  if (disks == nullptr) return RC_DM_INVALID_PARM;
  if (*disks == nullptr) {
    if (volInfo_ == nullptr)
      if (int rc = dmCollectVolumeInfo(0)) return rc;
    *disks = volInfo_->disks;
  }
  dmDiskInfo_t* system = nullptr;
  // A failure here does not stop the matching; the records are still compared with whatever was
  // listed.
  int result = dmGetDisksInSystem(&system);
  for (dmDiskInfo_t* d = *disks; d != nullptr; d = d->next) {
    for (dmDiskInfo_t* s = system; s != nullptr; s = s->next) {
      // Without the test for an empty serial, two disks that report none would be taken for the
      // same disk.
      if (s->serial[0] != 0 && std::u16string(s->serial) == std::u16string(d->serial)) {
        // The structure copy also overwrites next with the system list's link, so the chain's own
        // link is saved and put back.
        dmDiskInfo_t* link = d->next;
        *d = *s;
        d->next = link;
        break;
      }
    }
    if (d->name[0] == 0) {
      std::string msg = "ANS13413E " + host::toUtf8(d->serial) + " DISK serial not found";
      setLastErrorText(msg.c_str());
      // An earlier error, such as a failed enumeration, takes precedence over a missing disk.
      if (result == RC_OK) result = RC_DM_DISK_NOT_FOUND;
    }
  }
  lastError_.rc = static_cast<uint32_t>(result);
  return result;
}
