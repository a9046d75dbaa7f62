// A private pool of verb buffers for a server-side session that has no
// in-process channel block (a session over TCP/IP): a fifoQueue of `count`
// buffers of VERB_BUFFER_LEN bytes from the tracked allocator.
#pragma once

#include <cstdint>

struct fifoQueue;

// Null when the queue or any buffer cannot be had (nothing is left behind).
fifoQueue* vsBufferPoolCreate(uint32_t count);
// Frees every buffer queued and the queue; buffers still out are the
// holder's. Null is ignored.
void vsBufferPoolDestroy(fifoQueue* pool);
