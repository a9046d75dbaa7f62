// The performance monitor (perf_monitor.h).
#include "backup/control/perf_monitor.h"

#include <new>

#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/rc.h"
#include "host/clock.h"
#include "operation/progress/task_status.h"
#include "platform/thread_manager.h"

namespace {

constexpr int32_t kCleanupLooks = 5;
constexpr uint32_t kCycleMs = BAC_MONITOR_CYCLE_MS;
constexpr int32_t kLimitStep = 3;

int32_t num(DccBackupController* c, int kind) { return c->bacChangeReturnNum(kind, 0, nullptr); }

int32_t queueCount(DccBackupController* c, fifoQueue* q, int kind) {
  return c->bacTxnQueueOp(&q, kind, 0, nullptr, nullptr);
}

void queueAdd(DccBackupController* c, fifoQueue* q, int kind, int change) {
  c->bacTxnQueueOp(&q, kind, change, nullptr, nullptr);
}

// The head of a queue as the monitor remembers it.
intptr_t headOf(fifoQueue* q) {
  void* h = fifoQpeek(q);
  if (h == nullptr || h == FIFO_DEATH_TOKEN) return PFM_NO_HEAD;
  return reinterpret_cast<intptr_t>(h);
}

// Each transaction queue of the controller in turn (f answers false to stop).
template <typename F>
void forEachTxnQueue(DccBackupController* c, F f) {
  for (int from = 0; from < BAC_MAX_TXN_QUEUES;) {
    fifoQueue* q = nullptr;
    const int at = c->bacTxnQueueOp(&q, BAC_TQ_ITERATE, from, nullptr, nullptr);
    if (at < 0 || q == nullptr) return;
    f(at, q);
    from = at + 1;
  }
}

}  // namespace

DccBaPerformanceMonitor::DccBaPerformanceMonitor(DccBackupController* controller,
                                                 int32_t monitorInterval,
                                                 volatile int32_t* doneFlag, fifoQueue* baSpecQ)
    : c_(controller),
      consumerThreshold_(monitorInterval * 1000),
      producerThreshold_(-monitorInterval * 1000),
      cyclesPerCheck_(monitorInterval / 5 < 1 ? 1 : monitorInterval / 5),
      isBaCFinishedP_(doneFlag),
      baSpecQ_(baSpecQ) {
  for (intptr_t& h : lastTxnHead_) h = PFM_NO_HEAD;
}

void DccBaPerformanceMonitor::purgeTxnQueues() {
  forEachTxnQueue(c_, [&](int, fifoQueue* q) {
    TRACE(TR_THREAD, "Purging txnQ %p.\n", static_cast<void*>(q));
    void* e = nullptr;
    while (fifoQcount(q) > 0 && fifoQFlushing(q, &e) == RC_OK) {
      if (e != nullptr && e != FIFO_DEATH_TOKEN) baPostProcessTxnSpec(e, RC_TXN_CLEANED_UP);
      e = nullptr;
    }
  });
}

bool DccBaPerformanceMonitor::cycle() {
  ++cycles_;
  // 2.
  const int32_t consumers = num(c_, BAC_NUM_CONSUMERS);
  const int32_t producers = num(c_, BAC_NUM_PRODUCERS);
  const int32_t snapCBThreads = 0;  // no snapshot provider runs callback threads here
  TRACE(TR_THREAD, "consumers: %d, producers: %d, snapCBThreads: %d  on baSpecQ %d.\n", consumers,
        producers, snapCBThreads, static_cast<int>(fifoQcount(baSpecQ_)));
  bool specEmpty = fifoQcount(baSpecQ_) == 0;
  // 3.
  if (consumers <= 0 && producers <= 0) {
    if (num(c_, BAC_NUM_PRODUCERS_CLEANING) > 0) return false;
    if (threadMgr_ == nullptr || threadMgr_->hasChildren(threadMgr_) == 0) return true;
    if (snapCBThreads > 0) {
      TRACE(TR_THREAD, "Monitor(): Producers/Consumers gone; cbThreads left: %d.\n", snapCBThreads);
      return true;
    }
    TRACE(TR_THREAD, "ERROR - lost track of number of threads.\n");
    forEachTxnQueue(c_, [](int, fifoQueue* q) {
      if (fifoQcount(q) == 0) fifoQinsert(q, FIFO_DEATH_TOKEN);
    });
    if (specEmpty) fifoQinsert(baSpecQ_, FIFO_DEATH_TOKEN);
  }
  // 4. All requests in and none outstanding: one death token per producer.
  const bool workDone = c_->bacFlag(BAC_FLAG_ALL_REQUESTS_IN) != 0 && num(c_, BAC_NUM_BASPECS) < 1;
  if (specEmpty && workDone) {
    for (int32_t i = 0; i < producers; ++i) {
      TRACE(TR_THREAD, "Placing death token on ba Spec Q.\n");
      fifoQinsert(baSpecQ_, FIFO_DEATH_TOKEN);
      fifoQsignalConsumers(baSpecQ_);
    }
  }
  // 5. Producers without a consumer: the operation stops. Not once the work
  // is done: producers that took their death tokens outlive the consumers
  // they ended, and a finished operation is no cancelled one. A consumer
  // counts itself before it says it started, so the count is read again
  // after the flag: the first consumer may have started since step 2.
  if (producers > 0 && consumers <= 0 && !workDone &&
      c_->bacFlag(BAC_FLAG_CONSUMER_STARTED) != 0 && num(c_, BAC_NUM_CONSUMERS) <= 0) {
    c_->bacStop();
    purgeTxnQueues();
  }
  // 6. Nobody sleeps through a change.
  fifoQsignalConsumers(baSpecQ_);
  forEachTxnQueue(c_, [&](int, fifoQueue* q) {
    fifoQsignalProducers(q);
    if (queueCount(c_, q, BAC_TQ_CONSUMER_IN_TRANSIT) <= 0) fifoQsignalConsumers(q);
  });
  // 7. Balancing, once every cyclesPerCheck cycles.
  if (cycles_ < cyclesPerCheck_) return false;
  cycles_ = 0;
  balanceTxnQueues();
  balanceSpecQueue();
  return false;
}

void DccBaPerformanceMonitor::balanceTxnQueues() {
  forEachTxnQueue(c_, [&](int at, fifoQueue* q) {
    const intptr_t cur = headOf(q);
    const int32_t wait = fifoQgetWaitTime(q);
    TRACE(TR_THREAD,
          "Txn queue (%p) wait time is: %d, consumer threshold: %d, producer threshold: %d.\n",
          static_cast<void*>(q), wait, consumerThreshold_, producerThreshold_);
    TRACE(TR_THREAD, "Current txn Q entry is %lx, previous entry is %lx\n",
          static_cast<long>(cur), static_cast<long>(lastTxnHead_[at]));
    int32_t change;
    const bool stuck = cur != PFM_NO_HEAD && cur == lastTxnHead_[at];
    if (wait < producerThreshold_ || stuck) {
      // Writers wait for room, or the head list has not moved: one more reader.
      if (c_->bacStartWorker(BAC_WORKER_CONSUMER, q) == 1) {
        fifoQchangeLimit(q, kLimitStep);
        if (queueCount(c_, q, BAC_TQ_PRODUCERS) <= 0) {
          fifoQinsert(q, FIFO_DEATH_TOKEN);
          queueAdd(c_, q, BAC_TQ_CONSUMERS_DEATHTOKEN, 1);
        }
      }
      change = -wait;
    } else if (wait > consumerThreshold_ && queueCount(c_, q, BAC_TQ_PRODUCERS) > 0 &&
               queueCount(c_, q, BAC_TQ_CONSUMERS_DEATHTOKEN) + 1 <
                   queueCount(c_, q, BAC_TQ_CONSUMERS_CREATED)) {
      // Readers starve and more than one is alive: one fewer.
      TRACE(TR_THREAD, "numConsumersCreated is %d, numConsumersDeathtoken is %d\n",
            queueCount(c_, q, BAC_TQ_CONSUMERS_CREATED),
            queueCount(c_, q, BAC_TQ_CONSUMERS_DEATHTOKEN));
      fifoQchangeLimit(q, -kLimitStep);
      queueAdd(c_, q, BAC_TQ_RETIRED, 1);
      fifoQinsert(q, FIFO_DEATH_TOKEN);
      queueAdd(c_, q, BAC_TQ_CONSUMERS_DEATHTOKEN, 1);
      producerThreshold_ -= cyclesPerCheck_ * 1000;
      change = -wait;
    } else {
      change = -(wait / 8);
    }
    TRACE(TR_THREAD, "Txn queue change is %d\n", change);
    fifoQchangeWaitTime(q, change);
    lastTxnHead_[at] = cur;
  });
}

void DccBaPerformanceMonitor::balanceSpecQueue() {
  const int32_t wait = fifoQgetWaitTime(baSpecQ_);
  const intptr_t cur = headOf(baSpecQ_);
  TRACE(TR_THREAD, "Current ba Spec Q entry is %lx, previous entry is %lx\n",
        static_cast<long>(cur), static_cast<long>(lastSpecHead_));
  int32_t change;
  if (fifoQcount(baSpecQ_) == 0) {
    if (wait > consumerThreshold_ && num(c_, BAC_NUM_PRODUCERS) > 1) {
      fifoQinsert(baSpecQ_, FIFO_DEATH_TOKEN);  // one producer fewer
      change = -wait;
    } else {
      change = -(wait / 8);
    }
    lastSpecHead_ = PFM_NO_HEAD;
  } else {
    if (cur != PFM_NO_HEAD && cur == lastSpecHead_) c_->bacStartWorker(BAC_WORKER_PRODUCER, nullptr);
    lastSpecHead_ = cur;
    change = -wait;
  }
  fifoQchangeWaitTime(baSpecQ_, change);
}

void DccBaPerformanceMonitor::run() {
  TRACE(TR_ENTER, "Entering --> DccBaPerformanceMonitor::baPfmThread\n");
  while ((c_->bacFlag(BAC_FLAG_CONSUMER_STARTED) == 0 ||
          c_->bacFlag(BAC_FLAG_PRODUCER_STARTED) == 0) &&
         c_->bacFlag(BAC_FLAG_STOP_REQUESTED) == 0) {
    // No consumer comes for an operation whose requests are all taken
    // without a list being queued, and no producer for one without
    // requests: the loop ends what threads there are.
    if (c_->bacFlag(BAC_FLAG_ALL_REQUESTS_IN) != 0 && fifoQcount(baSpecQ_) == 0 &&
        c_->producerInTransit() == 0 &&
        (c_->bacFlag(BAC_FLAG_PRODUCER_STARTED) != 0 || num(c_, BAC_NUM_PRODUCERS) <= 0))
      break;
    c_->bacMonitorPause(kCycleMs);
  }
  c_->bacFlag(BAC_FLAG_SET_MONITOR_RUNNING);
  TRACE(TR_ENTER, "Entering --> DccBaPerformanceMonitor::Monitor\n");
  // The first cycle looks at once: what the wait waited for has happened.
  for (bool first = true;; first = false) {
    if (!first) c_->bacMonitorPause(kCycleMs);
    if (cycle()) break;
  }
}

void DccBaPerformanceMonitor::cleanup() {
  TRACE(TR_ENTER, "Entering --> DccBaPerformanceMonitor::CleanupThread\n");
  for (int32_t i = 0; i < kCleanupLooks; ++i) {
    const int32_t consumers = num(c_, BAC_NUM_CONSUMERS);
    const int32_t producers = num(c_, BAC_NUM_PRODUCERS);
    if (consumers <= 0 && producers <= 0) break;
    TRACE(TR_THREAD, "consumers: %d, producers: %d, iteration %d.\n", consumers, producers, i);
    host::sleepMs(kCycleMs);
  }
  TRACE(TR_THREAD, "Setting isBaCFinishedP to true\n");
  if (isBaCFinishedP_ != nullptr) ccSetDoneFlag(isBaCFinishedP_, 1);
  if (c_->taskStatus() != nullptr) c_->taskStatus()->ccWakeWaiter();
}

unsigned baMonitorThread(baThreadArgs* a) {
  TRACE(TR_ENTER, "Entering --> DccBaPerformanceMonitor::Run\n");
  DccBackupController* c = a->controller;
  auto* m = new (std::nothrow)
      DccBaPerformanceMonitor(c, c->monitorInterval(), a->isBaCFinishedP, a->baSpecQ);
  if (m == nullptr) {
    // Without a monitor nothing would end the operation: the front end
    // is released now.
    ccSetDoneFlag(a->isBaCFinishedP, 1);
    if (c->taskStatus() != nullptr) c->taskStatus()->ccWakeWaiter();
    return RC_NO_MEMORY;
  }
  m->setThreadManager(a->threadMgr);
  m->run();
  m->cleanup();
  delete m;
  return RC_OK;
}
