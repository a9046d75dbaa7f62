/*
 * Checks two CRC-32 computations, one working from the top bit down and one reflected, against
 * bit-by-bit reference loops. Known results for "123456789" pin the public calls to fixed numbers,
 * and the later tests compare them and each computation path with the references over many
 * lengths, alignments and seeds. Both calls work on a running register and apply no final
 * inversion, which is why a buffer can be split over several calls. The random generators have
 * fixed seeds, so a failure repeats on the next run.
 */
#include "common/util/crc32.h"
#include "common/util/crc32_paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

const char kCheck[] = "123456789";

// The definitions, one byte and one bit at a time.
uint32_t msbReference(uint32_t crc, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // This register shifts left, so each byte enters at the top eight bits.
    crc ^= static_cast<uint32_t>(p[i]) << 24;
    for (int b = 0; b < 8; ++b) {
      // The polynomial goes in when the bit shifted out is 1. For the single byte 1 the register
      // starts at 0x01000000, reaches 0x80000000 after seven shifts, and the eighth gives
      // 0x04C11DB7, which is table entry 1.
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
  }
  return crc;
}

uint32_t reflectedReference(uint32_t crc, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) {
      // 0xEDB88320 is 0x04C11DB7 with its bits in reverse order, as the shift to the right
      // requires.
      crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
  }
  return crc;
}

TEST(Crc32Test, CheckValues) {
  uint32_t crc = 0xFFFFFFFFu;
  ASSERT_EQ(crc32Update(kCheck, 9, &crc), 0);
  EXPECT_EQ(crc, 0x0376E6E7u);  // CRC-32/MPEG-2

  crc = 0;
  ASSERT_EQ(crc32Update(kCheck, 9, &crc), 0);
  EXPECT_EQ(crc, 0x89A1897Fu);  // same register without the initial value

  uint32_t r = 0;
  ASSERT_EQ(qsCrc32Update(kCheck, 9, &r, 0xFFFFFFFFu), 0);
  // The call hands back the bare register, so the inversion that the standard value includes is
  // done here.
  EXPECT_EQ(~r, 0xCBF43926u);  // standard CRC-32
}

TEST(Crc32Test, MsbTableHasPublishedEntries) {
  EXPECT_EQ(crc32MsbTableEntry(0), 0u);
  EXPECT_EQ(crc32MsbTableEntry(1), 0x04C11DB7u);
  EXPECT_EQ(crc32MsbTableEntry(255), 0xB1F740B4u);
}

TEST(Crc32Test, ArgumentErrorsLeaveValueUntouched) {
  uint32_t crc = 0x12345678u;
  EXPECT_EQ(crc32Update(nullptr, 5, &crc), 1);
  EXPECT_EQ(crc32Update(kCheck, 0, &crc), 2);
  // The length is signed; a negative one is refused with the same code as zero.
  EXPECT_EQ(crc32Update(kCheck, -3, &crc), 2);
  EXPECT_EQ(crc, 0x12345678u);

  uint32_t r = 7;
  EXPECT_EQ(qsCrc32Update(nullptr, 4, &r, 1), 1);
  EXPECT_EQ(r, 7u);
  // Zero length is no error here, even with a null pointer: the seed 99 is handed through as the
  // result.
  EXPECT_EQ(qsCrc32Update(nullptr, 0, &r, 99), 0);
  EXPECT_EQ(r, 99u);
}

// Every length 0..300 at every misalignment 0..15, in one piece and split
// in two running calls, against the bitwise definitions.
TEST(Crc32Test, SlicedEqualsDefinitionAtAllLengthsAndOffsets) {
  std::mt19937 rng(42);
  // The furthest read ends at 15 + 300 = 315 bytes, inside the 316 allocated.
  std::vector<unsigned char> buf(300 + 16);
  for (auto& b : buf) b = static_cast<unsigned char>(rng());
  for (size_t off = 0; off < 16; ++off) {
    for (size_t n = 1; n <= 300; ++n) {
      const unsigned char* p = buf.data() + off;
      const uint32_t seed = static_cast<uint32_t>(rng());
      uint32_t crc = seed;
      ASSERT_EQ(crc32Update(p, static_cast<int64_t>(n), &crc), 0);
      ASSERT_EQ(crc, msbReference(seed, p, n)) << off << " " << n;
      uint32_t r = 0;
      ASSERT_EQ(qsCrc32Update(p, n, &r, seed), 0);
      ASSERT_EQ(r, reflectedReference(seed, p, n)) << off << " " << n;

      const size_t cut = n / 3;
      uint32_t split = seed;
      // For n = 1 or 2 the cut is 0, which crc32Update refuses, so the first call is left out.
      // qsCrc32Update below needs no such test, since an empty piece just passes the seed on to
      // r1.
      if (cut > 0) crc32Update(p, static_cast<int64_t>(cut), &split);
      crc32Update(p + cut, static_cast<int64_t>(n - cut), &split);
      ASSERT_EQ(split, crc);
      uint32_t r1 = 0, r2 = 0;
      qsCrc32Update(p, cut, &r1, seed);
      qsCrc32Update(p + cut, n - cut, &r2, r1);
      ASSERT_EQ(r2, r);
    }
  }
}

// Each computation path on its own, at lengths around the folding's block
// and stream sizes and at every misalignment.
TEST(Crc32Test, EachPathEqualsDefinition) {
  struct Path {
    const char* name;
    uint32_t (*msb)(uint32_t, const unsigned char*, size_t);
    uint32_t (*reflected)(uint32_t, const unsigned char*, size_t);
  };
  std::vector<Path> paths = {{"sliced", crc32MsbSliced, crc32ReflectedSliced}};
  // The folded pair joins only where crc32HaveFolding() agrees; elsewhere the sliced pair alone is
  // tested.
  if (crc32HaveFolding()) {
    paths.push_back({"folded", crc32MsbFolded, crc32ReflectedFolded});
  }
  std::mt19937 rng(5);
  std::vector<unsigned char> buf(1100);
  for (auto& b : buf) b = static_cast<unsigned char>(rng());
  const size_t lengths[] = {0,  1,   15,  16,  63,  64,  65,  79,  80,  127,
                            128, 129, 191, 192, 255, 256, 257, 511, 1000, 1024};
  for (const Path& path : paths) {
    for (size_t off = 0; off < 16; ++off) {
      for (size_t n : lengths) {
        const unsigned char* p = buf.data() + off;
        const uint32_t seed = static_cast<uint32_t>(rng());
        ASSERT_EQ(path.msb(seed, p, n), msbReference(seed, p, n))
            << path.name << " " << off << " " << n;
        ASSERT_EQ(path.reflected(seed, p, n), reflectedReference(seed, p, n))
            << path.name << " " << off << " " << n;
      }
    }
  }
}

// A long buffer through the public calls, whichever path they take.
TEST(Crc32Test, LongBufferEqualsDefinition) {
  std::mt19937 rng(7);
  // The shift binds before the OR, so the size is 65536 + 13 = 65549 bytes, which leaves a tail of
  // 13 after the last full 16.
  std::vector<unsigned char> buf(1 << 16 | 13);
  for (auto& b : buf) b = static_cast<unsigned char>(rng());
  uint32_t crc = 0xFFFFFFFFu;
  crc32Update(buf.data(), static_cast<int64_t>(buf.size()), &crc);
  EXPECT_EQ(crc, msbReference(0xFFFFFFFFu, buf.data(), buf.size()));
  uint32_t r = 0;
  qsCrc32Update(buf.data(), buf.size(), &r, 0xFFFFFFFFu);
  EXPECT_EQ(r, reflectedReference(0xFFFFFFFFu, buf.data(), buf.size()));
}

}  // namespace
