// Transaction lists: where the limits, the destination and the group cut a
// stream of objects into transactions, what the policy checks report, and
// the queueing with its FuncSpecInfo bookkeeping.
#include "backup/txn/txn_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup_fixture.h"
#include "backup/control/backup_spec.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/util/fifo_queue.h"
#include "common/util/linked_list.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "options/policy_set.h"

namespace {

// One object of an input stream, turned into a file spec, an Attrib and a policy by insert(). The
// trailing defaults let most cases name just type, size and destination.
struct Obj {
  int32_t type;
  uint64_t fileSize;     // send size fileSize + 10 for a file with data
  const char16_t* dest;  // backup destination; null: no backup copy group
  uint32_t group = 0;
  int32_t nameMode = 0;
  int32_t rename = 0;
};

// codes takes the code of each callback, itemRcs the item's rc for failed objects alone. answer66
// is what the callback replies to such a failure, which lets a test stop the list.
struct Answers {
  std::vector<int> codes;
  std::vector<int> itemRcs;
  int answer66 = RC_GO_ON;
};

// The data pointer is read as a TBTxn just for BA_CB_OBJECT_FAILED; for other codes it is left
// untouched.
int recordCallback(int code, void* data, void* user) {
  auto* a = static_cast<Answers*>(user);
  a->codes.push_back(code);
  if (code == BA_CB_OBJECT_FAILED) {
    a->itemRcs.push_back(static_cast<TBTxn*>(data)->rc);
    return a->answer66;
  }
  return RC_GO_ON;
}

// Connects a list to a real queue and a request record, and lets the test play the consumer by
// calling drain(). Specs, copy groups and management classes made by insert() are kept in the
// fixture until the end, because the list and the queued transactions work with pointers to them.
class TxnListTest : public qeltest::BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    keyInitGlobalKeyRing();
    queue = fifoQCreate();
    ASSERT_NE(queue, nullptr);
    // The number is a change to the limit, not the new limit. It leaves enough room that a put on
    // the test's only thread does not wait.
    ASSERT_EQ(0, fifoQchangeLimit(queue, 100));
    list = tlCreate(sess, recordCallback, 0, &answers);
    ASSERT_NE(list, nullptr);
    tlSetTxnQueue(list, queue);
    fs = fmNewFileSpec(u"C:", u"", u"");
    ASSERT_EQ(RC_OK, tlCreateFuncSpecInfo(list, fs, BA_REQ_INCREMENTAL));
    fsi = tlGetFuncSpecInfo(list);
  }
  void TearDown() override {
    // Draining comes first because it still counts down the request record, which is freed two
    // steps later.
    drain();
    tlDestroy(list);
    tlFreeFuncSpecInfo(fsi);
    fifoQDestroy(queue);
    fmDeleteFileSpec(fs);
    for (fileSpec* s : specs) fmDeleteFileSpec(s);
    keyTermGlobalKeyRing();
    BackupTest::TearDown();
  }
  // The item counts of the queued transactions, taken off the queue.
  std::vector<int> drain() {
    std::vector<int> counts;
    void* e = nullptr;
    // The count is checked first, so the queue is not asked for an entry when it is empty.
    while (fifoQcount(queue) > 0 && fifoQFlushing(queue, &e) == 0 && e != nullptr) {
      auto* s = static_cast<txnSpec*>(e);
      counts.push_back(s->txnListCount);
      bytes.push_back(s->byteTotal);
      // Stands in for post-processing, which would count the list off. Without it the outstanding
      // count would grow from case to case.
      if (s->fsi != nullptr) --s->fsi->outstanding;
      mpDestroy(s->memPool, __FILE__, __LINE__);
    }
    return counts;
  }
  // Builds a distinct name from the number of specs so far: the first is \faa, the second \fba,
  // the 27th \fab. Equal names would be dropped at tlEnd and spoil the expected counts.
  int insert(const Obj& o) {
    fileSpec* s = fmNewFileSpec(u"C:", u"\\dir", (u"\\f" + std::u16string(1, char16_t(u'a' + specs.size() % 26)) +
                                                  std::u16string(1, char16_t(u'a' + specs.size() / 26)))
                                                     .c_str());
    specs.push_back(s);
    s->groupIdLo = o.group;
    s->nameMode = o.nameMode;
    s->bForceRename = o.rename;
    auto cg = std::make_unique<psBackupCG>();
    auto mcp = std::make_unique<psMgmtClass>();
    cg->destination = const_cast<qsChar*>(o.dest);
    // Without a destination there is no backup copy group at all, rather than one with a null
    // destination.
    mcp->backupCG = o.dest != nullptr ? cg.get() : nullptr;
    Attrib a{};
    a.type = o.type == TXN_BACKUP_DIR ? ATTRIB_TYPE_DIR : ATTRIB_TYPE_FILE;
    a.fileSize = o.fileSize;
    a.attrFlags = 1;  // bound
    // The pointer stays good after the moves below, since moving a unique_ptr does not move the
    // object it owns.
    a.mcEntry = mcp.get();
    cgs.push_back(std::move(cg));
    mcs.push_back(std::move(mcp));
    backupSpec req{};
    req.requestType = BA_REQ_INCREMENTAL;
    return tlInsert(list, o.type, &req, &a, s);
  }

  Answers answers;
  fifoQueue* queue = nullptr;
  txnList* list = nullptr;
  fileSpec* fs = nullptr;
  FuncSpecInfo* fsi = nullptr;
  std::vector<fileSpec*> specs;
  std::vector<std::unique_ptr<psBackupCG>> cgs;
  std::vector<std::unique_ptr<psMgmtClass>> mcs;
  std::vector<uint64_t> bytes;
};

// Runs each stream of objects through one list and compares the item counts of the transactions
// that reach the queue. The callback must stay silent throughout, as a cut is no failure.
TEST_F(TxnListTest, LimitsDestinationGroupAndRenamesCutTheList) {
  constexpr int32_t F = TXN_BACKUP_FILE, D = TXN_BACKUP_DIR, X = TXN_EXPIRE;
  struct Case {
    const char* what;
    // The limit is inclusive. Two files of 490 send 500 each and just fill 1000, while 490 and 491
    // come to 1001 and are cut. With a limit of 11 a one-byte file uses it all, yet a directory
    // and an expiry of size 5000 still join.
    uint32_t byteLimit;
    // Renamed objects weigh two, so a limit of 4 gives {2, 2}. Name mode 2 gives {3, 1}, which
    // fits one extra for the list as a whole; one extra for each object would give {2, 2} there
    // too.
    uint16_t itemLimit;
    // When set, both limits are ignored: three sends of 910 exceed 1000 bytes and three items
    // exceed 2, yet they stay together.
    int32_t unlimited;
    // A change of destination cuts the list only between files with data. A zero-byte file neither
    // sets the destination nor is held to it. For groups the order counts: 7 may follow 0 in the
    // same list, but 0 after 7 starts a new one.
    std::vector<Obj> objects;
    std::vector<int> counts;
  } cases[] = {
      {"an exact fit stays", 1000, 100, 0, {{F, 490, u"A"}, {F, 490, u"A"}, {F, 1, u"A"}}, {2, 1}},
      {"one byte over is cut", 1000, 100, 0, {{F, 490, u"A"}, {F, 491, u"A"}}, {1, 1}},
      {"directories and expiries carry no bytes", 11, 100, 0,
       {{F, 1, u"A"}, {D, 0, u"A"}, {X, 5000, u"A"}}, {3}},
      {"item limit", 1u << 30, 3, 0,
       {{F, 1, u"A"}, {F, 1, u"A"}, {F, 1, u"A"}, {F, 1, u"A"}, {F, 1, u"A"}}, {3, 2}},
      {"another destination", 1u << 30, 100, 0, {{F, 1, u"A"}, {F, 1, u"A"}, {F, 1, u"B"}}, {2, 1}},
      {"a zero-byte file keeps to no destination", 1u << 30, 100, 0,
       {{F, 0, u"B"}, {F, 1, u"A"}, {F, 0, u"B"}, {F, 1, u"A"}}, {4}},
      {"another group", 1u << 30, 100, 0,
       {{F, 1, u"A", 7}, {F, 1, u"A", 7}, {F, 1, u"A", 8}}, {2, 1}},
      {"a group after none, none after a group", 1u << 30, 100, 0,
       {{F, 1, u"A", 0}, {F, 1, u"A", 7}, {F, 1, u"A", 0}}, {2, 1}},
      {"plain names fill the item limit", 1u << 30, 4, 0,
       {{F, 1, u"A", 0, 0, 0}, {F, 1, u"A", 0, 0, 0}, {F, 1, u"A", 0, 0, 0}, {F, 1, u"A", 0, 0, 0}},
       {4}},
      {"name mode 2 counts one more", 1u << 30, 4, 0,
       {{F, 1, u"A", 0, 2, 0}, {F, 1, u"A", 0, 2, 0}, {F, 1, u"A", 0, 2, 0}, {F, 1, u"A", 0, 2, 0}},
       {3, 1}},
      {"renames count twice", 1u << 30, 4, 0,
       {{F, 1, u"A", 0, 4, 1}, {F, 1, u"A", 0, 4, 1}, {F, 1, u"A", 0, 4, 1}, {F, 1, u"A", 0, 4, 1}},
       {2, 2}},
      {"a group list is never split by the limits", 1000, 2, 1,
       {{F, 900, u"A"}, {F, 900, u"A"}, {F, 900, u"A"}}, {3}},
  };
  for (const Case& c : cases) {
    tlSetLimits(list, c.byteLimit, c.itemLimit);
    ASSERT_EQ(RC_OK, tlBegin(list, c.unlimited, nullptr, nullptr, 0, nullptr, 0)) << c.what;
    for (const Obj& o : c.objects) ASSERT_EQ(RC_OK, insert(o)) << c.what;
    ASSERT_EQ(RC_OK, tlEnd(list)) << c.what;
    // Has to be read before drain(), which lowers the count to zero again.
    EXPECT_EQ(fsi->outstanding, static_cast<int>(c.counts.size())) << c.what;
    EXPECT_EQ(drain(), c.counts) << c.what;
    EXPECT_TRUE(answers.codes.empty()) << c.what;
  }
}

// The sends add up to 5368709140. Cut to 32 bits that would be 1073741844, well under the limit,
// and both files would wrongly share a list.
TEST_F(TxnListTest, ByteTotalsAreSixtyFourBit) {
  tlSetLimits(list, 0xFFFFFFFFu, 100);
  ASSERT_EQ(RC_OK, tlBegin(list, 0, nullptr, nullptr, 0, nullptr, 0));
  // 3 GB + 10 and then 2 GB + 10: their sum is above 32 bits and above the limit.
  ASSERT_EQ(RC_OK, insert({TXN_BACKUP_FILE, 3ull << 30, u"A"}));
  ASSERT_EQ(RC_OK, insert({TXN_BACKUP_FILE, 2ull << 30, u"A"}));
  ASSERT_EQ(RC_OK, tlEnd(list));
  EXPECT_EQ(drain(), (std::vector<int>{1, 1}));
  // drain() fills this vector, so the comparison works only after the call above.
  EXPECT_EQ(bytes, (std::vector<uint64_t>{(3ull << 30) + 10, (2ull << 30) + 10}));
}

// A refused object is reported through the callback with its own rc and left out, while the insert
// still returns RC_OK. The insert fails only when the callback answers with an abort, and that
// answer is then its return code.
TEST_F(TxnListTest, PolicyFailuresAreReportedPerObject) {
  tlSetLimits(list, 1u << 30, 100);
  struct Case {
    const char* what;
    uint16_t kind;
    int32_t type;
    uint32_t boundBits;
    bool copyGroup;
    int32_t requestType;
    int answer;
    int rc;
    std::vector<int> itemRcs;
    // Items in the list after the insert: 0 for a refused or dropped object, 1 for an accepted
    // one.
    int counted;
  } cases[] = {
      {"incremental without a backup copy group", TL_KIND_INCREMENTAL, TXN_BACKUP_FILE, 1, false,
       BA_REQ_INCREMENTAL, RC_GO_ON, RC_OK, {RC_NO_BACKUP_CG}, 0},
      {"incremental expiry needs none", TL_KIND_INCREMENTAL, TXN_EXPIRE, 1, false,
       BA_REQ_INCREMENTAL, RC_GO_ON, RC_OK, {}, 1},
      {"selective, not bound", TL_KIND_SELECTIVE, TXN_BACKUP_FILE, 0, true, BA_REQ_SELECTIVE,
       RC_GO_ON, RC_OK, {RC_NOT_BOUND}, 0},
      {"selective, bound without a copy group", TL_KIND_SELECTIVE, TXN_BACKUP_DIR, 1, false,
       BA_REQ_SELECTIVE, RC_GO_ON, RC_OK, {RC_NO_BACKUP_CG}, 0},
      {"selective, not bound, request 44 drops it silently", TL_KIND_SELECTIVE, TXN_BACKUP_FILE, 0,
       true, 44, RC_GO_ON, RC_OK, {}, 0},
      {"selective, the callback stops the list", TL_KIND_SELECTIVE, TXN_BACKUP_FILE, 0, true,
       BA_REQ_SELECTIVE, RC_ABORT_BY_CLIENT, RC_ABORT_BY_CLIENT, {RC_NOT_BOUND}, 0},
      {"archive list checks nothing", TL_KIND_ARCHIVE, TXN_ARCHIVE_FILE, 0, false, BA_REQ_ARCHIVE,
       RC_GO_ON, RC_OK, {}, 1},
  };
  for (const Case& c : cases) {
    // Assigned in place, because the list holds the address of this member as its callback data.
    answers = Answers{};
    answers.answer66 = c.answer;
    ASSERT_EQ(RC_OK, tlBegin(list, 0, nullptr, nullptr, 0, nullptr, 0));
    tlSetKind(list, c.kind);
    fileSpec* s = fmNewFileSpec(u"C:", u"\\dir", u"\\x");
    specs.push_back(s);
    psBackupCG cg{};
    cg.destination = const_cast<qsChar*>(u"A");
    psMgmtClass mc{};
    mc.backupCG = c.copyGroup ? &cg : nullptr;
    Attrib a{};
    a.type = ATTRIB_TYPE_FILE;
    a.fileSize = 10;
    a.attrFlags = c.boundBits;
    a.mcEntry = &mc;
    backupSpec req{};
    req.requestType = c.requestType;
    EXPECT_EQ(tlInsert(list, c.type, &req, &a, s), c.rc) << c.what;
    EXPECT_EQ(answers.itemRcs, c.itemRcs) << c.what;
    EXPECT_EQ(list->txnListCount, c.counted) << c.what;
    // Throws the list away before the copy group and management class of this round go out of
    // scope, and keeps it from reaching the queue.
    tlAbort(list);
  }
}

TEST_F(TxnListTest, EndFinishAndAbort) {
  // The trace text checked below is written only with this flag on.
  ASSERT_EQ(0, trSetFlagString("TXN", 1));
  tlSetLimits(list, 1u << 30, 100);
  ASSERT_EQ(RC_OK, tlBegin(list, 0, nullptr, nullptr, 0, nullptr, 0));
  ASSERT_EQ(RC_OK, insert({TXN_BACKUP_FILE, 1, u"A"}));
  tlAbort(list);
  EXPECT_EQ(list->memPool, -1);
  EXPECT_EQ(RC_OK, tlEnd(list)) << "the pool is gone: nothing to queue";
  EXPECT_EQ(fifoQcount(queue), 0);
  EXPECT_NE(trace.text().find("tlEnd, mempool already deleted."), std::string::npos);

  ASSERT_EQ(RC_OK, tlBegin(list, 0, nullptr, nullptr, 0, nullptr, 0));
  ASSERT_EQ(RC_OK, insert({TXN_BACKUP_FILE, 1, u"A"}));
  ASSERT_EQ(RC_OK, tlEnd(list));
  // Queues a last, empty list after the one with the object, which is why two are outstanding.
  ASSERT_EQ(RC_OK, tlFinish(list, 7));
  EXPECT_EQ(fsi->finalValue, 7);
  EXPECT_EQ(fsi->lastFlag, 1);
  EXPECT_EQ(fsi->outstanding, 2);
  EXPECT_EQ(tlGetFuncSpecInfo(list), nullptr) << "the list forgets the request's record";
  EXPECT_EQ(list->memPool, -1);
  // The post-processing of both completes the request: its record is freed
  // with the last (the leak check would find it otherwise).
  void* e = nullptr;
  ASSERT_EQ(0, fifoQFlushing(queue, &e));
  EXPECT_EQ(static_cast<txnSpec*>(e)->txnListCount, 1);
  // The unsent list is post-processed with a failure code. The record may still be read
  // afterwards, because the empty list keeps it alive.
  EXPECT_EQ(RC_OK, baPostProcessTxnSpec(e, RC_NOT_BUILT));
  EXPECT_EQ(fsi->result, RC_NOT_BUILT) << "the request fails with the unsent list";
  EXPECT_EQ(fsi->outstanding, 1);
  ASSERT_EQ(0, fifoQFlushing(queue, &e));
  EXPECT_EQ(static_cast<txnSpec*>(e)->txnListCount, 0);
  baPostProcessTxnSpec(e, RC_NOT_BUILT);
  // TearDown must not free the record a second time, and nothing may read it after the last
  // post-processing.
  fsi = nullptr;  // freed
}

// Duplicate names are removed when the request ends, each reported.
TEST_F(TxnListTest, DuplicatesAreDroppedAtTheEnd) {
  tlSetLimits(list, 1u << 30, 100);
  ASSERT_EQ(RC_OK, tlBegin(list, 0, nullptr, nullptr, 0, nullptr, 0));
  ASSERT_EQ(RC_OK, insert({TXN_BACKUP_FILE, 1, u"A"}));
  ASSERT_EQ(RC_OK, insert({TXN_BACKUP_FILE, 1, u"A"}));
  // Same name as the first.
  fileSpec* same = fmNewFileSpec(u"C:", u"\\dir", u"\\faa");
  // The name equals that of the first insert, made while specs was empty. The insert itself
  // accepts it; the removal comes with tlEnd, so three inserts leave two items and one report.
  specs.push_back(same);
  psBackupCG cg{};
  cg.destination = const_cast<qsChar*>(u"A");
  psMgmtClass mc{};
  mc.backupCG = &cg;
  Attrib a{};
  a.type = ATTRIB_TYPE_FILE;
  a.attrFlags = 1;
  a.mcEntry = &mc;
  ASSERT_EQ(RC_OK, tlInsert(list, TXN_BACKUP_FILE, nullptr, &a, same));
  ASSERT_EQ(RC_OK, tlEnd(list));
  EXPECT_EQ(drain(), (std::vector<int>{2}));
  EXPECT_EQ(answers.codes, (std::vector<int>{BA_CB_REMOVED}));
}

// A producer that holds the shared session and puts onto a full queue lets
// the consumer take the session's lock meanwhile.
TEST_F(TxnListTest, AFullQueueDoesNotHoldTheSharedSession) {
  // As the call takes a change, 1 minus the present limit brings the limit to exactly 1.
  ASSERT_EQ(RC_OK, fifoQchangeLimit(queue, 1 - static_cast<int32_t>(fifoQgetLimit(queue))));
  ASSERT_EQ(0, fifoQinsert(queue, FIFO_DEATH_TOKEN));  // the queue is full
  tlSetLimits(list, 1u << 30, 100);
  ASSERT_EQ(RC_OK, tlBegin(list, 0, nullptr, nullptr, 0, nullptr, 0));
  ASSERT_EQ(RC_OK, insert({TXN_BACKUP_FILE, 1, u"A"}));

  std::atomic<bool> consumerHadLock{false};
  // Taken before the consumer starts, so that the consumer has to wait for the lock until the
  // producer lets go of it.
  ASSERT_EQ(0, sessLock(sess, GETLOCK));
  // The consumer gets the lock only while the producer waits in its put.
  std::thread consumer([&] {
    // If the put kept the lock, the consumer would stop here without making room and the producer
    // would wait for room: neither could go on.
    sessLock(sess, GETLOCK);
    consumerHadLock = true;
    void* e = nullptr;
    fifoQgetNextWait(queue, &e);  // the death token: room for the list
    sessLock(sess, FREELOCK);
  });
  // The put finds the queue full and gives up the lock while it waits. The consumer then takes the
  // token and frees the lock, after which the put can finish and take the lock back.
  EXPECT_EQ(RC_OK, QueueTransaction(list, 0));
  EXPECT_EQ(1, sessLock(sess, HAVELOCK)) << "the lock is taken again after the put";
  sessLock(sess, FREELOCK);
  // Joined before the drain, so that a single thread is taking from the queue.
  consumer.join();
  EXPECT_TRUE(consumerHadLock);
  EXPECT_EQ(drain(), (std::vector<int>{1}));
}

}  // namespace

namespace {

// A list that must add missing parent directories first cannot do so in
// this build: the object is not inserted, the list is thrown away and the
// operation error names the code.
TEST_F(TxnListTest, SparseTreeRepairLeavesObjectsAtTheRootAlone) {
  // The parents of an object right under the root are the root itself: the
  // repair finds nothing to add and asks nobody. The repair of deeper
  // objects is shown against the stand-in in sparse_tree_test.cpp.
  tlSetLimits(list, 1u << 30, 100);
  ASSERT_EQ(RC_OK, tlBegin(list, 0, nullptr, nullptr, 0, nullptr, 0));
  ASSERT_EQ(RC_OK, insert({TXN_BACKUP_FILE, 1, u"A"}));
  // Switched on after the first insert, so the second is the first object to go through the
  // repair.
  tlSetSparseTree(list, 1);
  EXPECT_EQ(RC_OK, insert({TXN_BACKUP_FILE, 1, u"A"}));
  EXPECT_TRUE(answers.codes.empty());
  // Stays zero because the repair recorded no error for the insert above.
  EXPECT_EQ(list->errorWords[2], 0);
  EXPECT_EQ(list->txnListCount, 2);
  // Expiries need no parents.
  EXPECT_EQ(RC_OK, insert({TXN_EXPIRE, 1, u"A"}));
}

}  // namespace
