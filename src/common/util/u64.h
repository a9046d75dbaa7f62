// 64-bit values over high and low 32-bit halves, as sizes, object ids and
// byte counters travel; and wideNum, five 32-bit words for large counters.
// All unsigned, arithmetic modulo 2^64; pure and thread-safe.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

inline uint64_t u64Make(uint32_t high, uint32_t low) {
  return (static_cast<uint64_t>(high) << 32) | low;
}
inline uint64_t u64FromLoHi(uint32_t low, uint32_t high) {
  return u64Make(high, low);
}
inline uint32_t u64Hi(uint64_t value) {
  return static_cast<uint32_t>(value >> 32);
}
inline uint32_t u64Lo(uint64_t value) { return static_cast<uint32_t>(value); }

inline uint64_t u64Add(uint64_t a, uint64_t b) { return a + b; }
inline uint64_t u64Sub(uint64_t a, uint64_t b) { return a - b; }
// Carry or borrow goes into the high half.
inline uint64_t u64Add32(uint64_t a, uint32_t b) { return a + b; }
inline uint64_t u64Sub32(uint64_t a, uint32_t b) { return a - b; }
// The low 64 bits of the product.
inline uint64_t u64Mul(uint64_t a, uint64_t b) { return a * b; }

// Quotient, with the remainder through *remainder (may be null). When either
// operand is 0 both are 0.
uint64_t u64DivMod(uint64_t dividend, uint64_t divisor, uint64_t* remainder);

// value / divisor as floating point; 0.0 when either is 0.
double u64Ratio(uint64_t value, uint32_t divisor);
double u64RatioU64(uint64_t value, uint64_t divisor);

// 100 when total is 0; 0 when part is 0; else part * 100 / total (integer;
// computed without overflow).
uint32_t u64Percent(uint64_t part, uint64_t total);

// Longest text u64ToText writes, terminator included ("0x" + 16 digits, or
// 20 decimal digits, + 0).
inline constexpr int kU64TextMax = 21;

// Writes value as wide text into buffer (at least kU64TextMax units): radix
// 10, or radix 16 with upper-case digits and the prefix "0x". Returns buffer;
// null (buffer untouched) for any other radix. 0 gives "0" or "0x0".
qsChar* u64ToText(uint64_t value, qsChar* buffer, int radix);

// The value of a wide digit text in radix, read from the last character to
// the first (modulo 2^64). Only the digits 0 to 9 are known, so radixes above
// 10 accept decimal digits only. 0 when a character is not a digit below the
// radix, and for a null or empty text.
uint64_t u64FromText(const qsChar* text, int radix);

// Five 32-bit words, the most significant first.
struct wideNum {
  uint32_t word[5];
};

void wideNumSet(wideNum* num, uint32_t w0, uint32_t w1, uint32_t w2,
                uint32_t w3, uint32_t w4);
// The four high words 0, the lowest the value.
void wideNumFromU32(wideNum* num, uint32_t value);
