// The snapshot-manager inventory members of the server-side verb codec
// against verbs laid out by hand from the layouts (vs_inventory_format.h):
// every parser over the peer's bytes, the refusals of verbs that are not
// what they claim, and the exact bytes of BackQryRespEnhanced3. Each
// fixture names its fields; a verb's data area follows its fixed part.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "common/util/rc.h"
#include "vs_fixture.h"
#include "vserver/vs_cu.h"

namespace {

using qeltest::bytes;
using qeltest::hex;
using qeltest::zeros;

// 2026-12-17 05:30:00: year 2026 big-endian, 12, 17, 5, 30, 0.
const std::string kDate = bytes({0x07, 0xEA, 0x0C, 0x11, 0x05, 0x1E, 0x00});
// The UTF-8 tag that ends a name sent as UTF-8.
const std::string kTag = bytes({0x01, 0xFF, 0xFE, 0x11, 0xFF, 0xFF, 0xFF, 0xFE});

// FSAdd of "/data", type EXT4, three bytes of fsInfo, delimiter '/', code
// page 21, occupancy 2^32 + 2, capacity 16.
const std::string kFSAdd = bytes({
    0x00, 0x2F, 0xB0, 0xA5,                          // 47 bytes
    0x00, 0x00, 0x00, 0x05,                          // fsName at 0
    0x00, 0x05, 0x00, 0x04,                          // fsType at 5
    0x00, 0x09, 0x00, 0x03,                          // fsInfo at 9
    0x2F,                                            // dirDelimiter
    0x00, 0x15,                                      // codePage
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  // occupancy
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}) +  // capacity
    "/dataEXT4" + bytes({0xAB, 0xCD, 0xEF});

// FSAdd of "/ä" in UTF-8 with the tag, no type, an empty fsInfo, nothing
// occupied.
const std::string kFSAddUtf8 = bytes({
    0x00, 0x2E, 0xB0, 0xA5,  // 46 bytes
    0x00, 0x00, 0x00, 0x0B,  // fsName at 0, 3 bytes and the tag
    0x00, 0x0B, 0x00, 0x00,  // fsType empty
    0x00, 0x0B, 0x00, 0x00,  // fsInfo empty
    0x2F, 0x70, 0x00}) +     // dirDelimiter, codePage 0x7000
    zeros(16) + bytes({0x2F, 0xC3, 0xA4}) + kTag;

// FSUpd of file space 2: actions 0x21, "/x", XFS, fsInfo 7F, occupancy 5,
// capacity 9.
const std::string kFSUpd = bytes({
    0x00, 0x2D, 0xB1, 0xA5,                          // 45 bytes
    0x00, 0x00, 0x00, 0x02,                          // fsID
    0x00, 0x21,                                      // actionVector
    0x00, 0x00, 0x00, 0x02,                          // fsName at 0
    0x00, 0x02, 0x00, 0x03,                          // fsType at 2
    0x00, 0x05, 0x00, 0x01,                          // fsInfo at 5
    0x2F,                                            // dirDelimiter
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,  // occupancy
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09}) +  // capacity
    "/xXFS" + bytes({0x7F});

// FSQry of node NODE1 in EBCDIC, every file space (the wire's '*').
const std::string kFSQryEbcdic = bytes({
    0x00, 0x12, 0xB3, 0xA5,          // 18 bytes
    0x00, 0x00, 0x00, 0x05,          // node at 0
    0x00, 0x05, 0x00, 0x01,          // fsName at 5
    0xD5, 0xD6, 0xC4, 0xC5, 0xF1,    // NODE1
    0x18});                          // '*'

// BackQry by NODE1 of file space 7, files: hl "/dör" in UTF-8 with the tag,
// ll "/f*" in ASCII with the wire's '*', owner joe, active, ordering 2,
// a point in time.
const std::string kBackQry = bytes({
    0x00, 0x43, 0x47, 0xA5,  // 67 bytes
    0x00, 0x00, 0x00, 0x05,  // node at 0
    0x00, 0x00, 0x00, 0x07,  // fsID
    0x01,                    // objType
    0x00, 0x05, 0x00, 0x0D,  // hl at 5
    0x00, 0x12, 0x00, 0x03,  // ll at 18
    0x00, 0x00, 0x00, 0x00,  // copyGroup
    0x00, 0x00, 0x00, 0x00,  // mgmtClass
    0x00, 0x15, 0x00, 0x03,  // owner at 21
    0x01, 0x00, 0x02}) +     // objState, defunct, ordering
    kDate + "NODE1" + bytes({0x2F, 0x64, 0xC3, 0xB6, 0x72}) + kTag + bytes({0x2F, 0x66, 0x18}) +
    "joe";

// BackQryEnhanced3 by N of file space 3, directories "/a" "/b", copy group
// 4, class 5, any state, version 2^32 + 2, group type 5, defunct, ordering
// 3, token 0x01020304.
const std::string kBackQryEnhanced3 = bytes({
    0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x55,  // 85 bytes
    0x00, 0x00, 0x00, 0x01,  // node at 0
    0x00, 0x00, 0x00, 0x03,  // fsID
    0x02,                    // objType
    0x00, 0x01, 0x00, 0x02,  // hl at 1
    0x00, 0x03, 0x00, 0x02,  // ll at 3
    0x00, 0x00, 0x00, 0x04,  // copyGroup
    0x00, 0x00, 0x00, 0x05,  // mgmtClass
    0x00, 0x05, 0x00, 0x00,  // owner empty
    0xFF}) +                 // objState
    zeros(7) +               // pitRestDate
    bytes({0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  // versId
           0x05, 0x01, 0x03,                                // groupType, defunct, ordering
           0x01, 0x02, 0x03, 0x04}) +                       // tocSetToken
    zeros(16) + "N/a/b";

// GroupHandler: action 2, group type 3, version 9, leader 100, objCount
// (at 24) and three ids: 1, 2^33 + 5, 3.
std::string groupHandler(uint8_t objCount) {
  return bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x47,  // 71
                0x00, 0x02,                                      // action
                0x03, 0x09,                                      // groupType, version
                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64,  // leaderId
                0x00, 0x00, 0x00, objCount,                      // objCount
                0x00, 0x00, 0x00, 0x18}) +                       // objList at 0, 24 bytes
         zeros(15) +
         bytes({0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 3});
}

// BackQryGroups by N of file space 4, any owner, group type 3, leader 8,
// files under "/g", active.
const std::string kBackQryGroups = bytes({
    0x00, 0x2E, 0x4E, 0xA5,                          // 46 bytes
    0x01,                                            // version
    0x00, 0x00, 0x00, 0x01,                          // node at 0
    0x00, 0x00, 0x00, 0x04,                          // fsID
    0x00, 0x01, 0x00, 0x00,                          // owner empty
    0x03,                                            // groupType
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08,  // grpLeader
    0x01,                                            // objType
    0x00, 0x01, 0x00, 0x02,                          // hl at 1
    0x01,                                            // objState
    0x00, 0x00, 0x00, 0x00}) +                       // tocSetToken
    zeros(7) + "N/g";

// BackInsNormEnhanced by NODE1 on Linux in STANDARD of /home, file "/u"
// "/f", STANDARD, DEFAULT, joe, four bytes of objInfo, 4096 bytes, the
// date, spaceWait, objBackState 1, bypass.
const std::string kBackIns = bytes({
    0x00, 0x99, 0xC5, 0xA5,  // 153 bytes
    0x01,                    // version
    0x00, 0x00, 0x00, 0x05,  // nodeName at 0
    0x00, 0x05, 0x00, 0x05,  // platform at 5
    0x00, 0x0A, 0x00, 0x08,  // domainName at 10
    0x00, 0x12, 0x00, 0x05,  // fsName at 18
    0x01,                    // objType
    0x00, 0x17, 0x00, 0x02,  // hl at 23
    0x00, 0x19, 0x00, 0x02,  // ll at 25
    0x00, 0x1B, 0x00, 0x08,  // copyGroupName at 27
    0x00, 0x23, 0x00, 0x07,  // mgmtClassName at 35
    0x00, 0x2A, 0x00, 0x03,  // owner at 42
    0x00, 0x2D, 0x00, 0x04,  // objInfo at 45
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00}) +  // sizeEstimate
    kDate +
    bytes({0x01, 0x00, 0x00,                                // spaceWait, mountWait, groupType
           0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x09,  // groupObjId
           0x01, 0x00,                                      // objBackState, sendClientHdr
           0x00, 0x31, 0x00, 0x00,                          // clientDataHdr
           0x00, 0x31, 0x00, 0x00,                          // recogToken
           0x00, 0x31, 0x00, 0x00,                          // clientEncrKey
           0x01}) +                                         // bypassRecogToken
    zeros(17) + "NODE1LinuxSTANDARD/home/u/fSTANDARDDEFAULTjoe" + bytes({1, 2, 3, 4});

// BackUpd of "/d" "/f" in file space 9: actions 3, owner ann, objInfo AA BB.
const std::string kBackUpd = bytes({
    0x00, 0x28, 0x91, 0xA5,  // 40 bytes
    0x00, 0x00, 0x00, 0x09,  // fsID
    0x01,                    // objType
    0x00, 0x00, 0x00, 0x02,  // hl at 0
    0x00, 0x02, 0x00, 0x02,  // ll at 2
    0x00, 0x00, 0x00, 0x00,  // copyGroup
    0x00, 0x03,              // actionVector
    0x00, 0x04, 0x00, 0x03,  // owner at 4
    0x00, 0x07, 0x00, 0x02}) +  // objInfo at 7
    "/d/fann" + bytes({0xAA, 0xBB});

// BackRebind of directory "/d" "/e" in file space 9 to class 6.
const std::string kBackRebind = bytes({
    0x00, 0x1D, 0x90, 0xA5,  // 29 bytes
    0x00, 0x00, 0x00, 0x09,  // fsID
    0x02,                    // objType
    0x00, 0x00, 0x00, 0x02,  // hl at 0
    0x00, 0x02, 0x00, 0x02,  // ll at 2
    0x00, 0x00, 0x00, 0x00,  // copyGroup
    0x00, 0x00, 0x00, 0x06}) +  // newMgmtClass
    "/d/e";

// BackRenameEnhanced of "/a" "/b" to "/c" "/d" in file space 9, merge.
const std::string kBackRename = bytes({
    0x00, 0x33, 0x97, 0xA5,  // 51 bytes
    0x01,                    // version
    0x00, 0x00, 0x00, 0x09,  // fsID
    0x01,                    // objType
    0x00, 0x00, 0x00, 0x02,  // hl at 0
    0x00, 0x02, 0x00, 0x02,  // ll at 2
    0x00, 0x04, 0x00, 0x02,  // newhl at 4
    0x00, 0x06, 0x00, 0x02,  // newll at 6
    0x01, 0x00}) +           // merge, forceMerge
    zeros(15) + "/a/b/c/d";

// BackDel of "/d" "/f" in file space 9; the same with ll pointing past the
// verb's end.
const std::string kBackDel = bytes({
    0x00, 0x19, 0x8C, 0xA5,  // 25 bytes
    0x00, 0x00, 0x00, 0x09,  // fsID
    0x01,                    // objType
    0x00, 0x00, 0x00, 0x02,  // hl at 0
    0x00, 0x02, 0x00, 0x02,  // ll at 2
    0x00, 0x00, 0x00, 0x00}) +  // copyGroup
    "/d/f";
const std::string kBackDelLlOutside =
    kBackDel.substr(0, 13) + bytes({0x00, 0x02, 0x00, 0x03}) + kBackDel.substr(17);

// ObjectDel of version 42 from the backup repository (11).
const std::string kObjectDel = bytes({
    0x00, 0x1E, 0x9A, 0xA5,  // 30 bytes
    0x00, 0x0B,              // (not read), repository
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2A}) +  // versId
    zeros(16);

// ObjRtrv from the backup repository, mountWait, one id.
const std::string kObjRtrv = bytes({
    0x00, 0x12, 0x48, 0xA5,  // 18 bytes
    0x02, 0x01,              // repository, mountWait
    0x00, 0x00, 0x00, 0x08,  // idList at 0
    0, 0, 0, 0, 0, 0, 0, 0x2A});

class InventoryCodecTest : public qeltest::TcpVsTest {
 protected:
  void SetUp() override {
    TcpVsTest::SetUp();
    s->sessSetUint8(vsAttr::peerCodePage, 21);
  }
  // After a parse: the verb went back to the pool and the buffer object
  // let go of it.
  void expectHandedBack() {
    EXPECT_EQ(s->getBufferObject()->data, nullptr);
    expectPoolWhole();
  }
  static std::u16string text(const DString& d) { return std::u16string(d.wideStr()); }
  static std::string raw(const std::unique_ptr<DFccBuffer>& b) {
    if (b == nullptr) return "(none)";
    return std::string(reinterpret_cast<const char*>(b->data), b->length);
  }

  DccVirtualServerCU cu;
};

TEST_F(InventoryCodecTest, FileSpaceVerbs) {
  {
    vsSmFSAdd a;
    ASSERT_EQ(0, cu.vscuGetFSAdd(s.get(), feed(kFSAdd), &a));
    expectHandedBack();
    EXPECT_EQ(text(a.fsName), u"/data");
    EXPECT_EQ(text(a.fsType), u"EXT4");
    EXPECT_EQ(hex(raw(a.fsInfo)), hex(bytes({0xAB, 0xCD, 0xEF})));
    EXPECT_EQ(a.fsInfo->cursor, a.fsInfo->data + 3);  // the cursor at the data's end
    EXPECT_EQ(a.dirDelimiter, u'/');
    EXPECT_EQ(a.codePage, 21);
    EXPECT_EQ(a.occupancy, 0x100000002ull);
    EXPECT_EQ(a.capacity, 16u);
  }
  {
    vsSmFSAdd a;
    a.occupancy = 99;
    ASSERT_EQ(0, cu.vscuGetFSAdd(s.get(), feed(kFSAddUtf8), &a));
    expectHandedBack();
    EXPECT_EQ(text(a.fsName), u"/\u00e4");
    EXPECT_EQ(text(a.fsType), u"");
    ASSERT_NE(a.fsInfo, nullptr);  // an empty field is a buffer of length 0
    EXPECT_EQ(a.fsInfo->length, 0);
    EXPECT_EQ(a.codePage, 0x7000);
    EXPECT_EQ(a.occupancy, 0u);
  }
  {
    vsSmFSUpd u;
    ASSERT_EQ(0, cu.vscuGetFSUpd(s.get(), feed(kFSUpd), &u));
    expectHandedBack();
    EXPECT_EQ(u.fsID, 2u);
    EXPECT_EQ(u.actionVector, 0x21);
    EXPECT_EQ(text(u.fsName), u"/x");
    EXPECT_EQ(text(u.fsType), u"XFS");
    EXPECT_EQ(hex(raw(u.fsInfo)), hex(bytes({0x7F})));
    EXPECT_EQ(u.dirDelimiter, '/');
    EXPECT_EQ(u.occupancy, 5u);
    EXPECT_EQ(u.capacity, 9u);
  }
  {
    // The node in the peer's character set; the wire's '*' restored.
    s->sessSetUint8(vsAttr::peerCodePage, 22);
    vsSmFSQry q;
    ASSERT_EQ(0, cu.vscuGetFSQry(s.get(), feed(kFSQryEbcdic), &q));
    expectHandedBack();
    EXPECT_EQ(text(q.node), u"NODE1");
    EXPECT_EQ(text(q.fsName), u"*");
  }
}

TEST_F(InventoryCodecTest, Queries) {
  {
    // hl ends in the tag, ll does not: hl in UTF-8 without the tag, ll in
    // ASCII.
    vsSmBackQry q;
    ASSERT_EQ(0, cu.vscuGetBackQry(s.get(), feed(kBackQry), &q));
    expectHandedBack();
    EXPECT_EQ(text(q.node), u"NODE1");
    EXPECT_EQ(q.fsID, 7u);
    EXPECT_EQ(q.objType, 1);
    EXPECT_EQ(text(q.hl), u"/d\u00f6r");
    EXPECT_EQ(text(q.ll), u"/f*");
    EXPECT_EQ(text(q.owner), u"joe");
    EXPECT_EQ(q.objState, 1);
    EXPECT_EQ(q.ordering, 2);
    EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(&q.pitRestDate), 7)), hex(kDate));
  }
  {
    vsSmBackQry q;
    ASSERT_EQ(0, cu.vscuGetBackQryEnhanced3(s.get(), feed(kBackQryEnhanced3), &q));
    expectHandedBack();
    EXPECT_EQ(text(q.node), u"N");
    EXPECT_EQ(q.fsID, 3u);
    EXPECT_EQ(q.objType, 2);
    EXPECT_EQ(text(q.hl), u"/a");
    EXPECT_EQ(text(q.ll), u"/b");
    EXPECT_EQ(q.copyGroup, 4u);
    EXPECT_EQ(q.mgmtClass, 5u);
    EXPECT_EQ(text(q.owner), u"");
    EXPECT_EQ(q.objState, 0xFF);
    EXPECT_EQ(q.versId, 0x100000002ull);
    EXPECT_EQ(q.groupType, 5);
    EXPECT_EQ(q.defunct, 1);
    EXPECT_EQ(q.ordering, 3);
    EXPECT_EQ(q.tocSetToken, 0x01020304u);
  }
  {
    vsSmBackQryGroups g;
    ASSERT_EQ(0, cu.vscuGetBackQryGroups(s.get(), feed(kBackQryGroups), &g));
    expectHandedBack();
    EXPECT_EQ(text(g.node), u"N");
    EXPECT_EQ(g.fsID, 4u);
    EXPECT_EQ(g.groupType, 3);
    EXPECT_EQ(g.grpLeader, 8u);
    EXPECT_EQ(g.objType, 1);
    EXPECT_EQ(text(g.hl), u"/g");
    EXPECT_EQ(g.objState, 1);
  }
}

TEST_F(InventoryCodecTest, GroupMembersComeInTheVerbsOrderAndNoMoreThanTheListHolds) {
  const struct {
    uint8_t objCount;
    std::vector<uint64_t> want;  // after the list's earlier entry 77
  } cases[] = {
      {3, {77, 1, 0x200000005ull, 3}},
      {0, {77}},
      {5, {77, 1, 0x200000005ull, 3}},  // the list holds three
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.objCount);
    vsSmGroupHandler g;
    std::vector<uint64_t> ids = {77};
    ASSERT_EQ(0, cu.vscuGetGroupHandler(s.get(), feed(groupHandler(c.objCount)), &g, &ids));
    expectHandedBack();
    EXPECT_EQ(g.action, 2);
    EXPECT_EQ(g.groupType, 3);
    EXPECT_EQ(g.leaderId, 100u);
    EXPECT_EQ(g.objCount, c.objCount);
    EXPECT_EQ(ids, c.want);
  }
}

TEST_F(InventoryCodecTest, Changes) {
  {
    vsSmBackIns i;
    ASSERT_EQ(0, cu.vscuGetBackInsNormEnhanced(s.get(), feed(kBackIns), &i));
    expectHandedBack();
    EXPECT_EQ(text(i.nodeName), u"NODE1");
    EXPECT_EQ(text(i.platform), u"Linux");
    EXPECT_EQ(text(i.domainName), u"STANDARD");
    EXPECT_EQ(text(i.fsName), u"/home");
    EXPECT_EQ(i.objType, 1);
    EXPECT_EQ(text(i.hl), u"/u");
    EXPECT_EQ(text(i.ll), u"/f");
    EXPECT_EQ(text(i.copyGroupName), u"STANDARD");
    EXPECT_EQ(text(i.mgmtClassName), u"DEFAULT");
    EXPECT_EQ(text(i.owner), u"joe");
    EXPECT_EQ(hex(raw(i.objInfo)), hex(bytes({1, 2, 3, 4})));
    EXPECT_EQ(i.sizeEstimate, 4096u);
    EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(&i.backupDate), 7)), hex(kDate));
    EXPECT_EQ(i.spaceWait, 1);
    EXPECT_EQ(i.groupObjId, 0x700000009ull);
    EXPECT_EQ(i.objBackState, 1);
    EXPECT_EQ(i.bypassRecogToken, 1);
  }
  {
    vsSmBackUpd u;
    ASSERT_EQ(0, cu.vscuGetBackUpd(s.get(), feed(kBackUpd), &u));
    expectHandedBack();
    EXPECT_EQ(u.fsID, 9u);
    EXPECT_EQ(text(u.hl), u"/d");
    EXPECT_EQ(text(u.ll), u"/f");
    EXPECT_EQ(u.actionVector, 3);
    EXPECT_EQ(text(u.owner), u"ann");
    EXPECT_EQ(hex(raw(u.objInfo)), hex(bytes({0xAA, 0xBB})));
  }
  {
    vsSmBackRebind r;
    ASSERT_EQ(0, cu.vscuGetBackRebind(s.get(), feed(kBackRebind), &r));
    expectHandedBack();
    EXPECT_EQ(r.fsID, 9u);
    EXPECT_EQ(r.objType, 2);
    EXPECT_EQ(text(r.hl), u"/d");
    EXPECT_EQ(text(r.ll), u"/e");
    EXPECT_EQ(r.newMgmtClass, 6u);
  }
  {
    vsSmBackRename r;
    ASSERT_EQ(0, cu.vscuGetBackRenameEnhanced(s.get(), feed(kBackRename), &r));
    expectHandedBack();
    EXPECT_EQ(r.fsID, 9u);
    EXPECT_EQ(r.objType, 1);
    EXPECT_EQ(text(r.hl) + u"|" + text(r.ll) + u"|" + text(r.newhl) + u"|" + text(r.newll),
              u"/a|/b|/c|/d");
    EXPECT_EQ(r.merge, 1);
    EXPECT_EQ(r.forceMerge, 0);
  }
  {
    vsSmBackDel d;
    ASSERT_EQ(0, cu.vscuGetBackDel(s.get(), feed(kBackDel), &d));
    expectHandedBack();
    EXPECT_EQ(d.fsID, 9u);
    EXPECT_EQ(text(d.hl), u"/d");
    EXPECT_EQ(text(d.ll), u"/f");
  }
  {
    uint8_t repository = 0;
    uint64_t id = 0;
    ASSERT_EQ(0, cu.vscuGetObjectDel(s.get(), feed(kObjectDel), &repository, &id));
    expectHandedBack();
    EXPECT_EQ(repository, 11);
    EXPECT_EQ(id, 42u);
  }
  {
    uint8_t repository = 0, mountWait = 0;
    ASSERT_EQ(0, cu.vscuGetObjRtrv(s.get(), feed(kObjRtrv), &repository, &mountWait));
    expectHandedBack();
    EXPECT_EQ(repository, 2);
    EXPECT_EQ(mountWait, 1);
  }
}

TEST_F(InventoryCodecTest, RefusalsHandTheVerbBackAndStoreNoHalfName) {
  const struct {
    const char* name;
    std::string verb;
    std::function<int(uint8_t*)> parse;
    int want;
  } cases[] = {
      {"a record missing", kBackDel,
       [&](uint8_t* v) { return cu.vscuGetBackDel(s.get(), v, nullptr); }, RC_INVALID_PARM},
      {"another verb's bytes", kFSQryEbcdic,
       [&](uint8_t* v) {
         vsSmBackQry q;
         return cu.vscuGetBackQry(s.get(), v, &q);
       },
       RC_UNEXPECTED_VERB},
      {"shorter than its fixed part", kBackDel.substr(0, 2) + kBackDel.substr(2, 18),
       [&](uint8_t* v) {
         vsSmBackDel d;
         return cu.vscuGetBackDel(s.get(), v, &d);
       },
       RC_UNEXPECTED_VERB},
      {"fsInfo outside the verb",
       kFSAdd.substr(0, 12) + bytes({0x00, 0x09, 0x00, 0x04}) + kFSAdd.substr(16),
       [&](uint8_t* v) {
         vsSmFSAdd a;
         const int rc = cu.vscuGetFSAdd(s.get(), v, &a);
         EXPECT_EQ(a.fsInfo, nullptr);
         return rc;
       },
       RC_UNEXPECTED_VERB},
      {"group list outside the verb", groupHandler(3).substr(0, 11) + bytes({0x46}) +
                                          groupHandler(3).substr(12, 58),
       [&](uint8_t* v) {
         vsSmGroupHandler g;
         std::vector<uint64_t> ids;
         const int rc = cu.vscuGetGroupHandler(s.get(), v, &g, &ids);
         EXPECT_TRUE(ids.empty());
         return rc;
       },
       RC_UNEXPECTED_VERB},
      {"ll outside the verb", kBackDelLlOutside,
       [&](uint8_t* v) {
         vsSmBackDel d;
         d.hl = DString(u"untouched");
         const int rc = cu.vscuGetBackDel(s.get(), v, &d);
         EXPECT_EQ(text(d.hl), u"untouched");  // hl is stored only with ll
         return rc;
       },
       RC_UNEXPECTED_VERB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A verb shorter than its fixed part still arrives whole on the wire;
    // its header says how long it is.
    std::string verb = c.verb;
    if (verb.size() >= 2 && verb[0] == 0 && static_cast<uint8_t>(verb[2]) != 0x08)
      verb[1] = static_cast<char>(verb.size());
    EXPECT_EQ(c.want, c.parse(feed(verb)));
    expectHandedBack();
  }
}

// ---- BackQryRespEnhanced3 ----------------------------------------------

vsSmBackQryResp versionOf(uint8_t objType) {
  vsSmBackQryResp r;
  r.fsID = 7;
  r.objType = objType;
  r.hl = DString(u"/d");
  r.ll = DString(u"/f");
  r.copyGroup = 1;
  r.mgmtClass = 2;
  r.owner = DString(u"joe");
  r.versId = 0x100000002ull;
  for (uint32_t i = 0; i < 5; ++i) r.restoreOrder[i] = i + 1;
  r.mediaClass = 16;
  r.objState = 1;
  std::memcpy(&r.insDate, kDate.data(), 7);
  r.objInfo = {0xAA, 0xBB};
  r.groupObjId = 0x300000004ull;
  return r;
}

TEST_F(InventoryCodecTest, BackQryRespEnhanced3Bytes) {
  const struct {
    const char* name;
    vsSmBackQryResp in;
    std::string want;
  } cases[] = {
      {"a file of a group: groupInfo made", versionOf(1),
       bytes({0x00, 0x95, 0x4D, 0xA5,  // 131 + 18 bytes
              0x00, 0x00, 0x00, 0x07,  // fsID
              0x01,                    // objType
              0x00, 0x00, 0x00, 0x02,  // hl at 0
              0x00, 0x02, 0x00, 0x02,  // ll at 2
              0x00, 0x00, 0x00, 0x01,  // copyGroup
              0x00, 0x00, 0x00, 0x02,  // mgmtClass
              0x00, 0x04, 0x00, 0x03,  // owner at 4
              0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  // versId
              0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5,  // restoreOrder1-5
              0x10, 0x01}) +           // mediaClass, objState
           kDate + zeros(7) +          // insDate, expDate
           bytes({0x00,                    // defunct
                  0x00, 0x07, 0x00, 0x02,  // objInfo at 7
                  0x00,                    // groupType
                  0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04}) +  // groupObjId
           zeros(20) +                 // baseRestoreOrder1-5
           zeros(4) +                  // baseObjInfo: none
           bytes({0x00, 0x00,              // isGroupLeader, tocStatus
                  0x00, 0x09, 0x00, 0x09}) +  // groupInfo at 9, 9 bytes
           zeros(14) + "/d/fjoe" + bytes({0xAA, 0xBB}) +
           bytes({0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04})},
      {"a directory in UTF-8: no groupInfo", [] {
         vsSmBackQryResp r = versionOf(2);
         r.hl = DString(u"/\u00e4");
         r.utf8 = true;
         return r;
       }(),
       bytes({0x00, 0x9D, 0x4D, 0xA5,  // 131 + 26 bytes
              0x00, 0x00, 0x00, 0x07, 0x02,
              0x00, 0x00, 0x00, 0x0B,  // hl at 0, 3 bytes and the tag
              0x00, 0x0B, 0x00, 0x0A,  // ll at 11, 2 bytes and the tag
              0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
              0x00, 0x15, 0x00, 0x03,  // owner at 21, never tagged
              0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
              0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0x10, 0x01}) +
           kDate + zeros(7) +
           bytes({0x00, 0x00, 0x18, 0x00, 0x02,  // defunct, objInfo at 24
                  0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04}) +
           zeros(20 + 4 + 2 + 4 + 14) +  // ... groupInfo: none
           bytes({0x2F, 0xC3, 0xA4}) + kTag + "/f" + kTag + "joe" + bytes({0xAA, 0xBB})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, s->holdFreshBuffer());
    ASSERT_EQ(0, cu.vscuSendBackQryRespEnhanced3(s.get(), c.in));
    EXPECT_EQ(hex(sent(c.want.size())), hex(c.want));
    expectHandedBack();
  }
  // Nothing held: nothing to answer over.
  EXPECT_EQ(RC_UNEXPECTED_VERB, cu.vscuSendBackQryRespEnhanced3(s.get(), versionOf(1)));
}

}  // namespace
