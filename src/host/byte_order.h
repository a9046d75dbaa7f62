// The byte-order codec: every stored and wire field wider than a byte is
// read and written through these, whatever the processor's own order.
//
//   ...BE  most significant byte first (protocol fields, most records).
//   ...LE  least significant byte first (the registry's values, UTF-16LE
//          text lengths, the files the platform lays out that way).
//
//   16-bit field: 2 bytes.  32-bit field: 4 bytes.  64-bit field: 8 bytes;
//   big-endian it is the high 32-bit half first, little-endian the low half
//   first, each half in the field's own order.
//
// The buffer must hold the field's width; no alignment is needed. A put
// writes the low bits of the value its width takes. The append forms add
// the field to the end of a byte string. All are pure and thread-safe.
//
// Lives in the host layer, the lowest one, so that the host's own files
// (the registry) and every layer above use the same code.
#pragma once

#include <cstdint>

// Big-endian.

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
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

inline void putU64BE(void* buffer, uint64_t value) {
  auto* b = static_cast<unsigned char*>(buffer);
  putU32BE(b, static_cast<uint32_t>(value >> 32));
  putU32BE(b + 4, static_cast<uint32_t>(value));
}

inline uint64_t getU64BE(const void* buffer) {
  auto* b = static_cast<const unsigned char*>(buffer);
  return (static_cast<uint64_t>(getU32BE(b)) << 32) | getU32BE(b + 4);
}

// Little-endian.

inline void putU16LE(void* buffer, uint32_t value) {
  auto* b = static_cast<unsigned char*>(buffer);
  b[0] = static_cast<unsigned char>(value);
  b[1] = static_cast<unsigned char>(value >> 8);
}

inline uint16_t getU16LE(const void* buffer) {
  auto* b = static_cast<const unsigned char*>(buffer);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline void putU32LE(void* buffer, uint32_t value) {
  auto* b = static_cast<unsigned char*>(buffer);
  b[0] = static_cast<unsigned char>(value);
  b[1] = static_cast<unsigned char>(value >> 8);
  b[2] = static_cast<unsigned char>(value >> 16);
  b[3] = static_cast<unsigned char>(value >> 24);
}

inline uint32_t getU32LE(const void* buffer) {
  auto* b = static_cast<const unsigned char*>(buffer);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

inline void putU64LE(void* buffer, uint64_t value) {
  auto* b = static_cast<unsigned char*>(buffer);
  putU32LE(b, static_cast<uint32_t>(value));
  putU32LE(b + 4, static_cast<uint32_t>(value >> 32));
}

inline uint64_t getU64LE(const void* buffer) {
  auto* b = static_cast<const unsigned char*>(buffer);
  return static_cast<uint64_t>(getU32LE(b)) | (static_cast<uint64_t>(getU32LE(b + 4)) << 32);
}

// Appending to a byte string (std::string or std::vector of bytes).

template <typename Bytes>
inline void appendU16BE(Bytes* out, uint32_t value) {
  unsigned char b[2];
  putU16BE(b, value);
  out->insert(out->end(), b, b + 2);
}
template <typename Bytes>
inline void appendU32BE(Bytes* out, uint32_t value) {
  unsigned char b[4];
  putU32BE(b, value);
  out->insert(out->end(), b, b + 4);
}
template <typename Bytes>
inline void appendU64BE(Bytes* out, uint64_t value) {
  unsigned char b[8];
  putU64BE(b, value);
  out->insert(out->end(), b, b + 8);
}
template <typename Bytes>
inline void appendU16LE(Bytes* out, uint32_t value) {
  unsigned char b[2];
  putU16LE(b, value);
  out->insert(out->end(), b, b + 2);
}
template <typename Bytes>
inline void appendU32LE(Bytes* out, uint32_t value) {
  unsigned char b[4];
  putU32LE(b, value);
  out->insert(out->end(), b, b + 4);
}
template <typename Bytes>
inline void appendU64LE(Bytes* out, uint64_t value) {
  unsigned char b[8];
  putU64LE(b, value);
  out->insert(out->end(), b, b + 8);
}
