/*
 * Checks the host layer's events, mutexes, threads and ids against real threads and a real forked
 * child. The first three tests make a handle, use it from the test thread and from a second
 * thread, and close it once that second thread has finished with it. The fork test compares the
 * ids with what the kernel reports, in the child and again in the parent.
 */
#include "host/threads.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

TEST(HostThreadsTest, EventIsAutoResetAndKeepsAPendingSet) {
  int err = 0;
  host::EventHandle* e = host::eventCreate(&err);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(host::WaitResult::kTimeout, host::eventWait(e, 10));
  host::eventSet(e);
  host::eventSet(e);  // two sets before a wait count once
  // The first wait uses up the pending set, so the second has nothing left and runs out its 10 ms.
  EXPECT_EQ(host::WaitResult::kOk, host::eventWait(e, 10));
  EXPECT_EQ(host::WaitResult::kTimeout, host::eventWait(e, 10));
  std::thread t([e] {
    host::sleepMs(10);
    host::eventSet(e);
  });
  EXPECT_EQ(host::WaitResult::kOk, host::eventWait(e, host::kInfinite));
  // Joined first, so the other thread has left eventSet before the handle is destroyed.
  t.join();
  host::eventDestroy(e);
}

TEST(HostThreadsTest, RecursiveMutexAndTimedLock) {
  int err = 0;
  host::MutexHandle* m = host::mutexCreate(&err);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(host::WaitResult::kOk, host::mutexLock(m, host::kInfinite, &err));
  EXPECT_EQ(host::WaitResult::kOk, host::mutexLock(m, 0, &err));  // re-entered
  host::WaitResult other = host::WaitResult::kOk;
  // It takes a second thread to see the timeout, as the owner would just re-enter. The immediate
  // join also means other is written before it is read.
  std::thread([&] { other = host::mutexLock(m, 20, &err); }).join();
  EXPECT_EQ(host::WaitResult::kTimeout, other);
  std::thread([&] { other = host::mutexTryLock(m, &err); }).join();
  EXPECT_EQ(host::WaitResult::kBusy, other);
  // The mutex was locked twice above, so it takes two unlocks to release it before the destroy.
  EXPECT_EQ(0, host::mutexUnlock(m));
  EXPECT_EQ(0, host::mutexUnlock(m));
  EXPECT_EQ(0, host::mutexDestroy(m));
}

unsigned stopWhenAsked(void* arg) {
  auto* saw = static_cast<std::atomic<uint32_t>*>(arg);
  saw->store(host::currentThreadId());
  while (!host::threadStopRequested()) host::sleepMs(1);
  return 3;
}

TEST(HostThreadsTest, ThreadIdHandleAndStopRequest) {
  std::atomic<uint32_t> saw{0};
  uint32_t tid = 0;
  host::ThreadHandle* h = nullptr;
  ASSERT_EQ(0, host::threadCreate(stopWhenAsked, &saw, 256 * 1024, &tid, &h));
  EXPECT_NE(0u, tid);
  EXPECT_NE(host::currentThreadId(), tid);
  EXPECT_TRUE(host::threadIsRunning(h));
  EXPECT_FALSE(host::threadStopRequested());  // not asked of this thread
  host::threadRequestStop(h);
  // Bounded to 2000 rounds of 1 ms, so a thread that ignores the request fails the next check
  // instead of hanging the test.
  for (int i = 0; i < 2000 && host::threadIsRunning(h); ++i) host::sleepMs(1);
  EXPECT_FALSE(host::threadIsRunning(h));
  EXPECT_EQ(tid, saw.load());
  host::threadCloseHandle(h);
}

// The ids are kept once read: a child made by fork must not go on with
// its parent's (locks and pipe names are keyed by them).
TEST(HostThreadsTest, ChildOfForkHasItsOwnIds) {
  const uint32_t pid = host::currentProcessId();
  const uint32_t tid = host::currentThreadId();
  EXPECT_EQ(static_cast<uint32_t>(getpid()), pid);
  EXPECT_EQ(static_cast<uint32_t>(syscall(SYS_gettid)), tid);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool own = host::currentProcessId() == static_cast<uint32_t>(getpid()) &&
                     host::currentThreadId() == static_cast<uint32_t>(syscall(SYS_gettid)) &&
                     host::currentProcessId() != pid && host::currentThreadId() != tid;
    // The verdict travels as the exit code because an assertion failing in the child would not be
    // seen by the parent. _exit skips the exit handlers and buffers copied from the parent.
    _exit(own ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(pid, host::currentProcessId());
}

}  // namespace
