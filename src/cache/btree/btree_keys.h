// Scans over keys as they lie in node images (UTF-16LE code units), shared
// by the tree's operations and the checks of images read from the file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/byte_order.h"

namespace btkeys {

// The first of the units code units at which two UTF-16LE strings differ
// (units when none does); eight units at a time where the processor has
// 16-byte compares, else four. Reads the 2 * units bytes of each only.
inline size_t firstDifference(const uint8_t* a, const uint8_t* b, size_t units) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= units; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * i));
    const unsigned differ = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(x, y))) ^ 0xFFFFu;
    if (differ != 0) return i + static_cast<size_t>(__builtin_ctz(differ)) / 2;
  }
#endif
  for (; i + 4 <= units; i += 4) {
    uint64_t x, y;
    std::memcpy(&x, a + 2 * i, 8);
    std::memcpy(&y, b + 2 * i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<size_t>(std::countr_zero(x ^ y)) / 16;
      }
      break;  // the unit is found below
    }
  }
  while (i < units && getU16LE(a + 2 * i) == getU16LE(b + 2 * i)) ++i;
  return i;
}

}  // namespace btkeys
