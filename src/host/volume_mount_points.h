// The volume mount-point calls (FindFirstVolumeMountPoint and
// FindNextVolumeMountPoint, GetVolumeNameForVolumeMountPoint) as the
// client's mount-point walk expects them, from the mount table
// (mount_table.h, so a test's fixture table decides them).
//
// A volume is a mounted local file system (a device or image source; not
// pseudo, memory or network ones). The volume mount points of a volume are
// the mounts whose mount point lies on that volume (the volume holds the
// directory above it) below the given directory, as paths relative to it
// with "/" at the end ("mnt/disk/"), in mount-table order; a mount point
// whose directory is missing is left out. A volume's name is
// "\\?\Volume{MMMMMMMM-0000-0000-0000-mmmmmmmmmmmm}\" from its device
// number (major, minor): every mount of one device, bind mounts included,
// has one name.
//
// Thread-safe; answers 0 or a Win32 error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// 0 with the mount points (18, kErrNoMoreFiles, when there are none); 3 for
// a directory the table does not hold.
uint32_t volumeMountPointsOf(const std::string& dir, std::vector<std::string>* names);
// Whether dir is the mount point of a volume other than the one holding
// the directory above it: a volume mount point as the client's walk knows
// one (the volume is a file space of its own; a bind mount of the volume
// above is none).
bool isVolumeMountPoint(const std::string& dir);
// Whether the walk of the file space that holds the directory above dir
// stops at dir: a volume mount point (above; the volume is a file space of
// its own), or the mount point of a pseudo file system (proc, sysfs,
// devtmpfs, autofs, ...: nothing to back up) or of a network file system
// (NFS, CIFS, network FUSE: a remote file system is no part of a local
// one). A memory file system mounted there is walked as the directory's
// content.
bool isWalkBoundary(const std::string& dir);
// The name of the volume mounted at (or holding) dir.
uint32_t volumeNameOf(const std::string& dir, std::u16string* name);

// The one form of a volume's name, here and in volume_paths.h, from the
// device number: "\\?\Volume{MMMMMMMM-0000-0000-0000-mmmmmmmmmmmm}\" with
// the major and the minor number in lower-case hexadecimal.
std::u16string volumeGuidName(uint32_t major, uint32_t minor);
// The device number of a name of that form (either case, the final "\"
// optional); false for any other text.
bool parseVolumeGuidName(std::u16string_view name, uint32_t* major, uint32_t* minor);

}  // namespace host
