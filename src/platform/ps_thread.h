// Platform threads and locks (source "psthread"): psMutex, psCond, thread
// creation, exit, delay and yield, the main thread's id, and the console
// control handler with the process's shutdown event.
//
// The locking switch: when the process starts, locks are inert - every
// psMutex operation answers 0 at once and holds nothing. psThreadInit(1)
// turns locking on; client initialisation does it before creating the
// first lock. A psMutex initialised while locking is off holds no system
// mutex and never acts, even after the switch is on. psCond always acts.
//
// All functions may be called from any thread. Failures of system calls
// are logged through trLogPrintf (GENERAL flag) with their own texts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {
struct MutexHandle;
struct EventHandle;
struct ThreadHandle;
}  // namespace host

// A system mutex, re-entrant for its owning thread. Zero-initialise it.
struct psMutex {
  host::MutexHandle* handle = nullptr;
};

// An auto-reset event: a signal releases one waiter; a signal given with no
// waiter stays pending until the next wait.
struct psCond {
  host::EventHandle* handle = nullptr;
};

using psThreadHandle = host::ThreadHandle*;
using psThreadRoutine = unsigned (*)(void*);

// Thread creation block (see pkThreadParmsInit). Creation reads threadId,
// routine, handle, argument and stackSize; attributes and flagWord travel
// with the block unread.
struct psThreadParms {
  uint32_t* threadId;      // where to store the new thread's id
  uint32_t attributes;
  psThreadRoutine routine;
  volatile int* flagWord;
  psThreadHandle* handle;  // where to store the thread's handle (may be null)
  void* argument;
  uint32_t stackSize;      // bytes; 0 = the system default
};

// Locking switch on (flag non-zero; records the caller as main thread) or
// off. Always 0.
int psThreadInit(int flag);
// 1 while the switch is off.
int psLockingInert();

// Creates an unowned mutex. With a name, the mutex of that name is opened
// (or created) and shared with every process that names it; the object is
// accessible to the owning user only. 0, or -1 (logged). With locking off:
// 0, nothing made.
int psMutexInit(psMutex* m, int reserved, const char* name);
// As psMutexInit with a name, but no psMutexDestroy removes the name: the
// processes that name it share one mutex however they end (the cross-
// process locks of the snapshot-manager databases).
int psMutexInitGlobal(psMutex* m, const char* name);
// count < 2: waits without limit (psMutexLockWait); else at most count
// seconds (psMutexLockTimed).
int psMutexLock(psMutex* m, uint16_t count);
// 0 when taken; -1 when found abandoned (the caller holds nothing) or the
// wait failed.
int psMutexLockWait(psMutex* m);
// 0 when taken; 964 when count seconds (0 counts as 1) ran out; -1 failure.
// An abandoned mutex is logged and waited for again with the full count.
int psMutexLockTimed(psMutex* m, uint16_t count);
// 0 taken at once; 932 another thread holds it; -1 otherwise (logged).
int psMutexTryLock(psMutex* m);
// 0, or -1 when the caller does not hold it (logged).
int psMutexUnlock(psMutex* m);
// 0, or -1 (logged). The mutex must not be held.
int psMutexDestroy(psMutex* m);

// Conditions act whatever the switch. psCondInit: 0 or -1 (logged).
int psCondInit(psCond* c);
int psCondDestroy(psCond* c);  // always 0
int psCondSignal(psCond* c);   // always 0
// Releases the held mutex (when locking is on), waits for the signal, takes
// the mutex again. 0 or -1.
int psCondWait(psCond* c, psMutex* m);
// As psCondWait with a limit: 0 signalled, 964 time-out, -1 error; the
// mutex is taken again in every case that got past the release.
int psCondTimedWait(psCond* c, psMutex* m, uint32_t milliseconds);

// Starts parms->routine(parms->argument) at once; stores id and handle.
// 109 for a null block; the system error on failure (logged).
int psThreadCreate(psThreadParms* parms);
// Ends the calling thread: runs its thread-specific-data cleanups, closes
// the handle (may be null) and exits with *exitCode. Never returns.
[[noreturn]] void psThreadExit(unsigned* exitCode, psThreadHandle handle);
// A new handle of the calling thread (close it with psThreadCloseHandle).
// 0, or -1.
int psThreadGetHandle(psThreadHandle* handle);
void psThreadCloseHandle(psThreadHandle handle);
int psThreadEqual(uint32_t a, uint32_t b);
// The calling thread's id (never 0).
uint32_t psThreadSelf();
void psThreadYield();
// Threads are not killed here: asks the thread to stop (cooperatively, see
// the thread manager's terminateOthers) and closes the handle. Always 0.
int psThreadKill(uint32_t threadId, psThreadHandle handle);
// Asks the thread of the handle to stop, keeping the handle open.
void psThreadRequestStop(psThreadHandle handle);
void psThreadDelay(uint32_t milliseconds);
// 1 when locking is off or the caller is the main thread.
int psIsMainThread();
uint32_t psGetMainThreadId();

// Installs the console handler (SIGINT, SIGQUIT, SIGHUP, SIGTERM) and
// creates the shutdown event. 0, or -1.
int psInitConsoleHandler();
// Waits without limit for the shutdown event. 0, or -1 (logged).
int psWaitForShutdown();
// Handles a console control event (0 Ctrl-C, 1 Ctrl-Break, 2 Close,
// 5 Logoff, 6 Shutdown): logs message 1577 and sets the shutdown event.
// Always 1 (handled).
int ConsoleEventHandler(uint32_t eventType);
// Ends the console-event watching that the thread manager's creation
// started (client termination); the signals get their default actions.
void psTermConsoleHandler();

// Instrumentation categories the thread layer measures (common/trace/
// instr.h): 17 "Sleep" in psThreadDelay, 18 "Thread Wait" in psCondWait.
constexpr int PS_INSTR_SLEEP = 17;
constexpr int PS_INSTR_THREAD_WAIT = 18;

// Length of the slices of unlimited and counted mutex waits (1,000 ms);
// injectable so tests run in milliseconds.
void psSetLockSliceMs(uint32_t ms);
uint32_t psLockSliceMs();
