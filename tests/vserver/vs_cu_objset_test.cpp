// The backup-set members of the server-side verb codec against verbs laid
// out by hand from the object-set layouts (objset_media_format.h): the
// client's queries and their UTF-8 verdicts, the exact bytes of the
// answers and of the volume request, the client's volume answer, and the
// readers of the records on a backup set's media. Each fixture names its
// fields; a verb's data area follows its fixed part.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "vs_fixture.h"
#include "vserver/vs_cu.h"

namespace {

using qeltest::bytes;
using qeltest::hex;
using qeltest::zeros;

// 2026-12-17 05:30:00 and 2026-12-18 06:00:00 (year big-endian).
const std::string kDate = bytes({0x07, 0xEA, 0x0C, 0x11, 0x05, 0x1E, 0x00});
const std::string kDate2 = bytes({0x07, 0xEA, 0x0C, 0x12, 0x06, 0x00, 0x00});
// The UTF-8 tag that ends a name sent as UTF-8.
const std::string kTag = bytes({0x01, 0xFF, 0xFE, 0x11, 0xFF, 0xFF, 0xFF, 0xFE});

std::u16string text(const DString& d) { return std::u16string(d.wideStr()); }

// ObjectDescQry of node NODE1, object-set type 3.
const std::string kObjectDescQry = bytes({
    0x00, 0x35, 0xB8, 0xA5,  // 53 bytes
    0x01,                    // version
    0x00, 0x00, 0x00, 0x05,  // node at 0
    0x00, 0x05, 0x00, 0x00,  // descr empty
    0x00, 0x05, 0x00, 0x00}) +  // owner empty
    zeros(14) +                 // insDate bounds
    bytes({0x03, 0x00}) +       // objectSetType, objectSetDataType
    zeros(15) + "NODE1";

// ObjectSetQuery by NODE1 of joe's set WEEKLY (type 3), "desc", data type
// 1, the table of contents wanted.
const std::string kObjectSetQuery = bytes({
    0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x6C,  // 108 bytes
    0x02,                    // version
    0x00, 0x00, 0x00, 0x05,  // node at 0
    0x00, 0x05, 0x00, 0x03,  // owner at 5
    0x00, 0x08, 0x00, 0x06,  // objectSetName at 8
    0x03,                    // objectSetType
    0x00, 0x0E, 0x00, 0x04}) +  // descr at 14
    zeros(28) +                 // insDate and expDate bounds
    bytes({0x01, 0x01}) +       // objectSetDataType, tocReqd
    zeros(30) + "NODE1joeWEEKLYdesc";

// ObjectSetContentsQuery of set WEEKLY (type 3) of SN, node N1, owner ow,
// type 1: fsName "/ä", hl "/d" and the wire's '*', ll "/f" and the wire's
// '?', each in UTF-8 with the tag.
const std::string kContentsQuery = bytes({
    0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x00, 0x7C,  // 124 bytes
    0x02,                    // version
    0x00, 0x00, 0x00, 0x02,  // setNode at 0
    0x00, 0x02, 0x00, 0x00,  // setOwner empty
    0x00, 0x02, 0x00, 0x06,  // objectSetName at 2
    0x03,                    // objectSetType
    0x00, 0x08, 0x00, 0x02,  // node at 8
    0x00, 0x0A, 0x00, 0x02,  // owner at 10
    0x01,                    // objType
    0x00, 0x0C, 0x00, 0x0B,  // fsName at 12: 3 bytes and the tag
    0x00, 0x17, 0x00, 0x0B,  // hl at 23
    0x00, 0x22, 0x00, 0x0B}) +  // ll at 34
    zeros(32) + "SNWEEKLYN1ow" + bytes({0x2F, 0xC3, 0xA4}) + kTag + bytes({0x2F, 0x64, 0x18}) +
    kTag + bytes({0x2F, 0x66, 0x19}) + kTag;

// FSObjectSetQry of node N1, file spaces "/ho" and the wire's '*' in UTF-8
// with the tag, of set SET, volume type 2.
const std::string kFsObjectSetQry = bytes({
    0x00, 0x42, 0xBA, 0xA5,  // 66 bytes
    0x00, 0x00, 0x00, 0x02,  // node at 0
    0x00, 0x02, 0x00, 0x0C,  // fsName at 2: 4 bytes and the tag
    0x00, 0x0E, 0x00, 0x03,  // objSetName at 14
    0x02, 0x00}) +           // volType, dataType
    zeros(31) + "N1" + bytes({0x2F, 0x68, 0x6F, 0x18}) + kTag + "SET";

// ObjectNoQueryRestore from set WEEKLY (type 3) of node N1: file space
// /home, hl "/d" and the wire's '*', ll the wire's '*', object type
// objType, the last request, data type 2.
std::string objectNoQueryRestore(uint8_t objType) {
  return bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x00, 0x7A,  // 122
                0x02,                    // version
                0x00, 0x00, 0x00, 0x00,  // setNode empty
                0x00, 0x00, 0x00, 0x00,  // setOwner empty
                0x00, 0x00, 0x00, 0x06,  // objectSetName at 0
                0x03,                    // objectSetType
                0x00, 0x06, 0x00, 0x02,  // node at 6
                0x00, 0x08, 0x00, 0x00,  // owner empty
                objType,                 // objType
                0x00, 0x08, 0x00, 0x05,  // fsName at 8
                0x00, 0x0D, 0x00, 0x03,  // hl at 13
                0x00, 0x10, 0x00, 0x01}) +  // ll at 16
         zeros(7) +                         // pitDate
         bytes({0x01, 0x01,                 // includeTopDir, confirmsRequested
                0x00, 0x00, 0x00, 0x00,     // minFileSize
                0x00, 0x00, 0x00, 0x00,     // maxTxnByteLimit
                0x01,                       // lastRequested
                0x00, 0x00, 0x00, 0x00,     // tocSetToken
                0x02}) +                    // dataType
         zeros(35) + "WEEKLYN1/home" + bytes({0x2F, 0x64, 0x18, 0x18});
}

// GetVolumeInfoResp of a tape "/dev/nst0" (device class byte) with the
// record settings (recSpecs) 0x10000, 0x8000, 4 and 5, or with the name's
// length and the recSpecs' length as given.
std::string getVolumeInfoResp(uint8_t volumeType, uint8_t nameLength = 9,
                              uint8_t specsLength = 16) {
  const std::string specs = bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,
                                   0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00});
  const std::string data = std::string("/dev/nst0").substr(0, nameLength) +
                           specs.substr(0, specsLength);
  const uint8_t total = static_cast<uint8_t>(38 + data.size());
  return bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, total,
                0x02,                          // version
                volumeType,                    // volumeType
                0x00, 0x00, 0x00, nameLength,  // volumeName at 0
                0x00, nameLength, 0x00, specsLength}) +  // recSpecs behind it
         zeros(16) + data;
}

class ObjectSetCodecTest : public qeltest::TcpVsTest {
 protected:
  DccVirtualServerCU cu;
};

TEST_F(ObjectSetCodecTest, QueriesFromTheClient) {
  {
    DString node;
    uint8_t type = 0;
    uint8_t* v = feed(kObjectDescQry);
    ASSERT_EQ(0, cu.vscuGetObjectDescQryRequest(s.get(), &node, &type));
    EXPECT_EQ(text(node), u"NODE1");
    EXPECT_EQ(type, 3);
    // The query leaves its verb with the manager.
    EXPECT_NE(s->getBufferObject()->data, nullptr);
    // Another verb is no object-set query.
    DString n, o, name, d;
    uint8_t t = 0, dt = 0, toc = 0;
    EXPECT_EQ(RC_UNEXPECTED_VERB,
              cu.vscuGetObjectSetQueryRequest(s.get(), &n, &o, &name, &d, &t, &dt, &toc));
    s->holdVerb(nullptr);
    s->returnSessionBuffer(v);
  }
  {
    DString node, owner, name, descr;
    uint8_t type = 0, dataType = 0, toc = 0;
    uint8_t* v = feed(kObjectSetQuery);
    ASSERT_EQ(0, cu.vscuGetObjectSetQueryRequest(s.get(), &node, &owner, &name, &descr, &type,
                                                 &dataType, &toc));
    EXPECT_EQ(text(node), u"NODE1");
    EXPECT_EQ(text(owner), u"joe");
    EXPECT_EQ(text(name), u"WEEKLY");
    EXPECT_EQ(text(descr), u"desc");
    EXPECT_EQ(type, 3);
    EXPECT_EQ(dataType, 1);
    EXPECT_EQ(toc, 1);
    s->holdVerb(nullptr);
    s->returnSessionBuffer(v);
  }
  {
    // The verdict of the file-space name applies to hl and ll; the node
    // and owner are read as they are.
    DString setNode, setOwner, name, node, owner, fs, hl, ll;
    uint8_t setType = 0, objType = 0;
    uint8_t* v = feed(kContentsQuery);
    ASSERT_EQ(0, cu.vscuGetObjectSetContentsQueryRequest(s.get(), &setNode, &setOwner, &name,
                                                         &setType, &node, &owner, &objType, &fs,
                                                         &hl, &ll));
    EXPECT_EQ(text(setNode), u"SN");
    EXPECT_EQ(text(setOwner), u"");
    EXPECT_EQ(text(name), u"WEEKLY");
    EXPECT_EQ(text(node), u"N1");
    EXPECT_EQ(text(owner), u"ow");
    EXPECT_EQ(text(fs), u"/ä");
    EXPECT_EQ(text(hl), u"/d*");
    EXPECT_EQ(text(ll), u"/f?");
    EXPECT_EQ(setType, 3);
    EXPECT_EQ(objType, 1);
    s->holdVerb(nullptr);
    s->returnSessionBuffer(v);
  }
  {
    DString node, fs, set;
    uint8_t volType = 0, dataType = 9, tagged = 0;
    uint8_t* v = feed(kFsObjectSetQry);
    ASSERT_EQ(0, cu.vscuGetObjectSetFsQueryRequest(s.get(), &node, &fs, &set, &volType,
                                                   &dataType, &tagged));
    EXPECT_EQ(text(node), u"N1");
    EXPECT_EQ(text(fs), u"/ho*");
    EXPECT_EQ(text(set), u"SET");
    EXPECT_EQ(volType, 2);
    EXPECT_EQ(dataType, 0);
    EXPECT_EQ(tagged, 1);
    s->holdVerb(nullptr);
    s->returnSessionBuffer(v);
  }
  expectPoolWhole();
}

TEST_F(ObjectSetCodecTest, NoQueryRestoreRequest) {
  struct Case {
    uint8_t wire, want;
  } cases[] = {{5, 255}, {4, 4}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    vsBsRestoreRequest r;
    r.utf8 = 7;
    uint8_t* v = feed(objectNoQueryRestore(c.wire));
    ASSERT_EQ(0, cu.vscuGetObjectNoQueryRestoreRequest(s.get(), &r));
    EXPECT_EQ(r.objType, c.want);
    EXPECT_EQ(r.utf8, 0);
    EXPECT_EQ(text(r.objectSetName), u"WEEKLY");
    EXPECT_EQ(text(r.node), u"N1");
    EXPECT_EQ(text(r.owner), u"");
    EXPECT_EQ(text(r.fsName), u"/home");
    EXPECT_EQ(text(r.hl), u"/d*");
    EXPECT_EQ(text(r.ll), u"*");
    EXPECT_EQ(r.lastRequested, 1);
    EXPECT_EQ(r.dataType, 2);
    s->holdVerb(nullptr);
    s->returnSessionBuffer(v);
  }
  // ll pointing behind the verb's end: refused, the verb left alone.
  std::string bad = objectNoQueryRestore(1);
  bad[45] = 0x20;
  vsBsRestoreRequest r;
  uint8_t* v = feed(bad);
  EXPECT_EQ(RC_UNEXPECTED_VERB, cu.vscuGetObjectNoQueryRestoreRequest(s.get(), &r));
  s->holdVerb(nullptr);
  s->returnSessionBuffer(v);
  expectPoolWhole();
}

TEST_F(ObjectSetCodecTest, AnswersCarryTheirExactBytes) {
  struct Case {
    const char* name;
    std::function<int()> send;
    std::string want;
  };
  const DString fsUtf8(u"/ä"), hl(u"/d"), ll(u"/f"), home(u"/home"), ext4(u"EXT4");
  const uint32_t fsID = 7;
  const uint8_t delim = 0x2F, renamed = 1, info[] = {0xAB, 0xCD};
  const uint16_t codePage = 0x15;
  qsDate start{}, complete{};
  std::memcpy(&start, kDate.data(), 7);
  std::memcpy(&complete, kDate2.data(), 7);
  vsBsFsAnswer fs;
  fs.fsName = &home;
  fs.fsID = &fsID;
  fs.fsType = &ext4;
  fs.fsInfo = info;
  fs.fsInfoLength = 2;
  fs.dirDelimiter = &delim;
  fs.codePage = &codePage;
  fs.backStartDate = &start;
  fs.backCompleteDate = &complete;
  fs.fsRenameState = &renamed;
  const Case cases[] = {
      {"ObjectDescQryResp", [&] { return cu.vscuSendObjectDescQryResp(s.get(), DString(u"weekly set")); },
       bytes({0x00, 0x30, 0xB9, 0xA5,  // 48 bytes
              0x00,                    // version
              0x00, 0x00, 0x00, 0x0A,  // descr at 0
              0x00, 0x0A, 0x00, 0x00}) +  // owner empty
           zeros(7) + bytes({0x14, 0x00, 0x00}) +  // insDate, descrVer 20, types
           zeros(15) + "weekly set"},
      {"ObjectSetTOC in UTF-8",
       [&] { return cu.vscuSendObjectSetTOCResp(s.get(), &fsUtf8, &hl, &ll, true); },
       bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0xC9,  // 201
              0x03}) +                               // version
           zeros(13) + bytes({0x00, 0x00, 0x00, 0x0B}) +  // fsName at 0
           zeros(14) + bytes({0x00, 0x0B, 0x00, 0x0A,     // hl at 11
                              0x00, 0x15, 0x00, 0x0A}) +  // ll at 21
           zeros(118) + bytes({0x2F, 0xC3, 0xA4}) + kTag + "/d" + kTag + "/f" + kTag},
      {"ObjectSetTOC without a file space",
       [&] { return cu.vscuSendObjectSetTOCResp(s.get(), nullptr, &hl, &ll, false); },
       bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0xAE,  // 174
              0x03}) +
           zeros(31) + bytes({0x00, 0x00, 0x00, 0x02,     // hl at 0
                              0x00, 0x02, 0x00, 0x02}) +  // ll at 2
           zeros(118) + "/d/f"},
      {"FSQryRespEnhanced", [&] { return cu.vscuSendObjectSetFsQueryResp(s.get(), fs); },
       bytes({0x00, 0x57, 0xB5, 0xA5,  // 87 bytes
              0x00, 0x00, 0x00, 0x05,  // fsName at 0
              0x00, 0x00, 0x00, 0x07,  // fsID
              0x00, 0x05, 0x00, 0x04,  // fsType at 5
              0x00, 0x09, 0x00, 0x02,  // fsInfo at 9
              0x2F, 0x00, 0x15}) +     // dirDelimiter, codePage
           kDate + kDate2 + zeros(16) +  // dates, occupancy, capacity
           zeros(7) + bytes({0x01}) +    // incrImageDate (none), fsRenameState
           zeros(15) + "/homeEXT4" + bytes({0xAB, 0xCD})},
      {"EndObjectNoQueryRestore", [&] { return cu.vscuSendEndObjectNoQueryResp(s.get(), 3); },
       bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x17, 0x00, 0x00, 0x00, 0x00, 0x1D, 0x03}) +
           zeros(16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, s->holdFreshBuffer());
    ASSERT_EQ(0, c.send());
    EXPECT_EQ(hex(sent(c.want.size())), hex(c.want));
    EXPECT_EQ(s->getBufferObject()->data, nullptr);
  }
  // Nothing held: nothing to answer over.
  EXPECT_EQ(RC_UNEXPECTED_VERB, cu.vscuSendEndObjectNoQueryResp(s.get(), 0));
  expectPoolWhole();
}

TEST_F(ObjectSetCodecTest, VolumeExchange) {
  ASSERT_EQ(0, cu.vscuSendGetVolumeInfoRequest(s.get(), 2, 3));
  const std::string want =
      bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x23,  // 35
             0x01, 0x02, 0x03}) +  // version, volumeOrder, volumeNumber
      zeros(20);
  EXPECT_EQ(hex(sent(want.size())), hex(want));

  struct Case {
    const char* name;
    std::string verb;
    int rc;
    int volumeType;
  } cases[] = {
      {"a tape", getVolumeInfoResp(2), 0, 2},
      {"a file", getVolumeInfoResp(1), 0, 1},
      {"an unknown class reads as a file", getVolumeInfoResp(7), 0, 1},
      {"no name: the user gave up", getVolumeInfoResp(2, 0), RC_ABORT_BY_CLIENT, 2},
      {"recSpecs longer than the record", getVolumeInfoResp(2, 9, 17), RC_UNEXPECTED_VERB, 0},
      {"another verb", bytes({0x00, 0x07, 0x56, 0xA5, 0x01, 0x00, 0x00}), RC_UNEXPECTED_VERB, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vsBsVolumeInfo info;
    method->peerSend(c.verb);
    ASSERT_EQ(c.rc, cu.vscuGetGetVolumeInfoResp(s.get(), &info));
    EXPECT_EQ(info.volumeType, c.volumeType);
    if (c.rc != 0) {
      EXPECT_TRUE(info.volumeName.isEmpty());
      continue;
    }
    EXPECT_EQ(text(info.volumeName), u"/dev/nst0");
    ASSERT_EQ(info.recSpecsLength, 16);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(info.recSpecs), 16)),
              hex(bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x04,
                         0x00, 0x00, 0x00, 0x05})));
  }
  expectPoolWhole();
}

// ---- Records of the media ------------------------------------------------

// A record as the media session hands it over: in a verb buffer.
class MediaRecord {
 public:
  explicit MediaRecord(const std::string& b) : buf_(VERB_BUFFER_LEN, 0) {
    std::memcpy(buf_.data(), b.data(), b.size());
  }
  const uint8_t* v() const { return buf_.data(); }

 private:
  std::vector<uint8_t> buf_;
};

// ObjectSetTOC of NODE1's file "/u" "/f" in /home (UTF-8 with fsTail as
// the last eight bytes of the file-space name), with every number set.
std::string objectSetTOC(const std::string& fsTail) {
  return bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0xF0,  // 240
                0x03,                    // version
                0x02,                    // entryType
                0x00, 0x00, 0x00, 0x05,  // nodeName at 0
                0x00, 0x05, 0x00, 0x05,  // platform at 5
                0x00, 0x0A, 0x00, 0x08,  // domainName at 10
                0x00, 0x12, 0x00, 0x0D,  // fsName at 18: 5 bytes and the tail
                0x00, 0x1F, 0x00, 0x04,  // fsType at 31
                0x00, 0x00, 0x00, 0x07,  // volumeID
                0x00, 0x23, 0x00, 0x00,  // fsInfo empty
                0x2F, 0x01,              // dirDelim, objType
                0x00, 0x23, 0x00, 0x0A,  // hl at 35
                0x00, 0x2D, 0x00, 0x0A,  // ll at 45
                0x00, 0x37, 0x00, 0x00}) +  // objInfo empty
         kDate + kDate2 +                   // backStartDate, backCompleteDate
         bytes({0, 0, 0, 1, 0, 0, 0, 2,     // occupancy
                0, 0, 0, 3, 0, 0, 0, 4}) +  // capacity
         kDate +                            // insertDate
         bytes({0, 0, 0, 5, 0, 0, 0, 6,     // objId
                0, 0, 0, 7, 0, 0, 0, 8,     // seqNo
                0, 0, 0, 9, 0, 0, 0, 10,    // offset
                0x04,                       // groupType
                0, 0, 0, 11, 0, 0, 0, 12,   // groupObjId
                0x00, 0x37, 0x00, 0x00,     // groupObjInfo empty
                0x00, 0x37, 0x00, 0x08,     // copyGroupName at 55
                0x00, 0x3F, 0x00, 0x07,     // mgmtClassName at 63
                0, 0, 0, 13, 0, 0, 0, 14,   // sizeEstimate
                0x00, 0x46, 0x00, 0x00}) +  // position empty
         zeros(20) + "NODE1LinuxSTANDARD/home" + fsTail + "EXT4/u" + kTag + "/f" + kTag +
         "STANDARDDEFAULT";
}

TEST_F(ObjectSetCodecTest, TableOfContentsRecord) {
  {
    vsBsTocEntry e;
    MediaRecord r(objectSetTOC(kTag));
    ASSERT_EQ(0, cu.vscuGetObjectSetTOC(r.v(), &e));
    EXPECT_EQ(e.utf8, 1);
    EXPECT_EQ(e.entryType, 2);
    EXPECT_EQ(e.objType, 1);
    EXPECT_EQ(text(e.nodeName), u"NODE1");
    EXPECT_EQ(text(e.platform), u"Linux");
    EXPECT_EQ(text(e.domainName), u"STANDARD");
    EXPECT_EQ(text(e.fsName), u"/home");
    EXPECT_EQ(text(e.fsType), u"EXT4");
    EXPECT_EQ(text(e.hl), u"/u");
    EXPECT_EQ(text(e.ll), u"/f");
    EXPECT_EQ(text(e.copyGroupName), u"STANDARD");
    EXPECT_EQ(text(e.mgmtClassName), u"DEFAULT");
    EXPECT_EQ(e.volumeID, 7u);
    EXPECT_EQ(e.dirDelim, 0x2F);
    EXPECT_EQ(0, std::memcmp(&e.backStartDate, kDate.data(), 7));
    EXPECT_EQ(0, std::memcmp(&e.backCompleteDate, kDate2.data(), 7));
    EXPECT_EQ(0, std::memcmp(&e.insertDate, kDate.data(), 7));
    const uint32_t got[] = {e.occupancyHi, e.occupancyLo, e.capacityHi, e.capacityLo,
                            e.objIdHi, e.objIdLo, e.seqNoHi, e.seqNoLo, e.offsetHi, e.offsetLo,
                            e.groupObjIdHi, e.groupObjIdLo, e.sizeEstimateHi, e.sizeEstimateLo};
    for (uint32_t i = 0; i < 14; ++i) EXPECT_EQ(got[i], i + 1) << i;
    EXPECT_EQ(e.groupType, 4);
  }
  // The verdict reads four bytes of the tag only: bytes 1, 2, 6 and 7.
  struct Case {
    const char* name;
    std::string tail;
    uint8_t utf8;
  } cases[] = {
      {"the tag", kTag, 1},
      {"bytes 0, 3, 4 and 5 differ", bytes({0x00, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0xFF, 0xFE}), 1},
      {"byte 1 differs", bytes({0x01, 0x00, 0xFE, 0x11, 0xFF, 0xFF, 0xFF, 0xFE}), 0},
      {"byte 7 differs", bytes({0x01, 0xFF, 0xFE, 0x11, 0xFF, 0xFF, 0xFF, 0x00}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vsBsTocEntry e;
    MediaRecord r(objectSetTOC(c.tail));
    cu.vscuGetObjectSetTOC(r.v(), &e);
    EXPECT_EQ(e.utf8, c.utf8);
    if (c.utf8 == 1) {
      EXPECT_EQ(text(e.fsName), u"/home");
    }
  }
  // Seven bytes FF FE 00 00 00 FF FE count as tagged: the file-space name
  // (data offset 18, at byte 188) cut to them, the other fields kept where
  // they are.
  std::string seven = objectSetTOC(kTag);
  seven[29] = 7;
  seven = seven.substr(0, 188) + bytes({0xFF, 0xFE, 0x00, 0x00, 0x00, 0xFF, 0xFE}) + zeros(6) +
          seven.substr(201);
  vsBsTocEntry e;
  cu.vscuGetObjectSetTOC(MediaRecord(seven).v(), &e);
  EXPECT_EQ(e.utf8, 1);
}

// ObjectInsNorm of version `version` with code page `codepage` and object
// type `objType`: node N1, file space fs, hl and ll as given.
std::string objectInsNorm(uint8_t version, uint16_t codepage, uint8_t objType,
                          const std::string& fs, const std::string& hl, const std::string& ll) {
  const auto n = [](size_t v) { return static_cast<int>(v); };
  const size_t fsAt = 2, hlAt = fsAt + fs.size(), llAt = hlAt + hl.size(), end = llAt + ll.size();
  const size_t total = 149 + end;
  return bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, n(total >> 8),
                n(total & 0xFF),
                version,                 // version
                0x00,                    // entryType
                0x00, 0x00, 0x00, 0x02,  // nodeName at 0
                0x00, 0x02, 0x00, 0x00,  // platform empty
                0x00, 0x02, 0x00, 0x00,  // domainName empty
                0x00, n(fsAt), 0x00, n(fs.size()),  // fsName
                0x00, n(hlAt), 0x00, 0x00,          // fsType empty
                0x2F, objType,                      // dirDelim, objType
                0x00, n(hlAt), 0x00, n(hl.size()),  // hl
                0x00, n(llAt), 0x00, n(ll.size())}) +  // ll
         zeros(118 - 44) + bytes({codepage >> 8, codepage & 0xFF}) + zeros(149 - 120) + "N1" +
         fs + hl + ll;
}

TEST_F(ObjectSetCodecTest, ObjectRecordVerdictByVersionAndCodePage) {
  const std::string fsU = bytes({0x2F, 0xC3, 0xA4}) + kTag, hlU = "/d" + kTag,
                    llU = bytes({0x2F, 0xC3, 0xB6}) + kTag;
  struct Case {
    const char* name;
    std::string verb;
    uint8_t utf8;
    std::u16string fs, hl, ll;
  } cases[] = {
      {"version 2, code page 0x7000", objectInsNorm(2, 0x7000, 1, fsU, hlU, llU), 1, u"/ä", u"/d",
       u"/ö"},
      {"version 1, code page 0x7000: ASCII", objectInsNorm(1, 0x7000, 1, "/a", "/d", "/f"), 0,
       u"/a", u"/d", u"/f"},
      {"version 3, code page 21", objectInsNorm(3, 21, 2, "/a", "/d", "/f"), 0, u"/a", u"/d",
       u"/f"},
      // Type 8 has no names: hl and ll are not read, even pointing outside.
      {"type 8", objectInsNorm(2, 21, 8, "/a", std::string(), std::string()).replace(36, 4, bytes({0x7F, 0x00, 0x00, 0x09})),
       0, u"/a", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vsBsObjectEntry e;
    ASSERT_EQ(0, cu.vscuGetObjectInsNorm(MediaRecord(c.verb).v(), &e));
    EXPECT_EQ(e.utf8, c.utf8);
    EXPECT_EQ(text(e.nodeName), u"N1");
    EXPECT_EQ(text(e.fsName), c.fs);
    EXPECT_EQ(text(e.hl), c.hl);
    EXPECT_EQ(text(e.ll), c.ll);
  }
}

TEST_F(ObjectSetCodecTest, SetRecordsAndPositions) {
  // ObjectSetMTOC of NODE1: data type 2, the set at volume index 3, its
  // table of contents at 4.
  const std::string mtoc =
      bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00, 0x00, 0x52,  // 82
             0x01,                    // version
             0x00, 0x00, 0x00, 0x00,  // dataOffset
             0x00, 0x00, 0x00, 0x05,  // nodeName at 0
             0x00, 0x05, 0x00, 0x00,  // platform empty
             0x00, 0x05, 0x00, 0x00,  // objectSetName empty
             0x03, 0x01, 0x01,        // objectSetType, tocExists, protocol
             0x00, 0x05, 0x00, 0x00}) +  // descr empty
      kDate +                            // generationDate
      bytes({0, 0, 0, 0, 0, 0, 0, 9,     // objId
             0x02,                       // dataType
             0, 0, 0, 0, 0, 0, 0, 0,     // baseObjId
             0x00,                       // baseDataType
             0x00, 0x00, 0x00, 0x03,     // objectSetVolIdx
             0x00, 0x05, 0x00, 0x00,     // objectSetPosition empty
             0x00, 0x00, 0x00, 0x04,     // objSetTocVolIdx
             0x00, 0x05, 0x00, 0x00}) +  // objectSetTocPosition empty
      "NODE1";
  vsBsMtocEntry m;
  ASSERT_EQ(0, cu.vscuGetObjectSetMTOC(MediaRecord(mtoc).v(), &m));
  EXPECT_EQ(m.dataType, 2);
  EXPECT_EQ(m.objectSetVolIdx, 3u);
  EXPECT_EQ(m.objSetTocVolIdx, 4u);
  EXPECT_EQ(text(m.nodeName), u"NODE1");

  // ObjectSetInsNorm of N1: version 7, protocol 2, data type 1.
  const std::string set =
      bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x7C,  // 124
             0x07,                      // version
             0x00, 0x00, 0x00, 0x02}) +  // nodeName at 0
      zeros(82 - 17) + bytes({0x02, 0x01}) + zeros(122 - 84) + "N1";
  vsBsObjectSetHeader h;
  ASSERT_EQ(0, cu.vscuGetObjectSetInsNorm(MediaRecord(set).v(), &h));
  EXPECT_EQ(h.version, 7);
  EXPECT_EQ(h.protocol, 2);
  EXPECT_EQ(h.dataType, 1);
  EXPECT_EQ(text(h.nodeName), u"N1");

  // The two indexes, and the object of FramedData and EndFramedData.
  const std::string tocIndex =
      bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x00, 0x24,  // 36
             0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00}) +
      zeros(16);
  const std::string mtocIndex =
      bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x24,  // 36
             0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x04, 0x00}) +
      zeros(16);
  vsBsIndex ti, mi;
  ASSERT_EQ(0, cu.vscuGetObjectSetTOCIndex(MediaRecord(tocIndex).v(), &ti));
  ASSERT_EQ(0, cu.vscuGetObjectSetMTOCIndex(MediaRecord(mtocIndex).v(), &mi));
  EXPECT_EQ(ti.hi, 1u);
  EXPECT_EQ(ti.lo, 0x200u);
  EXPECT_EQ(mi.hi, 3u);
  EXPECT_EQ(mi.lo, 0x400u);

  const std::string framed =
      bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x35,  // 53
             0x01, 0x00, 0x00,          // version, flags
             0x00, 0x00, 0x00, 0x01,    // seqNo
             0x12, 0x34, 0x56, 0x78,    // crc
             0x00, 0x00, 0x00, 0x05,    // objIdHi
             0x00, 0x00, 0x00, 0x06,    // objIdLo
             0x00, 0x00, 0x00, 0x00,    // blockPos
             0x00, 0x00, 0x00, 0x00}) +  // offsetPos
      zeros(12) + "ab";
  const std::string endFramed =
      bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x34,  // 52
             0x01, 0x00, 0x00,          // version, flags
             0x00, 0x00, 0x00, 0x02,    // seqNo
             0x12, 0x34, 0x56, 0x78,    // crc
             0x00,                      // abortReasonCode
             0x00, 0x00, 0x00, 0x07,    // objIdHi
             0x00, 0x00, 0x00, 0x08}) +  // objIdLo
      zeros(20);
  vsBsFramedPos fp, ep;
  ASSERT_EQ(0, cu.vscuGetFramedData(MediaRecord(framed).v(), &fp));
  ASSERT_EQ(0, cu.vscuGetEndFramedData(MediaRecord(endFramed).v(), &ep));
  EXPECT_EQ(fp.objIdHi, 5u);
  EXPECT_EQ(fp.objIdLo, 6u);
  EXPECT_EQ(ep.objIdHi, 7u);
  EXPECT_EQ(ep.objIdLo, 8u);
}

TEST_F(ObjectSetCodecTest, MalformedRecordsAreNoVerb) {
  // A record shorter than its fixed part, one whose header claims more
  // than a verb buffer, and one whose name points outside it: 49, never a
  // read behind the record.
  std::string shortToc = objectSetTOC(kTag).substr(0, 100);
  shortToc[11] = 100;
  std::string huge = objectSetTOC(kTag);
  huge[8] = 0x01;
  huge[9] = 0x00;
  huge[10] = 0x00;
  huge[11] = 0x01;  // 0x1000001
  std::string outside = objectSetTOC(kTag);
  outside[14 + 2] = 0x00;
  outside[14 + 3] = 0xF0;  // nodeName at 0 for 240 bytes
  for (const std::string& bad : {shortToc, huge, outside}) {
    vsBsTocEntry e;
    EXPECT_EQ(RC_MEDIA_NO_VERB, cu.vscuGetObjectSetTOC(MediaRecord(bad).v(), &e));
  }
  std::string shortFramed = bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                   0x00, 0x0C});
  vsBsFramedPos p;
  EXPECT_EQ(RC_MEDIA_NO_VERB, cu.vscuGetFramedData(MediaRecord(shortFramed).v(), &p));
  vsBsIndex i;
  EXPECT_EQ(RC_MEDIA_NO_VERB, cu.vscuGetObjectSetTOCIndex(MediaRecord(shortFramed).v(), &i));
}

TEST(ObjectSetVerbNames, MediaVerbsAndUnknown) {
  struct Case {
    uint32_t code;
    std::u16string name;
  } cases[] = {
      {0x200, u"FramedData"},          {0x300, u"EndFramedData"},
      {0x1000, u"ObjectInsNorm"},      {0x1100, u"ObjectSetInsNorm"},
      {0x1200, u"ObjectSetTOC"},       {0x1300, u"ObjectSetTOCIndex"},
      {0x1900, u"ObjectSetMTOC"},      {0x1A00, u"ObjectSetMTOCIndex"},
      {0x9100, u"PSQryEnhanced"},      {0x9200, u"QueryConfig"},
      {0x10002, u"GetClientInfo"},     {0xBA, u"FSObjectSetQry"},
      {0x1500, u"Unknown"},            {0x1D, u"Unknown"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::u16string(DccVirtualServerCU::vscuVerbName(c.code)), c.name) << c.code;
}

}  // namespace
