// The free-buffer queue of pooled connections.
#include "comm/core/buffer_pool.h"

#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem.h"
#include "common/util/rc.h"

namespace {

// A marker value in the queue, not a buffer: it must never be freed or handed out.
void* const kDeathToken = FIFO_DEATH_TOKEN;

// Keeps the low 32 bits for the trace, so two different 64-bit addresses can print alike.
unsigned hexOf(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

int allocateBufferPool(CommObj* obj, uint32_t extra) {
  const int32_t wanted = static_cast<int32_t>(obj->poolBufferCount + extra);
  if (obj->freeBufQueue != nullptr) {
    fifoQueue* q = obj->freeBufQueue;
    fifoQdump(q);
    TRACE(TR_COMM, "allocateBufferPool: Filtering out DEATHTOKENs from freeBufQueue\n");
    const int32_t n = fifoQcount(q);
    // The count is taken beforehand because good entries are put back into the same queue. Five
    // entries with one token and one null take five passes and leave three.
    for (int32_t i = 0; i < n; ++i) {
      void* e = nullptr;
      if (fifoQFlushing(q, &e) != RC_OK) break;
      if (e != nullptr && e != kDeathToken) fifoQinsert(q, e);
    }
    const int32_t have = fifoQcount(q);
    if (have < wanted) {
      TRACE(TR_COMM, "allocateBufferPool: Got %d buffers in queue instead of %d\n", have, wanted);
    }
    return RC_OK;
  }
  fifoQueue* q = fifoQCreate();
  if (q == nullptr) return RC_NO_MEMORY;
  // Attached before it is filled, so that after a failure below deallocateBufferPool can still
  // find and free what was made.
  obj->freeBufQueue = q;
  // The pool never holds a returning or filtering thread back.
  fifoQchangeLimit(q, 0x7FFFFFFF);
  if (obj->shmPoolFlag) return RC_NO_MEMORY;  // no shared segment for pooled buffers here
  for (int32_t i = 0; i < wanted; ++i) {
    void* b = memAlloc(COMM_POOL_BUFFER_LEN, "commopt.cpp", __LINE__);
    if (b == nullptr) return RC_NO_MEMORY;
    TRACE(TR_COMM, "allocateBufferPool: Allocated BUFFER %x.\n", hexOf(b));
    const int rc = fifoQinsert(q, b);
    if (rc != RC_OK) {
      // The buffer did not get into the queue, where deallocateBufferPool would have found it.
      memFree(b, "commopt.cpp", __LINE__);
      return rc;
    }
  }
  return RC_OK;
}

void deallocateBufferPool(CommObj* obj) {
  if (obj->poolNotOwned || obj->freeBufQueue == nullptr) return;
  fifoQueue* q = obj->freeBufQueue;
  void* e = nullptr;
  // The count is tested first, so an empty queue is not asked for an entry.
  while (fifoQcount(q) > 0 && fifoQFlushing(q, &e) == RC_OK) {
    if (e != nullptr && e != kDeathToken) {
      TRACE(TR_COMM, "deallocateBufferPool:Freeing BUFFER %x.\n", hexOf(e));
      memFree(e, "commopt.cpp", __LINE__);
    }
  }
  // The held buffer is outside the queue and the loop above cannot reach it. Clearing the slot
  // prevents a second free.
  if (obj->heldBufferSlot != nullptr && *obj->heldBufferSlot != nullptr) {
    TRACE(TR_COMM, "deallocateBufferPool:Freeing BUFFER %x.\n", hexOf(*obj->heldBufferSlot));
    memFree(*obj->heldBufferSlot, "commopt.cpp", __LINE__);
    *obj->heldBufferSlot = nullptr;
  }
  fifoQDestroy(q);
  obj->freeBufQueue = nullptr;
}

uint8_t* comGetBuff(CommObj* obj) {
  if (obj->freeBufQueue == nullptr) return nullptr;
  void* e = nullptr;
  // A failure and a death token both become null, so callers have one case to test.
  if (fifoQgetNextWait(obj->freeBufQueue, &e) != RC_OK || e == kDeathToken) e = nullptr;
  TRACE(TR_SESSION, "comGetBuff(b/a side) got from fifo queue BUFFER %x\n", hexOf(e));
  return static_cast<uint8_t*>(e);
}

int comRetBuff(CommObj* obj, uint8_t* buffer) {
  if (obj->freeBufQueue == nullptr) return RC_INVALID_PARM;
  const int rc = fifoQpush(obj->freeBufQueue, buffer, 1);
  TRACE(TR_SESSION, "comRetBuff returned to fifo queue BUFFER %x\n", hexOf(buffer));
  return rc;
}
