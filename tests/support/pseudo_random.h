// Test content that does not compress: n bytes of an xorshift sequence
// from seed, the same for the same seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qeltest {

inline std::string pseudoRandomBytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u + seed;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

}  // namespace qeltest
