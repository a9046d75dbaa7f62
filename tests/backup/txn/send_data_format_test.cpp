// The bytes a backup sends for an object: the object information's header
// with the flag bits of the data, the data header, the two data verb
// headers and the stream marker, each against bytes worked out by hand from
// the layout; the confirm interval and the size estimate by table.
#include "backup/txn/send_data_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backup/txn/send_data.h"
#include "backup/txn/txn_item.h"
#include "common/string/strutils.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/attrib/attrib_block_format.h"

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> b) {
  std::vector<uint8_t> v;
  for (int x : b) v.push_back(static_cast<uint8_t>(x));
  return v;
}

std::vector<uint8_t> fdb(uint8_t compression, uint8_t algorithm, const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out(senddata::kFdbLength, 0xEE);
  sdPutDataHeader(out.data(), compression, algorithm, plain.data(), plain.size());
  return out;
}

// Byte 5, the modification level, is 1: the data stream ends with its
// check block.
TEST(SendDataFormat, DataHeaderCarriesCompressionCipherAndCheckValue) {
  const std::vector<uint8_t> twos(10, 2), threes(12, 3);
  const std::vector<uint8_t> withZero = bytes({1, 0, 3});
  struct Case {
    const char* what;
    uint8_t compression, algorithm;
    std::vector<uint8_t> plain, expected;
  } cases[] = {
      {"plain", 0, 0, twos, bytes({0x80, 3, 0, 0, 0x22, 1, 0, 0, 0, 0})},
      {"LZW", TXN_COMPRESS, 0, twos, bytes({0x80, 3, 2, 0, 0x22, 1, 0, 0, 0, 0})},
      // 2^10 = 1024
      {"DES-56", 0, 0x81, twos, bytes({0x80, 3, 0, 0x81, 0x22, 1, 0, 0, 0x04, 0x00})},
      // only the first ten bytes count: 3^10 = 59,049 = 0xE6A9
      {"AES-128", 0, 0x82, threes, bytes({0x80, 3, 0, 0x82, 0x22, 1, 0, 0, 0xE6, 0xA9})},
      // a zero byte counts as 0x1A7: 1 * 0x1A7 * 3 = 0x4F5
      {"LZW and AES-128, short run", TXN_COMPRESS, 0x82, withZero,
       bytes({0x80, 3, 2, 0x82, 0x22, 1, 0, 0, 0x04, 0xF5})},
      {"an algorithm without bit 7 has no check value", 0, 0x02, twos,
       bytes({0x80, 3, 0, 0x02, 0x22, 1, 0, 0, 0, 0})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fdb(c.compression, c.algorithm, c.plain), c.expected) << c.what;
}

TEST(SendDataFormat, DataVerbHeadersAndStreamMarker) {
  // 10 header bytes and 5 data bytes.
  uint8_t basic[4], ext[12], marker[13];
  sdPutDataVerbHeader(basic, false, 4 + 15);
  EXPECT_EQ(std::vector<uint8_t>(basic, basic + 4), bytes({0x00, 0x13, 0x07, 0xA5}));
  sdPutDataVerbHeader(ext, true, 12 + 15);
  EXPECT_EQ(std::vector<uint8_t>(ext, ext + 12),
            bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x1B}));
  // The largest verb with 32-bit lengths: 1 MB of data.
  sdPutDataVerbHeader(ext, true, 12 + 1048576);
  EXPECT_EQ(std::vector<uint8_t>(ext + 8, ext + 12), bytes({0x00, 0x10, 0x00, 0x0C}));
  sdPutStreamMarker(marker, senddata::kMarkerMetadata);
  EXPECT_EQ(std::vector<uint8_t>(marker, marker + 13),
            bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x01}));
  sdPutStreamMarker(marker, senddata::kMarkerData);
  EXPECT_EQ(marker[12], 0x02);
}

TEST(SendDataFormat, ObjectInformationHeaderCarriesTheDataFlags) {
  Attrib a{};
  ASSERT_EQ(fioInitAttrib(nullptr, &a), 0);
  a.fileSize = 0x0000000100000005ull;
  a.attrOnly = 0;
  struct Case {
    const char* what;
    uint8_t compression, encryption;
    uint8_t flags1, flags2;
  } cases[] = {
      // bit 13 compressed -> byte 18 bit 5
      {"compressed", TXN_COMPRESS, 0, 0x20, 0x00},
      // bits 15, 16 encrypted -> byte 18 bit 7, byte 19 bit 0
      {"DES-56", 0, TXN_ENCRYPT_DES, 0x80, 0x01},
      // bit 17 AES-128 -> byte 19 bit 1
      {"compressed, AES-128", TXN_COMPRESS, TXN_ENCRYPT_AES, 0xA0, 0x03},
      {"plain", 0, 0, 0x00, 0x00},
  };
  for (const Case& c : cases) {
    a.attrFlags = 0x4000;  // never sent
    sdSetDataFlags(&a, c.compression, c.encryption);
    uint8_t block[attribblock::kMaxBlockThis];
    size_t length = 0;
    ASSERT_EQ(attribBlockEncode(&a, block, sizeof block, &length), 0) << c.what;
    ASSERT_EQ(length, 22u + 149u) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(block, block + 22),
              bytes({0x08, 0x09, 0x16, 0x00, 0x95, 0x16, 0x1E, 0x01,  // 8 9 22 149 os fs client
                     0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05,  // size
                     0x02, 0x49, c.flags1, c.flags2, 0x22, 0x00}))    // type, flags, build, mod
        << c.what;
  }
}

TEST(SendDataFormat, CaseMapsFollowTheDependentPart) {
  // The maps are UpperCase's, each taken from one name, behind a prefix of
  // the first map's length (0xFF and a 32-bit length for a long hl).
  auto mapOf = [](std::u16string name) {
    std::vector<uint8_t> m(UpperCaseMapBytes(name.size()));
    int len = 0;
    UpperCase(name.data(), m.data(), m.size(), &len, false);
    m.resize(static_cast<size_t>(len));
    return m;
  };
  std::u16string longHl = u"\\";
  for (int i = 0; i < 550; ++i) longHl += u"dD";
  struct Case {
    std::u16string hl, ll;
    size_t prefix;
  } cases[] = {{u"\\Dir", u"\\aB", 1}, {longHl, u"\\x", 5}, {u"", u"\\lower", 1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> block(4096, 0xEE);
    size_t length = 171;
    std::u16string upperHl, upperLl;
    ASSERT_EQ(sdAppendCaseMasks(c.hl.c_str(), c.ll.c_str(), block.data(), block.size(), &length,
                                &upperHl, &upperLl),
              0);
    std::u16string h = c.hl, l = c.ll;
    for (char16_t& ch : h) ch = ch >= u'a' && ch <= u'z' ? ch - 32 : ch;
    for (char16_t& ch : l) ch = ch >= u'a' && ch <= u'z' ? ch - 32 : ch;
    EXPECT_EQ(upperHl, h) << "the names travel upper-cased";
    EXPECT_EQ(upperLl, l);
    const std::vector<uint8_t> hm = mapOf(c.hl), lm = mapOf(c.ll);
    ASSERT_EQ(length, 171 + c.prefix + hm.size() + lm.size());
    if (c.prefix == 1) {
      EXPECT_EQ(block[171], hm.size());
    } else {
      EXPECT_EQ(block[171], 0xFF);
      EXPECT_EQ(block[172] << 24 | block[173] << 16 | block[174] << 8 | block[175],
                static_cast<int>(hm.size()));
    }
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 171 + c.prefix,
                                   block.begin() + 171 + c.prefix + hm.size()),
              hm);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 171 + c.prefix + hm.size(),
                                   block.begin() + length),
              lm);
  }
  std::vector<uint8_t> small(180);
  size_t length = 171;
  EXPECT_EQ(sdAppendCaseMasks(longHl.c_str(), u"\\x", small.data(), small.size(), &length,
                              nullptr, nullptr),
            RC_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 171u) << "nothing appended";
}

TEST(SendDataFormat, ConfirmIntervalFollowsTheServersTimeOut) {
  struct Case {
    int32_t timeout, interval;
  } cases[] = {{30, 20}, {0, 45}, {55, 45}, {54, 44}, {60000, 45}, {10, 1}, {11, 1},
               {12, 2},  {1, 1},  {-5, 45}};
  for (const Case& c : cases)
    EXPECT_EQ(sdConfirmInterval(c.timeout), c.interval) << "time-out " << c.timeout;
}

TEST(SendDataFormat, SizeEstimateRoundsUpToTheNextKilobyte) {
  struct Case {
    uint64_t size;
    bool refused;
    uint64_t estimate;
  } cases[] = {{1024, false, 2048},     {1023, false, 1024}, {0, false, 0},
               {0, true, 0},            {1, false, 1024},    {1, true, 1024 + 102400},
               {5ull << 32, false, (5ull << 32) + 1024}};
  for (const Case& c : cases)
    EXPECT_EQ(sdSizeEstimate(c.size, c.refused), c.estimate) << c.size << " " << c.refused;
}

}  // namespace
