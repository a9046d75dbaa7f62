// Layout of a tracked block (what memAlloc takes from the run-time):
//
//   offset 0       header guard   32 bits  kMemGuard
//   offset 4       total size     32 bits  data size + kMemOverhead
//   offset 8       data           size     the caller's bytes
//   offset 8+size  trailer guard  32 bits  kMemGuard, not aligned
//
// Guards and size are in the processor's byte order (the block never leaves
// the process). The caller receives the address of the data.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kMemGuard = 0xABCDDCBAu;
inline constexpr size_t kMemHeaderSize = 8;    // guard + total size
inline constexpr size_t kMemTrailerSize = 4;   // guard
inline constexpr size_t kMemOverhead = kMemHeaderSize + kMemTrailerSize;
// The total size is a 32-bit field, so no block may exceed it.
inline constexpr size_t kMemMaxDataSize = UINT32_MAX - kMemOverhead;
