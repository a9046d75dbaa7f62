// The volume calls of the client's statistics: the kind of drive a root
// names, the volume's information (label, serial number, longest name,
// file-system flags and name) and its space, as GetDriveTypeW,
// GetVolumeInformationW and GetDiskFreeSpaceExW answer them on Windows.
//
// A root is a drive root "X:\", a share root "\\server\share\" or a path a
// volume is mounted on ("C:\mnt\vol\"), mapped through the volume table.
// Its mounted file system is the mount table's entry that holds the root's
// directory (mount_table.h), so a test's fixture table decides it.
//
// Drive kinds: a root the volume table does not map, or whose directory is
// missing, has no root directory (1); a share root is remote (4), as
// Windows reports every UNC root; otherwise by the file system that holds
// it: a network file system remote (4), iso9660 and udf a CD-ROM (5),
// tmpfs and ramfs a RAM disk (6), proc, sysfs and the other pseudo file
// systems undetermined (0), a removable block device (mount_table.h)
// removable (2), anything else fixed (3).
//
// Thread-safe; answers 0 or a Win32 error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum DriveType : uint32_t {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdrom = 5,
  kDriveRamdisk = 6,
};

uint32_t driveTypeOf(std::u16string_view root);

struct VolumeInformation {
  std::u16string label;       // "" when the file system has none (or it cannot be read)
  uint32_t serial = 0;        // block_id.h; 0 without a device that tells
  uint32_t maxComponentLength = 0;
  uint32_t flags = 0;         // fs_facts.h kFs* bits
  // The Windows form of the file-system name: "FAT" for vfat and msdos,
  // "NTFS" for ntfs, ntfs3 and fuseblk, "CDFS" for iso9660, "UDF", "exFAT",
  // and the kernel's name upper-cased for the others ("EXT4", "NFS4").
  std::u16string fsName;
  std::string device;         // the mount's source ("" when none is known)
};

// 0; 3 (or the volume table's error) for an unmapped root, 2 or 3 for a
// missing directory, 5 when it may not be read.
uint32_t volumeInformation(std::u16string_view root, VolumeInformation* out);

// Total bytes and bytes free to the caller (statvfs). Errors as above.
uint32_t diskFreeSpace(std::u16string_view root, uint64_t* total, uint64_t* freeToCaller);

// The universal name ("\\server\share\dir", lower case) of a drive whose
// directory lies on a network mount; "" for any other drive.
std::u16string driveUniversalName(char16_t letter);

// The volumes mounted on directories below a drive root ("C:\"): local
// file systems (a device or image source; not pseudo, memory or network
// ones) whose mount point lies below the drive's directory, as the paths
// behind the root ("\mnt\vol"), in mount-table order.
std::vector<std::u16string> volumeMountPaths(std::u16string_view driveRoot);

// The universal names of the network mounts that no drive reaches (no
// drive's directory lies on them), in mount-table order.
std::vector<std::u16string> networkConnections();

// The Windows file-system name of a kernel file-system type (see above).
std::u16string windowsFsName(const std::string& fsType);

}  // namespace host
