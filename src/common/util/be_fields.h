// Big-endian fields: every protocol field and many record fields are read
// and written only through these, whatever the processor's order.
//
//   16-bit field: 2 bytes, most significant first.
//   32-bit field: 4 bytes, most significant first.
//   64-bit field: 8 bytes, the high 32-bit half first, each half most
//                 significant byte first.
//
// The buffer must hold the field's width; no alignment is needed. All are
// pure and thread-safe.
#pragma once

#include <cstdint>

// Writes the low 16 bits of value.
inline void putU16BE(void* buffer, uint32_t value) {
  auto* b = static_cast<unsigned char*>(buffer);
  b[0] = static_cast<unsigned char>(value >> 8);
  b[1] = static_cast<unsigned char>(value);
}

inline uint16_t getU16BE(const void* buffer) {
  auto* b = static_cast<const unsigned char*>(buffer);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

inline void putU32BE(void* buffer, uint32_t value) {
  auto* b = static_cast<unsigned char*>(buffer);
  b[0] = static_cast<unsigned char>(value >> 24);
  b[1] = static_cast<unsigned char>(value >> 16);
  b[2] = static_cast<unsigned char>(value >> 8);
  b[3] = static_cast<unsigned char>(value);
}

inline uint32_t getU32BE(const void* buffer) {
  auto* b = static_cast<const unsigned char*>(buffer);
  return (static_cast<uint32_t>(b[0]) << 24) |
         (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

// Writes the high half, then the low half.
inline void putU64BE(void* buffer, uint64_t value) {
  auto* b = static_cast<unsigned char*>(buffer);
  putU32BE(b, static_cast<uint32_t>(value >> 32));
  putU32BE(b + 4, static_cast<uint32_t>(value));
}

inline uint64_t getU64BE(const void* buffer) {
  auto* b = static_cast<const unsigned char*>(buffer);
  return (static_cast<uint64_t>(getU32BE(b)) << 32) | getU32BE(b + 4);
}
