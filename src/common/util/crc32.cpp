#include "common/util/crc32.h"

#include <array>
#include <cstring>

#include "common/util/crc32_paths.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define QEL_CRC_FOLDING 1
#endif

// Portable path: slicing-by-16, sixteen tables where table k gives the
// effect of a byte followed by k zero bytes, so sixteen bytes enter the
// register with sixteen independent look-ups.
//
// Fast path (x86-64 with PCLMULQDQ, chosen at run time): carry-less
// multiplication folding, each form in its own bit order (the reflected
// form's polynomial 0xEDB88320 is 0x04C11DB7 bit-mirrored, so the same
// powers of x serve both, mirrored). For register c over message M of n
// bytes the MSB-first result is
// (c x^8n + M x^32) mod P. Putting c into the first four bytes leaves
// M x^32 mod P; 16-byte blocks are folded, four streams at a time, into one
// 128-bit polynomial R congruent to M mod P, whose 16 bytes then run
// through the table from 0 (giving R x^32 mod P); the tail follows in the
// table as usual.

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

uint32_t msbSliced(uint32_t crc, const unsigned char* p, size_t n) {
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

uint32_t reflectedSliced(uint32_t crc, const unsigned char* p, size_t n) {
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


#if QEL_CRC_FOLDING

// x^k mod P, P = x^32 + 0x04C11DB7, bit i the coefficient of x^i.
constexpr uint64_t xPowMod(int k) {
  uint32_t r = 1;
  for (int i = 0; i < k; ++i) {
    r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
  }
  return r;
}

// Folding a block forward by d bits: hi half times x^(d+64), lo half times
// x^d. Low lane = x^d mod P, high lane = x^(d+64) mod P.
#define QEL_FOLD_CONST(d) \
  _mm_set_epi64x(static_cast<long long>(xPowMod((d) + 64)), \
                 static_cast<long long>(xPowMod(d)))

__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i x,
                                                            __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11),
                       _mm_clmulepi64_si128(x, k, 0x00));
}

// Loads 16 message bytes as a polynomial, first byte highest.
__attribute__((target("pclmul,ssse3"))) inline __m128i loadBlock(const unsigned char* p) {
  const __m128i reverseBytes =
      _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverseBytes);
}

// MSB-first register after n >= 64 bytes from register crc; answers the
// register and how many bytes it consumed (whole 16-byte blocks only).
__attribute__((target("pclmul,ssse3"))) uint32_t foldBlocks(
    uint32_t crc, const unsigned char* p, size_t n, size_t* used) {
  const __m128i k512 = QEL_FOLD_CONST(512);
  const __m128i k384 = QEL_FOLD_CONST(384);
  const __m128i k256 = QEL_FOLD_CONST(256);
  const __m128i k128 = QEL_FOLD_CONST(128);

  __m128i a0 = _mm_xor_si128(loadBlock(p),
                             _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  __m128i a1 = loadBlock(p + 16);
  __m128i a2 = loadBlock(p + 32);
  __m128i a3 = loadBlock(p + 48);
  size_t i = 64;
  for (; i + 64 <= n; i += 64) {
    a0 = _mm_xor_si128(fold(a0, k512), loadBlock(p + i));
    a1 = _mm_xor_si128(fold(a1, k512), loadBlock(p + i + 16));
    a2 = _mm_xor_si128(fold(a2, k512), loadBlock(p + i + 32));
    a3 = _mm_xor_si128(fold(a3, k512), loadBlock(p + i + 48));
  }
  __m128i r = _mm_xor_si128(
      _mm_xor_si128(fold(a0, k384), fold(a1, k256)),
      _mm_xor_si128(fold(a2, k128), a3));
  for (; i + 16 <= n; i += 16) {
    r = _mm_xor_si128(fold(r, k128), loadBlock(p + i));
  }
  *used = i;

  // R's bytes, highest first, through the table from 0.
  alignas(16) unsigned char bytes[16];
  const __m128i reverseBytes =
      _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes),
                  _mm_shuffle_epi8(r, reverseBytes));
  return msbSliced(0, bytes, 16);
}

// The reflected form folds in its own bit order. A 16-byte block loaded
// little-endian is already the reflected polynomial: bit k of the 128-bit
// value is the coefficient of x^(127-k), so the low half holds the high 64
// coefficients. Multiplying two reflected 64-bit values carry-less gives
// their product times x, reflected over 128 bits; the constants are thus
// x^(d+63) and x^(d-1) mod P (for the low and the high half), reflected.
constexpr uint64_t reflect64(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i) r |= ((v >> i) & 1u) << (63 - i);
  return r;
}

#define QEL_FOLD_CONST_REFLECTED(d) \
  _mm_set_epi64x(static_cast<long long>(reflect64(xPowMod((d) - 1))), \
                 static_cast<long long>(reflect64(xPowMod((d) + 63))))

__attribute__((target("pclmul"))) inline __m128i foldReflected(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul"))) inline __m128i loadReflected(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The reflected register after n >= 64 bytes from register crc, and how
// many bytes it consumed (whole 16-byte blocks only).
__attribute__((target("pclmul"))) uint32_t foldBlocksReflected(uint32_t crc,
                                                                     const unsigned char* p,
                                                                     size_t n, size_t* used) {
  const __m128i k512 = QEL_FOLD_CONST_REFLECTED(512);
  const __m128i k384 = QEL_FOLD_CONST_REFLECTED(384);
  const __m128i k256 = QEL_FOLD_CONST_REFLECTED(256);
  const __m128i k128 = QEL_FOLD_CONST_REFLECTED(128);

  __m128i a0 = _mm_xor_si128(loadReflected(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i a1 = loadReflected(p + 16);
  __m128i a2 = loadReflected(p + 32);
  __m128i a3 = loadReflected(p + 48);
  size_t i = 64;
  for (; i + 64 <= n; i += 64) {
    a0 = _mm_xor_si128(foldReflected(a0, k512), loadReflected(p + i));
    a1 = _mm_xor_si128(foldReflected(a1, k512), loadReflected(p + i + 16));
    a2 = _mm_xor_si128(foldReflected(a2, k512), loadReflected(p + i + 32));
    a3 = _mm_xor_si128(foldReflected(a3, k512), loadReflected(p + i + 48));
  }
  __m128i r = _mm_xor_si128(_mm_xor_si128(foldReflected(a0, k384), foldReflected(a1, k256)),
                            _mm_xor_si128(foldReflected(a2, k128), a3));
  for (; i + 16 <= n; i += 16) {
    r = _mm_xor_si128(foldReflected(r, k128), loadReflected(p + i));
  }
  *used = i;

  // R's 16 bytes, in message order, through the table from 0.
  alignas(16) unsigned char bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), r);
  return reflectedSliced(0, bytes, 16);
}

constexpr size_t kFoldMin = 64;

#endif  // QEL_CRC_FOLDING

bool detectFolding() {
#if QEL_CRC_FOLDING
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
#else
  return false;
#endif
}

const bool kHaveFolding = detectFolding();

}  // namespace

uint32_t crc32MsbSliced(uint32_t crc, const unsigned char* p, size_t n) {
  return msbSliced(crc, p, n);
}

uint32_t crc32ReflectedSliced(uint32_t crc, const unsigned char* p,
                              size_t n) {
  return reflectedSliced(crc, p, n);
}

bool crc32HaveFolding() { return kHaveFolding; }

uint32_t crc32MsbFolded(uint32_t crc, const unsigned char* p, size_t n) {
#if QEL_CRC_FOLDING
  if (kHaveFolding && n >= kFoldMin) {
    size_t used = 0;
    crc = foldBlocks(crc, p, n, &used);
    p += used;
    n -= used;
  }
#endif
  return msbSliced(crc, p, n);
}

uint32_t crc32ReflectedFolded(uint32_t crc, const unsigned char* p,
                              size_t n) {
#if QEL_CRC_FOLDING
  if (kHaveFolding && n >= kFoldMin) {
    size_t used = 0;
    crc = foldBlocksReflected(crc, p, n, &used);
    p += used;
    n -= used;
  }
#endif
  return reflectedSliced(crc, p, n);
}

int crc32Update(const void* data, int64_t length, uint32_t* crc) {
  if (data == nullptr || crc == nullptr) return 1;
  if (length < 1) return 2;
  *crc = crc32MsbFolded(*crc, static_cast<const unsigned char*>(data),
                        static_cast<size_t>(length));
  return 0;
}

int qsCrc32Update(const void* data, size_t length, uint32_t* result,
                  uint32_t start) {
  if (result == nullptr || (data == nullptr && length > 0)) return 1;
  *result = length == 0 ? start
                        : crc32ReflectedFolded(
                              start, static_cast<const unsigned char*>(data),
                              length);
  return 0;
}

uint32_t crc32MsbTableEntry(unsigned index) { return kMsb[0][index & 0xFF]; }
