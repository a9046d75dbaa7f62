// The producer and consumer threads of an operation against the stand-in
// server over TCP, with a scripted request dispatch and a scripted sender:
// requests taken once each, one consumer per queue, held lists going with
// the next list, a deferred queue taken over by a consumer that finished
// its own, every thread ended by death tokens, a consumer whose queue opens
// with a death token never signing on, a producer filling a full queue of
// the session it shares with its consumer, and the list's bounded re-open
// of a lost session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup_fixture.h"
#include "backup/control/backup_controller.h"
#include "backup/control/backup_spec.h"
#include "backup/control/consumer.h"
#include "backup/control/producer.h"
#include "backup/txn/txn_list.h"
#include "backup/txn/txn_post_process.h"
#include "common/util/fifo_queue.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "operation/progress/tasklet_status.h"
#include "session/core/sess.h"
#include "standin_server/standin_fixture.h"
#include "support/manual_clock.h"
#include "support/thread_manager_env.h"

namespace qeltest {
namespace {

// What the scripted dispatch and sender saw, shared by the threads.
struct Script {
  std::mutex m;
  // The lists each request queues (txnValue of each; the final empty one
  // last), by the request's low-level name; default {0, 0}.
  std::map<std::u16string, std::vector<int32_t>> lists;
  std::vector<std::u16string> taken;                  // requests, in order
  std::map<std::u16string, fifoQueue*> queueOf;       // the producer's queue per request
  std::map<const void*, std::set<fifoQueue*>> queuesOfConsumer;  // by sending context
  std::vector<std::pair<int32_t, int32_t>> flushes;   // (list value, held value), -1 none
  std::set<txnSpec*> resent;                          // the list answered 41
  // Lists asked for again are those of queues other than this one; the
  // dispatch on this queue waits until one was.
  fifoQueue* keepQueue = nullptr;
  // The dispatch waits until requests went to this many queues.
  size_t spreadOver = 0;
  std::condition_variable resentCv;
  int contexts = 0;
  bool holdLock = false;  // the dispatch holds the session's lock (twice) while it queues
  static Script*& active() {
    static Script* s = nullptr;
    return s;
  }
};

// List values: 0 sent, 1 the vote is held, 2 the server asks for it again
// the first time it is sent.
enum : int32_t { kSent = 0, kHeld = 1, kResend = 2 };

int scriptedDispatch(baRequestCtx* ctx, backupSpec* request) {
  Script* s = Script::active();
  const std::u16string name = request->fileSpecP->ll;
  std::vector<int32_t> values{kSent, kSent};
  {
    std::lock_guard<std::mutex> g(s->m);
    s->taken.push_back(name);
    s->queueOf[name] = tlGetTxnQueue(ctx->list);
    if (s->lists.count(name) != 0) values = s->lists[name];
    s->resentCv.notify_all();
  }
  if (s->spreadOver != 0) {
    std::unique_lock<std::mutex> g(s->m);
    s->resentCv.wait_for(g, std::chrono::seconds(20), [s] {
      std::set<fifoQueue*> qs;
      for (const auto& [n, q] : s->queueOf) qs.insert(q);
      return qs.size() >= s->spreadOver;
    });
    s->resentCv.notify_all();
  }
  if (s->keepQueue != nullptr && tlGetTxnQueue(ctx->list) == s->keepQueue) {
    std::unique_lock<std::mutex> g(s->m);
    s->resentCv.wait_for(g, std::chrono::seconds(20), [s] { return !s->resent.empty(); });
  }
  if (s->holdLock) {
    sessLock(ctx->sess, GETLOCK);
    sessLock(ctx->sess, GETLOCK);
  }
  int rc = tlCreateFuncSpecInfo(ctx->list, request->fileSpecP, request->requestType);
  for (size_t i = 0; rc == RC_OK && i + 1 < values.size(); ++i) {
    tlSetTxnValue(ctx->list, values[i]);
    rc = QueueTransaction(ctx->list, 0);
  }
  if (rc == RC_OK) {
    tlSetTxnValue(ctx->list, values.back());
    rc = tlFinish(ctx->list, 0);
  }
  if (s->holdLock) {
    sessLock(ctx->sess, FREELOCK);
    sessLock(ctx->sess, FREELOCK);
  }
  return rc;
}

// A sending context per consumer: its own address is enough.
struct FakeCtx {
  int number;
};

txnConCtx* fakeCreate(Sess*, baStatusFn, void*, int32_t, void*, dcObj_t*) {
  Script* s = Script::active();
  std::lock_guard<std::mutex> g(s->m);
  return reinterpret_cast<txnConCtx*>(new FakeCtx{++s->contexts});
}
void fakeDestroy(txnConCtx* ctx) { delete reinterpret_cast<FakeCtx*>(ctx); }

void answer(Script* s, txnSpec* l, fifoQueue* q) {
  l->finalVote = 0;
  l->result = RC_GO_ON;
  if (l->txnValue == kHeld) {
    l->finalVote = 4;  // the server holds the vote back
  } else if (l->txnValue == kResend && q != s->keepQueue && s->resent.empty()) {
    s->resent.insert(l);
    l->result = RC_TXN_RESEND;
    l->finalReason = RC_TXN_RESEND;
    s->resentCv.notify_all();
  }
}

int fakeFlush(txnConCtx* ctx, txnSpec* list, txnSpec* held) {
  Script* s = Script::active();
  std::lock_guard<std::mutex> g(s->m);
  s->flushes.push_back({list != nullptr ? list->txnValue : -1, held != nullptr ? held->txnValue : -1});
  txnSpec* named = list != nullptr ? list : held;
  fifoQueue* queue = nullptr;
  if (named->fsi != nullptr && named->fsi->fileSpecP != nullptr) {
    auto q = s->queueOf.find(named->fsi->fileSpecP->ll);
    if (q != s->queueOf.end()) queue = q->second;
  }
  s->queuesOfConsumer[ctx].insert(queue);
  if (held != nullptr) {
    held->result = RC_GO_ON;
    held->finalVote = 1;  // committed with the list that followed it
  }
  if (list != nullptr) answer(s, list, queue);
  return list != nullptr ? list->result : held->result;
}

// The rest of the scripted sender: nothing fails for lack of space, and a
// list's end is the request bookkeeping without a session to report on.
int fakePostProcess(txnConCtx*, txnSpec* list, int rc, DccBackupController* controller) {
  return tlPostProcessTxnSpec(nullptr, list, rc, controller);
}
int fakeSendOperation(txnConCtx*, txnSpec* list, DccBackupController* controller) {
  fakePostProcess(nullptr, list, RC_NOT_BUILT, controller);
  return RC_NOT_BUILT;
}
void fakeReportFailed(txnConCtx*, txnSpec*) {}
int fakeSpaceFailed(txnConCtx*) { return 0; }

// The password for every session of an operation; its threads sign on at
// the same time, so nothing is recorded.
int operationLogin(int code, sessLoginRequest* r) {
  if (code == LOGIN_PASSWORD) std::snprintf(r->password, sizeof r->password, "%s", "secret");
  return 0;
}

class WorkersTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    sessSetLoginCallback(operationLogin);
    threads_ = std::make_unique<ThreadManagerEnv>();
    ASSERT_TRUE(threads_->ok());
    trTerm();
    trInit(ctGUIBackup, psThreadSelf(), nullptr);
    trSetCallback(TraceCapture::callback, nullptr);
    ASSERT_EQ(0, trSetFlagString("GENERAL ENTER", 1));
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, trOpen("CONSOLE", 0));
    testing::internal::GetCapturedStdout();
    savedOptions_ = optGetGlobalOptions();
    optSetGlobalOptions(opt);
    Script::active() = &script;
    baSetRequestDispatch(scriptedDispatch);
    const baTxnSendOps ops{fakeCreate,       fakeDestroy,      fakeFlush,      fakeSendOperation,
                           fakeReportFailed, fakeSpaceFailed, fakePostProcess};
    baSetTxnSendOps(&ops);
    setWatchdogQueueLister(listQueues);
  }
  void TearDown() override {
    controller.reset();
    watchedController().store(nullptr);
    setWatchdogQueueLister(nullptr);
    baSetTxnSendOps(nullptr);
    baSetRequestDispatch(nullptr);
    Script::active() = nullptr;
    threads_.reset();
    optSetGlobalOptions(savedOptions_);
    // The server's threads read the trace flags until they are done.
    if (sess != nullptr) sessRelease(&sess);
    server.reset();
    trClose(0);
    trSetCallback(nullptr, nullptr);
    trTerm();
    StandInTest::TearDown();
  }
  // The server with several sessions per node, the client signed on.
  void serve(const std::string& extra = "") {
    configure("node NODE1 secret\nfunction 10 yes\n" + extra);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    sessSetSessionThreshold(5);
  }
  // An operation: initFlag and RESOURCEUTILIZATION as the front end gives
  // them, the client's session as main and producer session.
  void start(int32_t initFlag, int32_t resourceUtil) {
    controller = std::make_unique<DccBackupController>();
    watchedController().store(controller.get());
    ASSERT_EQ(controller->bacInit(threads_->manager(), &done, sess, sess, initFlag, resourceUtil, 0, 0),
              RC_OK);
  }
  void queue(const char16_t* name) {
    backupSpec s = baInitBackupSpec(fmNewFileSpec(u"C:", u"\\docs", name), BA_REQ_SELECTIVE);
    EXPECT_EQ(controller->bacRequestHandler(sess, &s), RC_OK);
    baFreeBackupSpecMembers(&s);
  }
  // Waits until the first producer has set itself up (no longer in transit).
  void firstProducerReady() {
    for (int i = 0; i < 2000 && (controller->bacFlag(BAC_FLAG_PRODUCER_STARTED) == 0 ||
                                 controller->producerInTransit() != 0);
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int finish() {
    controller->bacFlag(BAC_FLAG_SET_ALL_REQUESTS_IN);
    return controller->bacWaitTillComplete(0);
  }

  Script script;
  TraceCapture trace;
  volatile int32_t done = 0;
  std::unique_ptr<DccBackupController> controller;

 private:
  std::unique_ptr<ThreadManagerEnv> threads_;
  optStruct* savedOptions_ = nullptr;
};

// Two producers each fill a queue of their own; each queue has one consumer,
// which sends only that queue's lists; every request is taken once, and
// death tokens end the producers (from baSpecQ) and the consumers (from
// their queue as its last producer ends).
TEST_F(WorkersTest, RequestsAreTakenOnceAndEachQueueHasOneConsumer) {
  serve();
  start(BAC_INIT_MULTI_SESSION, 5);
  firstProducerReady();
  ASSERT_EQ(controller->bacStartWorker(BAC_WORKER_PRODUCER, nullptr), 1);
  script.spreadOver = 2;  // the first requests wait until both producers have one
  const std::vector<std::u16string> names = {u"\\a", u"\\b", u"\\c", u"\\d", u"\\e", u"\\f"};
  for (const std::u16string& n : names) queue(n.c_str());
  EXPECT_EQ(finish(), RC_OK);
  EXPECT_EQ(done, 1);
  controller.reset();  // waits for every thread of the operation

  std::multiset<std::u16string> taken(script.taken.begin(), script.taken.end());
  EXPECT_EQ(taken, std::multiset<std::u16string>(names.begin(), names.end()));
  // A list and the final one per request, all sent.
  EXPECT_EQ(script.flushes.size(), 2 * names.size());
  std::set<fifoQueue*> queues;
  for (const auto& [name, q] : script.queueOf) queues.insert(q);
  EXPECT_EQ(queues.size(), 2u) << "each producer has a queue of its own";
  EXPECT_EQ(script.queuesOfConsumer.size(), queues.size());
  std::set<fifoQueue*> served;
  for (const auto& [ctx, qs] : script.queuesOfConsumer) {
    EXPECT_EQ(qs.size(), 1u) << "a consumer sends the lists of one queue";
    served.insert(qs.begin(), qs.end());
  }
  EXPECT_EQ(served, queues);
  EXPECT_EQ(trace.count("Producer Thread ("), 4u) << "two created, two destroyed";
  EXPECT_EQ(trace.count("Entering --> DccTxnConsumer::Cleanup"), 2u);
  EXPECT_EQ(trace.count("HandleQueue() increment numConsumerDeathtoken"), 0u)
      << "every consumer ended on a death token";
  // The first producer works on the front end's session; the second and
  // both consumers sign on sessions of their own.
  EXPECT_EQ(stopServer().signOns, 4);
}

// A list whose vote the server holds is sent again with the next list; the
// last held list goes alone when its queue ends.
TEST_F(WorkersTest, HeldListsGoWithTheNextListAndTheLastAlone) {
  serve();
  script.lists[u"\\a"] = {kHeld, kSent, kHeld, kHeld};
  start(BAC_INIT_MULTI_SESSION, 2);
  queue(u"\\a");
  EXPECT_EQ(finish(), RC_OK);
  controller.reset();
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {kHeld, -1}, {kSent, kHeld}, {kHeld, -1}, {kHeld, kHeld}, {-1, kHeld}};
  EXPECT_EQ(script.flushes, expected);
}

// With COLLOCATEBYFILESPEC a list the server asks for again, on the only
// consumer of its queue, stays first on that queue, which waits as a
// deferred queue; the consumer of the other queue finishes its own and
// takes it over, sending the list again.
TEST_F(WorkersTest, ADeferredQueueIsTakenOverByAConsumerThatFinishedItsOwn) {
  serve();
  start(BAC_INIT_MULTI_SESSION | BAC_INIT_NO_CONSUMERS, 5);
  firstProducerReady();
  ASSERT_EQ(controller->bacStartWorker(BAC_WORKER_PRODUCER, nullptr), 1);
  // The first list of the second queue is asked for again; the first
  // producer's requests wait until that happened.
  script.keepQueue = controller->txnQueue(0);
  script.spreadOver = 2;
  for (const char16_t* n : {u"\\a", u"\\b", u"\\c"}) script.lists[n] = {kResend, kSent};
  queue(u"\\a");
  queue(u"\\b");
  queue(u"\\c");
  EXPECT_EQ(finish(), RC_OK);
  controller.reset();

  ASSERT_EQ(script.resent.size(), 1u);
  // The list asked for again was sent a second time, by the consumer of
  // the first queue.
  size_t resendFlushes = 0;
  for (const auto& f : script.flushes)
    if (f.first == kResend) ++resendFlushes;
  EXPECT_EQ(resendFlushes, script.taken.size() + 1);
  EXPECT_NE(trace.text().find("Collocation is set, put transaction in the deferred queue."),
            std::string::npos);
  EXPECT_NE(trace.text().find("takes the deferred txnQ"), std::string::npos);
  size_t consumersOfBoth = 0;
  for (const auto& [ctx, qs] : script.queuesOfConsumer) consumersOfBoth += qs.size() == 2 ? 1 : 0;
  EXPECT_EQ(consumersOfBoth, 1u);
  EXPECT_EQ(script.contexts, 2);
  if (HasFailure()) std::fprintf(stderr, "%s\n", trace.text().c_str());
}

// With the built sender the consumer's lists go to the server over its own
// session; the request's last list completes it once, with the consumer's
// sending context (its end is reported), and every thread ends.
TEST_F(WorkersTest, TheBuiltSenderCompletesTheRequestOnce) {
  ASSERT_EQ(0, trSetFlagString("TXN", 1));
  serve();
  baSetTxnSendOps(nullptr);
  start(BAC_INIT_MULTI_SESSION, 2);
  queue(u"\\a");
  EXPECT_EQ(finish(), RC_OK);
  EXPECT_EQ(controller->bacGetFirstRc(), RC_OK);
  controller.reset();
  EXPECT_EQ(trace.count("Setting PostProcessingComplete\n"), 1u) << trace.text();
  EXPECT_EQ(trace.count("Txn Post Processing deleting info Mutex.\n"), 1u);
  EXPECT_EQ(trace.text().find("not built"), std::string::npos);
}

// A queue whose first entry is a death token: its consumer ends at once,
// without a session of its own and without a sending context.
TEST_F(WorkersTest, AConsumerWhoseQueueOpensWithADeathTokenNeverSignsOn) {
  serve();
  start(BAC_INIT_MULTI_SESSION, 5);
  EXPECT_EQ(finish(), RC_OK);
  controller.reset();
  EXPECT_EQ(script.contexts, 0);
  EXPECT_EQ(stopServer().connections, 1) << "only the test's own session";
  EXPECT_EQ(trace.count("Entering --> DccTxnConsumer::Cleanup"), 1u);
}

// The producer and its consumer share the session; the producer holds its
// lock (twice) while it fills a queue that takes five lists: the put gives
// every level of the lock up while it waits, so the consumer empties the
// queue.
TEST_F(WorkersTest, AProducerOnAFullQueueOfASharedSessionDoesNotDeadlock) {
  serve();
  script.holdLock = true;
  script.lists[u"\\a"] = std::vector<int32_t>(13, kSent);
  start(0, 2);
  queue(u"\\a");
  EXPECT_EQ(finish(), RC_OK);
  controller.reset();
  EXPECT_EQ(script.flushes.size(), 13u);
  EXPECT_EQ(script.contexts, 1);
}

// The list's re-open of a session lost while its put waited: at most four
// re-opens, each followed by a ping, then the list fails with the last
// code; a cancel at the start of a re-open stops at once.
class ListReopenTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    opt->v.commrestartduration = 1;
    opt->v.commrestartinterval = 1;
  }
  static int record(int code, void* data, void* user) {
    (void)data;
    auto* self = static_cast<ListReopenTest*>(user);
    self->codes.push_back(code);
    return code == BA_CB_REOPEN_1 ? self->reopenAnswer : RC_GO_ON;
  }
  // The server drops each connection at the first verb after a sign-on.
  void dropAfterSignOn() {
    for (int n = 1; n < 40; ++n) {
      configure("node NODE1 secret\nfault drop-after " + std::to_string(n) + "\n");
      startServer();
      if (signOn(u"NODE1", "secret") == 0) return;
    }
    FAIL() << "no sign-on";
  }
  // One list put on a full queue; the put waits past the ping time.
  int putAfterLongWait() {
    fifoQueue* q = fifoQCreate();
    txnList* list = tlCreate(sess, record, 0, this);
    tlSetTxnQueue(list, q);
    fileSpec* fs = fmNewFileSpec(u"C:", u"", u"");
    EXPECT_EQ(RC_OK, tlCreateFuncSpecInfo(list, fs, BA_REQ_SELECTIVE));
    FuncSpecInfo* fsi = tlGetFuncSpecInfo(list);
    int blocker = 0;
    fifoQinsert(q, &blocker);  // limit 0: the next put waits
    std::atomic<int> rc{-12345};
    std::thread t([&] { rc = QueueTransaction(list, 1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    clock.advanceMs(60000);
    void* e = nullptr;
    fifoQgetNextWait(q, &e);
    t.join();
    bool queued = false;
    while (fifoQcount(q) > 0 && fifoQFlushing(q, &e) == 0) {
      if (e == nullptr || e == &blocker) continue;
      baPostProcessTxnSpec(e, RC_TXN_CLEANED_UP);  // the last one: frees the request's record
      queued = true;
    }
    tlDestroy(list);
    if (!queued) tlFreeFuncSpecInfo(fsi);
    fmDeleteFileSpec(fs);
    fifoQDestroy(q);
    return rc.load();
  }
  int reopens() const {
    int n = 0;
    for (int c : codes) n += c == BA_CB_REOPEN_1 ? 1 : 0;
    return n;
  }
  ManualClock clock;
  std::vector<int> codes;
  int reopenAnswer = RC_GO_ON;
};

TEST_F(ListReopenTest, ALostSessionIsReopenedFourTimesAtMost) {
  dropAfterSignOn();
  const int rc = putAfterLongWait();
  EXPECT_LT(rc, 0) << "the last ping's failure";
  EXPECT_EQ(reopens(), TL_REOPEN_TRIES);
  EXPECT_EQ(stopServer().connections, 1 + TL_REOPEN_TRIES);
}

TEST_F(ListReopenTest, ACancelStopsTheReopening) {
  dropAfterSignOn();
  reopenAnswer = RC_ABORT_BY_CLIENT;
  EXPECT_EQ(putAfterLongWait(), RC_ABORT_BY_CLIENT);
  EXPECT_EQ(reopens(), 1);
  EXPECT_EQ(stopServer().connections, 1);
}

}  // namespace
}  // namespace qeltest
