// The disk mapper over the host's block layer (host/block_layer.h).
//
// Entities: "D:", "D:\" and "D:\dir\f" through the host's volume table;
// "\\<host>\d$\dir" as "d:\dir"; "\\?\Volume{<file-system UUID>}". A Linux
// volume is mappable as the kind it stands for: a partition as a basic
// volume, device-mapper linear targets as a simple or spanned volume, a
// mirror as a dynamic volume whose extents add up to a multiple of its
// length, and a striped target as a striped volume.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diskmap/disk_mapper.h"
#include "host/block_layer.h"

class PsDiskMapper : public DiskMapper {
 public:
  explicit PsDiskMapper(ClientUtil* cu);
  ~PsDiskMapper() override;

  int dmCheckPltfrmInit() override;
  // Collects the volume record of the entity. 0; RC_DM_NO_ENTITY;
  // RC_DM_NOT_FOUND for a name that cannot be parsed or is absent;
  // RC_DM_NOT_LOCAL on a network mount; a translated block-layer error.
  int dmCollectVolumeInfo(uint32_t) override;
  int dmGenerateBlockMap(uint32_t firstExtent, dmExtentMap_t** map) override;
  int dmCollectUsedBlkInfo(uint32_t gapKb) override;
  int dmGenLogicalExtMap(uint32_t firstExtent, uint64_t start, uint64_t count,
                         dmExtentMap_t** map) override;
  // Completes each record of *disks (the volume's own chain when empty)
  // from the system disk with the same serial; RC_DM_DISK_NOT_FOUND when a
  // record finds none (after all were tried).
  int dmGetDiskInfo(dmDiskInfo_t** disks) override;
  // Every disk of the system, in descending number order; the list stays
  // owned by the mapper. A failure to reach disk 0 is returned.
  int dmGetDisksInSystem(dmDiskInfo_t** disks) override;
  // Disk and volume control over the host's block layer and volume service
  // (host/volume_service.h); the volume acted on is the entity's.
  //
  // Writes each disk's recorded MBR signature back to the disk, going on
  // after a failing disk: 0, RC_DM_INVALID_PARM for no chain,
  // RC_DM_NO_MEMORY, or the translated error of the last failing disk. A
  // disk that carries no MBR table (GPT, raw) is left as it is.
  int dmConfigureDisks(dmDiskInfo_t* disks, uint32_t detectNew) override;
  // Resets the snapshot attributes of the chain's cluster disks (there are
  // none to reset on Linux: each such disk is only checked to be there),
  // then waits 500 ms per disk. 0, RC_DM_INVALID_PARM or a translated error.
  int dmResetSnapFlag(dmDiskInfo_t* disks) override;
  // Connects the share remote at the directory of the local drive:
  // 0, RC_DM_INVALID_PARM (a name empty), RC_DM_SYSTEM_CALL.
  int dmRemoteMount(const qsChar* remote, const qsChar* name1, const qsChar* name2,
                    const qsChar* local, uint32_t) override;
  // Mounts the entity's volume at its mount point again (fsName, or the
  // volume's path name when empty, is traced only): 0 (also when it is
  // mounted there already), RC_DM_INVALID_PARM without a volume record,
  // RC_DM_SYSTEM_CALL when the mount fails.
  int dmMount(const qsChar* fsName, uint32_t) override;
  // Unmounts the entity's volume: 0, RC_DM_INVALID_PARM, RC_DM_VOLUME_IN_USE
  // while it is in use, a translated error.
  int dmUnmount(const qsChar* fsName) override;
  // Cancels the connection of the local drive: 0 (also when it was not
  // connected), RC_DM_INVALID_PARM, RC_DM_SYSTEM_CALL.
  int dmRemoteUnmount(const qsChar* fsName, const qsChar* localDrive) override;
  // Holds the volume (10 tries, a second apart), writes the disks'
  // signatures between two refreshes of their records, and lets it go:
  // 0, RC_DM_SYSTEM_CALL when the volume cannot be held.
  int dmDoInstantRestore() override;
  // Sets and clears the volume's flags by the property vector (bit 0 set
  // read-only, bit 1 clear it, bit 4 set and clear read-only, hidden,
  // shadow copy and no default drive letter), then unmounts and mounts it
  // again. 0; RC_DM_VOLUME_NOT_FOUND; RC_DM_VOLUME_IN_USE when it cannot
  // be unmounted; RC_DM_SYSTEM_CALL when a flag, the unmount or the mount
  // fails.
  int dmUpdateVolProp(uint32_t properties) override;
  // The share behind a UNC entity, or behind a network drive's letter.
  // 0; RC_DM_NO_ENTITY; RC_DM_NO_MEMORY.
  int dmMapNasVolume(dmNasVolumeInfo_t* out) override;
  // Nothing to release here; 0.
  int dmTerminate() override;

  // The volume's extents in their current (after the first map: logical)
  // order.
  const std::vector<host::DiskExtent>& extents() const { return extents_; }
  // The collected volume's device and Linux mount point ("" when it is not
  // mounted), for the callers that hold and release it.
  const std::string& volumeDevice() const { return device_; }
  const std::string& volumeMountPoint() const { return mountPoint_; }

 private:
  int collect();
  int diskOf(uint32_t number, dmDiskInfo_t** out);
  void serialAndLun(uint32_t number, dmDiskInfo_t* disk);
  int preamble();
  int mapNonStripedVol(uint32_t firstExtent, uint64_t start, uint64_t count, dmExtentMap_t** map);
  int psGetVolumeBlockMap(uint32_t firstExtent, dmExtentMap_t** map);
  int psGetFileBlockMap(uint32_t firstExtent, dmExtentMap_t** map);
  int psCollectUsedBlkInfo(uint32_t gapKb);
  int orderExtents();
  int vdsUpdateVolProp(uint32_t properties);

  std::vector<host::DiskExtent> extents_;
  std::string linuxPath_;     // the entity's Linux path ("" for a unique name)
  std::string device_;        // the volume's device
  std::string mountPoint_;    // where it is mounted ("" when it is not)
  std::string fsTypeName_;    // its file system's Linux name ("" without one)
  uint32_t initialised_ = 0;
};

// The serial in a unit serial number page (80h) or, for a Lodar unit, the
// first NAA logical-unit designator of a device identification page (83h)
// as upper-case hex; "" when there is none or it is not printable.
std::string dmSerialOfPage80(const std::vector<uint8_t>& page);
std::string dmSerialOfPage83(const std::vector<uint8_t>& page);
// The disk type of the product id of standard INQUIRY data.
uint16_t dmDiskTypeOfInquiry(const std::vector<uint8_t>& inquiry);
