/*
 * Pins the exact bytes that the fixed-width put, get and append helpers produce in both byte
 * orders. Expected bytes are spelled out by hand, so a put and a get that were wrong in the same
 * way would still fail. The puts write from the second byte of a nine-byte buffer, which leaves
 * room for exactly one 64-bit field.
 */
#include "host/byte_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ByteOrderTest, BigEndianExactBytes) {
  unsigned char b[9] = {};
  putU16BE(b + 1, 0xAB1234);  // only the low 16 bits
  // Compares from b rather than b + 1, so the zeros on both sides show that only two bytes were
  // written: 0xAB1234 is cut to 0x1234 and stored as 12 34.
  EXPECT_EQ(std::memcmp(b, "\x00\x12\x34\x00", 4), 0);
  EXPECT_EQ(getU16BE(b + 1), 0x1234);

  const unsigned char in[] = {0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(getU32BE(in), 0x01020304u);
  putU32BE(b + 1, 0xFEDCBA98u);  // unaligned
  EXPECT_EQ(std::memcmp(b + 1, "\xFE\xDC\xBA\x98", 4), 0);

  // The halves differ (1 and 2), so swapping the two 32-bit words would show.
  putU64BE(b + 1, (uint64_t{1} << 32) | 2);
  EXPECT_EQ(std::memcmp(b + 1, "\x00\x00\x00\x01\x00\x00\x00\x02", 8), 0);
  putU64BE(b + 1, 0x0123456789ABCDEFull);
  EXPECT_EQ(std::memcmp(b + 1, "\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8), 0);
  EXPECT_EQ(getU64BE(b + 1), 0x0123456789ABCDEFull);
}

TEST(ByteOrderTest, LittleEndianExactBytes) {
  unsigned char b[9] = {};
  putU16LE(b + 1, 0xAB1234);
  EXPECT_EQ(std::memcmp(b, "\x00\x34\x12\x00", 4), 0);
  EXPECT_EQ(getU16LE(b + 1), 0x1234);

  const unsigned char in[] = {0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(getU32LE(in), 0x04030201u);
  putU32LE(b + 1, 0xFEDCBA98u);
  EXPECT_EQ(std::memcmp(b + 1, "\x98\xBA\xDC\xFE", 4), 0);

  putU64LE(b + 1, (uint64_t{1} << 32) | 2);
  EXPECT_EQ(std::memcmp(b + 1, "\x02\x00\x00\x00\x01\x00\x00\x00", 8), 0);
  putU64LE(b + 1, 0x0123456789ABCDEFull);
  EXPECT_EQ(std::memcmp(b + 1, "\xEF\xCD\xAB\x89\x67\x45\x23\x01", 8), 0);
  EXPECT_EQ(getU64LE(b + 1), 0x0123456789ABCDEFull);
  // High bits of every byte survive (no sign extension through char).
  const unsigned char high[] = {0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80};
  EXPECT_EQ(getU64LE(high), 0x80FF80FF80FF80FFull);
  EXPECT_EQ(getU64BE(high), 0xFF80FF80FF80FF80ull);
}

TEST(ByteOrderTest, AppendAddsFieldsInOrder) {
  std::string s;
  appendU16BE(&s, 0x0102);
  appendU32LE(&s, 0x03040506);
  appendU64BE(&s, 0x0708090A0B0C0D0Eull);
  EXPECT_EQ(s, std::string("\x01\x02\x06\x05\x04\x03\x07\x08\x09\x0A\x0B\x0C\x0D\x0E", 14));
  std::vector<uint8_t> v;
  appendU16LE(&v, 0xBEEF);
  appendU32BE(&v, 0xCAFEF00D);
  appendU64LE(&v, 1);
  // 0xBEEF goes in low byte first and 0xCAFEF00D high byte first; the 64-bit 1 is then a 1
  // followed by seven zeros.
  EXPECT_EQ(v, (std::vector<uint8_t>{0xEF, 0xBE, 0xCA, 0xFE, 0xF0, 0x0D, 1, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
