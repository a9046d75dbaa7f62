// The attribute block: the block this client writes for a record, worked
// out by hand from the layouts, and read back; blocks of each major version
// worked out by hand, the flags they decide, the dependent part's
// conversion, the case maps, the API form, and hostile blocks refused.
#include "fileio/attrib/attrib_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block_format.h"
#include "fileio/attrib/attrib_format.h"
#include "fileio/attrib/attrib_wire.h"
#include "options/opt_struct.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A major-7 block (22-byte header) stored by client type `client` with the
// given flag bytes, a dependent part of depLength bytes (0xEE) and then
// `maps`.
Bytes Block7(uint8_t minor, uint8_t client, uint8_t flags1, uint8_t flags2, uint8_t os,
             size_t depLength, const Bytes& maps = {}) {
  Bytes b = {
      7,      minor,                  // 0 major, 1 minor
      22,                             // 2 dependent part at 22
      static_cast<uint8_t>(depLength >> 8), static_cast<uint8_t>(depLength),  // 3-4 its length
      os,     30,     client,         // 5 os, 6 fs, 7 client type
      0x00, 0x00, 0x00, 0x01,         // 8-11 size high half: 1
      0x00, 0x00, 0x12, 0x34,         // 12-15 size low half: 0x1234
      0x02, 0x49,                     // 16-17 type word 0x249
      flags1, flags2,                 // 18, 19 flag bytes
      34,                             // 20 build
      0x85,                           // 21 attributes only, modification level 5
  };
  b.insert(b.end(), depLength, 0xEE);
  b.insert(b.end(), maps.begin(), maps.end());
  return b;
}

class ObjInfoTest : public ::testing::Test {
 protected:
  Attrib a{};
};

TEST_F(ObjInfoTest, Major7HeaderFlagsAndZeroedDependentPart) {
  // Client type 2 (a GUI client stored it): its dependent part is zeroed.
  const Bytes b = Block7(9, 2, 0xBF, 0x0F, 22, 4);
  std::memset(&a.dep, 0x55, sizeof a.dep);
  a.attrFlags = 0x80000000u | 0x01;  // bits the block does not decide stay
  ASSERT_EQ(NetToAttrib(&a, b.data(), b.size()), 0);
  EXPECT_EQ(a.os, 22);
  EXPECT_EQ(a.fs, 30);
  EXPECT_EQ(a.client, 2);
  EXPECT_EQ(a.fileSize, 0x100001234ull);
  EXPECT_EQ(a.type, 0x249);
  EXPECT_EQ(a.build, 34);
  EXPECT_EQ(a.mod, 5);
  EXPECT_EQ(a.attrOnly, 1u);
  // 0xBF: bits 0-5 and 7; 0x0F: bits 0-3 of byte 2.
  EXPECT_EQ(a.attrFlags, 0x80000000u | 0x01 | 0x100 | 0x200 | 0x400 | 0x1800 | 0x2000 | 0x8000 |
                             0x10000 | 0x20000 | 0x40000 | 0x80000);
  const AttribDep zero{};
  EXPECT_EQ(std::memcmp(&a.dep, &zero, sizeof zero), 0);
}

TEST_F(ObjInfoTest, WhichFlagsAVersionDecides) {
  struct Case {
    const char* what;
    Bytes block;
    uint32_t before, after;
  } cases[] = {
      // Minor 8: the encryption bits and flag byte 2 are not read; the
      // record's own bits stay whatever they were.
      {"major 7 minor 8 leaves 0x8000-0x80000", Block7(8, 2, 0x80, 0x0F, 22, 0), 0x10000,
       0x10000},
      {"major 7 minor 8 clears what flag byte 1 decides", Block7(8, 2, 0x40, 0, 22, 0),
       0x2000 | 0x20000, 0x4000 | 0x20000},
      {"major 7 minor 9 clears the encryption bits", Block7(9, 2, 0, 0, 22, 0),
       0x8000 | 0x20000 | 0x40, 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    a = Attrib{};
    a.attrFlags = c.before;
    ASSERT_EQ(NetToAttrib(&a, c.block.data(), c.block.size()), 0);
    EXPECT_EQ(a.attrFlags, c.after);
  }
  // Major 5 (20-byte header): 0x4000 is cleared, no build or level.
  const Bytes b5 = {5, 0, 20, 0, 0, 22, 30, 2, 0, 0, 0, 0, 0, 0, 0, 9, 0x02, 0x4A, 0x41, 0xFF};
  a = Attrib{};
  a.attrFlags = 0x4000 | 0x8000;
  ASSERT_EQ(NetToAttrib(&a, b5.data(), b5.size()), 0);
  EXPECT_EQ(a.attrFlags, 0x100u | 0x8000);
  EXPECT_EQ(a.fileSize, 9u);
  EXPECT_EQ(a.type, 0x24A);
  EXPECT_EQ(a.build, 0);
}

TEST_F(ObjInfoTest, EveryKnownMajorVersion) {
  // Flag byte 1 0xFF, flag byte 2 0x0F, minor 9: what each major takes.
  const uint32_t all12 = 0x100 | 0x200 | 0x400 | 0x1800 | 0x2000;
  const uint32_t encryption = 0x8000 | 0x10000 | 0x20000 | 0x40000 | 0x80000;
  struct Case {
    uint8_t major;
    uint32_t flags;
    uint8_t build;
  } cases[] = {
      {5, all12, 0}, {6, all12, 0}, {7, all12 | 0x4000 | encryption, 34},
      {8, all12 | 0x4000 | encryption, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.major));
    Bytes b = Block7(9, 2, 0xFF, 0x0F, 22, 0);
    b[0] = c.major;
    if (c.major < 7) {  // the 20-byte header: the dependent part starts at 20
      b[2] = 20;
      b.resize(20);
    }
    a = Attrib{};
    ASSERT_EQ(NetToAttrib(&a, b.data(), b.size()), 0);
    EXPECT_EQ(a.attrFlags, c.flags);
    EXPECT_EQ(a.build, c.build);
    EXPECT_EQ(a.fileSize, 0x100001234ull);
  }
  for (uint8_t major : {1, 2}) {
    SCOPED_TRACE(static_cast<int>(major));
    const Bytes old = {major, 0, 13, 3, 0x00, 0x00, 0x00, 0x07, 0x00, 0x02};
    a = Attrib{};
    // Operating system 13 with an empty record: no DOS fields to convert.
    const int rc = NetToAttrib(&a, old.data(), old.size());
    EXPECT_TRUE(rc == 0 || rc == RC_INVALID_PARM) << rc;
    EXPECT_EQ(a.fileSize, 7u);
    EXPECT_EQ(a.type, 2);
    EXPECT_EQ(a.attrFlags, 0x40u);
  }
}

TEST_F(ObjInfoTest, OldFormAndTheDosConversion) {
  // Major 2: dependent length 5, os 14, fs 3, size 0x1000, type 1; the
  // DOS record: attribute byte 0x21, time 0x6000 (12:00:00), date 0x3A21
  // (2009-01-01), little-endian.
  const Bytes b = {2, 5, 14, 3, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01,
                   0x21, 0x00, 0x60, 0x21, 0x3A};
  ASSERT_EQ(NetToAttrib(&a, b.data(), b.size()), 0);
  EXPECT_EQ(a.os, 14);
  EXPECT_EQ(a.fs, 3);
  EXPECT_EQ(a.client, 1);
  EXPECT_EQ(a.fileSize, 0x1000u);
  EXPECT_EQ(a.type, 1);
  EXPECT_NE(a.attrFlags & 0x40, 0u);
  EXPECT_EQ(a.dep.attribVersion, 8);
  EXPECT_EQ(a.dep.dwFileAttributes, 0x21u);
  EXPECT_EQ(a.dep.DOW_wr_time, 0x6000);
  EXPECT_EQ(a.dep.DOW_wr_date, 0x3A21);
  // An operating system the conversion does not know: its code.
  const Bytes other = {2, 0, 9, 3, 0, 0, 0, 1, 0, 1};
  EXPECT_EQ(NetToAttrib(&a, other.data(), other.size()), RC_INVALID_CLIENT_TYPE);
  // This platform's part goes to the wire codec, which knows no version 99.
  Bytes nt = Block7(9, 1, 0, 0, 22, 4);
  nt[22] = 99;
  EXPECT_NE(NetToAttrib(&a, nt.data(), nt.size()), 0);
}

TEST_F(ObjInfoTest, UnknownAndHostileBlocksAreRefused) {
  Bytes past = Block7(9, 2, 0, 0, 22, 4);
  past[4] = 40;  // dependent part of 40 bytes in a block of 26
  Bytes oversized = Block7(9, 2, 0, 0, 22, 208);
  Bytes beforeHeader = Block7(9, 2, 0, 0, 22, 4);
  beforeHeader[2] = 4;  // dependent part inside the header
  Bytes shortHeader = Block7(9, 2, 0, 0, 22, 0);
  shortHeader.resize(21);
  const Bytes hugeMap = Block7(9, 2, 0, 0, 22, 0, {255, 0xFF, 0xFF, 0xFF, 0xF0, 0x02});
  const Bytes cutEscape = Block7(9, 2, 0, 0, 22, 0, {255, 0x00, 0x00});
  const Bytes longMap = Block7(9, 2, 0, 0, 22, 0, {9, 0x02, 0x02});
  const Bytes oldPast = {2, 20, 14, 3, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0};
  const Bytes tooShort = {7, 9, 22};
  const Bytes major4 = {4, 0, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const Bytes clientType9 = Block7(9, 9, 0, 0, 22, 0);
  struct Case {
    const char* what;
    const Bytes& block;
  } cases[] = {
      {"dependent part past the end", past},
      {"dependent part above 207 bytes", oversized},
      {"dependent part inside the header", beforeHeader},
      {"header cut", shortHeader},
      {"hl map of 0xFFFFFFF0 bytes", hugeMap},
      {"escaped map length cut", cutEscape},
      {"hl map longer than the rest", longMap},
      {"old form: dependent part past the end", oldPast},
      {"three bytes", tooShort},
      {"major 4", major4},
      {"a client type this reader does not know", clientType9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    a = Attrib{};
    EXPECT_EQ(NetToAttrib(&a, c.block.data(), c.block.size()), RC_BAD_VERSION);
    EXPECT_EQ(a.type, 0);  // nothing filled
    EXPECT_EQ(a.fileSize, 0u);
  }
  EXPECT_EQ(NetToAttrib(&a, nullptr, 0), RC_BAD_VERSION);
}

TEST_F(ObjInfoTest, NewerMajorGivesItsSizeAndTheNewerTypeWord) {
  Bytes b = Block7(9, 1, 0, 0, 22, 0);
  b[0] = 9;
  ASSERT_EQ(NetToAttrib(&a, b.data(), b.size()), RC_BAD_VERSION);
  EXPECT_EQ(a.type, OBJINFO_TYPE_NEWER);
  EXPECT_EQ(a.fileSize, 0x100001234ull);
  EXPECT_EQ(a.os, 22);
  EXPECT_EQ(a.fs, 30);
  EXPECT_EQ(a.client, 1);
  EXPECT_EQ(a.attrFlags, 0x100u);
}

TEST_F(ObjInfoTest, GuiStoredBlocksAreRefusedByAGuiClient) {
  const Bytes b = Block7(9, 2, 0, 0, 22, 0);
  objInfoHeader h{};
  EXPECT_EQ(objInfoDecode(b.data(), b.size(), ctCLBackup, &h), 0);
  EXPECT_TRUE(h.zeroDep);
  EXPECT_EQ(objInfoDecode(b.data(), b.size(), ctGUIBackup, &h), RC_BAD_VERSION);
  const Bytes own = Block7(9, 1, 0, 0, 22, 0);
  EXPECT_EQ(objInfoDecode(own.data(), own.size(), ctGUIBackup, &h), 0);
}

TEST(ObjInfoCase, MapsGiveTheNamesTheirCase) {
  // Map code in bits 0-1 of the first byte: 0 all upper, 2 all lower.
  struct Case {
    const char* what;
    Bytes maps;
    uint8_t os;
    std::u16string hl, ll;
  } cases[] = {
      {"hl lower, ll upper", {1, 0x02, 0x00}, 22, u"\\dir", u"\\FILE.TXT"},
      {"escaped hl map length", {255, 0, 0, 0, 1, 0x02, 0x02}, 22, u"\\dir", u"\\file.txt"},
      {"os 14 upper-cases whatever the maps say", {1, 0x02, 0x02}, 14, u"\\DIR", u"\\FILE.TXT"},
      {"no maps: names stay", {}, 22, u"\\DIR", u"\\FILE.TXT"},
      {"a map past the block changes nothing", {200, 0x02}, 22, u"\\DIR", u"\\FILE.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes b = Block7(9, 1, 0, 0, c.os, 2, c.maps);
    std::u16string hl = u"\\DIR";
    std::u16string ll = u"\\FILE.TXT";
    if (c.os == 14) {
      hl = u"\\dir";
      ll = u"\\file.TXT";
    }
    cuRestoreNameCase(b.data(), b.size(), hl.data(), ll.data(), c.os);
    EXPECT_EQ(hl, c.hl);
    EXPECT_EQ(ll, c.ll);
  }
  // Old form: maps after 10 + the dependent length.
  const Bytes old = {2, 1, 22, 3, 0, 0, 0, 1, 0, 1, 0xAA, 1, 0x02, 0x02};
  std::u16string hl = u"\\DIR", ll = u"\\F";
  cuRestoreNameCase(old.data(), old.size(), hl.data(), ll.data(), 22);
  EXPECT_EQ(hl, u"\\dir");
  EXPECT_EQ(ll, u"\\f");
}

TEST(ObjInfoApi, ApiFormCopiesTheObjectInformation) {
  uint8_t buffer[API_OBJINFO_MAX];
  ApiObjAttrib out{};
  out.objInfo = buffer;
  // Major 3: u16 length 3 at byte 2, then the bytes.
  const Bytes b3 = {3, 0, 0x00, 0x03, 'a', 'b', 'c'};
  ASSERT_EQ(ApiNetToAttrib(b3.data(), b3.size(), &out), 0);
  EXPECT_EQ(out.objInfoLength, 3);
  EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);
  EXPECT_EQ(out.compressed, 0);

  // Major 7, client type 2: 4 bytes from 22; compressed (0x20), encrypted
  // (0x80) with a client key (byte 2 bit 0) and AES (bit 1).
  const Bytes b7 = Block7(9, 2, 0xA0, 0x03, 22, 4);
  ASSERT_EQ(ApiNetToAttrib(b7.data(), b7.size(), &out), 0);
  EXPECT_EQ(out.objInfoLength, 4);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(out.size, 0x100001234ull);
  EXPECT_EQ(out.compressed, 1);
  EXPECT_EQ(out.build, 34);
  EXPECT_EQ(out.encryption, API_ENC_CLIENT_KEY | API_ENC_ENCRYPTED | API_ENC_AES128);
  const Bytes des = Block7(9, 3, 0x80, 0x00, 22, 0);
  ASSERT_EQ(ApiNetToAttrib(des.data(), des.size(), &out), 0);
  EXPECT_EQ(out.encryption, API_ENC_ENCRYPTED | API_ENC_DES56);
  EXPECT_EQ(out.compressed, 2);

  Bytes past3 = b3;
  past3[3] = 9;
  Bytes past7 = b7;
  past7[4] = 40;
  const Bytes client1 = Block7(9, 1, 0, 0, 22, 0);
  Bytes major9 = b7;
  major9[0] = 9;
  for (const Bytes* bad : {static_cast<const Bytes*>(&past3), static_cast<const Bytes*>(&past7), &client1, static_cast<const Bytes*>(&major9)})
    EXPECT_EQ(ApiNetToAttrib(bad->data(), bad->size(), &out), RC_BAD_VERSION);
}


// ---- The block this client writes ----

// Bytes from hex pairs ("08 09 16").
Bytes Hex(const char* text) {
  Bytes b;
  for (const char* p = text; *p != 0;) {
    if (*p == ' ' || *p == '\n') {
      ++p;
      continue;
    }
    b.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return b;
}

// A small file's record as the scan builds one: five bytes, archive bit,
// a security summary, one named stream.
Attrib SmallFile() {
  Attrib r{};
  r.os = 22;
  r.fs = 30;
  r.client = 1;
  r.fileSize = 5;
  r.type = ATTRIB_TYPE_FILE;
  r.attrFlags = 0x40 | 0x100 | 0x2000 | 0x20000;  // 0x40 and 0x100 do not travel
  r.build = 34;
  r.mod = 3;
  r.attrOnly = 1;
  AttribDep& d = r.dep;
  d.attribVersion = 8;
  d.securityCRC = 0x11223344;
  d.legacyCRC = 0x99;  // not sent
  d.dwOwnerSidSize = 28;
  d.dwSDSize = 0x50;
  d.dwFileAttributes = 0x20;
  d.ftCreationTime = 0x01DA2B3C4D5E6F70ull;
  d.ftLastAccessTime = 0x01DA2B3C4D5E6F71ull;
  d.ftLastWriteTime = 0x01DA2B3C4D5E6F72ull;
  d.DOW_wr_time = 0x6000;
  d.DOW_wr_date = 0x5A21;
  d.qwDataForkSize = 5;
  d.bInUTF8 = 5;  // sent as 1
  d.bNTBackupFormat = 1;
  d.bContainsSecurity = 1;
  d.totalBackupStreamSize = 4294967298ull;
  d.numberOfNamedStreams = 1;
  d.totalNamedStreamSize = 0x102;
  d.objFileType = 1;
  d.objDrive = 'C';
  std::memcpy(d.cAlternateFileName, "A.TXT", 5);
  d.extVersion6[0] = 7;  // not sent
  return r;
}

// The block of SmallFile(), worked out field by field from the header
// table and the version-8 table; the dependent block starts at 22.
Bytes SmallFileBlock() {
  return Hex(
      "08 09 16 00 95 16 1E 01"   //  0 major 8, minor 9, part at 22, 149 bytes, os 22, fs 30, client 1
      "00 00 00 00 00 00 00 05"   //  8 size 5
      "02 49 20 02 22 83"         // 16 type, flags 0x2000 / 0x20000, build 34, attrOnly + mod 3
      "08 11 22 33 44"            // 22+0 version 8, securityCRC
      "00 00 00 1C 00 00 00 00"   // 22+5 owner SID 28, group SID 0
      "00 00 00 00 00 00 00 00"   // 22+13 DACL, SACL
      "00 00 00 50 00 00 00 20"   // 22+21 SD 0x50, attributes 0x20
      "01 DA 2B 3C 4D 5E 6F 70"   // 22+29 creation
      "01 DA 2B 3C 4D 5E 6F 71"   // 22+37 last access
      "01 DA 2B 3C 4D 5E 6F 72"   // 22+45 last write
      "60 00 5A 21"               // 22+53 DOS time, date
      "00 00 00 00 00 00 00 05"   // 22+57 data fork 5
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // 22+65 five Macintosh sizes
      "01 00"                     // 22+85 bInUTF8 (5 in memory), bDblByteChars
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // 22+87 share CRC and lengths
      "00 00 00 00 00"            // 22+103 sparse size, mount point
      "00 00 00 00 00 01 01"      // 22+108 reparse, DFS sizes, junction, backup form, security
      "00 00 00 01 00 00 00 02"   // 22+115 total backup stream size 4,294,967,298
      "00 01"                     // 22+123 one named stream
      "00 00 00 00 00 00 01 02"   // 22+125 their size
      "01 43"                     // 22+133 file type, drive C
      "41 2E 54 58 54 00 00 00 00 00 00 00 00 00");  // 22+135 short name
}

TEST(AttribBlockEncode, ASmallFileGivesTheBlockOfTheLayoutTables) {
  // Worked out field by field from the header table and the version-8
  // table; the dependent block starts at 22.
  const Bytes want = SmallFileBlock();
  ASSERT_EQ(want.size(), 171u);
  const Attrib r = SmallFile();
  uint8_t out[attribblock::kMaxBlockThis + 8];
  std::memset(out, 0xAA, sizeof out);
  size_t length = 0;
  ASSERT_EQ(attribBlockEncode(&r, out, sizeof out, &length), 0);
  ASSERT_EQ(length, want.size());
  EXPECT_EQ(Bytes(out, out + length), want);

  // And back: the header's fields, the flags it decides, and the part
  // without what never travels.
  Attrib back{};
  ASSERT_EQ(NetToAttrib(&back, out, length), 0);
  EXPECT_EQ(back.os, 22);
  EXPECT_EQ(back.fs, 30);
  EXPECT_EQ(back.client, 1);
  EXPECT_EQ(back.fileSize, 5u);
  EXPECT_EQ(back.type, ATTRIB_TYPE_FILE);
  EXPECT_EQ(back.attrFlags, 0x2000u | 0x20000u);
  EXPECT_EQ(back.build, 34);
  EXPECT_EQ(back.mod, 3);
  EXPECT_EQ(back.attrOnly, 1u);
  AttribDep expected = r.dep;
  expected.legacyCRC = 0;
  expected.extVersion6[0] = 0;
  expected.bInUTF8 = 1;
  uint8_t x[attribfmt::kDepBytes], y[attribfmt::kDepBytes];
  attribDepToImage(expected, x);
  attribDepToImage(back.dep, y);
  EXPECT_EQ(Bytes(x, x + sizeof x), Bytes(y, y + sizeof y));
}

// A record whose dependent part holds L data bytes of the given version.
Attrib DataRecord(uint8_t version, uint32_t dataLength) {
  Attrib r = SmallFile();
  uint8_t image[attribfmt::kDepBytes] = {};
  image[0] = version;
  image[attribfmt::kDepDataLength] = static_cast<uint8_t>(dataLength);  // little-endian in memory
  for (uint32_t i = 0; i < dataLength && i < attribfmt::kDepDataMax; ++i)
    image[attribfmt::kDepData + i] = static_cast<uint8_t>(0xD0 + i);
  attribDepFromImage(image, &r.dep);
  return r;
}

TEST(AttribBlockEncode, OffsetThreeCarriesTheRealLengthOfTheDependentPart) {
  // A directory-database block of 10 bytes goes out as L + 5 = 15 bytes,
  // a group leader's as 149, a version-201 block as 24; the header says
  // so at 3, so that the reader finds the part (and what follows it)
  // inside the block.
  struct Case {
    uint8_t version;
    uint32_t dataLength;
    size_t depLength;
  };
  for (const Case& c : {Case{101, 10, 15}, Case{200, 10, 149}, Case{201, 0, 24}}) {
    SCOPED_TRACE(c.version);
    const Attrib r = DataRecord(c.version, c.dataLength);
    uint8_t out[attribblock::kMaxBlockThis];
    size_t length = 0;
    ASSERT_EQ(attribBlockEncode(&r, out, sizeof out, &length), 0);
    ASSERT_EQ(length, 22 + c.depLength);
    EXPECT_EQ(out[2], 22);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], c.depLength);
    EXPECT_EQ(out[22], c.version);
    if (c.version != 201) {
      EXPECT_EQ(Bytes(out + 23, out + 27), Hex("00 00 00 0A"));  // L, big-endian
      EXPECT_EQ(Bytes(out + 27, out + 37), Hex("D0 D1 D2 D3 D4 D5 D6 D7 D8 D9"));
    }
    Attrib back{};
    EXPECT_EQ(NetToAttrib(&back, out, length), 0);
    // The fixed 149 of the older common-block writer would put the part
    // past the end of a shorter block: such a block is refused.
    if (c.depLength != 149) {
      out[4] = 149;
      EXPECT_EQ(NetToAttrib(&back, out, length), RC_BAD_VERSION);
    }
  }
}

// This platform's part behind the version-8 part: version 1, the flags,
// the status-change time as signed nanoseconds since 1970, big-endian;
// the header's offset 3 says 159.
TEST(AttribBlockEncode, TheLinuxPartFollowsTheVersion8PartInsideItsLength) {
  Attrib r = SmallFile();
  r.dep.linuxVersion = 1;
  r.dep.linuxFlags = ATTRIB_LINUX_CHANGE_TIME | ATTRIB_LINUX_CREATION_KEPT;
  r.dep.changeTimeNs = 1700000000123456789ll;
  Bytes want = SmallFileBlock();
  want[4] = 0x9F;  // 159 bytes of dependent part
  const Bytes linuxPart = Hex(
      "01"                        // 22+149 the part's version 1
      "03"                        // 22+150 flags: change time holds, creation time kept
      "17 97 9C FE 3D 85 CD 15");  // 22+151 1,700,000,000,123,456,789 ns
  want.insert(want.end(), linuxPart.begin(), linuxPart.end());
  ASSERT_EQ(want.size(), 181u);
  uint8_t out[attribblock::kMaxBlockThis + 8];
  std::memset(out, 0xAA, sizeof out);
  size_t length = 0;
  ASSERT_EQ(attribBlockEncode(&r, out, sizeof out, &length), 0);
  ASSERT_EQ(length, want.size());
  EXPECT_EQ(Bytes(out, out + length), want);

  Attrib back{};
  ASSERT_EQ(NetToAttrib(&back, out, length), 0);
  EXPECT_EQ(back.dep.linuxVersion, 1);
  EXPECT_EQ(back.dep.linuxFlags, ATTRIB_LINUX_CHANGE_TIME | ATTRIB_LINUX_CREATION_KEPT);
  EXPECT_EQ(back.dep.changeTimeNs, 1700000000123456789ll);
  EXPECT_EQ(back.dep.securityCRC, 0x11223344u);
  EXPECT_EQ(back.dep.cAlternateFileName[0], 'A');

  // A time before 1970 is negative, two's complement; without flag 0x01
  // the eight bytes are zero and read as no time.
  r.dep.changeTimeNs = -2;
  ASSERT_EQ(attribBlockEncode(&r, out, sizeof out, &length), 0);
  EXPECT_EQ(Bytes(out + 173, out + 181), Hex("FF FF FF FF FF FF FF FE"));
  ASSERT_EQ(NetToAttrib(&back, out, length), 0);
  EXPECT_EQ(back.dep.changeTimeNs, -2);
  r.dep.linuxFlags = ATTRIB_LINUX_CREATION_KEPT;
  ASSERT_EQ(attribBlockEncode(&r, out, sizeof out, &length), 0);
  EXPECT_EQ(Bytes(out + 171, out + 181), Hex("01 02 00 00 00 00 00 00 00 00"));
}

// Blocks without the part, or with one this client cannot take, read as
// they always have: no status-change time, so they compare as before.
TEST(AttribBlockDecode, BlocksWithoutALinuxPartReadAsBefore) {
  struct Case {
    const char* what;
    Bytes tail;       // bytes behind the 149 of the version-8 part
    uint8_t version;  // linuxVersion read
    uint8_t flags;
    int64_t time;
  } cases[] = {
      {"none: a block of an older client", {}, 0, 0, 0},
      {"version 0", Hex("00 01 00 00 00 00 00 00 00 07"), 0, 0, 0},
      {"too short for the fields", Hex("01 01 00 00 00 00 00 07"), 0, 0, 0},
      {"unknown flag bits are dropped", Hex("01 FD 00 00 00 00 00 00 00 07"), 1, 0x01, 7},
      {"a later version with more behind", Hex("02 01 00 00 00 00 00 00 00 07 AA BB"), 2, 0x01, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = SmallFileBlock();
    const size_t depLength = 149 + c.tail.size();
    b[3] = static_cast<uint8_t>(depLength >> 8);
    b[4] = static_cast<uint8_t>(depLength);
    b.insert(b.end(), c.tail.begin(), c.tail.end());
    Attrib a{};
    ASSERT_EQ(NetToAttrib(&a, b.data(), b.size()), 0);
    EXPECT_EQ(a.dep.linuxVersion, c.version);
    EXPECT_EQ(a.dep.linuxFlags, c.flags);
    EXPECT_EQ(a.dep.changeTimeNs, c.time);
    EXPECT_EQ(a.dep.dwSDSize, 0x50u) << "the version-8 fields read as ever";
  }
  // A version-7 part is never followed by one: its bytes behind 145 are
  // not read as a Linux part.
  Bytes v7 = Block7(9, 1, 0, 0, 22, 0);
  Bytes part(145, 0);
  part[0] = 7;
  const Bytes tail = Hex("01 01 00 00 00 00 00 00 00 07");
  part.insert(part.end(), tail.begin(), tail.end());
  v7[3] = 0;
  v7[4] = static_cast<uint8_t>(part.size());
  v7.insert(v7.end(), part.begin(), part.end());
  Attrib a{};
  ASSERT_EQ(NetToAttrib(&a, v7.data(), v7.size()), 0);
  EXPECT_EQ(a.dep.linuxVersion, 0);
  // The header saying 159 over a block that ends at 149 is refused.
  Bytes cut = SmallFileBlock();
  cut[4] = 0x9F;
  EXPECT_EQ(NetToAttrib(&a, cut.data(), cut.size()), RC_BAD_VERSION);
}

TEST(AttribBlockEncode, WhatCannotBeSentIsRefused) {
  uint8_t out[attribblock::kMaxBlockThis];
  size_t length = 7;
  const Attrib leader = DataRecord(200, 145);  // more than a 149-byte block holds
  EXPECT_EQ(attribBlockEncode(&leader, out, sizeof out, &length), RC_DEP_ATTRIB_VERSION);
  EXPECT_EQ(length, 0u);
  const Attrib r = SmallFile();
  EXPECT_EQ(attribBlockEncode(&r, out, sizeof out - 1, &length), RC_BUFFER_TOO_SMALL);
  EXPECT_EQ(attribBlockEncode(nullptr, out, sizeof out, &length), RC_INVALID_PARM);
}

}  // namespace
