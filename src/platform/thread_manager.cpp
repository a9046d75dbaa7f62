// The thread manager: records, pool, slot table, managed thread start and
// end, and the cooperative termination of the other threads.
#include "platform/thread_manager.h"
#include "platform/thread_manager_list.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "host/threads.h"
#include "host/utf.h"
#include "platform/anchor.h"
#include "platform/mgr_slot_table.h"
#include "platform/pk_thread.h"
#include "platform/thread_specific.h"

// One managed thread's state. number is its slot in the manager's table and parent the number of
// its creator's record: -1 for a creator without one, 0 for the main thread, which is thus its own
// parent. A thread that ends through mgrExit has its handle closed by psThreadExit; otherwise
// releaseRecord closes it.
struct thrdRecord {
  int32_t number;
  int32_t parent;
  std::atomic<uint32_t> threadId;
  psThreadHandle handle;
  void* userWord;
  qsChar name[THRDMGR_NAME_CHARS + 1];
  thrdCleanupFn cleanup;
  void* cleanupArg;
  thrdRecord* next;
  thrdMgr* mgr;
};

// From thrdMgrCreate's return until destruction, live, the pool and the slots change only under
// mutex; keys are fixed at creation and read without it. live also counts starts still under way.
struct thrdMgrPrivate {
  int keys[THRDMGR_KEYS];
  pkMutex* mutex;
  int live;
  thrdRecord* pool;
  int poolCount;
  mgrSlotTable slots;
  bool slotsReady;
};

namespace {

const char kSrc[] = "thrdmgr";

// Carries a start from mgrCreate to threadStart. The new thread frees it; if psThreadCreate fails,
// the creator does.
struct StartRecord {
  thrdStartRoutine routine;
  void* arg;
  thrdRecord* record;
  thrdMgr* mgr;
};

std::atomic<thrdCleanupFn> optionBlockRelease{nullptr};
std::atomic<void (*)(uint32_t)> stopHook{nullptr};
std::atomic<uint32_t> terminateWaitMs{THRDMGR_TERMINATE_WAIT_MS};
std::atomic<uint32_t> createDelayMs{50};
// parentOf is given a thread id but no manager, so it finds the manager here. The latest
// thrdMgrCreate wins.
std::atomic<thrdMgr*> tsdManager{nullptr};

std::string nameUtf8(const qsChar* name) {
  return host::toUtf8(std::u16string_view(name, std::char_traits<char16_t>::length(name)));
}

void lockMgr(thrdMgrPrivate* p) { pkAcquireMutexNoCount(p->mutex); }
void unlockMgr(thrdMgrPrivate* p) { pkReleaseMutexNoCount(p->mutex); }

// Finds the caller through key 0, bound by threadStart or, for the main thread, by thrdMgrCreate.
// Threads never bound get null, which the users of this function allow for.
thrdRecord* selfRecord(thrdMgr* m) {
  return static_cast<thrdRecord*>(pkTSD_GetSpecific(m->priv->keys[0]));
}

// Both 0 and -1 from the table count as no record, so callers need only a null test.
thrdRecord* recordAt(thrdMgrPrivate* p, int number) {
  intptr_t e = mgrSlotTableGet(&p->slots, number);
  return (e == 0 || e == -1) ? nullptr : reinterpret_cast<thrdRecord*>(e);
}

thrdRecord* newRecord() {
  void* block = memCalloc(1, sizeof(thrdRecord), kSrc, __LINE__);
  return block != nullptr ? new (block) thrdRecord{} : nullptr;
}

// A pooled record still holds its last thread's values. number and mgr are not reset here because
// allocRecord sets both.
void clearRecord(thrdRecord* r) {
  r->parent = 0;
  r->threadId.store(0);
  r->handle = nullptr;
  r->userWord = nullptr;
  r->cleanup = nullptr;
  r->cleanupArg = nullptr;
  r->name[0] = 0;
  r->next = nullptr;
}

// Takes a pooled record, or allocates one when the pool is empty; its slot index becomes its
// number. The slot is taken and filled under one lock, so a scan under the mutex does not meet it
// half done. If no slot can be had, the record is freed and the answer is null.
thrdRecord* allocRecord(thrdMgr* m) {
  thrdMgrPrivate* p = m->priv;
  lockMgr(p);
  thrdRecord* r = p->pool;
  if (r != nullptr) {
    p->pool = r->next;
    p->poolCount--;
  } else {
    r = newRecord();
  }
  if (r != nullptr) {
    clearRecord(r);
    r->mgr = m;
    int n = mgrSlotTableTake(&p->slots);
    if (n < 0) {
      memFree(r, kSrc, __LINE__);
      r = nullptr;
    } else {
      mgrSlotTableSet(&p->slots, n, reinterpret_cast<intptr_t>(r));
      r->number = n;
    }
  }
  unlockMgr(p);
  return r;
}

// Runs at a thread's end or when mgrCreate fails. The mutex is dropped around the cleanup function
// so that it may call manager operations that take it; clearing the pointer first keeps it from
// running twice.
void releaseRecord(thrdRecord* r) {
  thrdMgrPrivate* p = r->mgr->priv;
  lockMgr(p);
  thrdCleanupFn fn = r->cleanup;
  void* arg = r->cleanupArg;
  r->cleanup = nullptr;
  unlockMgr(p);
  if (fn != nullptr) fn(arg);
  lockMgr(p);
  if (r->handle != nullptr) {  // the main thread's own handle
    psThreadCloseHandle(r->handle);
    r->handle = nullptr;
  }
  r->threadId.store(0);
  // The slot goes last, with the manager held: terminateOthers waits for
  // it, and once it is free this thread no longer touches the manager.
  mgrSlotTableRelease(&p->slots, r->number);
  // With 15 records pooled this one becomes the sixteenth; with 16 it is freed.
  if (p->poolCount > THRDMGR_POOL_RECORDS - 1) {
    memFree(r, kSrc, __LINE__);
  } else {
    r->next = p->pool;
    p->pool = r;
    p->poolCount++;
  }
  unlockMgr(p);
}

void recordCleanup(void* value) {
  auto* r = static_cast<thrdRecord*>(value);
  if (TR_ON(TR_THREAD))
    trPrintf(kSrc, __LINE__, "Thread %u (%s) TSD descP (%p) clean up.\n",
             static_cast<unsigned>(r->number), nameUtf8(r->name).c_str(), value);
  releaseRecord(r);
}

// The release is read when the cleanup runs, so one installed after a thread started still applies
// to it.
void optionBlockCleanup(void* value) {
  thrdCleanupFn fn = optionBlockRelease.load();
  if (fn != nullptr) fn(value);
}

// Parent thread id of a thread, for the inheritance of values.
uint32_t parentOf(uint32_t threadId) {
  // Goes from thread id to slot, to the record under key 0, to the parent's number and that
  // record's thread id. If record 5 has parent 2, the answer is the id in record 2. A break on the
  // way gives 0, no parent.
  thrdMgr* m = tsdManager.load();
  if (m == nullptr) return 0;
  int slot = pkTSD_SlotOf(threadId);
  if (slot < 0) return 0;
  // Read by slot, which does not fall back to a parent; pkTSD_GetSpecific could lead back into
  // this lookup.
  auto* r = static_cast<thrdRecord*>(pkTSD_GetSpecificOf(m->priv->keys[0], slot));
  if (r == nullptr || r->parent < 0) return 0;
  thrdRecord* parent = recordAt(m->priv, r->parent);
  return parent != nullptr ? parent->threadId.load() : 0;
}

unsigned threadStart(void* arg) {
  auto* sr = static_cast<StartRecord*>(arg);
  thrdMgr* m = sr->mgr;
  thrdRecord* r = sr->record;
  thrdStartRoutine routine = sr->routine;
  void* routineArg = sr->arg;
  // The creator holds the manager's mutex until the record is complete.
  lockMgr(m->priv);
  unlockMgr(m->priv);
  if (TR_ON(TR_THREAD)) trPrintf(kSrc, __LINE__, "Starting thread %s\n", nameUtf8(r->name).c_str());
  // Must come before the routine runs: getName, getNumber and the others know the caller only by
  // key 0, and without it m->exit below would return at once.
  pkTSD_SetSpecific(m->priv->keys[0], r);
  r->threadId.store(psThreadSelf());
  memFree(sr, kSrc, __LINE__);
  unsigned result = routine(routineArg);
  m->exit(m, result);
  return result;  // reached only when the thread has no record
}

// A failure undoes what was done so far: start record, thread record, then the place in live. The
// mutex is held only in short stretches, as allocRecord and releaseRecord take it themselves.
int mgrCreate(thrdMgr* m, thrdStartRoutine routine, void* arg, uint32_t attributes,
              const qsChar* name, uint32_t stackSize) {
  thrdMgrPrivate* p = m->priv;
  lockMgr(p);
  if (p->live >= THRDMGR_MAX_THREADS) {
    unlockMgr(p);
    trLogPrintfW(kSrc, __LINE__, TR_THREAD, u"Maximum number of threads exceeded.\n");
    return -1;
  }
  p->live++;  // reserved now, so that two creators cannot pass the limit
  unlockMgr(p);
  auto undo = [p]() {
    lockMgr(p);
    p->live--;
    unlockMgr(p);
  };
  thrdRecord* r = allocRecord(m);
  if (r == nullptr) {
    undo();
    return -1;
  }
  thrdRecord* me = selfRecord(m);
  lockMgr(p);
  r->parent = me != nullptr ? me->number : -1;
  // A name of 40 characters keeps its first 32, with the terminator at index 32, the array's last
  // element.
  size_t n = 0;
  if (name != nullptr)
    while (n < THRDMGR_NAME_CHARS && name[n] != 0) {
      r->name[n] = name[n];
      ++n;
    }
  r->name[n] = 0;
  unlockMgr(p);
  auto* sr = static_cast<StartRecord*>(memCalloc(1, sizeof(StartRecord), kSrc, __LINE__));
  if (sr == nullptr) {
    releaseRecord(r);
    undo();
    return -1;
  }
  sr->routine = routine;
  sr->arg = arg;
  sr->record = r;
  sr->mgr = m;
  uint32_t tid = 0;
  psThreadHandle handle = nullptr;
  psThreadParms parms;
  pkThreadParmsInit(&parms);
  parms.threadId = &tid;
  parms.attributes = attributes;
  parms.routine = threadStart;
  parms.handle = &handle;
  parms.argument = sr;
  parms.stackSize = stackSize;
  // Held across the creation, so the new thread waits at its own lockMgr until its id and handle
  // are stored, and terminateOthers cannot find it running without a handle.
  lockMgr(p);
  int rc = psThreadCreate(&parms);
  if (rc == 0) {
    r->threadId.store(tid);
    r->handle = handle;
  }
  unlockMgr(p);
  if (rc != 0) {
    trLogPrintf(kSrc, __LINE__, TR_THREAD, "Thread creation failed; rc=%d.\n", rc);
    memFree(sr, kSrc, __LINE__);
    releaseRecord(r);
    undo();
    return rc;
  }
  psThreadDelay(createDelayMs.load());
  psThreadYield();
  if (TR_ON(TR_THREAD))
    trPrintf(kSrc, __LINE__, "Thread %u (%s) has created new thread %u (%s)\n",
             static_cast<unsigned>(me != nullptr ? me->number : -1),
             me != nullptr ? nameUtf8(me->name).c_str() : "unknown",
             static_cast<unsigned>(r->number), nameUtf8(r->name).c_str());
  return 0;
}

// Locks slot by slot, not for the whole scan, so the answer may be out of date when other threads
// start or end. The test r != me matters for the main thread, whose parent number is its own.
int mgrHasChildren(thrdMgr* m) {
  thrdMgrPrivate* p = m->priv;
  thrdRecord* me = selfRecord(m);
  if (me == nullptr) return 0;
  if (TR_ON(TR_THREAD))
    trPrintf(kSrc, __LINE__, "Looking for children for Thread %u (%s)\n",
             static_cast<unsigned>(me->number), nameUtf8(me->name).c_str());
  int found = 0;
  const int cap = mgrSlotTableCapacity(&p->slots);
  for (int i = 0; i < cap && !found; ++i) {
    lockMgr(p);
    thrdRecord* r = recordAt(p, i);
    if (r != nullptr) {
      if (TR_ON(TR_THREAD)) {
        thrdRecord* parent = r->parent >= 0 ? recordAt(p, r->parent) : nullptr;
        trPrintf(kSrc, __LINE__, "Thread %u (%s) has parent %u (%s)\n",
                 static_cast<unsigned>(r->number), nameUtf8(r->name).c_str(),
                 static_cast<unsigned>(r->parent),
                 parent != nullptr ? nameUtf8(parent->name).c_str() : "none");
      }
      if (r != me && r->parent == me->number) found = 1;
    }
    unlockMgr(p);
  }
  return found;
}

// Gives up the place in live now, while the record and its slot go later, in the key 0 cleanup. A
// new thread may thus start while the old record still holds its slot.
void mgrExit(thrdMgr* m, unsigned exitValue) {
  thrdMgrPrivate* p = m->priv;
  thrdRecord* me = selfRecord(m);
  if (me == nullptr) return;
  TRACE(TR_GENERAL, "Thread %s exiting, result =%d\n", nameUtf8(me->name).c_str(),
        static_cast<int>(exitValue));
  lockMgr(p);
  p->live--;
  const int cap = mgrSlotTableCapacity(&p->slots);
  for (int i = 0; i < cap; ++i) {
    thrdRecord* r = recordAt(p, i);
    // If 2 started 5 and 5 started 7, the exit of 5 makes 2 the parent of 7. Otherwise 7 would
    // name a number that a later thread may be given.
    if (r != nullptr && r != me && r->parent == me->number) r->parent = me->parent;
  }
  psThreadHandle h = me->handle;
  me->handle = nullptr;  // closed by psThreadExit, not by the record's release
  // Must precede psThreadExit: the record's cleanup takes this mutex itself.
  unlockMgr(p);
  unsigned code = 0;
  psThreadExit(&code, h);
}

int mgrSetSpecific(thrdMgr* m, int key, void* value) {
  if (key < 0 || key >= THRDMGR_KEYS) return -1;
  return pkTSD_SetSpecific(m->priv->keys[key], value);
}

void* mgrGetSpecific(thrdMgr* m, int key) {
  if (key < 0 || key >= THRDMGR_KEYS) return nullptr;
  return pkTSD_GetSpecific(m->priv->keys[key]);
}

void* mgrGetSpecificOf(thrdMgr* m, int key, int slot) {
  if (key < 0 || key >= THRDMGR_KEYS) return nullptr;
  return pkTSD_GetSpecificOf(m->priv->keys[key], slot);
}

// The answer is a thread-specific slot, fit for getSpecificOf, not a thread number. The key's
// values must be zero-terminated texts, since each is read to its end.
int mgrFindThreadByValue(thrdMgr* m, int key, const qsChar* value) {
  if (key < 0 || key >= THRDMGR_KEYS || value == nullptr) return 0;
  const std::u16string_view want(value);
  for (int slot = 0; slot < TSD_MAX_THREADS; ++slot) {
    auto* v = static_cast<const qsChar*>(pkTSD_GetSpecificOf(m->priv->keys[key], slot));
    if (v != nullptr && want == std::u16string_view(v)) return slot;
  }
  return 0;
}

int mgrFreeSpecific(thrdMgr* m, int key) {
  if (key < 0 || key >= THRDMGR_KEYS) return 0;
  // Only the caller's own value: an inherited one belongs to its parent.
  int slot = pkTSD_SlotOf(psThreadSelf());
  void* v = slot >= 0 ? pkTSD_GetSpecificOf(m->priv->keys[key], slot) : nullptr;
  if (v == nullptr) return 0;
  // Cleared before the free, so that the key's cleanup does not meet a freed pointer when the
  // thread ends.
  pkTSD_SetSpecific(m->priv->keys[key], nullptr);
  memFree(v, kSrc, __LINE__);
  return 0;
}

const qsChar* mgrGetName(thrdMgr* m) {
  thrdRecord* r = selfRecord(m);
  return r != nullptr ? r->name : u"unknown";
}

int mgrGetNumber(thrdMgr* m) {
  thrdRecord* r = selfRecord(m);
  return r != nullptr ? r->number : -1;
}

void* mgrGetUserWord(thrdMgr* m) {
  thrdRecord* r = selfRecord(m);
  return r != nullptr ? r->userWord : nullptr;
}

thrdRecord* mgrSetUserWord(thrdMgr* m, void* word) {
  thrdRecord* r = selfRecord(m);
  if (r != nullptr) r->userWord = word;
  return r;
}

int mgrWaitForShutdown(thrdMgr*) { return psWaitForShutdown(); }

// Function and argument change together under the mutex, so releaseRecord reads a matching pair. A
// second call replaces the first cleanup without running it.
thrdRecord* mgrSetCleanup(thrdMgr* m, thrdCleanupFn fn, void* arg) {
  thrdRecord* r = selfRecord(m);
  if (r != nullptr) {
    lockMgr(m->priv);
    r->cleanup = fn;
    r->cleanupArg = arg;
    unlockMgr(m->priv);
  }
  return r;
}

// Asks every other managed thread to stop and waits a bounded time for
// them to end. Threads are not killed: a thread killed inside the
// allocator, the trace or a log would leave its lock held for ever.
void mgrTerminateOthers(thrdMgr* m) {
  thrdMgrPrivate* p = m->priv;
  thrdRecord* me = selfRecord(m);
  const uint32_t self = psThreadSelf();
  const uint32_t mainId = psGetMainThreadId();
  std::vector<uint32_t> asked;
  // Threads already ending are not asked, but waited for as well: they use
  // the manager until their records are released.
  std::vector<uint32_t> waitFor;
  for (int i = mgrSlotTableCapacity(&p->slots) - 1; i >= 0; --i) {
    // Held while the record and its handle are used; mgrExit and releaseRecord need the mutex to
    // give them up.
    lockMgr(p);
    thrdRecord* r = recordAt(p, i);
    if (r == nullptr) {
      unlockMgr(p);
      continue;
    }
    const uint32_t tid = r->threadId.load();
    if (TR_ON(TR_THREAD))
      trPrintf(kSrc, __LINE__, "Attempt to terminate thread with id <%d><%s>.\n",
               static_cast<int>(tid), nameUtf8(r->name).c_str());
    if (r == me) {
      unlockMgr(p);
      continue;
    }
    if (pkTSD_DonotSignal(tid) || pkTSD_inCleanUp(tid)) {
      // Threads marked do-not-signal are neither asked nor waited for. Id 0 is what a record
      // without a started thread holds, so it names nobody to wait for.
      if (tid != self && tid != 0 && !pkTSD_DonotSignal(tid)) waitFor.push_back(tid);
      unlockMgr(p);
      psThreadYield();
      continue;
    }
    if (tid == mainId || r->number == 0) {
      TRACE(TR_THREAD, "Do NOT termine main thread.\n");
    } else if (tid == self) {
      TRACE(TR_THREAD, "Do NOT terminate itself.\n");
    } else {
      if (TR_ON(TR_THREAD)) trPrintf(kSrc, __LINE__, "Terminating thread (%s).\n", nameUtf8(r->name).c_str());
      psThreadRequestStop(r->handle);
      asked.push_back(tid);
      waitFor.push_back(tid);
    }
    unlockMgr(p);
    // True only when this round asked the thread. The hook runs outside the mutex, so it may call
    // manager operations that take it.
    if (!asked.empty() && asked.back() == tid) {
      if (auto hook = stopHook.load()) hook(tid);
    }
    psThreadYield();
  }
  // The bounded wait: until none of those threads holds a record.
  const uint64_t deadline = host::monotonicMs() + terminateWaitMs.load();
  for (;;) {
    // releaseRecord clears id and slot in its last locked stretch, so an id found in no record
    // means that thread has finished with the manager. The deadline is tested after the scan, so
    // even a wait of 0 ms scans once; 5000 ms with pauses of 10 ms allows about 500 scans.
    bool any = false;
    lockMgr(p);
    const int cap = mgrSlotTableCapacity(&p->slots);
    for (int i = 0; i < cap && !any; ++i) {
      thrdRecord* r = recordAt(p, i);
      if (r == nullptr) continue;
      for (uint32_t t : waitFor)
        if (r->threadId.load() == t) any = true;
    }
    unlockMgr(p);
    if (!any) return;
    if (host::monotonicMs() >= deadline) {
      TRACE(TR_THREAD, "Threads still running after the termination wait.\n");
      return;
    }
    psThreadDelay(10);
  }
}

// Needs no lock, as no caller has the manager yet. Running out of memory here is not an error:
// allocRecord allocates when the pool is empty.
void fillPool(thrdMgrPrivate* p) {
  while (p->poolCount < THRDMGR_POOL_RECORDS) {
    thrdRecord* r = newRecord();
    if (r == nullptr) return;
    r->next = p->pool;
    p->pool = r;
    p->poolCount++;
  }
}

}  // namespace

// Each failure after the private block exists goes through thrdMgrDestroy, which relies on that
// block starting zeroed: an empty pool, and slotsReady false until the slot table is built.
thrdMgr* thrdMgrCreate(thrdCleanupFn* cleanupTable) {
  auto* m = static_cast<thrdMgr*>(memCalloc(1, sizeof(thrdMgr), kSrc, __LINE__));
  if (m == nullptr) return nullptr;
  auto* p = static_cast<thrdMgrPrivate*>(memCalloc(1, sizeof(thrdMgrPrivate), kSrc, __LINE__));
  if (p == nullptr) {
    memFree(m, kSrc, __LINE__);
    return nullptr;
  }
  m->priv = p;
  m->create = mgrCreate;
  m->hasChildren = mgrHasChildren;
  m->exit = mgrExit;
  m->setSpecific = mgrSetSpecific;
  m->getSpecific = mgrGetSpecific;
  m->getSpecificOf = mgrGetSpecificOf;
  m->findThreadByValue = mgrFindThreadByValue;
  m->freeSpecific = mgrFreeSpecific;
  m->getName = mgrGetName;
  m->getNumber = mgrGetNumber;
  m->getUserWord = mgrGetUserWord;
  m->setUserWord = mgrSetUserWord;
  m->waitForShutdown = mgrWaitForShutdown;
  m->terminateOthers = mgrTerminateOthers;
  m->setCleanup = mgrSetCleanup;

  // Entries 0 to 2 are written into the caller's table if there is one. Entries 3 to 13 stay as
  // the caller set them, or null in the local table.
  thrdCleanupFn local[THRDMGR_KEYS] = {};
  thrdCleanupFn* table = cleanupTable != nullptr ? cleanupTable : local;
  table[0] = recordCleanup;
  table[1] = optionBlockCleanup;
  table[2] = pkTSD_FreeValue;
  for (int k = 0; k < THRDMGR_KEYS; ++k) {
    if (pkTSD_KeyCreate(&p->keys[k], table[k]) != 0) {
      thrdMgrDestroy(m);
      return nullptr;
    }
  }
  p->mutex = pkCreateMutex();
  if (p->mutex == nullptr) {
    thrdMgrDestroy(m);
    return nullptr;
  }
  if (mgrSlotTableInit(&p->slots) != 0) {
    thrdMgrDestroy(m);
    return nullptr;
  }
  p->slotsReady = true;
  tsdManager.store(m);
  pkTSD_SetParentLookup(parentOf);

  // Must be the first record taken, because terminateOthers treats number 0 as the main thread.
  thrdRecord* r = allocRecord(m);
  if (r == nullptr) {
    thrdMgrDestroy(m);
    return nullptr;
  }
  r->parent = 0;
  r->threadId.store(psThreadSelf());
  const char16_t mainName[] = u"main";
  std::memcpy(r->name, mainName, sizeof mainName);
  p->live = 1;
  int bindRc = pkTSD_SetSpecific(p->keys[0], r);
  int consoleRc = psInitConsoleHandler();
  int handleRc = psThreadGetHandle(&r->handle);
  if (bindRc != 0 || consoleRc != 0 || handleRc != 0) {
    thrdMgrDestroy(m);
    return nullptr;
  }
  fillPool(p);
  return m;
}

// Also accepts a half-built manager. The parent lookup is withdrawn first, so that parentOf does
// not reach freed memory; a manager that was not published leaves another's registration alone.
void thrdMgrDestroy(thrdMgr* m) {
  if (m == nullptr) return;
  thrdMgrPrivate* p = m->priv;
  if (tsdManager.load() == m) {
    tsdManager.store(nullptr);
    pkTSD_SetParentLookup(nullptr);
  }
  if (p != nullptr) {
    while (p->pool != nullptr) {
      thrdRecord* r = p->pool;
      p->pool = r->next;
      memFree(r, kSrc, __LINE__);
    }
    if (p->slotsReady) mgrSlotTableDestroy(&p->slots);
    pkDestroyMutex(p->mutex);
    memFree(p, kSrc, __LINE__);
  }
  memFree(m, kSrc, __LINE__);
}

void thrdMgrSetOptionBlockRelease(thrdCleanupFn release) { optionBlockRelease.store(release); }

bool thrdMgrStopRequested() { return host::threadStopRequested(); }

void thrdMgrSetStopHook(void (*hook)(uint32_t threadId)) { stopHook.store(hook); }

void thrdMgrSetTerminateWaitMs(uint32_t ms) { terminateWaitMs.store(ms); }

void thrdMgrSetCreateDelayMs(uint32_t ms) { createDelayMs.store(ms); }

void thrdMgrDescribeCaller(char* name, size_t nameSize, int* number) {
  if (name != nullptr && nameSize > 0) name[0] = '\0';
  if (number != nullptr) *number = 0;
  DccAnchor* a = dccAnchorGet();
  auto* m = a != nullptr ? static_cast<thrdMgr*>(a->getData(DCC_ANCHOR_THREAD_MANAGER)) : nullptr;
  if (m == nullptr) return;
  if (name != nullptr && nameSize > 0) {
    std::string n = nameUtf8(m->getName(m));
    // Cut to nameSize - 1 bytes. A name of 32 characters at three UTF-8 bytes each needs 96, plus
    // the terminator.
    std::snprintf(name, nameSize, "%s", n.c_str());
  }
  if (number != nullptr) *number = m->getNumber(m);
}

// Gives one line per occupied slot, in slot order. A parent of -1 means the creator had no record;
// the main thread shows parent 0.
std::string thrdMgrListThreads(thrdMgr* m) {
  std::string out;
  if (m == nullptr || m->priv == nullptr || !m->priv->slotsReady) return out;
  thrdMgrPrivate* p = m->priv;
  for (int i = 0; i < mgrSlotTableCapacity(&p->slots); ++i) {
    const thrdRecord* r = recordAt(p, i);
    if (r == nullptr) continue;
    out += "thread " + std::to_string(r->number) + " \"" + nameUtf8(r->name) + "\" id " +
           std::to_string(r->threadId.load()) + " parent " + std::to_string(r->parent) + "\n";
  }
  return out;
}
