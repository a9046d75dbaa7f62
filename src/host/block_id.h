// What a file system's own superblock says about it: its label and the
// serial number Windows would report for it (libblkid probes the device or
// image file; nothing is mounted or written).
//
// Serial: from the file system's UUID. A short one (FAT "ABCD-1234", NTFS
// 16 hex digits) gives its last 8 hex digits, as Windows reports those
// volumes; a 128-bit UUID (ext4, xfs, btrfs) its first 8. 0 when the file
// system has none.
//
// Thread-safe; answers 0 or a Win32 error (the probe's own failure: 5 for a
// device the process may not read, 2 for a missing one, 13 when no file
// system is recognised).
#pragma once

#include <cstdint>
#include <string>

namespace host {

struct BlockIdentity {
  std::string type;   // "ext4", "vfat", ...
  std::string label;  // "" when the file system has none
  std::string uuid;   // as libblkid prints it, "" when none
  uint32_t serial = 0;
};

uint32_t probeBlockIdentity(const std::string& deviceOrImage, BlockIdentity* out);

// The serial of a UUID text (see above).
uint32_t serialOfUuid(const std::string& uuid);

}  // namespace host
