#include "common/util/fifo_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "common/util/circ_queue.h"
#include "common/util/rc.h"
#include "platform/ps_thread.h"
#include "support/manual_clock.h"

namespace {

void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }
uintptr_t V(void* p) { return reinterpret_cast<uintptr_t>(p); }

class TickingClock : public qeltest::ManualClock {
 public:
  uint64_t steadyMicros() override {
    advanceMs(30);
    return ManualClock::steadyMicros();
  }
};

class QueueTest : public testing::Test {
 protected:
  void SetUp() override { psThreadInit(1); }
};

std::vector<uintptr_t> drain(circQ& q) {
  std::vector<uintptr_t> out;
  void* e;
  while (q.count() > 0) {
    q.pop(&e);
    out.push_back(V(e));
  }
  return out;
}

TEST_F(QueueTest, RingGrowsByAThousandAndKeepsTheOrder) {
  {
    circQ q;
    ASSERT_EQ(q.init(1000), RC_OK);
    for (uintptr_t i = 1; i <= 999; ++i) ASSERT_EQ(q.insert(P(i), 0x7FFFFFFF), RC_OK);
    EXPECT_EQ(q.capacity(), 1000);
    ASSERT_EQ(q.insert(P(1000), 0x7FFFFFFF), RC_OK);  // the 1,000th entry
    EXPECT_EQ(q.capacity(), 2000);
    std::vector<uintptr_t> got = drain(q);
    ASSERT_EQ(got.size(), 1000u);
    for (uintptr_t i = 0; i < 1000; ++i) ASSERT_EQ(got[i], i + 1);
  }
  {
    // Entries wrapping around the end of the array.
    circQ q;
    ASSERT_EQ(q.init(1000), RC_OK);
    void* e;
    for (uintptr_t i = 1; i <= 600; ++i) q.insert(P(i), 0x7FFFFFFF);
    for (int i = 0; i < 600; ++i) q.pop(&e);
    for (uintptr_t i = 1; i <= 2500; ++i) ASSERT_EQ(q.insert(P(i), 0x7FFFFFFF), RC_OK);
    EXPECT_EQ(q.capacity(), 3000);
    std::vector<uintptr_t> got = drain(q);
    ASSERT_EQ(got.size(), 2500u);
    for (uintptr_t i = 0; i < 2500; ++i) ASSERT_EQ(got[i], i + 1);
  }
  {
    // Pushes into a full ring whose top is the first slot, and mixed.
    circQ q;
    ASSERT_EQ(q.init(1000), RC_OK);
    for (uintptr_t i = 1000; i >= 1; --i) ASSERT_EQ(q.push(P(i)), RC_OK);
    q.insert(P(1001), 0x7FFFFFFF);
    EXPECT_EQ(q.capacity(), 2000);
    std::vector<uintptr_t> got = drain(q);
    ASSERT_EQ(got.size(), 1001u);
    for (uintptr_t i = 0; i < 1001; ++i) ASSERT_EQ(got[i], i + 1);
  }
}

TEST_F(QueueTest, RingLimitPushPeekAndDeathTokens) {
  circQ q;
  ASSERT_EQ(q.init(1000), RC_OK);
  void* e = P(1);
  EXPECT_EQ(q.pop(&e), RC_OK);
  EXPECT_EQ(e, nullptr);
  // Refused while the count exceeds the limit: limit + 1 entries fit.
  EXPECT_EQ(q.insert(P(10), 0), RC_OK);
  EXPECT_EQ(q.insert(P(11), 0), RC_QUEUE_FULL);
  EXPECT_EQ(q.insert(P(11), 1), RC_OK);
  EXPECT_EQ(q.insert(P(12), 1), RC_QUEUE_FULL);
  EXPECT_EQ(q.insert(P(12), 0xFFFFFFFF), RC_OK);  // compared unsigned
  EXPECT_EQ(drain(q), (std::vector<uintptr_t>{10, 11, 12}));
  // A, death token, B; C goes before the token, which moves to the end.
  q.insert(P(0xA), 10);
  q.insert(FIFO_DEATH_TOKEN, 10);
  q.insert(P(0xB), 10);
  EXPECT_EQ(q.circQInsertB4DT(P(0xC)), RC_OK);
  EXPECT_EQ(drain(q), (std::vector<uintptr_t>{0xA, 0xC, 0xB, 0xDEADBEEF}));
  // Without a token the entry goes to the end.
  q.insert(P(1), 10);
  q.circQInsertB4DT(P(2));
  q.push(P(0));
  q.peek(&e);
  EXPECT_EQ(e, P(0));
  EXPECT_EQ(drain(q), (std::vector<uintptr_t>{0, 1, 2}));
}

struct QueueDeleter {
  void operator()(fifoQueue* q) const { fifoQDestroy(q); }
};
using Queue = std::unique_ptr<fifoQueue, QueueDeleter>;

TEST_F(QueueTest, FifoOrderPushAndDeathTokenPlacement) {
  Queue q(fifoQCreate());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->fifoQgetWaitTime(q.get()), 100000);
  EXPECT_EQ(q->fifoQgetLimit(q.get()), 0u);
  q->fifoQchangeLimit(q.get(), 10);
  EXPECT_EQ(q->fifoQgetLimit(q.get()), 10u);
  ASSERT_EQ(q->fifoQinsert(q.get(), P(0xA)), RC_OK);
  ASSERT_EQ(q->fifoQinsert(q.get(), FIFO_DEATH_TOKEN), RC_OK);
  ASSERT_EQ(q->fifoQinsert(q.get(), P(0xB)), RC_OK);
  ASSERT_EQ(q->fifoQinsertB4DT(q.get(), P(0xC)), RC_OK);
  ASSERT_EQ(q->fifoQpush(q.get(), P(0x1), 1), RC_OK);  // next to be taken
  EXPECT_EQ(q->fifoQcount(q.get()), 5);
  EXPECT_EQ(q->fifoQpeek(q.get()), P(0x1));
  std::vector<uintptr_t> got;
  void* e = nullptr;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(q->fifoQgetNextWait(q.get(), &e), RC_OK);
    got.push_back(V(e));
  }
  EXPECT_EQ(got, (std::vector<uintptr_t>{0x1, 0xA, 0xC, 0xB, 0xDEADBEEF}));
  EXPECT_EQ(q->fifoQpeek(q.get()), nullptr);
  q->fifoQinsert(q.get(), P(7));
  ASSERT_EQ(q->fifoQFlushing(q.get(), &e), RC_OK);
  EXPECT_EQ(e, P(7));
  ASSERT_EQ(q->fifoQFlushing(q.get(), &e), RC_OK);
  EXPECT_EQ(e, nullptr);
  q->fifoQchangeWaitTime(q.get(), -250);
  EXPECT_LE(q->fifoQgetWaitTime(q.get()), 100000 - 250 + 5);
  fifoQDestroy(nullptr);
}

TEST_F(QueueTest, InsertLimitHoldsAProducerBackUntilAConsumerTakes) {
  Queue q(fifoQCreate());
  ASSERT_NE(q, nullptr);
  std::atomic<int> inserted{0};
  std::thread producer([&] {
    q->fifoQinsert(q.get(), P(1));
    inserted = 1;
    q->fifoQinsert(q.get(), P(2));  // limit 0: waits for room
    inserted = 2;
  });
  while (inserted.load() < 1) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(inserted.load(), 1);
  EXPECT_EQ(q->fifoQcount(q.get()), 1);
  void* e = nullptr;
  ASSERT_EQ(q->fifoQgetNextWait(q.get(), &e), RC_OK);
  EXPECT_EQ(e, P(1));
  producer.join();
  EXPECT_EQ(inserted.load(), 2);
  // The producer's wait came off the balance.
  EXPECT_LT(q->fifoQgetWaitTime(q.get()), 100000 - 20);
  ASSERT_EQ(q->fifoQgetNextWait(q.get(), &e), RC_OK);
  EXPECT_EQ(e, P(2));
}

TEST_F(QueueTest, ConsumerWaitsForAnEntryAndSkipsNullEntries) {
  Queue q(fifoQCreate());
  q->fifoQchangeLimit(q.get(), 100);
  // Every reading of the clock moves it 30 ms on, so the consumer's wait
  // counts at least that however the threads are scheduled.
  TickingClock clock;
  std::atomic<uintptr_t> got{0};
  std::thread consumer([&] {
    void* e = nullptr;
    if (q->fifoQgetNextWait(q.get(), &e) == RC_OK) got = V(e);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(got.load(), 0u);
  q->fifoQinsert(q.get(), P(42));
  consumer.join();
  EXPECT_EQ(got.load(), 42u);
  EXPECT_GT(q->fifoQgetWaitTime(q.get()), 100000 + 20);  // the consumer's wait
  // A null entry ahead of a real one is taken but never given.
  q->fifoQinsert(q.get(), nullptr);
  q->fifoQinsert(q.get(), P(43));
  void* next = nullptr;
  ASSERT_EQ(q->fifoQgetNextWait(q.get(), &next), RC_OK);
  EXPECT_EQ(next, P(43));
  // fifoQwaitNext returns holding the lock; fifoQgetNext takes and releases.
  q->fifoQinsert(q.get(), P(5));
  void* mode = nullptr;
  ASSERT_EQ(q->fifoQwaitNext(q.get(), &mode), RC_OK);
  void* e = nullptr;
  ASSERT_EQ(q->fifoQgetNext(q.get(), &e), RC_OK);
  EXPECT_EQ(e, P(5));
  q->fifoQinsert(q.get(), P(6));
  ASSERT_EQ(q->fifoQwaitNext(q.get(), &mode), RC_OK);
  q->fifoQreleaseLock(q.get());
  EXPECT_EQ(q->fifoQcount(q.get()), 1);
}

// The performance monitor reads a queue's wait time while its producers
// and consumers change it.
TEST_F(QueueTest, TheWaitTimeIsReadWhileWaitersChangeIt) {
  Queue q(fifoQCreate());
  ASSERT_NE(q, nullptr);
  const int32_t start = q->fifoQgetWaitTime(q.get());
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    int32_t last = start;
    while (!stop.load()) {
      const int32_t now = q->fifoQgetWaitTime(q.get());
      EXPECT_GE(now, last);
      last = now;
    }
  });
  for (int i = 0; i < 2000; ++i) q->fifoQchangeWaitTime(q.get(), 1);
  stop = true;
  reader.join();
  EXPECT_EQ(q->fifoQgetWaitTime(q.get()), start + 2000);
}

TEST_F(QueueTest, FourProducersFourConsumersLoseAndDuplicateNothing) {
  // A million items through a queue held to 5,000 entries, so producers
  // wait on the limit as often as consumers wait for entries. The death
  // tokens at the end also check that signals given while no consumer
  // waited are passed on: every consumer must wake.
  constexpr uintptr_t kItems = 1000000;
  constexpr int kProducers = 4, kConsumers = 4;
  Queue q(fifoQCreate());
  ASSERT_NE(q, nullptr);
  q->fifoQchangeLimit(q.get(), 5000);
  std::vector<std::vector<uint32_t>> seen(kConsumers);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      for (;;) {
        void* e = nullptr;
        if (q->fifoQgetNextWait(q.get(), &e) != RC_OK) return;
        if (e == FIFO_DEATH_TOKEN) return;
        seen[c].push_back(static_cast<uint32_t>(V(e)));
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (uintptr_t i = 1 + p; i <= kItems; i += kProducers) q->fifoQinsert(q.get(), P(i));
    });
  }
  for (auto& t : producers) t.join();
  for (int c = 0; c < kConsumers; ++c) q->fifoQinsert(q.get(), FIFO_DEATH_TOKEN);
  for (auto& t : threads) t.join();
  std::vector<uint8_t> count(kItems + 1, 0);
  size_t total = 0;
  for (const auto& s : seen) {
    total += s.size();
    for (uint32_t v : s) {
      ASSERT_GE(v, 1u);
      ASSERT_LE(v, kItems);
      ASSERT_EQ(count[v]++, 0) << "duplicate " << v;
    }
  }
  EXPECT_EQ(total, kItems);
  EXPECT_EQ(q->fifoQcount(q.get()), 0);
}

}  // namespace
