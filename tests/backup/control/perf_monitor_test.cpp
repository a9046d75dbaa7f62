// The performance monitor against a controller whose counts the test sets:
// how often it balances, the death tokens once the work is done, the stop
// of an operation whose consumers are gone, a consumer for a queue whose
// head does not move, the retirement of a surplus consumer (never the last
// one), its end and the done flag, and its cycles on the injected clock.
#include "backup/control/perf_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "backup/backup_fixture.h"
#include "backup/txn/txn_list.h"
#include "common/util/fifo_queue.h"
#include "common/util/rc.h"

namespace {

using MonitorTest = qeltest::BackupTest;

// A controller whose counts and flags are the test's.
class FakeController : public DccBackupController {
 public:
  struct Queue {
    fifoQueue* q = nullptr;
    int producers = 1, consumers = 1, created = 1, deathTokens = 0, retired = 0, inTransit = 0;
  };

  int bacChangeReturnNum(int kind, int change, const qsChar*) override {
    std::atomic<int>* n = kind == BAC_NUM_PRODUCERS   ? &producers
             : kind == BAC_NUM_CONSUMERS ? &consumers
             : kind == BAC_NUM_BASPECS   ? &baSpecs
             : kind == BAC_NUM_PRODUCERS_CLEANING ? &cleaning
                                                  : nullptr;
    if (n == nullptr) return -1;
    if (kind == BAC_NUM_CONSUMERS && change == 0) {
      ++consumerReads;
      if (consumerStartsAfterRead) {
        // The first consumer counts itself and says it started just after
        // this read: the reader saw none.
        consumerStartsAfterRead = false;
        const int before = consumers;
        consumers = 1;
        consumerStarted = 1;
        return before;
      }
    }
    return *n += change;
  }
  int bacTxnQueueOp(fifoQueue** qp, int kind, int change, void*, fifoQueue*) override {
    if (kind == BAC_TQ_ITERATE) {
      for (size_t i = static_cast<size_t>(change < 0 ? 0 : change); i < queues.size(); ++i) {
        *qp = queues[i].q;
        return static_cast<int>(i);
      }
      *qp = nullptr;
      return -1;
    }
    for (Queue& e : queues) {
      if (e.q != *qp) continue;
      int* n = kind == BAC_TQ_PRODUCERS              ? &e.producers
               : kind == BAC_TQ_CONSUMERS            ? &e.consumers
               : kind == BAC_TQ_CONSUMERS_CREATED    ? &e.created
               : kind == BAC_TQ_CONSUMERS_DEATHTOKEN ? &e.deathTokens
               : kind == BAC_TQ_RETIRED              ? &e.retired
               : kind == BAC_TQ_CONSUMER_IN_TRANSIT  ? &e.inTransit
                                                     : nullptr;
      if (n == nullptr) return -1;
      *n += change;
      return *n;
    }
    return -1;
  }
  int bacFlag(int id) override {
    switch (id) {
      case BAC_FLAG_ALL_REQUESTS_IN: return allIn;
      case BAC_FLAG_CONSUMER_STARTED: return consumerStarted;
      case BAC_FLAG_PRODUCER_STARTED: return producerStarted;
      case BAC_FLAG_SET_MONITOR_RUNNING: monitorRunning = 1; return 1;
      case BAC_FLAG_MONITOR_RUNNING: return monitorRunning;
      default: return DccBackupController::bacFlag(id);  // the stop flag
    }
  }
  int bacStartWorker(int kind, fifoQueue* q) override {
    started.emplace_back(kind, q);
    return startAnswer;
  }

  std::atomic<int> producers{0}, consumers{0}, baSpecs{0}, cleaning{0};
  std::atomic<int> consumerReads{0};
  bool consumerStartsAfterRead = false;
  std::atomic<int> allIn{0}, consumerStarted{1}, producerStarted{1}, monitorRunning{0};
  std::vector<Queue> queues;
  std::vector<std::pair<int, fifoQueue*>> started;
  int startAnswer = 1;
};

class PerfMonitorTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    specQ = fifoQCreate();
    ASSERT_NE(specQ, nullptr);
    ASSERT_EQ(fifoQchangeLimit(specQ, 10), 0);
  }
  void TearDown() override {
    for (auto& e : c.queues) fifoQDestroy(e.q);
    fifoQDestroy(specQ);
    MonitorTest::TearDown();
  }
  fifoQueue* addQueue() {
    FakeController::Queue e;
    e.q = fifoQCreate();
    EXPECT_EQ(fifoQchangeLimit(e.q, 10), 0);
    c.queues.push_back(e);
    return e.q;
  }
  // What the queue holds, taken off it.
  std::vector<void*> take(fifoQueue* q) {
    std::vector<void*> out;
    for (void* e = nullptr; fifoQcount(q) > 0;) {
      if (fifoQFlushing(q, &e) != RC_OK) break;
      out.push_back(e);
    }
    return out;
  }

  // Locking on before the controller makes its condition: a mutex made
  // while locks are inert never acts, and the monitor's thread waits on it.
  struct LockingOn {
    LockingOn() { psThreadInit(1); }
  } lockingOn_;
  FakeController c;
  fifoQueue* specQ = nullptr;
  volatile int32_t done = 0;
};

TEST_F(PerfMonitorTest, TheIntervalSetsHowOftenItBalancesAndItsThresholds) {
  const std::pair<int32_t, int32_t> rows[] = {{45, 9}, {10, 2}, {60, 12}, {5, 1}, {1, 1}};
  for (const auto& r : rows) {
    DccBaPerformanceMonitor m(&c, r.first, &done, specQ);
    EXPECT_EQ(m.cyclesPerCheck(), r.second) << r.first;
    EXPECT_EQ(m.consumerThreshold(), r.first * 1000);
    EXPECT_EQ(m.producerThreshold(), -r.first * 1000);
  }
}

TEST_F(PerfMonitorTest, AllRequestsInAndNoneOutstandingEndsEachProducer) {
  DccBaPerformanceMonitor m(&c, 45, &done, specQ);
  c.producers = 2;
  c.consumers = 1;
  c.baSpecs = 1;
  c.allIn = 1;
  EXPECT_FALSE(m.cycle());
  EXPECT_EQ(fifoQcount(specQ), 0u) << "a request is still outstanding";
  c.baSpecs = 0;
  EXPECT_FALSE(m.cycle());
  EXPECT_EQ(take(specQ), (std::vector<void*>{FIFO_DEATH_TOKEN, FIFO_DEATH_TOKEN}));
  EXPECT_EQ(trace.count("Placing death token on ba Spec Q.\n"), 2u);
}

TEST_F(PerfMonitorTest, ProducersWithoutAConsumerStopTheOperationAndItsListsArePurged) {
  DccBaPerformanceMonitor m(&c, 45, &done, specQ);
  fifoQueue* q = addQueue();
  txnSpec orphan{};  // a list without a valid record: only logged when purged
  fifoQinsert(q, &orphan);
  c.producers = 1;
  c.consumers = 0;
  EXPECT_FALSE(m.cycle());
  EXPECT_EQ(c.bacFlag(BAC_FLAG_STOP_REQUESTED), 1);
  EXPECT_EQ(fifoQcount(q), 0u);
  EXPECT_EQ(trace.count("Purging txnQ"), 1u);
}

// At the end of the work the producers that took their death tokens are
// still counted after the consumers they ended are gone: that is a finished
// operation, not one to stop (it would end as cancelled).
TEST_F(PerfMonitorTest, ProducersOutlivingTheirConsumersOnceTheWorkIsDoneAreNoStop) {
  DccBaPerformanceMonitor m(&c, 45, &done, specQ);
  c.producers = 1;
  c.consumers = 0;
  c.allIn = 1;
  c.baSpecs = 0;
  EXPECT_FALSE(m.cycle());
  EXPECT_EQ(c.bacFlag(BAC_FLAG_STOP_REQUESTED), 0);
  c.baSpecs = 1;  // a request still outstanding: its consumers are gone
  EXPECT_FALSE(m.cycle());
  EXPECT_EQ(c.bacFlag(BAC_FLAG_STOP_REQUESTED), 1);
}

TEST_F(PerfMonitorTest, NoStopBeforeTheFirstConsumerStarted) {
  DccBaPerformanceMonitor m(&c, 45, &done, specQ);
  c.consumerStarted = 0;
  c.producers = 1;
  c.consumers = 0;
  EXPECT_FALSE(m.cycle());
  EXPECT_EQ(c.bacFlag(BAC_FLAG_STOP_REQUESTED), 0);
}

// The producer took the only request while its first consumer was on its
// way: the monitor counted no consumer, then found the consumer's start
// flag set. That consumer is running; stopping here ended every backup
// that met the moment as stopped by the user.
TEST_F(PerfMonitorTest, AConsumerStartingDuringTheCycleIsNoStop) {
  DccBaPerformanceMonitor m(&c, 45, &done, specQ);
  c.consumerStarted = 0;
  c.producers = 1;
  c.consumers = 0;
  c.allIn = 1;
  c.baSpecs = 1;
  c.consumerStartsAfterRead = true;
  EXPECT_FALSE(m.cycle());
  EXPECT_EQ(c.bacFlag(BAC_FLAG_STOP_REQUESTED), 0);
  EXPECT_EQ(trace.count("Purging txnQ"), 0u);
}

TEST_F(PerfMonitorTest, AQueueWhoseHeadDoesNotMoveGetsAConsumer) {
  DccBaPerformanceMonitor m(&c, 5, &done, specQ);  // balances every cycle
  fifoQueue* q = addQueue();
  int head = 0;
  fifoQinsert(q, &head);
  c.producers = 1;
  c.consumers = 1;
  const uint32_t limit = fifoQgetLimit(q);
  EXPECT_FALSE(m.cycle());
  EXPECT_TRUE(c.started.empty()) << "first sight of the head";
  EXPECT_FALSE(m.cycle());
  ASSERT_EQ(c.started.size(), 1u);
  EXPECT_EQ(c.started[0], std::make_pair(static_cast<int>(BAC_WORKER_CONSUMER), q));
  EXPECT_EQ(fifoQgetLimit(q), limit + 3);
  EXPECT_EQ(fifoQcount(q), 1u) << "the queue still has its producer: no death token";
  // Once the queue's producer is gone, the new consumer's end comes with it.
  c.queues[0].producers = 0;
  EXPECT_FALSE(m.cycle());
  EXPECT_EQ(c.started.size(), 2u);
  EXPECT_EQ(take(q), (std::vector<void*>{&head, FIFO_DEATH_TOKEN}));
  EXPECT_EQ(c.queues[0].deathTokens, 1);
}

TEST_F(PerfMonitorTest, ReadersThatWaitLoseAConsumerButNeverTheLast) {
  DccBaPerformanceMonitor m(&c, 5, &done, specQ);
  fifoQueue* q = addQueue();
  c.producers = 1;
  c.consumers = 1;
  // Readers waited 6 s, above 5,000 ms.
  ASSERT_EQ(fifoQchangeWaitTime(q, 6000 - fifoQgetWaitTime(q)), 0);
  EXPECT_FALSE(m.cycle());
  EXPECT_EQ(fifoQcount(q), 0u) << "the only consumer stays";
  EXPECT_EQ(c.queues[0].retired, 0);
  // Decayed by one eighth.
  EXPECT_EQ(fifoQgetWaitTime(q), 6000 - 6000 / 8);

  c.queues[0].created = 2;
  ASSERT_EQ(fifoQchangeWaitTime(q, 6000 - fifoQgetWaitTime(q)), 0);
  const uint32_t limit = fifoQgetLimit(q);
  EXPECT_FALSE(m.cycle());
  EXPECT_EQ(take(q), (std::vector<void*>{FIFO_DEATH_TOKEN}));
  EXPECT_EQ(c.queues[0].retired, 1);
  EXPECT_EQ(c.queues[0].deathTokens, 1);
  EXPECT_EQ(fifoQgetLimit(q), limit - 3);
  EXPECT_EQ(m.producerThreshold(), -5000 - 1000);
  EXPECT_EQ(fifoQgetWaitTime(q), 0) << "its wait is spent";
}

TEST_F(PerfMonitorTest, ARequestQueueWhoseHeadDoesNotMoveGetsAProducer) {
  DccBaPerformanceMonitor m(&c, 5, &done, specQ);
  int request = 0;
  fifoQinsert(specQ, &request);
  c.producers = 1;
  c.consumers = 1;
  EXPECT_FALSE(m.cycle());
  EXPECT_TRUE(c.started.empty());
  EXPECT_FALSE(m.cycle());
  ASSERT_EQ(c.started.size(), 1u);
  EXPECT_EQ(c.started[0].first, BAC_WORKER_PRODUCER);
  take(specQ);
}

TEST_F(PerfMonitorTest, ItEndsWhenNoThreadIsLeftAndTheCleanUpSetsTheDoneFlag) {
  DccBaPerformanceMonitor m(&c, 45, &done, specQ);
  c.producers = 0;
  c.consumers = 0;
  c.cleaning = 1;
  EXPECT_FALSE(m.cycle()) << "a producer still cleans up";
  c.cleaning = 0;
  EXPECT_TRUE(m.cycle());
  EXPECT_EQ(done, 0);
  const uint32_t sleeps = clock.sleeps();
  m.cleanup();
  EXPECT_EQ(done, 1);
  EXPECT_EQ(clock.sleeps(), sleeps) << "nothing left to wait for";
}

TEST_F(PerfMonitorTest, TheCleanUpWaitsFiveSecondsAtMostForThreadsToEnd) {
  DccBaPerformanceMonitor m(&c, 45, &done, specQ);
  c.producers = 1;
  const uint64_t slept = clock.sleptMicros();
  m.cleanup();
  EXPECT_EQ(done, 1);
  EXPECT_EQ(clock.sleptMicros() - slept, 5'000'000u);
  EXPECT_EQ(trace.count("Setting isBaCFinishedP to true\n"), 1u);
}

TEST_F(PerfMonitorTest, ItCyclesOncePerSecondOfTheClock) {
  c.producers = 1;
  c.consumers = 1;
  DccBaPerformanceMonitor m(&c, 45, &done, specQ);
  std::thread t([&] { m.run(); });
  auto waitReads = [&](int n) {
    for (int i = 0; i < 20000 && c.consumerReads.load() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return c.consumerReads.load();
  };
  // A second on the clock once the monitor's wait has surely begun (its
  // wait reads the clock every few milliseconds).
  auto nextSecond = [&] {
    const uint64_t seen = clock.steadyReadings();
    for (int i = 0; i < 20000 && clock.steadyReadings() < seen + 20; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock.advanceMs(1000);
  };
  // The first cycle looks at once, then each waits a second.
  EXPECT_EQ(waitReads(1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(c.consumerReads.load(), 1) << "the clock has not moved";
  nextSecond();
  EXPECT_EQ(waitReads(2), 2);
  nextSecond();
  EXPECT_EQ(waitReads(3), 3);
  // Its threads gone, the next cycle ends it.
  c.producers = 0;
  c.consumers = 0;
  nextSecond();
  t.join();
  EXPECT_EQ(c.monitorRunning.load(), 1);
}

TEST_F(PerfMonitorTest, AWakeStartsTheNextCycleAtOnce) {
  c.producers = 1;
  c.consumers = 1;
  DccBaPerformanceMonitor m(&c, 45, &done, specQ);
  std::thread t([&] { m.run(); });
  for (int i = 0; i < 20000 && c.consumerReads.load() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  c.producers = 0;
  c.consumers = 0;
  c.bacWakeMonitor();  // as a producer does when it ends
  t.join();
  EXPECT_GE(c.consumerReads.load(), 2);
}

}  // namespace
