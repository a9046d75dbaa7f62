// Whether the names of a volume compare by case. Native Linux file systems
// (ext4, xfs, btrfs, tmpfs, f2fs, zfs, nfs, overlay, ...) are case-sensitive
// file spaces: "README" and "readme" are two objects there. The file
// systems that fold case by design (vfat, exfat, ntfs, cifs and the others
// of host::fileSystemFoldsCase) fold it, as the client's names did on the
// platform they were written for. The test setting CASESENSITIVE makes
// every volume case-sensitive.
//
// Thread-safe.
#pragma once

#include "common/string/qschar.h"

struct fileSpec;

// The rule of the volume that holds the client name (an object's full
// name; the name need not exist, the nearest directory above it that does
// decides): 1 when names compare by case, else 0. A name that no volume
// holds, or whose volume cannot be looked at, folds. Each thread keeps the
// answer of the last directory it asked about while the mount table stays
// the same, so a walk asks the system once per directory.
int fioNameIsCaseSensitive(const qsChar* name);

// The rule of the fileSpec record's volume, from the file-system type
// cache (the volume's flags word, FS_CASE_SENSITIVE): 1 or 0; 0 when the
// volume cannot be looked at.
int fioVolumeIsCaseSensitive(fileSpec* spec);
