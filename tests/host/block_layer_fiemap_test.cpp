// The runs of a file through FIEMAP agree with what filefrag -v prints for
// the same file: a fragmented file, a file with a hole, an empty file.
#include "host/block_layer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

// One run in the units filefrag prints. The byte runs from host::fiemapRuns are converted to this
// form, so whole lists compare with one == over all three fields.
struct FragRun {
  uint64_t logical, physical, length;  // file-system blocks
  bool operator==(const FragRun& o) const {
    return logical == o.logical && physical == o.physical && length == o.length;
  }
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints runs such as
// {0 @1234 x256} instead of raw bytes.
void PrintTo(const FragRun& r, std::ostream* os) {
  *os << "{" << r.logical << " @" << r.physical << " x" << r.length << "}";
}

// filefrag -v: "File size of F is N (B blocks of S bytes)", then rows
// "  0:   0..  255:  1234..  1489:  256:  ...".
bool filefrag(const std::string& path, std::vector<FragRun>* runs, uint64_t* blockSize) {
  qeltest::ShellRun r = qeltest::runShell("filefrag -v '" + path + "' 2>&1");
  if (r.exitStatus != 0) return false;
  std::istringstream in(r.out);
  std::string line;
  *blockSize = 0;
  while (std::getline(in, line)) {
    size_t of = line.find(" blocks of ");
    // " blocks of " is 11 characters long, so the number starts at of + 11, and stoull stops at
    // the first character that is no digit.
    if (of != std::string::npos) *blockSize = std::stoull(line.substr(of + 11));
    unsigned long long idx, l0, l1, p0, p1, len;
    // Only extent rows give all six numbers. Headings and the summary match fewer and are passed
    // over.
    if (std::sscanf(line.c_str(), " %llu: %llu.. %llu: %llu.. %llu: %llu:", &idx, &l0, &l1, &p0,
                    &p1, &len) == 6)
      runs->push_back({l0, p0, len});
  }
  return *blockSize != 0;
}

void writeAt(int fd, off_t at, const std::string& bytes) {
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
}

TEST(FiemapRuns, AgreeWithFilefrag) {
  qeltest::TempDir dir;
  const std::string frag = dir.file("frag"), holes = dir.file("holes"), empty = dir.file("empty");
  {
    // Two files written in turn, with syncs, so that their blocks interleave.
    int a = open(frag.c_str(), O_CREAT | O_WRONLY, 0600);
    int b = open(dir.file("other").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 16; ++i) {
      writeAt(a, static_cast<off_t>(i) * 65536, chunk);
      // The sync makes the file system allocate this chunk before the other file gets its next
      // one. With delayed allocation it could otherwise lay out each file in one piece.
      fsync(a);
      writeAt(b, static_cast<off_t>(i) * 65536, chunk);
      fsync(b);
    }
    close(a);
    close(b);
    int h = open(holes.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(h, 0);
    // 5000 bytes do not fill a whole number of blocks, and nothing is written from there up to 1
    // MiB, which leaves the hole.
    writeAt(h, 0, std::string(5000, 'y'));
    writeAt(h, 1 << 20, std::string(100, 'z'));
    close(h);
    int e = open(empty.c_str(), O_CREAT | O_WRONLY, 0600);
    close(e);
  }
  for (const std::string& path : {frag, holes, empty}) {
    SCOPED_TRACE(path);
    std::vector<host::FileRun> runs;
    uint64_t size = 0;
    uint32_t rc = host::fiemapRuns(path, &runs, &size);
    if (rc == 50) GTEST_SKIP() << "the file system of " << dir.path() << " offers no FIEMAP";
    ASSERT_EQ(rc, 0u);
    std::vector<FragRun> theirs;
    uint64_t bs = 0;
    if (!filefrag(path, &theirs, &bs)) GTEST_SKIP() << "filefrag could not map " << path;
    std::vector<FragRun> ours;
    // Lengths round up to whole blocks: with 4096-byte blocks, 5000 bytes give (5000 + 4095) /
    // 4096 = 2.
    for (const host::FileRun& r : runs) ours.push_back({r.logical / bs, r.physical / bs, (r.length + bs - 1) / bs});
    EXPECT_EQ(ours, theirs);
    // The hole splits the file into at least two runs, while the size still counts the hole:
    // 1048576 + 100 = 1048676 bytes.
    if (path == holes) {
      ASSERT_GE(ours.size(), 2u);
      EXPECT_EQ(size, (1u << 20) + 100);
    }
  }
}

TEST(FiemapRuns, MissingFile) {
  std::vector<host::FileRun> runs;
  uint64_t size = 0;
  EXPECT_EQ(host::fiemapRuns("/nonexistent/for/sure", &runs, &size), 2u);
}

}  // namespace
