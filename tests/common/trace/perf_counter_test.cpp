/*
 * Checks the shared counter records and the thread list that go with them, once from a forked
 * process and once from a second thread. The fixture gives the named objects a prefix of their
 * own, and perfMonInit then makes a record and a list entry for the calling thread. Readers look
 * up a thread id in the list and build the names of that thread's mutex and record from it.
 * Updates and ends go through the same block, so each block that was started is ended before the
 * fixture is destroyed.
 */
#include "common/trace/perf_counter.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/trace/perf_counter_format.h"
#include "host/named_objects.h"
#include "host/threads.h"
#include "support/manual_clock.h"

namespace {

// Puts the bytes together lowest first, whatever the host's byte order: 01 02 00 00 gives 0x0201,
// 513. The top byte is widened to unsigned before its shift, as a byte of 0x80 or more would
// otherwise shift into the sign bit of an int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint64_t le64(const uint8_t* p) { return le32(p) | (uint64_t{le32(p + 4)} << 32); }


class PerfCounterTest : public ::testing::Test {
 protected:
  // The process id in the prefix keeps test programs running side by side out of each other's
  // lists. A forked child inherits the prefix and so reaches the parent's objects.
  PerfCounterTest() { host::setObjectNamespace("qeltest" + std::to_string(getpid()) + "_"); }
  // Removes the list and its mutex if the test left them behind. Both removals come before the
  // prefix is cleared, since they have to reach the objects made under it.
  ~PerfCounterTest() override {
    host::SharedMemory list;
    if (list.open(PERF_THREADLIST_SHMEM, PERF_THREADLIST_SIZE, host::OpenMode::kOpenExisting) == 0) list.remove();
    host::NamedMutex m;
    if (m.open(PERF_THREADLIST_MUTEX, host::OpenMode::kOpenExisting) == 0) m.remove();
    host::setObjectNamespace("");
  }
};

// An outside process finds the thread in the list and reads its record
// while the client keeps updating it.
TEST_F(PerfCounterTest, OutsideMonitorReadsRecordAndThreadList) {
  perfMonBlock block;
  ASSERT_EQ(1, perfMonInit(&block));
  const uint32_t tid = host::currentThreadId();
  // The child blocks on this pipe until the parent writes one byte.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves through _exit with a code for each step, so the parent's exit status check
    // names the step that failed and no test framework cleanup runs twice.
    char c;
    if (read(ready[0], &c, 1) != 1) _exit(20);
    host::NamedMutex listMutex;
    host::SharedMemory list;
    if (listMutex.open(PERF_THREADLIST_MUTEX, host::OpenMode::kOpenExisting) != 0) _exit(1);
    if (listMutex.lock(1000) != 0) _exit(2);
    if (list.open(PERF_THREADLIST_SHMEM, PERF_THREADLIST_SIZE, host::OpenMode::kOpenExisting) != 0) _exit(3);
    // Slot 0 holds the number of entries and thread ids start at slot 1, which is why the scan
    // begins at 1.
    uint32_t count = le32(list.data());
    uint32_t found = 0;
    for (size_t i = 1; i < PERF_THREADLIST_SLOTS; ++i) {
      if (le32(list.data() + 4 * i)) found = le32(list.data() + 4 * i);
    }
    listMutex.unlock();
    if (count != 1 || found == 0) _exit(4);
    host::NamedMutex cm;
    host::SharedMemory rec;
    std::string id = std::to_string(found);
    if (cm.open(PERF_COUNTER_MUTEX_PREFIX + id, host::OpenMode::kOpenExisting) != 0) _exit(5);
    if (rec.open(PERF_COUNTER_SHMEM_PREFIX + id, PERF_COUNTER_RECORD_SIZE, host::OpenMode::kOpenExisting) != 0) _exit(6);
    uint64_t last = 0;
    for (int i = 0; i < 200; ++i) {
      if (cm.lock(1000) != 0) _exit(7);
      const uint8_t* r = rec.data();
      // The parent keeps the fields tied to counter1: for 1234 the third is 234 and the fourth
      // 2468. A half-written record would break the tie, while one still all zero passes it.
      bool ok = le32(r) == PERF_COUNTER_MARK && le32(r + 4) == 0 &&
                le32(r + PERF_COUNTER_OFF_THIRD) == static_cast<uint32_t>(le64(r + 8) % 1000) &&
                le64(r + PERF_COUNTER_OFF_FOURTH) == 2 * le64(r + 8) && le64(r + 8) >= last;
      last = le64(r + 8);
      cm.unlock();
      if (!ok) _exit(8);
      usleep(500);
    }
    // A zero here means that 200 reads saw no update at all.
    _exit(last > 0 ? 0 : 9);
  }
  if (write(ready[1], "x", 1) != 1) FAIL();
  int status = 0;
  // WNOHANG returns 0 while the child runs, so updates go on until the call that reaps the child
  // and fills in its status.
  for (uint64_t n = 1; waitpid(child, &status, WNOHANG) == 0; ++n) {
    block.counter1 = n;
    block.counter4 = 2 * n;
    block.counter3 = static_cast<uint32_t>(n % 1000);
    perfMonUpdate(&block);
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  close(ready[0]);
  close(ready[1]);
  perfMonEnd(&block);
  EXPECT_EQ(0, block.active);
  host::SharedMemory rec;
  EXPECT_NE(0u, rec.open(PERF_COUNTER_SHMEM_PREFIX + std::to_string(tid), 32, host::OpenMode::kOpenExisting));
}

TEST_F(PerfCounterTest, SecondThreadTakesNextSlotAndRatesNeedASecond) {
  qeltest::ManualClock clock(5'000'000);
  perfMonBlock a;
  ASSERT_EQ(1, perfMonInit(&a));
  // A second record for the same thread is refused.
  EXPECT_EQ(nullptr, perfShmNew());
  uint32_t otherTid = 0;
  // The second thread has to end its own block before it finishes; the checks after the join
  // expect its slot to be free again.
  std::thread t([&] {
    perfMonBlock b;
    if (perfMonInit(&b) == 1) {
      otherTid = host::currentThreadId();
      host::SharedMemory list;
      list.open(PERF_THREADLIST_SHMEM, PERF_THREADLIST_SIZE, host::OpenMode::kOpenExisting);
      EXPECT_EQ(2u, le32(list.data()));
      // Byte 8 is slot 2, behind the count and the first thread's id.
      EXPECT_EQ(otherTid, le32(list.data() + 8));
      perfMonEnd(&b);
    }
  });
  // otherTid is a plain variable, so it may be read only after the join.
  t.join();
  EXPECT_NE(0u, otherTid);
  a.counter1 = 3000;
  clock.advanceMicros(500000);
  perfMonUpdate(&a);
  // Half a second is too short for a rate. The counter's rise is kept for the next update: 3000
  // over the whole 1.5 s gives 2000 a second.
  EXPECT_EQ(0.0, a.rate[0]);
  clock.advanceMicros(1000000);  // 1.5 s in all
  perfMonUpdate(&a);
  EXPECT_DOUBLE_EQ(2000.0, a.rate[0]);
  EXPECT_EQ(0.0, a.rate[1]);
  host::SharedMemory list;
  ASSERT_EQ(0u, list.open(PERF_THREADLIST_SHMEM, PERF_THREADLIST_SIZE, host::OpenMode::kOpenExisting));
  EXPECT_EQ(1u, le32(list.data()));
  EXPECT_EQ(0u, le32(list.data() + 8));
  perfMonEnd(&a);
  // The test's own mapping stays readable after the last block has ended, and shows the count back
  // at zero.
  EXPECT_EQ(0u, le32(list.data()));
}

}  // namespace
