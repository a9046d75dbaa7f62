// Rebuilding files from a base and a delta: deltas worked out by hand
// (every failure of a damaged or hostile delta as one table, the output
// written before it and the target's time and attributes kept), the
// window moving over sparse bases larger than it, a full disk, an
// encrypted target, the template copy and the stub fill; random deltas
// against a plain applier, through short writes and a disk that fills.
#include "cache/subfile/delta_rebuild.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cache/subfile/delta_format.h"
#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/drive_fixture.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/file_system.h"
#include "platform/uc_file.h"
#include "support/faulty_file_system.h"

namespace {

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

constexpr int64_t kMtimeNs = 1262304000LL * 1000000000LL;  // 2010-01-01
constexpr uint32_t kAttributes = FILE_ATTR_HIDDEN | FILE_ATTR_ARCHIVE;

class DeltaRebuildTest : public qeltest::DriveQTest {
 protected:
  void SetUp() override {
    DriveQTest::SetUp();
    ASSERT_EQ(FioSetFsType(Spec(u"\\", u""), 27, 0x8), 0);
  }
  void TearDown() override {
    TF_DELTARECONMAPSIZE = {};
    DriveQTest::TearDown();
  }
  // The restored delta object: some data, the file's time and attributes.
  void MakeTarget(const std::string& name = "target") {
    dir_.write(name, "stale delta stream");
    ASSERT_EQ(host::fileSystem().setTimes(Path(name), kMtimeNs, kMtimeNs, true), 0u);
    std::u16string w = u"Q:\\" + std::u16string(name.begin(), name.end());
    ASSERT_NE(uc_SetFileAttributes(w.c_str(), kAttributes, nullptr), 0);
  }
  int Rebuild(uint64_t* written) {
    return dcReconstruct(u"Q:\\base", u"Q:\\delta", u"Q:\\target", written);
  }
  void ExpectTargetKeptItsMeta() {
    struct stat st;
    ASSERT_EQ(stat(Path("target").c_str(), &st), 0);
    EXPECT_EQ(int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec, kMtimeNs);
    uint32_t err = 0;
    EXPECT_EQ(uc_GetFileAttributes(u"Q:\\target", &err) & (FILE_ATTR_HIDDEN | FILE_ATTR_ARCHIVE),
              kAttributes);
  }
};

struct RebuildCase {
  const char* what;
  std::string delta;
  int rc;
  std::string out;  // the target afterwards
};

TEST_F(DeltaRebuildTest, RecordsAndDamagedDeltasAsOneTable) {
  const std::string base = "0123456789";  // 10 bytes
  const RebuildCase cases[] = {
      {"END alone empties the target", bytes({0xC5, 0x01, 0x00}), 0, ""},
      {"the version byte is not judged", bytes({0xC5, 0x7E, 0x00}), 0, ""},
      {"ADD, COPY form 0, ADD", bytes({0xC5, 0x01, 0x02, 'a', 'b', 0x84, 0x00, 0x03, 0x01, 'z', 0x00}),
       0, "ab3456z"},
      // Form 1: length 1 << 5 | 2 = 34 would pass the base; 0 << 5 | 10 fits.
      {"COPY form 1 of the whole base", bytes({0xC5, 0x01, 0xAA, 0x00, 0x00, 0x00, 0x00}), 0, base},
      {"COPY form 2", bytes({0xC5, 0x01, 0xC2, 0x00, 0x00, 0x08, 0x00, 0x00}), 0, "89"},
      {"COPY form 3", bytes({0xC5, 0x01, 0xE3, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00}), 0,
       "789"},
      {"wrong magic", bytes({0xC4, 0x01, 0x00}), RC_DELTA_BAD_HEADER, ""},
      {"one byte only", bytes({0xC5}), RC_DELTA_BAD_HEADER, ""},
      {"empty delta", "", RC_DELTA_BAD_HEADER, ""},
      {"no record after the header", bytes({0xC5, 0x01}), RC_DELTA_SHORT_READ, ""},
      {"COPY past the base's end", bytes({0xC5, 0x01, 0x85, 0x00, 0x08, 0x00}), RC_DELTA_BAD_COPY, ""},
      {"COPY at 4 GB - 1", bytes({0xC5, 0x01, 0xE1, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}),
       RC_DELTA_BAD_COPY, ""},
      {"COPY of 2^29 - 1 bytes", bytes({0xC5, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00}),
       RC_DELTA_BAD_COPY, ""},
      {"COPY of length 0", bytes({0xC5, 0x01, 0x80, 0x00, 0x00, 0x00}), RC_DELTA_BAD_COPY, ""},
      {"cut inside COPY operands", bytes({0xC5, 0x01, 0xA1, 0x00}), RC_DELTA_SHORT_READ, ""},
      {"cut inside ADD data", bytes({0xC5, 0x01, 0x05, 'a', 'b'}), RC_DELTA_SHORT_READ, ""},
      {"no END record", bytes({0xC5, 0x01, 0x02, 'x', 'y'}), RC_DELTA_SHORT_READ, "xy"},
      {"output before a bad COPY stays", bytes({0xC5, 0x01, 0x01, 'q', 0x81, 0x00, 0x0A, 0x00}),
       RC_DELTA_BAD_COPY, "q"},
  };
  dir_.write("base", base);
  for (const RebuildCase& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("delta", c.delta);
    MakeTarget();
    uint64_t written = 99;
    EXPECT_EQ(Rebuild(&written), c.rc);
    EXPECT_EQ(dir_.read("target"), c.out);
    EXPECT_EQ(written, c.out.size());
    ExpectTargetKeptItsMeta();
  }
}

TEST_F(DeltaRebuildTest, ArgumentsAndMissingFiles) {
  uint64_t written = 0;
  EXPECT_EQ(dcReconstruct(nullptr, u"Q:\\d", u"Q:\\t", &written), RC_INVALID_PARM);
  EXPECT_EQ(dcReconstruct(u"Q:\\b", u"Q:\\d", u"Q:\\t", nullptr), RC_INVALID_PARM);
  // No target: nothing is made.
  dir_.write("base", "0123");
  dir_.write("delta", bytes({0xC5, 0x01, 0x00}));
  EXPECT_EQ(Rebuild(&written), RC_FILE_NOT_FOUND);
  EXPECT_EQ(access(Path("target").c_str(), F_OK), -1);
  // No base: the mapping fails, the target is emptied but keeps its meta.
  MakeTarget();
  unlink(Path("base").c_str());
  EXPECT_EQ(Rebuild(&written), RC_SUBFILE_MAP);
  ExpectTargetKeptItsMeta();
}

// A sparse base of size bytes with marker texts at some offsets.
void SparseBase(const std::string& path, uint64_t size,
                const std::vector<std::pair<uint64_t, std::string>>& marks) {
  std::unique_ptr<host::File> f;
  ASSERT_EQ(host::fileSystem().open(path, host::kOpenReadWrite | host::kOpenCreate | host::kOpenTruncate,
                                    0600, &f),
            0u);
  ASSERT_EQ(f->truncate(size), 0u);
  for (const auto& m : marks) {
    size_t n = 0;
    ASSERT_EQ(f->pwrite(m.second.data(), m.second.size(), m.first, &n), 0u);
  }
  ASSERT_EQ(f->close(), 0u);
}

std::string copyRec(uint32_t offset, uint32_t length) {
  // Form 3 takes every offset and length.
  const uint32_t high = length >> 5;
  return bytes({0xE0 | int(length & 31), int(offset >> 24), int((offset >> 16) & 255),
                int((offset >> 8) & 255), int(offset & 255), int(high >> 16),
                int((high >> 8) & 255), int(high & 255)});
}

TEST_F(DeltaRebuildTest, WindowMovesOverSparseBaseLargerThanIt) {
  // 600 MiB against the default window of 512 MiB: a COPY 64 KiB past the
  // first window moves it to start exactly there, one at 256 moves it back.
  const uint64_t kMiB = 1 << 20;
  const uint32_t past = 512 * kMiB + 65536;
  SparseBase(Path("base"), 600 * kMiB, {{256, "front"}, {past, "far"}, {past - 3, "XYZ"}});
  std::string delta = bytes({0xC5, 0x01}) + copyRec(256, 5) + copyRec(past, 3) + copyRec(256, 5) +
                      copyRec(past - 3, 6) + bytes({0x00});
  dir_.write("delta", delta);
  MakeTarget();
  uint64_t written = 0;
  ASSERT_EQ(Rebuild(&written), 0);
  EXPECT_EQ(dir_.read("target"), "frontfarfrontXYZfar");
  EXPECT_EQ(written, 19u);
  ExpectTargetKeptItsMeta();

  // A window of 128 KiB (DELTARECONMAPSIZE) over a 1 MiB base: ranges that
  // cross the window's end, that lie before it, and one longer than it.
  TF_DELTARECONMAPSIZE = {1, 131072, nullptr};
  std::vector<std::pair<uint64_t, std::string>> marks;
  std::string want;
  for (uint32_t at : {131070u, 10u, 700000u, 196600u}) marks.push_back({at, "<" + std::to_string(at) + ">"});
  SparseBase(Path("base"), kMiB, marks);
  std::string base = dir_.read("base");
  delta = bytes({0xC5, 0x01});
  const std::pair<uint32_t, uint32_t> copies[] = {
      {131070, 9}, {10, 4}, {700000, 8}, {196600, 8}, {5, 300000}, {1048570, 6}};
  for (const auto& c : copies) {
    delta += copyRec(c.first, c.second);
    want += base.substr(c.first, c.second);
  }
  dir_.write("delta", delta + bytes({0x00}));
  MakeTarget();
  ASSERT_EQ(Rebuild(&written), 0);
  EXPECT_EQ(dir_.read("target"), want);

  // 0: the whole base in one view.
  TF_DELTARECONMAPSIZE = {1, 0, nullptr};
  MakeTarget();
  ASSERT_EQ(Rebuild(&written), 0);
  EXPECT_EQ(dir_.read("target"), want);
}

TEST(ReconWindow, NewMappingRanges) {
  struct Case {
    uint32_t maxWindow;
    uint64_t baseSize;
    uint32_t offset, length;
    uint32_t wantOffset, wantLength;
  } cases[] = {
      // Rounded down to 64 KiB; the window as long as the base allows.
      {131072, 1 << 20, 131070, 9, 65536, 131072},
      {131072, 1 << 20, 10, 4, 0, 131072},
      {131072, 1 << 20, 1048570, 6, 983040, 65536},
      // A range longer than the window: the window is the range from the
      // rounded offset.
      {131072, 1 << 20, 70000, 200000, 65536, 200000 + 70000 - 65536},
      {0x20000000, 600u << 20, (512u << 20) + 65536, 3, (512u << 20) + 65536, (88u << 20) - 65536},
  };
  for (const Case& c : cases) {
    ReconMapWindow w;
    w.baseSize = c.baseSize;
    w.maxWindow = c.maxWindow;
    GetNewMappingRange(c.offset, c.length, &w);
    EXPECT_EQ(w.offset, c.wantOffset) << c.offset;
    EXPECT_EQ(w.length, c.wantLength) << c.offset;
  }
  EXPECT_EQ(AdjustOffsetAllocGranularity(65535), 0u);
  EXPECT_EQ(AdjustOffsetAllocGranularity(65536 * 3 + 1), 65536u * 3);
  // DELTARECONMAPSIZE below the granularity is raised to it; 0 stays.
  TF_DELTARECONMAPSIZE = {1, 4096, nullptr};
  EXPECT_EQ(dcReconWindowSize(), 65536u);
  TF_DELTARECONMAPSIZE = {1, 0, nullptr};
  EXPECT_EQ(dcReconWindowSize(), 0u);
  TF_DELTARECONMAPSIZE = {};
  EXPECT_EQ(dcReconWindowSize(), kReconMaxWindow);
}

TEST_F(DeltaRebuildTest, FullDiskKeeps111ForAddsAndCopies) {
  const std::string base(8192, 'b');
  dir_.write("base", base);
  const std::string adds = bytes({0xC5, 0x01, 0x7F}) + std::string(127, 'a') + bytes({0x7F}) +
                           std::string(127, 'a') + bytes({0x00});
  const std::string copies = bytes({0xC5, 0x01}) + copyRec(0, 4096) + copyRec(4096, 4096) + bytes({0x00});
  for (const std::string& delta : {adds, copies}) {
    dir_.write("delta", delta);
    MakeTarget();
    qeltest::FaultyFileSystem faulty;
    faulty.fullDiskAfter(200, "target");
    uint64_t written = 0;
    EXPECT_EQ(Rebuild(&written), RC_DISK_FULL);
    EXPECT_LT(written, 254u);
    ExpectTargetKeptItsMeta();
  }
}

// Random deltas of runs of ADDs and COPYs short and long (the rebuild
// gathers short pieces and writes long ones straight from the view) over
// a base of 1 MiB, checked against the file the records plainly make, in
// every window size; a short-writing disk changes nothing, a disk that
// fills keeps exactly what fitted.
TEST_F(DeltaRebuildTest, RandomDeltasMatchPlainApplier) {
  std::mt19937 rng(56);
  std::string base(1 << 20, '\0');
  for (char& c : base) c = static_cast<char>(rng());
  dir_.write("base", base);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::string delta = bytes({0xC5, 0x01}), want;
    const int records = 1 + static_cast<int>(rng() % 400);
    for (int i = 0; i < records; ++i) {
      if (rng() % 2 == 0) {
        const uint32_t n = 1 + rng() % 127;
        std::string data(n, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        delta += bytes({int(n)}) + data;
        want += data;
      } else {
        static const uint32_t kLengths[] = {1, 31, 4096, 32767, 32768, 65536, 262143, 262144, 300001};
        uint32_t n = rng() % 3 == 0 ? kLengths[rng() % 9] : 1 + rng() % 2000;
        const uint32_t at = rng() % (base.size() - n + 1);
        uint8_t rec[deltafmt::kMaxCopyRecord];
        delta.append(reinterpret_cast<const char*>(rec), deltafmt::encodeCopy(at, n, rec));
        want += base.substr(at, n);
      }
    }
    dir_.write("delta", delta + bytes({0x00}));
    static const uint32_t kWindows[] = {0, 65536, 196608};
    if (round % 4 != 3) TF_DELTARECONMAPSIZE = {1, static_cast<int32_t>(kWindows[round % 4]), nullptr};
    MakeTarget();
    uint64_t written = 0;
    ASSERT_EQ(Rebuild(&written), 0);
    EXPECT_EQ(written, want.size());
    EXPECT_TRUE(dir_.read("target") == want);
    ExpectTargetKeptItsMeta();
    {
      MakeTarget();
      qeltest::FaultyFileSystem faulty;
      faulty.shortWrites(4093, "target");
      ASSERT_EQ(Rebuild(&written), 0);
      EXPECT_TRUE(dir_.read("target") == want);
    }
    {
      MakeTarget();
      const uint64_t fits = rng() % want.size();
      qeltest::FaultyFileSystem faulty;
      faulty.fullDiskAfter(fits, "target");
      EXPECT_EQ(Rebuild(&written), RC_DISK_FULL);
      EXPECT_LE(written, fits);
      EXPECT_TRUE(dir_.read("target") == want.substr(0, fits));
      ExpectTargetKeptItsMeta();
    }
    TF_DELTARECONMAPSIZE = {};
  }
}

// The target and the template are rewritten from their start and cut
// after what was written: a cut that fails would leave bytes of the old
// content behind, so it is no success.
TEST_F(DeltaRebuildTest, RewrittenFileThatCannotBeCutIsNoSuccess) {
  dir_.write("base", "0123456789");
  dir_.write("delta", bytes({0xC5, 0x01, 0x02, 'a', 'b', 0x00}));
  MakeTarget();  // longer than the output
  qeltest::FaultyFileSystem faulty;
  faulty.failCall(qeltest::FsOp::kTruncate, 1, host::kErrIoDevice, "target");
  uint64_t written = 0;
  EXPECT_EQ(Rebuild(&written), RC_DELTA_SHORT_WRITE);
  ExpectTargetKeptItsMeta();
  faulty.clearFaults();
  dir_.write("template", std::string(100, 'x'));
  dir_.write("source", "abc");
  faulty.failCall(qeltest::FsOp::kTruncate, 1, host::kErrIoDevice, "template");
  EXPECT_EQ(dcReconCopyToTemplate(u"Q:\\source", u"Q:\\template"), RC_PREV_FILE_NOT_CREATED);
  faulty.clearFaults();
  EXPECT_EQ(dcReconCopyToTemplate(u"Q:\\source", u"Q:\\template"), 0);
  EXPECT_EQ(dir_.read("template"), "abc");
}

TEST_F(DeltaRebuildTest, EncryptedTargetIsRefusedAndLeftAlone) {
  dir_.write("base", "0123456789");
  dir_.write("delta", bytes({0xC5, 0x01, 0x00}));
  MakeTarget();
  ASSERT_NE(uc_SetFileAttributes(u"Q:\\target", kAttributes | FILE_ATTR_ENCRYPTED, nullptr), 0);
  uint64_t written = 0;
  EXPECT_EQ(Rebuild(&written), RC_DIFF_REBUILD_FAILED);
  EXPECT_EQ(dir_.read("target"), "stale delta stream");
  EXPECT_EQ(dcReconstructVarnik(u"Q:\\base", u"Q:\\target", &written), RC_DIFF_REBUILD_FAILED);
  EXPECT_EQ(dir_.read("target"), "stale delta stream");
}

TEST_F(DeltaRebuildTest, TemplateCopy) {
  // An existing, longer template is truncated first.
  std::string data;
  for (int i = 0; i < 10000; ++i) data.push_back(static_cast<char>(i * 7));
  dir_.write("source", data);
  dir_.write("template", std::string(20000, 'x'));
  EXPECT_EQ(dcReconCopyToTemplate(u"Q:\\source", u"Q:\\template"), 0);
  EXPECT_EQ(dir_.read("template"), data);
  EXPECT_EQ(dcReconCopyToTemplate(u"Q:\\missing", u"Q:\\template"), RC_FILE_NOT_FOUND);
  {
    qeltest::FaultyFileSystem faulty;
    faulty.failCall(qeltest::FsOp::kWrite, 2, host::kErrIoDevice, "template");
    EXPECT_EQ(dcReconCopyToTemplate(u"Q:\\source", u"Q:\\template"), RC_PREV_FILE_NOT_CREATED);
    faulty.clearFaults();
    faulty.failCall(qeltest::FsOp::kRead, 1, host::kErrIoDevice, "source");
    EXPECT_EQ(dcReconCopyToTemplate(u"Q:\\source", u"Q:\\template"), RC_PREV_FILE_NOT_CREATED);
  }
  EXPECT_EQ(dcReconCopyToTemplate(nullptr, u"Q:\\template"), RC_INVALID_PARM);
}

TEST_F(DeltaRebuildTest, StubFillInWindowPieces) {
  // A base of three and a half windows of 64 KiB fills the stub whole.
  std::string base;
  for (int i = 0; i < 65536 * 3 + 32768; ++i) base.push_back(static_cast<char>((i * 31) >> 3));
  dir_.write("base", base);
  MakeTarget();
  ASSERT_NE(uc_SetFileAttributes(u"Q:\\target", kAttributes | FILE_ATTR_OFFLINE, nullptr), 0);
  TF_DELTARECONMAPSIZE = {1, 65536, nullptr};
  uint64_t written = 0;
  ASSERT_EQ(dcReconstructVarnik(u"Q:\\base", u"Q:\\target", &written), 0);
  EXPECT_EQ(written, base.size());
  EXPECT_EQ(dir_.read("target"), base);
  uint32_t err = 0;
  EXPECT_EQ(uc_GetFileAttributes(u"Q:\\target", &err) & FILE_ATTR_OFFLINE, 0u);
  ExpectTargetKeptItsMeta();
  // A full disk keeps 111; a missing base is 4515.
  {
    MakeTarget();
    qeltest::FaultyFileSystem faulty;
    faulty.fullDiskAfter(1000, "target");
    EXPECT_EQ(dcReconstructVarnik(u"Q:\\base", u"Q:\\target", &written), RC_DISK_FULL);
  }
  EXPECT_EQ(dcReconstructVarnik(u"Q:\\nobase", u"Q:\\target", &written), RC_SUBFILE_MAP);
}

}  // namespace
