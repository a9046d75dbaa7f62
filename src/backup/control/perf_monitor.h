// The performance monitor of a backup operation, on its own thread
// ("B/A Performance"). Once a cycle (a second, or sooner when a thread
// wakes it) it reads the thread counts and the queues through the
// controller's operations: it ends the operation's threads with death
// tokens when the work is done, stops an operation whose consumers are gone
// while producers still work, and every cyclesPerCheck cycles balances the
// threads by the time the readers and writers of each queue waited (each
// fifoQueue keeps it: positive, its readers starve; negative, its writers
// wait). When the thread ends the front end's done flag is set: the
// operation is finished exactly then.
//
// The monitor writes queues only through their thread-safe operations and
// reads counters only through the controller (under its counterMutex).
#pragma once

#include <cstdint>

#include "backup/control/backup_controller.h"

struct fifoQueue;
struct thrdMgr;

// A head position that stands for "nothing" (an empty queue, a death token).
constexpr intptr_t PFM_NO_HEAD = -3;

class DccBaPerformanceMonitor {
 public:
  DccBaPerformanceMonitor(DccBackupController* controller, int32_t monitorInterval,
                          volatile int32_t* doneFlag, fifoQueue* baSpecQ);
  virtual ~DccBaPerformanceMonitor() = default;
  DccBaPerformanceMonitor(const DccBaPerformanceMonitor&) = delete;
  DccBaPerformanceMonitor& operator=(const DccBaPerformanceMonitor&) = delete;

  // Steps 2 to 9 of one cycle, after its wait. true when the monitor ends.
  bool cycle();
  // Waits for the first producer and consumer, then cycles until done.
  void run();
  // The end: waits up to 5 s for the counts to reach 0, sets the done flag
  // and wakes the front end's message loop.
  void cleanup();

  int32_t consumerThreshold() const { return consumerThreshold_; }
  int32_t producerThreshold() const { return producerThreshold_; }
  int32_t cyclesPerCheck() const { return cyclesPerCheck_; }
  // The thread manager that started the monitor's thread: the monitor ends
  // only when no thread it started itself is alive. Without one it has
  // started none.
  void setThreadManager(thrdMgr* m) { threadMgr_ = m; }

 private:
  void balanceTxnQueues();
  void balanceSpecQueue();
  void purgeTxnQueues();

  DccBackupController* c_;
  int32_t consumerThreshold_;
  int32_t producerThreshold_;
  int32_t cyclesPerCheck_;
  volatile int32_t* isBaCFinishedP_;
  fifoQueue* baSpecQ_;
  int32_t cycles_ = 0;
  intptr_t lastTxnHead_[BAC_MAX_TXN_QUEUES];
  intptr_t lastSpecHead_ = PFM_NO_HEAD;
  thrdMgr* threadMgr_ = nullptr;
};
