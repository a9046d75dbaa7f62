// The subfile hash (its check value, every tail length against the rule
// written another way, the pieces API), block sizes and windows across the
// steps of their rule, and the signature file's layout and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cache/subfile/block_signature.h"
#include "cache/subfile/subfile_hash.h"
#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string hashBytesOf(const std::string& data) {
  qsHashState w;
  qsHashBuffer(data.data(), data.size(), w);
  uint8_t out[32];
  qsHashToBytes(w, out);
  return std::string(reinterpret_cast<char*>(out), 32);
}

TEST(SubfileHash, CheckValueOfAbc) {
  qsHashState w;
  qsHashStart(w);
  qsHash32("abc", 3, w);
  const uint32_t want[8] = {0x317155d9, 0x4d1391e6, 0x8f57055f, 0xf3210d3a,
                            0x9fdbf7ce, 0xe1e1d909, 0x4d68dc89, 0x7d95ada1};
  for (int j = 0; j < 8; ++j) EXPECT_EQ(w[j], want[j]) << j;
  // Stored little-endian word by word.
  uint8_t bytes[32];
  qsHashToBytes(w, bytes);
  EXPECT_EQ(bytes[0], 0xd9);
  EXPECT_EQ(bytes[3], 0x31);
  EXPECT_EQ(bytes[31], 0x7d);
}

// The hash as the rule reads when the tail is seen as one more 32-byte
// block: bytes 0 to 27 of the tail at their places, 28 to 30 one place
// later (the low byte of W7 is the length's), the rest zero, and the
// length added to W7 before that block.
void mixRef(uint32_t* w) {
  const int sh[8] = {11, 2, 8, 16, 10, 4, 8, 9};
  for (int i = 0; i < 8; ++i) {
    uint32_t a = w[(i + 1) % 8];
    w[i] ^= (i % 2 == 0) ? a << sh[i] : a >> sh[i];
    w[(i + 3) % 8] += w[i];
    w[(i + 1) % 8] += w[(i + 2) % 8];
  }
}

std::vector<uint32_t> reference(const std::string& s) {
  std::vector<uint32_t> w(8, 0x9E3779B9u);
  size_t i = 0;
  auto add = [&](const uint8_t* b) {
    for (int j = 0; j < 8; ++j)
      w[j] += uint32_t{b[4 * j]} | uint32_t{b[4 * j + 1]} << 8 | uint32_t{b[4 * j + 2]} << 16 |
              uint32_t{b[4 * j + 3]} << 24;
    for (int r = 0; r < 4; ++r) mixRef(w.data());
  };
  for (; s.size() - i >= 32; i += 32) add(reinterpret_cast<const uint8_t*>(s.data() + i));
  uint8_t last[32] = {};
  for (size_t k = 0; i + k < s.size(); ++k) last[k < 28 ? k : k + 1] = static_cast<uint8_t>(s[i + k]);
  w[7] += static_cast<uint32_t>(s.size());
  add(last);
  return w;
}

TEST(SubfileHash, EveryTailLengthAndThePiecesAgree) {
  const std::string data = randomBytes(300, 7);
  for (size_t n = 0; n <= data.size(); ++n) {
    std::string s = data.substr(0, n);
    qsHashState a, b, c;
    qsHashStart(a);
    qsHash32(s.data(), static_cast<uint32_t>(n), a);
    qsHashStart(b);
    qsHash64(s.data(), static_cast<uint32_t>(n), 0, b);
    qsHashStart(c);
    qsHashBlocks(s.data(), n / 32, c);
    qsHashFinish(s.data() + n / 32 * 32, static_cast<uint32_t>(n % 32), n, c);
    std::vector<uint32_t> want = reference(s);
    for (int j = 0; j < 8; ++j) {
      ASSERT_EQ(a[j], want[j]) << "length " << n << " word " << j;
      ASSERT_EQ(b[j], want[j]) << n;
      ASSERT_EQ(c[j], want[j]) << n;
    }
  }
}

TEST(SubfileHash, BlockSizesAcrossTheSteps) {
  struct Case {
    uint64_t size;
    uint32_t flag, block, window;
  } cases[] = {
      {1024, 0, 4096, 1024},                 // the minimum, mapped whole
      {65536, 0, 4096, 65536},
      {100000, 0, 4096, 65536},
      {8388735, 0, 4096, 65536},             // the last size of the minimum
      {8388736, 0, 8192, 65536},             // 32 x size / 65,536 + 1 = 4,097 -> 8,192
      {16777216, 0, 16384, 65536},
      {67108863, 0, 32768, 65536},
      {67108864, 0, 65536, 65536},           // 32,769 -> 65,536
      {134215680, 0, 65536, 65536},
      {0xFFFFFFFFull, 0, 65536, 65536},      // capped
      {60000, 5000, 5000, 60000},            // small file: not aligned, mapped whole
      {100000, 5000, 8192, 65536},           // raised to a divisor of 65,536
      {100000, 24576, 32768, 65536},
      {1ull << 30, 1024, 65536, 65536},      // above the 1 MB signature limit
      {1ull << 25, 1024, 1024, 65536},       // 32 x 32 MB / 1,024 = 1 MB: at the limit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ccBlockSizeFor(c.size, c.flag), c.block) << c.size << " flag " << c.flag;
    EXPECT_EQ(ccMapWindowFor(c.block, c.size), c.window) << c.size;
  }
  EXPECT_EQ(ccMapWindowFor(3000, 100000), 63000u);  // the largest multiple below 64 KB

  // The test flag through the process's flags, and a value above 65,536
  // refused (the default applies).
  TF_DELTABLOCKSIZE.set = 1;
  TF_DELTABLOCKSIZE.value = 5000;
  EXPECT_EQ(ccBlockSizeOf(100000), 8192u);
  TF_DELTABLOCKSIZE.value = 65537;
  EXPECT_EQ(ccBlockSizeOf(100000), 4096u);
  TF_DELTABLOCKSIZE.value = 0;
  EXPECT_EQ(ccBlockSizeOf(100000), 4096u);
  TF_DELTABLOCKSIZE.set = 0;
  TF_DELTABLOCKSIZE.value = 0;
}

TEST(SubfileSignature, WholeFileHashOverItsReadWindows) {
  qeltest::TempDir dir;
  for (size_t n : {size_t{0}, size_t{31}, size_t{65536}, size_t{65536 + 33}, size_t{200000}}) {
    std::string data = randomBytes(n, static_cast<uint32_t>(n));
    dir.write("f", data);
    uint8_t h[32];
    ASSERT_EQ(ccHashFileAt(dir.file("f"), h), 0u) << n;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 32), hashBytesOf(data)) << n;
  }
  uint8_t h[32];
  EXPECT_NE(ccHashFileAt(dir.file("missing"), h), 0u);
  EXPECT_EQ(ccHashFileAt(dir.file("f"), nullptr), uint32_t(RC_INVALID_PARM));
}

TEST(SubfileSignature, LayoutOfA4100ByteFile) {
  qeltest::TempDir dir;
  std::string data = randomBytes(4100, 1);
  dir.write("srcfile", data);
  uint64_t bytes = 0;
  ASSERT_EQ(ccBlockCacheFile(4096, dir.file("srcfile"), dir.file("sig"), 4100, &bytes), 0u);
  EXPECT_EQ(bytes, 68u);
  std::string sig = dir.read("sig");
  ASSERT_EQ(sig.size(), 68u);
  EXPECT_EQ(sig.substr(0, 4), std::string("\x00\x10\x00\x00", 4));
  EXPECT_EQ(sig.substr(4, 32), hashBytesOf(data.substr(0, 4096)));
  EXPECT_EQ(sig.substr(36, 32), hashBytesOf(data.substr(4096)));

  // Blocks that do not divide the window: each window holds whole blocks.
  std::string big = randomBytes(200000, 2);
  dir.write("big", big);
  ASSERT_EQ(ccBlockCacheFile(3000, dir.file("big"), dir.file("sig3"), big.size(), &bytes), 0u);
  std::string sig3 = dir.read("sig3");
  ASSERT_EQ(sig3.size(), 4 + 32 * 67u);  // 66 blocks of 3,000 and one of 2,000
  EXPECT_EQ(sig3.substr(4 + 32 * 21, 32), hashBytesOf(big.substr(63000, 3000)));
  EXPECT_EQ(sig3.substr(4 + 32 * 66, 32), hashBytesOf(big.substr(198000)));
}

TEST(SubfileSignature, FailuresLeaveNoHalfWrittenSignature) {
  qeltest::TempDir dir;
  std::string data = randomBytes(300000, 3);
  dir.write("srcfile", data);
  uint64_t bytes = 0;
  // An existing file of that name is left alone.
  dir.write("sig", "mine");
  EXPECT_NE(ccBlockCacheFile(4096, dir.file("srcfile"), dir.file("sig"), data.size(), &bytes), 0u);
  EXPECT_EQ(dir.read("sig"), "mine");
  // The source is shorter than the size given (it shrank): a read error.
  EXPECT_EQ(ccBlockCacheFile(4096, dir.file("srcfile"), dir.file("sigshort"), data.size() + 1, &bytes),
            uint32_t(RC_SUBFILE_MAP));
  struct stat st;
  EXPECT_NE(host::fileSystem().stat(dir.file("sigshort"), &st), 0u);
  // A full disk while the signatures are written.
  {
    qeltest::FaultyFileSystem faulty;
    faulty.fullDiskAfter(100, "sigfull");
    EXPECT_EQ(ccBlockCacheFile(4096, dir.file("srcfile"), dir.file("sigfull"), data.size(), &bytes),
              uint32_t(RC_DELTA_SHORT_WRITE));
  }
  EXPECT_NE(host::fileSystem().stat(dir.file("sigfull"), &st), 0u);
  // A read failure of the source part-way.
  {
    qeltest::FaultyFileSystem faulty;
    faulty.failCall(qeltest::FsOp::kRead, 3, host::kErrIoDevice, "srcfile");
    EXPECT_EQ(ccBlockCacheFile(4096, dir.file("srcfile"), dir.file("sigread"), data.size(), &bytes),
              uint32_t(RC_SUBFILE_MAP));
  }
  EXPECT_NE(host::fileSystem().stat(dir.file("sigread"), &st), 0u);
  EXPECT_EQ(ccBlockCacheFile(0, dir.file("srcfile"), dir.file("sigzero"), data.size(), &bytes),
            uint32_t(RC_INVALID_PARM));
}

}  // namespace
