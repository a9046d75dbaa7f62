// The restore controller with its monitor and consumer threads, with
// requests refused with 131 (an unknown operation code at the set-up; a
// NAS restore, whose processing is not built): done entries and death tokens ending idle consumers, the done
// flag, the hold-back of queueRequest and its release, the destructor of an
// abandoned operation, the number of sessions, and the code tables.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "comm/crypt/crypt_keyring.h"
#include "common/util/fifo_queue.h"
#include "common/util/rc.h"
#include "fileio/fs_space_fixture.h"
#include "fileio/names/file_spec.h"
#include "operation/progress/status_block.h"
#include "operation/progress/task_status.h"
#include "options/opt_struct.h"
#include "platform/ps_thread.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_controller.h"
#include "restore/control/restore_threads.h"
#include "restore/list/restore_spec.h"
#include "operation/journal/jnl_conn.h"
#include "operation/journal/jnl_format.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "support/peers/fake_journal_service.h"
#include "support/manual_clock.h"
#include "support/thread_manager_env.h"

namespace {

int goOn(int, RestStatusInfo*, void*, int, uint32_t, uint32_t, double, int) { return RS_ANSWER_GO_ON; }

class RestoreControllerTest : public qeltest::FsSpaceFixture {
 protected:
  void SetUp() override {
    FsSpaceFixture::SetUp();
    psThreadInit(1);
    threads_ = std::make_unique<qeltest::ThreadManagerEnv>();
    ASSERT_TRUE(threads_->ok());
    sessTableInit();
    keyInitGlobalKeyRing();
    sess_ = new_Session(opt_.get(), 0);
    ASSERT_NE(sess_, nullptr);
  }
  void TearDown() override {
    controller_.reset();
    threads_.reset();
    if (sess_ != nullptr) sessRelease(&sess_);
    keyTermGlobalKeyRing();
    sessTableTerm();
    FsSpaceFixture::TearDown();
  }
  // A controller of the operation with its threads (or without).
  void Start(bool threads = true) {
    controller_ = std::make_unique<DccRestoreController>();
    controller_->setStatusCallback(goOn);
    ASSERT_EQ(controller_->init(sess_, sess_, threads_->manager(), threads ? 1 : 0, &done_, 5, 0, nullptr), 0);
  }
  RestoreSpec* Spec(uint32_t func = RS_FUNC_RESTORE) {
    RestoreSpec* s = new_RestoreSpec(-1);
    fileSpec* src = fmNewFileSpec(u"C:", u"\\dir", u"\\file");
    EXPECT_EQ(rsInitSpec(s, sess_, src, nullptr, func, 1), 0);
    fmDeleteFileSpec(src);
    specs_.push_back(s);
    return s;
  }
  void TearDownSpecs() {
    for (RestoreSpec* s : specs_) rsFreeSpecExtras(s);
    specs_.clear();
  }
  // waitTillComplete once the monitor has set the done flag: the status
  // loop's waits run on the manual clock, which only the threads' sleeps
  // move on, and no thread sleeps once the operation has ended.
  int WaitTillComplete() {
    while (ccDoneFlag(&done_) == 0) std::this_thread::yield();
    return controller_->waitTillComplete();
  }
  int Running() {
    controller_->lockCounts();
    const int n = controller_->numConsumers();
    controller_->unlockCounts();
    return n;
  }

  qeltest::ManualClock clock_;
  std::unique_ptr<qeltest::ThreadManagerEnv> threads_;
  Sess* sess_ = nullptr;
  volatile int32_t done_ = 0;
  std::unique_ptr<DccRestoreController> controller_;
  std::vector<RestoreSpec*> specs_;
};

TEST_F(RestoreControllerTest, DoneEntriesAloneEndTheOperationThroughDeathTokens) {
  Start();
  // A done entry for a consumer that has added nothing processes nothing.
  EXPECT_EQ(controller_->queueRequest(nullptr, 0), RC_NO_MEMORY) << "a null request without bDone";
  ASSERT_EQ(controller_->queueRequest(nullptr, 1), 0);
  ASSERT_EQ(controller_->queueRequest(nullptr, 1), 0);
  EXPECT_EQ(controller_->stateFlag(RS_FLAG_SET_ALL_QUEUED), 1);
  EXPECT_EQ(WaitTillComplete(), 0);
  EXPECT_EQ(done_, 1);
  EXPECT_EQ(Running(), 0) << "the idle consumer ended by its death token";
  EXPECT_EQ(controller_->stateFlag(RS_FLAG_CONSUMER_STARTED), 1);
  EXPECT_EQ(controller_->stateFlag(RS_FLAG_MONITOR_STARTED), 1);
  EXPECT_EQ(controller_->getControllerRc(), 0);
  // The operation has ended: the destructor neither pushes nor waits.
  const uint32_t sleeps = clock_.sleeps();
  controller_.reset();
  EXPECT_EQ(clock_.sleeps(), sleeps);
}

TEST_F(RestoreControllerTest, ARequestTheStubbedProcessingRefusesFailsTheOperation) {
  Start();
  ASSERT_EQ(controller_->queueRequest(Spec(RS_FUNC_NAS), 0), 0);
  ASSERT_EQ(controller_->queueRequest(nullptr, 1), 0);
  controller_->stateFlag(RS_FLAG_SET_ALL_QUEUED);
  EXPECT_EQ(WaitTillComplete(), RC_SYSTEM_ERROR) << "never success";
  EXPECT_EQ(done_, 1);
  EXPECT_EQ(controller_->stateFlag(RS_FLAG_STOPPED), 1);
  EXPECT_EQ(Running(), 0);
  controller_.reset();
  TearDownSpecs();
}

TEST_F(RestoreControllerTest, QueueRequestHoldsTheCallerBackAt50WaitingEntries) {
  Start();
  // The consumer takes the first request and waits for the session the
  // test holds; the next 50 stay queued.
  ASSERT_EQ(sessLock(sess_, GETLOCK), 0);
  ASSERT_EQ(controller_->queueRequest(Spec(RS_FUNC_REFUSED_18), 0), 0);
  while (fifoQcount(controller_->conQueue()) != 0) std::this_thread::yield();
  for (int i = 0; i < RS_CONQUEUE_HOLD - 1; ++i) ASSERT_EQ(controller_->queueRequest(Spec(RS_FUNC_REFUSED_18), 0), 0);
  ASSERT_EQ(fifoQcount(controller_->conQueue()), RS_CONQUEUE_HOLD - 1);
  RestoreSpec* last = Spec(RS_FUNC_REFUSED_18);
  RestoreSpec* held = Spec(RS_FUNC_REFUSED_18);
  // 49 waiting: one more is taken at once; the 51st is held back.
  ASSERT_EQ(controller_->queueRequest(last, 0), 0);
  std::atomic<int> heldRc{-1};
  std::thread gui([&] { heldRc = controller_->queueRequest(held, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(heldRc.load(), -1) << "held back while 50 entries wait";
  EXPECT_GT(clock_.sleeps(), 0u);
  // The consumer goes on: the refused request gives the operation its
  // result, which releases the caller; the request is still queued.
  ASSERT_EQ(sessLock(sess_, FREELOCK), 0);
  gui.join();
  EXPECT_EQ(heldRc.load(), 0);
  EXPECT_EQ(controller_->getControllerRc(), RC_SYSTEM_ERROR);
  controller_->queueRequest(nullptr, 1);
  controller_->stateFlag(RS_FLAG_SET_ALL_QUEUED);
  EXPECT_EQ(WaitTillComplete(), RC_SYSTEM_ERROR);
  controller_.reset();
  TearDownSpecs();
}

TEST_F(RestoreControllerTest, AnAbandonedOperationEndsItsThreadsInTheDestructor) {
  Start();
  while (controller_->idleConsumers() == 0 && Running() == 0) std::this_thread::yield();
  while (!controller_->stateFlag(RS_FLAG_MONITOR_STARTED)) std::this_thread::yield();
  // Nothing queued, allQueued never set: the destructor puts a death token
  // ahead of the queue for the running consumer and waits for the monitor.
  controller_.reset();
  EXPECT_EQ(done_, 1);
  EXPECT_GE(clock_.sleptMicros(), 2'000'000u);
}

TEST_F(RestoreControllerTest, TheNumberOfSessions) {
  struct Case {
    const char* what;
    bool multiSession;
    int resourceUtilization;
    uint16_t serverLimit;
    int want;
  } cases[] = {
      {"no multi-session restore", false, 10, 8, 1},
      {"RESOURCEUTILIZATION 0", true, 0, 8, 1},
      {"lowered to the server's limit", true, 10, 4, 4},
      {"below the server's limit", true, 3, 8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t map[16] = {};
    if (c.multiSession) funcMapSet(map, 23);
    sessSetServerFuncMap(sess_, map);
    sessSetUint16(sess_, sessAttrId::maxNumMP, c.serverLimit);
    opt_->v.resourceutilization = c.resourceUtilization;
    done_ = 0;
    Start(false);
    EXPECT_EQ(controller_->maxSessions(), c.want);
    controller_.reset();
  }
}

// On a server with the journal function a restore keeps a connection to
// the journal service (its backup deletes tell it what they delete), and
// ends it with the operation; without that function, or without a journal
// service, it goes on without one.
TEST_F(RestoreControllerTest, AJournalConnectionOnAServerWithTheJournalFunction) {
  jnlSetSessionMgrPipe(u"\\\\.\\pipe\\jnlMgrRestoreCtl");
  struct Case {
    const char* what;
    bool journalFunction, serviceRunning;
    bool connected;
  } cases[] = {
      {"the journal function and a journal service", true, true, true},
      {"no journal function", false, true, false},
      {"no journal service", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qeltest::FakeJournalService fake;
    if (c.serviceRunning) {
      ASSERT_TRUE(fake.start(u"jnlMgrRestoreCtl"));
    }
    uint8_t map[16] = {};
    if (c.journalFunction) funcMapSet(map, 21);
    sessSetServerFuncMap(sess_, map);
    done_ = 0;
    Start(false);
    EXPECT_EQ(controller_->jnlHandle() != nullptr, c.connected);
    if (c.serviceRunning) {
      EXPECT_EQ(fake.signons(), c.connected ? 1 : 0);
    }
    controller_.reset();
    if (c.connected) {
      EXPECT_TRUE(fake.waitFor(JVB_CloseSession)) << "the connection ends with the operation";
    }
  }
  jnlSetSessionMgrPipe(u"");
}

// The destination's file space is looked up in the operation's client
// table: a local drive is there and ready.
TEST_F(RestoreControllerTest, TheDestinationsFileSpaceIsCheckedInTheClientTable) {
  Start(false);
  fileSpec* dest = fmNewFileSpec(u"C:", u"\\data", u"\\f");
  EXPECT_EQ(controller_->checkDestinationFS(dest, 0), RC_OK);
  EXPECT_EQ(controller_->checkDestinationFS(nullptr, 0), RC_INVALID_PARM);
  fmDeleteFileSpec(dest);
}

TEST_F(RestoreControllerTest, CodeTables) {
  Start(false);
  // The statistics operation of a request's operation code (its low byte).
  const struct {
    uint32_t func;
    int op;
  } stats[] = {{1, 6},   {2, 4},   {3, 22},  {0x103, 22}, {12, 35}, {13, 36}, {15, 41}, {6, 33},
               {7, 33},  {8, 33},  {11, 33}, {16, 33},    {18, 33}, {21, 33}, {255, 33}, {0, 5},
               {4, 5},   {5, 5},   {9, 5},   {10, 5},     {14, 5},  {17, 5},  {19, 5},  {20, 5}};
  for (const auto& s : stats) {
    EXPECT_EQ(controller_->setStatOperation(s.func), 0);
    EXPECT_EQ(controller_->taskStatus()->totals()->operationCode, s.op) << s.func;
  }
  // The request-list kind of each operation code.
  const int kinds[21] = {0, 0, 0, 1, 2, 3, 1, 4, 0, 5, 5, 0, 0, 0, 6, 1, 7, 0, 0, 8, 8};
  for (uint32_t f = 0; f <= 20; ++f) EXPECT_EQ(getRestListType(f), kinds[f]) << f;
  EXPECT_EQ(getRestListType(99), 0);
  // State flags: odd ids set and answer 1, even ids read; others read allQueued.
  EXPECT_EQ(controller_->stateFlag(13), 0);
  for (int set : {3, 5, 9, 11}) {
    EXPECT_EQ(controller_->stateFlag(set + 1), 0) << set;
    EXPECT_EQ(controller_->stateFlag(set), 1);
    EXPECT_EQ(controller_->stateFlag(set + 1), 1) << set;
  }
  EXPECT_EQ(controller_->stateFlag(13), 1) << "reads allQueued";
  EXPECT_EQ(controller_->stateFlag(RS_FLAG_DONE), 0);
  controller_->stateFlag(RS_FLAG_SET_DONE);
  EXPECT_EQ(done_, 1);
  // Reboot status: a stored error is never replaced by 956 or 0.
  RestObj* obj = rsNewRestObj(nullptr, 0, nullptr, nullptr);
  const struct {
    int code, want;
  } reboot[] = {{0, 0}, {956, 956}, {106, 106}, {956, 106}, {0, 106}};
  for (const auto& r : reboot) EXPECT_EQ(rsSetRebootStatus(obj, r.code), r.want) << r.code;
  rsFreeRestObj(obj);
  // The first error wins; forcing replaces it.
  controller_->setControllerRc(0);
  controller_->setControllerRc(106);
  controller_->setControllerRc(111);
  EXPECT_EQ(controller_->getControllerRc(), 106);
  controller_->forceControllerRc(111);
  EXPECT_EQ(controller_->getControllerRc(), 111);
  // Volumes restored by snapshot: one entry whatever the case.
  EXPECT_EQ(controller_->addVolumeListEntry(nullptr), RC_INVALID_PARM);
  EXPECT_EQ(controller_->addVolumeListEntry(u"\\\\?\\Volume{abc}"), 0);
  EXPECT_EQ(controller_->addVolumeListEntry(u"\\\\?\\VOLUME{ABC}"), 0);
  EXPECT_EQ(controller_->addVolumeListEntry(u"D:"), 0);
  EXPECT_EQ(controller_->volumeListCount(), 2);
  controller_->lockCounts();
  EXPECT_EQ(controller_->adjustConsumerCount(0, 2), 2);
  EXPECT_EQ(controller_->adjustConsumerCount(1, 1), 1);
  EXPECT_EQ(controller_->adjustConsumerCount(0, -2), 0);
  controller_->unlockCounts();
}

}  // namespace
