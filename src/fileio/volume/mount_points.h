// Volume mount points: the list of the volumes mounted below a volume's
// root, walked through the mounted volumes without running into loops
// (a volume mounted below itself, or again below a mount of itself, as
// bind mounts do on this platform). host/volume_mount_points.h says what a
// volume and its name are here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/string/qschar.h"

// One mount point of the list.
struct mountEntry {
  std::u16string path;        // the mount point's full path, "C:\mnt\d\"
  std::u16string volumeName;  // "\\?\Volume{...}\"
};

// The longest path and volume name an entry holds (characters).
constexpr size_t MOUNT_PATH_MAX = 8192;
constexpr size_t MOUNT_VOLUME_NAME_MAX = 128;

// Adds to the front of *list every volume mount point below volume (a path
// ending in "\", "C:\"), and those of the volumes mounted there when they
// support reparse points; a volume's walk ends at its first mount point
// that closes a loop. rootVolumeName is the name of the volume the walk
// started from. Failures are logged and end the walk.
void QueryVolMountPoints(std::vector<mountEntry>* list, const qsChar* volume,
                         const std::u16string& rootVolumeName);
// The mount at mountPath of mountVolumeName closes a loop: it mounts the
// root volume, or a volume already listed at a path inside mountPath.
bool IsNewMountLoop(const std::u16string& rootVolumeName, const std::u16string& mountPath,
                    const std::vector<mountEntry>& list, const std::u16string& mountVolumeName);
// The name of the volume holding (or mounted at) a directory: 0, or the
// error of the look-up.
int fioVolumeNameOf(const qsChar* dir, std::u16string* name);
// Whether the directory is itself a volume mount point (a volume, or a
// bind mount, is mounted on it): 0 with *isMount.
int fioIsVolumeMountPoint(const qsChar* dir, bool* isMount);
