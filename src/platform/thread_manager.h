// The thread manager: every client thread is started through it. It names
// each thread (up to 32 characters, its own names - system thread names are
// cut at 15 bytes), records who started it, refuses a 61st live thread,
// pools 16 thread records and gives each thread its values of 14
// thread-specific keys (key 0 its own record, key 1 its option block).
//
// Client initialisation creates it (after pkTSD_Init) and stores it in slot
// 0 of the anchor. All operations take the manager first and may be called
// from any thread.
//
// Termination is cooperative: terminateOthers asks every other managed
// thread to stop (thrdMgrStopRequested answers true on that thread), runs
// the registered stop hooks (e.g. a queue's death token) and waits a
// bounded time for the threads to end; threads are never killed, so no
// allocator, trace or log lock is left held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "platform/ps_thread.h"

constexpr int THRDMGR_MAX_THREADS = 60;   // live threads, the main one included
constexpr int THRDMGR_POOL_RECORDS = 16;  // records prepared and pooled
constexpr int THRDMGR_KEYS = 14;          // manager keys
constexpr int THRDMGR_NAME_CHARS = 32;
// Bounded wait of terminateOthers for the asked threads to end.
constexpr uint32_t THRDMGR_TERMINATE_WAIT_MS = 5000;

struct thrdMgr;
struct thrdRecord;
using thrdCleanupFn = void (*)(void* arg);
using thrdStartRoutine = unsigned (*)(void* arg);

// "Key" is a manager key, 0 to THRDMGR_KEYS - 1; "the caller" is the thread
// making the call, found by its record under key 0 (threads not started by
// the manager have none).
struct thrdMgr {
  // Starts routine(arg) on a new thread named by the first 32 characters of
  // name (null: no name), as a child of the caller, with the attributes and
  // stack size of psThreadCreate. 0 once it runs; -1 when 60 threads are
  // live already (the 61st is refused, "Maximum number of threads
  // exceeded." in the trace) or no record or memory can be had; else the
  // rc of psThreadCreate. After a start the creator pauses for the create
  // delay (50 ms unless set). The routine's return ends the thread as exit.
  int (*create)(thrdMgr* m, thrdStartRoutine routine, void* arg, uint32_t attributes,
                const qsChar* name, uint32_t stackSize);
  // 1 when a live thread has the caller as its parent, else 0 (also for a
  // caller without a record).
  int (*hasChildren)(thrdMgr* m);
  // Ends the caller with exitValue: its children become its parent's, its
  // record goes back to the pool. Does not return for a managed caller;
  // returns at once for one without a record.
  void (*exit)(thrdMgr* m, unsigned exitValue);
  // The caller's value of key: 0, or -1 for a key out of range (nothing
  // kept); else the rc of pkTSD_SetSpecific.
  int (*setSpecific)(thrdMgr* m, int key, void* value);
  // The caller's value of key (its parent's when it has none of its own);
  // null for none or a key out of range.
  void* (*getSpecific)(thrdMgr* m, int key);
  // The value of key of the thread in thread-specific slot; null for none,
  // a key out of range or a free slot.
  void* (*getSpecificOf)(thrdMgr* m, int key, int slot);
  // The slot of the first thread whose key value is a text equal to value;
  // 0 when none is (slot 0 is the main thread's), the key is out of range
  // or value is null.
  int (*findThreadByValue)(thrdMgr* m, int key, const qsChar* value);
  // Frees the caller's own value of key (memFree) and clears it; an
  // inherited value is its parent's and stays. Always 0.
  int (*freeSpecific)(thrdMgr* m, int key);
  // The caller's name; "unknown" without a record. Valid while the thread lives.
  const qsChar* (*getName)(thrdMgr* m);
  // The caller's thread number (0 for the main thread); -1 without a record.
  int (*getNumber)(thrdMgr* m);
  // The caller's user word; null without a record or before one is set.
  void* (*getUserWord)(thrdMgr* m);
  // Sets the caller's user word; answers its record, null (nothing kept)
  // without one.
  thrdRecord* (*setUserWord)(thrdMgr* m, void* word);
  // Waits until the process is told to shut down (psWaitForShutdown) and
  // answers its rc.
  int (*waitForShutdown)(thrdMgr* m);
  // Asks every other managed thread but the main one to stop (see above),
  // runs the stop hook for each and waits up to the terminate wait for them
  // to end, and for those already ending (in their cleanups) to release
  // their records; returns also when some are still running (traced). Once
  // it has returned without the time running out, no other thread uses the
  // manager, which may then be destroyed.
  void (*terminateOthers)(thrdMgr* m);
  // fn(arg) runs when the caller's record is released (its end); answers
  // the record, null (nothing kept) without one. One cleanup per thread.
  thrdRecord* (*setCleanup)(thrdMgr* m, thrdCleanupFn fn, void* arg);
  struct thrdMgrPrivate* priv;
};

// Creates the manager; cleanupTable has THRDMGR_KEYS entries, of which the
// manager writes 0 to 2 (record release, option-block release, memFree).
// Null on failure.
thrdMgr* thrdMgrCreate(thrdCleanupFn* cleanupTable);
// Frees pooled records, slot table, mutex and the object; null ignored.
void thrdMgrDestroy(thrdMgr* m);

// The release of a per-thread option block (manager key 1); installed by
// the options manager. Until then key 1 values are left alone.
void thrdMgrSetOptionBlockRelease(thrdCleanupFn release);

// True when terminateOthers asked the calling thread to stop.
bool thrdMgrStopRequested();
// Called by terminateOthers for each thread it asks to stop (e.g. to put a
// death token in a queue the thread waits on). One hook, may be null.
void thrdMgrSetStopHook(void (*hook)(uint32_t threadId));
// Injectable bounded wait of terminateOthers and the creator's pause after
// each start (50 ms), for tests.
void thrdMgrSetTerminateWaitMs(uint32_t ms);
void thrdMgrSetCreateDelayMs(uint32_t ms);

// The calling thread's name (UTF-8) and number from the manager in anchor
// slot 0; "" and 0 without an anchor, a manager or a record.
void thrdMgrDescribeCaller(char* name, size_t nameSize, int* number);
