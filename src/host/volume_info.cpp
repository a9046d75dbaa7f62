/*
 * Answers questions about drive and share roots by mapping the Windows root to its Linux directory
 * and finding the mount that holds it. The calls for one root go through rootDir first, so an
 * unmapped root or a missing directory ends them early. File-system type and source then come from
 * the mount table, with fileSystemFacts and the block device filling in the rest, while disk space
 * comes from statvfs alone. The two list calls walk the mount table instead and compare its mount
 * points with the drives' directories. No state is kept here between calls.
 */
#include "host/volume_info.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cctype>
#include <vector>

#include "host/block_id.h"
#include "host/file_system.h"
#include "host/fs_facts.h"
#include "host/mount_table.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"

namespace host {

namespace {

// True for "\\server\share\" but not for names that start "\\?\" or "\\.\": those share the two
// backslashes, yet may name a local drive.
bool isShareRoot(std::u16string_view root) {
  return root.size() >= 2 && root[0] == u'\\' && root[1] == u'\\' &&
         !(root.size() >= 3 && (root[2] == u'?' || root[2] == u'.'));
}

// The size test keeps "/" itself, which would otherwise become an empty path.
std::string stripSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The root's directory, which must exist and be a directory.
uint32_t rootDir(std::u16string_view root, std::string* dir) {
  if (uint32_t rc = volumes().toLinux(root, dir)) return rc;
  *dir = stripSlash(*dir);
  struct stat st;
  if (uint32_t rc = fileSystem().stat(*dir, &st)) return rc;
  // A root mapped to a plain file is reported as a missing path, like a directory that is not
  // there.
  if (!S_ISDIR(st.st_mode)) return kErrPathNotFound;
  return kErrSuccess;
}

std::string upper(std::string s) {
  // The cast to unsigned char matters: toupper is undefined for the negative values a plain char
  // can hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::u16string windowsFsName(const std::string& fsType) {
  if (fsType == "vfat" || fsType == "msdos" || fsType == "fat") return u"FAT";
  if (fsType == "ntfs" || fsType == "ntfs3" || fsType == "fuseblk") return u"NTFS";
  if (fsType == "iso9660") return u"CDFS";
  if (fsType == "udf") return u"UDF";
  if (fsType == "exfat") return u"exFAT";
  // Any other type is upper-cased, so "ext4" becomes "EXT4".
  return toUtf16(upper(fsType));
}

uint32_t driveTypeOf(std::u16string_view root) {
  std::string dir;
  // Any failure, a directory that may not be read included, ends as this one drive kind, since the
  // return value has no room for an error.
  if (rootDir(root, &dir) != kErrSuccess) return kDriveNoRootDir;
  // Tested after rootDir, so a missing share has no root directory, and before the mount table, so
  // a share mapped to a local directory is still remote.
  if (isShareRoot(root)) return kDriveRemote;
  std::shared_ptr<const std::vector<MountEntry>> table;
  std::string type, source;
  if (currentMountTable(&table) == kErrSuccess) {
    if (const MountEntry* m = mountHolding(*table, dir)) {
      type = m->fsType;
      source = m->source;
    }
  }
  if (type.empty()) {
    // No table to tell: the statfs magic number does.
    FileSystemFacts facts;
    if (fileSystemFacts(dir, &facts) == kErrSuccess) {
      type = facts.typeName;
      // windowsFsName and the mount table use the kernel's lower-case names, so the fallback name
      // is brought to that form before the tests below. The source stays empty on this path.
      for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  if (isNetworkFsType(type)) return kDriveRemote;
  if (isOpticalFsType(type)) return kDriveCdrom;
  if (isMemoryFsType(type)) return kDriveRamdisk;
  if (isPseudoFsType(type)) return kDriveUnknown;
  // Reached only when no type test matched, so a CD-ROM in a removable drive is still a CD-ROM.
  if (deviceRemovable(source)) return kDriveRemovable;
  return kDriveFixed;
}

uint32_t volumeInformation(std::u16string_view root, VolumeInformation* out) {
  *out = VolumeInformation{};
  std::string dir;
  if (uint32_t rc = rootDir(root, &dir)) return rc;
  FileSystemFacts facts;
  // These facts are required, unlike the mount table below, whose failure only costs the device,
  // label and serial number.
  if (uint32_t rc = fileSystemFacts(dir, &facts)) return rc;
  out->maxComponentLength = facts.maxComponentLength;
  out->flags = facts.flags;
  std::string type;
  std::vector<MountEntry> table;
  if (currentMounts(&table) == kErrSuccess) {
    if (const MountEntry* m = mountHolding(table, dir)) {
      type = m->fsType;
      out->device = m->source;
    }
  }
  // The fallback name is used as fileSystemFacts spells it, without the mapping of windowsFsName.
  out->fsName = type.empty() ? toUtf16(facts.typeName) : windowsFsName(type);
  // Only a source that is an absolute path is probed; one such as "tmpfs" or "server:/export"
  // names no local device. A failed probe leaves the label empty and the serial 0, and the call
  // still succeeds.
  if (!out->device.empty() && out->device[0] == '/') {
    BlockIdentity id;
    if (probeBlockIdentity(out->device, &id) == kErrSuccess) {
      out->label = toUtf16(id.label);
      out->serial = id.serial;
    }
  }
  return kErrSuccess;
}

uint32_t diskFreeSpace(std::u16string_view root, uint64_t* total, uint64_t* freeToCaller) {
  *total = 0;
  *freeToCaller = 0;
  std::string dir;
  if (uint32_t rc = rootDir(root, &dir)) return rc;
  struct statvfs sv;
  // Block counts are in units of f_frsize, and each is widened before the multiplication so that
  // it is done in 64 bits. f_bavail leaves out the blocks reserved for privileged users, which
  // f_bfree would count.
  if (statvfs(dir.c_str(), &sv) != 0) return win32FromLastErrno();
  *total = static_cast<uint64_t>(sv.f_blocks) * sv.f_frsize;
  *freeToCaller = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
  return kErrSuccess;
}

std::u16string driveUniversalName(char16_t letter) {
  std::string dir = volumes().driveDir(letter);
  if (dir.empty()) return u"";
  dir = stripSlash(dir);
  std::vector<MountEntry> table;
  if (currentMounts(&table) != kErrSuccess) return u"";
  const MountEntry* m = mountHolding(table, dir);
  if (!m) return u"";
  // The part of the drive's directory behind the mount point, without a leading slash:
  // "/mnt/nas/docs" on "/mnt/nas" gives substr(9), "docs". For the point "/" only one character is
  // skipped, and a drive at the mount point itself gives "".
  std::string rest = dir.size() > m->point.size() ? dir.substr(m->point == "/" ? 1 : m->point.size() + 1) : "";
  return universalNameOf(*m, rest);
}

namespace {

// Strictly below: dir itself does not count. The test for '/' after the prefix keeps "/mnt/data2"
// from passing as below "/mnt/data".
bool below(const std::string& path, const std::string& dir) {
  if (dir == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

bool atOrBelow(const std::string& path, const std::string& dir) {
  return path == dir || below(path, dir);
}

}  // namespace

std::vector<std::u16string> volumeMountPaths(std::u16string_view driveRoot) {
  std::vector<std::u16string> out;
  if (driveRoot.size() < 2 || driveRoot[1] != u':') return out;
  std::string dir = volumes().driveDir(driveRoot[0]);
  if (dir.empty()) return out;
  dir = stripSlash(dir);
  std::vector<MountEntry> table;
  if (currentMounts(&table) != kErrSuccess) return out;
  for (const MountEntry& e : table) {
    // Because below is strict, the mount at the drive's own directory is not listed.
    if (!below(e.point, dir) || e.source.empty() || e.source[0] != '/') continue;
    if (isPseudoFsType(e.fsType) || isNetworkFsType(e.fsType) || isMemoryFsType(e.fsType)) {
      continue;
    }
    struct stat st;
    if (fileSystem().stat(e.point, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // The leading slash is kept here: for the drive directory "/srv/c", the point "/srv/c/mnt/vol"
    // gives "/mnt/vol", then "\mnt\vol".
    std::u16string rest = toUtf16(e.point.substr(dir == "/" ? 0 : dir.size()));
    for (auto& c : rest) {
      if (c == u'/') c = u'\\';
    }
    bool seen = false;
    // A point mounted over more than once has several table entries but is listed once, at its
    // first place.
    for (const auto& p : out) seen = seen || p == rest;
    if (!seen) out.push_back(rest);
  }
  return out;
}

std::vector<std::u16string> networkConnections() {
  std::vector<std::u16string> out;
  std::vector<MountEntry> table;
  if (currentMounts(&table) != kErrSuccess) return out;
  for (const MountEntry& e : table) {
    std::u16string unc = universalNameOf(e);
    if (unc.empty()) continue;
    bool hasDrive = false;
    for (char16_t letter = u'A'; letter <= u'Z' && !hasDrive; ++letter) {
      std::string d = volumes().driveDir(letter);
      // The drive must lie at or below the mount point. A drive on "/" does not count as reaching
      // a share mounted at "/mnt/nas", although the share is visible through it.
      hasDrive = !d.empty() && atOrBelow(stripSlash(d), e.point);
    }
    bool seen = false;
    for (const auto& u : out) seen = seen || u == unc;
    if (!hasDrive && !seen) out.push_back(unc);
  }
  return out;
}

}  // namespace host
