// Sparse files: the attribute word's sparse bit from holes, the allocated
// ranges in block 29, the block's checks, and a sparse file restored from
// its stream with its holes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "common/util/mem.h"
#include "fileio/attrib/attrib_extras.h"
#include "fileio/stream/nt_sparse.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "fileio/block_bytes.h"
#include "fileio/stream_files_fixture.h"

namespace {

using qeltest::blockHeader;
using qeltest::blockOf;
using qeltest::bytes;
using qeltest::wide;


class NtSparseTest : public qeltest::StreamFilesTest {
 protected:
  uint32_t VolumeFlags() const override { return 0x8 | 0x40 | 0x80; }
  // 4 KiB of data at 0 and at 1 MiB, the file 1.5 MiB long: two ranges and
  // a hole at the end, on any file system that allocates 4 KiB blocks.
  void MakeSparse(const std::string& name) {
    std::unique_ptr<host::File> f;
    ASSERT_EQ(host::fileSystem().open(Path(name), host::kOpenWrite | host::kOpenCreate, 0644, &f), 0u);
    size_t n = 0;
    ASSERT_EQ(f->pwrite(std::string(4096, 'a').data(), 4096, 0, &n), 0u);
    ASSERT_EQ(f->pwrite(std::string(4096, 'b').data(), 4096, 1048576, &n), 0u);
    ASSERT_EQ(f->truncate(1572864), 0u);
    ASSERT_EQ(f->close(), 0u);
  }
  // The data and hole offsets of a file from 0: where each run starts.
  std::vector<uint64_t> Layout(const std::string& name) {
    std::vector<uint64_t> out;
    std::unique_ptr<host::File> f;
    EXPECT_EQ(host::fileSystem().open(Path(name), host::kOpenRead, 0, &f), 0u);
    const uint64_t size = static_cast<uint64_t>(Stat(name).st_size);
    for (uint64_t at = 0; at < size;) {
      uint64_t data = 0, hole = 0;
      if (f->seek(static_cast<int64_t>(at), host::SeekFrom::kData, &data) != 0) break;
      f->seek(static_cast<int64_t>(data), host::SeekFrom::kHole, &hole);
      out.push_back(data);
      out.push_back(hole);
      at = hole;
    }
    return out;
  }
};

// The two ranges of the file, as the block carries them: version 1 (LE),
// two ranges, (0, 4096) and (1048576, 4096).
const std::string kTwoRanges =
    bytes({0x01, 0x00, 0x02, 0x00, 0x00, 0x00}) +                      // version, n
    bytes({0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0}) +      // offset 0, 4096
    bytes({0x00, 0x00, 0x10, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0});  // 1 MiB, 4096

TEST_F(NtSparseTest, HolesGiveTheSparseBitAndTheRangesBlock) {
  MakeSparse("sparse");
  dir_.write("dense", std::string(10000, 'x'));
  Attrib dense{};
  ASSERT_EQ(fioGetAttrib(Q("dense"), &dense), 0);
  EXPECT_EQ(0u, dense.dep.dwFileAttributes & FILE_ATTR_SPARSE);
  EXPECT_EQ(0u, dense.attrFlags & ATTRIB_FLAG_SPARSE_DATA);

  Attrib attrib{};
  const std::string stream = Backup("sparse", 65536, &attrib);
  EXPECT_NE(0u, attrib.dep.dwFileAttributes & FILE_ATTR_SPARSE);
  EXPECT_NE(0u, attrib.attrFlags & ATTRIB_FLAG_SPARSE_DATA);
  EXPECT_EQ(6u + 32u, attrib.dep.sparseSDBSize);
  EXPECT_EQ(kTwoRanges, blockOf(stream, 29));

  // Restored in pieces of up to 7 bytes and in large random pieces: the same bytes
  // and the same holes.
  for (size_t piece : {size_t{7}, size_t{70000}}) {
    const std::string copy = "copy" + std::to_string(piece);
    ASSERT_EQ(Restore(copy, &attrib, stream, 5, piece), 0) << piece;
    EXPECT_EQ(dir_.read("sparse"), dir_.read(copy));
    EXPECT_EQ(Layout("sparse"), Layout(copy)) << piece;
    EXPECT_LT(Stat(copy).st_blocks * 512, 1048576);
  }
}

// A file that is all hole keeps no range but is restored as a hole.
TEST_F(NtSparseTest, AFileOfOneHoleStaysAHole) {
  dir_.write("hole", "");
  ASSERT_EQ(host::fileSystem().truncate(Path("hole"), 2 * 1048576), 0u);
  Attrib attrib{};
  const std::string stream = Backup("hole", 65536, &attrib);
  EXPECT_EQ(6u, attrib.dep.sparseSDBSize);
  ASSERT_EQ(Restore("copy", &attrib, stream, 3), 0);
  EXPECT_EQ(2 * 1048576, Stat("copy").st_size);
  EXPECT_TRUE(Layout("copy").empty());  // no data anywhere
}

TEST(NtSparseBlockTest, BlocksOfBothVersionsParseAndBadOnesAreRefused) {
  const std::string v2 = bytes({0x02, 0x00, 0x00, 0x00, 0x01}) +  // version 2, n = 1 (BE)
                         bytes({0x00, 0x20, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0});
  const std::string backwards =
      bytes({0x01, 0x00, 0x02, 0x00, 0x00, 0x00}) +
      bytes({0x00, 0x20, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0}) +  // 8192, 16
      bytes({0x00, 0x10, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0});   // 4096: before it
  const std::string overlapping =
      bytes({0x01, 0x00, 0x02, 0x00, 0x00, 0x00}) +
      bytes({0x00, 0x10, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0}) +  // 4096, 4096
      bytes({0x00, 0x18, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0});      // 6144: inside
  const std::string pastTheEnd =
      bytes({0x01, 0x00, 0x01, 0x00, 0x00, 0x00}) +
      bytes({0x00, 0x10, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  struct Case {
    const char* what;
    std::string block;
    int rc;
    uint32_t count;
  } cases[] = {
      {"two ranges, version 1", kTwoRanges, 0, 2},
      {"one range, version 2", v2, 0, 1},
      {"no range", bytes({0x01, 0x00, 0, 0, 0, 0}), 0, 0},
      {"count above the ranges", kTwoRanges.substr(0, 2) + bytes({3, 0, 0, 0}) + kTwoRanges.substr(6), 197, 0},
      {"count below the ranges", kTwoRanges.substr(0, 2) + bytes({1, 0, 0, 0}) + kTwoRanges.substr(6), 197, 0},
      {"a range cut short", kTwoRanges.substr(0, kTwoRanges.size() - 1), 197, 0},
      {"header cut short", bytes({0x01, 0x00, 0x02}), 197, 0},
      {"huge count, no ranges", bytes({0x02, 0xFF, 0xFF, 0xFF, 0xFF}), 197, 0},
      {"version 0", bytes({0x00, 0x00, 0, 0, 0, 0}), 122, 0},
      {"ranges backwards", backwards, 197, 0},
      {"ranges overlapping", overlapping, 197, 0},
      {"range past 2^64", pastTheEnd, 197, 0},
      {"empty", "", 197, 0},
  };
  for (const Case& c : cases) {
    fioAllocRangeList list{};
    EXPECT_EQ(c.rc, fioParseSparseBlock(reinterpret_cast<const uint8_t*>(c.block.data()),
                                        c.block.size(), &list))
        << c.what;
    EXPECT_EQ(c.count, list.count) << c.what;
    if (c.rc == 0 && c.count == 1) {
      EXPECT_EQ(8192u, list.ranges[0].offset);
      EXPECT_EQ(16u, list.ranges[0].length);
    }
    fioFreeAllocRanges(&list);
  }
}

// A missing file has no ranges and no error; a dense one one range.
TEST_F(NtSparseTest, RangeQueryOfMissingAndDenseFiles) {
  uint8_t* ranges = nullptr;
  uint32_t n = 99;
  EXPECT_EQ(0, QueryAllocatedRanges(u"Q:\\missing", &ranges, &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(nullptr, ranges);
  dir_.write("dense", std::string(5000, 'x'));
  EXPECT_EQ(0, QueryAllocatedRanges(u"Q:\\dense", &ranges, &n));
  ASSERT_EQ(16u, n);
  EXPECT_EQ(0u, getU64LE(ranges));
  EXPECT_EQ(5000u, getU64LE(ranges + 8));
  MEM_FREE(ranges);
}

}  // namespace
