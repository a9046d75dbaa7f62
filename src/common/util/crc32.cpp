#include "common/util/crc32.h"

#include <array>
#include <cstring>

// Both forms run slicing-by-16: sixteen tables, where table k gives the
// effect of a byte followed by k zero bytes, so sixteen bytes are folded
// into the register with sixteen independent look-ups.

namespace {

constexpr int kSlices = 16;
using Tables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr Tables makeMsbTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) {
      r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
    }
    t[0][i] = r;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t prev = t[k - 1][i];
      t[k][i] = (prev << 8) ^ t[0][prev >> 24];
    }
  }
  return t;
}

constexpr Tables makeReflectedTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) {
      r = (r & 1u) != 0 ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    }
    t[0][i] = r;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t prev = t[k - 1][i];
      t[k][i] = (prev >> 8) ^ t[0][prev & 0xFFu];
    }
  }
  return t;
}

constexpr Tables kMsb = makeMsbTables();
constexpr Tables kReflected = makeReflectedTables();

inline uint32_t loadBE32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) |
         (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline uint32_t loadLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t msbUpdate(uint32_t crc, const unsigned char* p, size_t n) {
  const auto& t = kMsb;
  while (n >= 16) {
    const uint32_t w0 = crc ^ loadBE32(p);
    const uint32_t w1 = loadBE32(p + 4);
    const uint32_t w2 = loadBE32(p + 8);
    const uint32_t w3 = loadBE32(p + 12);
    crc = t[15][w0 >> 24] ^ t[14][(w0 >> 16) & 0xFF] ^
          t[13][(w0 >> 8) & 0xFF] ^ t[12][w0 & 0xFF] ^ t[11][w1 >> 24] ^
          t[10][(w1 >> 16) & 0xFF] ^ t[9][(w1 >> 8) & 0xFF] ^
          t[8][w1 & 0xFF] ^ t[7][w2 >> 24] ^ t[6][(w2 >> 16) & 0xFF] ^
          t[5][(w2 >> 8) & 0xFF] ^ t[4][w2 & 0xFF] ^ t[3][w3 >> 24] ^
          t[2][(w3 >> 16) & 0xFF] ^ t[1][(w3 >> 8) & 0xFF] ^ t[0][w3 & 0xFF];
    p += 16;
    n -= 16;
  }
  while (n-- > 0) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
  return crc;
}

uint32_t reflectedUpdate(uint32_t crc, const unsigned char* p, size_t n) {
  const auto& t = kReflected;
  while (n >= 16) {
    const uint32_t w0 = crc ^ loadLE32(p);
    const uint32_t w1 = loadLE32(p + 4);
    const uint32_t w2 = loadLE32(p + 8);
    const uint32_t w3 = loadLE32(p + 12);
    crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^
          t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^ t[11][w1 & 0xFF] ^
          t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^
          t[8][w1 >> 24] ^ t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^
          t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^ t[3][w3 & 0xFF] ^
          t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
    p += 16;
    n -= 16;
  }
  while (n-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

}  // namespace

int crc32Update(const void* data, int64_t length, uint32_t* crc) {
  if (data == nullptr || crc == nullptr) return 1;
  if (length < 1) return 2;
  *crc = msbUpdate(*crc, static_cast<const unsigned char*>(data),
                   static_cast<size_t>(length));
  return 0;
}

int qsCrc32Update(const void* data, size_t length, uint32_t* result,
                  uint32_t start) {
  if (result == nullptr || (data == nullptr && length > 0)) return 1;
  *result = length == 0 ? start
                        : reflectedUpdate(
                              start, static_cast<const unsigned char*>(data),
                              length);
  return 0;
}

uint32_t crc32MsbTableEntry(unsigned index) { return kMsb[0][index & 0xFF]; }
