// The thread-number slot table.
#include "platform/mgr_slot_table.h"

#include <cstring>

#include "common/util/mem.h"

namespace {
const char kSrc[] = "thrdmgr";

// Grows with the mutex held.
int grow(mgrSlotTable* t) {
  const int old = t->capacity;
  auto* e = static_cast<intptr_t*>(
      memCalloc(static_cast<size_t>(old + MGR_SLOT_TABLE_STEP), sizeof(intptr_t), kSrc, __LINE__));
  // The old array and capacity are still in place here, so a failed growth loses no entries.
  if (e == nullptr) return -1;
  if (t->entries != nullptr) {
    std::memcpy(e, t->entries, sizeof(intptr_t) * static_cast<size_t>(old));
    memFree(t->entries, kSrc, __LINE__);
  }
  t->entries = e;
  t->capacity = old + MGR_SLOT_TABLE_STEP;
  // The old capacity is also the index of the first new entry: growing from 20 to 40 returns 20.
  return old;
}
}  // namespace

int mgrSlotTableInit(mgrSlotTable* t) {
  t->capacity = 0;
  t->entries = nullptr;
  t->mutex = pkCreateMutex();
  if (t->mutex == nullptr) return -1;
  // No mutex is needed yet, as the table has not been shared.
  if (grow(t) < 0) {
    pkDestroyMutex(t->mutex);
    t->mutex = nullptr;
    return -1;
  }
  return 0;
}

// Search and reservation happen under one hold of the mutex, so two threads cannot get the same
// slot. The lowest free number wins, and -1 keeps it taken until mgrSlotTableSet stores the
// record.
int mgrSlotTableTake(mgrSlotTable* t) {
  pkAcquireMutexNoCount(t->mutex);
  int slot = -1;
  for (int i = 0; i < t->capacity; ++i)
    if (t->entries[i] == 0) {
      slot = i;
      break;
    }
  if (slot < 0) slot = grow(t);
  if (slot >= 0) t->entries[slot] = -1;
  pkReleaseMutexNoCount(t->mutex);
  return slot;
}

void mgrSlotTableRelease(mgrSlotTable* t, int slot) { mgrSlotTableSet(t, slot, 0); }

int mgrSlotTableGrow(mgrSlotTable* t) {
  pkAcquireMutexNoCount(t->mutex);
  int r = grow(t);
  pkReleaseMutexNoCount(t->mutex);
  return r;
}

// Takes no lock, so no other thread may still be using the table. Afterwards it needs
// mgrSlotTableInit before further use.
void mgrSlotTableDestroy(mgrSlotTable* t) {
  if (t->entries != nullptr) memFree(t->entries, kSrc, __LINE__);
  t->entries = nullptr;
  t->capacity = 0;
  pkDestroyMutex(t->mutex);
  t->mutex = nullptr;
}

intptr_t mgrSlotTableGet(mgrSlotTable* t, int slot) {
  pkAcquireMutexNoCount(t->mutex);
  intptr_t v = (slot >= 0 && slot < t->capacity) ? t->entries[slot] : 0;
  pkReleaseMutexNoCount(t->mutex);
  return v;
}

void mgrSlotTableSet(mgrSlotTable* t, int slot, intptr_t value) {
  pkAcquireMutexNoCount(t->mutex);
  // A slot outside the table is ignored, so releasing the -1 of a failed take changes nothing.
  if (slot >= 0 && slot < t->capacity) t->entries[slot] = value;
  pkReleaseMutexNoCount(t->mutex);
}

int mgrSlotTableCapacity(mgrSlotTable* t) {
  pkAcquireMutexNoCount(t->mutex);
  int c = t->capacity;
  pkReleaseMutexNoCount(t->mutex);
  return c;
}
