// Sixteen managed threads trace into a wrapping file and share a recursive
// mutex and a latched condition for about two seconds. Run under
// ThreadSanitizer as well (preset tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/trace/trace.h"
#include "common/trace/trace_file_format.h"
#include "host/threads.h"
#include "platform/anchor.h"
#include "platform/pk_thread.h"
#include "platform/thread_manager.h"
#include "platform/thread_specific.h"
#include "support/temp_dir.h"

namespace {

constexpr int kThreads = 16;
constexpr uint64_t kRunMs = 2000;

// One instance on the test's stack serves all workers; it stays valid because the test waits for
// finished to reach kThreads before going on. endAt is set before the first thread is created and
// only read afterwards.
struct Shared {
  pkMutex* mutex;
  pkCond ready;
  long counter = 0;  // guarded by mutex
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<long> iterations{0};
  std::atomic<long> wakeups{0};
  uint64_t endAt = 0;
};

std::atomic<long> logLines{0};
int countLog(const char*) {
  logLines.fetch_add(1);
  return 0;
}

// Each pass locks twice, counts, traces and then plays one part on the condition by its own
// counter: passes 0, 8, 16 signal, passes 4, 12, 20 wait, and the others do neither.
unsigned worker(void* arg) {
  auto* s = static_cast<Shared*>(arg);
  s->started.fetch_add(1);
  long n = 0;
  while (host::monotonicMs() < s->endAt && !thrdMgrStopRequested()) {
    pkAcquireMutex(s->mutex);
    pkAcquireMutex(s->mutex);  // re-entered by its owner
    s->counter++;
    pkReleaseMutex(s->mutex);
    pkReleaseMutex(s->mutex);
    TRACE(TR_GENERAL, "worker iteration %ld\n", n);
    if (n % 16 == 0) trLogPrintf("stress", 1, TR_THREAD, "log line %ld\n", n);
    if (n % 8 == 0) {
      pkSignalCondition(&s->ready);
    } else if (n % 8 == 4) {
      pkAcquireMutexNoCount(s->ready.mutex);
      // A signal sent while nobody waited stays latched in this flag, so it is taken here instead
      // of waiting for another. The condition's own mutex covers both the check and the wait; a
      // wait that times out after 5 ms is not counted.
      if (s->ready.signalled) {
        s->ready.signalled = 0;
        s->wakeups.fetch_add(1);
      } else if (pkTimedWaitCondition(&s->ready, 5) == 0) {
        s->wakeups.fetch_add(1);
      }
      pkReleaseMutexNoCount(s->ready.mutex);
    }
    ++n;
  }
  s->iterations.fetch_add(n);
  s->finished.fetch_add(1);
  return 0;
}

TEST(TraceLockStressTest, SixteenThreadsTraceAndLock) {
  psThreadInit(1);
  ASSERT_EQ(0, pkTSD_Init());
  qeltest::TempDir dir;
  trTerm();
  trInit(0, psThreadSelf(), trThreadTag);
  logLines = 0;
  trSetErrorLogWriter(countLog);
  // Shrinks the unit in which the maximum is given to 16 KB, so a maximum of 4 means 4 * 16 * 1024
  // = 65536 bytes.
  trSetMegabyteForTest(16 * 1024);
  trSetMax(4);  // 64 KB: wraps many times
  ASSERT_EQ(0, trSetFlagString("GENERAL TID PID", 1));
  const std::string name = dir.file("stress.out");
  ASSERT_EQ(0, trOpen(name.c_str(), 0));

  thrdCleanupFn table[THRDMGR_KEYS] = {};
  thrdMgrSetCreateDelayMs(0);
  thrdMgr* mgr = thrdMgrCreate(table);
  ASSERT_NE(nullptr, mgr);
  DccAnchor anchor;
  anchor.setData(DCC_ANCHOR_THREAD_MANAGER, mgr);
  dccAnchorSet(&anchor);

  Shared s;
  s.mutex = pkCreateMutex();
  ASSERT_NE(nullptr, s.mutex);
  ASSERT_EQ(0, pkInitCondition(&s.ready));
  // Must precede the creation loop, because a worker compares the clock with it straight away.
  s.endAt = host::monotonicMs() + kRunMs;
  for (int i = 0; i < kThreads; ++i)
    ASSERT_EQ(0, mgr->create(mgr, worker, &s, 0, u"B/A Txn Producer", 0));
  for (int i = 0; i < 10000 && s.finished.load() < kThreads; ++i) host::sleepMs(1);
  ASSERT_EQ(kThreads, s.finished.load());

  // The order matters: the other threads go first, then this thread's own values, then the keys.
  // The anchor is cleared before the manager it points to is destroyed.
  mgr->terminateOthers(mgr);
  pkTSD_CallCleanUps();
  if (pkTSD_AnyThread()) host::sleepMs(100);
  pkTSD_FinalClean();
  dccAnchorSet(nullptr);
  thrdMgrDestroy(mgr);
  thrdMgrSetCreateDelayMs(50);

  pkAcquireMutex(s.mutex);
  // Each pass adds exactly one under the mutex, so a lost update would leave counter below the sum
  // of the passes.
  EXPECT_EQ(s.iterations.load(), s.counter);
  pkReleaseMutex(s.mutex);
  EXPECT_GT(s.iterations.load(), kThreads);
  EXPECT_GT(logLines.load(), 0);
  EXPECT_GT(s.wakeups.load(), 0);
  pkDestroyCondition(&s.ready);
  pkDestroyMutex(s.mutex);

  // The file stayed consistent: the stored offset points at the end marker.
  const std::string f = dir.read("stress.out");
  // The header keeps the next write position as decimal text in the 12 characters from offset 12.
  // The 14-character end marker must stand exactly there, even after wrapping.
  const uint32_t next = static_cast<uint32_t>(std::stoul(f.substr(12, 12)));
  ASSERT_LT(next, f.size());
  EXPECT_EQ(std::string(kTrEndOfData), f.substr(next, 14));
  EXPECT_NE(std::string::npos, f.find("B/A Txn Producer thread"));  // a 16-character name in a banner
  EXPECT_LE(f.size(), 64u * 1024 + 16);

  trClose(1);
  trTerm();
  trSetErrorLogWriter(nullptr);
  trSetMegabyteForTest(0);
}

TEST(TraceLockStressTest, CloseAndReopenWhileOthersTrace) {
  psThreadInit(1);
  qeltest::TempDir dir;
  trTerm();
  trInit(0, psThreadSelf(), nullptr);
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  const std::string name = dir.file("reopen.out");
  ASSERT_EQ(0, trOpen(name.c_str(), 0));
  std::atomic<bool> stop{false};
  std::atomic<long> lines{0};
  std::vector<std::thread> tracers;
  for (int i = 0; i < 4; ++i)
    tracers.emplace_back([&] {
      // Counts trace calls, not lines that reached the file, since a call may fall between a close
      // and the reopen.
      while (!stop) {
        TRACE(TR_GENERAL, "tracing across a reopen\n");
        lines.fetch_add(1);
      }
    });
  for (int i = 0; i < 50; ++i) {
    trClose(0);
    ASSERT_EQ(0, trOpen(name.c_str(), 0));
    host::sleepMs(2);
  }
  stop = true;
  // The tracers are joined before the last close, so none of them traces into a facility that is
  // being shut down.
  for (std::thread& t : tracers) t.join();
  trClose(1);
  trTerm();
  EXPECT_GT(lines.load(), 0);
  EXPECT_NE(std::string::npos, dir.read("reopen.out").find("tracing across a reopen\n"));
}

}  // namespace
