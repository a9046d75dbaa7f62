// Memory pools (source "mempool.cpp").

#include "common/util/mem_pool.h"

#include <cstdlib>
#include <cstring>

#include "common/nls/msg_numbers.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/mem_raw.h"
#include "host/random_bytes.h"
#include "platform/ps_thread.h"

namespace {

// A block: header, then the payload.
struct mpBlock {
  // Bytes handed out so far, after rounding. used + freeBytes stays equal to the payload size for
  // the life of the block.
  int32_t used;
  int32_t freeBytes;
  mpBlock* next;
};

// One slot of PoolTable; its index is the handle.
struct mpEntry {
  int32_t incSize;    // 0: free entry
  int32_t chunkSize;
  mpBlock* chain;
  int32_t nextFree;   // free-list link, 0 ends it
  // Makes allocLocked refuse every request at once, even one that an existing block could hold.
  int32_t failed;
  int32_t handle;
  int32_t wipe;       // zero the blocks before they go back to the system
};

// Every chain ends here; its free space of 0 stops every walk.
mpBlock endBlock = {0, 0, nullptr};

// Growth may move the table, so an mpEntry pointer is good only under the lock and until the next
// growTable.
mpEntry* PoolTable = nullptr;
int32_t PoolEntryCount = 0;
// 0 means that no entry is free, which works because entry 0 is never given out.
int32_t freeHead = 0;
int32_t poolsInUse = 0;
int32_t poolsHighWater = 0;
// Lets destroyLocked skip its sweep over the table when no pool has failed.
int32_t anyPoolFailed = 0;
psMutex poolMutex;

// Belongs to no pool, so a pointer to it stays valid after mpDestroy.
const qsChar sharedEmpty[1] = {0};
mpReleaseObserver releaseObserver = nullptr;
void* releaseObserverUser = nullptr;

constexpr const char* kSource = "mempool.cpp";

// Holds the mutex to the end of the scope, so that early returns release it too.
class PoolLock {
 public:
  PoolLock() { psMutexLockWait(&poolMutex); }
  ~PoolLock() { psMutexUnlock(&poolMutex); }
};

uint8_t* payloadOf(mpBlock* b) { return reinterpret_cast<uint8_t*>(b + 1); }

// Grows the table; false when the system has no memory.
bool growTable() {
  int32_t step = MP_TABLE_STEP;
  if (TF_MEMPOOLSIZE.set && TF_MEMPOOLSIZE.value > 0) step = TF_MEMPOOLSIZE.value;
  const int32_t oldCount = PoolEntryCount;
  const int32_t newCount = oldCount + step;
  // If realloc fails, the old table is still valid and no variable has changed yet, so existing
  // pools go on working.
  auto* grown = static_cast<mpEntry*>(
      std::realloc(PoolTable, sizeof(mpEntry) * static_cast<size_t>(newCount)));
  if (grown == nullptr) {
    trNlLogPrintf(__FILE__, __LINE__, TR_MEMORY,
                  oldCount == 0 ? 21150 : 21152);
    return false;
  }
  // realloc leaves the added part undefined; the zeros give incSize 0, which marks an entry as
  // free.
  std::memset(grown + oldCount, 0, sizeof(mpEntry) * static_cast<size_t>(step));
  PoolTable = grown;
  PoolEntryCount = newCount;
  // New entries are free and linked in index order; entry 0 is never used.
  const int32_t first = oldCount == 0 ? 1 : oldCount;
  for (int32_t i = first; i < newCount; ++i) {
    PoolTable[i].chain = &endBlock;
    PoolTable[i].handle = i;
    PoolTable[i].nextFree = i + 1 < newCount ? i + 1 : 0;
  }
  PoolTable[0].chain = &endBlock;
  // No free entry is lost here, because mpCreate grows the table only when freeHead is 0. With a
  // step of 520 the first growth links entries 1 to 519, the second 520 to 1039.
  freeHead = first;
  return true;
}

// The pool of an in-use handle, or null after the assertion report and
// message 21156.
mpEntry* checkHandle(int handle) {
  const char* failed = nullptr;
  // The range is tested before the table is read. Before the first growth PoolEntryCount is 0, so
  // handle 1 already stops at the second test.
  if (handle < 1) {
    failed = "handle >= 1";
  } else if (handle >= PoolEntryCount) {
    failed = "handle < PoolEntryCount";
  } else if (PoolTable[handle].incSize <= 0) {
    failed = "poolP->incSize > 0";
  }
  if (failed == nullptr) return &PoolTable[handle];
  trLogPrintf(__FILE__, __LINE__, TR_MEMORY, "Assertion failed: %s, file %s\n", failed, kSource);
  trNlLogPrintf(__FILE__, __LINE__, TR_MEMORY, 21156);
  return nullptr;
}

// Carves size bytes out of the pool; the lock is held.
void* allocLocked(mpEntry* pool, int32_t size) {
  if (pool->failed) return nullptr;
  // With a granule of 8, 13 bytes become (13 + 7) / 8 * 8 = 16.
  size = (size + MP_GRANULE - 1) / MP_GRANULE * MP_GRANULE;
  mpBlock* target;
  // The first block has the most free space, so this one test tells whether any block can hold the
  // request.
  if (pool->chain->freeBytes < size) {
    // A request larger than chunkSize gets a block of exactly its own size.
    const int32_t payload = size < pool->chunkSize ? pool->chunkSize : size;
    auto* block = static_cast<mpBlock*>(memRawAllocate(sizeof(mpBlock) + static_cast<size_t>(payload)));
    if (block == nullptr) {
      pool->failed = 1;
      anyPoolFailed = 1;
      return nullptr;
    }
    block->used = 0;
    block->freeBytes = payload;
    block->next = pool->chain;
    pool->chain = block;
    target = block;
  } else {
    // Best fit: the last block (least free space) that still holds it.
    target = pool->chain;
    while (target->next->freeBytes >= size) target = target->next;
  }
  void* p = payloadOf(target) + target->used;
  target->used += size;
  target->freeBytes -= size;
  // Keep the chain in order of decreasing free space.
  if (target->freeBytes < target->next->freeBytes) {
    // Unlinks the block and puts it back before the first one with no more free space than it has.
    // Example: with 100, 60 and 20 bytes free, a request for 48 goes to the second block, leaves
    // 12 there, and the chain becomes 100, 20, 12.
    mpBlock** link = &pool->chain;
    while (*link != target) link = &(*link)->next;
    *link = target->next;
    mpBlock** at = link;
    while ((*at)->freeBytes > target->freeBytes) at = &(*at)->next;
    target->next = *at;
    *at = target;
  }
  return p;
}

// The caller holds the lock and has checked that the handle is in use. The figures are traced
// first, since they are read from the blocks about to be released.
void destroyLocked(int handle, const char* srcFile, int srcLine) {
  mpEntry* pool = &PoolTable[handle];
  if (TR_MEMORY) {
    trNlPrintf(__FILE__, __LINE__, 21154, handle, srcFile ? memBaseName(srcFile) : "", srcLine);
    trNlPrintf(__FILE__, __LINE__, 21161, pool->incSize / 1024);
    uint32_t blocks = 0, payload = 0, freeTotal = 0;
    for (mpBlock* b = pool->chain; b != &endBlock; b = b->next) {
      ++blocks;
      trNlPrintf(__FILE__, __LINE__, 21162, static_cast<int>(blocks),
                 static_cast<int>(b->used + b->freeBytes), static_cast<int>(b->freeBytes));
      payload += static_cast<uint32_t>(b->used + b->freeBytes);
      freeTotal += static_cast<uint32_t>(b->freeBytes);
    }
    // The first figure adds the block headers to the payload, 16 bytes each where pointers have 8
    // bytes.
    trNlPrintf(__FILE__, __LINE__, 21163, payload + 16 * blocks, payload, freeTotal,
               payload - freeTotal);
  }
  for (mpBlock* b = pool->chain; b != &endBlock;) {
    // Read now, because b is gone after memRawRelease.
    mpBlock* next = b->next;
    // A wipe the compiler cannot drop as dead stores, at memset's speed.
    if (pool->wipe && b->used > 0) host::secureWipe(payloadOf(b), static_cast<size_t>(b->used));
    if (releaseObserver) {
      releaseObserver(handle, payloadOf(b), static_cast<size_t>(b->used), releaseObserverUser);
    }
    memRawRelease(b);
    b = next;
  }
  pool->wipe = 0;
  pool->incSize = 0;
  pool->chunkSize = 0;
  pool->chain = &endBlock;
  pool->failed = 0;
  // The entry goes to the head of the free list, so the next mpCreate returns this same handle.
  pool->nextFree = freeHead;
  freeHead = handle;
  poolsInUse--;
  // Memory has just been given back, so each failed pool may try the system again.
  if (anyPoolFailed) {
    for (int32_t i = 1; i < PoolEntryCount; ++i) PoolTable[i].failed = 0;
    anyPoolFailed = 0;
  }
}

}  // namespace

// Must come before the other pool functions, as they lock poolMutex. The table itself is first
// allocated by mpCreate, which finds freeHead 0.
void mpInit() {
  // Once is enough until mpTerm, pools made or not: a second start would
  // drop the first mutex.
  if (PoolTable != nullptr || poolMutex.handle != nullptr) return;
  psMutexInit(&poolMutex, 0, nullptr);
  PoolEntryCount = 0;
  freeHead = 0;
  poolsInUse = 0;
  poolsHighWater = 0;
  anyPoolFailed = 0;
}

// Pools still in use go through destroyLocked, so their wipe and the release observer work here
// too. The inner scope ends the lock before the mutex is destroyed.
void mpTerm() {
  {
    PoolLock lock;
    for (int32_t i = 1; i < PoolEntryCount; ++i) {
      if (PoolTable[i].incSize > 0) destroyLocked(i, __FILE__, __LINE__);
    }
    std::free(PoolTable);
    PoolTable = nullptr;
    PoolEntryCount = 0;
    freeHead = 0;
    poolsInUse = 0;
    anyPoolFailed = 0;
  }
  psMutexDestroy(&poolMutex);
}

int mpCreate(int32_t kilobytes, const char* srcFile, int srcLine) {
  PoolLock lock;
  if (freeHead == 0 && !growTable()) return -1;
  const int handle = freeHead;
  // Taken only after growTable, which may have moved the table.
  mpEntry* pool = &PoolTable[handle];
  freeHead = pool->nextFree;
  if (kilobytes < 0) kilobytes = 0;
  pool->incSize = kilobytes <= 1 ? 2048 : 1024 * kilobytes;
  // Leaves room for the block header within incSize: for 0 kilobytes 2035 / 4 * 4 = 2032, plus a
  // 16-byte header 2048; for 4 kilobytes 4080 - 16 = 4064.
  pool->chunkSize = ((pool->incSize - 13) / 4 * 4) - 4 * kilobytes;
  pool->chain = &endBlock;
  pool->nextFree = 0;
  pool->failed = 0;
  pool->handle = handle;
  pool->wipe = 0;
  if (TR_MEMORY) {
    trNlPrintf(__FILE__, __LINE__, 21151, handle, pool->incSize / 1024,
               srcFile ? memBaseName(srcFile) : "", srcLine);
  }
  if (++poolsInUse > poolsHighWater) poolsHighWater = poolsInUse;
  return handle;
}

void* mpAlloc(int handle, int32_t size) {
  PoolLock lock;
  mpEntry* pool = checkHandle(handle);
  if (pool == nullptr) return nullptr;
  // allocLocked relies on a size above 0: with 0 its search would not stop at endBlock, whose free
  // space is 0, and would follow its null link.
  if (size <= 0) {
    trNlLogPrintf(__FILE__, __LINE__, TR_MEMORY, 21155, handle);
    return nullptr;
  }
  void* p = allocLocked(pool, size);
  if (p != nullptr) {
    if (TR_MEMORY) trNlPrintf(__FILE__, __LINE__, 21158, static_cast<int>(size), handle);
  } else if (TR_MEMORY || TR_GENERAL) {
    trNlPrintf(__FILE__, __LINE__, 21157, handle, static_cast<int>(size));
  }
  return p;
}

qsChar* mpStrDup(int handle, const qsChar* s) {
  PoolLock lock;
  mpEntry* pool = checkHandle(handle);
  if (pool == nullptr) return nullptr;
  // Comes after the handle check, so a bad handle yields null even for an empty string.
  if (s == nullptr || s[0] == 0) return const_cast<qsChar*>(sharedEmpty);
  const size_t len = StrLen(s);
  if (len > (INT32_MAX - 2) / 2) return nullptr;
  auto* copy = static_cast<qsChar*>(allocLocked(pool, static_cast<int32_t>(2 * len + 2)));
  if (copy == nullptr) {
    if (TR_MEMORY || TR_GENERAL) trNlPrintf(__FILE__, __LINE__, 21159, s, handle);
    return nullptr;
  }
  std::memcpy(copy, s, 2 * len + 2);
  return copy;
}

// Works in two passes under one lock: the first adds up the bytes, the second copies the strings
// one after another into a single allocation. Both measure the strings, so these must not change
// meanwhile. "ab", null, "" and "c" need 6 + 4 = 10 bytes. Later copies are aligned for characters
// only, not to MP_GRANULE.
bool mpStrDupMany(int handle, const qsChar* const* strings, qsChar** copies, size_t count) {
  PoolLock lock;
  mpEntry* pool = checkHandle(handle);
  if (pool == nullptr) return false;
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    const qsChar* s = strings[i];
    if (s == nullptr || s[0] == 0) continue;
    bytes += 2 * StrLen(s) + 2;
    // Tested after each string; the margin of one granule keeps the rounding in allocLocked within
    // 32 bits.
    if (bytes > INT32_MAX - MP_GRANULE) return false;
  }
  uint8_t* at = nullptr;
  // If all strings are null or empty, nothing is allocated and the second pass never uses at.
  if (bytes > 0) {
    at = static_cast<uint8_t*>(allocLocked(pool, static_cast<int32_t>(bytes)));
    if (at == nullptr) {
      if (TR_MEMORY || TR_GENERAL) trNlPrintf(__FILE__, __LINE__, 21157, handle, static_cast<int>(bytes));
      return false;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const qsChar* s = strings[i];
    if (s == nullptr) {
      copies[i] = nullptr;
    } else if (s[0] == 0) {
      copies[i] = const_cast<qsChar*>(sharedEmpty);
    } else {
      const size_t n = 2 * StrLen(s) + 2;
      std::memcpy(at, s, n);
      copies[i] = reinterpret_cast<qsChar*>(at);
      at += n;
    }
  }
  return true;
}

void mpDestroy(int handle, const char* srcFile, int srcLine) {
  PoolLock lock;
  // Does not use checkHandle, so a handle not in use brings no assertion report here, only a trace
  // message.
  if (handle < 1 || handle >= PoolEntryCount || PoolTable[handle].incSize <= 0) {
    if (TR_MEMORY) trNlPrintf(__FILE__, __LINE__, 21153, handle);
    return;
  }
  destroyLocked(handle, srcFile, srcLine);
}

int mpGetInfo(int handle, mpPoolInfo* info) {
  PoolLock lock;
  if (info == nullptr || handle < 1 || handle >= PoolEntryCount ||
      PoolTable[handle].incSize <= 0) {
    return -1;
  }
  const mpEntry& pool = PoolTable[handle];
  *info = mpPoolInfo{pool.incSize, pool.chunkSize, 0, 0, 0, pool.failed};
  // Counts payload only, without block headers; the walk ends at the address of endBlock.
  for (mpBlock* b = pool.chain; b != &endBlock; b = b->next) {
    info->blocks++;
    info->payloadBytes += b->used + b->freeBytes;
    info->freeBytes += b->freeBytes;
  }
  return 0;
}

// The flag is read only at destruction, so it also covers bytes handed out before this call.
// mpCreate clears it for the next user of the entry.
int mpSetWipeOnDestroy(int handle) {
  PoolLock lock;
  mpEntry* pool = checkHandle(handle);
  if (pool == nullptr) return -1;
  pool->wipe = 1;
  return 0;
}

int mpForEachBlock(int handle, mpBlockVisitor visit, void* user) {
  PoolLock lock;
  if (visit == nullptr || handle < 1 || handle >= PoolEntryCount ||
      PoolTable[handle].incSize <= 0) {
    return -1;
  }
  // Blocks come in chain order, most free space first, not in order of allocation. The count
  // includes the bytes added by rounding.
  for (mpBlock* b = PoolTable[handle].chain; b != &endBlock; b = b->next) {
    visit(payloadOf(b), static_cast<size_t>(b->used), user);
  }
  return 0;
}

// Both values change under the lock, so destroyLocked never pairs one observer with another's user
// pointer.
void mpSetReleaseObserver(mpReleaseObserver observer, void* user) {
  PoolLock lock;
  releaseObserver = observer;
  releaseObserverUser = user;
}

int32_t mpPoolsInUse() {
  PoolLock lock;
  return poolsInUse;
}

int32_t mpPoolsHighWater() {
  PoolLock lock;
  return poolsHighWater;
}
