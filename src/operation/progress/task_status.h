// DccTaskStatus: where the worker threads of one operation meet the thread
// that shows its progress. Each worker registers a tasklet; the tasklets'
// messages are queued here and handed one by one to the status output on
// the draining thread; the few answers reused for the rest of the
// operation (skip all, replace all, ...) are kept here; once per round
// every tasklet's counters are merged into the totals. The waiting thread
// (the GUI thread) runs the message loop until the operation is done.
//
// Threads: workers call ccQueueOrProcess, ccAddTasklet and ccDeleteTasklet
// (and, when the task status is drained by the workers, ccDrain). With
// drain-by-waiter the waiting thread alone runs rounds and ccProcessMsg,
// so status-output handlers run on that one thread. The lock serialises
// rounds against tasklet registration; ccProcessMsg runs outside it. Lock
// order: this lock, then a tasklet's mutex.
//
// The message queue holds up to 1,000 messages before a worker's insert
// waits; the waiting thread never pauses longer than 1,000 ms of
// host::clock() between two drains and wakes at once when a worker waits
// for an answer.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "platform/pk_thread.h"

class DccStatusBlock;
class DccStatusOutput;
class DccTaskletMsg;
class DccTaskletStatus;
class DFcgLinkedList;
struct fifoQueue;
struct Sess;

// An operation's done flag (set once by the thread that ends last, the
// monitor) and the task's cancelled flag are read on other threads than
// the one that sets them (the controller's message loop, its destructor):
// both sides go through these, so that what the setter did before is seen
// by the reader.
inline void ccSetDoneFlag(volatile int32_t* flag, int32_t value) { __atomic_store_n(flag, value, __ATOMIC_RELEASE); }
inline int32_t ccDoneFlag(const volatile int32_t* flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }

// Messages the status queue holds before an insert waits.
constexpr int32_t DCC_STATUS_QUEUE_MESSAGES = 1000;
// Longest pause of the message loop and slice of a worker's answer wait.
constexpr uint32_t DCC_STATUS_WAIT_MS = 1000;

class DccTaskStatus {
 public:
  // drainByWaiter 1: messages are queued and drained by the thread in the
  // message loop; 0: a worker drains right after each callback.
  DccTaskStatus(Sess* session, int32_t drainByWaiter);
  virtual ~DccTaskStatus();  // slot 0
  DccTaskStatus(const DccTaskStatus&) = delete;
  DccTaskStatus& operator=(const DccTaskStatus&) = delete;

  // 1: hands one message to the status output, applying and keeping the
  // sticky answers; 140 when nothing is dispatched (no output, or an id
  // outside 1 to 56 or 49, 54, 55).
  virtual int ccProcessMsg(DccTaskletMsg* msg);
  // 2: registers a worker; with withRecord a per-thread record is linked
  // to it. Null when it cannot be made.
  virtual DccTaskletStatus* ccAddTasklet(Sess* session, int32_t withRecord);
  // 3: merges the tasklet's last counters, removes its per-thread record
  // and deletes it.
  virtual void ccDeleteTasklet(DccTaskletStatus* tasklet);
  // 4: the tasklets' entry for every message: queued (the sender's mutex
  // released around the insert, which may wait) or, without a queue,
  // processed and deleted at once. The insert's result.
  virtual int ccQueueOrProcess(DccTaskletMsg* msg);
  // 5: attaches the status output (mode 1: output mode byte 31, else 28);
  // the output takes word as its context word.
  virtual void ccAttach(DccStatusOutput* output, int32_t mode, int32_t word, int32_t option);
  virtual void ccSetContext(int32_t word);  // 6
  virtual int32_t ccGetContext();           // 7: 0 without an output
  // 8: merges every tasklet into the totals and recomputes them. 140, or
  // 102 when the list cannot be walked.
  virtual int ccUpdateStats();

  // Resets the state, makes the tasklet list, lock, queue and totals. 0,
  // or 102 with nothing left allocated.
  int ccInit(int32_t operationKind, void* corrTables, const qsChar* description);
  // Drains until *doneFlag is set (loop 1), or once (loop 0); see the .cpp.
  // 101 when cancelled, 102 from a drain, else the last drain's result (0
  // when the flag was set on entry).
  int ccMsgLoop(volatile int32_t* doneFlag, int32_t loop);
  // One round (merge, periodic update) under the lock.
  int ccRound();
  // A round, then every queued message.
  int ccDrain();
  // Wakes the message loop at once (a worker that waits, or the end of the
  // operation).
  void ccWakeWaiter();
  // The final statistics and report.
  int ccFinalStats();

  int32_t cancelled() const { return ccDoneFlag(&cancelled_); }
  // 1: the waiting thread drains; 0: each worker drains after its callbacks.
  int32_t drainByWaiter() const { return drainByWaiter_; }
  void setCancelled() { ccSetDoneFlag(&cancelled_, 1); }
  // 1 while no session reopen is in progress (the reopen count is 0).
  int32_t ccNoReopenInProgress() const { return reopenCount_ == 0 ? 1 : 0; }

  DccStatusBlock* totals() const { return totals_; }
  DccStatusOutput* output() const { return output_; }
  fifoQueue* queue() const { return queue_; }
  uint8_t outputMode() const { return outputMode_; }
  int32_t attachOption() const { return attachOption_; }
  int32_t reopenCount() const { return reopenCount_; }
  pkCond* messageCond() { return &msgCond_; }

 private:
  int drainQueue(int rc);
  int processById(DccTaskletMsg* msg);

  DccStatusBlock* totals_ = nullptr;
  pkCond msgCond_{};
  bool msgCondMade_ = false;
  void* corrTables_ = nullptr;
  uint8_t outputMode_ = 28;
  int32_t drainByWaiter_;
  DccStatusOutput* output_ = nullptr;
  DFcgLinkedList* tasklets_ = nullptr;
  uint16_t nextTaskletNumber_ = 1;
  int32_t attachMode_ = 0;
  int32_t attachWord_ = 0;
  int32_t attachOption_ = 0;
  Sess* session_;
  pkMutex* lock_ = nullptr;
  fifoQueue* queue_ = nullptr;
  volatile int32_t cancelled_ = 0;
  // Sticky answers of the operation.
  int32_t tapeWaitAnswer_ = 0;
  int32_t renameAnswer_ = 0;
  int32_t reopenCount_ = 0;
  int32_t diskFullSeen_ = 0;
  int32_t accessYesToAll_ = 0;
  int32_t accessNoToAll_ = 0;
  int32_t fileExists904_ = 0;
  int32_t fileExists905_ = 0;
  int32_t keySkipAll_ = 0;
};
