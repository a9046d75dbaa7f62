// The buffer pool of a communication object: buffers of COMM_POOL_BUFFER_LEN
// bytes (a session send buffer) kept in the object's free-buffer queue, for
// methods that hand whole verb buffers between threads (shared memory, the
// in-process channel). The queue has its own locks: the session's threads
// and a method's threads take and return buffers concurrently. Buffers come
// from the tracked allocator once per connection and are recycled; the most
// recently returned buffer is reused first.
#pragma once

#include <cstdint>

#include "comm/core/comm_obj.h"
#include "common/util/verb_format.h"

constexpr uint32_t COMM_POOL_BUFFER_LEN = VERB_BUFFER_LEN;  // 1 MB plus 8

// Creates the pool of obj->poolBufferCount + extra buffers. When the object
// has a queue already, nothing is allocated: the queue is filtered of
// death tokens and null entries (a shortfall is traced). 0, or 102 (also
// for a pool in shared memory, which this platform does not offer), or the
// queue's insertion failure.
int allocateBufferPool(CommObj* obj, uint32_t extra);
// Frees every queued buffer and the held buffer, destroys the queue.
// Nothing for a pool marked not owned or without a queue.
void deallocateBufferPool(CommObj* obj);
// The next free buffer, waiting while every buffer is in use; null on a
// failure or a death token.
uint8_t* comGetBuff(CommObj* obj);
// Puts the buffer back at the head of the queue. The queue's result.
int comRetBuff(CommObj* obj, uint8_t* buffer);
