/*
 * Classifies and case-maps single characters. ASCII is settled by range comparisons, ICU is asked
 * about wide characters beyond it (digits excepted), and byte characters are compared directly or
 * handed on to the wide tests and mb_convert.
 */
#include "common/string/char_funcs.h"

#include <unicode/uchar.h>

#include "common/string/mb_convert.h"

qsChar CharToUpper(qsChar ch) {
  if (ch < 0x80) return (ch >= u'a' && ch <= u'z') ? ch - 32 : ch;
  if (ch >= 0xD800 && ch <= 0xDFFF) return ch;
  UChar32 u = u_toupper(ch);
  // A mapping outside the 16-bit range cannot be returned in one qsChar, so ch stays as it was.
  return u > 0xFFFF ? ch : static_cast<qsChar>(u);
}

qsChar CharToLower(qsChar ch) {
  if (ch < 0x80) return (ch >= u'A' && ch <= u'Z') ? ch + 32 : ch;
  if (ch >= 0xD800 && ch <= 0xDFFF) return ch;
  UChar32 u = u_tolower(ch);
  return u > 0xFFFF ? ch : static_cast<qsChar>(u);
}

char CharToUpper(char ch) { return psCharUpperByte(ch); }

namespace {
unsigned char low8(char ch) { return static_cast<unsigned char>(ch); }
}  // namespace

bool CharIsSpace(char ch) {
  unsigned char c = low8(ch);
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}
bool CharIsDigit(char ch) { return low8(ch) >= '0' && low8(ch) <= '9'; }
bool CharIsPrint(char ch) { return low8(ch) >= 0x20 && low8(ch) < 0x7F; }
bool CharIsGraph(char ch) { return low8(ch) > 0x20 && low8(ch) < 0x7F; }

bool CharIsAlpha(char ch) {
  return WCharIsAlpha(static_cast<qsChar>(static_cast<signed char>(ch)));
}

int CharFromMb(qsChar* out, const char* mb) {
  if (mb == nullptr) return 0;
  char32_t cp = 0;
  int n = qstr::DecodeMbChar(mb, 4, &cp);
  if (n <= 0) {
    if (n == 0 && out != nullptr) *out = 0;
    return n;
  }
  // Checked before the store, so *out is untouched here: U+1F600, for one, would need a surrogate
  // pair.
  if (cp > 0xFFFF) return -1;
  if (out != nullptr) *out = static_cast<qsChar>(cp);
  return n;
}

bool WCharIsSpace(qsChar ch) {
  if (ch < 0x80) return ch == u' ' || (ch >= 0x09 && ch <= 0x0D);
  return u_isspace(ch);
}
bool WCharIsAlpha(qsChar ch) {
  // Setting bit 0x20 folds upper to lower case: 'A' 0x41 becomes 0x61 and passes, '@' 0x40 becomes
  // 0x60 and fails.
  if (ch < 0x80) return (ch | 0x20) >= u'a' && (ch | 0x20) <= u'z';
  return u_isalpha(ch);
}
bool WCharIsLower(qsChar ch) {
  if (ch < 0x80) return ch >= u'a' && ch <= u'z';
  return u_islower(ch);
}
bool WCharIsUpper(qsChar ch) {
  if (ch < 0x80) return ch >= u'A' && ch <= u'Z';
  return u_isupper(ch);
}
bool WCharIsDigit(qsChar ch) { return ch >= u'0' && ch <= u'9'; }
