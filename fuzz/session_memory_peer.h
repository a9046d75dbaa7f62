// The client side of the targets that drive a client session against the
// memory peer of fuzz_memory_method.h: a client options block, made once per
// process, with that method bound as the TCP/IP method.
//
// A target points memoryInput() at the bytes the peer "sends", makes a
// session on sessionOptions() with the TCP/IP method, and runs its readers.
#pragma once

#include "comm/comm_obj.h"
#include "common/util/mem_pool.h"
#include "fuzz_memory_method.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/sess.h"

namespace qelfuzz {

// True while input remains.
inline bool memoryHasInput() {
  const MemoryInput& in = memoryInput();
  return in.pos < in.size;
}

// The client options block of every session of the process. Made on first use.
inline optStruct* sessionOptions() {
  static optStruct* opt = [] {
    mpInit();
    commMethodTableInit();
    sessTableInit();
    commSetMethod(COMM_METHOD_TCPIP, &kMemoryMethod, nullptr);
    auto* block = new optStruct();
    return optInitClient(block, ctGUIBackup);
  }();
  return opt;
}

}  // namespace qelfuzz
