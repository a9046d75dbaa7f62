// What a server-side session needs to know of the communication object it
// runs over: whether the object carries an in-process channel block, and
// then the channel's shared verb-buffer pool.
//
// The built-in probe asks the in-process channel. A session over another
// method (TCP/IP for the storage-server stand-in) finds no block; its owner
// gives it a pool of its own (vs_buffer_pool.h). Tests may install a probe
// of their own for a stand-in channel.
#pragma once

#include <cstdint>

struct CommObj;
struct fifoQueue;

struct vsChannelBlock {
  fifoQueue* bufferPool = nullptr;  // buffers of VERB_BUFFER_LEN bytes
  int32_t shmPoolId = 0;            // 0: the pool lies in process memory
  void* shmPoolAddr = nullptr;
};

// 1 with *block filled when comm carries a channel block, else 0.
using vsChannelProbeFn = int (*)(CommObj* comm, vsChannelBlock* block);

// Installs a probe (null restores the built-in one). Not synchronised with
// session construction: install before sessions are made.
void vsSetChannelProbe(vsChannelProbeFn probe);
int vsGetChannelBlock(CommObj* comm, vsChannelBlock* block);
