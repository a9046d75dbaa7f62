// ext2/3/4 block bitmaps through libext2fs.
#include "host/ext_bitmap.h"

#include <ext2fs/ext2fs.h>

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

uint32_t extUsedClusters(const std::string& device, uint64_t first, uint64_t count,
                         std::vector<uint8_t>* bitmap, uint64_t* totalClusters) {
  bitmap->clear();
  OpenFs f;
  if (errcode_t err = f.open(device)) return extError(err);
  if (errcode_t err = ext2fs_read_block_bitmap(f.fs)) return extError(err);
  const unsigned ratioBits = static_cast<unsigned>(f.fs->cluster_ratio_bits);
  const uint64_t blocks = ext2fs_blocks_count(f.fs->super);
  const uint64_t clusters = (blocks + (uint64_t{1} << ratioBits) - 1) >> ratioBits;
  *totalClusters = clusters;
  if (first >= clusters) return 0;
  if (count > clusters - first) count = clusters - first;
  bitmap->assign((count + 7) / 8, 0);
  const uint64_t firstData = f.fs->super->s_first_data_block;
  uint64_t i = 0;
  // Clusters before the first data block are outside the bitmap: in use.
  for (; i < count && ((first + i) << ratioBits) < firstData; ++i)
    (*bitmap)[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  if (i == count) return 0;
  if (ratioBits == 0 && first + i - (first + i) % 8 >= firstData) {
    // Whole bytes come out of the library in the same bit order, from a
    // start on a multiple of 8 (an unaligned start is not to be trusted).
    const uint64_t from = first + i, aligned = from - from % 8, shift = from % 8;
    std::vector<uint8_t> raw((count - i + shift + 7) / 8 + 1, 0);
    errcode_t err = ext2fs_get_block_bitmap_range2(f.fs->block_map, aligned,
                                                   static_cast<unsigned>(count - i + shift),
                                                   raw.data());
    if (err) return extError(err);
    for (uint64_t k = 0; i < count; ++i, ++k) {
      uint64_t b = k + shift;
      if ((raw[b / 8] >> (b % 8)) & 1) (*bitmap)[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    return 0;
  }
  for (; i < count; ++i)
    if (ext2fs_test_block_bitmap2(f.fs->block_map, (first + i) << ratioBits))
      (*bitmap)[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  return 0;
}

}  // namespace host
