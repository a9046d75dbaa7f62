// The disk mapper: for one entity (a drive letter, a mount point, a unique
// volume name, a file or directory, or an administrative share of this
// machine) which volume holds it, its file system and size, the disks and
// extents beneath it with their LUNs and serials, whether it can be mapped
// block by block, and its block maps.
//
// DiskMapper holds the platform-independent state and a default body for
// each operation (RC_DM_NOT_IMPLEMENTED); PsDiskMapper (ps_disk_mapper.h)
// answers over the host's block layer. A mapper serves one task at a time
// (dmSetEntityName starts one) and one thread; it holds no lock.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

class ClientUtil;

// Entity types.
enum : uint32_t {
  DM_ENTITY_UNKNOWN = 0,
  DM_ENTITY_FILE = 2,
  DM_ENTITY_DIRECTORY = 3,
  DM_ENTITY_RAW_VOLUME = 4,
  DM_ENTITY_VOLUME = 5,
};

// File-system types. Linux file systems are given the code of the kind
// they stand in for: ext2/3/4 (a cluster bitmap and file runs, like NTFS)
// 27, the FAT family 20, HPFS 21; any other -1 (unknown).
enum : int32_t {
  DM_FS_UNKNOWN = -1,
  DM_FS_FAT = 20,
  DM_FS_HPFS = 21,
  DM_FS_NTFS = 27,
};

// Disk types by the first four characters of the INQUIRY product id.
enum : uint16_t {
  DM_DISK_OTHER = 0,
  DM_DISK_ESS = 2,
  DM_DISK_LODAR = 3,
  DM_DISK_PELLMARK = 5,
  DM_DISK_HOLMARK = 6,
  DM_DISK_TAMREL = 9,
};

struct dmDiskInfo_t {
  qsChar name[64];                 // "Harddisk<n>"
  qsChar clusterResourceName[64];  // "" unless a cluster disk
  uint32_t partitionStyle;         // 0 MBR, 1 GPT, 2 raw
  uint8_t signature[4];            // MBR signature
  qsChar diskId[50];               // GPT disk GUID "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
  qsChar serial[128];              // LUN serial, "" when unknown
  uint16_t diskType;
  uint64_t diskNumber;
  uint32_t bytesPerSector;
  uint32_t lun;
  dmDiskInfo_t* next;
};

struct dmVolumeInfo_t {
  qsChar* uniqueVolumeName;   // "\\?\Volume{<file-system UUID>}"
  qsChar* kernelDeviceName;   // "/dev/sda1"
  qsChar* pathName;           // "D:" or the mount point
  int32_t fsType;
  uint64_t fsSize;
  uint32_t clusterSize;
  uint64_t volumeBlocks;      // 512-byte blocks
  uint32_t mirrors;
  uint32_t stripes;
  uint32_t stripeBlocks;
  uint32_t diskCount;
  dmDiskInfo_t* disks;        // owned, in the order of the extents
  uint32_t striped;
  uint32_t noFileSystem;
  uint32_t mappable;
};

struct dmExtentMap_t {
  uint64_t logicalStart;      // 512-byte blocks from the start of the volume
  uint64_t physicalStart;     // 512-byte blocks from the start of the disk
  uint64_t blockCount;
  uint64_t sectorCount;       // in the disk's sectors
  dmDiskInfo_t* disk;         // in the volume's chain, not owned
  dmExtentMap_t* next;
};

struct dmUsedBlockRun_t {
  uint64_t startBlock;
  uint64_t blockCount;
  dmUsedBlockRun_t* next;
};

// The network share behind an entity. The texts are the receiver's
// (tracked allocator; dmFreeNasVolumeInfo frees them).
struct dmNasVolumeInfo_t {
  qsChar* firstText;        // left null
  qsChar* exportPath;       // the share name, lower case
  qsChar* entityName;
  qsChar* mountOptions;     // left null
  qsChar* filerName;        // the host, lower case
  qsChar* remoteSharePath;  // the share's path on the host, or the share name
  uint32_t volumeType;      // DM_VOLUME_NETWORK_SHARE
  uint32_t shareLookupError;
};
constexpr uint32_t DM_VOLUME_NETWORK_SHARE = 45;
void dmFreeNasVolumeInfo(dmNasVolumeInfo_t* info);

struct dmLastError {
  uint32_t rc;
  qsChar* text;  // kDmErrorTextChars characters
};

constexpr int kDmEntityChars = 1024;
constexpr int kDmErrorTextChars = 8960;

// Frees a chain of extent maps, disks or used runs (null accepted).
void dmFreeExtentMap(dmExtentMap_t* map);
void dmFreeDiskChain(dmDiskInfo_t* disks);
void dmFreeUsedRuns(dmUsedBlockRun_t* runs);
// 0 for 0, RC_DM_NOT_FOUND for 2 and 3, RC_DM_NO_MEMORY for 8, else
// RC_DM_SYSTEM_CALL.
int dmTranslateWin32Error(uint32_t error);
// The first disk of the chain with the number, or null.
dmDiskInfo_t* findDisk(dmDiskInfo_t* chain, uint64_t diskNumber);

class DiskMapper {
 public:
  // cu is the platform layer (not owned); without one every operation
  // answers RC_DM_NO_PLATFORM.
  explicit DiskMapper(ClientUtil* cu);
  virtual ~DiskMapper();
  DiskMapper(const DiskMapper&) = delete;
  DiskMapper& operator=(const DiskMapper&) = delete;

  virtual int dmCheckPltfrmInit() = 0;
  virtual int dmCollectVolumeInfo(uint32_t);
  virtual int dmGenerateBlockMap(uint32_t firstExtent, dmExtentMap_t** map);
  virtual int dmCollectUsedBlkInfo(uint32_t gapKb);
  virtual int dmGenLogicalExtMap(uint32_t firstExtent, uint64_t start, uint64_t count,
                                 dmExtentMap_t** map);
  virtual int dmGetDiskInfo(dmDiskInfo_t** disks);
  virtual int dmGetDisksInSystem(dmDiskInfo_t** disks);
  virtual int dmConfigureDisks(dmDiskInfo_t* disks, uint32_t detectNew);
  virtual int dmResetSnapFlag(dmDiskInfo_t* disks);
  virtual int dmReserved1(void*, void*);
  virtual int dmRemoteMount(const qsChar* remote, const qsChar* name1, const qsChar* name2,
                            const qsChar* local, uint32_t);
  virtual int dmMount(const qsChar* fsName, uint32_t);
  virtual int dmUnmount(const qsChar* fsName);
  virtual int dmRemoteUnmount(const qsChar* fsName, const qsChar* localDrive);
  virtual int dmDoInstantRestore();
  virtual int dmUpdateVolProp(uint32_t properties);
  virtual dmLastError* dmGetLastError();
  virtual int dmMapNasVolume(dmNasVolumeInfo_t* out);
  virtual int dmTerminate();

  // Starts a task on name (at most kDmEntityChars - 1 characters, else
  // RC_DM_INVALID_PARM) with the stripe size in KB.
  int dmSetEntityName(const qsChar* name, uint32_t stripeKb);
  // The volume record (owned by the mapper until the next task).
  int dmGetVolConfig(dmVolumeInfo_t** info, uint32_t);
  // Clears the last error; RC_DM_NO_PLATFORM without a platform layer,
  // else dmCheckPltfrmInit's answer.
  int dmCheckInit();

  uint32_t entityType() const { return entityType_; }
  uint64_t fileSize() const { return fileSize_; }
  const dmUsedBlockRun_t* usedBlockRuns() const { return usedRuns_; }

 protected:
  // Sets the last error's code and text (UTF-8 text, cut to fit).
  void setLastError(uint32_t rc, const char* text);
  void setLastErrorText(const char* text);

  qsChar entityName_[kDmEntityChars] = {};
  uint32_t entityType_ = DM_ENTITY_UNKNOWN;
  ClientUtil* cu_;
  dmVolumeInfo_t* volInfo_ = nullptr;
  dmDiskInfo_t* systemDisks_ = nullptr;
  uint32_t stripeKb_ = 0;
  uint32_t extentsOrdered_ = 0;
  uint64_t fileSize_ = 0;
  dmUsedBlockRun_t* usedRuns_ = nullptr;
  dmLastError lastError_{};
};

// Frees a volume record with its strings and disks (null accepted).
void dmFreeVolumeInfo(dmVolumeInfo_t* info);
