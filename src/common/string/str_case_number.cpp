// Case conversion and number parsing of the string family.
#include <cstdint>
#include <limits>
#include <type_traits>

#include "common/string/mb_convert.h"
#include "common/string/str_funcs.h"

qsChar* StrUpr(qsChar* s) {
  for (qsChar* p = s; p != nullptr && *p != 0; ++p) *p = CharToUpper(*p);
  return s;
}

qsChar* StrLwr(qsChar* s) {
  for (qsChar* p = s; p != nullptr && *p != 0; ++p) *p = CharToLower(*p);
  return s;
}

namespace {

// Maps every character of UTF-8 text whose mapped form has the same byte
// length; undecodable bytes are left alone.
char* mapMb(char* s, qsChar (*map)(qsChar)) {
  if (s == nullptr) return nullptr;
  for (char* p = s; *p != 0;) {
    char32_t cp;
    int n = qstr::DecodeMbChar(p, 4, &cp);
    // Invalid input is stepped over one byte at a time until decoding succeeds again.
    if (n <= 0) {
      ++p;
      continue;
    }
    if (cp <= 0xFFFF) {
      char32_t mapped = map(static_cast<qsChar>(cp));
      char out[4];
      // The text changes in place, so a mapped form of another length would shift everything after
      // it; such characters keep their case. A surrogate has no valid UTF-8 form.
      if (mapped != cp && !(mapped >= 0xD800 && mapped <= 0xDFFF) &&
          qstr::EncodeMbChar(mapped, out) == n) {
        for (int i = 0; i < n; ++i) p[i] = out[i];
      }
    }
    p += n;
  }
  return s;
}

qsChar upperOf(qsChar c) { return CharToUpper(c); }
qsChar lowerOf(qsChar c) { return CharToLower(c); }

}  // namespace

char* StrUpr(char* s) { return mapMb(s, upperOf); }
char* StrLwr(char* s) { return mapMb(s, lowerOf); }

qsChar* StrnUpr(qsChar* s, size_t n) {
  for (size_t i = 0; s != nullptr && i < n && s[i] != 0; ++i) {
    s[i] = CharToUpper(s[i]);
  }
  return s;
}

qsChar* StrUprAscii(qsChar* s) {
  for (qsChar* p = s; p != nullptr && *p != 0; ++p) {
    if (*p >= u'a' && *p <= u'z') *p -= 32;
  }
  return s;
}

// The bytes of multibyte characters lie outside a to z, so UTF-8 text stays valid.
char* StrUprAscii(char* s) {
  for (char* p = s; p != nullptr && *p != 0; ++p) {
    if (*p >= 'a' && *p <= 'z') *p -= 32;
  }
  return s;
}

// Runs over the string's size, so a zero inside the text does not end the work as it does in the
// pointer forms.
std::string StrUprAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

std::u16string StrUprAscii(std::u16string s) {
  for (char16_t& c : s) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return s;
}

// A character fails only when lowering would change it, so empty text, null and characters the
// mapping leaves alone give true.
bool StrIsLower(const qsChar* s) {
  for (const qsChar* p = s; p != nullptr && *p != 0; ++p) {
    if (CharToLower(*p) != *p) return false;
  }
  return true;
}

bool StrIsUpper(const qsChar* s) {
  for (const qsChar* p = s; p != nullptr && *p != 0; ++p) {
    if (CharToUpper(*p) != *p) return false;
  }
  return true;
}

namespace {

int digitValue(unsigned ch) {
  if (ch >= '0' && ch <= '9') return static_cast<int>(ch - '0');
  if (ch >= 'a' && ch <= 'z') return static_cast<int>(ch - 'a' + 10);
  if (ch >= 'A' && ch <= 'Z') return static_cast<int>(ch - 'A' + 10);
  // Lies above the highest radix, 36, so any other character, the terminator included, ends the
  // scan.
  return 99;
}

bool isBlank(unsigned ch) { return ch == ' ' || (ch >= 0x09 && ch <= 0x0D); }

// strtoull's scan: magnitude (saturated at max), sign, end and overflow.
template <typename C>
struct Scan {
  uint64_t value = 0;
  bool negative = false;
  bool overflow = false;
  const C* end = nullptr;
};

template <typename C>
Scan<C> scanNumber(const C* s, int radix, uint64_t max) {
  using U = std::make_unsigned_t<C>;
  Scan<C> r;
  r.end = s;
  // Null or a radix out of range gives 0 with end at s, the same result as text without digits.
  if (s == nullptr || radix < 0 || radix == 1 || radix > 36) return r;
  const C* p = s;
  while (isBlank(static_cast<U>(*p))) ++p;
  if (*p == '+' || *p == '-') {
    r.negative = *p == '-';
    ++p;
  }
  // The prefix counts only with a hex digit behind it: "0x1F" gives 31, but "0xg" gives 0 with end
  // at the x.
  if ((radix == 0 || radix == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      digitValue(static_cast<U>(p[2])) < 16) {
    p += 2;
    radix = 16;
  } else if (radix == 0) {
    radix = p[0] == '0' ? 8 : 10;
  }
  const C* digits = p;
  for (; digitValue(static_cast<U>(*p)) < radix; ++p) {
    auto d = static_cast<uint64_t>(digitValue(static_cast<U>(*p)));
    // Tests value * radix + d > max without computing the product, which could wrap. For max
    // 4294967295 and radix 10, the value 429496729 accepts d = 5 but not 6, as (max - 6) / 10 is
    // 429496728. After an overflow the loop goes on so that end still passes all the digits.
    if (r.overflow || r.value > (max - d) / static_cast<uint64_t>(radix)) {
      r.overflow = true;
      r.value = max;
    } else {
      r.value = r.value * static_cast<uint64_t>(radix) + d;
    }
  }
  // Without digits end stays at s, in front of any blanks and sign already passed.
  if (p != digits) r.end = p;
  return r;
}

template <typename C>
void setEnd(C** end, const C* at) {
  if (end != nullptr) *end = const_cast<C*>(at);
}

template <typename C>
uint32_t toUL(const C* s, C** end, int radix) {
  auto r = scanNumber(s, radix, std::numeric_limits<uint32_t>::max());
  setEnd(end, r.end);
  if (r.overflow) return std::numeric_limits<uint32_t>::max();
  auto v = static_cast<uint32_t>(r.value);
  // A minus sign wraps modulo 2^32, so "-1" gives 4294967295. An overflow has already returned the
  // maximum, whatever the sign.
  return r.negative ? static_cast<uint32_t>(0u - v) : v;
}

template <typename C>
uint64_t toUI64(const C* s, C** end, int radix) {
  auto r = scanNumber(s, radix, std::numeric_limits<uint64_t>::max());
  setEnd(end, r.end);
  if (r.overflow) return std::numeric_limits<uint64_t>::max();
  return r.negative ? 0 - r.value : r.value;
}

template <typename C>
int64_t toI64(const C* s, C** end, int radix) {
  constexpr uint64_t kPosMax = static_cast<uint64_t>(INT64_MAX);
  // The limit is 2^63, one above INT64_MAX, so the magnitude of INT64_MIN still scans exactly.
  // Clamping then depends on the sign: 9223372036854775808 gives INT64_MAX, and with a minus
  // INT64_MIN, returned directly because its magnitude does not fit an int64_t that could be
  // negated.
  auto r = scanNumber(s, radix, kPosMax + 1);
  setEnd(end, r.end);
  if (!r.negative) {
    return r.value > kPosMax ? INT64_MAX : static_cast<int64_t>(r.value);
  }
  if (r.value > kPosMax) return INT64_MIN;
  return -static_cast<int64_t>(r.value);
}

}  // namespace

uint32_t StrToUL(const qsChar* s, qsChar** end, int radix) { return toUL(s, end, radix); }
uint32_t StrToUL(const char* s, char** end, int radix) { return toUL(s, end, radix); }
int64_t StrToI64(const qsChar* s, qsChar** end, int radix) { return toI64(s, end, radix); }
int64_t StrToI64(const char* s, char** end, int radix) { return toI64(s, end, radix); }
uint64_t StrToUI64(const qsChar* s, qsChar** end, int radix) { return toUI64(s, end, radix); }
uint64_t StrToUI64(const char* s, char** end, int radix) { return toUI64(s, end, radix); }
