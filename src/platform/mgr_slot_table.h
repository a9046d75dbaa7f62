// The growable table that hands out thread numbers: entries 0 (free), -1
// (reserved) or a record pointer, under the table's own pkMutex.
#pragma once

#include <cstdint>

#include "platform/pk_thread.h"

constexpr int MGR_SLOT_TABLE_STEP = 20;

struct mgrSlotTable {
  pkMutex* mutex;
  int capacity;
  intptr_t* entries;
};

// 0, or -1 when its mutex or first entries cannot be made.
int mgrSlotTableInit(mgrSlotTable* t);
// Reserves the first free entry (growing by 20 when none); its number, or
// -1 when growing fails (nothing written).
int mgrSlotTableTake(mgrSlotTable* t);
void mgrSlotTableRelease(mgrSlotTable* t, int slot);
// Grows by 20 entries; the first new entry, or -1.
int mgrSlotTableGrow(mgrSlotTable* t);
void mgrSlotTableDestroy(mgrSlotTable* t);
// Entry access under the mutex (0 for a slot outside the table).
intptr_t mgrSlotTableGet(mgrSlotTable* t, int slot);
void mgrSlotTableSet(mgrSlotTable* t, int slot, intptr_t value);
int mgrSlotTableCapacity(mgrSlotTable* t);
