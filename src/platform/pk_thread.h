// Portable locks (source "pkthread"): the recursive pkMutex and pkCond, a
// latched signalled flag with its own pkMutex and a psCond.
//
// Both inherit the locking switch of ps_thread.h: created while locking is
// off they never lock. Failures are logged through trLogPrintfW (GENERAL).
//
// Condition protocol:
//   pkAcquireMutexNoCount(c.mutex); c.signalled = 0;
//   pkWaitCondition(&c);            // returns once signalled is 1
//   ... examine shared state ...;   pkReleaseMutexNoCount(c.mutex);
// A signal given before the wait is not lost (the flag stays 1 until a
// waiter clears it); one signal wakes one waiter.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ps_thread.h"

struct pkMutex {
  psMutex mutex;
  std::atomic<uint32_t> owner;  // thread id, 0 = not owned; written by the holder
  int32_t count;            // recursion count
};

struct pkCond {
  volatile int signalled;
  pkMutex* mutex;
  psCond cond;
};

// Clears the block; returns it.
psThreadParms* pkThreadParmsInit(psThreadParms* parms);

// A new pkMutex (owner 0, count 0), or null (logged).
pkMutex* pkCreateMutex();
// Recursive lock: the owner raises the count; another thread waits without
// limit. 0 or the failure (logged "Acquire Mutex failed.").
int pkAcquireMutex(pkMutex* m);
// Takes the mutex once, whatever the count. -1 for null.
int pkAcquireMutexNoCount(pkMutex* m);
// The owner raises the count (0); else 0 taken, 932 busy, -1 failure.
int pkTryAcquireMutex(pkMutex* m);
// Ignored (0) unless the caller owns it. Lowers the count and releases at 0.
int pkReleaseMutex(pkMutex* m);
// Ignored (0) unless the caller owns it. Releases whatever the count.
int pkReleaseMutexNoCount(pkMutex* m);
// 1 when the caller owns it.
int pkMutexHeldByMe(pkMutex* m);
// Destroys and frees (null: 0). Answers the destroy result.
int pkDestroyMutex(pkMutex* m);

// 0; 1 when the psCond, -1 when the pkMutex cannot be made.
int pkInitCondition(pkCond* c);
int pkDestroyCondition(pkCond* c);
// Sets the flag under the condition's mutex and signals one waiter.
int pkSignalCondition(pkCond* c);
// The caller must own c->mutex (else -1, logged). Waits while the flag is 0.
int pkWaitCondition(pkCond* c);
// One timed wait (the flag not tested): 0, 964 time-out, -1. The caller
// owns the mutex again afterwards.
int pkTimedWaitCondition(pkCond* c, uint32_t milliseconds);
