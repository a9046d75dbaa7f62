// Wire character conversion: both tables byte for byte, the line-end code
// points that do not survive a round trip, the wildcard bytes, and the UCS-2
// byte orders.
#include "session/wire/wire_convert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The tables as the protocol defines them, row by row (16 x row + column).
const char* const kTableA[16] = {
    "00 01 02 03 37 2D 2E 2F 16 05 15 0B 0C 0D 0E 0F",
    "10 11 12 13 3C 3D 32 26 18 19 3F 27 22 1D 35 1F",
    "40 5A 7F 7B 5B 6C 50 7D 4D 5D 5C 4E 6B 60 4B 61",
    "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 7A 5E 4C 7E 6E 6F",
    "7C C1 C2 C3 C4 C5 C6 C7 C8 C9 D1 D2 D3 D4 D5 D6",
    "D7 D8 D9 E2 E3 E4 E5 E6 E7 E8 E9 AD E0 BD 5F 6D",
    "79 81 82 83 84 85 86 87 88 89 91 92 93 94 95 96",
    "97 98 99 A2 A3 A4 A5 A6 A7 A8 A9 C0 4F D0 A1 07",
    "43 20 21 1C 23 EB 24 9B 71 28 38 49 90 BA EC DF",
    "45 29 2A 9D 72 2B 8A 9A 67 56 64 4A 53 68 59 46",
    "EA DA 2C DE 8B 55 41 FE 58 51 52 48 69 DB 8E 8D",
    "73 74 75 FA 15 B0 B1 B3 B4 B5 6A B7 B8 B9 CC BC",
    "AB 3E 3B 0A BF 8F 3A 14 A0 17 CB CA 1A 1B 9C 04",
    "34 EF 1E 06 08 09 77 70 BE BB AC 54 63 65 66 62",
    "30 42 47 57 EE 33 B6 E1 CD ED 36 44 CE CF 31 AA",
    "FC 9E AE 8C DD DC 39 FB 80 AF FD 78 76 B2 9F FF",
};
// Indexed by the host byte, with the ASCII byte as the value: 0xC1 is row C, column 1, which holds
// 41, 'A'. Both 0x15 and 0x25 hold 0A, so this table is not one-to-one.
const char* const kTableB[16] = {
    "00 01 02 03 CF 09 D3 7F D4 D5 C3 0B 0C 0D 0E 0F",
    "10 11 12 13 C7 0A 08 C9 18 19 CC CD 83 1D D2 1F",
    "81 82 1C 84 86 0A 17 1B 89 91 92 95 A2 05 06 07",
    "E0 EE 16 E5 D0 1E EA 04 8A F6 C6 C2 14 15 C1 1A",
    "20 A6 E1 80 EB 90 9F E2 AB 8B 9B 2E 3C 28 2B 7C",
    "26 A9 AA 9C DB A5 99 E3 A8 9E 21 24 2A 29 3B 5E",
    "2D 2F DF DC 9A DD DE 98 9D AC BA 2C 25 5F 3E 3F",
    "D7 88 94 B0 B1 B2 FC D6 FB 60 3A 23 40 27 3D 22",
    "F8 61 62 63 64 65 66 67 68 69 96 A4 F3 AF AE C5",
    "8C 6A 6B 6C 6D 6E 6F 70 71 72 97 87 CE 93 F1 FE",
    "C8 7E 73 74 75 76 77 78 79 7A EF C0 DA 5B F2 F9",
    "B5 B6 FD B7 B8 B9 E6 BB BC BD 8D D9 BF 5D D8 C4",
    "7B 41 42 43 44 45 46 47 48 49 CB CA BE E8 EC ED",
    "7D 4A 4B 4C 4D 4E 4F 50 51 52 A1 AD F5 F4 A3 8F",
    "5C E7 53 54 55 56 57 58 59 5A A0 85 8E E9 E4 D1",
    "30 31 32 33 34 35 36 37 38 39 B3 F7 F0 FA A7 FF",
};

// Each cell takes three characters, two hex digits and a space, so 3 * column finds its start. For
// b = 0x41 in kTableA that is row 4, offset 3, "C1". b must lie in 0..255, since a larger value
// would index past the 16 rows.
uint8_t entry(const char* const* rows, int b) {
  unsigned v = 0;
  // %2x stops after two digits and stores an unsigned int, hence the wider v that is narrowed on
  // return.
  std::sscanf(rows[b / 16] + 3 * (b % 16), "%2x", &v);
  return static_cast<uint8_t>(v);
}

TEST(WireConvert, AsciiToHostTableByteForByte) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int b = 0; b < 256; ++b) {
    uint8_t c = static_cast<uint8_t>(b);
    // The conversion overwrites its buffer, so it works on the copy c while b stays intact as the
    // table index.
    cvtAsciiToHost(22, &c, 1);
    const uint8_t want = (b == 0x18 || b == 0x19) ? b : entry(kTableA, b);
    EXPECT_EQ(c, want) << "ASCII " << std::hex << b;
  }
}

TEST(WireConvert, HostToAsciiTableByteForByte) {
  for (int b = 0; b < 256; ++b) {
    uint8_t c = static_cast<uint8_t>(b);
    cvtHostToAscii(22, &c, 1);
    const uint8_t want = (b == 0x18 || b == 0x19) ? b : entry(kTableB, b);
    EXPECT_EQ(c, want) << "host " << std::hex << b;
  }
}

// Sends each byte to the host set and back. 0x0A and 0xB4 both become 0x15, which reads back as
// 0x0A, so 0xB4 alone is lost and 255 of the 256 values survive.
TEST(WireConvert, LineEndsAreTheOnlyBytesThatDoNotRoundTrip) {
  int survivors = 0;
  for (int b = 0; b < 256; ++b) {
    uint8_t c = static_cast<uint8_t>(b);
    cvtAsciiToHost(22, &c, 1);
    cvtHostToAscii(22, &c, 1);
    if (c == b) ++survivors;
    else EXPECT_EQ(b, 0xB4) << std::hex << b;
  }
  EXPECT_EQ(survivors, 255);
  uint8_t lf[2] = {0x0A, 0xB4};
  cvtAsciiToHost(22, lf, 2);
  EXPECT_EQ(lf[0], 0x15);
  EXPECT_EQ(lf[1], 0x15);
  // 0x25 also reads as a line feed, yet no ASCII byte converts to it; going out, a line feed
  // becomes 0x15.
  uint8_t host[2] = {0x15, 0x25};
  cvtHostToAscii(22, host, 2);
  EXPECT_EQ(host[0], 0x0A);
  EXPECT_EQ(host[1], 0x0A);
}

TEST(WireConvert, OnlyCharacterSet22Converts) {
  uint8_t abc[3] = {0x41, 0x42, 0x43};
  cvtAsciiToHost(22, abc, 3);
  // The array has no terminator, so the string is built with an explicit length of 3.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(abc), 3), "\xC1\xC2\xC3");
  cvtHostToAscii(22, abc, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(abc), 3), "ABC");
  // The buffer is back to "ABC" here, and each set must leave it so for the next one.
  for (int set : {21, 0, 23}) {
    cvtAsciiToHost(set, abc, 3);
    cvtHostToAscii(set, abc, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(abc), 3), "ABC") << set;
  }
  uint8_t wild[3] = {0x18, 0x41, 0x19};  // the wildcards stay in both directions
  cvtAsciiToHost(22, wild, 3);
  EXPECT_EQ(wild[0], 0x18);
  // The letter between the wildcards does change, which shows that the conversion ran over the
  // whole buffer.
  EXPECT_EQ(wild[1], 0xC1);
  EXPECT_EQ(wild[2], 0x19);
  cvtHostToAscii(22, wild, 3);
  EXPECT_EQ(wild[0], 0x18);
  EXPECT_EQ(wild[2], 0x19);
}

TEST(WireConvert, Ucs2ByteOrders) {
  // The UCS-2 calls take no length, so every array here ends in a zero unit.
  char16_t a[2] = {u'A', 0};
  ucsToBigEndian(a);
  const uint8_t be[4] = {0x00, 0x41, 0x00, 0x00};
  // Comparing memory instead of char16_t values makes the expected bytes the same on a host of
  // either byte order.
  EXPECT_EQ(std::memcmp(a, be, 4), 0);
  ucsFromBigEndian(a);
  EXPECT_EQ(a[0], u'A');
  EXPECT_EQ(a[1], 0);

  // 0x00FF contains a zero byte but is not a zero unit, so the text must not end there.
  char16_t two[3] = {0x1234, 0x00FF, 0};
  ucsToBigEndian(two);
  const uint8_t twoBe[6] = {0x12, 0x34, 0x00, 0xFF, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(two, twoBe, 6), 0);
  ucsFromBigEndian(two);
  EXPECT_EQ(two[0], 0x1234);
  EXPECT_EQ(two[1], 0x00FF);

  // Starts from host-order values and exchanges the two bytes of each unit: 0x1234 becomes 0x3412,
  // and the zero terminator stays zero.
  ucsSwapBytes(two);
  EXPECT_EQ(two[0], 0x3412);
  EXPECT_EQ(two[1], 0xFF00);
  EXPECT_EQ(two[2], 0);

  // With only the terminator in the array, each call must stop at once and leave it as it is.
  char16_t empty[1] = {0};
  ucsToBigEndian(empty);
  ucsFromBigEndian(empty);
  ucsSwapBytes(empty);
  EXPECT_EQ(empty[0], 0);
}

}  // namespace
