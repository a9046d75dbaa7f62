// A communication method that reads what a fuzz input holds and discards
// what is written: the peer of the targets that drive a session over the
// protocol. Install it with commSetMethod for the method number the target
// binds, and point memoryInput() at the bytes before each run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "comm/core/comm_obj.h"

namespace qelfuzz {

struct MemoryInput {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
};

inline MemoryInput& memoryInput() {
  static MemoryInput in;
  return in;
}

inline int memoryOpen(CommObj*) { return 0; }
inline int memoryRead(CommObj*, uint8_t* buffer, uint32_t length) {
  MemoryInput& in = memoryInput();
  if (in.size - in.pos < length) return -50;  // the peer closed
  std::memcpy(buffer, in.data + in.pos, length);
  in.pos += length;
  return 0;
}
inline int memoryWrite(CommObj*, const uint8_t*, uint32_t) { return 0; }
inline int memoryNone(CommObj*) { return 0; }
inline void memoryFill(commOps* t) {
  t->commOpen = memoryOpen;
  t->commRead = memoryRead;
  t->commWrite = memoryWrite;
  t->commFlush = memoryNone;
  t->commClose = memoryNone;
  t->commAbort = memoryNone;
}
inline const commMethodDef kMemoryMethod = {memoryFill, nullptr, nullptr};

}  // namespace qelfuzz
