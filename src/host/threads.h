// Thread and lock primitives of the host: the stand-ins for the system
// mutex, the auto-reset event and system threads beneath psthread.
//
// Every function here may be called from any thread. Handles are owned by
// whoever created them and are released with the matching destroy call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// Id of the calling thread (the kernel's thread id; never 0).
uint32_t currentThreadId();
// Id of the process.
uint32_t currentProcessId();
// Processors the calling thread may run on (its affinity mask, as a
// container or `taskset` narrows it), at least 1.
unsigned usableProcessors();

enum class WaitResult { kOk, kTimeout, kAbandoned, kBusy, kError };

// A mutex that its owner may take again (each take needs its own release),
// and that reports the death of an owner that never released it.
struct MutexHandle;

// Creates an unowned mutex. Null on failure, *sysErr set to the errno.
MutexHandle* mutexCreate(int* sysErr);
// Waits at most timeoutMs for the mutex. kAbandoned: the previous owner
// ended holding it; the caller now holds it once (and the mutex is usable).
// kError sets *sysErr.
WaitResult mutexLock(MutexHandle* m, uint32_t timeoutMs, int* sysErr);
// Opens (creating when missing) the mutex of that name, shared with every
// process that opens the same name (owner-only object; see
// named_objects.h). Re-entrant for its owning thread like the unnamed one.
// The creator's destroy removes the name; other holders keep their handle.
// With keepName no destroy removes it: every process that names the mutex
// meets the one object, whichever made it and whichever ends first (a
// removed name lets a later process make a second mutex of that name while
// a holder of the first still holds it).
MutexHandle* mutexCreateNamed(const char* name, int* sysErr, bool keepName = false);
// Takes the mutex at once or answers kBusy.
WaitResult mutexTryLock(MutexHandle* m, int* sysErr);
// 0, or the errno (e.g. the caller does not hold it).
int mutexUnlock(MutexHandle* m);
// 0, or the errno when the mutex is still held. The handle is freed on 0.
int mutexDestroy(MutexHandle* m);

// An auto-reset event: set releases one waiter; a set with no waiter stays
// pending until the next wait.
struct EventHandle;

EventHandle* eventCreate(int* sysErr);
void eventSet(EventHandle* e);
// kOk when the event was set (and consumes it), kTimeout after timeoutMs.
// kInfinite waits without limit.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
WaitResult eventWait(EventHandle* e, uint32_t timeoutMs);
void eventDestroy(EventHandle* e);

// A system thread. The handle is reference counted: the creator's handle
// and every duplicate must be closed; the thread itself holds its own.
struct ThreadHandle;
using ThreadRoutine = unsigned (*)(void*);

// Starts routine(arg) on a new thread with the given stack size (0: the
// default). Stores the new thread's id before returning. 0 or the errno.
int threadCreate(ThreadRoutine routine, void* arg, size_t stackSize,
                 uint32_t* threadId, ThreadHandle** handle);
// A new handle of the calling thread (for a thread not created here too).
ThreadHandle* threadSelfHandle();
void threadCloseHandle(ThreadHandle* h);
// True while the thread of the handle runs.
bool threadIsRunning(const ThreadHandle* h);
// Asks the thread of the handle to stop; it reads the request with
// threadStopRequested. Threads are never killed.
void threadRequestStop(ThreadHandle* h);
// True when a stop was asked of the calling thread.
bool threadStopRequested();
// Ends the calling thread with the exit code; never returns.
[[noreturn]] void threadExit(unsigned code);

void sleepMs(uint32_t ms);
void yieldThread();

// Console control events (Ctrl-C = 0, Ctrl-Break = 1, Close = 2,
// Logoff = 5, Shutdown = 6) as the signals SIGINT, SIGQUIT, SIGHUP and
// SIGTERM deliver them. The handler runs on a watcher thread of its own,
// never inside a signal handler. 0, or the errno.
int installConsoleEventHandler(void (*handler)(int eventType));
// Puts the default actions of those signals back and ends the watching
// thread (a later install starts it anew).
void removeConsoleEventHandler();
// Delivers an event to the installed handler as if a signal had come.
void raiseConsoleEvent(int eventType);

// Monotonic clock in milliseconds.
uint64_t monotonicMs();

}  // namespace host
