/*
 * Works out what to report about the file system under a path by combining stat, the mount table,
 * statfs and two probes of the path itself. The device number from stat selects the mount entry
 * that gives the type name, with the statfs magic as fallback. That name then decides, through the
 * lists below, the remote flag, the default for case sensitivity and the link-related flags. Names
 * are compared in upper case throughout, so a new list entry must be upper case too.
 */
#include "host/fs_facts.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/at_path.h"
#include "host/file_system.h"
#include "host/mount_table.h"
#include "host/win_error.h"
#include "host/xattr_names.h"

namespace host {

namespace {

struct MagicName {
  uint64_t magic;
  const char* name;
};

// Consulted only when the mount table gave no name. A type absent here is reported as "UNKNOWN",
// which is in none of the lists below and so counts as local, case-sensitive and able to hold
// links.
constexpr MagicName kMagics[] = {
    {0xEF53, "EXT4"},        {0x01021994, "TMPFS"},  {0x58465342, "XFS"},
    {0x9123683E, "BTRFS"},   {0xF2F52010, "F2FS"},   {0x4D44, "VFAT"},
    {0x2011BAB0, "EXFAT"},   {0x5346544E, "NTFS"},   {0x7366746E, "NTFS3"},
    {0x6969, "NFS"},         {0xFF534D42, "CIFS"},   {0xFE534D42, "SMB2"},
    {0x9660, "ISO9660"},     {0x4244, "HFS"},        {0x482B, "HFSPLUS"},
    {0x794C7630, "OVERLAY"}, {0x65735546, "FUSE"},   {0x01021997, "9P"},
    {0x73717368, "SQUASHFS"}, {0x2FC12FC1, "ZFS"},   {0x858458F6, "RAMFS"},
};

constexpr const char* kCaseFolding[] = {"VFAT", "MSDOS", "FAT", "EXFAT", "HFS", "HFSPLUS",
                                        "ISO9660", "CIFS", "SMB3", "SMB2", "NTFS", "NTFS3"};

// Names such as "NFS4" and "FUSE.SSHFS" can come only from the mount table; the magic table knows
// just "NFS" and "FUSE".
constexpr const char* kRemote[] = {"NFS", "NFS4", "CIFS", "SMB3", "SMB2", "9P", "FUSE.SSHFS",
                                   "AFS", "CEPH", "GLUSTERFS", "LUSTRE"};

// Types for which the sparse-file, reparse-point and hard-link flags are withheld.
constexpr const char* kNoLinks[] = {"VFAT", "MSDOS", "FAT", "EXFAT", "ISO9660"};

bool inList(const std::string& name, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (name == list[i]) return true;
  }
  return false;
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, so each char goes through unsigned
  // char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The file-system name of the mount whose device is dev, "" when none.
std::string mountTypeOfDevice(dev_t dev) {
  std::vector<MountEntry> table;
  // An unreadable mount table is treated like a missing entry, which sends the callers on to the
  // magic number.
  if (currentMounts(&table) != kErrSuccess) return "";
  for (const MountEntry& e : table) {
    if (e.major == major(dev) && e.minor == minor(dev)) return upper(e.fsType);
  }
  return "";
}

}  // namespace

std::string fileSystemTypeNameOfMagic(uint64_t magic) {
  for (const MagicName& m : kMagics) {
    if (m.magic == magic) return m.name;
  }
  return "";
}

// Expects the upper-case form: "VFAT" answers true, "vfat" false.
bool fileSystemFoldsCase(const std::string& typeName) {
  return inList(typeName, kCaseFolding, sizeof kCaseFolding / sizeof *kCaseFolding);
}

uint32_t fileSystemTypeName(const std::string& path, std::string* out) {
  out->clear();
  struct stat st;
  if (uint32_t rc = fileSystem().stat(path, &st)) return rc;
  *out = mountTypeOfDevice(st.st_dev);
  if (!out->empty()) return kErrSuccess;
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  // O_PATH needs no read permission on the object itself, and fstatfs accepts such a descriptor.
  int fd = openat(at.dirFd(), at.leaf(), O_PATH | O_CLOEXEC);
  if (fd < 0) return win32FromLastErrno();
  struct statfs sf;
  const int rc = fstatfs(fd, &sf);
  close(fd);
  if (rc != 0) return win32FromLastErrno();
  *out = fileSystemTypeNameOfMagic(static_cast<uint64_t>(static_cast<uint32_t>(sf.f_type)));
  if (out->empty()) *out = "UNKNOWN";
  return kErrSuccess;
}

uint32_t fileSystemFacts(const std::string& path, FileSystemFacts* out) {
  *out = FileSystemFacts{};
  struct stat st;
  if (uint32_t rc = fileSystem().stat(path, &st)) return rc;
  AtPath at(path);
  if (at.err()) return win32FromErrno(at.err());
  int fd = openat(at.dirFd(), at.leaf(), O_PATH | O_CLOEXEC);
  if (fd < 0) return win32FromLastErrno();
  struct statfs sf;
  int rc = fstatfs(fd, &sf);
  close(fd);
  if (rc != 0) return win32FromLastErrno();

  // f_type may be a signed type. Narrowing to 32 bits first stops a value such as 0xFF534D42 from
  // being sign-extended to 0xFFFFFFFFFF534D42, which would match no table row.
  out->magic = static_cast<uint64_t>(static_cast<uint32_t>(sf.f_type));
  out->typeName = mountTypeOfDevice(st.st_dev);
  if (out->typeName.empty()) out->typeName = fileSystemTypeNameOfMagic(out->magic);
  if (out->typeName.empty()) out->typeName = "UNKNOWN";
  out->maxComponentLength = static_cast<uint32_t>(sf.f_namelen);
  out->blockSize = static_cast<uint32_t>(sf.f_bsize);
  // statfs counts blocks in units of f_frsize, so 1,000 blocks of 4,096 bytes give 4,096,000.
  // Widening before multiplying keeps large volumes from overflowing a 32-bit word.
  out->totalBytes = static_cast<uint64_t>(sf.f_blocks) * static_cast<uint64_t>(sf.f_frsize);
  // f_bavail leaves out the blocks reserved for privileged users, which f_bfree would include.
  out->freeBytes = static_cast<uint64_t>(sf.f_bavail) * static_cast<uint64_t>(sf.f_frsize);
  out->readOnly = (sf.f_flags & ST_RDONLY) != 0;
  out->remote = inList(out->typeName, kRemote, sizeof kRemote / sizeof *kRemote);

  out->caseSensitive = !fileSystemFoldsCase(out->typeName);
  if (out->caseSensitive && S_ISDIR(st.st_mode)) {
    // A case-folding directory (and everything below it) says otherwise.
    int dfd = at.err() ? -1 : openat(at.dirFd(), at.leaf(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    // This second open is for reading because ioctl is refused on an O_PATH descriptor. A
    // directory that cannot be opened, or whose file system has no such flags, keeps the answer
    // its type gave.
    if (dfd >= 0) {
      long attrs = 0;
      if (ioctl(dfd, FS_IOC_GETFLAGS, &attrs) == 0 && (attrs & FS_CASEFOLD_FL) != 0) {
        out->caseSensitive = false;
      }
      close(dfd);
    }
  }

  uint32_t flags = kFsCasePreservedNames | kFsUnicodeOnDisk;
  if (out->caseSensitive) flags |= kFsCaseSensitiveSearch;
  std::string probe;
  uint32_t xrc = fileSystem().getXattr(path, kXattrAttrib, &probe);
  // The probe's value is not used. A missing attribute proves support for attributes as well as a
  // present one does; any other error leaves both flags off.
  if (xrc == 0 || xrc == kErrNotFoundAttr) flags |= kFsPersistentAcls | kFsNamedStreams;
  if (!inList(out->typeName, kNoLinks, sizeof kNoLinks / sizeof *kNoLinks)) {
    flags |= kFsSupportsSparseFiles | kFsSupportsReparsePoints | kFsSupportsHardLinks;
  }
  if (out->readOnly) flags |= kFsReadOnlyVolume;
  out->flags = flags;
  return kErrSuccess;
}

}  // namespace host
