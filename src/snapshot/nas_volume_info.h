// NAS facts behind a local path, the qtree test of a NAS export, the
// hardware snapshot provider test and snapshot identifiers.
//
// No locks: each function works on its caller's data.
#pragma once

#include <cstdint>
#include <string>

#include "common/string/qschar.h"

class DiskMapper;
struct ctNasVolumeServices;

// Mount types of nsGetNasVolumeInfo and scIsNasQtree.
enum : uint32_t { NS_MOUNT_NFS = 2, NS_MOUNT_CIFS = 27 };

// 1 for the snapshot provider codes of hardware (LUN) snapshots: 7, 10, 12.
int isHardwareSnapType(int code);

// A new PsDiskMapper over the process's platform layer into *mapper: 0, or
// 102 with *mapper null.
int nsInitDiskMapper(DiskMapper** mapper);
// Ends and deletes the mapper; null is accepted.
void nsTermDiskMapper(DiskMapper* mapper);

// The NAS volume, filer, exported path and mount options behind inputPath
// (each out buffer holds outChars characters; longer texts are cut), and
// *kind the share lookup error. 0 (outputs untouched when the path is not
// on a NAS share), or -1 with message 5250.
int nsGetNasVolumeInfo(DiskMapper* mapper, uint32_t mountType, const qsChar* inputPath,
                       qsChar* nasVolume, qsChar* nasFiler, qsChar* exportPath,
                       qsChar* mountOptions, size_t outChars, uint32_t* kind);

// The client correspondence table's NAS look-up
// (operation/inventory/corr_client_table.h): a disk mapper per load and
// nsGetNasVolumeInfo, offered for the wiring.
const ctNasVolumeServices& nsNasVolumeServices();

// RC_NAS_QTREE, RC_NAS_NOT_FILER_SHARE, RC_NAS_FULL_VOLUME, or -1 for an
// empty argument. For a CIFS share of a full volume, remoteVolume (of
// remoteChars characters) is replaced by the bare volume name.
int scIsNasQtree(uint32_t mountType, qsChar* remoteVolume, size_t remoteChars,
                 const qsChar* exportPath);

// "QLN", then the wall clock's seconds since 1970 as its low and then its
// high 32-bit half in lower-case hex. A new text of the tracked allocator
// (the caller frees it), null without memory.
qsChar* generateSnapId();
