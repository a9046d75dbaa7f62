// Volumes and disks around a snapshot restore, and the volume maps of a
// snapshot backup.
//
// A snapshot restore copies whole LUNs back under mounted volumes. Before
// it, each volume is held (its file system frozen, which writes its dirty
// data first, or the unmounted device opened exclusively) or, on a
// cluster, its disks are put into maintenance mode; after it the disks'
// recorded MBR signatures are written back, the volumes' flags are set and
// cleared, the volumes are unmounted and mounted again and the cluster gets
// its disks back. After a failure the same resources are released.
//
// The snapshot restore calls, in this order: psPrepareVolForSnapRestore for
// every volume (keeping the handles), psPrepareDiskForSnapRestore for the
// LUN list; after the revert psConfigDisksAfterSnapRestore, then
// psConfigVolAfterSnapRestore for every volume; after a failure
// psResetVolOnFail for every volume and psResetDisksOnFail for the chain.
//
// Every entry point makes its own ClientUtil and mappers and destroys them
// before it returns. Failures are issued as message 5250 (9151 when memory
// runs out) to the error log and the trace. No locks: one restore runs
// these on its own thread. Sleeps go through host::clock(): 3 s after each
// rescanned disk, 5 s after a rescan, 3 s before the disks are configured.
//
// Codes: 0; RC_SNAP_RESTORE_PREP (6051) a mapper step failed or an
// argument is missing; 102; 109 (createVolMap); 110 the volume could not be
// reached; 131 the volumes of a pair are on different numbers of LUNs;
// RC_DM_INVALID_PARM (6211) no disk chain; a volume hold or release, a
// cluster or a control-file code passed on.
#pragma once

#include <cstdint>
#include <string>

#include "common/string/qschar.h"
#include "diskmap/disk_mapper.h"

struct qlnSnapVolumeList_t;
struct qsLinkedList;

// A volume prepared for a snapshot restore: held until it is configured or
// reset (which free the record), or not held (a volume on cluster disks).
struct psSnapVolume {
  std::string device;
  std::string mountPoint;  // "" when it is not mounted
  bool held = false;
};

// One file of a backup's file group (owned texts, tracked allocator).
struct vssFileEntry_t {
  qsChar* path;  // the directory part, without its last backslash
  qsChar* file;
};
// A file group of a backup: the meta-data files of one group.
struct vssFileGroup_t {
  uint32_t groupIdLow;
  uint32_t groupIdHigh;
  qsLinkedList* files;  // of vssFileEntry_t, owned
  uint8_t isMetaData;   // 1 for the volume-map file
  uint8_t isRequired;   // 0 for the volume-map file
  uint32_t grouped;     // 1 when the group id is not 0
};
// Element-free callbacks of the two lists.
void vssFreeFileEntry(void* entry);
void vssFreeFileGroup(void* group);

// The cluster calls of the preparation (the system-state layer's; this
// machine has no cluster software, so while none is registered there is
// no cluster). Modes: 1 normal, 2 extended maintenance.
struct psClusterServices {
  bool (*isClusterAvailable)() = nullptr;
  // The physical-disk resource with the MBR signature; 0 with the name,
  // else the cluster's code.
  int (*getClusDiskResourceName)(const uint8_t signature[4], std::u16string* name) = nullptr;
  int (*setClusterMaintMode)(const qsChar* resource, int mode, int set) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("isClusterAvailable", &psClusterServices::isClusterAvailable);
    f("getClusDiskResourceName", &psClusterServices::getClusDiskResourceName);
    f("setClusterMaintMode", &psClusterServices::setClusterMaintMode);
  }
};
// Takes the non-null members; null goes back to no cluster (tests).
void psRegisterClusterServices(const psClusterServices* services);
const psClusterServices* psClusterServicesInForce();

// The snapshot provider of a volume by the type of its first disk: 7 for a
// Lodar LUN, 10 for Pellmark and Holmark, else 3. 0 or 6051.
int getOziProviderType(const qsChar* volName, uint8_t* provider);

// Writes the volume-map file of the list afresh (created empty first) and,
// with fileGroups, appends a file group holding it. 0, 102, 109 or the
// writer's code.
int createVolMap(qlnSnapVolumeList_t* list, const qsChar* fileName, uint32_t groupIdLow,
                 uint32_t groupIdHigh, qsLinkedList* fileGroups);
// Appends the volume pairs of the list, with the LUN serials of both
// sides, to the file: the pairs in the reverse order of the list, each
// side's LUNs in the reverse order of its disks. 0, 6051, 102, 131 or the
// writer's code.
int GetVolumeMapToFile(qlnSnapVolumeList_t* list, const qsChar* fileName);
// Inserts a copy of each disk's serial at the head of luns. 0 or 102.
int CopyDMDisk2VolInfo(dmDiskInfo_t* disks, qsLinkedList* luns);

// Holds the volume (or, for a hardware provider's volume on cluster disks,
// puts those into normal maintenance mode and holds nothing; a volume of
// the local volume manager, provider 2, whose plug-in unmounts or changes
// it for the revert, is only flushed: held and released at once). *out is the
// new record (null after a failure, which releases what this call did).
int psPrepareVolForSnapRestore(const qsChar* volName, uint8_t provider, psSnapVolume** out);
// Releases and frees vol (null accepted), then sets and clears the
// volume's flags, unmounts and mounts it, and takes cluster disks out of
// maintenance mode. The first failure is the result, also one of the
// maintenance-mode releases (after which the others are still done).
int psConfigVolAfterSnapRestore(const qsChar* volName, uint8_t provider, psSnapVolume* vol);
// Releases and frees vol after a failed restore and takes cluster disks
// out of maintenance mode: 0, or the first release that failed (the others
// are still done).
int psResetVolOnFail(const qsChar* volName, uint8_t provider, psSnapVolume* vol);

// The chain of the system disks behind the LUNs (each node's srcVolName a
// serial), in the reverse order of the list; the caller frees it with
// dmFreeDiskChain. Before Windows version 6 cluster disks go into extended
// maintenance mode.
int psPrepareDiskForSnapRestore(qlnSnapVolumeList_t* lunList, dmDiskInfo_t** out);
// Writes the disks' recorded signatures back and releases the cluster's
// hold on them; the first failure is the result.
int psConfigDisksAfterSnapRestore(dmDiskInfo_t* disks);
// Takes the cluster disks out of extended maintenance mode: 0 or the first
// failure (the others are still done).
int psResetDisksOnFail(dmDiskInfo_t* disks);

// Fills the cluster resource names of the chain's disks; *found (may be
// null) tells whether any disk is a cluster disk. Always 0.
int GetClusterResourceNames(dmDiskInfo_t* disks, uint32_t* found);
// Has the system look at the chain's disks again (with clusterOnly only
// those with a cluster resource name): 0, 6051.
int RescanDisks(dmDiskInfo_t* disks, uint32_t clusterOnly);
