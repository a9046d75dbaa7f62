// Layout of the LZW stream, shared by the compressor and the expander.
//
//   offset 0   0xF1
//   offset 1   0xD9
//   offset 2   flags: 0x80 always; 0x40 in the current format (clear in
//              streams of older clients); bits 0-4 the maximum code width
//   offset 3   code groups
//
// Codes are packed least significant bit first. The width starts at 9 bits;
// codes 0-255 are bytes, 256 clears the table, new strings count from 257.
// Codes go in groups of eight; a full group of width n is n bytes.
// - After a code, when the next free code is above the largest code of the
//   width (2^n - 1, or 2^max at the maximum width), the group is padded out
//   to n bytes (the padding is whatever the staging group holds from earlier
//   groups; readers skip it) and the width grows by 1.
// - When the next free code reaches 2^max, the compressor clears its table,
//   writes code 256 at the current width, pads the group out to n bytes and
//   goes on at 9 bits with next free code 257.
// - The last group of the data is written with the bytes it uses only.
// - Empty data is an empty stream (no header).
//
// Older streams (0x40 clear): the reader counts the groups read at the
// current width; at the last group of the widest width (32 << (max - 9)
// groups) it saves the group. At a clear code, when bytes 2 to max - 1 of
// the current group differ from the saved group's, those bytes were data of
// the next groups: they are read again before the input.
#pragma once

#include <cstdint>

constexpr uint8_t CM_LZW_MAGIC0 = 0xF1;
constexpr uint8_t CM_LZW_MAGIC1 = 0xD9;
constexpr uint8_t CM_LZW_FLAG_BLOCK = 0x80;
constexpr uint8_t CM_LZW_FLAG_CURRENT = 0x40;
constexpr uint8_t CM_LZW_WIDTH_MASK = 0x1F;
constexpr uint32_t CM_LZW_HEADER_SIZE = 3;

constexpr uint32_t CM_LZW_MIN_BITS = 9;
constexpr uint32_t CM_LZW_MAX_BITS = 12;
constexpr uint32_t CM_LZW_CLEAR = 256;
constexpr uint32_t CM_LZW_FIRST = 257;

// Largest code of width n in a stream of maximum width maxBits.
constexpr uint32_t cmLzwMaxCode(uint32_t n, uint32_t maxBits) {
  return n >= maxBits ? (1u << maxBits) : (1u << n) - 1;
}

// Groups at the widest width after which an older stream's group is saved.
constexpr uint32_t cmLzwOldSaveGroups(uint32_t maxBits) {
  return 32u << (maxBits - 9);
}
