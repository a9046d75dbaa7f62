// The node cache with a limit: what it keeps and what it reads, counted
// through the fault-injecting file system's reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cache/btree/btree.h"
#include "platform/ps_thread.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using qeltest::FaultyFileSystem;
using qeltest::FsOp;

constexpr uint16_t kData = 8;

std::u16string key(int i) {
  std::string s = "C:\\Users\\user" + std::to_string(i % 13) + "\\Documents\\file" +
                  std::to_string(i * 7919 % 100003) + ".txt";
  return std::u16string(s.begin(), s.end());
}

void dataOf(int i, uint8_t* d) {
  for (int j = 0; j < kData; ++j) d[j] = static_cast<uint8_t>(i * 5 + j);
}

struct NodeCache : ::testing::Test {
  static void SetUpTestSuite() { psThreadInit(1); }
  qeltest::TempDir dir;
  std::string path = dir.file("n.db");
};

// 3,000 records make some 430 leaves and about 80 inner nodes. A cache of
// 128 images keeps every inner node once they are all met, so a random
// look-up or update then reads at most its leaf, however many leaves came
// and went before it; leaves alone are dropped to make room.
TEST_F(NodeCache, KeepsInnerNodesBeforeLeaves) {
  constexpr int kRecords = 3000;
  std::vector<int> order(kRecords);
  for (int i = 0; i < kRecords; ++i) order[i] = i;
  std::mt19937 rng(7);
  std::shuffle(order.begin(), order.end(), rng);
  {
    bTree t(kData);
    ASSERT_EQ(t.openBtDb(path.c_str(), 1), 0);
    uint8_t d[kData];
    for (int i : order) {
      dataOf(i, d);
      ASSERT_EQ(t.Insert(key(i).c_str(), d), 0);
    }
    int rc = -1;
    t.closeBtDb(&rc, 0);
    ASSERT_EQ(rc, 0);
  }
  FaultyFileSystem fs;
  bTree t(kData);
  t.setNodeCacheLimit(128);
  ASSERT_EQ(t.openBtDb(path.c_str(), 0), 0);
  // Warm up: every record once, so every inner node has been read.
  for (int i = 0; i < kRecords; ++i) ASSERT_NE(t.Search(key(i).c_str()), nullptr);
  int readTwice = 0;
  uint8_t d[kData];
  std::vector<int> version(kRecords, 0);
  for (int n = 0; n < 2000; ++n) {
    const int i = order[rng() % kRecords];
    const uint32_t before = fs.calls(FsOp::kRead);
    if (n % 2 == 0) {
      const uint8_t* got = t.Search(key(i).c_str());
      ASSERT_NE(got, nullptr);
      dataOf(i + version[i], d);
      ASSERT_EQ(std::memcmp(got, d, kData), 0);
    } else {
      dataOf(i + ++version[i], d);
      ASSERT_EQ(t.Insert(key(i).c_str(), d), 0);
    }
    if (fs.calls(FsOp::kRead) - before > 1) ++readTwice;
    ASSERT_LE(t.imagesInMemory(), 128u);
  }
  EXPECT_EQ(readTwice, 0);
  std::string why;
  EXPECT_EQ(t.checkTree(&why), 0) << why;
  int rc = -1;
  t.closeBtDb(&rc, 0);
  EXPECT_EQ(rc, 0);
}

}  // namespace
