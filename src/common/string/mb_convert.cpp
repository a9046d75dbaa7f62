/*
 * Converts zero-terminated text between UTF-8 and UTF-16, one code point at a time. MbToWide() and
 * WideToMb() run the loops, with DecodeMbChar() and EncodeMbChar() handling the UTF-8 side, and
 * stop before a character that would not fit. The two mixed forms call them with a fixed limit and
 * then see to the terminator themselves. No state is kept between calls.
 */
#include "common/string/mb_convert.h"

#include "common/string/str_limits.h"

namespace qstr {

int DecodeMbChar(const char* s, size_t n, char32_t* cp) {
  if (n == 0) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  unsigned char b0 = p[0];
  if (b0 == 0) return 0;
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  int len;
  char32_t v;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2; v = b0 & 0x1F; min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3; v = b0 & 0x0F; min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4; v = b0 & 0x07; min = 0x10000;
  } else {
    return -1;
  }
  if (n < static_cast<size_t>(len)) return -1;
  for (int i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return -1;  // also stops at a terminator
    // Each continuation byte adds six bits: E2 82 AC takes v from 0x2 through 0x82 to 0x20AC.
    v = (v << 6) | (p[i] & 0x3F);
  }
  // min catches overlong forms that the lead byte lets through: E0 80 80 decodes to 0, which is
  // below 0x800.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return -1;
  *cp = v;
  return len;
}

int EncodeMbChar(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

long MbToWide(qsChar* dst, const char* src, size_t max) {
  if (src == nullptr) {
    if (dst != nullptr && max > 0) dst[0] = 0;
    return 0;
  }
  size_t out = 0;
  const char* p = src;
  while (*p != 0) {
    char32_t cp;
    // The limit of 4 may reach past the end of the text, but decoding stops at the terminator,
    // which is not a continuation byte.
    int n = DecodeMbChar(p, 4, &cp);
    if (n < 0) return -1;
    size_t units = cp > 0xFFFF ? 2 : 1;
    if (dst != nullptr) {
      if (out + units > max) break;
      if (units == 2) {
        // U+1F600 leaves 0xF600 here, whose upper bits give D83D and whose low ten bits give DE00.
        cp -= 0x10000;
        dst[out] = static_cast<qsChar>(0xD800 + (cp >> 10));
        dst[out + 1] = static_cast<qsChar>(0xDC00 + (cp & 0x3FF));
      } else {
        dst[out] = static_cast<qsChar>(cp);
      }
    }
    out += units;
    p += n;
  }
  if (dst != nullptr && out < max) dst[out] = 0;
  return static_cast<long>(out);
}

long WideToMb(char* dst, const qsChar* src, size_t max) {
  if (src == nullptr) {
    if (dst != nullptr && max > 0) dst[0] = 0;
    return 0;
  }
  size_t out = 0;
  for (const qsChar* p = src; *p != 0;) {
    char32_t cp = *p;
    if (cp < 0x80) {
      // ASCII, one byte for one unit.
      if (dst != nullptr) {
        if (out + 1 > max) break;
        dst[out] = static_cast<char>(cp);
      }
      ++out;
      ++p;
      continue;
    }
    int units = 1;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // After a high surrogate at the end of the text, p[1] is the terminator; it fails this test,
      // so p never steps past it.
      if (p[1] < 0xDC00 || p[1] > 0xDFFF) return -1;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
      units = 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return -1;
    }
    char tmp[4];
    int n = EncodeMbChar(cp, tmp);
    if (dst != nullptr) {
      if (out + n > max) break;
      for (int i = 0; i < n; ++i) dst[out + i] = tmp[i];
    }
    out += n;
    p += units;
  }
  if (dst != nullptr && out < max) dst[out] = 0;
  return static_cast<long>(out);
}

bool MbToWideMixed(const char* src, qsChar* buf) {
  long n = MbToWide(buf, src, kMixedConvertMax);
  if (n < 0) {
    buf[0] = 0;
    return false;
  }
  buf[kMixedTakePart] = 0;
  return true;
}

bool WideToMbMixed(const qsChar* src, char* buf) {
  long n = WideToMb(buf, src, kMixedConvertMax);
  if (n < 0) {
    buf[0] = 0;
    return false;
  }
  if (static_cast<size_t>(n) >= kMixedTakePart) {
    // Never leave half a character in front of the terminator.
    size_t k = kMixedTakePart;
    while (k > 0 && (static_cast<unsigned char>(buf[k - 1]) & 0xC0) == 0x80) --k;
    // k - 1 is now the lead byte of the last character before the cut. A three-byte character
    // starting at kMixedTakePart - 2 would end one byte beyond the cut, so the terminator replaces
    // its lead byte; one that ends exactly at the cut is kept.
    if (k > 0) {
      unsigned char lead = static_cast<unsigned char>(buf[k - 1]);
      size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      buf[(k - 1) + len > kMixedTakePart ? k - 1 : kMixedTakePart] = 0;
    }
  }
  return true;
}

}  // namespace qstr
