// Process-wide entry points of the volume, name and link functions that
// start-up fills (InitW2KEnv and the kernel's optional functions). Each is
// null while the platform has no counterpart; callers test before use.
// Functions answer 0 on success or the Win32 error of the failure (234 when
// the output does not fit); they leave the thread's last error alone.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

using fioGetVolumePathNameFn = uint32_t (*)(const qsChar* file, qsChar* volumePath, uint32_t chars);
using fioGetVolumeNameForVolumeMountPointFn = uint32_t (*)(const qsChar* mountPoint,
                                                      qsChar* volumeName, uint32_t chars);
using fioGetVolumePathNamesForVolumeNameFn = uint32_t (*)(const qsChar* volumeName, qsChar* names,
                                                     uint32_t chars, uint32_t* needed);
// format is ignored (the NetBIOS-style name is answered); *chars in: room
// including the terminator, out: characters written.
using fioGetComputerNameExFn = uint32_t (*)(int format, qsChar* name, uint32_t* chars);

struct fioW2kFunctions {
  void* FindFirstVolumeMountPoint;
  void* FindNextVolumeMountPoint;
  void* FindVolumeMountPointClose;
  fioGetVolumePathNameFn GetVolumePathName;
  fioGetVolumeNameForVolumeMountPointFn GetVolumeNameForVolumeMountPoint;
  void* DecryptFile;
  void* EncryptFile;
  fioGetComputerNameExFn GetComputerNameEx;
  fioGetVolumePathNamesForVolumeNameFn GetVolumePathNamesForVolumeName;
  void* SetFileShortNameW;
  void* FindFirstFileNameW;
  void* FindNextFileNameW;
};

// Written by start-up only, read by everything after it.
extern fioW2kFunctions fioW2k;

// Points the entry points this platform has a counterpart for at the
// host's functions (the mount-point enumeration, file encryption and the
// short-name and link-name functions stay null).
void fioFillW2kFunctions();
