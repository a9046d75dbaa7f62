// The readers of inventory replies against the socketpair peer: one
// BackQryResp worked out byte by byte, the other reply kinds built at the
// offsets of their layouts, groups, the end and abort of a list, skipped
// and refused replies, the archive-description dialogue and the API forms.
#include "session/verbs/cu_query_resp.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block_format.h"
#include "fileio/attrib/attrib_query.h"
#include "host/byte_order.h"
#include "options/policy_set.h"
#include "session/core/func_map.h"
#include "session/session_fixture.h"

namespace {

using qeltest::bytes;

// A reply verb: fixed part of `fixed` bytes, fields appended to the data
// area behind it, their descriptors written where the layout puts them.
struct Verb {
  std::string b;
  size_t fixed;
  Verb(uint8_t code, size_t fixedLength) : b(fixedLength, '\0'), fixed(fixedLength) {
    b[2] = static_cast<char>(code);
    b[3] = static_cast<char>(0xA5);
  }
  Verb& u8(size_t at, uint8_t v) {
    b[at] = static_cast<char>(v);
    return *this;
  }
  Verb& u32(size_t at, uint32_t v) {
    putU32BE(&b[at], v);
    return *this;
  }
  Verb& raw(size_t at, const std::string& s) {
    std::memcpy(&b[at], s.data(), s.size());
    return *this;
  }
  Verb& field(size_t descAt, const std::string& s) {
    putU16BE(&b[descAt], static_cast<uint32_t>(b.size() - fixed));
    putU16BE(&b[descAt + 2], static_cast<uint32_t>(s.size()));
    b += s;
    return *this;
  }
  std::string done() {
    putU16BE(&b[0], static_cast<uint32_t>(b.size()));
    return b;
  }
};

const std::string kInsDate = bytes({0x07, 0xEA, 0x0C, 0x11, 0x08, 0x1E, 0x05});

// A major-7 minor-9 attribute block stored by a GUI client (dependent part
// zeroed on decoding): size 0x1000, type 0x249, compressed; the hl map
// says all lower, the ll map all upper.
std::string Block(uint8_t major = 7, uint32_t sizeLo = 0x1000) {
  return bytes({major, 0x09, 0x16, 0x00, 0x00, 0x16, 0x1E, 0x02, 0x00, 0x00, 0x00, 0x00}) +
         bytes({static_cast<int>(sizeLo >> 24), static_cast<int>((sizeLo >> 16) & 0xFF),
                static_cast<int>((sizeLo >> 8) & 0xFF), static_cast<int>(sizeLo & 0xFF)}) +
         bytes({0x02, 0x49, 0x20, 0x00, 0x22, 0x00, 0x01, 0x02, 0x00});
}

std::string EndTxn(uint8_t vote, uint8_t reason) { return bytes({0x00, 0x06, 0x13, 0xA5, vote, reason}); }

std::string Mb(const qsChar* w) {
  std::string s;
  for (; *w != 0; ++w) s.push_back(static_cast<char>(*w));
  return s;
}

class QueryRespTest : public qeltest::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_NE(make(), nullptr);
    sessSetUint8(sess, sessAttrId::charSet, CS_ASCII);
    // The policy set the class numbers are looked up in (the second set).
    static const uint8_t set[] = {
        0x00, 0x05, 0x07, 0xF8, 'D',                     // 2040 default class "D"
        0x00, 0x08, 0x08, 0x02, 0x00, 0x00, 0x00, 0x01,  // 2050 number 1
        0x00, 0x09, 0x0B, 0xB8,                          // 3000, length 9
        0x00, 0x05, 0x0B, 0xC2, 'D',                     //   3010 "D"
    };
    ASSERT_EQ(sess->policySet->psqSetObjectFromVerbPsDataBuf(sess->policySet, 21, set, sizeof set, 0), 0);
  }
  void TearDown() override {
    TF_GETALLVERSIONS.set = 0;
    SessionTest::TearDown();
  }
  void setServerFunctions(std::initializer_list<int> bits) {
    uint8_t map[16] = {};
    for (int b : bits) funcMapSet(map, b);
    sessSetServerFuncMap(sess, map);
  }
  int Back() {
    return fioGetBackQryResp(sess, &fsID, hl, ll, &attrib, &base, &s, 0, &caseSensitive,
                            &groupLeader, 1, objInfo, &objInfoLength, &media);
  }
  // A BackQryRespEnhanced3 (0x4D, fixed 131) at the offsets of its layout.
  Verb Enh3(const std::string& llText, uint8_t objType, uint8_t groupType,
            const std::string& groups, const std::string& baseBlock = std::string()) {
    Verb v(0x4D, 131);
    v.u32(4, 9).u8(8, objType).field(9, "\\D\\").field(13, llText).u32(17, 11).u32(21, 1);
    v.u32(29, 0).u32(33, 77);
    for (int i = 0; i < 5; ++i) v.u32(37 + 4 * i, 10 + i);
    v.u8(57, 32).u8(58, 1).raw(59, kInsDate).field(74, Block());
    v.u8(78, groupType).u32(79, 0).u32(83, 500);
    for (int i = 0; i < 5; ++i) v.u32(87 + 4 * i, 20 + i);
    v.field(107, baseBlock).u8(111, 1).u8(112, 3).field(113, groups);
    return v;
  }

  uint32_t fsID = 0;
  qsChar hl[CU_QRY_HL_CHARS];
  qsChar ll[CU_QRY_LL_CHARS];
  Attrib attrib{};
  Attrib base{};
  ServerAttrib s{};
  int caseSensitive = -1;
  uint8_t groupLeader = 0;
  uint8_t objInfo[API_OBJINFO_MAX];
  uint16_t objInfoLength = 0;
  uint8_t media = 0;
};

// A BackQryResp of file \\DIR\\A.TXT whose block carries case maps.
std::string BackQryRespWithMaps() {
  return bytes({
      0x00, 0x69, 0x0E, 0xA5,  // length 105, BackQryResp
      0x00, 0x00, 0x00, 0x07,  // 4 fsID 7
      0x01,                    // 8 objType 1 (file)
      0x00, 0x00, 0x00, 0x05,  // 9 hl: offset 0, 5 bytes
      0x00, 0x05, 0x00, 0x05,  // 13 ll: offset 5, 5 bytes
      0x00, 0x00, 0x00, 0x0B,  // 17 copyGroup 11
      0x00, 0x00, 0x00, 0x01,  // 21 mgmtClass 1
      0x00, 0x0A, 0x00, 0x04,  // 25 owner: offset 10, 4 bytes
      0x00, 0x00, 0x00, 0x00,  // 29 versIdHi 0
      0x00, 0x00, 0x00, 0x2A,  // 33 versIdLo 42
      0x00, 0x00, 0x00, 0x01,  // 37 restoreOrderHi 1
      0x00, 0x00, 0x00, 0x02,  // 41 restoreOrderLo 2
      0x10,                    // 45 mediaClass 16
      0x01,                    // 46 objState active
      0x07, 0xEA, 0x0C, 0x11, 0x08, 0x1E, 0x05,  // 47 insDate 2026-12-17 08:30:05
      0x07, 0xEB, 0x01, 0x02, 0x03, 0x04, 0x05,  // 54 expDate 2027-01-02 03:04:05
      0x00,                    // 61 defunct
      0x00, 0x0E, 0x00, 0x19,  // 62 objInfo: offset 14, 25 bytes
      '\\', 'D', 'I', 'R', '\\',  // 66 hl
      'A', '.', 'T', 'X', 'T',    // 71 ll
      'R', 'O', 'O', 'T',         // 76 owner
      // 80 the block: major 7, minor 9, dependent part at 22 of length 0,
      // os 22, fs 30, client 2, size 0x1000, type 0x249, flag byte 1 0x20
      // (compressed), flag byte 2 0, build 34, level 0; maps: hl 1 byte
      // (all lower), ll 1 byte (all upper).
      0x07, 0x09, 0x16, 0x00, 0x00, 0x16, 0x1E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
      0x00, 0x02, 0x49, 0x20, 0x00, 0x22, 0x00, 0x01, 0x02, 0x00,
  });
}

TEST_F(QueryRespTest, BackQryRespByteByByte) {
  method->peerSend(BackQryRespWithMaps());
  ASSERT_EQ(Back(), 0);
  EXPECT_EQ(fsID, 7u);
  EXPECT_EQ(Mb(hl), "\\dir");   // delimiter moved to ll, hl map applied
  EXPECT_EQ(Mb(ll), "\\A.TXT");
  EXPECT_EQ(s.objType, 1);
  EXPECT_EQ(s.objId, 42u);
  const uint32_t order[5] = {0, 0, 0, 1, 2};
  EXPECT_EQ(std::memcmp(s.restoreOrder.w, order, sizeof order), 0);
  EXPECT_EQ(media, 16);
  EXPECT_EQ(s.objState, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.insDate), 7), kInsDate);
  EXPECT_EQ(s.expDate[6], 5);
  EXPECT_EQ(attrib.mcNum, 1u);
  EXPECT_EQ(attrib.cgNum, 11u);
  ASSERT_NE(attrib.mcEntry, nullptr);
  EXPECT_EQ(Mb(attrib.mcEntry->name), "DEFAULT");
  EXPECT_EQ(std::memcmp(&attrib.backupDate, kInsDate.data(), 7), 0);
  EXPECT_EQ(attrib.fileSize, 0x1000u);
  EXPECT_EQ(attrib.type, 0x249);
  EXPECT_EQ(attrib.attrFlags, 0x03u | 0x2000);
  EXPECT_EQ(caseSensitive, -1);  // the file space's rule is read, never written
  EXPECT_EQ(objInfoLength, 0);  // only the enhanced-3 reply fills it

  // The end of the list: 121 with the outputs cleared.
  method->peerSend(EndTxn(1, 0));
  EXPECT_EQ(Back(), RC_FINISHED);
  EXPECT_EQ(fsID, 0u);
  EXPECT_EQ(hl[0], 0);
  EXPECT_EQ(s.objId, 0u);
  EXPECT_EQ(attrib.type, 0);
}

// A file space whose names are stored as spelled keeps the server's names:
// an object stored upper-cased by an earlier backup is that name, not the
// one its case maps give.
TEST_F(QueryRespTest, NamesStoredAsSpelledTakeNoCaseMaps) {
  method->peerSend(BackQryRespWithMaps());
  caseSensitive = 1;
  ASSERT_EQ(Back(), 0);
  EXPECT_EQ(Mb(hl), "\\DIR");
  EXPECT_EQ(Mb(ll), "\\A.TXT");
  EXPECT_EQ(caseSensitive, 1);
}

TEST_F(QueryRespTest, EndAndAbortOfTheList) {
  method->peerSend(EndTxn(2, 2));
  EXPECT_EQ(Back(), 2);
  EXPECT_EQ(capture->find(20731), nullptr);
  method->peerSend(EndTxn(2, 5));
  EXPECT_EQ(Back(), 5);
  EXPECT_NE(capture->find(20731), nullptr);
  method->peerSend(bytes({0x00, 0x04, 0x18, 0xA5}));  // Ping
  EXPECT_EQ(Back(), RC_UNEXPECTED_VERB);
  EXPECT_NE(capture->find(20732), nullptr);
}

TEST_F(QueryRespTest, GroupsBaseVersionAndObjectInformation) {
  setServerFunctions({29});
  // 20 bytes of groupInfo: two entries, the remainder ignored.
  const std::string groups = bytes({1, 0, 0, 0, 1, 0, 0, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 9, 0xFF, 0xFF});
  method->peerSend(Enh3("F", 9, 1, groups, Block(7, 0x2000)).done());
  ASSERT_EQ(Back(), 0);
  EXPECT_EQ(fsID, 9u);
  EXPECT_EQ(s.objId, 77u);
  EXPECT_EQ(s.restoreOrder.w[0], 10u);
  EXPECT_EQ(s.restoreOrder.w[4], 14u);
  EXPECT_EQ(media, 32);
  EXPECT_EQ(s.groupType, 1);
  EXPECT_EQ(s.groupObjId, 500u);
  EXPECT_EQ(s.baseRestoreOrder.w[0], 20u);
  EXPECT_EQ(groupLeader, 1);
  ASSERT_EQ(s.groupCount, 2);
  ASSERT_NE(s.groups, nullptr);
  EXPECT_EQ(s.groups[0].type, 1);
  EXPECT_EQ(s.groups[0].id, 0x100000002ull);
  EXPECT_EQ(s.groups[1].type, 4);
  EXPECT_EQ(s.groups[1].id, 9u);
  MEM_FREE(s.groups);
  s.groups = nullptr;
  EXPECT_EQ(objInfoLength, Block().size() - attribblock::kHeader78);
  EXPECT_EQ(objInfo[0], 0x01);  // the first case-map byte follows the header
  EXPECT_EQ(base.fileSize, 0x2000u);
  EXPECT_EQ(base.mcNum, 1u);
  EXPECT_EQ(base.backupDate.year[0], 0);

  // Without function 29 no groups are read.
  setServerFunctions({});
  method->peerSend(Enh3("F", 9, 1, groups, Block()).done());
  ASSERT_EQ(Back(), 0);
  EXPECT_EQ(s.groupCount, 0);
  EXPECT_EQ(s.groups, nullptr);
}

TEST_F(QueryRespTest, AllVersionsNamesCarryTheInsertionDate) {
  TF_GETALLVERSIONS.set = 1;
  struct Case {
    std::string ll;
    std::string want;
  } cases[] = {
      {"A.TXT", "\\A.TXT-SM[20261217083005].TXT"},
      {"NODOT", "\\NODOT-SM[20261217083005]"},
  };
  for (const Case& c : cases) {
    method->peerSend(Enh3(c.ll, 1, 0, "").done());
    ASSERT_EQ(Back(), 0);
    EXPECT_EQ(Mb(ll), c.want);
  }
  // A long name keeps its first 489 - extension characters and says so.
  const std::string longName(500, 'N');
  method->peerSend(Enh3(longName + ".EXT", 1, 0, "").done());
  ASSERT_EQ(Back(), 0);
  const std::string got = Mb(ll);
  EXPECT_EQ(got.size(), 489 - 4 + std::string("...-SM[20261217083005].EXT").size());
  EXPECT_EQ(got.substr(got.size() - 26), "...-SM[20261217083005].EXT");
}

TEST_F(QueryRespTest, BlocksOfNewerAndOlderMajorVersions) {
  // An empty block is skipped; a block of major 9 is returned with its size
  // and the newer type word.
  method->peerSend(Verb(0x0E, 66).field(9, "\\H\\").field(13, "EMPTY").field(62, "").done());
  method->peerSend(Verb(0x0E, 66).field(9, "\\H\\").field(13, "X").field(62, Block(9, 0x3000)).done());
  ASSERT_EQ(Back(), 0);
  EXPECT_EQ(Mb(ll), "\\X");
  EXPECT_EQ(attrib.type, OBJINFO_TYPE_NEWER);
  EXPECT_EQ(attrib.fileSize, 0x3000u);
  // Major 4 is skipped and the next reply read.
  method->peerSend(Verb(0x0E, 66).field(9, "\\H\\").field(13, "OLD").field(62, Block(4)).done());
  method->peerSend(Verb(0x0E, 66).field(9, "\\H\\").field(13, "NEXT").field(62, Block()).done());
  ASSERT_EQ(Back(), 0);
  EXPECT_EQ(Mb(ll), "\\NEXT");
}

// The session's reader does not read the blocks: a block the file layer
// would skip comes back as it was received, with the class fields that go
// beside it and the base block of a grouped delta.
TEST_F(QueryRespTest, TheSessionReaderHandsTheBlocksOverAsReceived) {
  method->peerSend(Verb(0x0E, 66).field(9, "\\H\\").field(13, "OLD").u32(17, 11).u32(21, 1)
                       .field(62, Block(4)).done());
  cuQryBlocks blocks{};
  ASSERT_EQ(cuGetBackQryResp(sess, &fsID, hl, ll, &blocks, &s, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(Mb(ll), "\\OLD");
  EXPECT_EQ(blocks.verb, 0x0E);
  EXPECT_EQ(blocks.mgmtClass, 1u);
  EXPECT_EQ(blocks.copyGroup, 11u);
  ASSERT_NE(blocks.mcEntry, nullptr);
  EXPECT_TRUE(blocks.hasBackupDate);
  ASSERT_NE(blocks.objInfo, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blocks.objInfo), blocks.objInfoLength), Block(4));
  EXPECT_FALSE(blocks.hasBase);

  method->peerSend(Enh3("F", 9, 1, "", Block(7, 0x2000)).done());
  ASSERT_EQ(cuGetBackQryResp(sess, &fsID, hl, ll, &blocks, &s, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(Mb(hl), "\\D");  // no case maps applied here
  ASSERT_TRUE(blocks.hasBase);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blocks.baseObjInfo), blocks.baseObjInfoLength),
            Block(7, 0x2000));
  cuClearServerAttrib(&s);
}

TEST_F(QueryRespTest, MalformedRepliesAreRefused) {
  std::string past = Verb(0x0E, 66).field(9, "\\H\\").field(13, "X").field(62, Block()).done();
  putU16BE(&past[64], 200);  // objInfo runs past the verb
  std::string shortVerb = Verb(0x0E, 40).done();
  shortVerb[2] = 0x0E;
  std::string badDesc = Verb(0x0D, 69).field(9, "\\H\\").field(13, "X").field(65, Block()).done();
  putU16BE(&badDesc[9], 500);  // hl's offset past the data area
  struct Case {
    const char* what;
    std::string verb;
  } cases[] = {
      {"objInfo past the end", past},
      {"shorter than its fixed part", shortVerb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    method->peerSend(c.verb);
    EXPECT_EQ(Back(), RC_UNEXPECTED_VERB);
  }
  method->peerSend(badDesc);
  EXPECT_EQ(fioGetArchQryResp(sess, &fsID, hl, ll, &attrib, &s, nullptr, 0, nullptr),
            RC_UNEXPECTED_VERB);
}

TEST_F(QueryRespTest, ArchiveReplies) {
  qsChar descr[CU_QRY_DESCR_CHARS];
  Verb a(0x0D, 69);
  a.u32(4, 3).u8(8, 1).field(9, "\\A\\").field(13, "B").u32(17, 12).u32(21, 1).u32(33, 5);
  a.u32(37, 7).u32(41, 8).u8(45, 48).raw(46, kInsDate).field(60, "MY DESCR").field(65, Block());
  method->peerSend(a.done());
  ASSERT_EQ(fioGetArchQryResp(sess, &fsID, hl, ll, &attrib, &s, descr, 0, &media), 0);
  EXPECT_EQ(fsID, 3u);
  EXPECT_EQ(Mb(ll), "\\B");
  EXPECT_EQ(s.objState, 1);
  EXPECT_EQ(s.restoreOrder.w[3], 7u);
  EXPECT_EQ(media, 48);
  EXPECT_EQ(Mb(descr), "MY DESCR");
  EXPECT_EQ(attrib.cgNum, 12u);

  Verb e(0xC3, 97);
  e.u32(4, 4).u8(8, 1).field(9, "\\A\\").field(13, "C").u32(37, 1).u8(57, 80).raw(58, kInsDate);
  e.field(72, "D2").field(77, Block()).u8(81, 1).u8(82, 1);
  method->peerSend(e.done());
  ASSERT_EQ(fioGetArchQryResp(sess, &fsID, hl, ll, &attrib, &s, descr, 0, &media), 0);
  EXPECT_EQ(s.restoreOrder.w[0], 1u);
  EXPECT_EQ(media, 80);
  EXPECT_EQ(Mb(descr), "D2");
  EXPECT_EQ(s.retentionInitiated, 1);
  EXPECT_EQ(s.objHeld, 1);

  method->peerSend(EndTxn(2, 9));
  EXPECT_EQ(fioGetArchQryResp(sess, &fsID, hl, ll, &attrib, &s, descr, 0, &media), 9);
  EXPECT_NE(capture->find(20725), nullptr);
  method->peerSend(Verb(0x0E, 66).done());  // a backup reply in an archive list
  EXPECT_EQ(fioGetArchQryResp(sess, &fsID, hl, ll, &attrib, &s, descr, 0, &media),
            RC_UNEXPECTED_VERB);
  EXPECT_NE(capture->find(20726), nullptr);
}

TEST_F(QueryRespTest, ActiveQueryReplySkipsAnUnreadableBlock) {
  Verb bad(0x61, 36);
  bad.field(4, "\\A\\").field(8, "BAD").u32(12, 11).u32(16, 1).raw(24, kInsDate).field(32, Block(4));
  Verb good(0x61, 36);
  good.field(4, "\\A\\").field(8, "GOOD").u32(12, 11).u32(16, 1).raw(24, kInsDate).field(32, Block());
  method->peerSend(bad.done());
  method->peerSend(good.done());
  ASSERT_EQ(Back(), 0);
  EXPECT_EQ(Mb(ll), "\\GOOD");
  EXPECT_EQ(fsID, 0u);
  EXPECT_EQ(attrib.cgNum, 11u);
  EXPECT_NE(capture->find(20729), nullptr);
}

TEST_F(QueryRespTest, ReconciliationReplies) {
  uint8_t action = 0;
  Verb skip(0x4B, 61);
  skip.u8(4, 1).field(5, "\\A\\").field(9, "X").u32(17, 3).field(41, "garbage");
  method->peerSend(skip.done());
  ASSERT_EQ(fioGetPITReconQryResp(sess, &fsID, hl, ll, &attrib, &base, &s, &action, 0, nullptr), 0);
  EXPECT_EQ(action, 1);
  EXPECT_EQ(s.objId, 3u);
  EXPECT_EQ(attrib.type, 0);  // the block was not read

  Verb enh(0x4C, 99);
  enh.u8(4, 2).field(5, "\\A\\").field(9, "Y").u32(17, 4).field(41, Block()).u8(45, 9).u8(46, 1);
  enh.u32(51, 6).field(75, Block(7, 0x10));
  method->peerSend(enh.done());
  ASSERT_EQ(fioGetPITReconQryResp(sess, &fsID, hl, ll, &attrib, &base, &s, &action, 0, &caseSensitive), 0);
  EXPECT_EQ(action, 2);
  EXPECT_EQ(s.groupObjId, 6u);
  EXPECT_EQ(attrib.fileSize, 0x1000u);
  EXPECT_EQ(base.fileSize, 0x10u);
  EXPECT_EQ(Mb(hl), "\\a");
}

TEST_F(QueryRespTest, ArchiveDescriptionsAndTheirConfirms) {
  setServerFunctions({19});
  qsChar descr[CU_QRY_DESCR_CHARS], fsName[CU_QRY_FSNAME_CHARS], owner[CU_QRY_OWNER_CHARS];
  uint32_t id = 0;
  uint8_t date[7] = {}, ver = 0;
  int ucs2 = -1;
  Verb d(0x0F, 44);
  d.field(4, "DESC").field(8, "\\\\H\\C$").u32(12, 12).field(16, "ME").raw(20, kInsDate).u8(27, 3);
  method->peerSend(bytes({0x00, 0x04, 0x09, 0xA5}));  // Confirm
  method->peerSend(d.done());
  ASSERT_EQ(cuGetArchDescQryResp(sess, descr, fsName, &id, owner, date, &ver, 1, &ucs2), 0);
  EXPECT_EQ(method->peerRecv(5), bytes({0x00, 0x05, 0x0A, 0xA5, 0x01}));  // ConfirmResp continue
  EXPECT_EQ(Mb(descr), "DESC");
  EXPECT_EQ(Mb(fsName), "\\\\H\\C$");
  EXPECT_EQ(id, 12u);
  EXPECT_EQ(Mb(owner), "ME");
  EXPECT_EQ(ver, 3);
  EXPECT_EQ(ucs2, 0);
  // A stop answered, then the end: 907.
  method->peerSend(bytes({0x00, 0x04, 0x09, 0xA5}));
  method->peerSend(EndTxn(1, 0));
  EXPECT_EQ(cuGetArchDescQryResp(sess, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
            RC_QRY_DESC_STOPPED);
  EXPECT_EQ(method->peerRecv(5), bytes({0x00, 0x05, 0x0A, 0xA5, 0x02}));
  method->peerSend(EndTxn(1, 0));
  EXPECT_EQ(cuGetArchDescQryResp(sess, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr),
            RC_FINISHED);
}

TEST_F(QueryRespTest, ApiForms) {
  setServerFunctions({29});
  uint8_t info[API_OBJINFO_MAX], baseInfo[API_OBJINFO_MAX];
  ApiObjAttrib o{};
  o.objInfo = info;
  ApiObjAttrib b{};
  b.objInfo = baseInfo;
  ApiQryAttrib q{};
  uint8_t leader = 0, toc = 0;
  Verb v = Enh3("F", 13, 0, "");
  v.field(25, "OWNER");
  // An API block: major 7, client type 2, 3 bytes of object information.
  const std::string apiBlock = bytes({7, 9, 22, 0, 3, 22, 30, 2, 0, 0, 0, 0, 0, 0, 0, 8, 0, 1, 0x20,
                                      0, 34, 1, 'x', 'y', 'z'});
  putU16BE(&v.b[74], static_cast<uint32_t>(v.b.size() - v.fixed));
  putU16BE(&v.b[76], static_cast<uint32_t>(apiBlock.size()));
  v.b += apiBlock;
  putU16BE(&v.b[107], static_cast<uint32_t>(v.b.size() - v.fixed));
  putU16BE(&v.b[109], static_cast<uint32_t>(apiBlock.size()));
  v.b += apiBlock;
  method->peerSend(v.done());
  ASSERT_EQ(fioApiGetBackQryResp(sess, &fsID, hl, ll, &o, &s, &q, 0, &b, &leader, &toc, 1), 0);
  EXPECT_EQ(o.objInfoLength, 3);
  EXPECT_EQ(std::memcmp(info, "xyz", 3), 0);
  EXPECT_EQ(q.size, 8u);
  EXPECT_EQ(q.mgmtClass, 1u);
  EXPECT_EQ(q.copyGroup, 11u);
  EXPECT_EQ(Mb(q.owner), "OWNER");
  EXPECT_EQ(q.flags & 7u, 3u);
  EXPECT_EQ(toc, 3);
  EXPECT_EQ(leader, 1);
  EXPECT_EQ(b.objInfoLength, 3);  // image base: the base block decoded
  EXPECT_EQ(s.baseRestoreOrder.w[0], 20u);
  // A block the API form cannot read gives 122.
  method->peerSend(Verb(0x0E, 66).field(9, "\\H\\").field(13, "X").field(62, Block(7)).done());
  std::string own = Block(7);
  EXPECT_EQ(fioApiGetBackQryResp(sess, &fsID, hl, ll, &o, &s, &q, 0, &b, &leader, &toc, 1), 0);
  own[7] = 1;  // client type 1: not for the API
  method->peerSend(Verb(0x0E, 66).field(9, "\\H\\").field(13, "X").field(62, own).done());
  EXPECT_EQ(fioApiGetBackQryResp(sess, &fsID, hl, ll, &o, &s, &q, 0, &b, &leader, &toc, 1),
            RC_BAD_VERSION);
}

TEST(MediaClass, Names) {
  const std::pair<int, const char*> table[] = {{16, "fixed"},   {32, "library"},      {48, "network"},
                                               {64, "shelf"},   {80, "offsite"},      {240, "unavailable"},
                                               {0, "UNKNOWN"},  {17, "UNKNOWN"}};
  for (const auto& [code, name] : table) EXPECT_STREQ(cuMediaClassName(code), name);
}

}  // namespace
