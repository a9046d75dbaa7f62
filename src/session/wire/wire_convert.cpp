// Wire character conversions.
#include "session/wire/wire_convert.h"

#include "host/byte_order.h"
#include "session/core/sess.h"
#include "session/wire/wire_charset.h"

namespace {

void throughTable(const uint8_t* table, uint8_t* buffer, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = buffer[i];
    if (b != WIRE_MANY_WILDCARD && b != WIRE_ONE_WILDCARD) buffer[i] = table[b];
  }
}

// The shift works on a promoted int, and the cast drops the bits above 16: 0x1234 gives 0x12 |
// 0x123400 = 0x123412, cut to 0x3412.
char16_t swapped(char16_t u) { return static_cast<char16_t>((u >> 8) | (u << 8)); }

}  // namespace

void cvtAsciiToHost(int charSet, uint8_t* buffer, size_t length) {
  if (charSet == EBCDIC && buffer != nullptr) throughTable(kAsciiToEbcdic, buffer, length);
}

void cvtHostToAscii(int charSet, uint8_t* buffer, size_t length) {
  if (charSet == EBCDIC && buffer != nullptr) throughTable(kEbcdicToAscii, buffer, length);
}

void ucsToBigEndian(char16_t* text) {
  // Each unit is read before it is rewritten, so the terminator is found
  // in the machine's order.
  for (char16_t* p = text;; ++p) {
    const char16_t u = *p;
    putU16BE(p, u);
    if (u == 0) break;
  }
}

// The test uses the converted unit, which is equivalent because zero reads the same in both byte
// orders. The text must end in a zero unit, as no length bounds the loop.
void ucsFromBigEndian(char16_t* text) {
  for (char16_t* p = text;; ++p) {
    const char16_t u = getU16BE(p);
    *p = u;
    if (u == 0) break;
  }
}

// Swaps whatever the machine's order is, so a second call restores the text.
void ucsSwapBytes(char16_t* text) {
  for (char16_t* p = text; *p != 0; ++p) *p = swapped(*p);
}
