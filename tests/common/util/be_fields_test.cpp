/*
 * Checks that 16-, 32- and 64-bit values are stored high byte first at an odd offset and read back
 * unchanged.
 */
#include "common/util/be_fields.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(BeFieldsTest, ExactBytes) {
  unsigned char b[9] = {};
  putU16BE(b + 1, 0xAB1234);  // only the low 16 bits
  // Comparing four bytes also covers the neighbours at 0 and 3, which must stay zero.
  EXPECT_EQ(std::memcmp(b, "\x00\x12\x34\x00", 4), 0);
  EXPECT_EQ(getU16BE(b + 1), 0x1234);

  const unsigned char in[] = {0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(getU32BE(in), 0x01020304u);
  putU32BE(b + 1, 0xFEDCBA98u);  // unaligned
  EXPECT_EQ(std::memcmp(b + 1, "\xFE\xDC\xBA\x98", 4), 0);

  putU64BE(b + 1, (uint64_t{1} << 32) | 2);
  EXPECT_EQ(std::memcmp(b + 1, "\x00\x00\x00\x01\x00\x00\x00\x02", 8), 0);
  putU64BE(b + 1, 0x0123456789ABCDEFull);
  EXPECT_EQ(std::memcmp(b + 1, "\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8), 0);
  EXPECT_EQ(getU64BE(b + 1), 0x0123456789ABCDEFull);
}

}  // namespace
