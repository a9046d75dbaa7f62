// Drive names and volume devices: the drive form of a file space, the
// universal (UNC) form of a path, the device path of a volume and the size
// of a raw logical volume read from its device.
//
// Device paths are "\\.\X:" for a drive and "\\?\Volume{<device>}" for a
// mount point (the Linux device file in the braces). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

// The fields of the file spec (fileSpec) these helpers use.
struct psDriveSpec {
  int pool;                 // memory pool of the fileSpec
  const qsChar* fsName;     // file-space name ("\\host\c$\mnt")
  const qsChar* volumeName; // volume name ("c$")
  qsChar driveLetter;       // 0 when none
  int isMountPoint;
  int aliasFlag;
  qsChar aliasDriveLetter;
  const qsChar* aliasName;
};

// What a raw volume (no file system) contributes to the file-system
// statistics.
struct psRawVolumeStats {
  qsChar fsType[16];
  uint64_t capacity;
  uint64_t occupancy;
  double capacityKB;
  uint32_t blockSize;
  uint32_t percentUsed;
  qsChar driveLetter;
  int isMountPoint;
  int isRemote;
  int isRemovable;
  qsChar delimiter;
};

constexpr size_t PS_DEVICE_PATH_CHARS = 300;
constexpr int PS_MALFORMED_PATH = 400;

// The drive form, upper-cased, from the `fileSpec`'s pool: "D:" unless
// the file space is a mount point (from Windows 2000 on), then the file
// space (or alias) name from the character before its first "$", which
// becomes ":" (\\host\c$\mnt gives C:\MNT). Null without a pool block or
// without a "$" in a mount point's name.
qsChar* psGetFsDriveName(const psDriveSpec* spec);

// The universal form of a drive or UNC path into dest (destSize bytes): a
// fixed drive becomes "\\<computer>\<letter>$" and its rest (lower-cased);
// a UNC path stays as given. 0, or 400 for a malformed path or one that
// does not fit dest.
int psGetUniversalPath(const char* path, char* dest, size_t destSize);

// The device path of the `fileSpec`'s volume into dest
// (PS_DEVICE_PATH_CHARS). 0; 102 for a null argument; the client code of a
// failed volume look-up.
int psGetDevIoDriveString(const psDriveSpec* spec, qsChar* dest);

// Opens the device (for reading: only its length is asked). The
// descriptor, or -1 with *err set.
intptr_t psGetDevIoHandle(const qsChar* devicePath, int refresh, uint32_t* err);

// The device's length into the record (capacity = occupancy, block size
// 512). 0; 131 when the device does not answer the length query; else the
// client code of the failure.
int GetDevIoVolInfo(psRawVolumeStats* stats, const qsChar* devicePath);

// Device path, length, then the rest of the record for a volume without a
// file system ("RAW", delimiter "\"). 0, 102 for a null argument, or the
// first failure.
int GetLVAttrib(const psDriveSpec* spec, psRawVolumeStats* stats);
