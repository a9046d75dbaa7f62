// A peer made of memory for the fuzz targets of the session's verb readers:
// a communication method whose reads take the next bytes of the input and
// whose writes are discarded, installed as the TCP/IP method of a client
// options block made once per process.
//
// A target sets memoryPeerInput() to the bytes the peer "sends", makes a
// session on sessionOptions() with the TCP/IP method, and runs its readers;
// a read past the end answers -50, as a peer that closed the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "comm/comm_obj.h"
#include "common/util/mem_pool.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/sess.h"

namespace qelfuzz {

struct MemoryInput {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
};

// What the peer has left to send; a target resets it before each run.
inline MemoryInput& memoryPeerInput() {
  static MemoryInput in;
  return in;
}

// True while input remains.
inline bool memoryPeerHasInput() {
  const MemoryInput& in = memoryPeerInput();
  return in.pos < in.size;
}

namespace memory_peer_detail {

inline int open(CommObj*) { return 0; }
inline int read(CommObj*, uint8_t* buffer, uint32_t length) {
  MemoryInput& in = memoryPeerInput();
  if (in.size - in.pos < length) return -50;  // the peer closed
  std::memcpy(buffer, in.data + in.pos, length);
  in.pos += length;
  return 0;
}
inline int write(CommObj*, const uint8_t*, uint32_t) { return 0; }
inline int none(CommObj*) { return 0; }
inline void fill(commOps* t) {
  t->commOpen = open;
  t->commRead = read;
  t->commWrite = write;
  t->commFlush = none;
  t->commClose = none;
  t->commAbort = none;
}
inline const commMethodDef kMemory = {fill, nullptr, nullptr};

}  // namespace memory_peer_detail

// The client options block of every session of the process, with the
// memory peer bound as the TCP/IP method. Made on first use.
inline optStruct* sessionOptions() {
  static optStruct* opt = [] {
    mpInit();
    commMethodTableInit();
    sessTableInit();
    commSetMethod(COMM_METHOD_TCPIP, &memory_peer_detail::kMemory, nullptr);
    auto* block = new optStruct();
    return optInitClient(block, ctGUIBackup);
  }();
  return opt;
}

}  // namespace qelfuzz
