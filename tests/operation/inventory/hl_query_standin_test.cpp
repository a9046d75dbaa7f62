// Inventory queries against the stand-in over TCP: the newest version and
// the newest directory (of equal dates the one the server sent first), the
// names set from the answers, archive descriptions on a UTF-8 session in
// one or two passes; and the group look-up in a preloaded server list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/linked_list.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "operation/inventory/hl_query.h"
#include "session/verbs/cu_txn.h"
#include "session/core/func_map.h"
#include "fileio/attrib/attrib_block.h"
#include "standin_server/standin_fixture.h"
#include "support/manual_clock.h"

namespace {

using qeltest::byteString;
using qeltest::StandInTest;

std::string u16(uint32_t v) { return byteString({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}); }
std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }
std::string desc(size_t offset, size_t length) { return u16(offset) + u16(length); }
std::string data(const std::string& bytes) { return u16(4 + bytes.size()) + byteString({0x07, 0xA5}) + bytes; }

// An attribute block as the GUI client writes it (major 7, minor 9, a
// 4-byte dependent part at 22, operating system 22, file system 1, client
// 2, size 11, the type word given, build 34), the dependent part, two case
// maps.
std::string block(uint8_t typeWord) {
  return byteString({0x07, 0x09, 0x16, 0x00, 0x04, 0x16, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x0B,
                     0x00, typeWord, 0x00, 0x00, 0x22, 0x00, 0xA1, 0xA2, 0xA3, 0xA4, 0x01, 0x00,
                     0x00});
}

// FSAdd of "/home" (no type, no information block), delimiter "/".
const std::string kFSAddHome = byteString({0x00, 0x28, 0xB0, 0xA5}) + desc(0, 5) + desc(5, 0) +
                               desc(5, 0) + byteString({0x2F, 0, 0}) + std::string(16, '\0') +
                               "/home";

// BackIns (0x8D, fixed 43) into file space 1 of hl, ll, owner "ann".
std::string backIns(const std::string& hl, const std::string& ll, uint8_t objType) {
  const std::string b = block(objType);
  const std::string d = hl + ll + "ann" + b;
  return u16(43 + d.size()) + byteString({0x8D, 0xA5}) + u32(1) + byteString({objType}) +
         desc(0, hl.size()) + desc(hl.size(), ll.size()) + u32(1) + u32(1) +
         desc(hl.size() + ll.size(), 3) + desc(hl.size() + ll.size() + 3, b.size()) + u32(0) +
         u32(1024) + byteString({0, 0}) + d;
}

// ArchIns (0x89, fixed 47) of "/docs/" ll in file space 1 with descr.
std::string archIns(const std::string& ll, const std::string& descr) {
  const std::string d = "/docs/" + ll + descr;
  return u16(47 + d.size()) + byteString({0x89, 0xA5}) + u32(1) + byteString({0x01}) +
         desc(0, 6) + desc(6, ll.size()) + u32(1) + u32(1) + desc(0, 0) +
         desc(6 + ll.size(), descr.size()) + desc(0, 0) + u32(0) + u32(0) + byteString({0, 0}) + d;
}

class HlQueryStandIn : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    clock_.setWall(1600000000);
    configure("node NODE1 secret\nclass STANDARD archive 365\n");
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ("1/0", commit({kFSAddHome}));
  }
  void TearDown() override {
    StandInTest::TearDown();
  }
  std::string commit(const std::vector<std::string>& verbs) {
    if (cuBeginTxn(sess) != 0) return "failed";
    for (const std::string& v : verbs)
      if (sendVerb(v) != 0) return "failed";
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    if (cuEndTxn(sess, &vote, &reason) != 0) return "failed";
    return std::to_string(vote) + "/" + std::to_string(reason);
  }
  // A name of file space 1 whose names keep their case.
  static fileSpec* spec(const char16_t* hl, const char16_t* ll) {
    fileSpec* s = fmNewFileSpec(u"/home", hl, ll);
    fmSetFsID(s, 1);
    s->dirDelim = u'/';
    fmSetFSCaseSensitivity(s, 1);
    return s;
  }
  qeltest::ManualClock clock_;
};

// Two versions inserted within one second have one date: the newest kept
// is the first the server sends (the active one); a later date wins.
TEST_F(HlQueryStandIn, TheNewestOfEqualDatesIsTheFirstSent) {
  ASSERT_EQ("1/0", commit({backIns("/docs/", "a.txt", 1), data("one")}));
  ASSERT_EQ("1/0", commit({backIns("/docs/", "a.txt", 1), data("two")}));
  fileSpec* s = spec(u"/docs", u"/a.txt");
  Attrib attrib{};
  ServerAttrib info{};
  ASSERT_EQ(RC_OK, hlQryNewestVersion(sess, s, HL_STATE_ANY, nullptr, nullptr, 0, &attrib, &info));
  EXPECT_EQ(info.objId, 2u) << "the active version, sent first";
  EXPECT_EQ(info.objState, 1);
  EXPECT_EQ(attrib.fileSize, 11u);

  // A third version a day later: the newest by date.
  clock_.advanceMs(86400ull * 1000);
  ASSERT_EQ("1/0", commit({backIns("/docs/", "a.txt", 1), data("three")}));
  ASSERT_EQ(RC_OK, hlQryNewestVersion(sess, s, HL_STATE_INACTIVE, nullptr, nullptr, 0, &attrib, &info));
  EXPECT_EQ(info.objId, 2u) << "of the inactive ones, the first sent of the same date";
  ASSERT_EQ(RC_OK, hlQryNewestVersion(sess, s, HL_STATE_ANY, nullptr, nullptr, 0, &attrib, &info));
  EXPECT_EQ(info.objId, 3u);

  fileSpec* none = spec(u"/docs", u"/b.txt");
  EXPECT_EQ(RC_NOT_FOUND, hlQryNewestVersion(sess, none, HL_STATE_ANY, nullptr, nullptr, 0, &attrib, &info));
  EXPECT_EQ(info.objId, 0u) << "nothing kept";
  fmDeleteFileSpec(none);
  fmDeleteFileSpec(s);
}

// The newest directory object of a pattern: the names set from the
// answer, files not asked for.
TEST_F(HlQueryStandIn, TheNewestDirectoryObjectSetsTheNames) {
  ASSERT_EQ("1/0", commit({backIns("/", "docs", 2), data("d"), backIns("/docs/", "docs", 1), data("f")}));
  fileSpec* s = spec(u"", u"/d*");
  Attrib attrib{};
  ServerAttrib info{};
  ASSERT_EQ(RC_OK, hlQryOneObject(sess, HL_KIND_BACKUP, s, HL_STATE_ACTIVE, nullptr, nullptr, 0,
                                  &attrib, &info, nullptr, nullptr, HL_MODE_PLAIN));
  EXPECT_EQ(info.objId, 1u);
  EXPECT_EQ(info.objType, 2);
  EXPECT_EQ(std::u16string(s->hl), u"");
  EXPECT_EQ(std::u16string(s->ll), u"/docs") << "the name the server answered";
  // Mode 31: an answer of another id means nothing found.
  EXPECT_EQ(RC_NOT_FOUND, hlQryOneObject(sess, HL_KIND_BACKUP, s, HL_STATE_ACTIVE, nullptr, nullptr,
                                         0, &attrib, &info, nullptr, nullptr, HL_MODE_IDENTITY, 7));
  fmDeleteFileSpec(s);
}

// On a UTF-8 tagged session a specific filter asks in the older code set
// and again in UTF-8, listing the answers of both; "*" asks once.
TEST_F(HlQueryStandIn, ArchiveDescriptionsOnAUtf8Session) {
  ASSERT_EQ(1, sessIsUtf8Tagged(sess)) << "the stand-in tags its fields";
  ASSERT_EQ("1/0", commit({archIns("a.txt", "June"), data("x")}));
  ASSERT_EQ("1/0", commit({archIns("b.txt", "July"), data("y")}));
  struct Case {
    const char16_t* filter;
    std::vector<std::u16string> listed;
  } cases[] = {
      {u"*", {u"June", u"July"}},
      {nullptr, {u"June", u"July"}},
      {u"June", {u"June", u"June"}},
      {u"Ju*", {u"June", u"July", u"June", u"July"}},
      {u"May", {}},
  };
  for (const Case& c : cases) {
    const int pool = MP_CREATE(4);
    qsLinkedList* list = qsListCreate(nullptr, pool);
    ASSERT_EQ(RC_OK, hlQryArchDescriptions(sess, list, pool, c.filter, nullptr, nullptr, 1, 0, 0));
    std::vector<std::u16string> got;
    for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
      auto* e = static_cast<ArchDescEntry*>(n->data);
      got.push_back(e->description);
      EXPECT_EQ(std::u16string(e->fsName), u"/home");
      EXPECT_EQ(e->fsID, 1u);
    }
    EXPECT_EQ(got, c.listed) << (c.filter != nullptr ? std::string(c.filter, c.filter + 3) : "null");
    MP_DESTROY(pool);
  }
  int one = -1;
  EXPECT_EQ(RC_OK, hlHasOneArchDescription(sess, nullptr, nullptr, u"Jul*", 1, &one));
  EXPECT_EQ(one, 0) << "asked twice, listed twice";
  EXPECT_EQ(RC_OK, hlHasOneArchDescription(sess, nullptr, nullptr, u"*", 1, &one));
  EXPECT_EQ(one, 0);
}

TEST(HlServerList, TheEntryWhoseNamesMatchIsTakenFromASharedKey) {
  auto entry = [](const char16_t* hl, const char16_t* ll, uint64_t id, uint64_t group) {
    hlServerListEntry e;
    e.hl = hl;
    e.ll = ll;
    e.attrib = Attrib{};
    e.objInfo = ServerAttrib{};
    e.objInfo.objId = id;
    e.groups.push_back(GroupEntry{1, group});
    return e;
  };
  hlServerList list;
  const uint32_t key = hlServerListKey(u"\\dir", u"\\a");
  EXPECT_EQ(key, hlServerListKey(u"\\dir\\a", u""));
  // Two entries under one key (as two names of one checksum would be).
  list.emplace(key, entry(u"\\other", u"\\x", 5, 0x700000001ull));
  list.emplace(key, entry(u"\\dir", u"\\a", 6, 0x700000001ull));
  list.emplace(key + 1, entry(u"\\dir", u"\\b", 7, 0x700000001ull));
  Attrib attrib{};
  ServerAttrib info{};
  EXPECT_EQ(RC_OK, hlFindOneGroupObjInServerList(u"\\dir", u"\\a", 1, 7, &attrib, &info, &list));
  EXPECT_EQ(info.objId, 6u);
  info.objId = 0;
  EXPECT_EQ(RC_NOT_FOUND, hlFindOneGroupObjInServerList(u"\\dir", u"\\a", 2, 7, &attrib, &info, &list))
      << "another group";
  EXPECT_EQ(info.objId, 0u);
  EXPECT_EQ(RC_NOT_FOUND, hlFindOneGroupObjInServerList(u"\\none", u"\\z", 1, 7, &attrib, &info, &list));
}

}  // namespace
