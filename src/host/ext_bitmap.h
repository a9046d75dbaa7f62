// The block bitmap of an ext2, ext3 or ext4 file system, read with
// libext2fs from its device or image, mounted or not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The file system's size in bytes and its cluster size (the block size
// unless the file system allocates in clusters of several blocks).
uint32_t extFsFacts(const std::string& device, uint64_t* size, uint32_t* clusterSize);

// Bit i of *bitmap (bit 0 of each byte first) says whether cluster
// first + i is in use, for at most count clusters and none past the end;
// clusters before the file system's first data block count as used.
// *totalClusters is the file system's cluster count. 50 for a device with
// no ext file system; 1392 for one that cannot be read as such.
uint32_t extUsedClusters(const std::string& device, uint64_t first, uint64_t count,
                         std::vector<uint8_t>* bitmap, uint64_t* totalClusters);

}  // namespace host
