// The process set-up of the fuzz targets that read verbs as the server's
// side of a session: threads, pools, the memory-backed method bound as
// TCP/IP, and one buffer pool for the server sessions.
#pragma once

#include <cstdlib>

#include "comm/core/comm_obj.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem_pool.h"
#include "fuzz_memory_method.h"
#include "platform/ps_thread.h"
#include "vserver/vs_buffer_pool.h"

namespace qelfuzz {

// The buffer pool of the server sessions, made with the rest of the set-up
// on the first call.
inline fifoQueue* vserverBuffers() {
  static fifoQueue* buffers = [] {
    psThreadInit(1);
    mpInit();
    commMethodTableInit();
    commSetMethod(COMM_METHOD_TCPIP, &kMemoryMethod, nullptr);
    fifoQueue* b = vsBufferPoolCreate(2);
    if (b == nullptr) std::abort();
    return b;
  }();
  return buffers;
}

}  // namespace qelfuzz
