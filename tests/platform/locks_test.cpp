/*
 * Tests mutexes, condition variables, thread creation and the console shutdown event. The locking
 * switch set by psThreadInit decides whether a lock made afterwards acts at all, so the first
 * tests turn it off themselves while the fixture turns it on for the rest. Ownership is mostly
 * tested from a second thread, because an owner may enter its own lock again and would not see it
 * as busy.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/util/rc.h"
#include "host/named_objects.h"
#include "host/threads.h"
#include "platform/pk_thread.h"
#include "platform/ps_thread.h"

namespace {

class LocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Besides turning locking on, this makes the test's thread the main thread.
    psThreadInit(1);
    // Timed locks count in slices; short ones keep the time-out tests quick.
    psSetLockSliceMs(50);
  }
  void TearDown() override { psSetLockSliceMs(1000); }
};

// A plain TEST, since the fixture would turn the switch on before the lock is made.
TEST(LockingSwitchTest, LocksAreInertBeforeTheSwitch) {
  psThreadInit(0);
  psMutex m;
  EXPECT_EQ(0, psMutexInit(&m, 0, nullptr));
  // The null handle marks a lock that does nothing.
  EXPECT_EQ(nullptr, m.handle);
  EXPECT_EQ(0, psMutexLock(&m, 0));
  std::atomic<int> other{-1};
  std::thread([&] { other = psMutexTryLock(&m); }).join();
  EXPECT_EQ(0, other.load());  // nothing is held
  EXPECT_EQ(0, psMutexUnlock(&m));
  // A second unlock succeeds too, because no ownership is kept.
  EXPECT_EQ(0, psMutexUnlock(&m));
  EXPECT_EQ(1, psIsMainThread());
  std::thread([&] { other = psIsMainThread(); }).join();
  // With the switch off there is no recorded main thread, so any thread passes as it.
  EXPECT_EQ(1, other.load());

  // A lock made before the switch never acts, even after it is on.
  psThreadInit(1);
  EXPECT_EQ(0, psMutexLock(&m, 0));
  std::thread([&] { other = psMutexTryLock(&m); }).join();
  EXPECT_EQ(0, other.load());
  EXPECT_EQ(0, psMutexDestroy(&m));

  // pkMutex inherits the switch.
  psThreadInit(0);
  pkMutex* pk = pkCreateMutex();
  ASSERT_NE(nullptr, pk);
  psThreadInit(1);
  EXPECT_EQ(0, pkAcquireMutex(pk));
  std::thread([&] { other = pkTryAcquireMutex(pk); }).join();
  EXPECT_EQ(0, other.load());
  pkDestroyMutex(pk);
}

TEST(LockingSwitchTest, ConditionWaitStillBlocksWithLocksInert) {
  psThreadInit(0);
  psCond c;
  ASSERT_EQ(0, psCondInit(&c));
  psMutex m;
  psMutexInit(&m, 0, nullptr);
  // Only the mutex is inert: the condition itself still waits out the 30 ms.
  EXPECT_EQ(RC_LOCK_TIMEOUT, psCondTimedWait(&c, &m, 30));
  psCondSignal(&c);
  EXPECT_EQ(0, psCondWait(&c, &m));
  psCondDestroy(&c);
  // Leaves the switch on, as the fixture would.
  psThreadInit(1);
}

TEST_F(LocksTest, MainThreadIsTheOneThatTurnedLockingOn) {
  EXPECT_EQ(psThreadSelf(), psGetMainThreadId());
  EXPECT_EQ(1, psIsMainThread());
  int other = -1;
  std::thread([&] { other = psIsMainThread(); }).join();
  EXPECT_EQ(0, other);
}

TEST_F(LocksTest, TryLockAndTimedLockAgainstAnotherHolder) {
  psMutex m;
  ASSERT_EQ(0, psMutexInit(&m, 0, nullptr));
  ASSERT_NE(nullptr, m.handle);
  // Atomic flags carry the handshake, so that it does not depend on the locks being tested.
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    psMutexLock(&m, 1);
    held = true;
    while (!release) host::sleepMs(1);
    psMutexUnlock(&m);
  });
  while (!held) host::sleepMs(1);
  EXPECT_EQ(RC_LOCK_BUSY, psMutexTryLock(&m));
  const uint64_t t0 = host::monotonicMs();
  EXPECT_EQ(RC_LOCK_TIMEOUT, psMutexLock(&m, 2));  // two slices
  // Two slices of 50 ms make 100 ms; the limit of 90 leaves room for timer rounding.
  EXPECT_GE(host::monotonicMs() - t0, 90u);
  EXPECT_EQ(RC_LOCK_TIMEOUT, psMutexLockTimed(&m, 0));  // 0 counts as 1
  release = true;
  holder.join();
  EXPECT_EQ(0, psMutexLock(&m, 2));
  EXPECT_EQ(0, psMutexUnlock(&m));
#ifndef __SANITIZE_THREAD__  // the sanitizer objects to the wrong unlock itself
  EXPECT_EQ(-1, psMutexUnlock(&m));  // not held any more
#endif
  EXPECT_EQ(0, psMutexDestroy(&m));
}

// The thread sanitizer does not follow the ownership that an abandoned
// mutex hands over.
#ifndef __SANITIZE_THREAD__
TEST_F(LocksTest, AbandonedMutexIsReportedAndLeftFree) {
  psMutex m;
  ASSERT_EQ(0, psMutexInit(&m, 0, nullptr));
  std::thread([&] { psMutexLock(&m, 0); }).join();  // ends holding it
  // The thread ended while holding the mutex. The caller gets -1 and does not become the owner.
  EXPECT_EQ(-1, psMutexLockWait(&m));
  int other = -1;
  std::thread([&] {
    other = psMutexTryLock(&m);
    if (other == 0) psMutexUnlock(&m);
  }).join();
  EXPECT_EQ(0, other);  // the caller told -1 holds nothing

  std::thread([&] { psMutexLock(&m, 0); }).join();
  EXPECT_EQ(0, psMutexLockTimed(&m, 3));  // retried, now held exactly once
  EXPECT_EQ(0, psMutexUnlock(&m));
  // The second unlock fails, which shows that the retry did not leave the mutex held twice.
  EXPECT_EQ(-1, psMutexUnlock(&m));
  EXPECT_EQ(0, psMutexDestroy(&m));
}
#endif

TEST_F(LocksTest, NamedMutexIsSharedByName) {
  // The process id in the prefix keeps test runs going on at the same time from sharing the mutex.
  host::setObjectNamespace("qeltest_locks_" + std::to_string(host::currentProcessId()) + "_");
  psMutex a, b;
  ASSERT_EQ(0, psMutexInit(&a, 0, "QelTestMutex"));
  ASSERT_EQ(0, psMutexInit(&b, 0, "QelTestMutex"));
  ASSERT_EQ(0, psMutexLock(&a, 0));
  ASSERT_EQ(0, psMutexLock(&a, 0));  // re-entered by its owner
  int other = -1;
  // The second thread goes through b, so a busy answer shows that both objects stand for one
  // mutex.
  std::thread([&] { other = psMutexTryLock(&b); }).join();
  EXPECT_EQ(RC_LOCK_BUSY, other);
  EXPECT_EQ(0, psMutexUnlock(&a));
  std::thread([&] { other = psMutexTryLock(&b); }).join();
  EXPECT_EQ(RC_LOCK_BUSY, other);  // still held once
  EXPECT_EQ(0, psMutexUnlock(&a));
  std::thread([&] {
    other = psMutexTryLock(&b);
    if (other == 0) psMutexUnlock(&b);
  }).join();
  EXPECT_EQ(0, other);
  // b only opened the name that a created, so it goes first.
  EXPECT_EQ(0, psMutexDestroy(&b));
  EXPECT_EQ(0, psMutexDestroy(&a));  // the creator removes the name
  host::setObjectNamespace("");
}

TEST_F(LocksTest, SignalBeforeWaitIsNotLost) {
  psCond c;
  ASSERT_EQ(0, psCondInit(&c));
  psMutex m;
  psMutexInit(&m, 0, nullptr);
  psCondSignal(&c);
  psMutexLock(&m, 0);
  EXPECT_EQ(0, psCondTimedWait(&c, &m, 1000));
  // One signal releases one wait only.
  EXPECT_EQ(RC_LOCK_TIMEOUT, psCondTimedWait(&c, &m, 20));
  EXPECT_EQ(0, psMutexUnlock(&m));  // held again after the time-out
  psMutexDestroy(&m);
  psCondDestroy(&c);
}

TEST_F(LocksTest, RecursivePkMutexNestsForItsOwnerOnly) {
  pkMutex* m = pkCreateMutex();
  ASSERT_NE(nullptr, m);
  ASSERT_EQ(0, pkAcquireMutex(m));
  ASSERT_EQ(0, pkAcquireMutex(m));
  EXPECT_EQ(0, pkTryAcquireMutex(m));
  // A successful try counts as an acquisition, so three releases are needed.
  EXPECT_EQ(3, m->count);
  EXPECT_EQ(1, pkMutexHeldByMe(m));
  int other = -1;
  // Releases even after a failed try; as the check just below shows, a release by a thread that is
  // not the owner has no effect.
  auto tryOther = [&] {
    std::thread([&] {
      other = pkTryAcquireMutex(m);
      pkReleaseMutex(m);
    }).join();
  };
  std::thread([&] { pkReleaseMutex(m); }).join();  // a stranger's release changes nothing
  EXPECT_EQ(3, m->count);
  pkReleaseMutex(m);
  pkReleaseMutex(m);
  tryOther();
  // Two of the three acquisitions are released, so the owner still holds it once.
  EXPECT_EQ(RC_LOCK_BUSY, other);
  pkReleaseMutex(m);
  EXPECT_EQ(0, pkMutexHeldByMe(m));
  tryOther();
  EXPECT_EQ(0, other);
  // The non-counting pair drops the mutex whatever the count.
  pkAcquireMutex(m);
  pkAcquireMutex(m);
  // The count is 2 here, yet one call frees the mutex for the other thread.
  pkReleaseMutexNoCount(m);
  tryOther();
  EXPECT_EQ(0, other);
  EXPECT_EQ(0, pkDestroyMutex(m));
  EXPECT_EQ(0, pkDestroyMutex(nullptr));
}

TEST_F(LocksTest, PkConditionLatchesTheSignal) {
  pkCond c;
  ASSERT_EQ(0, pkInitCondition(&c));
  // Both waits demand that the caller already holds the condition's mutex, and refuse at once
  // otherwise.
  EXPECT_EQ(-1, pkWaitCondition(&c));  // mutex not held
  EXPECT_EQ(-1, pkTimedWaitCondition(&c, 1));

  // Signalled before the waiter comes: a waiter that keeps the flag returns.
  pkSignalCondition(&c);
  pkAcquireMutexNoCount(c.mutex);
  EXPECT_EQ(0, pkWaitCondition(&c));
  // One that clears it waits for the next signal.
  c.signalled = 0;
  std::thread signaller([&] {
    host::sleepMs(20);
    pkSignalCondition(&c);
  });
  // The wait must give up the mutex while it blocks, or the signaller could never set the flag.
  EXPECT_EQ(0, pkWaitCondition(&c));
  // The wait leaves the flag set, so the waiter has to clear it before it waits again.
  EXPECT_EQ(1, c.signalled);
  EXPECT_EQ(1, pkMutexHeldByMe(c.mutex));
  signaller.join();
  c.signalled = 0;
  EXPECT_EQ(RC_LOCK_TIMEOUT, pkTimedWaitCondition(&c, 20));
  // The mutex is held again after a time-out too, so the caller releases it on either outcome.
  EXPECT_EQ(1, pkMutexHeldByMe(c.mutex));
  pkReleaseMutexNoCount(c.mutex);
  EXPECT_EQ(0, pkDestroyCondition(&c));
}

TEST_F(LocksTest, ThreadCreationStoresIdAndHandle) {
  EXPECT_EQ(RC_INVALID_PARM, psThreadCreate(nullptr));
  psThreadParms parms;
  pkThreadParmsInit(&parms);
  uint32_t tid = 0;
  psThreadHandle h = nullptr;
  // Static, because the routine is a plain function pointer and its lambda can capture nothing.
  static std::atomic<uint32_t> seen{0};
  parms.threadId = &tid;
  parms.handle = &h;
  parms.routine = [](void*) -> unsigned {
    seen = psThreadSelf();
    return 0;
  };
  ASSERT_EQ(0, psThreadCreate(&parms));
  ASSERT_NE(nullptr, h);
  while (host::threadIsRunning(h)) host::sleepMs(1);
  EXPECT_EQ(tid, seen.load());
  EXPECT_NE(psThreadSelf(), tid);
  // The handle belongs to the caller and stays valid after the thread ends, until it is closed
  // here.
  psThreadCloseHandle(h);
}

TEST_F(LocksTest, ConsoleEventsSetTheShutdownEvent) {
  ASSERT_EQ(0, psInitConsoleHandler());
  std::atomic<int> rc{-1};
  std::thread waiter([&] { rc = psWaitForShutdown(); });
  EXPECT_EQ(1, ConsoleEventHandler(5));  // logoff: the process goes on
  // Gives the waiter time to return if the logoff event had wrongly ended its wait.
  host::sleepMs(20);
  EXPECT_EQ(-1, rc.load());
  EXPECT_EQ(1, ConsoleEventHandler(2));  // close
  waiter.join();
  EXPECT_EQ(0, rc.load());
  host::raiseConsoleEvent(0);  // Ctrl-C too goes through the shutdown event
  // Runs on the test's own thread, so it would block if the event were not set.
  EXPECT_EQ(0, psWaitForShutdown());
}

}  // namespace
