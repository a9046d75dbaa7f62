// The hard-link block (block type 42 of the object data stream): the other
// names of a file backed up once under one of them.
//
//   offset  size  field
//   0       2     version, 2 (little-endian)
//   2       2     the block's length in bytes, low 16 bits (little-endian)
//   4       ...   one entry per name, in the order of the list:
//                   4  n, the name's length in characters (big-endian)
//                   2n the name, UTF-16LE, without terminator
//   end-4   4     0xDEADBEEF (big-endian), the end of the list
//
// A block without names is 8 bytes: version, length 8, terminator. The
// first entry is the full name (with its drive) the file was backed up
// under; the others are names below the volume's root (they begin with the
// delimiter), the file's own name possibly among them again.
//
// Reader and writer: hard_links.cpp; a reader of stored blocks stops at the
// terminator or at an entry of length 0, and refuses an entry that runs
// past the block or is longer than HL_MAX_NAME_CHARS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/byte_order.h"

constexpr uint16_t HL_BLOCK_VERSION = 2;
constexpr size_t HL_BLOCK_HEADER_SIZE = 4;
constexpr uint32_t HL_BLOCK_TERMINATOR = 0xDEADBEEFu;
// A name fits a buffer of 8,448 characters with its terminator.
constexpr uint32_t HL_MAX_NAME_CHARS = 8447;
// The mechanism handle's magic.
constexpr uint32_t HL_LINKS_MAGIC = 0x56238954u;

// The exact size of the block of these names.
inline uint64_t hlBlockSize(const std::vector<std::u16string>& names) {
  uint64_t size = 8;
  for (const std::u16string& n : names) size += 4 + 2 * uint64_t{n.size()};
  return size;
}

// Writes the block of names into out (hlBlockSize bytes).
inline void hlPutBlock(uint8_t* out, const std::vector<std::u16string>& names) {
  const uint64_t size = hlBlockSize(names);
  putU16LE(out, HL_BLOCK_VERSION);
  putU16LE(out + 2, static_cast<uint32_t>(size & 0xFFFF));
  size_t at = HL_BLOCK_HEADER_SIZE;
  for (const std::u16string& n : names) {
    putU32BE(out + at, static_cast<uint32_t>(n.size()));
    at += 4;
    for (char16_t c : n) {
      putU16LE(out + at, c);
      at += 2;
    }
  }
  putU32BE(out + at, HL_BLOCK_TERMINATOR);
}

// The names of a block's entries (the bytes from offset 4 on). 0, or 122
// for an entry that runs past the bytes, a name that is too long, or bytes
// that end before the terminator (the names read so far stay in *names).
inline int hlParseEntries(const uint8_t* entries, size_t size, std::vector<std::u16string>* names) {
  names->clear();
  size_t at = 0;
  while (at + 4 <= size) {
    const uint32_t n = getU32BE(entries + at);
    if (n == HL_BLOCK_TERMINATOR || n == 0) return 0;
    at += 4;
    if (n > HL_MAX_NAME_CHARS || uint64_t{n} * 2 > size - at) return 122;
    std::u16string name(n, u'\0');
    for (uint32_t i = 0; i < n; ++i) name[i] = static_cast<char16_t>(getU16LE(entries + at + 2 * i));
    at += 2 * size_t{n};
    names->push_back(std::move(name));
  }
  // The bytes ended before the terminator.
  return 122;
}
