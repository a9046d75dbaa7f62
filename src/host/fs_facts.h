// What kind of file system holds a path, as the client's volume query
// expects to hear it: a type name, a Windows file-system flags word, the
// longest name component and whether names compare by case.
//
// Type names: the kernel's name of the mount that holds the path (the
// file-system field of /proc/self/mountinfo for the path's device), in
// upper case as Windows names its own ("EXT4", "TMPFS", "XFS", "BTRFS",
// "NFS4", "CIFS"); when the mount table has no entry for the device, the
// name of the statfs magic number ("EXT4" stands for ext2/3/4 there), else
// "UNKNOWN".
//
// Case sensitivity: a Linux volume compares names by case, unless it says
// otherwise: file systems that fold case by design (vfat, msdos, exfat,
// hfs, hfsplus, iso9660, cifs, smb3, ntfs) do not, and neither does a
// directory that carries the case-folding attribute (ext4 and f2fs
// "chattr +F"), which covers everything below it.
//
// Thread-safe; answers 0 or a Win32 error.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Windows file-system flag bits the facts report.
enum : uint32_t {
  kFsCaseSensitiveSearch = 0x1,
  kFsCasePreservedNames = 0x2,
  kFsUnicodeOnDisk = 0x4,
  kFsPersistentAcls = 0x8,
  kFsSupportsSparseFiles = 0x40,
  kFsSupportsReparsePoints = 0x80,
  kFsNamedStreams = 0x40000,
  kFsReadOnlyVolume = 0x80000,
  kFsSupportsHardLinks = 0x400000,
};

struct FileSystemFacts {
  std::string typeName;         // "EXT4", "TMPFS", ...
  uint64_t magic = 0;           // statfs f_type
  uint32_t flags = 0;           // kFs* bits
  uint32_t maxComponentLength = 0;
  bool caseSensitive = true;
  bool remote = false;          // a network file system
  bool readOnly = false;
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;       // available to the caller
  uint32_t blockSize = 0;
};

// The facts of the file system that holds path (a Linux path of any
// length). 2 or 3 for a missing path.
uint32_t fileSystemFacts(const std::string& path, FileSystemFacts* out);

// The name of a statfs magic number, "" when it is not known here.
std::string fileSystemTypeNameOfMagic(uint64_t magic);

// True for the type names (upper case) of file systems that fold case.
bool fileSystemFoldsCase(const std::string& typeName);

// The type name alone (as FileSystemFacts::typeName), without looking at
// the path's attributes: 0 or a Win32 error.
uint32_t fileSystemTypeName(const std::string& path, std::string* out);

}  // namespace host
