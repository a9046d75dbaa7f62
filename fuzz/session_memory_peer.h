// The client side of the targets that drive a client session against the
// memory peer of fuzz_memory_method.h: a client options block, made once per
// process, with that method bound as the TCP/IP method.
//
// A target opens a session with openMemorySession on the bytes the peer
// "sends", runs its readers while memoryHasInput(), and releases it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "comm/core/comm_obj.h"
#include "common/util/mem_pool.h"
#include "fuzz_memory_method.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/core/sess.h"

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

// A client session over the memory peer, opened, whose reads take the given
// bytes; largeBuffers sets the session's large-buffer attribute. Aborts when
// the session cannot be made: that is the harness's fault, not the input's.
inline Sess* openMemorySession(const uint8_t* peerBytes, size_t size, bool largeBuffers) {
  optStruct* opt = sessionOptions();
  memoryInput() = MemoryInput{peerBytes, size, 0};
  Sess* s = new_Session(opt, 0);
  if (s == nullptr) std::abort();
  sessSetUint16(s, sessAttrId::commMethod, COMM_METHOD_TCPIP);
  sessSetUint32(s, sessAttrId::largeBuffers, largeBuffers ? 1 : 0);
  if (sessInit(s) != 0 || sessOpen(s) != 0) std::abort();
  return s;
}

}  // namespace qelfuzz
