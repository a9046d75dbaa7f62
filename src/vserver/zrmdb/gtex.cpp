/*
 * Hands out named lock objects from one process-wide list and runs each hold of the system mutex
 * on a thread of its own. Lock starts that thread, which takes the global mutex, leaves its code
 * in lockResult_ and signals lockCond_. It then waits on unlockCond_ until releaseHold, called by
 * the last Unlock or by DestroyGtex, tells it to let go; it leaves a second code in unlockResult_
 * and signals exitCond_. The registry mutex guards the list and the reference counts, while outer_
 * is held wherever lockCount_ changes.
 */
#include "vserver/zrmdb/gtex.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "platform/anchor.h"
#include "platform/pk_thread.h"
#include "platform/thread_manager.h"

namespace {

// The registry: every gtex of the process, found by name (case-sensitive).
// Its lock is a plain mutex of the module: it must act before the first
// CreateGtex has made anything.
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
// Built at its first call, so it does not depend on the order in which modules initialise their
// statics. Callers hold registryMutex() for as long as they use the reference.
std::vector<gtex*>& registry() {
  static std::vector<gtex*> list;
  return list;
}

bool sameName(const qsChar* a, const qsChar* b) {
  return std::u16string_view(a) == std::u16string_view(b);
}

unsigned tid() { return psThreadSelf(); }

#define GT_TRACE(...) TRACE(TR_ZRMDB, __VA_ARGS__)
#define GT_LOG(...) TRLOG(TR_ZRMDB, __VA_ARGS__)

// The helper thread: through the process's thread manager when there is
// one, else a plain platform thread.
int startThread(psThreadRoutine routine, void* arg) {
  DccAnchor* a = dccAnchorGet();
  auto* mgr = a != nullptr ? static_cast<thrdMgr*>(a->getData(DCC_ANCHOR_THREAD_MANAGER)) : nullptr;
  if (mgr != nullptr) return mgr->create(mgr, routine, arg, 0, u"gtexThread", 0);
  psThreadParms parms;
  pkThreadParmsInit(&parms);
  // This id is dropped on return; the helper thread writes its own id into threadId_.
  uint32_t id = 0;
  parms.threadId = &id;
  parms.routine = routine;
  parms.argument = arg;
  return psThreadCreate(&parms);
}

}  // namespace

// Stores the name in both encodings and makes the eight primitives. A failure does not stop the
// sequence; the flags tell tearDown which ones exist.
int gtex::setUp(const qsChar* name) {
  size_t n = std::u16string_view(name).size();
  // Leaves room for the terminator: a name of 200 characters keeps its first 164, and name_ has
  // 165 places.
  if (n > static_cast<size_t>(kNameChars)) n = kNameChars;
  std::memcpy(name_, name, n * sizeof(qsChar));
  name_[n] = 0;
  std::string mb = host::toUtf8(std::u16string_view(name_, n));
  // Cannot cut the text: one UTF-16 unit takes at most 3 bytes in UTF-8, so 164 of them need at
  // most 492 of the 657 bytes.
  std::snprintf(nameMb_, sizeof nameMb_, "%s", mb.c_str());
  int result = 0;
  // With several failures the code of the last one is returned; a later success does not reset it.
  auto made = [&](int rc, int* flag, const char* what) {
    if (rc == 0) {
      *flag = 1;
      return;
    }
    GT_LOG("gtex mutex [%s] failed to create %s rc = %d\n", nameMb_, what, rc);
    result = rc;
  };
  made(psMutexInit(&outer_, 0, nullptr), &bOuter_, "outer mutex");
  // Of the eight, this one is given the name, in its UTF-8 form; the others serve just the threads
  // of this process.
  made(psMutexInitGlobal(&global_, nameMb_), &bGlobal_, "global named mutex");
  made(psCondInit(&lockCond_), &bLockCond_, "lock condition variable");
  made(psMutexInit(&lockCondMutex_, 0, nullptr), &bLockCondMutex_, "lock condition mutex");
  made(psCondInit(&unlockCond_), &bUnlockCond_, "unlock condition variable");
  made(psMutexInit(&unlockCondMutex_, 0, nullptr), &bUnlockCondMutex_, "unlock condition mutex");
  made(psCondInit(&exitCond_), &bExitCond_, "exit condition variable");
  made(psMutexInit(&exitCondMutex_, 0, nullptr), &bExitCondMutex_, "exit condition mutex");
  return result;
}

// Undoes setUp in reverse order, guided by the flags, so it also serves an object that was only
// partly made. Clearing the flags turns a second call into a no-op. No thread may still be using
// the primitives.
void gtex::tearDown() {
  if (bExitCondMutex_) psMutexDestroy(&exitCondMutex_);
  if (bExitCond_) psCondDestroy(&exitCond_);
  if (bUnlockCondMutex_) psMutexDestroy(&unlockCondMutex_);
  if (bUnlockCond_) psCondDestroy(&unlockCond_);
  if (bLockCondMutex_) psMutexDestroy(&lockCondMutex_);
  if (bLockCond_) psCondDestroy(&lockCond_);
  if (bGlobal_) psMutexDestroy(&global_);
  if (bOuter_) psMutexDestroy(&outer_);
  bExitCondMutex_ = bExitCond_ = bUnlockCondMutex_ = bUnlockCond_ = 0;
  bLockCondMutex_ = bLockCond_ = bGlobal_ = bOuter_ = 0;
}

int gtex::CreateGtex(gtex** out, const qsChar* name) {
  if (out == nullptr || name == nullptr) return RC_INVALID_PARM;
  *out = nullptr;
  // Held through both the search and the construction; otherwise two threads asking for the same
  // new name could each build an object for it.
  std::lock_guard<std::mutex> guard(registryMutex());
  std::vector<gtex*>& list = registry();
  for (gtex* g : list) {
    if (sameName(g->name_, name)) {
      ++g->refCount_;
      *out = g;
      GT_TRACE("gtexThread found match %s == %s using previously created object\n", g->nameMb_,
               host::toUtf8(std::u16string_view(name)).c_str());
      return 0;
    }
  }
  auto* g = new (std::nothrow) gtex();
  if (g == nullptr) return RC_NO_MEMORY;
  g->refCount_ = 1;
  int rc = g->setUp(name);
  if (rc == 0) {
    // Growing the vector can throw; the exception becomes a return code so that the new object is
    // still freed below.
    try {
      list.push_back(g);
    } catch (...) {
      rc = RC_NO_MEMORY;
    }
  }
  // On either failure the object is not in the list, so it can be freed without touching the
  // registry.
  if (rc != 0) {
    g->tearDown();
    delete g;
    return rc;
  }
  *out = g;
  return 0;
}

int gtex::DestroyGtex(gtex* g) {
  if (g == nullptr) return -1;
  std::lock_guard<std::mutex> guard(registryMutex());
  // After three CreateGtex calls of one name, the first two DestroyGtex calls just bring the count
  // to 2 and then 1; the third goes on to free the object.
  if (--g->refCount_ > 0) return 0;
  // A process that still holds the lock gives it up: the helper thread
  // must not outlive the object it waits in.
  if (g->lockCount_ > 0) {
    GT_LOG("gtex::DestroyGtex gtex [%s] still locked count=%d, releasing it\n", g->nameMb_,
           g->lockCount_);
    if (psMutexLock(&g->outer_, 0) == 0) {
      // However deep the count, there is a single helper thread behind it, so one releaseHold is
      // enough: a count of 3 goes straight to 0.
      g->lockCount_ = 0;
      g->releaseHold("gtex::DestroyGtex");
      psMutexUnlock(&g->outer_);
    }
  }
  std::vector<gtex*>& list = registry();
  auto it = std::find(list.begin(), list.end(), g);
  if (it == list.end()) {
    GT_LOG("gtex::DestroyGtex failed not deleting mutex %s it is not in the list or %p != %p\n",
           g->nameMb_, static_cast<void*>(g), static_cast<void*>(nullptr));
    return 0;
  }
  // Taken out of the list before it is freed, and under the registry lock, so CreateGtex cannot
  // find an object that is going away.
  list.erase(it);
  g->tearDown();
  delete g;
  return 0;
}

// Blocks, without a time-out, until the helper thread gives its exit signal. Failures here are
// logged and not returned; the callers judge the hold by lockResult_ or unlockResult_.
void gtex::waitForExit(const char* who) {
  GT_TRACE("%s gtex [%s] tid:%d waiting for thread %d to signal the exit condition.\n", who,
           nameMb_, tid(), threadId_);
  int rc = psMutexLock(&exitCondMutex_, 0);
  if (rc != 0) GT_LOG("%s gtex [%s] tid:%d failed to lock exit condition mutex rc=%d\n", who,
                      nameMb_, tid(), rc);
  rc = psCondWait(&exitCond_, &exitCondMutex_);
  if (rc != 0) GT_LOG("%s gtex [%s] tid:%d failure wait on exit condition returned error rc=%d\n",
                      who, nameMb_, tid(), rc);
  rc = psMutexUnlock(&exitCondMutex_);
  if (rc != 0) GT_LOG("%s gtex [%s] tid:%d failed to unlock exit condition mutex rc=%d\n", who,
                      nameMb_, tid(), rc);
  GT_TRACE("%s gtex [%s] tid:%d thread %d has signaled the exit condition.\n", who, nameMb_, tid(),
           threadId_);
}

// Carries one hold from start to end, so the same thread locks and unlocks the global mutex
// whichever threads call Lock and Unlock. The argument is the gtex, which must stay alive until
// the exit signal.
unsigned gtex::helperThread(void* arg) {
  auto* g = static_cast<gtex*>(arg);
  if (g == nullptr) {
    GT_LOG("gtexThread failure, thread started with NULL pointer\n");
    return 0;
  }
  g->threadId_ = tid();
  GT_TRACE("gtexThread gtex[%s] tid:%d about to wait %d seconds for global named mutex\n",
           g->nameMb_, tid(), g->timeout_);
  int rc = psMutexLock(&g->global_, g->timeout_);
  // Stored before the signal, because Lock reads it as soon as it wakes.
  g->lockResult_ = rc;
  if (rc != 0) {
    GT_TRACE("gtexThread gtex[%s] tid:%d failed to lock global mutex rc=%d\n", g->nameMb_, tid(),
             rc);
    // Without the mutex there is nothing to wait for or release; the thread goes straight to its
    // exit signal, for which Lock waits.
    psCondSignal(&g->lockCond_);
  } else {
    psCondSignal(&g->lockCond_);
    rc = psMutexLock(&g->unlockCondMutex_, 0);
    if (rc != 0) GT_LOG("gtexThread gtex[%s] tid:%d failed to lock unlock condition mutex rc=%d\n",
                        g->nameMb_, tid(), rc);
    rc = psCondWait(&g->unlockCond_, &g->unlockCondMutex_);
    if (rc != 0)
      GT_LOG("gtexThread gtex[%s] tid:%d failure, wait on unlock condition returned error rc=%d\n",
             g->nameMb_, tid(), rc);
    rc = psMutexUnlock(&g->unlockCondMutex_);
    if (rc != 0) GT_LOG("gtexThread gtex[%s] tid:%d failed to unlock condition mutex rc=%d\n",
                        g->nameMb_, tid(), rc);
    rc = psMutexUnlock(&g->global_);
    if (rc != 0) GT_LOG("gtexThread gtex[%s] tid:%d failed to unlock global named mutex rc=%d\n",
                        g->nameMb_, tid(), rc);
    // Holds the code of unlocking the global mutex alone; trouble with the unlock condition is
    // logged and does not reach releaseHold.
    g->unlockResult_ = rc;
  }
  // The exit signal is the thread's last touch of the object: the waiter
  // may free it at once.
  GT_TRACE("gtexThread gtex[%s] tid:%d exiting\n", g->nameMb_, tid());
  psCondSignal(&g->exitCond_);
  return 0;
}

// Keeps outer_ until the helper has reported, so another thread's Lock or Unlock waits out the
// whole attempt. The time-out applies to the global mutex and not to that wait: a Lock(5) arriving
// during a Lock(30) may take longer than 5 seconds.
int gtex::Lock(uint16_t timeoutSeconds) {
  if (timeoutSeconds < 2) return RC_INVALID_PARM;
  GT_TRACE("gtex::Lock gtex [%s] tid:%d about to wait for outer mutex\n", nameMb_, tid());
  int rc = psMutexLock(&outer_, 0);
  if (rc != 0) {
    GT_LOG("gtex::Lock gtex [%s] tid:%d failed lock outer mutex  rc = %d\n", nameMb_, tid(), rc);
    return rc;
  }
  if (lockCount_ < 0)
    GT_LOG("gtex::Lock gtex [%s] tid:%d failure, unexpected counter in Lock value %d\n", nameMb_,
           tid(), lockCount_);
  int result = 0;
  // The process holds the mutex already, so only the depth grows; no thread is started and the
  // time-out is not used.
  if (lockCount_ >= 1) {
    GT_TRACE("gtex::Lock gtex [%s] tid:%d already locked count=%d , returning success\n", nameMb_,
             tid(), lockCount_);
    ++lockCount_;
  } else {
    // Both fields are set before the thread starts, since it reads timeout_ and writes
    // lockResult_. The -1 keeps the result of an earlier hold from passing for this one's.
    lockResult_ = -1;
    timeout_ = timeoutSeconds;
    GT_TRACE("gtex::Lock gtex [%s] tid:%d count is 0 creating new thread, timeout=%d\n", nameMb_,
             tid(), timeoutSeconds);
    rc = startThread(helperThread, this);
    // No helper exists, so there is no exit to wait for; the count stays 0 and the next Lock tries
    // again.
    if (rc != 0) {
      GT_LOG("gtex::Lock gtex [%s] tid:%d failed to start thread rc = %d\n", nameMb_, tid(), rc);
      result = rc;
    } else {
      GT_TRACE("gtex::Lock gtex [%s] tid:%d created new thread\n", nameMb_, tid());
      rc = psMutexLock(&lockCondMutex_, 0);
      if (rc != 0) GT_LOG("gtex::Lock gtex [%s] tid:%d failed to lock lock condition mutex rc=%d\n",
                          nameMb_, tid(), rc);
      GT_TRACE("gtex::Lock gtex [%s] tid:%d is waiting for thread %d to set the lockedCondition\n",
               nameMb_, tid(), threadId_);
      rc = psCondWait(&lockCond_, &lockCondMutex_);
      if (rc != 0) GT_LOG("gtex::Lock gtex [%s] tid:%d failed to signal locked condition rc=%d\n",
                          nameMb_, tid(), rc);
      rc = psMutexUnlock(&lockCondMutex_);
      if (rc != 0)
        GT_LOG("gtex::Lock gtex [%s] tid:%d failed to unlock lock condition mutex rc=%d\n", nameMb_,
               tid(), rc);
      if (lockResult_ != 0) {
        // The failed helper must be gone before outer_ is released: the next Lock reuses the same
        // fields and conditions for a new thread.
        waitForExit("gtex::Lock");
        // A time-out just means that the lock is held elsewhere, so it is returned without a log
        // entry.
        if (lockResult_ != RC_LOCK_TIMEOUT)
          GT_LOG("gtex::Lock gtex [%s] tid:%d thread %d failed to unlock mutex, rc=%d\n", nameMb_,
                 tid(), threadId_, lockResult_);
      } else {
        if (lockCount_ != 0)
          GT_LOG("gtex::Lock gtex [%s] tid:%d failed unexpected count\n", nameMb_, tid());
        ++lockCount_;
      }
      result = lockResult_;
    }
  }
  rc = psMutexUnlock(&outer_);
  if (rc != 0)
    GT_LOG("gtex::Lock gtex [%s] tid:%d failed to unlock outer mutex rc=%d\n", nameMb_, tid(), rc);
  return result;
}

// Orders the helper thread to release the mutex and waits for its end.
// The caller holds the outer mutex.
int gtex::releaseHold(const char* who) {
  GT_TRACE("%s gtex [%s] tid:%d count zero triggering thread %d to exit.\n", who, nameMb_, tid(),
           threadId_);
  // Set before the signal, because the helper overwrites it on its way out. Both callers have
  // already brought lockCount_ to 0.
  unlockResult_ = -1;
  psCondSignal(&unlockCond_);
  waitForExit(who);
  if (unlockResult_ != 0)
    GT_LOG("%s gtex [%s] tid:%d failed with rc=%d\n", who, nameMb_, tid(), unlockResult_);
  return unlockResult_;
}

int gtex::Unlock() {
  GT_TRACE("gtex::Unlock gtex [%s] tid:%d about to wait for outer mutex\n", nameMb_, tid());
  int rc = psMutexLock(&outer_, 0);
  if (rc != 0) {
    GT_LOG("gtex::Unlock gtex [%s] tid:%d failed lock outer mutex  rc = %d\n", nameMb_, tid(), rc);
    // The count is left as it was, so the hold goes on although the caller gets 0.
    return 0;
  }
  // A count of zero or less is logged and not changed, so surplus Unlock calls cannot drive it
  // down and upset a later Lock.
  if (lockCount_ < 0) {
    GT_LOG("gtex::Unlock gtex [%s] tid:%d failure , unexpected counter in Unlock value %d\n",
           nameMb_, tid(), lockCount_);
  } else if (lockCount_ == 0) {
    GT_LOG("gtex::Unlock gtex [%s] tid:%d failure, unlock called when the mutex was never locked\n",
           nameMb_, tid());
  } else if (--lockCount_ == 0) {
    // Reached by the Unlock that matches the first Lock: a count of 3 goes to 2 and 1 with the
    // mutex still held, then to 0. A failing code is logged inside and dropped here.
    releaseHold("gtex::Unlock");
  }
  rc = psMutexUnlock(&outer_);
  if (rc != 0)
    GT_LOG("gtex::Unlock gtex [%s] tid:%d failed to unlock outer mutex rc=%d\n", nameMb_, tid(), rc);
  return 0;
}
