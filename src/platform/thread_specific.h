// Thread-specific data: 20 keys for 60 thread slots. A value a thread has
// not set is looked up in the thread that started it, up the chain of
// parents (key 0 excepted, and never for slot 0, the main thread).
//
// Slot claims and value writes run under the TSD mutex; reads take no lock
// (a thread only writes its own values). Cleanups run with no lock held.
#pragma once

#include <cstdint>

constexpr int TSD_MAX_KEYS = 20;
constexpr int TSD_MAX_THREADS = 60;

using pkTSD_Cleanup = void (*)(void* value);

// Creates the TSD mutex (once; later calls answer 0). 0 or the creation's result.
int pkTSD_Init();
// Takes the lowest free key. 0, or -1 when 20 keys exist.
int pkTSD_KeyCreate(int* key, pkTSD_Cleanup cleanup);
// Sets the calling thread's value (claims a slot on first use). 0 or -1.
int pkTSD_SetSpecific(int key, void* value);
// The caller's value, inherited from the parents for keys other than 0.
void* pkTSD_GetSpecific(int key);
// The value stored in a slot; null for key above 19 or slot above 59.
void* pkTSD_GetSpecificOf(int key, int slot);
// Flags of a thread's slot (0 when it has none).
int pkTSD_inCleanUp(uint32_t threadId);
int pkTSD_DonotSignal(uint32_t threadId);
// Marks the caller / a thread to be left alone by terminateOthers.
void pkTSD_SetDonotSignalSelf();
void pkTSD_SetDonotSignal(uint32_t threadId);
// Runs the calling thread's cleanups (key 19 down to 0) and frees its slot.
void pkTSD_CallCleanUps();
// 1 when some slot other than the caller's is still taken.
int pkTSD_AnyThread();
// Runs every remaining cleanup of every slot; clears all keys.
void pkTSD_FinalClean();
// Cleanup that frees a value with memFree.
void pkTSD_FreeValue(void* value);

// How a thread's parent is found for inheritance: answers the thread id of
// the parent of threadId, or 0. Installed by the thread manager.
using pkTSD_ParentOf = uint32_t (*)(uint32_t threadId);
void pkTSD_SetParentLookup(pkTSD_ParentOf lookup);
// The slot of a thread, or -1.
int pkTSD_SlotOf(uint32_t threadId);
// The value never handed to a cleanup (the process's main option block).
void pkTSD_SetMainOptionBlock(const void* block);
