// A block layer over image files, described by a small text, so the disk
// mapper can be tested without devices or privileges.
//
//   disk <n> size=<bytes> [sector=512] [style=mbr|gpt|raw] [sig=<8 hex>]
//        [lun=<n>] [product=<text>] [serial=<text>] [page83=<hex>]
//   volume <device> [mount=<dir>] [layout=partition|linear|striped|mirror|other]
//        [fs=<type>] [uuid=<text>] [cluster=<bytes>] [fssize=<bytes>] [length=<bytes>]
//        [stripe=<bytes>] extents=<disk>:<offset>:<length>[,...] [report=<i>,<j>,...]
//        [used=<a>-<b>,<c>,...]
//   remote <dir>                      a network mount
//   file <path> size=<bytes> runs=<logical>:<physical>:<length>[,...]
//   dir <path>
//   fail <operation> <win32 error>    the operation answers the error
//   fail diskFacts:<n> <win32 error>  only for disk n
//
// Each disk is an image file <dir>/disk<n>.img of its size (sparse). A
// volume's data is its extents in the order given, read from the images;
// report= lists the order (0-based) in which the extents are reported.
// used= lists the used clusters. Offsets and lengths accept K, M and G.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/block_layer.h"

namespace qeltest {

class FakeBlockLayer final : public host::BlockLayer {
 public:
  // Parses text and creates the disk images under dir; a bad line fails the
  // calling test.
  FakeBlockLayer(const std::string& dir, const std::string& text);

  // Writes bytes into disk n's image at offset, or into a volume at its
  // logical offset (through its extents).
  void writeDisk(uint32_t n, uint64_t offset, const std::string& bytes);
  void writeVolume(const std::string& device, uint64_t offset, const std::string& bytes);
  std::string diskImage(uint32_t n) const;

  uint32_t mountPointOf(const std::string& path, std::string* mountPoint, bool* remote) override;
  uint32_t volumeAt(const std::string& mountPoint, host::VolumeFacts* out) override;
  uint32_t volumeByUuid(const std::string& uuid, host::VolumeFacts* out,
                        std::string* mountPoint) override;
  uint32_t statPath(const std::string& path, bool* isDir, uint64_t* size) override;
  uint32_t diskFacts(uint32_t number, host::DiskFacts* out) override;
  uint32_t inquiry(uint32_t number, bool evpd, uint8_t page, std::vector<uint8_t>* data) override;
  uint32_t readVolume(const std::string& device, uint64_t offset, void* buf,
                      size_t length) override;
  uint32_t readDisk(uint32_t number, uint64_t offset, void* buf, size_t length) override;
  uint32_t fileRuns(const std::string& path, std::vector<host::FileRun>* runs,
                    uint64_t* size) override;
  uint32_t usedClusters(const std::string& device, uint64_t firstCluster, uint64_t count,
                        std::vector<uint8_t>* bitmap, uint64_t* totalClusters) override;
  // Changes the disk's facts and writes the bytes at 440 of its image.
  uint32_t setDiskSignature(uint32_t number, const uint8_t signature[4]) override;

 private:
  struct Disk {
    host::DiskFacts facts;
    uint64_t size = 0;
    std::string product, serial;
    std::vector<uint8_t> page83;
  };
  struct Volume {
    host::VolumeFacts facts;       // extents in reported order
    std::vector<host::DiskExtent> logical;  // extents in data order
    std::string mount;
    std::vector<bool> used;
  };
  struct File {
    bool isDir = false;
    uint64_t size = 0;
    std::vector<host::FileRun> runs;
  };
  uint32_t failure(const char* op) const;
  const Volume* volumeOfDevice(const std::string& device) const;

  std::string dir_;
  std::map<uint32_t, Disk> disks_;
  std::vector<Volume> volumes_;
  std::vector<std::string> remotes_;
  std::map<std::string, File> files_;
  std::map<std::string, uint32_t> failures_;
};

// Sets the process's block layer for the object's lifetime.
class ScopedBlockLayer {
 public:
  explicit ScopedBlockLayer(host::BlockLayer* layer) { host::setBlockLayer(layer); }
  ~ScopedBlockLayer() { host::setBlockLayer(nullptr); }
};

}  // namespace qeltest
