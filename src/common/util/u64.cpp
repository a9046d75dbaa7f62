/*
 * Divides, scales and converts unsigned 64-bit numbers, and fills a five-word number. The
 * functions hold no state, and a zero divisor gets a fixed answer instead of a trap.
 */
#include "common/util/u64.h"

#include <cstring>

uint64_t u64DivMod(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
  uint64_t quotient = 0;
  uint64_t rest = 0;
  if (dividend != 0 && divisor != 0) {
    quotient = dividend / divisor;
    rest = dividend % divisor;
  }
  if (remainder != nullptr) *remainder = rest;
  return quotient;
}

double u64Ratio(uint64_t value, uint32_t divisor) {
  if (value == 0 || divisor == 0) return 0.0;
  return static_cast<double>(value) / static_cast<double>(divisor);
}

double u64RatioU64(uint64_t value, uint64_t divisor) {
  if (value == 0 || divisor == 0) return 0.0;
  return static_cast<double>(value) / static_cast<double>(divisor);
}

uint32_t u64Percent(uint64_t part, uint64_t total) {
  // Tested before part, so 0 of 0 is 100 percent.
  if (total == 0) return 100;
  if (part == 0) return 0;
  // 128-bit product: part * 100 may not fit in 64 bits.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(part) * 100u;
  // The division truncates: 2 of 3 gives 66. A part above total gives more than 100.
  return static_cast<uint32_t>(scaled / total);
}

qsChar* u64ToText(uint64_t value, qsChar* buffer, int radix) {
  if (radix != 10 && radix != 16) return nullptr;
  qsChar digits[40];
  int pos = 40;
  digits[--pos] = u'\0';
  // Digits are laid down from the end, and the body runs at least once so that 0 gives "0". The
  // caller's buffer needs up to 21 units for decimal and 19 for hexadecimal, terminator included.
  do {
    const unsigned d = static_cast<unsigned>(value % static_cast<unsigned>(radix));
    digits[--pos] = static_cast<qsChar>(d < 10 ? u'0' + d : u'A' + (d - 10));
    value /= static_cast<unsigned>(radix);
  } while (value != 0);
  if (radix == 16) {
    digits[--pos] = u'x';
    digits[--pos] = u'0';
  }
  std::memcpy(buffer, digits + pos, (40 - pos) * sizeof(qsChar));
  return buffer;
}

uint64_t u64FromText(const qsChar* text, int radix) {
  if (text == nullptr || radix <= 0) return 0;
  size_t n = 0;
  while (text[n] != u'\0') ++n;
  uint64_t value = 0;
  uint64_t place = 1;
  for (size_t i = n; i-- > 0;) {
    const qsChar c = text[i];
    // Letters, signs and blanks are refused in each radix, and one such character makes the whole
    // result 0.
    if (c < u'0' || c > u'9' || c - u'0' >= radix) return 0;
    value += static_cast<uint64_t>(c - u'0') * place;
    place *= static_cast<uint64_t>(radix);
  }
  return value;
}

void wideNumSet(wideNum* num, uint32_t w0, uint32_t w1, uint32_t w2,
                uint32_t w3, uint32_t w4) {
  num->word[0] = w0;
  num->word[1] = w1;
  num->word[2] = w2;
  num->word[3] = w3;
  num->word[4] = w4;
}

void wideNumFromU32(wideNum* num, uint32_t value) {
  // The value goes into word[4] and the other four words are cleared.
  wideNumSet(num, 0, 0, 0, 0, value);
}
