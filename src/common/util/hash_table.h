// A string hash table that keeps one shared copy of each distinct wide
// string. Chains and copies live in memory pools; the table is freed whole.
// No lock: one thread uses a table at a time.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct htEntry {
  const qsChar* str;  // null while the bucket is empty
  htEntry* next;
};

struct htTable {
  htEntry* buckets;   // the first entry of each chain
  int pool;           // the table's own pool (chain entries)
  uint32_t bucketCount;
  uint32_t lookups;
  uint32_t collisions;  // entries passed over while searching
};

constexpr uint32_t HT_DEFAULT_BUCKETS = 499;

// A new table of bucketCount buckets (0 for 499) with its own pool; null
// on failure.
htTable* htCreate(uint32_t bucketCount);

// The stored copy of s, added (copied with mpStrDup into pool) when absent;
// *added is 1 when it was just added, else 0. Null when memory runs out.
// The hash is the sum of the 16-bit characters modulo the bucket count.
const qsChar* htFindOrAdd(htTable* table, int pool, const qsChar* s, int* added);

// Traces the statistics when the MEMORY flag is on, destroys the table's
// pool and frees the table (the strings' pools belong to the callers).
void htDestroy(htTable* table);
