// The buffer pool of pooled connections.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "comm/core/buffer_pool.h"
#include "comm/core/comm_obj.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "platform/ps_thread.h"

namespace {

// Two kinds of pool meet here: pool is the memory the object itself lives in, while the buffers
// under test hang on the object's freeBufQueue.
class BufferPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psThreadInit(1);
    mpInit();
    pool = MP_CREATE(16);
    obj = new_CommObj(pool);
    ASSERT_NE(obj, nullptr);
  }
  void TearDown() override {
    // Runs while obj is still valid, so before its memory pool goes. Some tests get here with no
    // buffer pool or with one already released, so the call has to cope with both.
    deallocateBufferPool(obj);
    MP_DESTROY(pool);
  }
  CommObj* obj = nullptr;
  int pool = 0;
};

TEST_F(BufferPoolTest, HoldsCountPlusExtraAndReusesTheLastReturnedFirst) {
  // 2 buffers from the count and 1 extra make the 3 expected in the queue.
  obj->poolBufferCount = 2;
  ASSERT_EQ(0, allocateBufferPool(obj, 1));
  EXPECT_EQ(fifoQcount(obj->freeBufQueue), 3);
  std::set<uint8_t*> got;
  uint8_t* last = nullptr;
  for (int i = 0; i < 3; ++i) {
    last = comGetBuff(obj);
    ASSERT_NE(last, nullptr);
    got.insert(last);
  }
  EXPECT_EQ(got.size(), 3u);
  uint8_t* first = *got.begin();
  ASSERT_EQ(0, comRetBuff(obj, first));
  ASSERT_EQ(0, comRetBuff(obj, last));
  EXPECT_EQ(comGetBuff(obj), last);
  last[COMM_POOL_BUFFER_LEN - 1] = 1;  // the whole buffer is there
  for (uint8_t* b : got)
    if (b != first) comRetBuff(obj, b);
}

TEST_F(BufferPoolTest, SecondAllocationOnlyFiltersDeathTokens) {
  obj->poolBufferCount = 2;
  ASSERT_EQ(0, allocateBufferPool(obj, 0));
  fifoQueue* q = obj->freeBufQueue;
  // A token and a null join the 2 real buffers, which gives the count of 4.
  fifoQinsert(q, FIFO_DEATH_TOKEN);
  fifoQinsert(q, nullptr);
  EXPECT_EQ(fifoQcount(q), 4);
  // The second call keeps the queue and drops the two foreign entries. It adds no buffers even
  // though poolBufferCount is still 2, so the count falls from 4 to 2.
  ASSERT_EQ(0, allocateBufferPool(obj, 0));
  EXPECT_EQ(obj->freeBufQueue, q);
  EXPECT_EQ(fifoQcount(q), 2);
  uint8_t* b = comGetBuff(obj);
  EXPECT_NE(b, nullptr);
  comRetBuff(obj, b);
}

TEST_F(BufferPoolTest, DeathTokenIsNeverHandedOut) {
  ASSERT_EQ(0, allocateBufferPool(obj, 0));
  // The pool has no buffers, so the token is the one entry the taker can meet. It must see null
  // and not the token's value.
  fifoQinsert(obj->freeBufQueue, FIFO_DEATH_TOKEN);
  EXPECT_EQ(comGetBuff(obj), nullptr);
}

TEST_F(BufferPoolTest, EmptyPoolMakesTheTakerWait) {
  ASSERT_EQ(0, allocateBufferPool(obj, 0));
  EXPECT_EQ(fifoQcount(obj->freeBufQueue), 0);
  std::atomic<uint8_t*> taken{nullptr};
  std::atomic<bool> done{false};
  std::thread t([&] {
    taken = comGetBuff(obj);
    done = true;
  });
  psThreadDelay(30);
  EXPECT_FALSE(done.load());
  // Allocated at the full pool length with memAlloc because the pool takes it over and frees it
  // like its own.
  auto* b = static_cast<uint8_t*>(memAlloc(COMM_POOL_BUFFER_LEN, __FILE__, __LINE__));
  comRetBuff(obj, b);
  // The join has to come before taken is read, or the taker might not have stored its result yet.
  t.join();
  EXPECT_EQ(taken.load(), b);
  comRetBuff(obj, b);  // freed with the pool
}

TEST_F(BufferPoolTest, SharedMemoryPoolIsNotOffered) {
  obj->poolBufferCount = 1;
  obj->shmPoolFlag = 1;
  // The refusal leaves the object without a queue, and TearDown still releases it as usual.
  EXPECT_EQ(102, allocateBufferPool(obj, 0));
}

TEST_F(BufferPoolTest, PoolNotOwnedIsLeftAlone) {
  obj->poolBufferCount = 1;
  ASSERT_EQ(0, allocateBufferPool(obj, 0));
  obj->poolNotOwned = 1;
  deallocateBufferPool(obj);
  EXPECT_NE(obj->freeBufQueue, nullptr);
  // Cleared again so that TearDown really frees the buffers.
  obj->poolNotOwned = 0;
}

TEST_F(BufferPoolTest, HeldBufferIsFreedWithThePool) {
  obj->poolBufferCount = 2;
  uint8_t* held = nullptr;
  obj->heldBufferSlot = &held;
  ASSERT_EQ(0, allocateBufferPool(obj, 0));
  // The buffer has left the queue, so the slot is the pool's one way to find it. Releasing the
  // pool must free it and reset the slot.
  held = comGetBuff(obj);
  deallocateBufferPool(obj);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(obj->freeBufQueue, nullptr);
}

// Producer and consumer threads share the pool: no buffer is handed to two
// takers at once and none is lost.
TEST_F(BufferPoolTest, ThreadsTakeAndReturnConcurrently) {
  obj->poolBufferCount = 3;
  ASSERT_EQ(0, allocateBufferPool(obj, 0));
  std::atomic<int> clash{0};
  std::mutex m;
  std::set<uint8_t*> inUse;
  // Four workers compete for 3 buffers, so a taker can find the queue empty and has to wait for a
  // return.
  auto worker = [&] {
    for (int i = 0; i < 2000; ++i) {
      uint8_t* b = comGetBuff(obj);
      if (b == nullptr) {
        ++clash;
        continue;
      }
      {
        std::lock_guard<std::mutex> l(m);
        // The insert fails if another thread still has the same buffer registered.
        if (!inUse.insert(b).second) ++clash;
      }
      {
        std::lock_guard<std::mutex> l(m);
        // The entry goes before the buffer does. The other way round, the next taker could get the
        // buffer while it is still listed and count a false clash.
        inUse.erase(b);
      }
      comRetBuff(obj, b);
    }
  };
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) ts.emplace_back(worker);
  for (auto& t : ts) t.join();
  EXPECT_EQ(clash, 0);
  // After 8000 takes the 3 buffers must all be back.
  EXPECT_EQ(fifoQcount(obj->freeBufQueue), 3);
}

}  // namespace
