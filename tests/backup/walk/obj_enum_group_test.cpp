// The group test of object-enumeration backups against the stand-in over
// TCP: the group's members (Q:\a\b\c\f and g, enumerated from its object
// set) are compared with the group the server holds from an earlier
// backup; an unchanged group takes the place of this backup's leader in
// the parent group on the server and nothing is queued, a changed one is
// left to the caller. Members missing on disk, or whose leader record
// cannot be had, follow the group's error rules. The earlier group's
// members come from its preloaded server list, or from the server's
// queries when that list is disabled.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "backup/control/producer.h"
#include "backup/standin_backup_fixture.h"
#include "backup/txn/group_leader.h"
#include "backup/walk/compare.h"
#include "backup/walk/obj_enum_group.h"
#include "backup/walk/sysobj_services.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/trace/test_flags.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "operation/inventory/hl_query.h"
#include "operation/objsets/obj_enum.h"
#include "operation/progress/tasklet_status.h"
#include "session/signon/cu_signon.h"
#include "support/fake_sysobj_services.h"

namespace {

using qeltest::narrow;

constexpr uint8_t OBJ_TYPE_GROUP_BASE = 20;

uint32_t hi(uint64_t id) { return static_cast<uint32_t>(id >> 32); }
uint32_t lo(uint64_t id) { return static_cast<uint32_t>(id); }

struct Reports {
  std::vector<int> codes;
  std::vector<int32_t> subEvents;
  std::vector<std::string> assigned;
  static int callback(int code, void* data, void* user) {
    auto* r = static_cast<Reports*>(user);
    r->codes.push_back(code);
    if (code == BCB_STATUS) r->subEvents.push_back(static_cast<DccStatusRecord*>(data)->subEvent);
    if (code == BCB_ASSIGN) {
      const fileSpec* s = static_cast<TBTxn*>(data)->objName;
      r->assigned.push_back(narrow(s->hl) + narrow(s->ll));
    }
    return RC_GO_ON;
  }
};

class GroupCheckTest : public qeltest::BackupStandInTest {
 protected:
  void SetUp() override {
    BackupStandInTest::SetUp();
    // The missing members' messages are formed from the build's repository.
    nlsCreateObject(nullptr, 0);
    nlsSetOutputMode(NLS_OUTPUT_QUIET);
    const char* b = std::getenv("QEL_BUILD_DIR");
    const std::string repo = std::string(b != nullptr ? b : ".") + "/generated";
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", 10, repo.c_str(), nullptr), 0);
    // A query of f fails at the server (its store cannot be read).
    start("class std versions 100 deleted-versions 100\nfunction 6 yes\nfunction 15 yes\nfunction 18 yes\n"
          "function 23 yes\nevents 14251\nfault abort-query \\A\\B\\C\\F 131\n",
          BA_REQ_SELECTIVE);
    ctx = baCreateRequestCtx(sess, Reports::callback, &reports, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);

    // On the server: the parent group, the group an earlier backup left,
    // and this backup's new leader, put into the parent.
    leaderAttrib = read(spec(u"\\a\\b\\c", u"\\f"), PB_OP_BACKUP);
    ASSERT_NE(leaderAttrib.mcNum, 0u);
    ASSERT_EQ(baCreateGroupLeader(sess, spec(u"\\grp", u"\\parent"), &leaderAttrib, 0, 0, &parent,
                                  OBJ_TYPE_GROUP_BASE),
              0);
    ASSERT_EQ(baCreateGroupLeader(sess, spec(u"\\grp", u"\\earlier"), &leaderAttrib, 0, 0, &earlier,
                                  OBJ_TYPE_GROUP_BASE),
              0);
    vss.leader = spec(u"\\grp", u"\\writer");
    vss.leaderAttrib = leaderAttrib;
    ASSERT_EQ(baCreateGroupLeader(sess, vss.leader, &leaderAttrib, hi(parent), lo(parent), &leader,
                                  OBJ_TYPE_GROUP_BASE),
              0);
    ASSERT_EQ(memberIds(parent), std::vector<uint64_t>{leader});

    // The members as the earlier backup stored them.
    for (const char16_t* ll : {u"\\f", u"\\g"}) {
      Attrib a{};
      ASSERT_EQ(fioGetAttrib(spec(u"\\a\\b\\c", ll), &a), 0);
      a.mcEntry = leaderAttrib.mcEntry;
      a.mcNum = leaderAttrib.mcNum;
      a.cgNum = leaderAttrib.cgNum;
      hlServerListEntry e;
      e.hl = u"\\a\\b\\c";
      e.ll = ll;
      e.attrib = a;
      e.groups = {GroupEntry{GROUP_TYPE_PEER, earlier}};
      held.emplace(hlServerListKey(e.hl.c_str(), e.ll.c_str()), e);
    }
    set = objEnumNewSet(u"Writer Component");
    group = baEnumGroup{};
    group.set = set;
    group.leaderIdHi = hi(leader);
    group.leaderIdLo = lo(leader);
    group.parentIdHi = hi(parent);
    group.parentIdLo = lo(parent);
    group.serverIdHi = hi(earlier);
    group.serverIdLo = lo(earlier);
  }
  void TearDown() override {
    TF_DISABLEGETSERVERLIST.set = 0;
    if (set != nullptr) objEnumFreeSetEntry(set);
    baFreeRequestCtx(ctx);
    opt->v.skipmissingsyswfiles = 1;
    BackupStandInTest::TearDown();
    nlsTerm();
    nlsCreateObject(nullptr, 0);
  }
  void member(const char16_t* name) {
    set->objList->addLast(set->objList, objEnumNewObjEntry(0, 0, u"Q:\\a\\b\\c", name, u""));
  }
  std::vector<uint64_t> memberIds(uint64_t of) {
    qsLinkedList* out = qsListCreate(nullptr, 0);
    grpQueryArgs q{};
    q.sess = sess;
    q.fsID = fsID;
    q.groupIdLo = lo(of);
    q.groupIdHi = hi(of);
    q.result = out;
    EXPECT_EQ(baQueryGroupLeaders(&q), 0);
    std::vector<uint64_t> ids;
    for (qsListNode* n = out->getNext(out, nullptr); n != nullptr; n = out->getNext(out, n)) {
      auto* e = static_cast<groupLeaderEntry*>(out->getData(out, n));
      ids.push_back((uint64_t{e->memberIdHi} << 32) | e->memberIdLo);
      grpFreeLeaderEntry(e);
    }
    qsListDestroy(out);
    return ids;
  }
  // The node's activity log once the server has read what came before.
  std::vector<uint16_t> events() {
    EXPECT_EQ(cuPing(sess), 0);
    std::vector<qelserver::EventRecord> log;
    EXPECT_EQ(server->inventory().listEvents("NODE1", &log), 0);
    std::vector<uint16_t> out;
    for (const auto& e : log) out.push_back(e.number);
    return out;
  }
  // The parent as the set-up left it.
  void restoreParent() {
    if (memberIds(parent) == std::vector<uint64_t>{leader}) return;
    qsLinkedList* one = qsListCreate(nullptr, 0);
    one->addLast(one, &leader);
    ASSERT_EQ(baAssignMembersToGroup(sess, GROUP_TYPE_PEER, parent, one), 0);
    qsListDestroy(one);
    ASSERT_EQ(baRemoveMemberFromGroup(sess, GROUP_TYPE_PEER, parent, earlier), 0);
  }
  // The server list's record of member Q:\a\b\c<ll>.
  Attrib& heldMember(const std::u16string& ll) {
    for (auto& [key, e] : held)
      if (e.ll == ll) return e.attrib;
    ADD_FAILURE() << "not in the list";
    return held.begin()->second.attrib;
  }
  int check(int* needed) {
    counters.examined = 99;
    return DoesBackupGroupNeeded(&held, &counters, ctx, &request, &group, needed);
  }

  baRequestCtx* ctx = nullptr;
  Reports reports;
  qeltest::FakeSysObjServices vss;
  hlServerList held;
  Attrib leaderAttrib{};
  uint64_t parent = 0, earlier = 0, leader = 0;
  objEnumSet* set = nullptr;
  baEnumGroup group{};
  baGroupCounters counters{};
};

TEST_F(GroupCheckTest, AnUnchangedGroupIsRelinkedInsteadOfSent) {
  member(u"f");
  member(u"g");
  int needed = -1;
  ASSERT_EQ(check(&needed), 0);
  EXPECT_EQ(needed, 0);
  EXPECT_EQ(counters.examined, 2u);
  EXPECT_EQ(group.relinked, 1);
  // The server's group is the parent's member now, this backup's leader
  // is not.
  EXPECT_EQ(memberIds(parent), std::vector<uint64_t>{earlier});
  EXPECT_EQ(list->txnListCount, 0) << "nothing queued";
  EXPECT_EQ(reports.subEvents, std::vector<int32_t>{BA_GROUP_CHECK_SUBEVENT});
  EXPECT_EQ(reports.assigned, std::vector<std::string>{"\\grp\\writer"});
  EXPECT_EQ(vss.leaderAsks, (std::vector<uint64_t>{leader, leader}))
      << "fetched for the first member and again for the report";
}

TEST_F(GroupCheckTest, AChangedMemberLeavesTheGroupToBeSent) {
  member(u"f");
  member(u"g");
  heldMember(u"\\g").fileSize += 1;
  int needed = -1;
  ASSERT_EQ(check(&needed), 0);
  EXPECT_EQ(needed, 1);
  EXPECT_EQ(counters.examined, 2u);
  EXPECT_EQ(group.relinked, 0);
  EXPECT_EQ(memberIds(parent), std::vector<uint64_t>{leader});
  EXPECT_TRUE(reports.assigned.empty());

  // The first member changed: the second is not looked at.
  heldMember(u"\\f").fileSize += 1;
  ASSERT_EQ(check(&needed), 0);
  EXPECT_EQ(needed, 1);
  EXPECT_EQ(counters.examined, 1u);
}

// A member missing on disk (listed first, so that the leader's record was
// fetched for it) or a leader record the VSS backup cannot give.
TEST_F(GroupCheckTest, MissingAndUnreadableMembersFollowTheGroupsRules) {
  member(u"missing");
  member(u"f");
  member(u"g");
  struct Case {
    const char* what;
    int32_t continueOnErrors, tolerated, skipOption;
    int leaderAnswer;
    int rc;
    uint32_t examined;
    bool relinked, reported;
    int needed;
  } cases[] = {
      {"tolerated, skipped by the option", 0, 1, 1, RC_OK, RC_OK, 2, true, true, 0},
      {"tolerated, the option off", 0, 1, 0, RC_OK, RC_FILE_NOT_FOUND, 0, false, true, 0},
      {"not tolerated, the option on", 0, 0, 1, RC_OK, RC_FILE_NOT_FOUND, 0, false, false, 0},
      {"continuing on errors", 1, 0, 0, RC_OK, RC_OK, 3, true, true, 0},
      {"no leader record", 0, 1, 1, RC_NOT_BUILT, RC_GROUP_MEMBER_UNREADABLE, 0, false, false, 0},
      // The next member cannot be compared without the leader's binding:
      // the group is sent, not re-linked.
      {"no leader record, continuing", 1, 0, 0, RC_NOT_BUILT, RC_OK, 2, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(restoreParent());
    const size_t eventsBefore = events().size();
    group.continueOnErrors = c.continueOnErrors;
    group.missingTolerated = c.tolerated;
    group.relinked = 0;
    opt->v.skipmissingsyswfiles = c.skipOption;
    vss.leaderAnswer = c.leaderAnswer;
    int needed = -1;
    EXPECT_EQ(check(&needed), c.rc);
    EXPECT_EQ(needed, c.needed);
    EXPECT_EQ(counters.examined, c.examined);
    EXPECT_EQ(group.relinked, c.relinked ? 1 : 0);
    EXPECT_EQ(memberIds(parent), c.relinked ? std::vector<uint64_t>{earlier} : std::vector<uint64_t>{leader});
    const std::vector<uint16_t> after = events();
    EXPECT_EQ(after.size() - eventsBefore, c.reported ? 1u : 0u);
    if (c.reported && !after.empty()) {
      EXPECT_EQ(after.back(), MSG_BA_GROUP_MEMBER_MISSING);
    }
  }
}

// A group in which a member was never compared is sent, never re-linked
// in place of this backup's leader: its only member without the leader's
// record, or a walk that a failed comparison ended before the rest.
TEST_F(GroupCheckTest, AGroupNotWhollyComparedIsSentWhenItContinuesOnErrors) {
  group.continueOnErrors = 1;
  struct Case {
    const char* what;
    const char16_t* members[2];
    int leaderAnswer;
    bool asksServer;  // the server list disabled: f's query fails
  } cases[] = {
      {"its only member, no leader record", {u"f", nullptr}, RC_NOT_BUILT, false},
      {"the first comparison fails", {u"f", u"g"}, RC_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(restoreParent());
    set->objList->removeAll(set->objList);
    for (const char16_t* m : c.members)
      if (m != nullptr) member(m);
    vss.leaderAnswer = c.leaderAnswer;
    TF_DISABLEGETSERVERLIST.set = c.asksServer ? 1 : 0;
    group.relinked = 0;
    int needed = -1;
    EXPECT_EQ(check(&needed), 0);
    EXPECT_EQ(needed, 1) << "members never compared may have changed";
    EXPECT_EQ(group.relinked, 0);
    EXPECT_EQ(memberIds(parent), std::vector<uint64_t>{leader}) << "this backup's leader stays the parent's member";
    EXPECT_TRUE(reports.assigned.empty());
  }
}

// With the server list disabled a member's record is the server's answer
// to a query of it: a query that fails is the comparison's result, with
// nothing taken for changed; what the server does not answer is new.
TEST_F(GroupCheckTest, WithoutTheServerListAMemberIsAskedOfTheServer) {
  TF_DISABLEGETSERVERLIST.set = 1;
  struct Case {
    const char16_t* ll;
    int rc, changed;
  } cases[] = {
      {u"\\f", 131, 0},
      {u"\\g", RC_OK, 1},  // unchanged in the list, which is not read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.ll));
    fileSpec* member = spec(u"\\a\\b\\c", c.ll);
    Attrib a = heldMember(c.ll);
    const int asked = objectQueries();
    int changed = -1;
    EXPECT_EQ(CompareFile(&changed, &held, ctx, member, hi(earlier), lo(earlier), &a), c.rc);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(objectQueries() - asked, 1);
    EXPECT_EQ(sessLock(sess, HAVELOCK), 0) << "the session's lock is free again";
  }
}

TEST_F(GroupCheckTest, TemporaryClientFilesCountWithoutAComparison) {
  ASSERT_EQ(host::replaceFileContents(localPath() + "/a/b/c/$QLNtmp", "x"), 0u);
  member(u"$QLNtmp");
  member(u"f");
  int needed = -1;
  ASSERT_EQ(check(&needed), 0);
  EXPECT_EQ(needed, 0) << "the temporary file is not in the server's list, yet nothing changed";
  EXPECT_EQ(counters.examined, 2u);
}

// With hard links tracked: a second name of a file met before is skipped
// without being counted; names under the hard-links root count without a
// comparison.
TEST_F(GroupCheckTest, ASecondNameOfAFileIsSkippedWhenHardLinksAreTracked) {
  ASSERT_EQ(::link((localPath() + "/a/b/c/f").c_str(), (localPath() + "/a/b/c/h").c_str()), 0);
  // The earlier backup stored f with both its names (a new name moves the
  // file's status-change time: f would be sent again).
  Attrib& f = heldMember(u"\\f");
  Attrib again{};
  ASSERT_EQ(fioGetAttrib(spec(u"\\a\\b\\c", u"\\f"), &again), 0);
  f.dep = again.dep;
  ASSERT_EQ(host::fileSystem().mkdir(localPath() + "/links", 0755), 0u);
  ASSERT_EQ(host::replaceFileContents(localPath() + "/links/x", "x"), 0u);
  member(u"f");
  member(u"h");
  set->objList->addLast(set->objList, objEnumNewObjEntry(0, 0, u"Q:\\links", u"x", u""));
  request.hardLinksWanted = 1;
  request.hardLinksRoot = static_cast<qsChar*>(memAlloc(sizeof(u"Q:\\LINKS"), MEM_SRC_FILE, __LINE__));
  std::memcpy(request.hardLinksRoot, u"Q:\\LINKS", sizeof(u"Q:\\LINKS"));
  request.hardLinksList = qsListCreate([](void* p) { memFree(p, MEM_SRC_FILE, __LINE__); }, 0);
  int needed = -1;
  EXPECT_EQ(check(&needed), 0);
  EXPECT_EQ(needed, 0) << "h is f, which the server holds unchanged";
  EXPECT_EQ(counters.examined, 2u) << "f and the name under the root";
  qsListDestroy(request.hardLinksList);
  request.hardLinksList = nullptr;
}

TEST(GroupCheckNames, TemporaryAndCatalogueNames) {
  EXPECT_EQ(psIsTempClientFile(u"\\$QLN0001"), 1);
  EXPECT_EQ(psIsTempClientFile(u"\\$qln0001"), 0);
  EXPECT_EQ(psIsTempClientFile(u"$QLN"), 0);
  EXPECT_EQ(psIsCatrootPath(u"C:\\Windows\\System32\\catroot2\\edb.log"), 1);
  EXPECT_EQ(psIsCatrootPath(u"C:\\Windows\\System32\\catroot\\x"), 0);
  EXPECT_EQ(psIsCatrootPath(u"C:\\SYSTEM32\\CATROOT2"), 0) << "the directory's own name lacks the last delimiter";
}

}  // namespace
