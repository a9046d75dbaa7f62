/*
 * Allocates the pool's verb buffers up front into a queue; a failure midway is undone through the
 * ordinary destroy path.
 */
#include "vserver/vs_buffer_pool.h"

#include "common/util/fifo_queue.h"
#include "common/util/mem.h"
#include "common/util/verb_format.h"

fifoQueue* vsBufferPoolCreate(uint32_t count) {
  fifoQueue* q = fifoQCreate();
  if (q == nullptr) return nullptr;
  fifoQchangeLimit(q, 0x7FFFFFFF);  // returning a buffer never waits
  for (uint32_t i = 0; i < count; ++i) {
    void* b = memAlloc(VERB_BUFFER_LEN, __FILE__, __LINE__);
    if (b == nullptr || fifoQinsert(q, b) != 0) {
      // This buffer never entered the queue, so the destroy below cannot reach it.
      if (b != nullptr) memFree(b, __FILE__, __LINE__);
      vsBufferPoolDestroy(q);
      return nullptr;
    }
  }
  return q;
}

void vsBufferPoolDestroy(fifoQueue* pool) {
  if (pool == nullptr) return;
  void* e = nullptr;
  while (fifoQcount(pool) > 0 && fifoQFlushing(pool, &e) == 0) {
    // The death token is a queue marker, not memory from memAlloc.
    if (e != nullptr && e != FIFO_DEATH_TOKEN) memFree(e, __FILE__, __LINE__);
    e = nullptr;
  }
  fifoQDestroy(pool);
}
