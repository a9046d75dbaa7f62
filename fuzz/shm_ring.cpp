// The shared-memory ring read by the side that did not write it: a header
// and buffer counts of any value (another process wrote them) must never
// make a read copy outside the mapping or past the caller's buffer.
//
// Input: the first 52 bytes overlay the ring header, the next 12 the three
// buffers' byte counts, byte 64 (when present) chooses how much a read
// asks for; the rest is the first buffer's data.
//
// Links: qel_comm
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "comm/methods/shm_channel.h"
#include "comm/methods/shm_format.h"
#include "host/named_objects.h"

namespace {

struct Ring {
  Ring() {
    host::setObjectNamespace("qelfuzzshm" + std::to_string(getpid()) + "_");
    CreateShmChannel(&channel, "RING_1", true);
  }
  ~Ring() {
    DestroyShmChannel(channel);
    host::setObjectNamespace("");
  }
  ShmChannel* channel = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Ring ring;
  if (ring.channel == nullptr) return 0;
  uint8_t* m = shmChannelBytes(ring.channel);
  std::memset(m, 0, kShmHeaderSize);
  std::memcpy(m, data, std::min<size_t>(size, kShmHeaderSize));
  for (uint32_t i = 0; i < kShmBuffers; ++i) {
    const size_t from = kShmHeaderSize + 4 * i;
    shmPut(m, shmBufferOffset(i), size >= from + 4 ? getU32LE(data + from) : 0);
  }
  if (size > 65) std::memcpy(m + shmBufferOffset(0) + 4, data + 65, std::min<size_t>(size - 65, 4096));
  const uint32_t ask = size > 64 ? (uint32_t{data[64]} << 13) : 16;
  std::vector<uint8_t> out(ask + 1);
  uint32_t copied = 0;
  if (ReadShmMapFile(ring.channel, out.data(), ask, 0, &copied) == 0 && copied > ask) __builtin_trap();
  // The writer's side over the same header.
  WriteShmMapFile(ring.channel, out.data(), std::min<uint32_t>(ask, 64), 0);
  return 0;
}
