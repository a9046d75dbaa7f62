// The backup controller: the RESOURCEUTILIZATION table, queued requests
// and their copies, snapshot pre-processing, the counters and queue table,
// and the end of an operation that finished or did not.
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "backup/backup_fixture.h"
#include "backup/control/backup_controller.h"
#include "backup/control/backup_spec.h"
#include "backup/control/producer.h"
#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"

namespace qeltest {
namespace {

using ControllerTest = BackupTest;

// Every request's dispatch fails as not built: the operation stops at its
// first request with that code.
struct FailingDispatch {
  // The hook outlives this call, so the object must exist before a request can reach a producer
  // and stay in scope until the wait has returned.
  FailingDispatch() {
    baSetRequestDispatch([](baRequestCtx*, backupSpec*) { return static_cast<int>(RC_NOT_BUILT); });
  }
  // Takes the hook out again, so that a later test in the same process does not inherit the
  // failure.
  ~FailingDispatch() { baSetRequestDispatch(nullptr); }
};

// The first three fields go into bacInit, the last four are what must come out. {8, true, 14, 6,
// 1, 3, 20} reads: value 8 with several sessions and kind 14 gives threshold 6, one producer,
// three sessions and interval 20.
struct Row {
  int32_t ru;
  bool manySessions;  // the server offers several sessions per node
  int32_t kind;       // operation kind
  int32_t threshold, producers, sessions, interval;
};

// The operations's own run: init, all requests in, wait, delete.
int runEmpty(ControllerTest* t, DccBackupController* c) {
  (void)t;
  // The flag has to come before the wait: with no request queued and none to follow, nothing is
  // outstanding and the operation can end with RC_OK.
  c->bacFlag(BAC_FLAG_SET_ALL_REQUESTS_IN);
  return c->bacWaitTillComplete(0);
}

TEST_F(ControllerTest, ResourceUtilizationPicksItsRow) {
  const Row rows[] = {
      {0, true, 0, 2, 1, 1, 45},   {1, true, 0, 1, 0, 0, 45},   {2, true, 0, 2, 1, 1, 45},
      {3, true, 0, 3, 1, 1, 45},   {4, true, 0, 3, 1, 1, 30},   {5, true, 0, 4, 2, 2, 30},
      {6, true, 0, 4, 2, 2, 20},   {7, true, 0, 5, 2, 2, 20},   {8, true, 0, 6, 3, 3, 20},
      {9, true, 0, 7, 3, 3, 20},   {10, true, 0, 8, 4, 4, 10},  {11, true, 0, 11, 5, 5, 10},
      {20, true, 0, 20, 10, 10, 10},
      // Without the server's function, values above 2 take row 0.
      {1, false, 0, 1, 0, 0, 45},  {2, false, 0, 2, 1, 1, 45},  {3, false, 0, 2, 1, 1, 45},
      {7, false, 0, 2, 1, 1, 45},  {20, false, 0, 2, 1, 1, 45},
      // Operation kinds 14 and 17 run one producer, keeping the sessions.
      {8, true, 14, 6, 1, 3, 20},  {8, true, 17, 6, 1, 3, 20},  {8, true, 15, 6, 3, 3, 20},
  };
  // Each row gets a fresh controller and an emptied trace, so the count of one trace line further
  // down belongs to this row alone.
  for (const Row& r : rows) {
    // Both branches set the list, because the row before may have left the function switched on.
    if (r.manySessions) serverFunctions({10});
    else serverFunctions({});
    trace.clear();
    // Starting at 1 shows that bacInit itself clears the flag. It must read 1 again only after the
    // run has ended.
    volatile int32_t done = 1;
    auto c = std::make_unique<DccBackupController>();
    // The watch holds a raw pointer, hence the call with nullptr at the end of the body, before c
    // is destroyed.
    watchController(c.get());
    ASSERT_EQ(c->bacInit(threads->manager(), &done, sess, sess, 1, r.ru, r.kind, 0), RC_OK) << r.ru;
    EXPECT_EQ(done, 0);
    EXPECT_EQ(sessGetSessionThreshold(), r.threshold) << r.ru << " " << r.manySessions;
    EXPECT_EQ(c->maxProducerThreads(), r.producers) << r.ru << " kind " << r.kind;
    // The method adds the change and returns the new count, so a change of 0 is a plain read.
    EXPECT_EQ(c->bacChangeReturnNum(BAC_NUM_PROD_SESS_COUNT, 0, nullptr), r.sessions) << r.ru;
    EXPECT_EQ(c->monitorInterval(), r.interval) << r.ru;
    // The 1 passed to bacInit comes back with just the pre-processing bit added.
    EXPECT_EQ(c->initFlag(), 1 | BAC_INIT_PREPROCESS);
    // The expected line is built from the row, for value 5 "using 4 session threshold, 30 time, 2
    // producer sessions", so a wrong number in the trace fails even where the getters are right.
    char line[128];
    std::snprintf(line, sizeof line, "ba controller using %d session threshold, %d time, %d producer sessions\n",
                  r.threshold, r.interval, r.sessions);
    EXPECT_EQ(trace.count(line), 1u) << line << trace.text();
    // Brings the operation to its end, so that destroying c is not the unfinished case, which has
    // its own test below.
    EXPECT_EQ(runEmpty(this, c.get()), RC_OK);
    EXPECT_EQ(done, 1);
    watchController(nullptr);
  }
}

// Value 5 alone would give threshold 4, interval 30 and two producers, and kind 14 would cut the
// producers to one. The flags win over both: threshold 9, interval 3, and 2 for producers as well
// as sessions.
TEST_F(ControllerTest, TestFlagsOverrideTheRow) {
  serverFunctions({10});
  TF_SESSTHRESHOLD.set = 1;
  TF_SESSTHRESHOLD.value = 9;
  TF_TIMEOUT.set = 1;
  TF_TIMEOUT.value = 3;
  TF_MAXPRODUCERS.set = 1;
  TF_MAXPRODUCERS.value = 2;
  volatile int32_t done = 0;
  DccBackupController c;
  ASSERT_EQ(c.bacInit(threads->manager(), &done, sess, sess, 1, 5, 14, 0), RC_OK);
  EXPECT_EQ(sessGetSessionThreshold(), 9);
  EXPECT_EQ(c.monitorInterval(), 3);
  EXPECT_EQ(c.maxProducerThreads(), 2);
  EXPECT_EQ(c.bacChangeReturnNum(BAC_NUM_PROD_SESS_COUNT, 0, nullptr), 2);
  EXPECT_EQ(runEmpty(this, &c), RC_OK);
}

// The session threshold belongs to the process, not to a controller, so it survives from one block
// to the next. The blocks make sure that each controller is gone before the next one starts.
TEST_F(ControllerTest, TwoOperationsInOneProcessEachGetTheirOwnRow) {
  serverFunctions({10});
  {
    // Declared ahead of the controller, and so destroyed after it: the controller was given this
    // address. The other blocks keep the same order.
    volatile int32_t done = 0;
    DccBackupController first;
    ASSERT_EQ(first.bacInit(threads->manager(), &done, sess, sess, 1, 1, 0, 0), RC_OK);
    EXPECT_EQ(sessGetSessionThreshold(), 1);
    EXPECT_EQ(runEmpty(this, &first), RC_OK);
  }
  {
    // The threshold 1 the first operation left is not this one's limit.
    volatile int32_t done = 0;
    DccBackupController second;
    // Value 5 must give its full row, threshold 4, two producers and interval 30, although the
    // process threshold still stands at 1 from the first block.
    ASSERT_EQ(second.bacInit(threads->manager(), &done, sess, sess, 1, 5, 0, 0), RC_OK);
    EXPECT_EQ(sessGetSessionThreshold(), 4);
    EXPECT_EQ(second.maxProducerThreads(), 2);
    EXPECT_EQ(second.monitorInterval(), 30);
    EXPECT_EQ(second.initFlag() & BAC_INIT_MULTI_SESSION, BAC_INIT_MULTI_SESSION);
    EXPECT_EQ(runEmpty(this, &second), RC_OK);
  }
  {
    // A threshold below 2 that the process set itself still means one session.
    sessSetSessionThreshold(1);
    volatile int32_t done = 0;
    DccBackupController third;
    // Value 8 would give threshold 6, three producers and interval 20. The process's own limit
    // replaces the whole row: threshold 1, one producer, one session, interval 60, and the
    // multi-session bit off.
    ASSERT_EQ(third.bacInit(threads->manager(), &done, sess, nullptr, 1, 8, 0, 0), RC_OK);
    EXPECT_EQ(sessGetSessionThreshold(), 1);
    EXPECT_EQ(third.maxProducerThreads(), 1);
    EXPECT_EQ(third.bacChangeReturnNum(BAC_NUM_PROD_SESS_COUNT, 0, nullptr), 1);
    EXPECT_EQ(third.monitorInterval(), 60);
    EXPECT_EQ(third.initFlag() & BAC_INIT_MULTI_SESSION, 0);
    EXPECT_EQ(runEmpty(this, &third), RC_OK);
  }
}

// Fills several members with heap strings, so that a copy which merely took over the pointers
// would show once the source is freed. The caller owns the result and must release it with
// baFreeBackupSpecMembers.
backupSpec request(const char16_t* ll) {
  backupSpec s = baInitBackupSpec(fmNewFileSpec(u"\\\\host\\c$", u"\\docs", ll), BA_REQ_SELECTIVE);
  s.archDescription = StrDup(u"described");
  s.hardLinksRoot = StrDup(u"\\links");
  return s;
}

TEST_F(ControllerTest, ARequestQueuedTwiceIsTwoCopiesAndTheWaitEndsWithTheNotBuiltCode) {
  // In place before bacInit, since a producer may take the first request as soon as it is queued.
  FailingDispatch failing;
  serverFunctions({10});
  volatile int32_t done = 0;
  auto c = std::make_unique<DccBackupController>();
  watchController(c.get());
  ASSERT_EQ(c->bacInit(threads->manager(), &done, sess, sess, 1, 2, 0, 1), RC_OK);
  backupSpec s = request(u"\\a.txt");
  // The same record is passed twice on purpose: the handler does not treat the second call as a
  // duplicate.
  EXPECT_EQ(c->bacRequestHandler(sess, &s), RC_OK);
  EXPECT_EQ(c->bacRequestHandler(sess, &s), RC_OK);
  baFreeBackupSpecMembers(&s);  // the caller's record goes; the copies live on
  EXPECT_EQ(trace.count(" change 1\n"), 2u);  // both copies are counted as outstanding
  c->bacFlag(BAC_FLAG_SET_ALL_REQUESTS_IN);
  EXPECT_EQ(c->bacWaitTillComplete(1), RC_NOT_BUILT);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(c->bacGetFirstRc(), RC_NOT_BUILT);
  // The name can still be read here although the caller's record was freed before the wait,
  // because the failed spec comes from a queued copy.
  fileSpec* failed = c->bacGetFailedSpec();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(std::u16string(failed->ll), u"\\a.txt");
  EXPECT_NE(trace.text().find("snapObjP is NULL"), std::string::npos);
  watchController(nullptr);
  c.reset();
}

// A clock that, when the controller pauses after placing its death tokens,
// notes what baSpecQ holds, front first.
class QueueNotingClock : public ManualClock {
 public:
  // The pause of 2,000,000 microseconds is the one moment when the tokens are in the queue and
  // nothing has been cleaned up yet. The queue can only be read by emptying it, so the entries are
  // taken off, noted and put back. This relies on no other thread using the queue.
  void sleepMicros(uint64_t micros) override {
    if (micros == 2'000'000 && queue != nullptr) {
      std::vector<void*> all;
      for (void* e = nullptr; fifoQcount(queue) > 0;) {
        fifoQFlushing(queue, &e);
        all.push_back(e);
      }
      // Inserting in the order taken restores the queue, so the controller's clean-up meets the
      // same entries as without this clock.
      for (void* e : all) fifoQinsert(queue, e);
      seen = all;
    }
    // The base class still has to count the pause, or the controller's time would not move.
    ManualClock::sleepMicros(micros);
  }
  // While this is null the class behaves like a plain ManualClock. The test sets it just before it
  // destroys the controller.
  fifoQueue* queue = nullptr;
  std::vector<void*> seen;
};

TEST_F(ControllerTest, AnUnfinishedOperationPutsDeathTokensFirstAndFreesWhatIsLeft) {
  // Declared ahead of c, so that it is still there when c is destroyed, even if an ASSERT leaves
  // the test early.
  QueueNotingClock noting;
  volatile int32_t done = 0;
  auto c = std::make_unique<DccBackupController>();
  // No thread manager: no threads, the queue keeps what it is given.
  ASSERT_EQ(c->bacInit(nullptr, &done, sess, sess, 1, 2, 0, 0), RC_OK);
  // No producer thread exists; the count alone decides how many death tokens the destructor
  // places.
  c->bacChangeReturnNum(BAC_NUM_PRODUCERS, 2, nullptr);
  for (const char16_t* name : {u"\\1", u"\\2", u"\\3"}) {
    backupSpec s = request(name);
    ASSERT_EQ(c->bacRequestHandler(sess, &s), RC_OK);
    baFreeBackupSpecMembers(&s);
  }
  noting.queue = c->baSpecQueue();
  trace.clear();
  // The destructor is what is tested here: done is still 0, so it takes the path of an unfinished
  // operation.
  c.reset();
  // Two tokens for the two counted producers plus the three requests. With the tokens in front, a
  // producer would meet its end before any request that is left.
  ASSERT_EQ(noting.seen.size(), 5u);
  EXPECT_EQ(noting.seen[0], FIFO_DEATH_TOKEN);
  EXPECT_EQ(noting.seen[1], FIFO_DEATH_TOKEN);
  for (size_t i = 2; i < 5; ++i) EXPECT_NE(noting.seen[i], FIFO_DEATH_TOKEN);
  EXPECT_EQ(trace.count("Placing death token on ba Spec Q.\n"), 2u);
  // The three requests are cleaned up as litter; the two tokens are not counted as such.
  EXPECT_EQ(trace.count("Cleaning baSpecQ litter"), 3u);
  EXPECT_NE(trace.text().find("Producers: 2, Consumers: 0, on baSpecQ 5.\n"), std::string::npos);
}

// A snapshot service whose pre-processing answers from a script.
std::vector<int> gPreRc;
// These counters and the script live as long as the process, so the test sets them before it uses
// them.
int gShutdowns = 0, gDeletes = 0;
// The static object only lends a non-null address. Nobody owns it, which is why fakeDelete counts
// and frees nothing.
int fakeCreate(DccTaskStatus*, void** snap) {
  static int object;
  *snap = &object;
  return RC_OK;
}
// Uses up one script entry per call. The script must hold at least as many entries as there are
// pre-processed requests, since front() on an empty vector is undefined.
int fakePre(void*, backupSpec* r, Sess*) {
  const int rc = gPreRc.front();
  gPreRc.erase(gPreRc.begin());
  if (rc == 4711) {
    // The record owns its reason string, so an earlier one is freed before it is replaced; the
    // same record goes through here more than once.
    if (r->snapDiffReason != nullptr) StrFree(r->snapDiffReason);
    r->snapDiffReason = StrDup(u"13501");
  }
  return rc;
}
int fakeShutdown(void*) { return ++gShutdowns, RC_OK; }
void fakeDelete(void*) { ++gDeletes; }

TEST_F(ControllerTest, SnapshotPreProcessingOfSnapshotDifferenceRequests) {
  baServices svc;
  svc.snapshotCreate = fakeCreate;
  svc.snapshotPreProcess = fakePre;
  svc.snapshotShutdown = fakeShutdown;
  svc.snapshotDelete = fakeDelete;
  baRegisterServices(svc);
  // The calls use the script in order: the skip code gives -1, the first 4711 turns into RC_OK for
  // a snapshot difference, the second 4711 is returned for a selective request. The process watch
  // request takes no entry, so the 0 must be left over.
  gPreRc = {RC_SNAPDIFF_PREPROC_SKIP, 4711, 4711, 0};
  FailingDispatch failing;
  gShutdowns = gDeletes = 0;
  serverFunctions({10});
  volatile int32_t done = 0;
  auto c = std::make_unique<DccBackupController>();
  watchController(c.get());
  ASSERT_EQ(c->bacInit(threads->manager(), &done, sess, sess, 1, 2, 0, 0), RC_OK);
  backupSpec s = request(u"\\diff");
  s.requestType = BA_REQ_SNAPDIFF;
  EXPECT_EQ(c->bacRequestHandler(sess, &s), -1);  // tolerated, still queued
  EXPECT_EQ(c->bacRequestHandler(sess, &s), RC_OK);
  // The handler writes the code and the reason into the caller's own record, even though it
  // returned RC_OK.
  EXPECT_EQ(s.preProcessRc, 4711);
  ASSERT_NE(s.snapDiffReason, nullptr);
  EXPECT_EQ(std::u16string(s.snapDiffReason), u"13501");
  EXPECT_NE(trace.text().find("Changing rc 4711 to RC_OK. (error message ID=13501)"), std::string::npos);
  s.requestType = BA_REQ_SELECTIVE;  // any other type keeps the code
  EXPECT_EQ(c->bacRequestHandler(sess, &s), 4711);
  s.requestType = BA_REQ_PROCESS_WATCH;  // never pre-processed
  EXPECT_EQ(c->bacRequestHandler(sess, &s), RC_OK);
  baFreeBackupSpecMembers(&s);
  c->bacFlag(BAC_FLAG_SET_ALL_REQUESTS_IN);
  // This code comes from the failing dispatch of the queued requests, not from pre-processing.
  EXPECT_EQ(c->bacWaitTillComplete(0), RC_NOT_BUILT);
  EXPECT_EQ(gShutdowns, 1);
  EXPECT_EQ(gPreRc, std::vector<int>{0});
  watchController(nullptr);
  c.reset();
  // The snapshot object is shut down by the time the wait returns, but its deletion is checked
  // only after the controller is gone.
  EXPECT_EQ(gDeletes, 1);
}

// Waits (real time, bounded) until the condition holds.
template <typename F>
bool eventually(F cond) {
  // Allows 5000 sleeps of at least 1 ms, so about five seconds or more. The condition is evaluated
  // once more after the loop, so it must stay true once it holds and must not change anything.
  for (int i = 0; i < 5000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return cond();
}

TEST_F(ControllerTest, WorkersStartOnlyWhileTheirGatesAreOpen) {
  serverFunctions({10});
  for (int32_t initFlag : {1, 5}) {  // 5: COLLOCATEBYFILESPEC, no further consumers
    volatile int32_t done = 0;
    auto c = std::make_unique<DccBackupController>();
    watchController(c.get());
    ASSERT_EQ(c->bacInit(threads->manager(), &done, sess, sess, initFlag, 5, 0, 0), RC_OK);
    // bacInit starts the first producer on a thread of its own. Waiting until none is in transit
    // keeps the start below from being judged on a half-counted one.
    ASSERT_TRUE(eventually([&] {
      return c->bacFlag(BAC_FLAG_PRODUCER_STARTED) == 1 && c->producerInTransit() == 0;
    }));
    EXPECT_EQ(c->maxProducerThreads(), 2);
    // Without a server to sign on to, the second producer shares the front
    // end's session instead of opening one.
    c->bacChangeReturnNum(BAC_NUM_PROD_SESS_COUNT, -c->bacChangeReturnNum(BAC_NUM_PROD_SESS_COUNT, 0, nullptr),
                          nullptr);
    EXPECT_EQ(c->bacStartWorker(BAC_WORKER_PRODUCER, nullptr), 1);  // the second of two
    // A return of 1 only says that the start was accepted; the producer counts itself later, on
    // its own thread.
    ASSERT_TRUE(eventually([&] {
      return c->bacChangeReturnNum(BAC_NUM_PRODUCERS, 0, nullptr) == 2 && c->producerInTransit() == 0;
    }));
    EXPECT_EQ(c->bacStartWorker(BAC_WORKER_PRODUCER, nullptr), 0);  // no third
    fifoQueue* q = fifoQCreate();
    // A consumer can be started only for a registered queue, and registering also hands the queue
    // to the controller, which frees it.
    ASSERT_EQ(c->bacTxnQueueOp(&q, BAC_TQ_REGISTER, 0, nullptr, nullptr), 1);
    const int started = c->bacStartWorker(BAC_WORKER_CONSUMER, q);
    EXPECT_EQ(started, initFlag == 1 ? 1 : 0) << initFlag;
    if (started == 1) {
      ASSERT_TRUE(eventually([&] { return c->bacTxnQueueOp(&q, BAC_TQ_CONSUMERS, 0, nullptr, nullptr) == 1; }));
    }
    EXPECT_EQ(c->bacStartWorker(BAC_WORKER_CONSUMER, nullptr), 0);  // an unknown queue
    // Open sessions at the threshold hold consumers back.
    sessSetSessionThreshold(0);
    EXPECT_EQ(c->bacStartWorker(BAC_WORKER_CONSUMER, q), 0);
    c->bacFlag(BAC_FLAG_SET_ALL_REQUESTS_IN);
    if (started == 1) {
      // The consumer ends after the producers, as after a queue's last
      // producer (one that ended before them would stop the operation).
      ASSERT_TRUE(eventually([&] { return c->bacChangeReturnNum(BAC_NUM_PRODUCERS, 0, nullptr) == 0; }));
      // The queue never had a producer registered, so no quiescing sends this token; the test
      // must, or the consumer would not end.
      fifoQinsertB4DT(q, FIFO_DEATH_TOKEN);
    }
    EXPECT_EQ(c->bacWaitTillComplete(0), RC_OK);
    EXPECT_EQ(c->bacChangeReturnNum(BAC_NUM_PRODUCERS, 0, nullptr), 0);
    watchController(nullptr);
    c.reset();
    // The 0 set above would hold the next pass to one session, as a process threshold below 2
    // does, and its two producers would fail.
    sessSetSessionThreshold(5);
  }
}

TEST_F(ControllerTest, CountersAndTheQueueTable) {
  volatile int32_t done = 0;
  DccBackupController c;
  // Without a thread manager no worker runs, so the counts move only through the calls below.
  ASSERT_EQ(c.bacInit(nullptr, &done, sess, sess, 1, 2, 0, 0), RC_OK);
  // Journal-based requests per file space; names compare exactly.
  EXPECT_EQ(c.bacChangeReturnNum(BAC_NUM_JBB_SPECS, 1, u"\\\\host\\c$"), 1);
  EXPECT_EQ(c.bacChangeReturnNum(BAC_NUM_JBB_SPECS, 2, u"\\\\host\\c$"), 3);
  EXPECT_EQ(c.bacChangeReturnNum(BAC_NUM_JBB_SPECS, 1, u"\\\\HOST\\c$"), 1);
  // 3 - 3 gives 0. The upper-case name kept a count of its own, which is why it started at 1
  // above.
  EXPECT_EQ(c.bacChangeReturnNum(BAC_NUM_JBB_SPECS, -3, u"\\\\host\\c$"), 0);
  EXPECT_EQ(c.bacChangeReturnNum(BAC_NUM_JBB_SPECS, 1, nullptr), -1);
  EXPECT_NE(trace.text().find("Filespace pointer is NULL"), std::string::npos);
  // An unknown kind answers -1, the same as a missing file space name.
  EXPECT_EQ(c.bacChangeReturnNum(99, 1, nullptr), -1);

  fifoQueue* a = fifoQCreate();
  fifoQueue* b = fifoQCreate();
  fifoQueue* stranger = nullptr;
  EXPECT_EQ(c.bacTxnQueueOp(&a, BAC_TQ_REGISTER, 0, nullptr, nullptr), 1);
  EXPECT_EQ(c.bacTxnQueueOp(&b, BAC_TQ_REGISTER, 0, nullptr, nullptr), 1);
  EXPECT_EQ(c.bacTxnQueueOp(&stranger, BAC_TQ_CONSUMERS, 1, nullptr, nullptr), -1);
  fifoQueue* it = nullptr;
  // The change argument is the index to start from. The call returns the index it found and stores
  // the queue in it; past the end it returns -1.
  EXPECT_EQ(c.bacTxnQueueOp(&it, BAC_TQ_ITERATE, 0, nullptr, nullptr), 0);
  EXPECT_EQ(it, a);
  EXPECT_EQ(c.bacTxnQueueOp(&it, BAC_TQ_ITERATE, 1, nullptr, nullptr), 1);
  EXPECT_EQ(it, b);
  EXPECT_EQ(c.bacTxnQueueOp(&it, BAC_TQ_ITERATE, 2, nullptr, nullptr), -1);
  // Another queue for sharing: b, taken once.
  fifoQueue* other = a;
  EXPECT_EQ(c.bacTxnQueueOp(&other, BAC_TQ_FIND_OTHER, 1, nullptr, nullptr), 1);
  EXPECT_EQ(other, b);
  // The call overwrites its argument with the queue it found, so the queue to be excluded has to
  // be set again.
  other = a;
  EXPECT_EQ(c.bacTxnQueueOp(&other, BAC_TQ_FIND_OTHER, 1, nullptr, nullptr), -1);
  EXPECT_EQ(other, nullptr);
  // Gives back the share that the first search took on b, so its count returns from 1 to 0.
  EXPECT_EQ(c.bacTxnQueueOp(&b, BAC_TQ_SHARING, -1, nullptr, nullptr), 0);
  // Retire credits never exceed the consumers retired.
  EXPECT_EQ(c.bacTxnQueueOp(&a, BAC_TQ_RETIRE_CREDITS, 1, nullptr, nullptr), 0);
  EXPECT_EQ(c.bacTxnQueueOp(&a, BAC_TQ_RETIRED, 1, nullptr, nullptr), 1);
  EXPECT_EQ(c.bacTxnQueueOp(&a, BAC_TQ_RETIRE_CREDITS, 1, nullptr, nullptr), 1);
  EXPECT_EQ(c.bacTxnQueueOp(&a, BAC_TQ_RETIRE_CREDITS, 1, nullptr, nullptr), 1);
  // The last producer of a queue quiesces it: a death token per consumer.
  EXPECT_EQ(c.bacTxnQueueOp(&a, BAC_TQ_CONSUMERS, 2, nullptr, nullptr), 2);
  EXPECT_EQ(c.bacTxnQueueOp(&a, BAC_TQ_PRODUCERS, 1, nullptr, nullptr), 1);
  // The count falling from 1 to 0 is the trigger. With two consumers counted, two death tokens go
  // into the queue and the token count reads 2.
  EXPECT_EQ(c.bacTxnQueueOp(&a, BAC_TQ_PRODUCERS, -1, nullptr, nullptr), 0);
  EXPECT_EQ(c.bacTxnQueueOp(&a, BAC_TQ_QUIESCING, 0, nullptr, nullptr), 1);
  EXPECT_EQ(c.bacTxnQueueOp(&a, BAC_TQ_CONSUMERS_DEATHTOKEN, 0, nullptr, nullptr), 2);
  EXPECT_EQ(fifoQcount(a), 2);
  EXPECT_EQ(fifoQpeek(a), FIFO_DEATH_TOKEN);
  // Flags.
  EXPECT_EQ(c.bacFlag(BAC_FLAG_ALL_REQUESTS_IN), 0);
  c.bacFlag(BAC_FLAG_SET_ALL_REQUESTS_IN);
  EXPECT_EQ(c.bacFlag(BAC_FLAG_ALL_REQUESTS_IN), 1);
  EXPECT_EQ(c.bacFlag(99), 1);
  EXPECT_EQ(c.bacFlag(BAC_FLAG_STOP_REQUESTED), 0);
  // One call both raises the stop flag and cancels the task status, and from then on no worker is
  // started.
  c.bacStop();
  EXPECT_EQ(c.bacFlag(BAC_FLAG_STOP_REQUESTED), 1);
  EXPECT_EQ(c.taskStatus()->cancelled(), 1);
  EXPECT_EQ(c.bacStartWorker(BAC_WORKER_PRODUCER, nullptr), 0);  // stopped
  // No wait ran that would set the flag. Left at 0, it would send the destructor down the path of
  // an unfinished operation.
  done = 1;  // the destructor frees the registered queues
}

}  // namespace
}  // namespace qeltest
