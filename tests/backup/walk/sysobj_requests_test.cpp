// System-object requests without a walk against the stand-in over TCP:
// one object sent as a file (request type 7) and the files a system-file
// scan names (type 18, the scan a recording fake of the system state's
// scanners), each list sent by the consumer and found stored; a scan that
// cannot start, a missing file and the not-registered scanners end the
// request with their codes and nothing queued. The binding of the
// request's system-object record and the reset of a reused record.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "backup/control/backup_spec.h"
#include "backup/control/producer.h"
#include "backup/txn/group_txn.h"
#include "backup/txn/txn_consumer.h"
#include "backup/txn/txn_post_process.h"
#include "backup/txn_send_fixture.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/sysobj_requests.h"
#include "common/util/mem.h"
#include "fileio/scan/dir_scan.h"
#include "options/policy_set.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_policy_names.h"
#include "session/verbs/cu_psqry.h"
#include "support/fake_sysobj_services.h"

namespace {

using qeltest::TxnSendTest;

// The scan type that prepare() puts in the first byte of enumObjId. The fake starts a scan of this
// type; the failing case below uses 9, which does not start.
constexpr uint8_t kVssScan = 14;

// A test calls prepare(), then the send under test, then sendQueued(), which closes the request's
// list and plays the consumer. What reached the server is read back with storedNames().
class SysObjRequestTest : public TxnSendTest {
 protected:
  void SetUp() override {
    TxnSendTest::SetUp();
    // Both registrations hold for the whole process and not for one session, so TearDown() takes
    // them back.
    psqSetSessionServices(sessPolicySetServices());
    cuRegisterInsertServices(cuPolicySetNameServices());
    begin("class std\n");
    ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
    mkdir("sys");
    write("sys/one", "first");
    write("sys/two", "second file");
    req = ctxOf();
  }
  void TearDown() override {
    // The context goes before the request's members, because its list was given a record of the
    // request's file spec.
    baFreeRequestCtx(req);
    baFreeBackupSpecMembers(&request);
    cuResetInsertServices();
    psqSetSessionServices(nullptr);
    TxnSendTest::TearDown();
  }
  baRequestCtx* ctxOf() {
    baRequestCtx* c = baCreateRequestCtx(sess, qeltest::recordSend, &record, nullptr, nullptr);
    // An ASSERT cannot be used in a function that returns a value, so a null context is only
    // reported here.
    EXPECT_NE(c, nullptr);
    // The context's list is tied to the fixture's queue; this is how sendQueued() finds what the
    // producer finished.
    tlSetTxnQueue(c->list, queue);
    return c;
  }
  // A request of the type for the object; its list's request record made.
  void prepare(int32_t type, const char16_t* hl, const char16_t* ll, bool listRecord = true) {
    fileSpec* s = fmNewFileSpec(u"Q:", hl, ll);
    s->fsID = fsID;
    request = baInitBackupSpec(s, type);
    uint8_t scan[4] = {kVssScan, 0, 0, 0};
    // The bytes are copied so that the type is the first one in memory on any machine. Assigning
    // 14 as a number would put it elsewhere on a big-endian one.
    std::memcpy(&request.enumObjId, scan, 4);
    // The binding test queues nothing and passes false.
    if (listRecord) {
      ASSERT_EQ(RC_OK, tlCreateFuncSpecInfo(req->list, s, type));
    }
  }
  // The request closed on its list, every list the consumer gets sent;
  // the item counts of the lists with items.
  std::vector<int> sendQueued() {
    // The list must be finished first, so that its last, partly filled transaction is on the queue
    // before the loop below empties it.
    EXPECT_EQ(RC_OK, tlFinish(req->list, 1));
    std::vector<txnSpec*> lists;
    void* e = nullptr;
    // The count is asked before each take, so the loop stops at an empty queue and does not try to
    // take from it.
    while (fifoQcount(queue) > 0 && fifoQFlushing(queue, &e) == 0 && e != nullptr)
      lists.push_back(static_cast<txnSpec*>(e));
    std::vector<int> counts;
    for (txnSpec* s : lists)
      if (s->txnListCount > 0) counts.push_back(s->txnListCount);
    // Lists without items are left out of the counts but are still handed to the consumer. The
    // counts are read beforehand, so they do not depend on what sending does to the lists.
    sendAll(lists);
    return counts;
  }
  std::vector<std::u16string> storedNames() {
    std::vector<std::u16string> out;
    for (const auto& [key, r] : stored()) out.push_back(key);
    return out;
  }

  baRequestCtx* req = nullptr;
  // Zeroed, so TearDown() has defined members to free even if no request was prepared.
  backupSpec request{};
  // The fake takes part only after registerScanners(); until then the code under test has no
  // scanners.
  qeltest::FakeSysObjServices scans;
};

TEST_F(SysObjRequestTest, OneObjectIsSentAsAFile) {
  prepare(BA_REQ_SYSOBJ_SINGLE, u"\\sys", u"\\one");
  ASSERT_EQ(baObjectSend(req, &request), 0);
  EXPECT_EQ(request.requestEndMark, 1);
  EXPECT_EQ(sendQueued(), std::vector<int>{1});
  EXPECT_EQ(storedNames(), std::vector<std::u16string>{u"\\SYS\\ONE"});
  EXPECT_EQ(std::count(record.codes.begin(), record.codes.end(), BA_CB_OBJECT_COMMITTED), 1);
}

TEST_F(SysObjRequestTest, TheScannedFilesAreSentAndTheSentinelSkipped) {
  scans.registerScanners();
  // The empty name in the middle is the sentinel. It must neither be queued nor end the list, so
  // three names give two items.
  scans.scanNames = {u"Q:\\sys\\one", u"", u"Q:\\sys\\two"};
  prepare(BA_REQ_SYSOBJ_FILES, u"", u"");
  request.tlMode = 0;  // the list solves no sparse tree (no query engine here)
  ASSERT_EQ(baSysObjFilesSend(req, &request), 0);
  EXPECT_EQ(scans.scanStarts, 1);
  // A scan that started is ended exactly once.
  EXPECT_EQ(scans.scanEnds, 1);
  EXPECT_EQ(sendQueued(), std::vector<int>{2});
  EXPECT_EQ(storedNames(), (std::vector<std::u16string>{u"\\SYS\\ONE", u"\\SYS\\TWO"}));
}

TEST_F(SysObjRequestTest, AScanThatFailsQueuesNothing) {
  struct Case {
    const char* what;
    bool registered;
    uint8_t scanType;
    std::vector<std::u16string> names;
    int rc;
    // How often the scan must be ended: 0 where none started, 1 where it started and a file then
    // turned out to be missing.
    int ends;
  } cases[] = {
      {"no scanners registered", false, kVssScan, {u"Q:\\sys\\one"}, RC_NOT_BUILT, 0},
      {"a scan that does not start", true, 9, {u"Q:\\sys\\one"}, BA_SYSOBJ_SCAN_NOT_STARTED, 0},
      {"a file that is gone", true, kVssScan, {u"Q:\\sys\\one", u"Q:\\sys\\gone"}, RC_FILE_NOT_FOUND, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes away the scanners of the case before, so that each case has only what its registered
    // flag asks for.
    fioRegisterSystemFileScanners(nullptr);
    if (c.registered) scans.registerScanners();
    scans.scanStarts = scans.scanEnds = 0;
    scans.scanNames = c.names;
    prepare(BA_REQ_SYSOBJ_FILES, u"", u"");
    request.tlMode = 0;
    // Replaces the scan type that prepare() has just stored.
    uint8_t scan[4] = {c.scanType, 0, 0, 0};
    std::memcpy(&request.enumObjId, scan, 4);
    EXPECT_EQ(baSysObjFilesSend(req, &request), c.rc);
    EXPECT_EQ(scans.scanEnds, c.ends);
    // In the last case \sys\one exists and comes before the missing file, yet it is not sent
    // either: one failure drops the whole list.
    EXPECT_EQ(sendQueued(), std::vector<int>{}) << "the list is thrown away";
    // The next prepare() overwrites the record, so its members are freed in each round.
    baFreeBackupSpecMembers(&request);
  }
  EXPECT_TRUE(storedNames().empty());
}

TEST_F(SysObjRequestTest, TheSystemObjectsRecordIsBoundWhenTheRequestAsks) {
  prepare(BA_REQ_SYSOBJ_SINGLE, u"\\sys", u"\\one", false);
  ASSERT_EQ(baSetSysObjSpecType(&request, 32), 0);
  ASSERT_EQ(fmSetFs(request.sysObjFileSpecP, u"Q:"), 0);
  ASSERT_EQ(fmSetHl(request.sysObjFileSpecP, u"\\sys"), 0);
  ASSERT_EQ(fmSetLl(request.sysObjFileSpecP, u"\\one"), 0);
  // Binding takes either a non-zero enumKind, or the re-drive type together with the group flag.
  // The last two cases each meet only one half of the second condition.
  struct Case {
    const char* what;
    int32_t enumKind, requestType;
    uint8_t groupFlag;
    bool bound;
  } cases[] = {
      {"an enumeration", 1, BA_REQ_SYSOBJ_SINGLE, 0, true},
      {"a group's re-drive", 0, BA_REQ_SELECTIVE_33, 1, true},
      {"a re-drive without the group flag", 0, BA_REQ_SELECTIVE_33, 0, false},
      {"a plain request", 0, BA_REQ_SYSOBJ_SINGLE, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *request.sysObjAttribP = Attrib{};
    // The attributes start afresh in each round; otherwise the mcNum set by a bound case would
    // make a later unbound one look bound.
    fioInitAttrib(request.sysObjFileSpecP, request.sysObjAttribP);
    request.enumKind = c.enumKind;
    request.requestType = c.requestType;
    request.sysObjFileSpecP->groupFlag = c.groupFlag;
    ASSERT_EQ(baBindSysObjAttrib(&request, sess), 0);
    EXPECT_EQ(request.sysObjAttribP->mcNum != 0, c.bound);
  }
  request.sysObjFileSpecP = nullptr;
  // This value asks for the binding, so the refusal comes from the null file spec and not from a
  // request that wants none.
  request.enumKind = 1;
  Attrib* keep = request.sysObjAttribP;
  EXPECT_EQ(baBindSysObjAttrib(&request, sess), RC_INVALID_PARM);
  request.sysObjAttribP = keep;
}

TEST(SysObjRequestReset, AReusedRecordLosesWhatTheLastRunFilled) {
  backupSpec r = baInitBackupSpec(nullptr, BA_REQ_OBJ_ENUM);
  // The borrowed pointers are aimed at a local variable, so a reset that freed them instead of
  // just clearing them would break the test. The list is borrowed too: two members share it and
  // the test destroys it itself.
  int marker = 0;
  qsLinkedList* list = qsListCreate(nullptr, 0);
  r.vssRequestorP = &marker;
  r.remoteSpecP = &marker;
  r.remoteRequest = 1;
  r.operationObjectP = &marker;
  r.objEnumVolList = &marker;
  r.objEnumList = list;
  r.hardLinksList = list;
  r.hardLinksWanted = 1;
  r.priority = 3;
  r.enumGroupId = r.enumObjId = r.enumCount = r.enumKind = 7;
  // Unlike the pointers above, this string belongs to the record, so it comes from memAlloc() and
  // the reset has to free it.
  r.hardLinksRoot = static_cast<qsChar*>(memAlloc(4 * sizeof(qsChar), MEM_SRC_FILE, __LINE__));
  r.tlMode = 1;
  EXPECT_EQ(baResetRequestExtras(&r), 0);
  EXPECT_EQ(r.vssRequestorP, nullptr);
  EXPECT_EQ(r.remoteSpecP, nullptr);
  EXPECT_EQ(r.remoteRequest, 0);
  EXPECT_EQ(r.operationObjectP, nullptr);
  EXPECT_EQ(r.objEnumVolList, nullptr);
  EXPECT_EQ(r.objEnumList, nullptr);
  EXPECT_EQ(r.hardLinksList, nullptr);
  EXPECT_EQ(r.hardLinksRoot, nullptr) << "freed, not leaked";
  // The OR is zero only if all six fields are zero.
  EXPECT_EQ(r.hardLinksWanted | r.priority | r.enumGroupId | r.enumObjId | r.enumCount | r.enumKind, 0);
  EXPECT_EQ(r.tlMode, 1) << "the request's own settings stay";
  EXPECT_EQ(r.requestType, BA_REQ_OBJ_ENUM);
  qsListDestroy(list);
  // A null record is accepted and counts as success.
  EXPECT_EQ(baResetRequestExtras(nullptr), 0);
}

}  // namespace
