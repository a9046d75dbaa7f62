// Groups on the stand-in over TCP: GroupHandler's actions in bytes worked
// out from its layout (BEGIN, OPEN and CLOSE, ADD, ASSIGNTO, REMOVE) build
// groups that go in only at commit; BackQryGroups lists a group's members
// in BackQryRespEnhanced3 with their group fields, checked byte for byte;
// the client's own group builders and reply reader against the same; a
// leader's delete takes its members; each refusal leaves the groups as
// they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_query.h"
#include "fileio/attrib/attrib_wire.h"
#include "fileio/attrib/attrib_wire_format.h"
#include "host/byte_order.h"
#include "session/backup_txn.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_query_resp.h"
#include "session/verbs/cu_txn.h"
#include "standin_fixture.h"
#include "support/manual_clock.h"
#include "support/peers/tcp_script_peer.h"

namespace {

using qeltest::byteString;
using qeltest::StandInTest;
using qeltest::verbHex;

std::string u16(uint32_t v) { return byteString({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}); }
std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }
std::string desc(size_t offset, size_t length) { return u16(offset) + u16(length); }
std::string id64(uint64_t id) { return u32(static_cast<uint32_t>(id >> 32)) + u32(static_cast<uint32_t>(id)); }

const std::string kFSAddHome = byteString({0x00, 0x28, 0xB0, 0xA5}) + desc(0, 5) + desc(5, 0) +
                               desc(5, 0) + byteString({'/', 0, 0}) + std::string(16, '\0') + "/home";
const std::string kObjInfo = byteString({0xA1, 0xA2, 0xA3, 0xA4});

// BackIns (0x8D, fixed 43) of hl and ll in file space 1, class 1, owner
// "ann", the 4-byte object information above.
std::string backIns(const std::string& ll, uint8_t type, uint32_t fsID = 1,
                    const std::string& objInfo = kObjInfo, const std::string& hl = "/grp/") {
  const std::string d = hl + ll + "ann" + objInfo;
  return u16(43 + d.size()) + byteString({0x8D, 0xA5}) + u32(fsID) + byteString({type}) +
         desc(0, hl.size()) + desc(hl.size(), ll.size()) + u32(1) + u32(1) +
         desc(hl.size() + ll.size(), 3) + desc(hl.size() + ll.size() + 3, objInfo.size()) + u32(0) + u32(0) +
         byteString({0, 0}) + d;
}
// GroupHandler (extended 0x3E00, fixed 47): action, group type, version
// (1 except for OPEN and CLOSE), the leader id, the count and the list.
std::string groupHandler(uint16_t action, uint8_t type, uint64_t leader,
                         const std::vector<uint64_t>& ids = {}) {
  std::string list;
  for (uint64_t id : ids) list += id64(id);
  const uint8_t version = action == 2 || action == 3 ? 0 : 1;
  return byteString({0x00, 0x00, 0x08, 0xA5}) + u32(0x3E00) + u32(47 + list.size()) + u16(action) +
         byteString({type, version}) + id64(leader) + u32(ids.size()) + desc(0, list.size()) +
         std::string(15, '\0') + list;
}
// BackQryGroups (0x4E, fixed 43), version 2, no node, owner or hl.
std::string backQryGroups(uint64_t leader, uint8_t objType = 254, uint8_t state = 255,
                          uint8_t groupType = 2, uint32_t fsID = 1) {
  return u16(43) + byteString({0x4E, 0xA5, 0x02}) + desc(0, 0) + u32(fsID) + desc(0, 0) +
         byteString({groupType}) + id64(leader) + byteString({objType}) + desc(0, 0) +
         byteString({state}) + u32(0) + std::string(7, '\0');
}
// BackQry (0x47, fixed 43) of the file space, every type, any state, hl as
// given, ll and owner any (0x18).
std::string backQry(const std::string& hl, uint32_t fsID) {
  return u16(43 + hl.size() + 2) + byteString({0x47, 0xA5}) + desc(0, 0) + u32(fsID) +
         byteString({0xFE}) + desc(0, hl.size()) + desc(hl.size(), 1) + u32(1) + u32(1) +
         desc(hl.size() + 1, 1) + byteString({0xFF, 0, 0}) + std::string(7, '\0') + hl +
         byteString({0x18, 0x18});
}
// The client's EndTxnEnhanced (0x3C, 28) with the vote, version 1; the
// server's answer with the reason and the group leader.
std::string endTxnEnhanced(uint8_t vote) {
  return byteString({0x00, 0x1C, 0x3C, 0xA5, vote, 0, 0, 0, 0, 0, 0, 0, 0, 1}) + std::string(14, '\0');
}
std::string endTxnEnhancedAnswer(uint8_t reason, uint64_t leader) {
  return byteString({0x00, 0x1C, 0x3C, 0xA5, static_cast<uint8_t>(reason == 0 ? 1 : 2), 0, reason}) +
         std::string(7, '\0') + id64(leader) + std::string(6, '\0');
}
std::string endTxn(uint8_t vote, uint8_t reason) { return byteString({0x00, 0x06, 0x13, 0xA5, vote, reason}); }

// 2020-09-13 12:26:40 UTC as the wire writes it.
const std::string kDay1 = byteString({0x07, 0xE4, 9, 13, 12, 26, 40});

// The answer for a file in "/grp/" of id 'id', told in group 'leader' of
// type 2, with the group entries given (9 bytes each).
std::string memberAnswer(const std::string& ll, uint64_t id, uint64_t leader, const std::string& groupInfo,
                         uint8_t type = 1, uint8_t isLeader = 0) {
  const size_t names = 5 + ll.size();
  return u16(131 + names + 3 + 4 + groupInfo.size()) + byteString({0x4D, 0xA5}) +  // BackQryRespEnhanced3
         u32(1) + byteString({type}) +             // fsID, objType
         desc(0, 5) + desc(5, ll.size()) +         // hl, ll
         u32(1) + u32(1) + desc(names, 3) +        // copyGroup, mgmtClass, owner
         id64(id) +                                // versId
         std::string(12, '\0') + id64(id) +        // restoreOrder1 to 5
         byteString({0x10, 0x01}) +                // mediaClass fixed, objState active
         kDay1 + std::string(7, '\0') +            // insDate, expDate
         byteString({0x00}) + desc(names + 3, 4) + // defunct, objInfo
         byteString({0x02}) + id64(leader) +       // groupType PEER, groupObjId
         std::string(20, '\0') + desc(0, 0) +      // baseRestoreOrder, baseObjInfo
         byteString({isLeader, 0}) +               // isGroupLeader, tocStatus
         desc(names + 7, groupInfo.size()) + std::string(14, '\0') +  // groupInfo, reserved
         "/grp/" + ll + "ann" + kObjInfo + groupInfo;
}
// An attribute block as this client stores it with a file of the size:
// the 22-byte header (major 7, minor 9, the dependent part at 22), then
// the dependent part as the file layer writes it.
std::string attributeBlock(uint64_t size) {
  AttribDep dep{};
  dep.attribVersion = 8;
  dep.qwDataForkSize = size;
  uint8_t part[attribwire::kBlockBytes];
  const int n = transCliAttribDep(part, &dep);
  uint8_t h[22] = {7, 9, 22};
  putU16BE(h + 3, static_cast<uint16_t>(n));
  h[5] = ATTRIB_OS_THIS_CLIENT;
  h[6] = ATTRIB_FS_DEFAULT;
  h[7] = ATTRIB_CLIENT_THIS;
  putU64BE(h + 8, size);
  putU16BE(h + 16, ATTRIB_TYPE_FILE);
  return std::string(h, h + sizeof h) + std::string(part, part + n);
}

std::string peerEntry(uint64_t leader) { return byteString({0x02}) + id64(leader); }

class StandInGroupTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    clock_.setWall(1600000000);
  }
  void start(const std::string& extra = "") {
    configure("node NODE1 secret\nnode NODE2 secret\n" + extra);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ(endTxn(1, 0), transaction({kFSAddHome}));
  }
  // The verbs in a transaction ended by the client's EndTxn (the server's
  // answer) or, when enhanced, its EndTxnEnhanced.
  std::string transaction(const std::vector<std::string>& verbs, bool enhanced = false,
                          uint8_t vote = TXN_VOTE_COMMIT) {
    if (cuBeginTxn(sess) != 0) return "no BeginTxn";
    for (const std::string& v : verbs)
      if (sendVerb(v) != 0) return "send failed";
    if (enhanced) return sendVerb(endTxnEnhanced(vote)) == 0 ? receiveVerb() : "send failed";
    uint8_t reason = 0;
    if (cuEndTxn(sess, &vote, &reason) != 0) return "no EndTxn";
    return endTxn(vote, reason);
  }
  // The answers to a query up to and with the server's EndTxn.
  std::vector<std::string> query(const std::string& verb) {
    std::vector<std::string> out;
    if (cuBeginTxn(sess) != 0 || sendVerb(verb) != 0) return out;
    for (;;) {
      std::string v = receiveVerb();
      out.push_back(v);
      if (v.size() < 4 || static_cast<uint8_t>(v[2]) == 0x13) return out;
    }
  }
  // The ids of a group's members as BackQryGroups answers them (every
  // type, any state).
  std::vector<uint64_t> members(uint64_t leader) {
    std::vector<uint64_t> out;
    for (const std::string& a : query(backQryGroups(leader))) {
      if (a.size() <= 131 || static_cast<uint8_t>(a[2]) != 0x4D) continue;
      uint64_t id = 0;
      for (int i = 29; i < 37; ++i) id = id << 8 | static_cast<uint8_t>(a[i]);
      out.push_back(id);
    }
    return out;
  }
  // Every version of NODE1 with its groups (leader id, type), and whether
  // it leads one.
  std::vector<std::pair<uint64_t, std::vector<std::pair<uint64_t, uint8_t>>>> groups() {
    std::vector<qelserver::VersionRecord> v;
    EXPECT_EQ(0, server->inventory().listVersions("NODE1", &v));
    std::vector<std::pair<uint64_t, std::vector<std::pair<uint64_t, uint8_t>>>> out;
    for (const auto& r : v) out.push_back({r.id * 2 + (r.leader ? 1 : 0), r.groups});
    return out;
  }
  qeltest::ManualClock clock_;
};

TEST_F(StandInGroupTest, GroupsGoInAtCommitAndListTheirMembers) {
  start();
  // BEGIN: the first insert leads the group (id 1), the later ones join
  // it; the EndTxnEnhanced answer tells the leader.
  ASSERT_EQ(verbHex(endTxnEnhancedAnswer(0, 1)),
            verbHex(transaction({groupHandler(1, 2, 0), backIns("lead", 20), backIns("a.txt", 1),
                                 backIns("b.txt", 1)},
                                true)));
  std::vector<std::string> r = query(backQryGroups(1, 255));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(verbHex(memberAnswer("a.txt", 2, 1, peerEntry(1))), verbHex(r[0]));
  EXPECT_EQ(verbHex(memberAnswer("b.txt", 3, 1, peerEntry(1))), verbHex(r[1]));
  EXPECT_EQ(verbHex(endTxn(1, 0)), verbHex(r[2]));

  // OPEN, two members, CLOSE, then the leader (type 11): ids 4, 5 and 6.
  ASSERT_EQ(verbHex(endTxnEnhancedAnswer(0, 6)),
            verbHex(transaction({groupHandler(2, 2, 0), backIns("m1", 1), backIns("m2", 1),
                                 groupHandler(3, 2, 0), backIns("lead2", 11)},
                                true)));
  EXPECT_EQ(members(6), (std::vector<uint64_t>{4, 5}));
  // ADD: a new file joins group 1; ASSIGNTO puts m1 and the leader 6 into
  // it too; REMOVE takes a.txt out.
  ASSERT_EQ(endTxn(1, 0), transaction({groupHandler(4, 2, 1), backIns("c.txt", 1)}));
  ASSERT_EQ(endTxn(1, 0), transaction({groupHandler(5, 2, 1, {4, 6}), groupHandler(6, 2, 1, {2})}));
  EXPECT_EQ(members(1), (std::vector<uint64_t>{3, 7, 6, 4}))
      << "b.txt, c.txt, lead2, m1 in name order";
  // m1 belongs to both groups; the sub-group's leader is told as one.
  r = query(backQryGroups(1, 254));
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(verbHex(memberAnswer("m1", 4, 1, peerEntry(1) + peerEntry(6))), verbHex(r[3]));
  EXPECT_EQ(verbHex(memberAnswer("lead2", 6, 1, peerEntry(1), 11, 1)), verbHex(r[2]));

  struct Case {
    const char* what;
    std::string verb;
    std::vector<uint64_t> ids;
  } cases[] = {
      {"files and directories", backQryGroups(1, 255), {3, 7, 4}},
      {"one type", backQryGroups(1, 11), {6}},
      {"inactive only", backQryGroups(1, 254, 2), {}},
      {"another group type", backQryGroups(1, 254, 255, 1), {}},
      {"any group type", backQryGroups(1, 254, 255, 255), {3, 7, 6, 4}},
      {"another file space", backQryGroups(1, 254, 255, 2, 9), {}},
      {"a version that leads nothing", backQryGroups(3), {}},
      {"an id of nothing", backQryGroups(99), {}},
  };
  for (int restart = 0; restart < 2; ++restart) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (restart ? " after a restart" : ""));
      r = query(c.verb);
      ASSERT_EQ(r.size(), c.ids.size() + 1);
      for (size_t i = 0; i < c.ids.size(); ++i)
        EXPECT_EQ(verbHex(r[i].substr(29, 8)), verbHex(id64(c.ids[i])));
      EXPECT_EQ(verbHex(r.back()), verbHex(c.ids.empty() ? endTxn(2, 2) : endTxn(1, 0)));
    }
    sessClose(sess);
    stopServer();
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  }

  // A new version of a member stays out of the group; the member's old
  // version stays in it (inactive), and no version limit lets it go.
  clock_.advanceMs(86400ull * 1000);
  ASSERT_EQ(endTxn(1, 0), transaction({backIns("b.txt", 1)}));
  clock_.advanceMs(86400ull * 1000);
  ASSERT_EQ(endTxn(1, 0), transaction({backIns("b.txt", 1)}));
  EXPECT_EQ(members(1), (std::vector<uint64_t>{3, 7, 6, 4}));
  r = query(backQryGroups(1, 255, 2));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(r[0][58]), 2) << "inactive";
}

// A backup query of one directory answers that directory's versions of
// that file space, each with its groups, and nothing of a directory below
// it or of another file space; a pattern of directories answers them all.
TEST_F(StandInGroupTest, ABackupQueryOfADirectoryAnswersItsOwnVersionsWithTheirGroups) {
  start();
  const std::string addWork = kFSAddHome.substr(0, kFSAddHome.size() - 5) + "/work";
  ASSERT_EQ(endTxn(1, 0), transaction({addWork}));
  ASSERT_EQ(verbHex(endTxnEnhancedAnswer(0, 1)),
            verbHex(transaction({groupHandler(1, 2, 0), backIns("lead", 20), backIns("a.txt", 1)}, true)));
  ASSERT_EQ(endTxn(1, 0), transaction({backIns("x", 1, 1, kObjInfo, "/grp/sub/"), backIns("a.txt", 1, 2)}));

  std::vector<std::string> r = query(backQry("/grp/", 1));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(verbHex(memberAnswer("a.txt", 2, 1, peerEntry(1))), verbHex(r[0]));
  // The leader (type 20) is told in its own group and belongs to none.
  ASSERT_EQ(r[1].size(), 131u + 5 + 4 + 3 + 4);
  EXPECT_EQ(verbHex(r[1].substr(29, 8)), verbHex(id64(1)));
  EXPECT_EQ(verbHex(r[1].substr(78, 9)), verbHex(peerEntry(1)));
  EXPECT_EQ(verbHex(r[1].substr(111, 6)), verbHex(byteString({1, 0}) + desc(0, 0)))
      << "a leader with no group list";
  EXPECT_EQ(verbHex(endTxn(1, 0)), verbHex(r[2]));

  struct Case {
    const char* what;
    std::string verb;
    std::vector<uint64_t> ids;
  } cases[] = {
      {"the directory below", backQry("/grp/sub/", 1), {3}},
      {"the same directory of another file space", backQry("/grp/", 2), {4}},
      {"a directory of nothing", backQry("/gr/", 1), {}},
      {"a pattern of directories", backQry("/grp/" + byteString({0x18}), 1), {2, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r = query(c.verb);
    ASSERT_EQ(r.size(), c.ids.size() + 1);
    for (size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(verbHex(r[i].substr(29, 8)), verbHex(id64(c.ids[i])));
  }
}

TEST_F(StandInGroupTest, TheClientsGroupVerbsAndReaderAgainstTheStandIn) {
  // The group functions: logical groups (15), the later group actions
  // (23), group entries in the answers (29).
  start("function 15 yes\nfunction 23 yes\nfunction 29 yes\n");
  // The client's BEGIN, its EndTxnEnhanced with the leader, ADD, ASSIGNTO.
  uint8_t vote = TXN_VOTE_COMMIT, deferred = 0;
  uint16_t reason = 0, deferredReason = 0;
  uint64_t leader = 0;
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, cuGroupHandler(sess, GROUP_ACTION_BEGIN, GROUP_TYPE_PEER, 0, nullptr));
  ASSERT_EQ(0, sendVerb(backIns("lead", 20)));
  ASSERT_EQ(0, cuEndTxnEnhanced(sess, &vote, &reason, &deferred, &deferredReason, &leader));
  EXPECT_EQ(vote, TXN_VOTE_COMMIT);
  EXPECT_EQ(leader, 1u);
  const std::string block = attributeBlock(5);
  ASSERT_EQ(endTxn(1, 0), transaction({backIns("x", 1, 1, block), backIns("y", 1, 1, block)}));  // ids 2, 3
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, cuGroupHandler(sess, GROUP_ACTION_ADD, GROUP_TYPE_PEER, leader, nullptr));
  ASSERT_EQ(0, sendVerb(backIns("z", 1, 1, block)));  // id 4
  uint8_t v8 = TXN_VOTE_COMMIT, r8 = 0;
  ASSERT_EQ(0, cuEndTxn(sess, &v8, &r8));
  ASSERT_EQ(v8, TXN_VOTE_COMMIT) << static_cast<int>(r8);
  uint64_t ids[] = {2, 3};
  qsLinkedList* list = qsListCreate(nullptr, 0);
  ASSERT_NE(list, nullptr);
  for (uint64_t& id : ids) list->addLast(list, &id);
  ASSERT_EQ(0, cuBeginTxn(sess));
  const int sent = cuGroupHandler(sess, GROUP_ACTION_ASSIGNTO, GROUP_TYPE_PEER, leader, list);
  qsListDestroy(list);
  ASSERT_EQ(0, sent);
  ASSERT_EQ(0, cuEndTxn(sess, &v8, &r8));
  ASSERT_EQ(v8, TXN_VOTE_COMMIT) << static_cast<int>(r8);

  // The members as the client's query and reader see them.
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, cuBackQryGroups(sess, nullptr, nullptr, 1, GROUP_TYPE_PEER, leader, 255, 255,
                               nullptr, 0));
  std::vector<std::pair<std::u16string, uint64_t>> seen;
  int end = 0;
  for (;;) {
    auto hl = std::make_unique<qsChar[]>(CU_QRY_HL_CHARS);
    auto ll = std::make_unique<qsChar[]>(CU_QRY_LL_CHARS);
    auto info = std::make_unique<uint8_t[]>(API_OBJINFO_MAX);
    uint32_t fsID = 0;
    int caseSensitive = 0;
    uint8_t isLeader = 9, media = 0;
    uint16_t infoLength = 0;
    Attrib attrib{};
    ServerAttrib s{};
    end = fioGetBackQryResp(sess, &fsID, hl.get(), ll.get(), &attrib, nullptr, &s, 0, &caseSensitive,
                           &isLeader, 1, info.get(), &infoLength, &media);
    if (end != 0) break;
    EXPECT_EQ(isLeader, 0);
    EXPECT_EQ(s.groupType, GROUP_TYPE_PEER);
    EXPECT_EQ(s.groupObjId, leader);
    ASSERT_EQ(s.groupCount, 1);
    EXPECT_EQ(s.groups[0].type, GROUP_TYPE_PEER);
    EXPECT_EQ(s.groups[0].id, leader);
    MEM_FREE(s.groups);
    seen.push_back({ll.get(), s.objId});
  }
  EXPECT_EQ(end, RC_FINISHED);
  EXPECT_EQ(seen, (std::vector<std::pair<std::u16string, uint64_t>>{{u"/x", 2}, {u"/y", 3}, {u"/z", 4}}));
}

// The backup transaction's group verbs: none goes outside a transaction;
// a group opened before its members' inserts and closed with its leader
// holds them; a stored group takes the objects added to it and the stored
// ones assigned to it.
TEST_F(StandInGroupTest, TheBackupTransactionsGroupVerbs) {
  start("function 15 yes\nfunction 23 yes\n");
  const std::string block = attributeBlock(5);
  auto object = [&](const char16_t* ll, uint8_t type) {
    BackupObject o;
    o.names.fsID = 1;
    o.names.fs = u"/home";
    o.names.hl = u"/grp/";
    o.names.ll = ll;
    o.names.dirDelim = u'/';
    o.names.bIsFSCaseSensitive = 1;
    o.objType = type;
    o.mgmtClass = 1;
    o.copyGroup = 1;
    o.owner = u"ann";
    o.objInfo = reinterpret_cast<const uint8_t*>(block.data());
    o.objInfoLength = static_cast<uint16_t>(block.size());
    return o;
  };
  constexpr uint8_t kLeader = 11;
  BackupTxn txn(sess);
  EXPECT_EQ(RC_UNEXPECTED_VERB, txn.openGroup());
  EXPECT_EQ(RC_UNEXPECTED_VERB, txn.closeGroup(object(u"lead", kLeader)));
  EXPECT_EQ(RC_UNEXPECTED_VERB, txn.addToGroup(1));
  EXPECT_EQ(RC_UNEXPECTED_VERB, txn.assignToGroup(1, nullptr));

  BackupTxnOutcome outcome;
  ASSERT_EQ(0, txn.begin());
  ASSERT_EQ(0, txn.openGroup());
  ASSERT_EQ(0, txn.insert(object(u"a", 1), nullptr));  // id 1
  ASSERT_EQ(0, txn.insert(object(u"b", 1), nullptr));  // id 2
  ASSERT_EQ(0, txn.closeGroup(object(u"lead", kLeader)));  // id 3
  ASSERT_EQ(0, txn.end(TXN_VOTE_COMMIT, &outcome));
  EXPECT_EQ(members(3), (std::vector<uint64_t>{1, 2}));

  ASSERT_EQ(0, txn.begin());
  ASSERT_EQ(0, txn.insert(object(u"d", 1), nullptr));  // id 4, alone
  ASSERT_EQ(0, txn.end(TXN_VOTE_COMMIT, &outcome));
  ASSERT_EQ(0, txn.begin());
  ASSERT_EQ(0, txn.addToGroup(3));
  ASSERT_EQ(0, txn.insert(object(u"c", 1), nullptr));  // id 5
  ASSERT_EQ(0, txn.end(TXN_VOTE_COMMIT, &outcome));
  uint64_t stored[] = {4};
  qsLinkedList* list = qsListCreate(nullptr, 0);
  ASSERT_NE(list, nullptr);
  list->addLast(list, &stored[0]);
  ASSERT_EQ(0, txn.begin());
  const int assigned = txn.assignToGroup(3, list);
  qsListDestroy(list);
  ASSERT_EQ(0, assigned);
  ASSERT_EQ(0, txn.end(TXN_VOTE_COMMIT, &outcome));
  std::vector<uint64_t> now = members(3);
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, (std::vector<uint64_t>{1, 2, 4, 5}));
}

TEST_F(StandInGroupTest, ALeadersDeleteTakesTheMembersNoOtherGroupHolds) {
  start("backdelete yes\n");
  ASSERT_EQ(verbHex(endTxnEnhancedAnswer(0, 1)),
            verbHex(transaction({groupHandler(1, 2, 0), backIns("lead", 20), backIns("a", 1),
                                 backIns("b", 1)},
                                true)));
  ASSERT_EQ(verbHex(endTxnEnhancedAnswer(0, 4)),
            verbHex(transaction({groupHandler(1, 2, 0), backIns("lead2", 20), backIns("c", 1)}, true)));
  // b also in group 4, and group 4 a sub-group of 1.
  ASSERT_EQ(endTxn(1, 0), transaction({groupHandler(5, 2, 4, {3}), groupHandler(5, 2, 1, {4})}));
  // ObjectDel (0x9A, 30 bytes) of the backup version 1.
  const std::string del = byteString({0x00, 0x1E, 0x9A, 0xA5, 0x00, 11}) + id64(1) + std::string(16, '\0');
  ASSERT_EQ(endTxn(1, 0), transaction({del}));
  // a goes with its leader; lead2 and what it holds (b, c) with it too.
  EXPECT_TRUE(groups().empty());

  // A member another group holds stays.
  ASSERT_EQ(verbHex(endTxnEnhancedAnswer(0, 6)),
            verbHex(transaction({groupHandler(1, 2, 0), backIns("lead", 20), backIns("a", 1)}, true)));
  ASSERT_EQ(verbHex(endTxnEnhancedAnswer(0, 8)),
            verbHex(transaction({groupHandler(1, 2, 0), backIns("lead2", 20)}, true)));
  ASSERT_EQ(endTxn(1, 0), transaction({groupHandler(5, 2, 8, {7})}));
  const std::string del6 = byteString({0x00, 0x1E, 0x9A, 0xA5, 0x00, 11}) + id64(6) + std::string(16, '\0');
  ASSERT_EQ(endTxn(1, 0), transaction({del6}));
  EXPECT_EQ(members(8), (std::vector<uint64_t>{7}));
}

// Each refusal as a bad verb: an abort with its reason, or for a verb out
// of order or longer than its bytes the end of the connection; the groups
// stay as they were.
// The groups of VSS backups: group types 20 and 23 are taken beside the
// numbered ones, and the group-object selector 251 lists a group's leaders
// (type 20) and its own objects (type 23), not its files.
TEST_F(StandInGroupTest, VssGroupTypesAndTheGroupObjectSelector) {
  start();
  for (uint8_t type : {20, 23}) {
    SCOPED_TRACE(type);
    const std::string answer = transaction({groupHandler(1, type, 0), backIns("lead", 20), backIns("x", 1)}, true);
    ASSERT_EQ(static_cast<uint8_t>(answer.at(4)), 1) << verbHex(answer);
  }
  // Leader 5 with a state object, a file and a member leader (ids 6 to 8).
  ASSERT_EQ(verbHex(endTxnEnhancedAnswer(0, 5)),
            verbHex(transaction({groupHandler(1, 2, 0), backIns("vss", 20), backIns("state", 23),
                                 backIns("file", 1), backIns("comp", 20)},
                                true)));
  std::vector<uint64_t> listed;
  for (const std::string& a : query(backQryGroups(5, 251, 255))) {
    if (a.size() <= 131 || static_cast<uint8_t>(a[2]) != 0x4D) continue;
    uint64_t id = 0;
    for (int i = 29; i < 37; ++i) id = id << 8 | static_cast<uint8_t>(a[i]);
    listed.push_back(id);
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<uint64_t>{6, 8}));
  std::vector<uint64_t> all = members(5);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<uint64_t>{6, 7, 8}));
}

TEST_F(StandInGroupTest, RefusedGroupVerbsChangeNothing) {
  start();
  ASSERT_EQ(verbHex(endTxnEnhancedAnswer(0, 1)),
            verbHex(transaction({groupHandler(1, 2, 0), backIns("lead", 20), backIns("a", 1)}, true)));
  ASSERT_EQ(endTxn(1, 0), transaction({backIns("loose", 1)}));  // id 3
  // NODE2's own group (ids 4, 5).
  ASSERT_EQ(0, signOn(u"NODE2", "secret"));
  ASSERT_EQ(endTxn(1, 0), transaction({kFSAddHome}));
  ASSERT_EQ(verbHex(endTxnEnhancedAnswer(0, 4)),
            verbHex(transaction({groupHandler(1, 2, 0), backIns("lead", 20, 2), backIns("n2", 1, 2)}, true)));
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  const auto before = groups();
  ASSERT_FALSE(before.empty());

  struct Case {
    const char* what;
    std::vector<std::string> verbs;
    uint8_t reason;
  } cases[] = {
      {"an action past REMOVE", {groupHandler(7, 2, 1, {3})}, 113},
      {"a group type past ATTR", {groupHandler(5, 5, 1, {3})}, 113},
      {"CLOSE without OPEN", {groupHandler(3, 2, 0), backIns("x", 1)}, 113},
      {"BEGIN without a leader", {groupHandler(1, 2, 0)}, 113},
      {"OPEN never closed", {groupHandler(2, 2, 0), backIns("x", 1)}, 113},
      {"a second group", {groupHandler(1, 2, 0), backIns("l", 20), groupHandler(2, 2, 0)}, 113},
      {"ADD without a leader id", {groupHandler(4, 2, 0), backIns("x", 1)}, 113},
      {"ADD to a version that leads nothing", {groupHandler(4, 2, 3), backIns("x", 1)}, 104},
      {"ASSIGNTO another node's group", {groupHandler(5, 2, 4, {3})}, 104},
      {"ASSIGNTO of another node's version", {groupHandler(5, 2, 1, {5})}, 104},
      {"ASSIGNTO of nothing", {groupHandler(5, 2, 1, {99})}, 104},
      {"a leader into its own group", {groupHandler(5, 2, 1, {1})}, 113},
      {"REMOVE of a version not in the group", {groupHandler(6, 2, 1, {3})}, 104},
      {"a good ASSIGNTO with a bad REMOVE", {groupHandler(5, 2, 1, {3}), groupHandler(6, 2, 1, {99})}, 104},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(verbHex(endTxn(2, c.reason)), verbHex(transaction(c.verbs)));
    EXPECT_EQ(groups(), before);
  }
  // The client's abort: nothing of its groups goes in.
  EXPECT_EQ(verbHex(endTxnEnhancedAnswer(3, 0)),
            verbHex(transaction({groupHandler(5, 2, 1, {3}), groupHandler(1, 2, 0), backIns("l", 20)},
                                true, TXN_VOTE_ABORT)));
  EXPECT_EQ(groups(), before);
  // Another node's group is not listed.
  EXPECT_EQ(verbHex(query(backQryGroups(4)).back()), verbHex(endTxn(2, 2)));

  // A cycle: group 1 into a group it holds (ids go on from NODE2's).
  ASSERT_EQ(verbHex(endTxnEnhancedAnswer(0, 6)),
            verbHex(transaction({groupHandler(1, 2, 0), backIns("sub", 20)}, true)));
  ASSERT_EQ(endTxn(1, 0), transaction({groupHandler(5, 2, 1, {6})}));
  const auto withSub = groups();
  EXPECT_EQ(verbHex(endTxn(2, 113)), verbHex(transaction({groupHandler(5, 2, 6, {1})})));
  EXPECT_EQ(groups(), withSub);

  // Out of order or past its bytes: the connection ends, nothing changed.
  const std::string pastItsBytes = [] {
    std::string v = groupHandler(5, 2, 1, {3});
    v[31] = 16;  // objList says 16 bytes, the verb holds 8
    return v;
  }();
  const std::string countOff = [] {
    std::string v = groupHandler(5, 2, 1, {3});
    v[27] = 2;  // objCount 2 for one entry
    return v;
  }();
  struct Ended {
    const char* what;
    bool inTxn;
    std::string verb;
  } ended[] = {
      {"GroupHandler outside a transaction", false, groupHandler(5, 2, 1, {3})},
      {"BackQryGroups outside a transaction", false, backQryGroups(1)},
      {"objList past the verb", true, pastItsBytes},
      {"objCount unlike the list", true, countOff},
      {"BackQryGroups shorter than its fixed part", true, u16(40) + byteString({0x4E, 0xA5}) + std::string(36, '\0')},
  };
  for (const Ended& c : ended) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    if (c.inTxn) {
      ASSERT_EQ(0, cuBeginTxn(sess));
    }
    ASSERT_EQ(0, sendVerb(c.verb));
    if (c.inTxn) sendVerb(endTxn(1, 0));
    EXPECT_EQ(receiveVerb(), "") << "no answer, the connection ended";
    EXPECT_EQ(groups(), withSub);
  }
}

// BackRenameEnhanced (0x97, fixed 43): version 0, file space 1, the
// object type, old and new hl and ll, the merge byte at 26.
std::string backRename(const std::string& hl, const std::string& ll, const std::string& newHl,
                       const std::string& newLl, uint8_t type, uint8_t merge, uint32_t fsID = 1) {
  const std::string d = hl + ll + newHl + newLl;
  const size_t a = hl.size(), b = a + ll.size(), c = b + newHl.size();
  return u16(43 + d.size()) + byteString({0x97, 0xA5, 0x00}) + u32(fsID) + byteString({type}) +
         desc(0, a) + desc(a, ll.size()) + desc(b, newHl.size()) + desc(c, newLl.size()) +
         byteString({merge, 0}) + std::string(15, '\0') + d;
}

// A group's temporary leader renamed to its final name keeps its id and
// its group; renamed onto the leader of an earlier group (merge) it is the
// active version and the earlier one inactive, with both groups kept; a
// rename of a missing object, onto a taken name without merge or in an
// unknown file space is refused and changes nothing.
TEST_F(StandInGroupTest, ARenamedLeaderKeepsItsGroupAndMergesIntoTheFinalName) {
  start();
  ASSERT_EQ(verbHex(endTxnEnhancedAnswer(0, 1)),
            verbHex(transaction({groupHandler(1, 2, 0), backIns("lead", 20, 1, kObjInfo, "/t/"),
                                 backIns("a", 1)},
                                true)));
  ASSERT_EQ(endTxn(1, 0), transaction({backRename("/t/", "lead", "/grp/", "lead", 20, 1)}));
  std::vector<qelserver::VersionRecord> v;
  ASSERT_EQ(0, server->inventory().listVersions("NODE1", &v));
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].id, 1u);
  EXPECT_EQ(v[0].hl, u"/grp/");
  EXPECT_TRUE(v[0].leader);
  EXPECT_EQ(members(1), (std::vector<uint64_t>{2}));

  // The next group's leader (3) goes onto the same final name.
  ASSERT_EQ(verbHex(endTxnEnhancedAnswer(0, 3)),
            verbHex(transaction({groupHandler(1, 2, 0), backIns("lead", 20, 1, kObjInfo, "/t/"),
                                 backIns("b", 1)},
                                true)));
  ASSERT_EQ(endTxn(1, 0), transaction({backRename("/t/", "lead", "/grp/", "lead", 20, 1)}));
  ASSERT_EQ(0, server->inventory().listVersions("NODE1", &v));
  std::vector<std::pair<uint64_t, int>> leaders;
  for (const auto& r : v)
    if (r.leader) {
      EXPECT_EQ(r.hl + r.ll, u"/grp/lead");
      leaders.push_back({r.id, r.state});
    }
  std::sort(leaders.begin(), leaders.end());
  EXPECT_EQ(leaders, (std::vector<std::pair<uint64_t, int>>{{1, 2}, {3, 1}}));
  EXPECT_EQ(members(1), (std::vector<uint64_t>{2}));
  EXPECT_EQ(members(3), (std::vector<uint64_t>{4}));

  const auto before = groups();
  struct Case {
    const char* what;
    std::string verb;
    uint8_t reason;
  } cases[] = {
      {"a missing object", backRename("/t/", "lead", "/grp/", "lead", 20, 1), 2},
      {"the right name, another type", backRename("/grp/", "a", "/grp/", "c", 20, 0), 2},
      {"onto a name taken, no merge", backRename("/grp/", "a", "/grp/", "b", 1, 0), 112},
      {"an unknown file space", backRename("/grp/", "a", "/grp/", "c", 1, 0, 9), 104},
      {"an empty new name", backRename("/grp/", "a", "/grp/", "", 1, 0), 113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(verbHex(endTxn(2, c.reason)), verbHex(transaction({c.verb})));
    EXPECT_EQ(groups(), before);
  }
  ASSERT_EQ(0, server->inventory().listVersions("NODE1", &v));
  for (const auto& r : v) EXPECT_EQ(r.hl, u"/grp/");
}

// The client's own rename verb against the stand-in (server function 18),
// its names upper-cased for the server as it sends them.
TEST_F(StandInGroupTest, TheClientsRenameAgainstTheStandIn) {
  start("function 18 yes\nfunction 25 no\n");
  ASSERT_EQ(endTxn(1, 0), transaction({backIns("OLD", 1, 1, kObjInfo, "/GRP/")}));
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, cuBackRenameEnhanced(sess, 0, 1, 1, u"/grp/", u"old", u"/grp/", u"new", 1, u'/'));
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
  EXPECT_EQ(vote, TXN_VOTE_COMMIT) << static_cast<int>(reason);
  std::vector<qelserver::VersionRecord> v;
  ASSERT_EQ(0, server->inventory().listVersions("NODE1", &v));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].ll, u"NEW");
}

// An inventory of layout 5 (no groups) is brought to layout 6 in place:
// its versions keep their data and lead nothing, and groups can be made.
TEST_F(StandInGroupTest, ALayout5InventoryIsUpgraded) {
  start();
  ASSERT_EQ(endTxn(1, 0), transaction({backIns("old", 1), byteString({0x00, 0x08, 0x07, 0xA5}) + "kept"}));
  sessRelease(&sess);
  stopServer();
  server->inventory().close();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(dir.file(qelserver::kInventoryFileName).c_str(), &db));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "DROP TABLE group_members; ALTER TABLE versions DROP COLUMN leader;"
                                      " ALTER TABLE versions DROP COLUMN group_type;"
                                      " PRAGMA user_version = 5;",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(db);
  }
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  std::vector<qelserver::VersionRecord> v;
  ASSERT_EQ(0, server->inventory().listVersions("NODE1", &v));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_FALSE(v[0].leader);
  EXPECT_EQ(storedData(v[0].content), "kept");
  ASSERT_EQ(verbHex(endTxnEnhancedAnswer(0, 2)),
            verbHex(transaction({groupHandler(1, 2, 0), backIns("lead", 20)}, true)));
  ASSERT_EQ(endTxn(1, 0), transaction({groupHandler(5, 2, 2, {1})}));
  EXPECT_EQ(members(2), (std::vector<uint64_t>{1}));
}

}  // namespace
