// The shared-memory channel's mapping: one direction of a session, a ring
// of three buffers behind a header, written and read by two processes.
// Every integer is 32-bit little-endian (byte_order.h); the layout does not
// depend on the compiler.
//
//   offset  field
//        0  total size of the mapping, kShmMapSize
//        4  head: index of the oldest full buffer (the next to read)
//        8  read offset into the head buffer
//       12  tail: index of the next buffer to write
//       16  number of full buffers
//       20  number of buffers, kShmBuffers
//       24  end-of-transfer flag (1: no more data will come)
//       28  reserved, 0 (cleared by every write and by a reset)
//       32  reserved, 0 (cleared by every write and by a reset)
//       36  producer status: 0, or -458 after a writer failed
//       40  consumer status: 0, or -458 after the reader ended
//       44  cancelled flag (1: the session is cancelled)
//       48  reserved
//       52 + i * kShmBufferStride   buffer i (0, 1, 2):
//              +0  byte count of the data not yet read
//              +4  data area, kShmBufferData bytes, at most kShmMaxMessage used
//  3,145,798  trailer, kShmTrailer
//
// The server's master memory of a port: word 0 (offset 0) the protocol and
// status word, word 1 (offset 4) the session key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/byte_order.h"

constexpr uint32_t kShmBuffers = 3;
constexpr uint32_t kShmMaxMessage = 1048576;   // bytes one write may carry
constexpr uint32_t kShmBufferData = 1048578;   // the data area of a buffer
constexpr uint32_t kShmBufferStride = 4 + kShmBufferData;  // 1,048,582
constexpr uint32_t kShmHeaderSize = 52;
constexpr uint32_t kShmTrailerOffset = kShmHeaderSize + kShmBuffers * kShmBufferStride;  // 3,145,798
constexpr uint32_t kShmMapSize = kShmTrailerOffset + 4;  // 3,145,802
constexpr uint32_t kShmTrailer = 12345;
static_assert(kShmTrailerOffset == 3145798 && kShmMapSize == 3145802, "the mapping's size is fixed");

// Header fields (byte offsets).
enum : size_t {
  SHM_TOTAL_SIZE = 0,
  SHM_HEAD = 4,
  SHM_READ_OFFSET = 8,
  SHM_TAIL = 12,
  SHM_FULL_COUNT = 16,
  SHM_BUFFER_COUNT = 20,
  SHM_END_TRANSFER = 24,
  SHM_RESERVED1 = 28,
  SHM_RESERVED2 = 32,
  SHM_PRODUCER_STATUS = 36,
  SHM_CONSUMER_STATUS = 40,
  SHM_CANCELLED = 44,
  SHM_RESERVED3 = 48,
};

// The byte offset of buffer i's byte count; its data follow at + 4.
constexpr size_t shmBufferOffset(uint32_t i) { return kShmHeaderSize + size_t{i} * kShmBufferStride; }

// Master memory of a port.
constexpr size_t kShmMasterSize = 8;
enum : size_t {
  SHM_MASTER_STATUS = 0,
  SHM_MASTER_KEY = 4,
};
// Values of the master status word.
enum : uint32_t {
  SHM_MASTER_PROTOCOL = 4,  // the client announces its protocol
  SHM_MASTER_VERSION = 1,   // the client's version; the server's "accepted"
};

inline uint32_t shmGet(const uint8_t* map, size_t offset) { return getU32LE(map + offset); }
inline void shmPut(uint8_t* map, size_t offset, uint32_t value) { putU32LE(map + offset, value); }
