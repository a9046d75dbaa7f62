/*
 * Reduces a name to eight decimal characters on the stack, taking each CRC step from two table
 * entries.
 */
#include "common/util/name_hash.h"

#include <cstdint>
#include <cstring>

#include "common/util/crc32.h"

namespace {

constexpr size_t kBlockSize = 64;

}  // namespace

char* qsNameHashText(const char* name, char* text) {
  unsigned char block[kBlockSize] = {};
  if (name != nullptr) {
    std::memcpy(block, name, strnlen(name, kBlockSize - 1));
  }
  // low[i] = entry i, high[i] = entry 16 i.
  uint32_t value = 0xFFFFFFFFu;
  for (unsigned char byte : block) {
    const unsigned x = ((value >> 24) ^ byte) & 0xFFu;
    // For x = 0x35 the index is 48; for x = 0x93 it is 9, not 144.
    const unsigned hiIndex = x >= 0x80 ? (x >> 4) : (x >> 4) * 16;
    value = (value << 8) ^ crc32MsbTableEntry(x & 0x0Fu) ^
            crc32MsbTableEntry(hiIndex);
  }
  value = ~value;
  // Digits above the eighth are dropped: 4294967295 gives "59276949".
  for (int i = 0; i < 8; ++i) {
    text[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  text[8] = '\0';
  return text;
}
