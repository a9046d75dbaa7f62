/*
 * Converts between UTF-16 and UTF-8 in caller-supplied ranges, one character at a time. Both
 * directions work on local copies of the pointers and store them back on every return, so *src and
 * *dst always stand behind the last whole character converted. After a full target or a partial
 * source the caller can continue from there with more room or more input.
 */
#include "common/string/utf_convert.h"

namespace {
constexpr qsChar kReplacement = 0xFFFD;
}  // namespace

int utf16ToUtf8(const qsChar** src, const qsChar* srcEnd, uint8_t** dst,
                uint8_t* dstEnd) {
  const qsChar* s = *src;
  uint8_t* d = *dst;
  int rc = UTF_OK;
  while (s < srcEnd) {
    char32_t cp = *s;
    int units = 1;
    // A surrogate without its partner is encoded alone in three bytes, so a caller must not divide
    // a pair between two calls. Example: D83D DE00 gives 0x1F600 and then F0 9F 98 80.
    if (cp >= 0xD800 && cp <= 0xDBFF && s + 1 < srcEnd && s[1] >= 0xDC00 &&
        s[1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[1] - 0xDC00);
      units = 2;
    }
    int bytes = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (dstEnd - d < bytes) {
      rc = UTF_TARGET_FULL;
      break;
    }
    switch (bytes) {
      case 1:
        d[0] = static_cast<uint8_t>(cp);
        break;
      case 2:
        d[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        d[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        break;
      case 3:
        d[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        d[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        d[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        break;
      default:
        d[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
        d[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        d[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        d[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        break;
    }
    d += bytes;
    s += units;
  }
  *src = s;
  *dst = d;
  return rc;
}

int utf8ToUtf16(const uint8_t** src, const uint8_t* srcEnd, qsChar** dst,
                qsChar* dstEnd) {
  // Smallest value that needs each sequence length, indexed by the total number of bytes.
  static constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000,
                                               0x200000, 0x4000000};
  const uint8_t* s = *src;
  qsChar* d = *dst;
  int rc = UTF_OK;
  while (s < srcEnd) {
    uint8_t lead = *s;
    int extra = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2
              : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : lead < 0xFE ? 5 : 0;
    if (srcEnd - s <= extra) {
      rc = UTF_SOURCE_PARTIAL;
      break;
    }
    // A stray continuation byte or one of the two unused lead bytes stands
    // for one replacement character.
    char32_t cp;
    int used = 1;
    if ((lead >= 0x80 && lead < 0xC0) || lead >= 0xFE) {
      cp = kReplacement;
    } else {
      // Keeps the payload bits of the lead byte: five for one extra byte, four for two, three for
      // three.
      cp = extra == 0 ? lead : lead & (0x3F >> extra);
      for (; used <= extra; ++used) {
        // On E2 41 42 this stops at 41, so only E2 is replaced and "AB" survives.
        if ((s[used] & 0xC0) != 0x80) break;
        cp = (cp << 6) | (s[used] & 0x3F);
      }
      if (used <= extra) {
        cp = kReplacement;  // cut short: the next byte starts anew
      } else if (extra > 0 && cp < kMinForLength[extra + 1]) {
        cp = kReplacement;  // overlong form
      }
    }
    // Values above 0x10FFFF take one unit, since they are written as the replacement character.
    int units = cp > 0xFFFF && cp <= 0x10FFFF ? 2 : 1;
    if (dstEnd - d < units) {
      rc = UTF_TARGET_FULL;
      break;
    }
    if (units == 2) {
      cp -= 0x10000;
      d[0] = static_cast<qsChar>(0xD800 + (cp >> 10));
      d[1] = static_cast<qsChar>(0xDC00 + (cp & 0x3FF));
    } else {
      d[0] = cp > 0xFFFF ? kReplacement : static_cast<qsChar>(cp);
    }
    d += units;
    s += used;
  }
  *src = s;
  *dst = d;
  return rc;
}
