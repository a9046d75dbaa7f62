// The attribute block: blocks of each major version worked out by hand,
// the flags they decide, the dependent part's conversion, the case maps,
// the API form, and hostile blocks refused.
#include "session/obj_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/util/rc.h"
#include "fileio/attrib.h"
#include "fileio/attrib_net.h"
#include "options/opt_struct.h"
#include "session/obj_info_format.h"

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
  void SetUp() override { sessSetAttribServices(fioSessionAttribServices()); }
  void TearDown() override { sessSetAttribServices(nullptr); }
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

TEST_F(ObjInfoTest, WithoutTheFileLayerNothingIsDecoded) {
  sessSetAttribServices(nullptr);
  const Bytes b = Block7(9, 2, 0, 0, 22, 0);
  EXPECT_EQ(NetToAttrib(&a, b.data(), b.size()), RC_NOT_BUILT);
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

}  // namespace
