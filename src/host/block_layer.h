// The block layer as the disk mapper sees it: which mounted volume holds a
// path, the volume's file system, length and extents on whole disks, the
// disks with their partition tables and SCSI answers, raw reads of volumes
// and disks, the runs of a file (FIEMAP) and the used clusters of a file
// system, and the rewriting of a disk's MBR signature.
//
// Disks are numbered as the mapper's physical drives (block_devices.h says
// how the system's layer numbers them). Volumes are named by their device
// ("/dev/sda1", "/dev/dm-3"). Offsets and lengths are bytes.
//
// Every operation answers 0 or a Win32 error (2 or 3 for something absent,
// 5 when it may not be read, 8 out of memory, 50 for what this machine or
// backend cannot answer). Implementations are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// How the kernel builds a volume from its disks.
enum class VolumeLayout {
  partition,  // one partition of one disk
  linear,     // device-mapper linear targets: one or more concatenated extents
  striped,    // device-mapper striped target
  mirror,     // device-mapper mirror or raid1 target: each extent a full copy
  other,      // anything else (loop of a file, a network or memory device, ...)
};

struct DiskExtent {
  uint32_t diskNumber = 0;
  uint64_t offset = 0;  // on the disk
  uint64_t length = 0;
};

struct VolumeFacts {
  std::string device;       // kernel device of the volume
  std::string fsType;       // libblkid's name ("ext4", "vfat"); "" without a file system
  std::string fsUuid;       // "" when the file system has none
  uint64_t length = 0;      // of the volume
  uint64_t fsSize = 0;      // total size the file system reports; 0 without one
  uint32_t clusterSize = 0; // the file system's block size; 0 when unknown
  VolumeLayout layout = VolumeLayout::other;
  uint32_t stripeBytes = 0; // chunk size of a striped volume
  std::vector<DiskExtent> extents;  // in the kernel's table order
};

struct DiskFacts {
  uint32_t number = 0;
  std::string device;           // "/dev/vda"; "" where the layer has no devices
  uint32_t bytesPerSector = 512;
  uint32_t partitionStyle = 2;  // 0 MBR, 1 GPT, 2 raw
  uint8_t signature[4] = {};    // MBR disk signature, little-endian as on disk
  uint8_t gptGuid[16] = {};     // GPT disk GUID as stored on disk
  uint32_t lun = 0;             // SCSI logical unit number
};

// One run of a file: its byte offset in the file, its byte offset on the
// volume and its length.
struct FileRun {
  uint64_t logical = 0;
  uint64_t physical = 0;
  uint64_t length = 0;
};

class BlockLayer {
 public:
  virtual ~BlockLayer() = default;

  // The mount point holding path (the longest prefix of the mount table)
  // and whether it is a network mount.
  virtual uint32_t mountPointOf(const std::string& path, std::string* mountPoint,
                                bool* remote) = 0;
  // The volume mounted at mountPoint.
  virtual uint32_t volumeAt(const std::string& mountPoint, VolumeFacts* out) = 0;
  // The volume whose file system has uuid, and its mount point ("" when it
  // is not mounted).
  virtual uint32_t volumeByUuid(const std::string& uuid, VolumeFacts* out,
                                std::string* mountPoint) = 0;
  // The type of path below a mount point: *isDir, and the size of a file.
  virtual uint32_t statPath(const std::string& path, bool* isDir, uint64_t* size) = 0;

  // Disk number's facts; 2 when there is no such disk.
  virtual uint32_t diskFacts(uint32_t number, DiskFacts* out) = 0;
  // A SCSI INQUIRY of the disk: the standard data (evpd 0) or the vital
  // product data page (evpd 1), allocation length 192 as the mapper asks.
  // 0 with the data; the SCSI status as an error 1117 (I/O device) when it
  // is not good.
  virtual uint32_t inquiry(uint32_t number, bool evpd, uint8_t page,
                           std::vector<uint8_t>* data) = 0;

  // Reads length bytes at offset of a volume or a disk; 38 at the end.
  virtual uint32_t readVolume(const std::string& device, uint64_t offset, void* buf,
                              size_t length) = 0;
  virtual uint32_t readDisk(uint32_t number, uint64_t offset, void* buf, size_t length) = 0;

  // The runs of a regular file in file order, and its size.
  virtual uint32_t fileRuns(const std::string& path, std::vector<FileRun>* runs,
                            uint64_t* size) = 0;
  // The allocation bitmap of the ext2/3/4 file system on device: bit i (bit 0 of
  // each byte first) says whether cluster firstCluster + i is used; at most
  // count bits, fewer at the end of the file system. *totalClusters is the
  // file system's cluster count.
  virtual uint32_t usedClusters(const std::string& device, uint64_t firstCluster,
                                uint64_t count, std::vector<uint8_t>* bitmap,
                                uint64_t* totalClusters) = 0;

  // Writes the MBR signature of disk number (the bytes as on the disk).
  // 50 when the disk has no MBR table or the layer cannot write one.
  virtual uint32_t setDiskSignature(uint32_t number, const uint8_t signature[4]);
};

// The block layer of the process: the system's, or the one set. The caller
// keeps ownership of a layer it sets; null returns to the system's.
BlockLayer& blockLayer();
void setBlockLayer(BlockLayer* replacement);

// The runs of a file through the kernel's FIEMAP (what the system layer
// answers for fileRuns). 50 when the file system does not offer it.
uint32_t fiemapRuns(const std::string& path, std::vector<FileRun>* runs, uint64_t* size);

}  // namespace host
