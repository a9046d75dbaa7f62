// Groups against the stand-in over TCP: of the active versions of a name
// the one the group holds, by both halves of the group's id; a directory
// in the group the caller's map gives its name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/attrib/attrib_query.h"
#include "fileio/names/file_spec.h"
#include "operation/inventory/hl_query.h"
#include "session/verbs/cu_txn.h"
#include "fileio/attrib/attrib_block.h"
#include "standin_server/standin_fixture.h"
#include "support/manual_clock.h"

namespace {

using qeltest::byteString;
using qeltest::StandInTest;

std::string u16(uint32_t v) { return byteString({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}); }
std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }
std::string desc(size_t offset, size_t length) { return u16(offset) + u16(length); }
std::string id64(uint64_t id) { return u32(static_cast<uint32_t>(id >> 32)) + u32(static_cast<uint32_t>(id)); }

const std::string kFSAddHome = byteString({0x00, 0x28, 0xB0, 0xA5}) + desc(0, 5) + desc(5, 0) +
                               desc(5, 0) + byteString({'/', 0, 0}) + std::string(16, '\0') + "/home";
// An attribute block as the GUI client writes it (see hl_query_standin_test).
const std::string kBlock = byteString({0x07, 0x09, 0x16, 0x00, 0x04, 0x16, 0x01, 0x02, 0, 0, 0, 0, 0,
                                       0, 0, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x22, 0x00, 0xA1, 0xA2,
                                       0xA3, 0xA4, 0x01, 0x00, 0x00});
// BackIns (0x8D, fixed 43) of "/grp/" ll in file space 1, owner "ann".
std::string backIns(const std::string& ll, uint8_t type) {
  const std::string hl = "/grp/";
  const std::string d = hl + ll + "ann" + kBlock;
  return u16(43 + d.size()) + byteString({0x8D, 0xA5}) + u32(1) + byteString({type}) +
         desc(0, hl.size()) + desc(hl.size(), ll.size()) + u32(1) + u32(1) +
         desc(hl.size() + ll.size(), 3) + desc(hl.size() + ll.size() + 3, kBlock.size()) + u32(0) +
         u32(0) + byteString({0, 0}) + d;
}
// GroupHandler (extended 0x3E00, fixed 47): action, group type 2 (peer),
// version 1, the leader, no list.
std::string groupHandler(uint16_t action, uint64_t leader) {
  return byteString({0x00, 0x00, 0x08, 0xA5}) + u32(0x3E00) + u32(47) + u16(action) +
         byteString({2, 1}) + id64(leader) + u32(0) + desc(0, 0) + std::string(15, '\0');
}
std::string endTxnEnhanced() {
  return byteString({0x00, 0x1C, 0x3C, 0xA5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}) + std::string(14, '\0');
}

class HlGroupMemberStandIn : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    clock_.setWall(1600000000);
    configure("node NODE1 secret\nfunction 15 yes\nfunction 23 yes\nfunction 29 yes\n");
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  }
  void TearDown() override {
    StandInTest::TearDown();
  }
  // The verbs in a transaction the client ends with EndTxnEnhanced: true
  // when the server committed.
  bool transaction(const std::vector<std::string>& verbs) {
    if (cuBeginTxn(sess) != 0) return false;
    for (const std::string& v : verbs)
      if (sendVerb(v) != 0) return false;
    if (sendVerb(endTxnEnhanced()) != 0) return false;
    const std::string answer = receiveVerb();
    return answer.size() > 4 && static_cast<uint8_t>(answer[4]) == 1;
  }
  static fileSpec* spec(const char16_t* ll) {
    fileSpec* s = fmNewFileSpec(u"/home", u"/grp", ll);
    fmSetFsID(s, 1);
    s->dirDelim = u'/';
    fmSetFSCaseSensitivity(s, 1);
    return s;
  }
  qeltest::ManualClock clock_;
};

TEST_F(HlGroupMemberStandIn, TheActiveVersionTheGroupHolds) {
  ASSERT_TRUE(transaction({kFSAddHome}));
  // Group 1 (led by "lead") holds a.txt (2); b.txt (3) stays outside.
  ASSERT_TRUE(transaction({groupHandler(1, 0), backIns("lead", 20), backIns("a.txt", 1)}));
  ASSERT_TRUE(transaction({backIns("b.txt", 1)}));
  struct Case {
    const char16_t* ll;
    uint32_t low, high;
    int rc;
    uint64_t id;
  } cases[] = {
      {u"/a.txt", 1, 0, RC_OK, 2},
      {u"/b.txt", 1, 0, RC_NOT_FOUND, 0},
      {u"/a.txt", 1, 1, RC_NOT_FOUND, 0},  // the high half counts
      {u"/*.txt", 1, 0, RC_OK, 2},          // of several names, the member
      {u"/none", 1, 0, RC_NOT_FOUND, 0},
  };
  for (const Case& c : cases) {
    fileSpec* s = spec(c.ll);
    Attrib attrib{};
    ServerAttrib info{};
    EXPECT_EQ(c.rc, hlQryGroupMember(sess, s, nullptr, nullptr, c.low, c.high, &attrib, &info))
        << std::string(c.ll, c.ll + std::char_traits<char16_t>::length(c.ll));
    EXPECT_EQ(info.objId, c.id) << std::string(c.ll, c.ll + std::char_traits<char16_t>::length(c.ll));
    if (c.rc == RC_OK) {
      EXPECT_EQ(std::u16string(s->ll), u"/a.txt");
    }
    fmDeleteFileSpec(s);
  }
}

// The group map of the test: the one group id it gives every name, and the
// name it was asked for.
struct TestMap {
  uint64_t groupId;
  std::u16string asked;
};
int findGroup(void* context, const qsChar* fullName, uint64_t* groupId) {
  auto* m = static_cast<TestMap*>(context);
  m->asked = fullName;
  if (m->groupId == 0) return 0;
  *groupId = m->groupId;
  return 1;
}

// A directory object in the group the map gives its name: 982 over every
// state; outside it, or without a map, nothing is found.
TEST_F(HlGroupMemberStandIn, ADirectoryInTheMappedGroupIsAGroupMatch) {
  ASSERT_TRUE(transaction({kFSAddHome}));
  ASSERT_TRUE(transaction({groupHandler(1, 0), backIns("lead", 20), backIns("sub", 2)}));
  ASSERT_TRUE(transaction({backIns("other", 2)}));
  struct Case {
    const char16_t* ll;
    uint64_t mapped;  // 0: the name is not mapped
    bool withMap;
    int rc;
  } cases[] = {
      {u"/sub", 1, true, RC_GROUP_MATCH},
      {u"/sub", 9, true, RC_NOT_FOUND},   // mapped to another group
      {u"/sub", 0, true, RC_NOT_FOUND},   // not mapped
      {u"/sub", 1, false, RC_NOT_FOUND},  // no map
      {u"/other", 1, true, RC_NOT_FOUND},
  };
  for (const Case& c : cases) {
    const std::string name(c.ll, c.ll + std::char_traits<char16_t>::length(c.ll));
    fileSpec* s = spec(c.ll);
    TestMap m{c.mapped, u""};
    const hlGroupMap map{findGroup, &m};
    Attrib attrib{};
    ServerAttrib info{};
    EXPECT_EQ(c.rc, hlQryOneObject(sess, HL_KIND_BACKUP, s, HL_STATE_ACTIVE, nullptr, nullptr, 0,
                                   &attrib, &info, nullptr, c.withMap ? &map : nullptr,
                                   HL_MODE_GROUP))
        << name << " " << c.mapped;
    if (c.withMap) {
      EXPECT_EQ(m.asked, u"/home/grp" + std::u16string(c.ll)) << name;
    }
    if (c.rc == RC_GROUP_MATCH) {
      EXPECT_EQ(info.objId, 2u);
    }
    fmDeleteFileSpec(s);
  }
}

}  // namespace
