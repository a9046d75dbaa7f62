// Block maps of volumes and files, the logical order of a spanned volume's
// extents, and the used-block runs of a volume.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/util/mem.h"
#include "common/util/rc.h"
#include "diskmap/ps_disk_mapper.h"
#include "host/utf.h"

namespace {

// Blocks in this code are 512 bytes, so 4 of them make a comparison of 2048 bytes. Used when the
// used-block runs give no cluster size to compare by.
constexpr uint64_t kCompareUnitBlocks = 4;
// Counts comparisons in a row that fit more than one extent; a clear match sets the count back to
// zero.
constexpr int kMaxAmbiguousPasses = 16;
// Clusters asked for in one bitmap call. At one bit each this is 102400 bytes, which bounds the
// memory used however large the volume is.
constexpr uint64_t kBitmapClusters = 819200;

dmExtentMap_t* newNode() {
  return static_cast<dmExtentMap_t*>(MEM_CALLOC(1, sizeof(dmExtentMap_t)));
}

// Converts 512-byte blocks to the disk's own sectors: 80 blocks on a disk with 4096-byte sectors
// are 10 sectors. Call it again after changing blockCount, or the two counts disagree.
void setSectors(dmExtentMap_t* n) {
  // A missing disk or a sector size below 512 counts as 512, which also keeps the divisor below
  // from becoming zero.
  uint32_t bps = n->disk != nullptr && n->disk->bytesPerSector >= 512 ? n->disk->bytesPerSector : 512;
  n->sectorCount = n->blockCount / (bps / 512);
}

}  // namespace

// Brings the object into the state the mapping needs: volume facts loaded, volume mappable and
// extents in logical order. Each public map call goes through here first, because mapNonStripedVol
// uses volInfo_ and the order of extents_ without testing them.
int PsDiskMapper::preamble() {
  if (volInfo_ == nullptr)
    if (int rc = dmCollectVolumeInfo(0)) return rc;
  if (!volInfo_->mappable) {
    if (volInfo_->fsType == DM_FS_FAT) return RC_DM_FS_NOT_SUPPORTED;
    return volInfo_->mirrors < 2 ? RC_DM_NOT_MAPPABLE : RC_DM_MIRROR_NOT_MAPPABLE;
  }
  if (!extentsOrdered_) {
    // Order matters just for a volume made of several pieces joined end to end. With mirrors the
    // mapping walks a single extent, so there is nothing to sort.
    if (extents_.size() > 1 && volInfo_->mirrors == 1)
      if (int rc = orderExtents()) return rc;
    // Reached only after success, so a failed ordering is tried again on the next call while a
    // finished one is never repeated.
    extentsOrdered_ = 1;
  }
  return RC_OK;
}

// Chooses by entity type: files and directories are mapped through their runs, anything else as a
// whole volume. A null map is let through to those methods, which reject it.
int PsDiskMapper::dmGenerateBlockMap(uint32_t firstExtent, dmExtentMap_t** map) {
  if (map != nullptr) *map = nullptr;
  if (int rc = preamble()) return rc;
  if (entityType_ == DM_ENTITY_FILE || entityType_ == DM_ENTITY_DIRECTORY)
    return psGetFileBlockMap(firstExtent, map);
  return psGetVolumeBlockMap(firstExtent, map);
}

// Maps a range given in logical blocks of the volume. A count of zero is refused because the last
// block is computed as start + count - 1.
int PsDiskMapper::dmGenLogicalExtMap(uint32_t firstExtent, uint64_t start, uint64_t count,
                                     dmExtentMap_t** map) {
  if (count == 0 || map == nullptr) return RC_DM_INVALID_PARM;
  *map = nullptr;
  if (int rc = preamble()) return rc;
  return mapNonStripedVol(firstExtent, start, count, map);
}

int PsDiskMapper::psGetVolumeBlockMap(uint32_t firstExtent, dmExtentMap_t** map) {
  if (map == nullptr) return RC_DM_INVALID_PARM;
  *map = nullptr;
  return mapNonStripedVol(firstExtent, 0, volInfo_->volumeBlocks, map);
}

// Walks the extents in logical order and cuts out the part of each that overlaps the range. With
// extents of 100 and 50 blocks, start 90 and count 20, the last block is 109: the first node gets
// blocks 90 to 99, the second 100 to 109, each with its own disk position. A range that runs past
// the last extent gives a shorter map, not an error.
int PsDiskMapper::mapNonStripedVol(uint32_t firstExtent, uint64_t start, uint64_t count,
                                   dmExtentMap_t** map) {
  *map = nullptr;
  // Extents are numbered from 1; zero would wrap around in the subtraction below.
  if (firstExtent == 0) return RC_DM_INVALID_PARM;
  const uint64_t last = start + count - 1;
  size_t walk = volInfo_->mirrors >= 2 ? 1 : extents_.size();
  dmExtentMap_t* head = nullptr;
  dmExtentMap_t** tail = &head;
  // Logical block at which the current extent begins, counted from the first extent walked.
  uint64_t pos = 0;
  for (size_t i = firstExtent - 1; i < walk && pos <= last; ++i) {
    const host::DiskExtent& x = extents_[i];
    dmDiskInfo_t* disk = findDisk(volInfo_->disks, x.diskNumber);
    if (disk == nullptr) {
      dmFreeExtentMap(head);
      return RC_DM_DISK_NOT_FOUND;
    }
    uint64_t diskStart = x.offset / 512;
    uint64_t len = x.length / 512;
    uint64_t end = pos + len;  // one past the extent's last logical block
    if (end > start) {
      dmExtentMap_t* n = newNode();
      if (n == nullptr) {
        dmFreeExtentMap(head);
        return RC_DM_NO_MEMORY;
      }
      n->logicalStart = start > pos ? start : pos;
      // last is inclusive while end is not, hence the + 1.
      uint64_t stop = last < end ? last + 1 : end;
      n->blockCount = stop - n->logicalStart;
      n->physicalStart = n->logicalStart - pos + diskStart;
      n->disk = disk;
      setSectors(n);
      *tail = n;
      tail = &n->next;
    }
    pos = end;
  }
  // No extent overlapped the range, so there is nothing to return.
  if (head == nullptr) return RC_DM_INVALID_PARM;
  *map = head;
  return RC_OK;
}

// Translates a file to disk blocks in two stages: the host gives the file's runs as byte positions
// in the volume, and mapNonStripedVol turns each into disk positions. The parts are joined in file
// order, then the last one is cut to the file's size.
int PsDiskMapper::psGetFileBlockMap(uint32_t firstExtent, dmExtentMap_t** map) {
  if (map == nullptr) return RC_DM_INVALID_PARM;
  *map = nullptr;
  std::vector<host::FileRun> runs;
  uint64_t size = 0;
  if (uint32_t e = host::blockLayer().fileRuns(linuxPath_, &runs, &size)) {
    char msg[1400];
    std::snprintf(msg, sizeof msg, "ANS13402E %s: FIEMAP failed: error %u", linuxPath_.c_str(), e);
    setLastError(static_cast<uint32_t>(dmTranslateWin32Error(e)), msg);
    return dmTranslateWin32Error(e);
  }
  const uint64_t cluster = volInfo_->clusterSize;
  const uint64_t bpc = cluster / 512;
  dmExtentMap_t* head = nullptr;
  dmExtentMap_t** tail = &head;
  dmExtentMap_t* lastNode = nullptr;
  for (const host::FileRun& r : runs) {
    uint64_t lcn = r.physical / cluster;
    // A run that ends inside a cluster is rounded up to the whole cluster; the excess at the end
    // of the file is taken off after the loop.
    uint64_t clusters = (r.length + cluster - 1) / cluster;
    dmExtentMap_t* part = nullptr;
    if (int rc = mapNonStripedVol(firstExtent, lcn * bpc, clusters * bpc, &part)) {
      dmFreeExtentMap(head);
      return rc;
    }
    *tail = part;
    // A run can cross from one extent to the next and so give several nodes; the tail has to move
    // past all of them.
    for (dmExtentMap_t* n = part; n != nullptr; n = n->next) {
      lastNode = n;
      tail = &n->next;
    }
  }
  // Takes off the whole blocks behind the end of the file. For 10000 bytes in 4096-byte clusters,
  // 2288 bytes are unused, which is 4 blocks: 24 mapped blocks become 20, the count that the check
  // below expects.
  if (lastNode != nullptr && size % cluster != 0) {
    lastNode->blockCount -= (cluster - size % cluster) / 512;
    setSectors(lastNode);
  }
  *map = head;
  uint64_t total = 0;
  for (dmExtentMap_t* n = head; n != nullptr; n = n->next) total += n->blockCount;
  // Compares with the size rounded up to blocks. On a mismatch the chain is already in *map and
  // remains the caller's to free.
  if (total != (size + 511) / 512) {
    setLastError(RC_DM_SYSTEM_CALL,
                 "psGetFileBlockMap: ERROR: Total length of all mapped extents and the file "
                 "size do not match!");
    return RC_DM_SYSTEM_CALL;
  }
  return RC_OK;
}

int PsDiskMapper::dmCollectUsedBlkInfo(uint32_t gapKb) {
  if (volInfo_ == nullptr)
    if (int rc = dmCollectVolumeInfo(0)) return rc;
  return psCollectUsedBlkInfo(gapKb);
}

// Reads the cluster bitmap in chunks and joins used clusters into runs, bridging free gaps
// according to gapKb. With 8-block clusters and a gap of 4 KB, one free cluster is bridged and a
// second one ends the run. A gap of 0 never ends a run, so the result is one run from the first
// used cluster to the last.
int PsDiskMapper::psCollectUsedBlkInfo(uint32_t gapKb) {
  if (volInfo_->fsType != DM_FS_NTFS) return RC_DM_FS_NOT_SUPPORTED;
  const uint64_t b = volInfo_->clusterSize / 512;
  const uint64_t g = static_cast<uint64_t>(gapKb) * 1024 / 512;
  dmFreeUsedRuns(usedRuns_);
  usedRuns_ = nullptr;
  dmUsedBlockRun_t** tail = &usedRuns_;
  // The run being extended, or null between runs. Together with pending it lives outside the chunk
  // loop, so a run may continue from one chunk into the next.
  dmUsedBlockRun_t* open = nullptr;
  uint64_t pending = 0;
  uint64_t lcn = 0;
  const uint64_t volumeClusters = b != 0 ? volInfo_->volumeBlocks / b : 0;
  for (;;) {
    std::vector<uint8_t> bitmap;
    uint64_t total = 0;
    uint32_t e = host::blockLayer().usedClusters(device_, lcn, kBitmapClusters, &bitmap, &total);
    if (e != 0) {
      char msg[256];
      std::snprintf(msg, sizeof msg, "ANS13402E %s: reading the cluster bitmap failed: error %u",
                    device_.c_str(), e);
      setLastErrorText(msg);
      dmFreeUsedRuns(usedRuns_);
      usedRuns_ = nullptr;
      return dmTranslateWin32Error(e);
    }
    // Limited in turn by what is left of the volume, by the chunk asked for and by the bytes
    // really returned, so the bitmap is never read past its end.
    uint64_t bits = total > lcn ? total - lcn : 0;
    if (bits > kBitmapClusters) bits = kBitmapClusters;
    if (bits > bitmap.size() * 8) bits = bitmap.size() * 8;
    for (uint64_t i = 0; i < bits; ++i) {
      // Whole bytes that change nothing but the open run's length: free
      // clusters with no run open, used ones with no gap pending.
      while (i % 8 == 0 && i + 8 <= bits) {
        uint8_t byte = bitmap[i / 8];
        if (byte == 0 && open == nullptr) {
          i += 8;
        } else if (byte == 0xff && open != nullptr && pending == 0) {
          open->blockCount += 8 * b;
          i += 8;
        } else {
          break;
        }
      }
      // The byte loop above may have used up the chunk.
      if (i >= bits) break;
      // The lowest bit of a byte stands for the first cluster.
      bool used = (bitmap[i / 8] >> (i % 8)) & 1;
      if (used) {
        if (open == nullptr) {
          open = static_cast<dmUsedBlockRun_t*>(MEM_CALLOC(1, sizeof(dmUsedBlockRun_t)));
          if (open == nullptr) {
            dmFreeUsedRuns(usedRuns_);
            usedRuns_ = nullptr;
            return RC_DM_NO_MEMORY;
          }
          open->startBlock = (lcn + i) * b;
          *tail = open;
          tail = &open->next;
        }
        // The gap counts toward the run only once a used cluster follows it, so a run never ends
        // in free space.
        open->blockCount += b + pending;
        pending = 0;
      } else if (open != nullptr) {
        if (g == 0 || pending < g) {
          pending += b;
        } else {
          open = nullptr;
          pending = 0;
        }
      }
    }
    lcn += bits;
    // Zero bits means no progress, and without this test the same position would be read forever.
    if (bits == 0 || lcn >= total || lcn >= volumeClusters) break;
  }
  // With no used cluster found, one run covers the whole volume; its start block is 0 from the
  // zeroed memory. A successful call therefore always leaves at least one run.
  if (usedRuns_ == nullptr) {
    usedRuns_ = static_cast<dmUsedBlockRun_t*>(MEM_CALLOC(1, sizeof(dmUsedBlockRun_t)));
    if (usedRuns_ == nullptr) return RC_DM_NO_MEMORY;
    usedRuns_->blockCount = volInfo_->volumeBlocks;
  }
  return RC_OK;
}

// Finds the logical order of the extents of a spanned volume by comparing
// the volume's data, one compare unit at a time, with each unplaced
// extent's data at the same offset into its segment.
int PsDiskMapper::orderExtents() {
  host::BlockLayer& bl = host::blockLayer();
  struct Probe {
    size_t index;
    uint64_t length;   // blocks
    uint64_t offset;   // compare offset in blocks
    bool placed;
  };
  std::vector<Probe> probes;
  for (size_t i = 0; i < extents_.size(); ++i) {
    if (findDisk(volInfo_->disks, extents_[i].diskNumber) == nullptr) return RC_DM_DISK_NOT_FOUND;
    probes.push_back({i, extents_[i].length / 512, 0, false});
  }
  uint64_t unit = kCompareUnitBlocks;
  uint64_t pos = 0;
  bool useRuns = false;
  // On NTFS the comparison starts in used clusters, as free ones may hold the same bytes on
  // several disks. A failed collection is tolerated: without runs the comparison starts at block 0
  // with the default unit.
  if (volInfo_->fsType == DM_FS_NTFS) {
    if (usedRuns_ == nullptr) psCollectUsedBlkInfo(0);
    if (usedRuns_ != nullptr) {
      unit = volInfo_->clusterSize / 512;
      pos = usedRuns_->startBlock;
      useRuns = true;
    }
  }
  if (unit == 0) unit = kCompareUnitBlocks;
  std::vector<uint8_t> volBuf(unit * 512), diskBuf(unit * 512);
  std::vector<host::DiskExtent> ordered;
  // Logical block where the extent now sought begins. Compare offsets are counted from here.
  uint64_t segment = 0;
  int ambiguous = 0;
  const uint64_t blocks = volInfo_->volumeBlocks;
  while (blocks >= unit && pos < blocks - unit) {
    std::memset(volBuf.data(), 0, volBuf.size());
    if (uint32_t e = bl.readVolume(device_, pos * 512, volBuf.data(), volBuf.size())) {
      (void)e;
      setLastErrorText("ANS13404E the volume could not be read");
      return RC_DM_EXTENT_ORDER;
    }
    Probe* match = nullptr;
    int matches = 0;
    for (Probe& p : probes) {
      if (p.placed) continue;
      if (p.length < unit || p.offset > p.length - unit) break;
      p.offset = pos - segment;
      // An extent that ends before this offset cannot hold the data and is no candidate.
      if (p.offset + unit > p.length) continue;
      const host::DiskExtent& x = extents_[p.index];
      if (bl.readDisk(x.diskNumber, x.offset + p.offset * 512, diskBuf.data(), diskBuf.size())) {
        setLastErrorText("ANS13404E a disk could not be read");
        return RC_DM_EXTENT_ORDER;
      }
      p.offset += unit;
      if (std::memcmp(volBuf.data(), diskBuf.data(), diskBuf.size()) == 0) {
        ++matches;
        if (match == nullptr) match = &p;
      }
    }
    pos += unit;
    // One extent fits, so it is the next in order. If it has 500 blocks and was the first, the
    // next segment begins at logical block 500 and comparing goes on from there.
    if (matches == 1) {
      ordered.push_back(extents_[match->index]);
      match->placed = true;
      segment += match->length;
      pos = segment;
      // Jumps to the first used run that starts in the rest of the volume; if there is none, the
      // segment's own start is used.
      if (useRuns) {
        for (dmUsedBlockRun_t* r = usedRuns_; r != nullptr; r = r->next)
          if (r->startBlock >= segment) {
            pos = r->startBlock;
            break;
          }
      }
      // The offsets belonged to the finished segment, so the remaining extents start again at
      // zero.
      for (Probe& p : probes)
        if (!p.placed) p.offset = 0;
      ambiguous = 0;
      if (ordered.size() == extents_.size()) break;
    } else if (matches == 0) {
      return RC_DM_EXTENT_ORDER;
    } else if (++ambiguous >= kMaxAmbiguousPasses) {
      return RC_DM_EXTENT_ORDER;
    }
  }
  // The volume ended before each extent had a place. The extents are replaced only after this
  // test, so a failure leaves their former order.
  if (ordered.size() != extents_.size()) return RC_DM_EXTENT_ORDER;
  extents_ = ordered;
  return RC_OK;
}
