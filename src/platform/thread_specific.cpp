// The thread-specific data table: 20 keys by 60 thread slots.
#include "platform/thread_specific.h"

#include <atomic>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "platform/ps_thread.h"

namespace {

const char kSrc[] = "pkthread";

struct SlotInfo {
  std::atomic<uint32_t> threadId{0};  // 0 = free
  // Set to 1 when pkTSD_CallCleanUps starts and put back to 0 only when the next thread claims the
  // slot, so a freed slot keeps a stale 1 that nobody finds, since lookups go by thread id.
  std::atomic<int> inCleanup{0};
  std::atomic<int> doNotSignal{0};
};

// Values are indexed by key first, then slot. Slots are claimed under the mutex, while keys are
// claimed by an atomic exchange on inUse.
struct Table {
  pkTSD_Cleanup cleanup[TSD_MAX_KEYS] = {};
  std::atomic<int> inUse[TSD_MAX_KEYS] = {};
  SlotInfo slots[TSD_MAX_THREADS];
  std::atomic<void*> values[TSD_MAX_KEYS][TSD_MAX_THREADS] = {};
  psMutex mutex;
};

Table table;
std::atomic<pkTSD_ParentOf> parentLookup{nullptr};
std::atomic<const void*> mainOptionBlock{nullptr};

// Id 0 is refused first because free slots hold 0 and would match. The acquire load pairs with the
// release store in pkTSD_SetSpecific: whoever finds an id here also sees the values and flags
// reset for that owner.
int slotOf(uint32_t threadId) {
  if (threadId == 0) return -1;
  for (int i = 0; i < TSD_MAX_THREADS; ++i)
    if (table.slots[i].threadId.load(std::memory_order_acquire) == threadId) return i;
  return -1;
}

// Callers check that the key has a cleanup and clear the table entry beforehand; neither is done
// here.
void runCleanup(int key, void* value) {
  if (value == mainOptionBlock.load()) return;  // the process's block is never freed here
  table.cleanup[key](value);
}

}  // namespace

int pkTSD_Init() {
  if (table.mutex.handle != nullptr) return 0;  // made once per process
  return psMutexInit(&table.mutex, 0, nullptr);
}

void pkTSD_SetParentLookup(pkTSD_ParentOf lookup) { parentLookup.store(lookup); }
void pkTSD_SetMainOptionBlock(const void* block) { mainOptionBlock.store(block); }

int pkTSD_KeyCreate(int* key, pkTSD_Cleanup cleanup) {
  for (int i = 0; i < TSD_MAX_KEYS; ++i) {
    // Reset on each pass, because a failed exchange overwrites it with the value it found. With
    // keys 0 to 2 taken, the exchange fails three times and key 3 is claimed.
    int expected = 0;
    if (table.inUse[i].compare_exchange_strong(expected, 1)) {
      table.cleanup[i] = cleanup;
      if (key != nullptr) *key = i;
      if (TR_ON(TR_THREAD))
        trPrintf(kSrc, __LINE__, "TSD key create i, key, cuf: %d, %d %p\n", i, i,
                 reinterpret_cast<void*>(cleanup));
      return 0;
    }
  }
  return -1;
}

int pkTSD_SetSpecific(int key, void* value) {
  if (key < 0 || key >= TSD_MAX_KEYS) return -1;
  psMutexLock(&table.mutex, 0);
  if (TR_ON(TR_THREAD)) trPrintf(kSrc, __LINE__, "TSD set specific key, data: %d, %p\n", key, value);
  const uint32_t me = psThreadSelf();
  int slot = slotOf(me);
  if (slot < 0) {
    for (int i = 0; i < TSD_MAX_THREADS && slot < 0; ++i) {
      // A slot whose key 0 value outlived its owner is passed over, even though its thread id is
      // already 0.
      if (table.slots[i].threadId.load() == 0 && table.values[0][i].load() == nullptr) slot = i;
    }
    if (slot < 0) {
      psMutexUnlock(&table.mutex);
      return -1;
    }
    // Values an earlier owner left behind (keys without cleanup) are not
    // handed to the new thread.
    for (int k = 0; k < TSD_MAX_KEYS; ++k) table.values[k][slot].store(nullptr);
    table.slots[slot].inCleanup.store(0);
    table.slots[slot].doNotSignal.store(0);
    // The id goes in last: lookups take no mutex, and an earlier store would let them find the
    // slot with the previous owner's flags and values.
    table.slots[slot].threadId.store(me, std::memory_order_release);
  }
  table.values[key][slot].store(value, std::memory_order_release);
  psMutexUnlock(&table.mutex);
  return 0;
}

void* pkTSD_GetSpecific(int key) {
  if (key < 0 || key >= TSD_MAX_KEYS) return nullptr;
  // A caller without a slot gets null at once, with no look at its parents. Otherwise, say slot 5
  // has nothing for key 3 and its parent sits in slot 2: the first step finds null, the second
  // returns slot 2's value. Nothing is copied down, so the pointer stays the parent's and is
  // cleaned up with the parent's slot.
  int slot = slotOf(psThreadSelf());
  // Each step climbs one parent; a chain never holds more than all slots.
  for (int steps = 0; slot >= 0 && steps <= TSD_MAX_THREADS; ++steps) {
    void* v = table.values[key][slot].load(std::memory_order_acquire);
    if (v != nullptr) return v;
    if (slot == 0 || key == 0) return nullptr;
    pkTSD_ParentOf lookup = parentLookup.load();
    if (lookup == nullptr) return nullptr;
    uint32_t parent = lookup(table.slots[slot].threadId.load());
    if (parent == 0) return nullptr;
    // A parent that has no slot ends the climb with null, even if a thread further up holds a
    // value.
    slot = slotOf(parent);
  }
  return nullptr;
}

void* pkTSD_GetSpecificOf(int key, int slot) {
  if (key < 0 || key >= TSD_MAX_KEYS || slot < 0 || slot >= TSD_MAX_THREADS) return nullptr;
  return table.values[key][slot].load(std::memory_order_acquire);
}

int pkTSD_SlotOf(uint32_t threadId) { return slotOf(threadId); }

// The answer 0 means either that cleanup has not begun or that the thread has no slot.
int pkTSD_inCleanUp(uint32_t threadId) {
  psMutexLock(&table.mutex, 0);
  if (TR_ON(TR_THREAD)) trPrintf(kSrc, __LINE__, "pkTSD_inCleanUp, thrdID %d\n", static_cast<int>(threadId));
  int slot = slotOf(threadId);
  int r = 0;
  if (slot >= 0) {
    r = table.slots[slot].inCleanup.load();
    if (TR_ON(TR_THREAD)) trPrintf(kSrc, __LINE__, "return %s, i %d\n", r ? "true" : "false", slot);
  }
  psMutexUnlock(&table.mutex);
  return r;
}

int pkTSD_DonotSignal(uint32_t threadId) {
  if (TR_ON(TR_THREAD)) trPrintf(kSrc, __LINE__, "pkTSD_DonotSignal, thrdID %d\n", static_cast<int>(threadId));
  int slot = slotOf(threadId);
  if (slot < 0) return 0;
  int r = table.slots[slot].doNotSignal.load();
  if (TR_ON(TR_THREAD)) trPrintf(kSrc, __LINE__, "return %s, i %d\n", r ? "true" : "false", slot);
  return r;
}

// A thread without a slot is passed over silently and nothing is remembered for later. Claiming a
// slot clears the flag, so the thread must have set some value first.
void pkTSD_SetDonotSignal(uint32_t threadId) {
  if (TR_ON(TR_THREAD))
    trPrintf(kSrc, __LINE__, "Setting the donotSignal bit for thread %d\n", static_cast<int>(threadId));
  int slot = slotOf(threadId);
  if (slot >= 0) table.slots[slot].doNotSignal.store(1);
}

void pkTSD_SetDonotSignalSelf() { pkTSD_SetDonotSignal(psThreadSelf()); }

// The slot is given up only after the last cleanup, so cleanups can still read the thread's
// remaining values. Going downwards keeps key 0 available until the end. Values whose key has no
// cleanup stay behind until the slot is claimed again.
void pkTSD_CallCleanUps() {
  const uint32_t me = psThreadSelf();
  int slot = slotOf(me);
  if (slot < 0) return;
  table.slots[slot].inCleanup.store(1);
  if (TR_ON(TR_THREAD))
    trPrintf(kSrc, __LINE__, "Setting inCleanup, thrdID %d, index %d\n", static_cast<int>(me), slot);
  for (int key = TSD_MAX_KEYS - 1; key >= 0; --key) {
    void* v = table.values[key][slot].load();
    if (TR_ON(TR_THREAD))
      trPrintf(kSrc, __LINE__, "TSD cleanup key %d, value %p, cuf %p\n", key, v,
               reinterpret_cast<void*>(table.cleanup[key]));
    if (v != nullptr && table.cleanup[key] != nullptr) {
      // Cleared before the call, so that a cleanup reading this key does not get back the pointer
      // being released.
      table.values[key][slot].store(nullptr);
      runCleanup(key, v);
    }
  }
  table.slots[slot].threadId.store(0, std::memory_order_release);
}

// A slot counts while its thread id is not 0, which includes the caller's own until it has run
// pkTSD_CallCleanUps.
int pkTSD_AnyThread() {
  for (int i = 0; i < TSD_MAX_THREADS; ++i)
    if (table.slots[i].threadId.load() != 0) {
      if (TR_ON(TR_THREAD)) trPrintf(kSrc, __LINE__, "TSD clean, i is %d\n", i);
      return 1;
    }
  return 0;
}

// All cleanups run on the calling thread, whichever thread set the value. Thread ids are left as
// they are.
void pkTSD_FinalClean() {
  for (int slot = TSD_MAX_THREADS - 1; slot >= 0; --slot) {
    for (int key = TSD_MAX_KEYS - 1; key >= 0; --key) {
      void* v = table.values[key][slot].load();
      if (v == nullptr || table.cleanup[key] == nullptr) continue;
      if (TR_ON(TR_THREAD))
        trPrintfW(kSrc, __LINE__, u"TSD final clean found i, key: %d, %d\n", slot, key);
      table.values[key][slot].store(nullptr);
      runCleanup(key, v);
    }
  }
  // This must follow the loop above, which still needs the cleanup pointers. Afterwards
  // pkTSD_KeyCreate hands out keys from 0 again.
  for (int key = 0; key < TSD_MAX_KEYS; ++key) {
    table.cleanup[key] = nullptr;
    table.inUse[key].store(0);
  }
}

void pkTSD_FreeValue(void* value) { memFree(value, kSrc, __LINE__); }
