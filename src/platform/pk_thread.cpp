// pkthread: recursive mutex and latched condition over psthread.
#include "platform/pk_thread.h"

#include <cstring>
#include <new>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"

namespace {

const char kSrc[] = "pkthread";

// Compared with a mutex's owner field, where 0 stands for no owner.
uint32_t self() { return psThreadSelf(); }

}  // namespace

psThreadParms* pkThreadParmsInit(psThreadParms* parms) {
  if (parms != nullptr) std::memset(parms, 0, sizeof *parms);
  return parms;
}

// The caller gets a fully initialised mutex or null; a failed psMutexInit gives the block back
// first.
pkMutex* pkCreateMutex() {
  void* block = memCalloc(1, sizeof(pkMutex), kSrc, __LINE__);
  if (block == nullptr) {
    trLogPrintfW(kSrc, __LINE__, TR_GENERAL, u"Create Mutex failed: %d.\n", RC_NO_MEMORY);
    return nullptr;
  }
  auto* m = new (block) pkMutex{};
  int rc = psMutexInit(&m->mutex, 0, nullptr);
  if (rc != 0) {
    trLogPrintfW(kSrc, __LINE__, TR_GENERAL, u"Create Mutex failed: %d.\n", rc);
    memFree(m, kSrc, __LINE__);
    return nullptr;
  }
  return m;
}

int pkAcquireMutex(pkMutex* m) {
  if (m == nullptr) {
    trLogPrintfW(kSrc, __LINE__, TR_GENERAL, u"Acquire Mutex failed.\n");
    return -1;
  }
  const uint32_t me = self();
  // Readable without the lock: a thread stores just its own id, so a match means it already holds
  // the mutex. A second acquire raises count from 1 to 2 and then needs two releases.
  if (m->owner == me) {
    m->count++;
    return 0;
  }
  int rc = psMutexLock(&m->mutex, 0);
  if (rc != 0) {
    trLogPrintfW(kSrc, __LINE__, TR_GENERAL, u"Acquire Mutex failed.\n");
    return rc;
  }
  m->count = 1;
  m->owner = me;
  return 0;
}

// Takes the lock with no recursion check and leaves count alone, so the calling thread must not
// hold it already. Pair it with pkReleaseMutexNoCount.
int pkAcquireMutexNoCount(pkMutex* m) {
  if (m == nullptr) return -1;
  int rc = psMutexLock(&m->mutex, 0);
  if (rc != 0) {
    trLogPrintfW(kSrc, __LINE__, TR_GENERAL, u"Acquire Mutex failed: invalid mutex.\n");
    return rc;
  }
  m->owner = self();
  return 0;
}

int pkTryAcquireMutex(pkMutex* m) {
  if (m == nullptr) return -1;
  const uint32_t me = self();
  if (m->owner == me) {
    m->count++;
    return 0;
  }
  int rc = psMutexTryLock(&m->mutex);
  if (rc == 0) {
    m->count = 1;
    m->owner = me;
  } else if (rc != RC_LOCK_BUSY) {
    trLogPrintfW(kSrc, __LINE__, TR_GENERAL, u"Try Mutex failed: .\n");
  }
  return rc;
}

static int releaseUnderlying(pkMutex* m) {
  // Cleared while the lock is still held; after the unlock, this store could wipe out the id of
  // the next owner.
  m->owner = 0;
  int rc = psMutexUnlock(&m->mutex);
  if (rc != 0) trLogPrintfW(kSrc, __LINE__, TR_GENERAL, u"Release Mutex failed: %d.\n", rc);
  return rc;
}

int pkReleaseMutex(pkMutex* m) {
  // Releasing a null mutex, or one this thread doesn't hold, does nothing and answers 0.
  if (m == nullptr || m->owner != self()) return 0;
  // With count at 2 the first release leaves 1 and keeps the lock; the second reaches 0 and
  // unlocks.
  if (--m->count > 0) return 0;
  m->count = 0;
  return releaseUnderlying(m);
}

int pkReleaseMutexNoCount(pkMutex* m) {
  if (m == nullptr || m->owner != self()) return 0;
  return releaseUnderlying(m);
}

int pkMutexHeldByMe(pkMutex* m) {
  if (m == nullptr) return 0;
  // Read once, so the test and the trace speak of the same owner even if it changes meanwhile.
  const uint32_t owner = m->owner.load();
  if (owner == self()) return 1;
  if (TR_ON(TR_THREAD)) {
    if (owner == 0) {
      trPrintf(kSrc, __LINE__, "Mutex held by no thread.\n");
    } else {
      trPrintf(kSrc, __LINE__, "Mutex held by thread %d (%x)\n", static_cast<int>(owner), owner);
    }
  }
  return 0;
}

int pkDestroyMutex(pkMutex* m) {
  if (m == nullptr) return 0;
  int rc = psMutexDestroy(&m->mutex);
  if (rc != 0) trLogPrintfW(kSrc, __LINE__, TR_GENERAL, u"Destroy Mutex failed: %d.\n", rc);
  // The memory goes even when psMutexDestroy fails, so the pointer is dead whatever rc says.
  memFree(m, kSrc, __LINE__);
  return rc;
}

// A failure of psCondInit answers 1; a null argument or a failed mutex answers -1, the latter
// after undoing the condition.
int pkInitCondition(pkCond* c) {
  if (c == nullptr) return -1;
  c->signalled = 0;
  c->mutex = nullptr;
  c->cond = psCond{};
  if (psCondInit(&c->cond) != 0) return 1;
  c->mutex = pkCreateMutex();
  if (c->mutex == nullptr) {
    psCondDestroy(&c->cond);
    return -1;
  }
  return 0;
}

int pkDestroyCondition(pkCond* c) {
  if (c == nullptr) return 0;
  int rc = pkDestroyMutex(c->mutex);
  c->mutex = nullptr;
  // The codes are combined bit by bit, so non-zero tells that a step failed, not which one.
  rc |= psCondDestroy(&c->cond);
  return rc;
}

int pkSignalCondition(pkCond* c) {
  if (c == nullptr) return -1;
  int rc = pkAcquireMutexNoCount(c->mutex);
  if (rc != 0) return rc;
  // Set under the mutex, so a waiter can't miss it between testing the flag and going to sleep.
  // The flag stays set, and a later pkWaitCondition returns at once.
  c->signalled = 1;
  rc = psCondSignal(&c->cond);
  pkReleaseMutexNoCount(c->mutex);
  return rc;
}

static bool ownsConditionMutex(pkCond* c) {
  // With locking off nobody owns anything; the flag alone decides.
  if (psLockingInert()) return true;
  if (c->mutex != nullptr && c->mutex->owner == self()) return true;
  trLogPrintfW(kSrc, __LINE__, TR_GENERAL, u"Mutex not held on condition wait.\n");
  return false;
}

int pkWaitCondition(pkCond* c) {
  if (c == nullptr || !ownsConditionMutex(c)) return -1;
  int rc = 0;
  // The loop absorbs wake-ups that come without a signal; an error from the wait ends it too.
  while (c->signalled == 0 && rc == 0) {
    c->mutex->owner.store(0);  // the wait releases the mutex
    rc = psCondWait(&c->cond, &c->mutex->mutex);
    // The wait returns with the mutex locked again, so ownership is put back; count is untouched
    // throughout.
    c->mutex->owner.store(self());
  }
  return rc;
}

int pkTimedWaitCondition(pkCond* c, uint32_t milliseconds) {
  if (c == nullptr || !ownsConditionMutex(c)) return -1;
  c->mutex->owner.store(0);
  // Waits once, without a loop, and hands back the rc of that wait.
  int rc = psCondTimedWait(&c->cond, &c->mutex->mutex, milliseconds);
  c->mutex->owner.store(self());
  return rc;
}
