// Text helpers of option values: blanks, stripping and numbers.
#pragma once

#include <cstdint>

// Blank: space, tab, carriage return or newline.
inline bool optIsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A tracked-allocator copy of text without leading and trailing blanks;
// null when memory runs out.
char* optStripCopy(const char* text);

// Converts a whole token with base detection (decimal, "0x" hexadecimal,
// leading-0 octal) and an optional sign. Trailing blanks are allowed; any
// other trailing character, an empty token, a sign on an unsigned number or
// overflow answers false.
bool optParseSigned(const char* token, int64_t* out);
bool optParseUnsigned(const char* token, uint64_t* out);
