// Lengths, copies, concatenation and duplicates of the string family.
#include <cstring>

#include "common/string/mb_convert.h"
#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"

using qstr::kMixedBufferSize;
using qstr::kMixedConvertMax;

namespace {

// Allocation tags of the duplicating functions.
enum : int {
  // Each value goes to the tracked allocator along with the request or release it labels.
  kLineCatAlloc = 802,
  kLineCatAllocFree = 806,
  kLineDupWide = 2984,
  kLineDupNarrow = 3008,
  kLineDupToWide = 3041,
  kLineDupToNarrow = 3096,
};

constexpr char16_t kConversionError[] = u"Conversion error - invalid source!";

}  // namespace

size_t StrLen(const qsChar* s) { return s == nullptr ? 0 : StrLenUnchecked(s); }
size_t StrLen(const char* s) { return s == nullptr ? 0 : std::strlen(s); }
// A wide unit is two bytes, so three characters give 6.
size_t StrByteLen(const qsChar* s) { return 2 * StrLenUnchecked(s); }

size_t StrLenUnchecked(const qsChar* s) {
  const qsChar* p = s;
  while (*p != 0) ++p;
  return static_cast<size_t>(p - s);
}
size_t StrLenUnchecked(const char* s) { return std::strlen(s); }

size_t StrCharCount(const char* s) {
  size_t count = 0;
  // StrNextChar answers a pointer to the terminator after the last character, so the zero test
  // ends the loop; the null test covers a null s.
  for (const char* p = s; p != nullptr && *p != 0; p = StrNextChar(p)) ++count;
  return count;
}

const qsChar* StrNextChar(const qsChar* s) {
  if (s == nullptr || *s == 0) return nullptr;
  return s + 1;
}

const char* StrNextChar(const char* s) {
  if (s == nullptr || *s == 0) return nullptr;
  char32_t cp;
  int n = qstr::DecodeMbChar(s, 4, &cp);
  // A failed decode still moves one byte, so loops such as the one in StrCharCount make progress.
  return s + (n > 0 ? n : 1);
}

qsChar* StrCpy(qsChar* dst, const qsChar* src) {
  if (dst == nullptr || src == nullptr) return nullptr;
  qsChar* d = dst;
  while ((*d++ = *src++) != 0) {}
  return dst;
}

qsChar* StrCpy(qsChar* dst, const char* src) {
  if (dst == nullptr || src == nullptr) return nullptr;
  long n = qstr::MbToWide(dst, src, kMixedConvertMax);
  if (n < 0) {
    size_t keep = std::strlen(src);
    // The array has 35 elements with its terminator, so max is 34.
    size_t max = sizeof kConversionError / sizeof kConversionError[0] - 1;
    if (keep > max) keep = max;
    // A source of 5 bytes that fails to convert yields "Conve". Cutting the message to the
    // source's length means dst needs no more than one element per source byte plus the
    // terminator.
    std::memcpy(dst, kConversionError, keep * sizeof(qsChar));
    dst[keep] = 0;
  } else if (static_cast<size_t>(n) == kMixedConvertMax) {
    // A conversion that used up the whole limit gets its terminator here, in the 8,960th element
    // of dst.
    dst[kMixedConvertMax] = 0;
  }
  return dst;
}

char* StrCpy(char* dst, const qsChar* src) {
  if (dst == nullptr || src == nullptr) return nullptr;
  long n = qstr::WideToMb(dst, src, kMixedConvertMax);
  if (n < 0) {
    // A source that does not convert leaves an empty string, without the message the wide overload
    // writes.
    dst[0] = 0;
  } else if (static_cast<size_t>(n) == kMixedConvertMax) {
    dst[kMixedConvertMax] = 0;
  }
  return dst;
}

char* StrCpy(char* dst, const char* src) {
  if (dst == nullptr || src == nullptr) return nullptr;
  return std::strcpy(dst, src);
}

qsChar* StrnCpy(qsChar* dst, const qsChar* src, size_t n) {
  if (dst == nullptr || src == nullptr) return nullptr;
  size_t i = 0;
  for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
  // With n = 4, "ab" becomes a, b, 0, 0, while "abcd" leaves nothing to fill and so has no
  // terminator.
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

// Going through the buffer lets the wide overload do the cutting and the zero fill, so n counts
// wide units and not source bytes.
qsChar* StrnCpy(qsChar* dst, const char* src, size_t n) {
  if (dst == nullptr || src == nullptr) return nullptr;
  qsChar buf[kMixedBufferSize];
  qstr::MbToWideMixed(src, buf);
  return StrnCpy(dst, buf, n);
}

char* StrnCpy(char* dst, const qsChar* src, size_t n) {
  if (dst == nullptr || src == nullptr) return nullptr;
  // With n = 0 dst may have no element to write, so a failure clears dst only when n is positive.
  if (qstr::WideToMb(dst, src, n) < 0 && n > 0) dst[0] = 0;
  return dst;
}

char* StrnCpy(char* dst, const char* src, size_t n) {
  if (dst == nullptr || src == nullptr) return nullptr;
  return std::strncpy(dst, src, n);
}

qsChar* StrCat(qsChar* dst, const qsChar* src) {
  // A null src leaves dst unchanged and still returns it, where StrCpy returns null.
  if (dst == nullptr || src == nullptr) return dst;
  StrCpy(dst + StrLenUnchecked(dst), src);
  return dst;
}

qsChar* StrCat(qsChar* dst, const char* src) {
  if (dst == nullptr || src == nullptr) return dst;
  qsChar buf[kMixedBufferSize];
  qstr::MbToWideMixed(src, buf);
  return StrCat(dst, buf);
}

char* StrCat(char* dst, const qsChar* src) {
  if (dst == nullptr || src == nullptr) return dst;
  char buf[qstr::kMixedAppendBytes];
  // A failed conversion returns before strcat, so dst keeps its old text.
  if (qstr::WideToMb(buf, src, qstr::kMixedAppendBytes - 2) < 0) return dst;
  // Index 17,918 lies just past the conversion limit, so even a conversion that fills the limit
  // ends here.
  buf[qstr::kMixedAppendBytes - 2] = 0;
  return std::strcat(dst, buf);
}

char* StrCat(char* dst, const char* src) {
  if (dst == nullptr || src == nullptr) return dst;
  return std::strcat(dst, src);
}

// Both copies are finished before a is released, so b may point to the same string as a. On a null
// result the caller still owns a.
qsChar* StrCatAlloc(qsChar* a, const qsChar* b) {
  if (a == nullptr || b == nullptr) return nullptr;
  size_t la = StrLenUnchecked(a);
  size_t lb = StrLenUnchecked(b);
  auto* r = static_cast<qsChar*>(
      qstr::StrAlloc(2 * (la + lb) + 2, kLineCatAlloc));
  if (r == nullptr) return nullptr;
  std::memcpy(r, a, la * sizeof(qsChar));
  // The extra unit carries over b's terminator.
  std::memcpy(r + la, b, (lb + 1) * sizeof(qsChar));
  qstr::StrFreeTagged(a, kLineCatAllocFree);
  return r;
}

qsChar* StrReplaceChar(qsChar* s, qsChar oldCh, qsChar newCh) {
  if (s == nullptr) return nullptr;
  size_t len = StrLenUnchecked(s);
  // The cut returns before the loop, so a string this long has no characters replaced. At exactly
  // 8,447 characters the write only repeats the existing terminator.
  if (len >= qstr::kMaxTokenChars) {
    s[qstr::kMaxTokenChars] = 0;
    return s;
  }
  for (qsChar* p = s; *p != 0; ++p) {
    if (*p == oldCh) *p = newCh;
  }
  return s;
}

qsChar* StrDup(const qsChar* s) {
  if (s == nullptr) return nullptr;
  size_t bytes = 2 * StrLenUnchecked(s) + 2;
  auto* r = static_cast<qsChar*>(qstr::StrAlloc(bytes, kLineDupWide));
  if (r != nullptr) std::memcpy(r, s, bytes);
  return r;
}

char* StrDup(const char* s) {
  if (s == nullptr) return nullptr;
  size_t bytes = std::strlen(s) + 1;
  auto* r = static_cast<char*>(qstr::StrAlloc(bytes, kLineDupNarrow));
  if (r != nullptr) std::memcpy(r, s, bytes);
  return r;
}

// UTF-8 never needs more UTF-16 units than it has bytes (four bytes give at most two units), so
// one unit per byte plus a terminator is enough. A two-byte character asks for 2 * 2 + 2 = 6
// bytes.
qsChar* StrDupTo(const qsChar* /*old*/, const char* s) {
  if (s == nullptr) return nullptr;
  size_t bytes = std::strlen(s);
  auto* r = static_cast<qsChar*>(
      qstr::StrAllocZero(2 * bytes + 2, kLineDupToWide));
  if (r == nullptr) return nullptr;
  if (qstr::MbToWide(r, s, bytes + 1) < 0) {
    // The new block is released here because the caller gets only null and could not free it.
    qstr::StrFreeTagged(r, kLineDupToWide);
    return nullptr;
  }
  return r;
}

// The conversion runs twice, first with no destination to measure and then into the block. The
// block gets the larger of the measured size and the wide size: three ASCII characters need 4
// bytes but get 8, while three characters of three bytes each need 10 and get 10.
char* StrDupTo(const char* /*old*/, const qsChar* s) {
  if (s == nullptr) return nullptr;
  // Sized by the conversion itself: a UTF-16 unit may need three bytes.
  long need = qstr::WideToMb(nullptr, s, 0);
  if (need < 0) return nullptr;
  size_t bytes = static_cast<size_t>(need) + 1;
  size_t tagged = 2 * StrLenUnchecked(s) + 2;
  auto* r = static_cast<char*>(
      qstr::StrAlloc(bytes > tagged ? bytes : tagged, kLineDupToNarrow));
  if (r == nullptr) return nullptr;
  qstr::WideToMb(r, s, bytes);
  return r;
}

qsChar* StrDupTo(const qsChar* /*old*/, const qsChar* s) { return StrDup(s); }
char* StrDupTo(const char* /*old*/, const char* s) { return StrDup(s); }
