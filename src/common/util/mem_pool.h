// Memory pools: records that outlive one call are suballocated from a pool
// and freed all at once with it. A pool is an integer handle (1 and up);
// allocation is bump allocation from a chain of blocks kept in order of
// decreasing free space; single allocations are never freed.
//
// Blocks come from the raw allocator beneath the tracked one (mem.h: the
// system heap unless a test swapped it in to inject failures), the table
// of pools from the system heap; neither from the tracked allocator. One process-wide psMutex serialises every
// function here, so a pool may be shared by threads.
//
// Allocations are rounded up to MP_GRANULE bytes (the pointer size, so that
// records holding pointers are aligned).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

constexpr int32_t MP_GRANULE = sizeof(void*);  // alignment of every allocation
constexpr int32_t MP_TABLE_STEP = 520;         // entries added when the table grows

// Creates the pool mutex and empties the pool state; nothing when the table
// of pools exists already.
void mpInit();
// Destroys every pool in use, frees the table and the mutex.
void mpTerm();

// A new pool whose blocks grow by 1,024 * kilobytes bytes (2,048 for 0 or
// 1 kilobytes). The handle, or -1 (message 21150/21152 to the error log)
// when the table cannot grow. srcFile/srcLine name the caller (traced).
int mpCreate(int32_t kilobytes, const char* srcFile, int srcLine);

// size bytes of the pool (rounded up to MP_GRANULE), or null: for a bad
// handle (assertion report, message 21156), a size of 0 or less (21155),
// a pool that failed before (until some pool is destroyed) or no memory.
void* mpAlloc(int handle, int32_t size);

// A copy of the string in the pool; for an empty or null string one shared,
// read-only empty string (nothing allocated). Null on failure.
qsChar* mpStrDup(int handle, const qsChar* s);

// Copies of count strings in the pool at once (one allocation for all),
// each as mpStrDup makes it, except that a null string stays null. False
// (nothing in copies) on failure.
bool mpStrDupMany(int handle, const qsChar* const* strings, qsChar** copies, size_t count);

// Frees every block of the pool and makes the handle free for reuse (a
// handle not in use is traced with message 21153).
void mpDestroy(int handle, const char* srcFile, int srcLine);

// Pool statistics for tests and reports.
struct mpPoolInfo {
  int32_t incSize;    // block increment in bytes, 0 for a free entry
  int32_t chunkSize;  // payload of a normal block
  int32_t blocks;
  int64_t payloadBytes;
  int64_t freeBytes;
  int32_t failed;
};
// 0 and the pool's figures, or -1 for a handle not in use.
int mpGetInfo(int handle, mpPoolInfo* info);
// Marks a pool that holds secrets: when it is destroyed, every byte handed
// out from it is zeroed before its memory goes back to the system. 0, or
// -1 for a handle not in use.
int mpSetWipeOnDestroy(int handle);

// Calls visit with the bytes handed out from each block of the pool (for
// tests and reports; the pool lock is held, so visit must not call the
// pool functions). 0, or -1 for a handle not in use or a null visitor.
using mpBlockVisitor = void (*)(const void* bytes, size_t count, void* user);
int mpForEachBlock(int handle, mpBlockVisitor visit, void* user);

// Test seam: observer is called with each block of a pool being destroyed,
// after any wipe and just before the block is freed (the pool lock is held).
// Null removes it.
using mpReleaseObserver = void (*)(int handle, const void* bytes, size_t count, void* user);
void mpSetReleaseObserver(mpReleaseObserver observer, void* user);

// Pools in use and their high-water mark.
int32_t mpPoolsInUse();
int32_t mpPoolsHighWater();

#define MP_CREATE(kb) mpCreate((kb), __FILE__, __LINE__)
#define MP_DESTROY(h) mpDestroy((h), __FILE__, __LINE__)
