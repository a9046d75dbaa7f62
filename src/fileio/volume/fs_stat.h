// What the file system of a file space is: the statistics record that
// fioStatFS fills, and the call itself.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct fileSpec;
struct qsLinkedList;

// File-system type codes.
enum : int16_t {
  FS_TYPE_CDFS = 5,
  FS_TYPE_FAT_SHORT = 20,
  FS_TYPE_HPFS = 21,
  FS_TYPE_NTFS = 27,
  FS_TYPE_FAT = 28,
  FS_TYPE_CSC = 51,
  FS_TYPE_VIRTUAL = 48,            // a virtual file space ("QLNVFS")
  FS_TYPE_VSS_SYSTEM_STATE = 56,   // the VSS system state ("VSS")
  FS_TYPE_OTHER = -2,
};

struct fsStatInfo {
  qsChar dirDelim;
  uint16_t codePage;
  uint64_t fsCapacity;
  uint64_t fsOccupancy;
  double fsGUICapacity;
  int32_t bytesPerCluster;
  int32_t fsPercntUsed;
  qsChar driveLetter;
  int32_t bHasLabel;
  int32_t bValid;
  int32_t bAliasDrive;
  int32_t fsRemote;
  int32_t fsRemovable;
  qsChar volumeLabel[513];
  qsChar fsName[1025];
  qsChar fsTypeName[33];
  qsChar mountAccessName[8201];
  int32_t basicType;
  int32_t bMountPoint;
  int32_t fsIsMSDfs;
  int32_t bSysObjPending;
  int32_t bIsNtfs;
  uint32_t fsFlags;
  uint32_t maxComponentLength;
  int16_t fsType;
  qsChar trueDrive[3];
  uint32_t volumeSerial;
  uint32_t sectorsPerCluster;
  uint32_t bytesPerSector;
  uint32_t freeClusters;
  uint32_t totalClusters;
  int32_t bSystemDrive;
  int32_t bClusterDisk;
  int32_t bIsFSCaseSensitive;
  // A volume whose file space the server holds under an earlier name
  // (renamed by fsMigrateName): the migration flag, a flag that the new
  // name is already registered, and the old name. The file systems of this
  // platform have no such earlier names: fioStatFS leaves them zero.
  int32_t bNameMigrate;
  int32_t bNewFsName;
  qsChar migrateOldName[1025];
};

// The basic type every file system but FAT, HPFS and CDFS has.
constexpr int32_t FS_BASIC_TYPE_DEFAULT = 27;

// The type code of a file-system name ("NTFS" 27, "FAT" 20 with a longest
// component under 13 characters else 28, "HPFS" 21, "CDFS" 5, "*NT5CSC" 51,
// a native Linux file system 27, anything else -2), with its basic type and
// NTFS flag (1 for "NTFS" only).
//
// The native Linux file systems (fsIsNativeLinuxName) keep owners, access
// lists, extended attributes and nanosecond times, so the records read from
// them carry a security summary, named streams and an exact FILETIME: just
// what code 27 tells every reader of a stored record (the incremental's
// comparison, the restore, another node restoring the object). No other
// existing code says so, and a code of our own would read as "other" (DOS
// times, no security) to every peer. The type name ("EXT4", "TMPFS", ...)
// stays the file system's own.
int16_t fsTypeOfName(const qsChar* name, uint32_t maxComponentLength, int32_t* basicType,
                     int32_t* isNtfs);

// True for the type names of the native Linux file systems that are kept
// whole: "EXT2", "EXT3", "EXT4", "XFS", "BTRFS", "TMPFS", "F2FS", "ZFS"
// (the mount table's names in upper case, compared by character code).
bool fsIsNativeLinuxName(const qsChar* name);

// Fills stats for the file space of spec. 0, 170 aliased drive, 162
// invalid or unavailable, 919 access denied, 981 in use, 124 not a file
// system, 131, or the code of recording the type.
int fioStatFS(fileSpec* spec, fsStatInfo* stats);

// Per file of an incremental backup: 144 when the path (hl then ll) is in
// the list of hard-link paths already dealt with (texts compared by
// character code), else what psIsHardLink answers.
int filerCheckFile(fileSpec* spec, qsLinkedList* hardLinks);
