// ext2/3/4 block bitmaps through libext2fs.
#include "host/ext_bitmap.h"

#include <ext2fs/ext2fs.h>

#include <string>
#include <vector>

#include "host/win_error.h"

namespace host {
namespace {

uint32_t extError(errcode_t err) {
  if (err > 0 && err < 4096) return win32FromErrno(static_cast<int>(err));
  if (err == EXT2_ET_BAD_MAGIC || err == EXT2_ET_SB_CSUM_INVALID) return kErrNotSupported;
  if (err == EXT2_ET_NO_MEMORY) return kErrNotEnoughMemory;
  return kErrFileCorrupt;
}

struct OpenFs {
  ext2_filsys fs = nullptr;
  ~OpenFs() {
    if (fs != nullptr) ext2fs_close_free(&fs);
  }
  errcode_t open(const std::string& device) {
    return ext2fs_open2(device.c_str(), nullptr, EXT2_FLAG_64BITS | EXT2_FLAG_SOFTSUPP_FEATURES,
                        0, 0, unix_io_manager, &fs);
  }
};

}  // namespace

uint32_t extFsFacts(const std::string& device, uint64_t* size, uint32_t* clusterSize) {
  OpenFs f;
  if (errcode_t err = f.open(device)) return extError(err);
  *size = ext2fs_blocks_count(f.fs->super) * static_cast<uint64_t>(f.fs->blocksize);
  *clusterSize = static_cast<uint32_t>(EXT2_CLUSTER_SIZE(f.fs->super));
  return 0;
}

namespace {

// A scan of the bitmap in consecutive stretches reads it once: the file
// system stays open on the scanning thread from one stretch to the next,
// and is read afresh by any call that does not go on where the last one
// ended (a new scan starts at cluster 0).
struct Scan {
  std::string device;
  uint64_t next = 0;
  OpenFs f;
  void drop() {
    if (f.fs != nullptr) ext2fs_close_free(&f.fs);
    device.clear();
  }
};
thread_local Scan t_scan;

}  // namespace

uint32_t extUsedClusters(const std::string& device, uint64_t first, uint64_t count,
                         std::vector<uint8_t>* bitmap, uint64_t* totalClusters) {
  bitmap->clear();
  Scan& scan = t_scan;
  if (scan.f.fs == nullptr || scan.device != device || first == 0 || first != scan.next) {
    scan.drop();
    if (errcode_t err = scan.f.open(device)) return extError(err);
    if (errcode_t err = ext2fs_read_block_bitmap(scan.f.fs)) {
      scan.drop();
      return extError(err);
    }
    scan.device = device;
  }
  ext2_filsys fs = scan.f.fs;
  const unsigned ratioBits = static_cast<unsigned>(fs->cluster_ratio_bits);
  const uint64_t blocks = ext2fs_blocks_count(fs->super);
  const uint64_t clusters = (blocks + (uint64_t{1} << ratioBits) - 1) >> ratioBits;
  *totalClusters = clusters;
  if (first >= clusters) {
    scan.drop();
    return 0;
  }
  if (count > clusters - first) count = clusters - first;
  scan.next = first + count;
  uint32_t rc = 0;
  bitmap->assign((count + 7) / 8, 0);
  const uint64_t firstData = fs->super->s_first_data_block;
  uint64_t i = 0;
  // Clusters before the first data block are outside the bitmap: in use.
  for (; i < count && ((first + i) << ratioBits) < firstData; ++i)
    (*bitmap)[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  if (i < count && ratioBits == 0) {
    // Whole bytes come out of the library in the same bit order, from a
    // start a multiple of 8 past the bitmap's own start (the first data
    // block): a start between is not to be trusted.
    const uint64_t from = first + i, shift = (from - firstData) % 8, aligned = from - shift;
    if (shift == 0 && i % 8 == 0) {
      errcode_t err = ext2fs_get_block_bitmap_range2(
          fs->block_map, from, static_cast<unsigned>(count - i), bitmap->data() + i / 8);
      if (err) rc = extError(err);
    } else {
      std::vector<uint8_t> raw((count - i + shift + 7) / 8 + 1, 0);
      errcode_t err = ext2fs_get_block_bitmap_range2(
          fs->block_map, aligned, static_cast<unsigned>(count - i + shift), raw.data());
      if (err) rc = extError(err);
      for (uint64_t k = 0; rc == 0 && i < count; ++i, ++k) {
        uint64_t b = k + shift;
        if ((raw[b / 8] >> (b % 8)) & 1) (*bitmap)[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
      }
    }
    // Bits past count in the last byte are the library's: not ours to give.
    if (rc == 0 && count % 8 != 0) bitmap->back() &= static_cast<uint8_t>((1u << (count % 8)) - 1);
  } else {
    for (; i < count; ++i)
      if (ext2fs_test_block_bitmap2(fs->block_map, (first + i) << ratioBits))
        (*bitmap)[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  if (rc != 0 || scan.next >= clusters) scan.drop();
  return rc;
}

}  // namespace host
