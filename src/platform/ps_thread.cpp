// psthread over the host's mutex, event and threads.
#include "platform/ps_thread.h"

#include <atomic>

#include "common/trace/instr.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/threads.h"
#include "platform/thread_specific.h"

namespace {

const char kSrc[] = "psthread";
#define PS_TRACE(flag, ...)                             \
  do {                                                  \
    if (flag) trPrintf(kSrc, __LINE__, __VA_ARGS__);    \
  } while (0)

// 1: locks inert (the value at program start), 0: locks act.
std::atomic<int> lockingInert{1};
// Stays 0 until locking is first switched on; switching it off again leaves the id in place.
std::atomic<uint32_t> mainThreadId{0};
std::atomic<uint32_t> sliceMs{1000};
// Made by the first psInitConsoleHandler call and reused by later ones.
host::EventHandle* shutdownEvent = nullptr;

}  // namespace

int psThreadInit(int flag) {
  if (flag != 0) {
    // The id is stored before the switch opens, because psIsMainThread compares ids as soon as it
    // sees locking on.
    mainThreadId.store(host::currentThreadId());
    lockingInert.store(0);
  } else {
    lockingInert.store(1);
  }
  return 0;
}

int psLockingInert() { return lockingInert.load(); }

// Zero is raised to 1, since with empty slices the unlimited wait would spin and a counted wait
// would run out at once.
void psSetLockSliceMs(uint32_t ms) { sliceMs.store(ms == 0 ? 1 : ms); }
uint32_t psLockSliceMs() { return sliceMs.load(); }

int psMutexInit(psMutex* m, int /*reserved*/, const char* name) {
  // Returning here leaves the handle as it was. A zero-initialised mutex therefore keeps a null
  // handle, which the lock, unlock and destroy functions take as "nothing to do", even once
  // locking is on.
  if (lockingInert.load()) return 0;
  if (m == nullptr) return -1;
  int err = 0;
  // A named mutex is an owner-only shared object: the stand-in for the
  // descriptor that admits only administrators and the system.
  m->handle = name != nullptr ? host::mutexCreateNamed(name, &err) : host::mutexCreate(&err);
  if (m->handle == nullptr) {
    trLogPrintf(kSrc, __LINE__, TR_GENERAL, "Create mutex failed; reason %d.\n", err);
    return -1;
  }
  return 0;
}

int psMutexInitGlobal(psMutex* m, const char* name) {
  if (lockingInert.load()) return 0;
  if (m == nullptr || name == nullptr || name[0] == '\0') return -1;
  int err = 0;
  // The extra true argument is what separates this from the named case of psMutexInit; an empty
  // name is refused here as well.
  m->handle = host::mutexCreateNamed(name, &err, true);
  if (m->handle == nullptr) {
    trLogPrintf(kSrc, __LINE__, TR_GENERAL, "Create mutex failed; reason %d.\n", err);
    return -1;
  }
  return 0;
}

// Counts 0 and 1 both mean no limit. A count of 2 gives two slices, which is two seconds at the
// default slice length.
int psMutexLock(psMutex* m, uint16_t count) {
  if (count < 2) return psMutexLockWait(m);
  return psMutexLockTimed(m, count);
}

int psMutexLockWait(psMutex* m) {
  if (lockingInert.load() || m == nullptr || m->handle == nullptr) return 0;
  // A mutex no one holds is taken at once, without reading the clock for
  // a slice's deadline.
  int err = 0;
  host::WaitResult r = host::mutexTryLock(m->handle, &err);
  if (r == host::WaitResult::kOk) return 0;
  // A mutex its holder left behind is handed over by the try as by a wait.
  const bool tried = r == host::WaitResult::kAbandoned;
  for (;;) {
    // Skipped when the try above found the mutex abandoned: r and err from the try then go
    // straight into the switch, which returns. Other results of the try, errors included, are
    // dropped in favour of a real wait that reports for itself.
    if (!tried) {
      err = 0;
      r = host::mutexLock(m->handle, sliceMs.load(), &err);
    }
    switch (r) {
      case host::WaitResult::kOk:
        return 0;
      case host::WaitResult::kTimeout:
        // A finished slice does not limit the wait; the loop simply starts the next one.
        continue;
      case host::WaitResult::kAbandoned:
        // The abandonment handed the mutex to us; give it back so that the
        // caller, told -1, holds nothing.
        host::mutexUnlock(m->handle);
        trLogPrintf(kSrc, __LINE__, TR_GENERAL, "Mutex lock failed (abandoned): %d.\n", err);
        return -1;
      default:
        trLogPrintf(kSrc, __LINE__, TR_GENERAL, "Mutex lock failed: %d.\n", err);
        return -1;
    }
  }
}

// Waits in up to count slices. With count 3 and 1000 ms slices, remaining goes 3, 2, 1 and the
// third time-out returns RC_LOCK_TIMEOUT after about three seconds.
int psMutexLockTimed(psMutex* m, uint16_t count) {
  if (lockingInert.load() || m == nullptr || m->handle == nullptr) return 0;
  unsigned remaining = count == 0 ? 1 : count;
  const unsigned full = remaining;
  for (;;) {
    int err = 0;
    host::WaitResult r = host::mutexLock(m->handle, sliceMs.load(), &err);
    switch (r) {
      case host::WaitResult::kOk:
        return 0;
      case host::WaitResult::kTimeout:
        if (remaining <= 1) return RC_LOCK_TIMEOUT;
        --remaining;
        continue;
      case host::WaitResult::kAbandoned:
        // Given back, then waited for anew: the caller ends up holding the
        // mutex exactly once.
        host::mutexUnlock(m->handle);
        trLogPrintf(kSrc, __LINE__, TR_GENERAL,
                    "Mutex lock failed (abandoned): %d., attempting to reacquire mutex.\n", err);
        // The time already spent is forgotten, so a call that meets an abandoned mutex can last
        // longer than count slices.
        remaining = full;
        continue;
      default:
        trLogPrintf(kSrc, __LINE__, TR_GENERAL, "Mutex lock failed: %d.\n", err);
        return -1;
    }
  }
}

int psMutexTryLock(psMutex* m) {
  if (lockingInert.load() || m == nullptr || m->handle == nullptr) return 0;
  int err = 0;
  switch (host::mutexTryLock(m->handle, &err)) {
    case host::WaitResult::kOk:
      return 0;
    case host::WaitResult::kBusy:
      return RC_LOCK_BUSY;
    case host::WaitResult::kAbandoned:
      // The try made this thread the owner, so the mutex is released before the failure is
      // reported; a caller told -1 must not be left holding it.
      host::mutexUnlock(m->handle);
      [[fallthrough]];
    default:
      trLogPrintf(kSrc, __LINE__, TR_GENERAL, "Try mutex lock failed: %d.\n", err);
      return -1;
  }
}

int psMutexUnlock(psMutex* m) {
  if (lockingInert.load() || m == nullptr || m->handle == nullptr) return 0;
  int err = host::mutexUnlock(m->handle);
  if (err != 0) {
    trLogPrintf(kSrc, __LINE__, TR_GENERAL, "Release mutex failed; reason %d.\n", err);
    return -1;
  }
  return 0;
}

int psMutexDestroy(psMutex* m) {
  if (lockingInert.load() || m == nullptr || m->handle == nullptr) return 0;
  int err = host::mutexDestroy(m->handle);
  if (err != 0) {
    trLogPrintf(kSrc, __LINE__, TR_GENERAL, "Destroy mutex failed; reason %d.\n", err);
    return -1;
  }
  // Cleared only after a successful destroy. A second destroy then does nothing, while after a
  // failure the handle is kept.
  m->handle = nullptr;
  return 0;
}

int psCondInit(psCond* c) {
  if (c == nullptr) return -1;
  int err = 0;
  c->handle = host::eventCreate(&err);
  if (c->handle == nullptr) {
    trLogPrintf(kSrc, __LINE__, TR_GENERAL, "Create condition failed.\n");
    return -1;
  }
  return 0;
}

int psCondDestroy(psCond* c) {
  if (c != nullptr && c->handle != nullptr) {
    host::eventDestroy(c->handle);
    c->handle = nullptr;
  }
  return 0;
}

int psCondSignal(psCond* c) {
  if (c != nullptr) host::eventSet(c->handle);
  return 0;
}

namespace {

// Tells whether a condition wait has a real mutex to release and take back; it is false for a
// mutex made while locking was off.
bool locksAct(psMutex* m) {
  return !lockingInert.load() && m != nullptr && m->handle != nullptr;
}

int condWaitBody(psCond* c, psMutex* m, uint32_t ms);

// Wraps the body so that each of its return paths still reaches instrEnd. The null check comes
// before instrBegin, which keeps the pair balanced.
int condWait(psCond* c, psMutex* m, uint32_t ms) {
  if (c == nullptr || c->handle == nullptr) return -1;
  instrBegin(PS_INSTR_THREAD_WAIT);
  const int rc = condWaitBody(c, m, ms);
  instrEnd(PS_INSTR_THREAD_WAIT);
  return rc;
}

int condWaitBody(psCond* c, psMutex* m, uint32_t ms) {
  // Worked out once, so the mutex is taken back only if it was released here.
  const bool act = locksAct(m);
  if (act) {
    int err = host::mutexUnlock(m->handle);
    if (err != 0) {
      trLogPrintf(kSrc, __LINE__, TR_GENERAL, "Release mutex failed; reason %d.\n", err);
      trLogPrintf(kSrc, __LINE__, TR_GENERAL,
                  "Wait condition failed; Error unlocking mutex: %d.\n", -1);
      return -1;
    }
  }
  // Releasing and waiting are two separate steps. A signal that falls between them is not lost,
  // because the event stays set until a wait consumes it, and this wait then returns at once.
  host::WaitResult r = host::eventWait(c->handle, ms);
  // Only the unlimited wait leaves here without the mutex. A timed wait goes on to take it back
  // first, whatever its result.
  if (ms == host::kInfinite && r != host::WaitResult::kOk) {
    trLogPrintf(kSrc, __LINE__, TR_GENERAL, "Wait condition failed: %d.\n", -1);
    return -1;  // not taken again: the caller holds nothing
  }
  // Comes before the time-out is reported, so a failed relock outranks it: the caller gets -1, not
  // RC_LOCK_TIMEOUT, and knows that it does not hold the mutex.
  if (act && psMutexLockWait(m) != 0) {
    trLogPrintf(kSrc, __LINE__, TR_GENERAL, "Wait condition failed; Error locking mutex: %d.\n",
                -1);
    return -1;
  }
  if (r == host::WaitResult::kTimeout) return RC_LOCK_TIMEOUT;
  if (r != host::WaitResult::kOk) {
    trLogPrintf(kSrc, __LINE__, TR_GENERAL, "Wait condition failed: %d.\n", -1);
    return -1;
  }
  return 0;
}

}  // namespace

int psCondWait(psCond* c, psMutex* m) { return condWait(c, m, host::kInfinite); }

int psCondTimedWait(psCond* c, psMutex* m, uint32_t milliseconds) {
  // The largest request must not turn into kInfinite: that would wait without limit and would also
  // pick the failure path of condWaitBody that does not retake the mutex.
  if (milliseconds == host::kInfinite) milliseconds = host::kInfinite - 1;
  return condWait(c, m, milliseconds);
}

int psThreadCreate(psThreadParms* parms) {
  if (parms == nullptr) return RC_INVALID_PARM;
  uint32_t tid = 0;
  host::ThreadHandle* h = nullptr;
  // A handle is requested only when the caller gave a place for it; otherwise there would be
  // nobody to close it.
  int err = host::threadCreate(parms->routine, parms->argument, parms->stackSize, &tid,
                               parms->handle != nullptr ? &h : nullptr);
  if (err != 0) {
    trLogPrintf(kSrc, __LINE__, TR_GENERAL, "Error %d creating new thread.\n", err);
    return err;
  }
  // The new thread may already be running by now, so its routine must not count on finding its id
  // or handle stored. On failure neither is written.
  if (parms->threadId != nullptr) *parms->threadId = tid;
  instrThreadStart(tid);
  if (parms->handle != nullptr) *parms->handle = h;
  return 0;
}

// The order matters: cleanups run while the thread is still fully alive and measured, then its
// instrumentation ends and the handle is closed. The exit comes last because it does not return.
void psThreadExit(unsigned* exitCode, psThreadHandle handle) {
  PS_TRACE(TR_THREAD, "Thread %d exit called.\n", static_cast<int>(host::currentThreadId()));
  pkTSD_CallCleanUps();
  instrThreadEnd(host::currentThreadId());
  host::threadCloseHandle(handle);
  host::threadExit(exitCode != nullptr ? *exitCode : 0);
}

int psThreadGetHandle(psThreadHandle* handle) {
  if (handle == nullptr) return -1;
  *handle = host::threadSelfHandle();
  return *handle == nullptr ? -1 : 0;
}

void psThreadCloseHandle(psThreadHandle handle) { host::threadCloseHandle(handle); }

int psThreadEqual(uint32_t a, uint32_t b) { return a == b ? 1 : 0; }

uint32_t psThreadSelf() { return host::currentThreadId(); }

void psThreadYield() {
  host::yieldThread();
  PS_TRACE(TR_THREAD, "Thread %d is yielding.\n", static_cast<int>(host::currentThreadId()));
}

// The id is not used; the handle alone selects the thread. It is closed here, so the caller must
// not use or close it again.
int psThreadKill(uint32_t /*threadId*/, psThreadHandle handle) {
  host::threadRequestStop(handle);
  host::threadCloseHandle(handle);
  return 0;
}

void psThreadRequestStop(psThreadHandle handle) { host::threadRequestStop(handle); }

void psThreadDelay(uint32_t milliseconds) {
  // Short sleeps stay out of the trace: 999 ms is silent, 1000 ms gives both the "delaying" and
  // the "awakened" line.
  const bool loud = milliseconds >= 1000 && TR_ON(TR_THREAD_STATUS);
  const int tid = static_cast<int>(host::currentThreadId());
  instrBegin(PS_INSTR_SLEEP);
  if (loud) PS_TRACE(TR_THREAD_STATUS, "Thread %d delaying for %d milliseconds.\n", tid,
                  static_cast<int>(milliseconds));
  host::sleepMs(milliseconds);
  if (loud) PS_TRACE(TR_THREAD_STATUS, "Thread %d awakened.\n", tid);
  instrEnd(PS_INSTR_SLEEP);
}

int psIsMainThread() {
  // Before locking is switched on there may be no recorded id to compare with, so each caller
  // counts as the main thread.
  if (lockingInert.load()) return 1;
  return host::currentThreadId() == mainThreadId.load() ? 1 : 0;
}

uint32_t psGetMainThreadId() { return mainThreadId.load(); }

namespace {

// Adapts the host's int callback to the unsigned event type of ConsoleEventHandler.
void onConsoleEvent(int eventType) { ConsoleEventHandler(static_cast<uint32_t>(eventType)); }

const char* consoleEventName(uint32_t eventType) {
  switch (eventType) {
    case 0: return "Ctrl-C";
    case 1: return "Ctrl-Break";
    case 2: return "Close";
    case 5: return "Logoff";
    case 6: return "Shutdown";
    default: return "Unknown";
  }
}

}  // namespace

int psInitConsoleHandler() {
  // The event has to exist before the handler is installed, because a console event may arrive at
  // once and sets it.
  if (shutdownEvent == nullptr) {
    int err = 0;
    shutdownEvent = host::eventCreate(&err);
    if (shutdownEvent == nullptr) {
      trLogPrintf(kSrc, __LINE__, TR_GENERAL, "Create condition failed.\n");
      trLogPrintf(kSrc, __LINE__, TR_GENERAL, "Error creating shutdown semaphore; reason %d.\n",
                  err);
      return -1;
    }
  }
  // A failed installation is logged but does not change the result, which reports on the event
  // alone.
  int err = host::installConsoleEventHandler(onConsoleEvent);
  if (err != 0)
    trLogPrintf(kSrc, __LINE__, TR_GENERAL, "SetConsoleCtrlHandler() failed; reason %d.\n", err);
  return 0;
}

void psTermConsoleHandler() { host::removeConsoleEventHandler(); }

// Call after psInitConsoleHandler, which makes the event. The event resets itself, so one console
// event releases one waiting thread.
int psWaitForShutdown() {
  if (host::eventWait(shutdownEvent, host::kInfinite) != host::WaitResult::kOk) {
    trLogPrintf(kSrc, __LINE__, TR_GENERAL, "Wait for shutdown failed.\n");
    return -1;
  }
  return 0;
}

int ConsoleEventHandler(uint32_t eventType) {
  trNlLogPrintf(kSrc, __LINE__, TR_GENERAL, 1577, consoleEventName(eventType));
  if (eventType == 5) {
    // The session of the user ends; the process goes on.
    PS_TRACE(TR_GENERAL, "ConsoleEventHandler(): Process Detached.\n");
    return 1;
  }
  // Ctrl-C too ends the process through the shutdown event, so that logs
  // and trace are flushed by the normal termination.
  PS_TRACE(TR_GENERAL, "ConsoleEventHandler(): Cleaning up and terminating Process ...\n");
  // If no thread is waiting yet, the event stays set and the next psWaitForShutdown returns
  // immediately.
  host::eventSet(shutdownEvent);
  return 1;
}
