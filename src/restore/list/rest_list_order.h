// The order in which the restore list is retrieved: the server's restore
// order (the storage position of the data) with directories first, the
// catalogue files of system objects first, the schema directory of
// NetWare-style file spaces first; and, where a request takes inactive
// versions, only the newest version of each name left to restore.
//
// Sorting is an introsort on the entry pointers, in place: median-of-three
// quicksort (the server's order is nearly sorted already), heapsort past a
// depth of 2 log2 n, insertion sort for short runs. The GUI's messages are
// pumped by the sort loop every few thousand entries, never inside a
// comparison. Comparisons are strict weak orders: negative, 0, positive.
#pragma once

#include <cstdint>

#include "restore/list/rest_list.h"

struct RestObj;
struct RestoreSpec;

using rpEntryCmp = int (*)(const RestListEntry* a, const RestListEntry* b);

// Sorts count entries in place by cmp.
void rpSortEntries(RestListEntry** list, uint32_t count, rpEntryCmp cmp);

// Directories first; then the restore-order words ascending.
int rpCmpRestoreOrder(const RestListEntry* a, const RestListEntry* b);
// File-space id ascending; high-level, then low-level name ignoring case;
// then the newest version first (by the attribute record's date).
int rpCmpNameAndVersion(const RestListEntry* a, const RestListEntry* b);
// Directories before other objects, otherwise equal.
int rpCmpDirsFirst(const RestListEntry* a, const RestListEntry* b);
// High-level, then low-level name ignoring case.
int rpCmpHlLl(const RestListEntry* a, const RestListEntry* b);
// Entries whose high-level name holds "\CatRoot\" (in any case) first.
int rpCmpCatRootFirst(const RestListEntry* a, const RestListEntry* b);
// Fewer delimiters in the high-level name first; then the names by case.
int rpCmpPathDepth(const RestListEntry* a, const RestListEntry* b);

// On a list sorted by rpCmpNameAndVersion: in each run of one file space,
// high-level and low-level name (compared by the entry's case rule) the
// first entry not yet done is kept and every later one marked done (with
// dirsOnly, only the later directories). Returns count.
uint32_t rpMarkDuplicates(RestListEntry** list, uint32_t count, int dirsOnly);
// The leading directories of a list in restore order sorted by name and
// version, and their older versions marked done. Returns their number.
uint32_t rpSortDirsByName(RestListEntry** list, uint32_t count);
// The catalogue files ("\CatRoot\") first, each part in restore order.
void SysObjSortRestList(uint32_t count, RestListEntry** list);
// Directories first, by name, the last ".SCHEMA" directory moved to the
// front; the other objects in restore order.
void nwSortRestList(RestListEntry** list, uint32_t count);

// The subfile base-file cache as the order step sees it: how many base
// files it holds, and its add-delta operation.
struct rpDeltaCache {
  uint32_t baseFiles;
  void (*addDelta)(void* context, const uint32_t objId[2], int32_t done);
  void* context;
};
// Hands each delta to the cache and pairs it with the first unpaired base
// entry after it whose object id is the delta's base id (the base takes
// the delta's done flag); stops after as many deltas as the cache holds
// base files. Without a list or cache entries nothing happens.
void rpPairDeltaBases(RestListEntry** list, uint32_t count, const rpDeltaCache* cache);

// True when the list is in restore order (directories first, then the
// restore-order words); traces the first entry out of order.
bool rpCheckRestListOrder(uint32_t count, RestListEntry* const* list);

// The selection-type bits of system-object requests.
constexpr uint32_t RL_SYSOBJ_SELECTIONS = 0x27fbe0;

// Puts the restore object's list into retrieve order for the request:
// by name and version with older versions done where the request takes
// inactive versions (all kinds, deltas paired with their bases) or in
// mode 1 (directories); then by file-space style or selection type.
// isVss: the request is a VSS one (no duplicates marked).
void rpOrderRestList(RestObj* obj, const RestoreSpec* spec, int isVss, const rpDeltaCache* cache);
