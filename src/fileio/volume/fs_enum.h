// The enumerator of the machine's file spaces: drive letters first (A to
// Z, by the kinds asked for), then the system-object or system-state file
// space, the volumes mounted on directories of the drives handed out,
// DFS roots, the local shares and the network connections without a drive
// letter.
//
// On this platform the drives are the volume table's, a volume mounted on
// a directory is a mounted local file system (a block device or image, not
// a pseudo, memory or network file system) below a drive's directory, the
// local shares are the volume table's shares of this computer, and the
// network connections are the NFS and CIFS mounts that no drive reaches,
// named by their universal name. There are no DFS roots.
//
// An enumerator is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/string/qschar.h"

struct fileSpec;
struct fsStatInfo;

// What enumFlags asks for.
enum : uint16_t {
  FS_ENUM_LOCAL = 0x1,      // fixed and RAM drives (and mapped drives of this machine)
  FS_ENUM_NETWORK = 0x2,    // network drives, local shares and connections
  FS_ENUM_REMOVABLE = 0x4,  // removable and CD-ROM drives
  FS_ENUM_DFS = 0x10,       // DFS roots
};

struct fsEnumState {
  uint16_t enumFlags = 0;
  uint16_t nextDrive = 1;
  struct Share {
    std::u16string name;
    int32_t type;  // 0 a disk share
  };
  std::vector<Share> shareList;
  int32_t shareIndex = 0, shareCount = 0;
  struct MountPoint {
    qsChar driveLetter;
    std::u16string path;  // "\mnt\vol" behind the drive
  };
  std::vector<MountPoint> mountPoints;
  size_t mountIndex = 0;
  std::vector<std::u16string> dfsRoots;
  uint16_t dfsState = 1;
  int32_t sysObjPending = 0, sysStatePending = 0, sharesPending = 1;
  std::u16string mountAccessName;
  std::vector<std::u16string> netUseList;  // remote names ("\\server\share")
  int32_t netUseIndex = 0, netUseCount = 0;
  int32_t netUsesPending = 1;
  bool listsRead = false;     // the share and connection lists were read
  bool clientTypeError = false;
};

struct FileSpaceEnum;
using fsNextFileSpaceFn = int (*)(FileSpaceEnum* e, fsStatInfo* info, fileSpec* spec);
struct FileSpaceEnum {
  fsNextFileSpaceFn next;
  fsEnumState* state;
};

// A new enumerator for flags, or null without memory.
FileSpaceEnum* fsNewFileSpaceEnum(uint16_t flags);
void fsDeleteFileSpaceEnum(FileSpaceEnum* e);

// Fills spec and info with the next file space: 0; 121 when there are no
// more; or the failure of the statistics of a volume mounted on a
// directory (other than 919 and 124, which count as found).
int fsGetNextFileSpace(FileSpaceEnum* e, fsStatInfo* info, fileSpec* spec);
