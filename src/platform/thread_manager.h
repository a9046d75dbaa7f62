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

struct thrdMgr {
  int (*create)(thrdMgr* m, thrdStartRoutine routine, void* arg, uint32_t attributes,
                const qsChar* name, uint32_t stackSize);
  int (*hasChildren)(thrdMgr* m);
  void (*exit)(thrdMgr* m, unsigned exitValue);
  int (*setSpecific)(thrdMgr* m, int key, void* value);
  void* (*getSpecific)(thrdMgr* m, int key);
  void* (*getSpecificOf)(thrdMgr* m, int key, int slot);
  int (*findThreadByValue)(thrdMgr* m, int key, const qsChar* value);
  int (*freeSpecific)(thrdMgr* m, int key);
  const qsChar* (*getName)(thrdMgr* m);
  int (*getNumber)(thrdMgr* m);
  void* (*getUserWord)(thrdMgr* m);
  thrdRecord* (*setUserWord)(thrdMgr* m, void* word);
  int (*waitForShutdown)(thrdMgr* m);
  void (*terminateOthers)(thrdMgr* m);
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
