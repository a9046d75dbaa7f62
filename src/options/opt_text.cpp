/*
 * Turns the text of an option value into a stripped copy or a checked number. Both number parsers
 * take off the sign themselves and pass the rest, with the largest magnitude they accept, to one
 * shared digit loop.
 */
#include "options/opt_text.h"

#include <cstring>

#include "common/util/mem.h"

char* optStripCopy(const char* text) {
  while (optIsBlank(*text)) ++text;
  size_t n = std::strlen(text);
  while (n > 0 && optIsBlank(text[n - 1])) --n;
  char* copy = static_cast<char*>(MEM_ALLOC(n + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Above every base used here, so one comparison with the base refuses other letters, blanks and
  // the terminator alike.
  return 99;
}

// Magnitude of the digits at *p in base detected from the prefix; false on
// no digits, a bad trailing character or a value above `limit`.
bool parseMagnitude(const char* p, uint64_t limit, uint64_t* out) {
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
    if (digitValue(*p) >= 16) return false;  // "0x" alone
  } else if (p[0] == '0') {
    // The 0 is not skipped, so "0" alone still has a digit; "08" fails because 8 ends the digits
    // and is no blank.
    base = 8;
  }
  if (digitValue(*p) >= static_cast<int>(base)) return false;
  uint64_t v = 0;
  for (; *p != '\0'; ++p) {
    int d = digitValue(*p);
    if (d >= static_cast<int>(base)) break;
    // Tested before multiplying so that v cannot wrap: with limit 255 and base 10, v 25 and digit
    // 6 give (255 - 6) / 10 = 24, and 25 > 24 refuses 256.
    if (v > (limit - static_cast<uint64_t>(d)) / base) return false;
    v = v * base + static_cast<uint64_t>(d);
  }
  while (optIsBlank(*p)) ++p;
  if (*p != '\0') return false;
  *out = v;
  return true;
}

}  // namespace

bool optParseSigned(const char* token, int64_t* out) {
  if (token == nullptr) return false;
  bool negative = false;
  if (*token == '-' || *token == '+') negative = *token++ == '-';
  // A negative number may be one larger in magnitude, so that INT64_MIN parses.
  uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t m = 0;
  if (!parseMagnitude(token, limit, &m)) return false;
  *out = negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
  return true;
}

bool optParseUnsigned(const char* token, uint64_t* out) {
  if (token == nullptr) return false;
  if (*token == '+') ++token;
  return parseMagnitude(token, UINT64_MAX, out);
}
