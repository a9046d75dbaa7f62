// Object-enumeration requests (type 36) against the stand-in over TCP:
// the dispatch runs them, every set's members are queued (directories and
// files, bound by the rules or by the request's system-object record) and
// stored; a member that cannot be read ends a set that allows no errors
// (the request's object reported failed with 920, what was queued still
// sent) and is passed over, reported, in one that allows them; a set
// whose group test finds nothing changed is reported processed and not
// queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "backup/control/backup_spec.h"
#include "backup/control/producer.h"
#include "backup/control/request_dispatch.h"
#include "backup/txn/group_leader.h"
#include "backup/txn_send_fixture.h"
#include "backup/walk/obj_enum_backup.h"
#include "backup/walk/obj_enum_group.h"
#include "backup/walk/sysobj_requests.h"
#include "backup/walk/sysobj_services.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "operation/inventory/hl_query.h"
#include "operation/objsets/obj_enum.h"
#include "operation/progress/tasklet_status.h"
#include "options/pb_bind.h"
#include "options/policy_set.h"
#include "session/signon/cu_signon.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_policy_names.h"
#include "session/verbs/cu_psqry.h"
#include "support/fake_sysobj_services.h"

namespace {

using qeltest::TxnSendTest;

class ObjEnumBackupTest : public TxnSendTest {
 protected:
  void SetUp() override {
    TxnSendTest::SetUp();
    nlsCreateObject(nullptr, 0);
    nlsSetOutputMode(NLS_OUTPUT_QUIET);
    const char* b = std::getenv("QEL_BUILD_DIR");
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", 10, (std::string(b != nullptr ? b : ".") + "/generated").c_str(),
                               nullptr),
              0);
    psqSetSessionServices(sessPolicySetServices());
    cuRegisterInsertServices(cuPolicySetNameServices());
    begin("class std versions 100 deleted-versions 100\nfunction 6 yes\nfunction 15 yes\nfunction 18 yes\nfunction 23 yes\nevents 14251\n");
    ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
    mkdir("sys");
    write("sys/one", "first");
    write("sys/two", "second file");
    gLeader = fmNewFileSpec(u"Q:", u"\\grp", u"\\writer");
    vss.leader = gLeader;
    fioInitAttrib(gLeader, &vss.leaderAttrib);
    req = baCreateRequestCtx(sess, qeltest::recordSend, &record, nullptr, nullptr);
    ASSERT_NE(req, nullptr);
    tlSetTxnQueue(req->list, queue);
    fileSpec* s = fmNewFileSpec(u"Q:", u"", u"");
    s->fsID = fsID;
    request = baInitBackupSpec(s, BA_REQ_OBJ_ENUM);
    request.tlMode = 0;  // no sparse tree (no query engine here)
    sets = qsListCreate(nullptr, 0);
    request.objEnumList = sets;
  }
  void TearDown() override {
    for (baEnumGroup* g : groups) {
      objEnumFreeSetEntry(g->set);
      delete g;
    }
    request.objEnumList = nullptr;
    qsListDestroy(sets);
    baFreeBackupSpecMembers(&request);
    baFreeRequestCtx(req);
    fmDeleteFileSpec(gLeader);
    cuResetInsertServices();
    psqSetSessionServices(nullptr);
    TxnSendTest::TearDown();
    nlsTerm();
    nlsCreateObject(nullptr, 0);
  }
  // A set of plain entries under Q:\ (path, pattern).
  baEnumGroup* set(std::vector<std::pair<const char16_t*, const char16_t*>> entries) {
    auto* g = new baEnumGroup{};
    g->set = objEnumNewSet(u"Component");
    for (const auto& [path, pattern] : entries)
      g->set->objList->addLast(g->set->objList, objEnumNewObjEntry(0, 0, path, pattern, u""));
    sets->addLast(sets, g);
    groups.push_back(g);
    return g;
  }
  // The request through the dispatch, its lists sent; the dispatch's answer.
  int runRequest() {
    const int rc = baProcessRequest(req, &request);
    std::vector<txnSpec*> lists;
    void* e = nullptr;
    while (fifoQcount(queue) > 0 && fifoQFlushing(queue, &e) == 0 && e != nullptr)
      lists.push_back(static_cast<txnSpec*>(e));
    sendAll(lists);
    return rc;
  }
  std::vector<std::u16string> storedNames() {
    std::vector<std::u16string> out;
    for (const auto& [key, r] : stored()) out.push_back(key);
    return out;
  }
  std::vector<int> failedRcs() {
    std::vector<int> out;
    for (const auto& f : record.failed) out.push_back(f.second);
    return out;
  }
  std::vector<uint16_t> events() {
    EXPECT_EQ(cuPing(sess), 0);
    std::vector<qelserver::EventRecord> log;
    EXPECT_EQ(server->inventory().listEvents("NODE1", &log), 0);
    std::vector<uint16_t> out;
    for (const auto& ev : log) out.push_back(ev.number);
    return out;
  }

  baRequestCtx* req = nullptr;
  backupSpec request{};
  qsLinkedList* sets = nullptr;
  std::vector<baEnumGroup*> groups;
  hlServerList held;  // the system state's server table
  fileSpec* gLeader = nullptr;
  qeltest::FakeSysObjServices vss;
};

TEST_F(ObjEnumBackupTest, EverySetsMembersAreQueuedAndStored) {
  set({{u"Q:", u"sys"}, {u"Q:\\sys", u"one"}});
  baEnumGroup* b = set({{u"Q:\\sys", u"t*"}});
  EXPECT_EQ(runRequest(), RC_OK);
  EXPECT_EQ(request.requestEndMark, 1);
  EXPECT_EQ(storedNames(), (std::vector<std::u16string>{u"\\SYS", u"\\SYS\\ONE", u"\\SYS\\TWO"}));
  EXPECT_EQ(b->byteTotal, 11u) << "the set's bytes are added up";
  EXPECT_TRUE(record.failed.empty());
}

TEST_F(ObjEnumBackupTest, AMemberThatCannotBeReadFollowsItsSetsRules) {
  struct Case {
    const char* what;
    int32_t continueOnErrors, optional;
    std::vector<std::u16string> stored;
    std::vector<int> failed;  // reported against the request
    size_t events;            // message 14251 on the server
  } cases[] = {
      {"no errors allowed: the set ends", 0, 0, {u"\\SYS\\ONE"}, {RC_GROUP_MEMBER_UNREADABLE}, 0},
      {"errors allowed, optional: reported and passed over", 1, 1, {u"\\SYS\\ONE", u"\\SYS\\TWO"}, {}, 1},
      {"errors allowed: passed over", 1, 0, {u"\\SYS\\ONE", u"\\SYS\\TWO"}, {}, 0},
  };
  // One server for the cases: each stores under its own directory.
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = "set" + std::to_string(round++);
    mkdir(dir);
    write(dir + "/one", "1");
    write(dir + "/two", "2");
    const std::u16string path = u"Q:\\" + std::u16string(dir.begin(), dir.end());
    for (baEnumGroup* g : groups) {
      objEnumFreeSetEntry(g->set);
      delete g;
    }
    groups.clear();
    qsListDestroy(sets);
    sets = qsListCreate(nullptr, 0);
    request.objEnumList = sets;
    baEnumGroup* g = set({{path.c_str(), u"one"}, {path.c_str(), u"gone"}, {path.c_str(), u"two"}});
    g->continueOnErrors = c.continueOnErrors;
    g->missingTolerated = c.optional;
    record = qeltest::SendRecord{};
    const size_t before = events().size();
    EXPECT_EQ(runRequest(), RC_OK);
    EXPECT_EQ(failedRcs(), c.failed);
    EXPECT_EQ(events().size() - before, c.events);
  }
  // What each case stored, under its directory.
  const std::vector<std::u16string> want = {u"\\SET0\\ONE", u"\\SET1\\ONE", u"\\SET1\\TWO", u"\\SET2\\ONE",
                                            u"\\SET2\\TWO"};
  EXPECT_EQ(storedNames(), want);
}

TEST_F(ObjEnumBackupTest, AnUnchangedGroupIsReportedAndNotQueued) {
  write("sys/three", "new");
  // On the server: the parent group, the group an earlier backup left and
  // this backup's leader in the parent.
  Attrib la{};
  fioInitAttrib(gLeader, &la);
  baBindAsFile(sess->policySet, gLeader, &la, 25, 0);
  ASSERT_NE(la.mcNum, 0u);
  uint64_t parent = 0, earlier = 0, leader = 0;
  fileSpec* parentSpec = fmNewFileSpec(u"Q:", u"\\grp", u"\\parent");
  fileSpec* earlierSpec = fmNewFileSpec(u"Q:", u"\\grp", u"\\earlier");
  parentSpec->fsID = earlierSpec->fsID = gLeader->fsID = fsID;
  ASSERT_EQ(baCreateGroupLeader(sess, parentSpec, &la, 0, 0, &parent, 20), 0);
  ASSERT_EQ(baCreateGroupLeader(sess, earlierSpec, &la, 0, 0, &earlier, 20), 0);
  ASSERT_EQ(baCreateGroupLeader(sess, gLeader, &la, static_cast<uint32_t>(parent >> 32),
                                static_cast<uint32_t>(parent), &leader, 20),
            0);
  fmDeleteFileSpec(parentSpec);
  fmDeleteFileSpec(earlierSpec);
  // The server's group holds one and two as they are; three is new. The
  // group tests read the system state's table of it.
  for (const char16_t* ll : {u"\\one", u"\\two"}) {
    fileSpec* s = fmNewFileSpec(u"Q:", u"\\sys", ll);
    Attrib a{};
    ASSERT_EQ(fioGetAttrib(s, &a), 0);
    a.mcEntry = la.mcEntry;
    a.mcNum = la.mcNum;
    a.cgNum = la.cgNum;
    hlServerListEntry e;
    e.hl = u"\\sys";
    e.ll = ll;
    e.attrib = a;
    e.groups = {GroupEntry{GROUP_TYPE_PEER, earlier}};
    held.emplace(hlServerListKey(e.hl.c_str(), e.ll.c_str()), e);
    fmDeleteFileSpec(s);
  }
  req->groupServerList = &held;
  for (const char16_t* member : {u"two", u"three"}) {
    baEnumGroup* g = set({{u"Q:\\sys", u"one"}, {u"Q:\\sys", member}});
    g->groupCheck = 1;
    g->leaderIdHi = static_cast<uint32_t>(leader >> 32);
    g->leaderIdLo = static_cast<uint32_t>(leader);
    g->parentIdHi = static_cast<uint32_t>(parent >> 32);
    g->parentIdLo = static_cast<uint32_t>(parent);
    g->serverIdHi = static_cast<uint32_t>(earlier >> 32);
    g->serverIdLo = static_cast<uint32_t>(earlier);
  }
  EXPECT_EQ(runRequest(), RC_OK);
  EXPECT_EQ(groups[0]->relinked, 1);
  EXPECT_EQ(groups[1]->relinked, 0);
  EXPECT_EQ(std::count(record.codes.begin(), record.codes.end(), BCB_PROCESSED_GROUP), 1);
  // Only the changed set went, both of its members (beside the leaders).
  EXPECT_EQ(storedNames(), (std::vector<std::u16string>{u"\\GRP\\EARLIER", u"\\GRP\\PARENT", u"\\GRP\\WRITER",
                                                        u"\\SYS\\ONE", u"\\SYS\\THREE"}));
}

}  // namespace
