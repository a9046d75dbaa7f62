// The task status: the answers it keeps for the rest of an operation, the
// reopen count, the message loop's results and pauses, and worker threads
// posting while the waiting thread drains.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "backup/backup_fixture.h"
#include "common/nls/nl_message.h"
#include "common/util/fcg_list.h"
#include "common/util/rc.h"
#include "operation/progress/status_block.h"
#include "operation/progress/status_output.h"
#include "operation/progress/task_status.h"
#include "operation/progress/tasklet_msg.h"
#include "operation/progress/tasklet_status.h"

namespace qeltest {
namespace {

using TaskTest = BackupTest;

// Answers each prompt with the next answer set for its id and counts what
// it was shown; records the clock at every periodic update.
class PromptOutput : public DccBStatusOutput {
 public:
  std::map<int, std::vector<int>> answers;
  std::map<int, int> shown;
  std::vector<uint8_t> modes;        // file-exists modes as shown
  std::vector<int32_t> applyToAll;   // access-denied apply-to-all as shown
  std::vector<uint64_t> updates;     // steady ms of every periodic update
  std::atomic<int> sentSeen{0};
  int result = RC_GO_ON;

  int next(DccTaskletMsg* m) {
    ++shown[m->msgID];
    auto& list = answers[m->msgID];
    if (list.empty()) return 0;
    const int a = list.front();
    list.erase(list.begin());
    return a;
  }
  int ccMsgWait(DccStatusBlock*, DccTaskletMsg* m) override {
    static_cast<DccTaskletMsgWait*>(m)->answer = next(m);
    return result;
  }
  int ccMsgFsRenamePrompt(DccStatusBlock*, DccTaskletMsg* m) override {
    static_cast<DccTaskletMsgNamePrompt*>(m)->answer = next(m);
    return result;
  }
  int ccMsgFileExists(DccStatusBlock*, DccTaskletMsg* m) override {
    auto* f = static_cast<DccTaskletMsgFileError*>(m);
    modes.push_back(f->mode);
    f->answer = next(m);
    return result;
  }
  int ccMsgAccessDenied(DccStatusBlock*, DccTaskletMsg* m) override {
    auto* f = static_cast<DccTaskletMsgFileError*>(m);
    applyToAll.push_back(f->applyToAll);
    f->answer = next(m);
    return result;
  }
  int ccMsgKey(DccStatusBlock*, DccTaskletMsg* m) override {
    static_cast<DccTaskletMsgKey*>(m)->answer = next(m);
    return result;
  }
  int ccMsgYesNoPrompt(DccStatusBlock*, DccTaskletMsg* m) override {
    static_cast<DccTaskletMsgPrompt*>(m)->answer = next(m);
    return result;
  }
  int ccMsgSent(DccStatusBlock*, DccTaskletMsg* m) override {
    next(m);
    ++sentSeen;
    return result;
  }
  int cgPeriodicUpdate(DccStatusBlock*) override {
    updates.push_back(host::steadyMs());
    return RC_GO_ON;
  }
};

class TaskStatusTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    ts = std::make_unique<DccTaskStatus>(sess, 1);
    ASSERT_EQ(ts->ccInit(0, nullptr, nullptr), RC_OK);
    ts->ccAttach(&out, 0, 17, 0);
  }
  void TearDown() override {
    ts.reset();
    nlSetScheduleMode(0);
    TaskTest::TearDown();
  }
  template <typename M>
  int process(M& m) { return ts->ccProcessMsg(&m); }

  PromptOutput out;
  std::unique_ptr<DccTaskStatus> ts;
};

TEST_F(TaskStatusTest, AttachSetsTheContextAndTheOutputMode) {
  EXPECT_EQ(out.contextWord, 17);
  EXPECT_EQ(ts->ccGetContext(), 17);
  ts->ccSetContext(5);
  EXPECT_EQ(out.contextWord, 5);
  EXPECT_EQ(ts->outputMode(), 28);
  ts->ccAttach(&out, 1, 0, 3);
  EXPECT_EQ(ts->outputMode(), 31);
  EXPECT_EQ(ts->attachOption(), 3);
  ts->ccAttach(nullptr, 0, 0, 0);
  EXPECT_EQ(ts->ccGetContext(), 0);
}

TEST_F(TaskStatusTest, TapeWaitAndRenameAnswersAreKept) {
  out.answers[TM_WAIT] = {RC_WAIT_ANSWER_SKIP};
  DccTaskletMsgWait w1(nullptr, TM_WAIT), w2(nullptr, TM_WAIT_21);
  EXPECT_EQ(process(w1), RC_GO_ON);
  EXPECT_EQ(process(w2), RC_GO_ON);
  EXPECT_EQ(out.shown[TM_WAIT], 1);
  EXPECT_EQ(out.shown[TM_WAIT_21], 0);
  EXPECT_EQ(w2.answer, RC_WAIT_ANSWER_SKIP);

  out.answers[TM_FS_RENAME_PROMPT] = {RC_GO_ON, RC_ABORT_BY_CLIENT};
  DccTaskletMsgNamePrompt r1(nullptr, TM_FS_RENAME_PROMPT), r2(nullptr, TM_FS_RENAME_PROMPT),
      r3(nullptr, TM_FS_RENAME_PROMPT);
  EXPECT_EQ(process(r1), RC_GO_ON);  // an answer that is not kept
  EXPECT_EQ(process(r2), RC_ABORT_BY_CLIENT);
  EXPECT_EQ(process(r3), RC_ABORT_BY_CLIENT);
  EXPECT_EQ(out.shown[TM_FS_RENAME_PROMPT], 2);
  EXPECT_EQ(r3.answer, RC_ABORT_BY_CLIENT);
}

TEST_F(TaskStatusTest, KeyFileExistsAndAccessDeniedAnswersAreKept) {
  out.answers[TM_KEY_RESTORE] = {0, RC_KEY_SKIP_ALL};
  DccTaskletMsgKey k1(nullptr, TM_KEY_RESTORE), k2(nullptr, TM_KEY_RESTORE), k3(nullptr, TM_KEY_RESTORE);
  process(k1);
  EXPECT_EQ(k1.answer, RC_GO_ON);  // 0 becomes 140
  process(k2);
  EXPECT_EQ(k2.answer, RC_SKIP_OBJECT);
  process(k3);
  EXPECT_EQ(k3.answer, RC_SKIP_OBJECT);
  EXPECT_EQ(out.shown[TM_KEY_RESTORE], 2);

  out.answers[TM_FILE_EXISTS] = {RC_ANSWER_NO_TO_ALL, 0, RC_ANSWER_YES_TO_ALL, 0};
  for (int i = 0; i < 4; ++i) {
    DccTaskletMsgFileError f(nullptr, TM_FILE_EXISTS);
    process(f);
  }
  EXPECT_EQ(out.modes, (std::vector<uint8_t>{0, 2, 2, 3}));

  // Yes-to-all marks later messages; no-to-all answers later directories.
  out.answers[TM_ACCESS_DENIED] = {RC_ANSWER_YES_TO_ALL, RC_ANSWER_NO_TO_ALL, 0};
  DccTaskletMsgFileError a1(nullptr, TM_ACCESS_DENIED), a2(nullptr, TM_ACCESS_DENIED),
      a3(nullptr, TM_ACCESS_DENIED), a4(nullptr, TM_ACCESS_DENIED);
  a2.directory = a3.directory = 1;
  process(a1);
  process(a2);
  process(a3);
  process(a4);
  EXPECT_EQ(a3.answer, RC_ANSWER_NO_TO_ALL);
  EXPECT_EQ(out.shown[TM_ACCESS_DENIED], 3);
  EXPECT_EQ(out.applyToAll, (std::vector<int32_t>{0, 1, 1}));
  // Scheduled, a message that asks for all objects is answered unasked.
  nlSetScheduleMode(1);
  DccTaskletMsgFileError s(nullptr, TM_ACCESS_DENIED);
  s.mode = 2;
  EXPECT_EQ(process(s), RC_GO_ON);
  EXPECT_EQ(s.answer, RC_ANSWER_YES_TO_ALL);
  EXPECT_EQ(out.shown[TM_ACCESS_DENIED], 3);
}

TEST_F(TaskStatusTest, ReopensInvalidIdsAndLanFreeBytes) {
  for (uint16_t action : {1, 1, 2}) {
    DccTaskletMsgReopen r(nullptr, TM_REOPEN);
    r.action = action;
    process(r);
  }
  EXPECT_EQ(ts->reopenCount(), 1);
  EXPECT_EQ(ts->ccNoReopenInProgress(), 0);
  DccTaskletMsgReopen r4(nullptr, TM_REOPEN_33);
  r4.action = 4;
  process(r4);
  EXPECT_EQ(ts->ccNoReopenInProgress(), 1);

  for (uint16_t id : {0, 49, 54, 55, 57, 58}) {
    DccTaskletMsg m(nullptr, id);
    EXPECT_EQ(ts->ccProcessMsg(&m), RC_GO_ON) << id;
  }
  EXPECT_NE(trace.text().find("Invalid DccTaskletMsg.msgID ==> 54\n"), std::string::npos);

  DccTaskletMsgLanFreeStats lf(nullptr, TM_LANFREE_STATS);
  lf.bytes[0] = 10;
  lf.bytes[3] = 40;
  process(lf);
  process(lf);
  EXPECT_EQ(ts->totals()->serverStats[0], 20u);
  EXPECT_EQ(ts->totals()->serverStats[3], 80u);

  DccTaskletMsgStatus st(nullptr, TM_STATUS);
  st.kind = 37;
  process(st);
  EXPECT_EQ(ts->totals()->statusKind14or37, 1);
}

TEST_F(TaskStatusTest, LoopResults) {
  volatile int32_t done = 1;
  EXPECT_EQ(ts->ccMsgLoop(&done, 1), RC_OK);  // done on entry: one drain, 0
  EXPECT_EQ(out.finished, 1);

  // A cancel by any handler wins over later ordinary answers.
  done = 0;
  DccTaskletStatus* t = ts->ccAddTasklet(nullptr, 0);
  ASSERT_NE(t, nullptr);
  out.result = RC_ABORT_BY_CLIENT;
  ASSERT_EQ(t->ccPost(new DccTaskletMsgSent(t, TM_SENT)), RC_OK);
  EXPECT_EQ(ts->ccMsgLoop(&done, 0), RC_ABORT_BY_CLIENT);
  out.result = RC_GO_ON;
  ASSERT_EQ(t->ccPost(new DccTaskletMsgSent(t, TM_SENT)), RC_OK);
  EXPECT_EQ(ts->ccMsgLoop(&done, 0), RC_ABORT_BY_CLIENT);
  EXPECT_EQ(ts->cancelled(), 1);
  done = 1;
  EXPECT_EQ(ts->ccMsgLoop(&done, 1), RC_ABORT_BY_CLIENT);
  ts->ccDeleteTasklet(t);
}

TEST_F(TaskStatusTest, AWorkerWaitsOnlyWhenTheQueueHoldsAThousandMessages) {
  DccTaskletStatus* t = ts->ccAddTasklet(nullptr, 0);
  ASSERT_NE(t, nullptr);
  std::atomic<int> posted{0};
  std::thread worker([&] {
    for (int i = 0; i < DCC_STATUS_QUEUE_MESSAGES + 1; ++i) {
      ASSERT_EQ(t->ccPost(new DccTaskletMsgSent(t, TM_SENT)), RC_OK);
      ++posted;
    }
  });
  while (posted.load() < DCC_STATUS_QUEUE_MESSAGES) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(posted.load(), DCC_STATUS_QUEUE_MESSAGES);
  EXPECT_EQ(fifoQcount(ts->queue()), DCC_STATUS_QUEUE_MESSAGES);
  ts->ccDrain();  // makes room: the last one goes in
  worker.join();
  ts->ccDrain();
  EXPECT_EQ(out.sentSeen.load(), DCC_STATUS_QUEUE_MESSAGES + 1);
  ts->ccDeleteTasklet(t);
}

TEST_F(TaskStatusTest, TheLoopPausesAtMostOneSecondOfTheClock) {
  volatile int32_t done = 0;
  std::atomic<bool> stop{false};
  std::thread advancer([&] {
    // Steps of 10 ms, each once the waiting thread has looked at the clock
    // (or after a while), so that no pause overshoots by more than a step.
    for (uint64_t injected = 0; !stop.load(); injected += 10) {
      const uint64_t seen = clock.steadyReadings();
      for (int i = 0; i < 200 && clock.steadyReadings() == seen && !stop.load(); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      clock.advanceMs(10);
      if (injected >= 10'000 && done == 0) {
        done = 1;
        ts->ccWakeWaiter();
      }
    }
  });
  EXPECT_EQ(ts->ccMsgLoop(&done, 1), RC_GO_ON);
  stop = true;
  advancer.join();
  ASSERT_GE(out.updates.size(), 2u);
  uint64_t longest = 0;
  for (size_t i = 1; i < out.updates.size(); ++i)
    longest = std::max(longest, out.updates[i] - out.updates[i - 1]);
  EXPECT_LE(longest, 1000u + 20u);     // one pause, and a step of the clock at most
  EXPECT_GE(out.updates.size(), 10u);  // it does pause between drains...
  EXPECT_LE(out.updates.size(), 16u);  // ...rather than spin
}

// A worker that posts faster than a round of the loop drains (a backup of
// many small files) wakes the loop once half the queue is taken: it does
// not stand at the full queue until the loop's pause ends. The clock
// stands still, so only that wake-up lets the worker go on.
TEST_F(TaskStatusTest, AWorkerThatFillsTheQueueWakesTheLoop) {
  constexpr int kMessages = 3 * DCC_STATUS_QUEUE_MESSAGES;
  volatile int32_t done = 0;
  std::thread worker([&] {
    DccTaskletStatus* t = ts->ccAddTasklet(nullptr, 1);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < kMessages; ++i) ASSERT_EQ(t->ccPost(new DccTaskletMsgSent(t, TM_SENT)), RC_OK);
    ts->ccDeleteTasklet(t);
    done = 1;
    ts->ccWakeWaiter();
  });
  const uint64_t before = host::steadyMs();
  EXPECT_EQ(ts->ccMsgLoop(&done, 1), RC_GO_ON);
  worker.join();
  EXPECT_EQ(host::steadyMs(), before);
  EXPECT_EQ(out.sentSeen.load(), kMessages);
  EXPECT_EQ(fifoQcount(ts->queue()), 0);
}

TEST_F(TaskStatusTest, WorkersPostWhileTheWaiterDrainsAndAPromptWakesItAtOnce) {
  constexpr int kWorkers = 4;
  constexpr int kMessages = 200;
  out.answers[TM_YES_NO_PROMPT] = {7, 7, 7, 7};
  volatile int32_t done = 0;
  std::atomic<int> finished{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      DccTaskletStatus* t = ts->ccAddTasklet(nullptr, 1);
      ASSERT_NE(t, nullptr);
      for (int i = 0; i < kMessages; ++i) {
        pkAcquireMutex(t->mutex());
        t->counters().inspected += 1;
        t->counters().bytesTransferred += 10;
        pkReleaseMutex(t->mutex());
        ASSERT_EQ(t->ccPost(new DccTaskletMsgSent(t, TM_SENT)), RC_OK);
      }
      DccTaskletMsgPrompt prompt(t, TM_YES_NO_PROMPT);
      ASSERT_EQ(t->ccPostAndWait(&prompt), RC_OK);
      if (prompt.answer == 7 && prompt.waitFlag == 0) ++answered;
      ts->ccDeleteTasklet(t);
      if (++finished == kWorkers) {
        done = 1;
        ts->ccWakeWaiter();
      }
    });
  }
  // The clock stands still: only the workers' wake-ups end the pauses.
  const uint64_t before = host::steadyMs();
  EXPECT_EQ(ts->ccMsgLoop(&done, 1), RC_GO_ON);
  for (auto& w : workers) w.join();
  EXPECT_EQ(host::steadyMs(), before);
  EXPECT_EQ(answered.load(), kWorkers);
  EXPECT_EQ(out.sentSeen.load(), kWorkers * kMessages);
  EXPECT_EQ(ts->totals()->inspected, kWorkers * kMessages);
  EXPECT_EQ(ts->totals()->bytesTransferred, uint64_t{kWorkers} * kMessages * 10);
  EXPECT_EQ(ts->totals()->miniStats->count(), 0);
  EXPECT_EQ(fifoQcount(ts->queue()), 0);
}

}  // namespace
}  // namespace qeltest
