/*
 * Checks how attribute records turn into wire bytes and back, against fixtures whose bytes are
 * written out by hand. SampleDep gives the record and kV8 the bytes it must become. The older
 * little-endian blocks are cut from or added to kV3Numbers and carry the same sample values, so a
 * changed value has to be changed in all of these together. Decoded runs transSrvAttribDep on a
 * fresh record, and transCliAttribDep makes the way back. Where whole records matter, they are
 * compared as images from attribDepToImage. Two tests cover the 22-byte common block that stands
 * ahead of the dependent one.
 */
#include "fileio/attrib/attrib_wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileio/attrib/attrib_format.h"
#include "fileio/attrib/attrib_wire_format.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the parts in the order given, so the length of a fixture is the sum of its parts and a
// wrong part moves every later offset.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The dependent part every fixture below carries.
AttribDep SampleDep() {
  // The braces zero the record. Fields not set below, such as qwDataForkSize and bMSDfsJunction,
  // therefore match the zero bytes in kV8.
  AttribDep d{};
  d.attribVersion = 8;
  d.securityCRC = 0x11223344;
  d.legacyCRC = 0x99;  // never sent
  d.dwOwnerSidSize = 28;
  d.dwGroupSidSize = 16;
  d.dwDaclSize = 64;
  d.dwSaclSize = 0;
  d.dwSDSize = 0x90;
  d.dwFileAttributes = 0x21;
  d.ftCreationTime = 0x01D9A0B1C2D3E4F5ull;
  d.ftLastAccessTime = 0x01D9A0B100000001ull;
  d.ftLastWriteTime = 0x01D9A0B200000002ull;
  d.DOW_wr_time = 0x6B2C;
  d.DOW_wr_date = 0x5A81;
  d.dwAfpResourceSize = 1;
  d.dwAfpAfpInfoSize = 2;
  d.dwAfpInfoSize = 3;
  d.dwAfpIndIndexSize = 4;
  d.dwAfpDesktopSize = 5;
  d.bInUTF8 = 5;  // any non-zero value goes as 1
  d.shareCRC = 0xCAFEBABE;
  d.dwMachNameLen = 7;
  d.dwShrNameLen = 8;
  d.dwShrBuffLen = 0x200;
  d.sparseSDBSize = 38;
  d.bVolMountPoint = 1;
  d.repasrseSDBSize = 0x0104;
  d.MSDfsSDBSize = 0x0208;
  d.bContainsSecurity = 1;
  d.totalBackupStreamSize = 4294967298ull;  // high half 1, low half 2
  d.numberOfNamedStreams = 3;
  d.totalNamedStreamSize = 0x10000;
  d.objDrive = 'C';
  // Copies the eight characters without a terminator. The zeros from the initialization above end
  // the string and pad the field.
  std::memcpy(d.cAlternateFileName, "PROGRA~1", 8);
  d.extVersion6[0] = 0x77;  // never sent
  return d;
}

// The 8 characters padded with zeros to the 14 bytes the name takes in a block. It has to stay
// above kV8, which copies it during start-up: objects at namespace scope in one source file are
// initialized in the order of their definitions.
const Bytes kShortName = {'P', 'R', 'O', 'G', 'R', 'A', '~', '1', 0, 0, 0, 0, 0, 0};

// Version 8, worked out field by field (offset: field).
const Bytes kV8 = Join({
    {0x08},                                            //   0 attribVersion
    {0x11, 0x22, 0x33, 0x44},                          //   1 securityCRC
    {0x00, 0x00, 0x00, 0x1C},                          //   5 dwOwnerSidSize 28
    {0x00, 0x00, 0x00, 0x10},                          //   9 dwGroupSidSize 16
    {0x00, 0x00, 0x00, 0x40},                          //  13 dwDaclSize 64
    {0x00, 0x00, 0x00, 0x00},                          //  17 dwSaclSize
    {0x00, 0x00, 0x00, 0x90},                          //  21 dwSDSize
    {0x00, 0x00, 0x00, 0x21},                          //  25 dwFileAttributes
    {0x01, 0xD9, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5},  //  29 ftCreationTime
    {0x01, 0xD9, 0xA0, 0xB1, 0x00, 0x00, 0x00, 0x01},  //  37 ftLastAccessTime
    {0x01, 0xD9, 0xA0, 0xB2, 0x00, 0x00, 0x00, 0x02},  //  45 ftLastWriteTime
    {0x6B, 0x2C},                                      //  53 DOW_wr_time
    {0x5A, 0x81},                                      //  55 DOW_wr_date
    {0, 0, 0, 0, 0, 0, 0, 0},                          //  57 qwDataForkSize
    {0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 3},          //  65 69 73 Macintosh sizes
    {0, 0, 0, 4}, {0, 0, 0, 5},                        //  77 81
    {0x01},                                            //  85 bInUTF8 (5 in memory)
    {0x00},                                            //  86 bDblByteChars
    {0xCA, 0xFE, 0xBA, 0xBE},                          //  87 shareCRC
    {0x00, 0x00, 0x00, 0x07},                          //  91 dwMachNameLen
    {0x00, 0x00, 0x00, 0x08},                          //  95 dwShrNameLen
    {0x00, 0x00, 0x02, 0x00},                          //  99 dwShrBuffLen
    {0x00, 0x00, 0x00, 0x26},                          // 103 sparseSDBSize 38
    {0x01},                                            // 107 bVolMountPoint
    {0x01, 0x04},                                      // 108 repasrseSDBSize
    {0x02, 0x08},                                      // 110 MSDfsSDBSize
    {0x00},                                            // 112 bMSDfsJunction
    {0x00},                                            // 113 bNTBackupFormat
    {0x01},                                            // 114 bContainsSecurity
    {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02},  // 115 totalBackupStreamSize
    {0x00, 0x03},                                      // 123 numberOfNamedStreams
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00},  // 125 totalNamedStreamSize
    {0x00},                                            // 133 objFileType
    {0x43},                                            // 134 objDrive 'C'
    kShortName,                                        // 135 cAlternateFileName
});

// The numeric fields of version 3 (little-endian, 32-bit booleans); the
// older layouts are its first bytes, the newer ones add to it.
const Bytes kV3Numbers = Join({
    {0x03},                                            //   0 attribVersion
    {0x44, 0x33, 0x22, 0x11},                          //   1 securityCRC
    {0x1C, 0, 0, 0}, {0x10, 0, 0, 0},                  //   5 owner, 9 group
    {0x40, 0, 0, 0}, {0, 0, 0, 0},                     //  13 DACL, 17 SACL
    {0x21, 0, 0, 0},                                   //  21 dwFileAttributes
    {0xF5, 0xE4, 0xD3, 0xC2, 0xB1, 0xA0, 0xD9, 0x01},  //  25 ftCreationTime
    {0x01, 0x00, 0x00, 0x00, 0xB1, 0xA0, 0xD9, 0x01},  //  33 ftLastAccessTime
    {0x02, 0x00, 0x00, 0x00, 0xB2, 0xA0, 0xD9, 0x01},  //  41 ftLastWriteTime
    {0x2C, 0x6B}, {0x81, 0x5A},                        //  49 DOW time, 51 DOW date
    {0, 0, 0, 0, 0, 0, 0, 0},                          //  53 qwDataForkSize (version 2 on)
    {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0},          //  61 65 69 Macintosh sizes
    {4, 0, 0, 0}, {5, 0, 0, 0},                        //  73 77
    {1, 0, 0, 0},                                      //  81 bInUTF8
    {0, 0, 0, 0},                                      //  85 bDblByteChars
    {0xBE, 0xBA, 0xFE, 0xCA},                          //  89 shareCRC (version 3 on)
    {7, 0, 0, 0}, {8, 0, 0, 0},                        //  93 mach, 97 share name
    {0x00, 0x02, 0x00, 0x00},                          // 101 dwShrBuffLen
});
// Lengths to cut from kV3Numbers for the layouts before version 3. DOW_wr_date is 2 bytes at 51,
// so versions 0 and 1 keep 53; bDblByteChars is 4 bytes at 85, so version 2 keeps 89. The short
// name follows directly after the cut.
constexpr size_t kV01Numbers = 53;  // up to DOW_wr_date
constexpr size_t kV2Numbers = 89;   // up to bDblByteChars

// The 36 bytes that version 4 puts between the numbers of version 3 and the short name: 105 + 36 =
// 141. The offsets in the comments count from the start of the whole block.
const Bytes kV4Tail = {
    0x26, 0, 0, 0,           // 105 sparseSDBSize
    1, 0, 0, 0,              // 109 bVolMountPoint
    0x04, 0x01,              // 113 repasrseSDBSize
    0, 0, 0, 0,              // 115 bNTBackupFormat
    1, 0, 0, 0,              // 119 bContainsSecurity
    2, 0, 0, 0, 1, 0, 0, 0,  // 123 totalBackupStreamSize
    3, 0,                    // 131 numberOfNamedStreams
    0, 0, 1, 0, 0, 0, 0, 0,  // 133 totalNamedStreamSize; the short name at 141
};

// Eight bytes longer than the version 4 tail: 2 for MSDfsSDBSize, 4 for bMSDfsJunction and 1 each
// for objFileType and objDrive, which moves the short name to 105 + 44 = 149. bMSDfsJunction is 1
// here although SampleDep leaves it 0, so that reading it can be told from leaving it out.
const Bytes kV6Tail = {
    0x26, 0, 0, 0,           // 105 sparseSDBSize
    1, 0, 0, 0,              // 109 bVolMountPoint
    0x04, 0x01,              // 113 repasrseSDBSize
    0x08, 0x02,              // 115 MSDfsSDBSize
    1, 0, 0, 0,              // 117 bMSDfsJunction
    0, 0, 0, 0,              // 121 bNTBackupFormat
    1, 0, 0, 0,              // 125 bContainsSecurity
    2, 0, 0, 0, 1, 0, 0, 0,  // 129 totalBackupStreamSize
    3, 0,                    // 137 numberOfNamedStreams
    0, 0, 1, 0, 0, 0, 0, 0,  // 139 totalNamedStreamSize
    0x00,                    // 147 objFileType
    0x43,                    // 148 objDrive; the short name at 149
};

// n must not exceed b.size(); the iterator arithmetic does not check it.
Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + n); }

// Decodes into a zeroed record, so a field that the layout lacks shows up as 0 unless the decoder
// sets it. The result code goes to rc, and SIZE_MAX as length means the whole block.
Attrib Decoded(const Bytes& block, int* rc, size_t length = SIZE_MAX) {
  Attrib a{};
  *rc = transSrvAttribDep(nullptr, &a, block.data(), length == SIZE_MAX ? block.size() : length);
  return a;
}

// The sample values have bytes that differ from each other where it matters, as in 0x11223344, so
// a swapped byte order shows as well as a shifted field. The return value is the number of bytes
// written.
TEST(AttribWire, Version8IsWrittenFieldByField) {
  AttribDep d = SampleDep();
  uint8_t block[attribwire::kBlockBytes];
  ASSERT_EQ(kV8.size(), 149u);
  EXPECT_EQ(transCliAttribDep(block, &d), 149);
  EXPECT_EQ(Bytes(block, block + 149), kV8);
}

TEST(AttribWire, Version8ReadsBackExceptTheFieldsThatNeverTravel) {
  int rc = -1;
  Attrib a = Decoded(kV8, &rc);
  ASSERT_EQ(rc, 0);
  AttribDep want = SampleDep();
  // The record cannot come back as it was. legacyCRC and extVersion6 have no place in the block
  // and read as 0, and bInUTF8 went out as 1 although it was 5 in memory.
  want.legacyCRC = 0;
  want.bInUTF8 = 1;
  std::memset(want.extVersion6, 0, sizeof want.extVersion6);
  // Comparing the images covers the fields in one step, without depending on padding between the
  // members of the struct.
  uint8_t got[attribfmt::kDepBytes], expected[attribfmt::kDepBytes];
  attribDepToImage(a.dep, got);
  attribDepToImage(want, expected);
  EXPECT_EQ(0, std::memcmp(got, expected, sizeof got));
  EXPECT_EQ(a.attrFlags & ATTRIB_FLAG_OLD_LAYOUT, 0u);
}

// Version 7 is version 8 without dwSDSize: every later field 4 bytes
// earlier.
TEST(AttribWire, Version7ShiftsTheFieldsAfterTheSaclSize) {
  Bytes v7 = kV8;
  v7[0] = 7;
  // Takes out bytes 21 to 24, the four of dwSDSize, which leaves 149 - 4 = 145. dwFileAttributes
  // then starts at 21 instead of 25.
  v7.erase(v7.begin() + 21, v7.begin() + 25);
  ASSERT_EQ(v7.size(), 145u);
  int rc = -1;
  Attrib a = Decoded(v7, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(a.dep.dwSDSize, 0u);
  EXPECT_EQ(a.dep.dwFileAttributes, 0x21u);
  EXPECT_EQ(a.dep.ftLastWriteTime, 0x01D9A0B200000002ull);
  EXPECT_EQ(a.dep.totalBackupStreamSize, 4294967298ull);
  EXPECT_EQ(a.dep.objDrive, 'C');
  EXPECT_STREQ(a.dep.cAlternateFileName, "PROGRA~1");
  // The record reports version 8 although the block said 7: decoding brings the fields into the
  // current form, and dwSDSize, which the block lacks, is 0.
  EXPECT_EQ(a.dep.attribVersion, 8);
  EXPECT_EQ(a.attrFlags & ATTRIB_FLAG_OLD_LAYOUT, 0u);
}

// One old block with what its decoding must show. The three has flags build on each other in the
// cases below: a layout with the Dfs fields also has the sparse and the share fields. A field
// whose flag is false must read as 0.
struct OldLayout {
  const char* name;
  Bytes block;
  bool oldFlag;     // attrFlags bit 0x40 stays set
  bool hasShare;    // version 3 on
  bool hasSparse;   // version 4 on
  bool hasDfs;      // version 6
};

TEST(AttribWire, OlderLittleEndianLayoutsReadTheirFields) {
  // Takes the bytes by value, so that setting the version in byte 0 changes a copy and not the
  // shared fixture.
  auto withVersion = [](Bytes b, uint8_t v) {
    b[0] = v;
    return b;
  };
  // The 36 bytes that follow the short name in version 6. The 0x77 in front is what extVersion6[0]
  // must show.
  const Bytes v6ext = Join({{0x77}, Bytes(35, 0)});
  const std::vector<OldLayout> cases = {
      {"v0", withVersion(Join({Prefix(kV3Numbers, kV01Numbers), kShortName}), 0), true, false, false, false},
      {"v1", withVersion(Join({Prefix(kV3Numbers, kV01Numbers), kShortName}), 1), true, false, false, false},
      {"v2", withVersion(Join({Prefix(kV3Numbers, kV2Numbers), kShortName}), 2), true, false, false, false},
      {"v3", Join({kV3Numbers, kShortName}), true, true, false, false},
      {"v4", withVersion(Join({kV3Numbers, kV4Tail, kShortName}), 4), true, true, true, false},
      {"v6", withVersion(Join({kV3Numbers, kV6Tail, kShortName, v6ext}), 6), false, true, true, true},
  };
  // Worked out from the parts: 53 + 14 = 67, 89 + 14 = 103, 105 + 14 = 119, 105 + 36 + 14 = 155,
  // and 105 + 44 + 14 + 36 = 199. Checking them first tells a mistake in a fixture from one in the
  // decoder.
  const size_t lengths[] = {67, 67, 103, 119, 155, 199};
  for (size_t i = 0; i < cases.size(); ++i) {
    const OldLayout& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.block.size(), lengths[i]);
    int rc = -1;
    Attrib a = Decoded(c.block, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(a.dep.attribVersion, 8);
    EXPECT_EQ((a.attrFlags & ATTRIB_FLAG_OLD_LAYOUT) != 0, c.oldFlag);
    EXPECT_EQ(a.dep.securityCRC, 0x11223344u);
    EXPECT_EQ(a.dep.dwDaclSize, 64u);
    EXPECT_EQ(a.dep.dwFileAttributes, 0x21u);
    EXPECT_EQ(a.dep.ftCreationTime, 0x01D9A0B1C2D3E4F5ull);
    EXPECT_EQ(a.dep.DOW_wr_date, 0x5A81);
    EXPECT_STREQ(a.dep.cAlternateFileName, "PROGRA~1");
    EXPECT_EQ(a.dep.shareCRC, c.hasShare ? 0xCAFEBABEu : 0u);
    EXPECT_EQ(a.dep.dwShrBuffLen, c.hasShare ? 0x200u : 0u);
    EXPECT_EQ(a.dep.sparseSDBSize, c.hasSparse ? 38u : 0u);
    EXPECT_EQ(a.dep.repasrseSDBSize, c.hasSparse ? 0x0104 : 0);
    EXPECT_EQ(a.dep.bContainsSecurity, c.hasSparse ? 1u : 0u);
    EXPECT_EQ(a.dep.totalBackupStreamSize, c.hasSparse ? 4294967298ull : 0ull);
    EXPECT_EQ(a.dep.totalNamedStreamSize, c.hasSparse ? 0x10000ull : 0ull);
    EXPECT_EQ(a.dep.MSDfsSDBSize, c.hasDfs ? 0x0208 : 0);
    EXPECT_EQ(a.dep.bMSDfsJunction, c.hasDfs ? 1u : 0u);
    EXPECT_EQ(a.dep.objDrive, c.hasDfs ? 'C' : 0);
    EXPECT_EQ(a.dep.extVersion6[0], c.hasDfs ? 0x77 : 0);
    // Versions 0 and 1 end their numbers at byte 53, before the Macintosh sizes at 61, so the
    // check starts with the third case, version 2.
    if (i >= 2) {
      EXPECT_EQ(a.dep.dwAfpDesktopSize, 5u);
    }
  }
}

// These versions carry a length and raw bytes instead of fields. In the record the length takes
// the place of securityCRC, bytes 1 to 4 of the image, and the data starts at byte 5.
TEST(AttribWire, DataBlocksKeepTheirLengthAndBytesInTheRecord) {
  // Version 100: the length little-endian.
  const Bytes v100 = {100, 0x03, 0x00, 0x00, 0x00, 'x', 'y', 'z'};
  int rc = -1;
  Attrib a = Decoded(v100, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(a.dep.attribVersion, 8);
  EXPECT_NE(a.attrFlags & ATTRIB_FLAG_OLD_LAYOUT, 0u);
  EXPECT_EQ(a.dep.securityCRC, 3u);
  uint8_t image[attribfmt::kDepBytes];
  attribDepToImage(a.dep, image);
  EXPECT_EQ(Bytes(image + 5, image + 9), (Bytes{'x', 'y', 'z', 0}));

  // Version 200, the length big-endian; what the record holds goes out again.
  const Bytes v200 = {200, 0x00, 0x00, 0x00, 0x02, 0xAB, 0xCD};
  a = Decoded(v200, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(a.dep.securityCRC, 2u);
  // The encoder chooses the layout by the version in the record. With 8 here it would write the
  // fields one by one instead of the length and the data.
  a.dep.attribVersion = 200;
  uint8_t block[attribwire::kBlockBytes];
  ASSERT_EQ(transCliAttribDep(block, &a.dep), 149);
  // Version 200 goes out at the full 149 bytes however short its data is, so everything after the
  // two data bytes must be zero.
  Bytes want(149, 0);
  want[0] = 200;
  want[4] = 2;
  want[5] = 0xAB;
  want[6] = 0xCD;
  EXPECT_EQ(Bytes(block, block + 149), want);
}

// Version 101 is sent as long as its data needs, 5 + length, while version 200 takes 149 bytes
// whatever the length. The largest lengths that fit are therefore 202 for version 101 (207 bytes)
// and 144 for version 200. One more gives a return value of 0.
TEST(AttribWire, DataBlocksAreSentAtTheirVersionsLengths) {
  struct Case {
    uint8_t version;
    uint32_t length;
    int sent;
  };
  const Case cases[] = {
      {101, 10, 15}, {200, 10, 149}, {101, 202, 207}, {200, 144, 149},
      {200, 145, 0},  // beyond what 149 bytes hold: refused
      {101, 203, 0},  // beyond what the record holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.version) << "/" << c.length);
    uint8_t image[attribfmt::kDepBytes] = {};
    image[0] = c.version;
    image[1] = static_cast<uint8_t>(c.length);  // little-endian in memory
    image[2] = static_cast<uint8_t>(c.length >> 8);
    // Each data byte holds its own offset, so data copied to the wrong place shows. The loop
    // starts at 5 to leave the version and the length alone.
    for (size_t i = 5; i < sizeof image; ++i) image[i] = static_cast<uint8_t>(i);
    AttribDep d{};
    attribDepFromImage(image, &d);
    uint8_t block[attribwire::kBlockBytes + 64];
    // 0xEE is none of the values expected below, where the data runs from 5 to 148, so a byte the
    // encoder did not write cannot pass for a correct one.
    std::memset(block, 0xEE, sizeof block);
    int n = transCliAttribDep(block, &d);
    EXPECT_EQ(n, c.sent);
    if (n == 0) continue;
    EXPECT_EQ(block[0], c.version);
    EXPECT_EQ(block[1], 0);
    EXPECT_EQ(block[3], static_cast<uint8_t>(c.length >> 8));
    EXPECT_EQ(block[4], static_cast<uint8_t>(c.length));
    // Compares at most 144 data bytes, which end at byte 149. For version 101 with length 202 this
    // is the first part of the data.
    const size_t inBlock = std::min<size_t>(c.length, 144);
    for (size_t i = 0; i < inBlock; ++i) EXPECT_EQ(block[5 + i], static_cast<uint8_t>(5 + i));
  }
}

// Version 201 travels as 24 bytes: bytes unchanged, the numbers big-endian
// on the wire and little-endian in the record.
TEST(AttribWire, Version201ConvertsItsNumbersBothWays) {
  const Bytes wire = {
      0xC9,                                            //  0 version 201
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06,              //  1 bytes
      0x07,                                            //  7 byte
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  //  8 64-bit value
      0x10, 0x11,                                      // 16, 17 bytes
      0x12, 0x34,                                      // 18 16-bit value
      0x89, 0xAB, 0xCD, 0xEF,                          // 20 32-bit value
  };
  // The 64-bit value is reversed as a whole: 00 00 00 01 00 00 00 02 becomes 02 00 00 00 01 00 00
  // 00. Reversing each 32-bit half in its place would give 01 00 00 00 02 00 00 00 instead. The
  // single bytes, such as those at 16 and 17, keep their order.
  const Bytes memory = {
      0xC9, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
      0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
      0x10, 0x11, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89,
  };
  int rc = -1;
  Attrib a = Decoded(wire, &rc);
  ASSERT_EQ(rc, 0);
  // Unlike the older layouts, version 201 keeps its number in the record, so the record can be
  // encoded again below without setting the version.
  EXPECT_EQ(a.dep.attribVersion, 201);
  EXPECT_NE(a.attrFlags & ATTRIB_FLAG_OLD_LAYOUT, 0u);
  uint8_t image[attribfmt::kDepBytes];
  attribDepToImage(a.dep, image);
  EXPECT_EQ(Bytes(image, image + 24), memory);
  for (size_t i = 24; i < sizeof image; ++i) EXPECT_EQ(image[i], 0) << i;

  uint8_t block[attribwire::kBlockBytes];
  EXPECT_EQ(transCliAttribDep(block, &a.dep), 24);
  EXPECT_EQ(Bytes(block, block + 24), wire);

  AttribDep d{};
  // 109 comes back both for a last argument of 8 in place of 201 and for a null destination.
  EXPECT_EQ(lbNetToDepAttrib(&d, wire.data(), 8), 109);
  EXPECT_EQ(lbNetToDepAttrib(nullptr, wire.data(), 201), 109);
}

TEST(AttribWire, HostileBlocksAreRefusedWithoutReadingPastThem) {
  struct Case {
    const char* name;
    Bytes block;
  };
  // Most blocks miss their layout's length by one byte, such as 148 of 149 or 23 of 24. Versions 5
  // and 99 come with 201 bytes, so their length is not the cause. Length 203 has all its data
  // present and fails on the room in the record. With 0xFFFFFFFF, adding the 5 header bytes in 32
  // bits would wrap to 4, which would seem to fit the 6 bytes received.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"version 5", Join({{5}, Bytes(200, 0)})},
      {"version 99", Join({{99}, Bytes(200, 0)})},
      {"version 8, 148 bytes", Prefix(kV8, 148)},
      {"version 8, header only", {8}},
      {"version 7, 144 bytes", Join({{7}, Bytes(143, 0)})},
      {"version 0, 66 bytes", Join({{0}, Bytes(65, 0)})},
      {"version 6, 198 bytes", Join({{6}, Bytes(197, 0)})},
      {"version 101, length cut", {101, 0, 0}},
      {"version 101, L 203", Join({{101, 0, 0, 0, 203}, Bytes(203, 1)})},
      {"version 200, L beyond the bytes", Join({{200, 0, 0, 0, 10}, Bytes(9, 1)})},
      {"version 100, L 0xFFFFFFFF", {100, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
      {"version 201, 23 bytes", Join({{201}, Bytes(22, 1)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly the bytes received, on the heap, so a read past them shows.
    std::unique_ptr<uint8_t[]> heap(new uint8_t[c.block.size() + 1]);
    // The empty case is left out because data() of an empty vector may be null, and memcpy must
    // not be given a null pointer even for 0 bytes. The decoder gets a null block with length 0 in
    // that case.
    if (!c.block.empty()) std::memcpy(heap.get(), c.block.data(), c.block.size());
    Attrib a{};
    // A value left from before, to show that a refusal also clears the dependent part: afterwards
    // it must be zero throughout except for version 255.
    a.dep.dwSDSize = 77;
    EXPECT_EQ(transSrvAttribDep(nullptr, &a, c.block.empty() ? nullptr : heap.get(),
                                c.block.size()),
              287);
    EXPECT_EQ(a.dep.attribVersion, 255);
    AttribDep zero{};
    zero.attribVersion = 255;
    uint8_t got[attribfmt::kDepBytes], want[attribfmt::kDepBytes];
    attribDepToImage(a.dep, got);
    attribDepToImage(zero, want);
    EXPECT_EQ(0, std::memcmp(got, want, sizeof got));
  }
}

TEST(AttribWire, CommonBlockCarriesOnlyTheFlagsThatTravel) {
  Attrib r{};
  r.os = 22;
  r.fs = 27;
  r.client = 1;
  r.fileSize = 4294967298ull;
  r.type = 0x249;
  // Byte 18 carries bits 8 to 15 without bit 8, so 0xA7 becomes 0xA6, and byte 19 carries 0x05
  // from the bits above. Reading back gives 0x0005A600.
  r.attrFlags = 0x0005A740;  // 0x40 and 0x100 stay home
  r.build = 34;
  r.mod = 3;
  r.attrOnly = 1;
  const Bytes want = {
      0x08, 0x09,                          //  0 layout 8.9
      0x16,                                //  2 dependent block at 22
      0x00, 0x95,                          //  3 its length, 149
      0x16, 0x1B, 0x01,                    //  5 os 22, fs 27, client 1
      0x00, 0x00, 0x00, 0x01,              //  8 fileSize high half
      0x00, 0x00, 0x00, 0x02,              // 12 fileSize low half
      0x02, 0x49,                          // 16 type
      0xA6,                                // 18 flags 0x200-0x8000, bit 0 clear
      0x05,                                // 19 flags 0x10000-0x80000
      0x22,                                // 20 build 34
      0x83,                                // 21 mod 3 with the attribute-only bit
  };
  uint8_t out[attribwire::kCommonBytes];
  attribToCommon(&r, out);
  EXPECT_EQ(Bytes(out, out + 22), want);

  Attrib back{};
  ASSERT_EQ(attribFromCommon(want.data(), want.size(), &back), 0);
  EXPECT_EQ(back.fileSize, 4294967298ull);
  EXPECT_EQ(back.type, 0x249);
  EXPECT_EQ(back.attrFlags, 0x0005A600u);
  EXPECT_EQ(back.mod, 3);
  EXPECT_EQ(back.attrOnly, 1u);
  // One byte short of the 22 is refused.
  EXPECT_EQ(attribFromCommon(want.data(), 21, &back), 287);
}

TEST(AttribWire, CommonBlockWithTheDependentBlockElsewhereIsRefused) {
  // A common block of the right length whose offset byte (byte 2) does not
  // put the dependent block right behind it: the record is not touched.
  for (uint8_t offset : {0x00, 0x15, 0x17, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(offset));
    // Apart from the offset byte these are the bytes the test above accepts, so only the offset
    // can cause the refusal. The values tried include the direct neighbors of 22 (0x16).
    Bytes in = {0x08, 0x09, offset, 0x00, 0x95, 0x16, 0x1B, 0x01, 0x00, 0x00, 0x00,
                0x01, 0x00, 0x00, 0x00, 0x02, 0x02, 0x49, 0xA6, 0x05, 0x22, 0x83};
    Attrib back{};
    // Neither zero nor what the block holds, so that both clearing the record and filling it in
    // part would show.
    back.fileSize = 7;
    back.type = 0x100;
    EXPECT_EQ(attribFromCommon(in.data(), in.size(), &back), 287);
    EXPECT_EQ(back.fileSize, 7u);
    EXPECT_EQ(back.type, 0x100);
    EXPECT_EQ(back.os, 0);
  }
}

TEST(AttribWire, RecordsOfOtherVersionsInMemoryGoOutAsVersion8) {
  AttribDep d = SampleDep();
  // The version in memory does not choose an old layout for sending: the bytes are those of kV8,
  // with 8 in byte 0. The data versions and 201 are the ones that go out in a form of their own in
  // the tests above.
  d.attribVersion = 3;
  uint8_t block[attribwire::kBlockBytes];
  ASSERT_EQ(transCliAttribDep(block, &d), 149);
  EXPECT_EQ(Bytes(block, block + 149), kV8);
}

}  // namespace
