// Compares of the string family.
#include <unicode/ucol.h>

#include <memory>
#include <type_traits>

#include "common/string/mb_convert.h"
#include "common/string/str_funcs.h"

using qstr::kMixedBufferSize;

namespace {


// -1, 0 or 1 when a null pointer decides the order, else 2.
template <typename A, typename B>
int nullOrder(const A* a, const B* b) {
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  return 2;
}

// The unsigned cast makes code units from 0x80 up sort after ASCII even where char is signed: byte
// 0xC3 compares as 195 against 'z' at 122 and gives 1, while a signed char would compare as -61.
template <typename C>
int codeCompare(const C* a, const C* b, size_t n) {
  using U = std::make_unsigned_t<C>;
  for (size_t i = 0; i < n; ++i) {
    U ca = static_cast<U>(a[i]);
    U cb = static_cast<U>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both units are equal here, so one zero test ends both strings. Callers that pass kUnbounded
    // depend on it to stop.
    if (ca == 0) return 0;
  }
  return 0;
}

// The largest size_t as a limit leaves the terminator as the only thing that ends a walk.
constexpr size_t kUnbounded = static_cast<size_t>(-1);

// Upper case, ASCII without the call.
inline qsChar upper(qsChar c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<qsChar>(c - 32) : c;
  return CharToUpper(c);
}

// The case-insensitive walk over at most n characters. Equal characters
// (most names a directory sort compares share a prefix) need no case
// mapping.
int caseCompare(const qsChar* a, const qsChar* b, size_t n) {
  size_t i = 0;
  for (;;) {
    while (i < n && a[i] == b[i] && a[i] != 0) ++i;
    // The limit is tested before a[i] is read again, because a bounded argument need not have a
    // terminator within n characters.
    if (i == n) return 0;
    if (a[i] == 0) return b[i] != 0 ? -1 : 0;
    if (b[i] == 0) return 1;
    qsChar ua = upper(a[i]);
    qsChar ub = upper(b[i]);
    // Both mappings are widened to int first, so the difference keeps its sign: "a" against "C"
    // gives 65 - 67 = -2.
    if (ua != ub) return static_cast<int>(ua) - static_cast<int>(ub);
    ++i;
  }
}

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};

// Each thread opens its collator on first use and keeps it until the thread ends, so no lock is
// needed. A failed open leaves the pointer empty, and the next call tries again.
UCollator* threadCollator() {
  thread_local std::unique_ptr<UCollator, CollatorCloser> collator;
  if (!collator) {
    UErrorCode status = U_ZERO_ERROR;
    collator.reset(ucol_open("", &status));
    if (U_FAILURE(status)) collator.reset();
  }
  return collator.get();
}

}  // namespace

int StrCmp(const qsChar* a, const qsChar* b) {
  int o = nullOrder(a, b);
  return o != 2 ? o : codeCompare(a, b, kUnbounded);
}

int StrCmp(const qsChar* a, const char* b) {
  int o = nullOrder(a, b);
  if (o != 2) return o;
  qsChar wb[kMixedBufferSize];
  qstr::MbToWideMixed(b, wb);
  return codeCompare(a, wb, kUnbounded);
}

// The wide side becomes bytes here, so the order can differ from the overload with the arguments
// swapped. U+FF61 sorts before U+10000 as UTF-8 (0xEF < 0xF0) but after it as UTF-16 (0xFF61 >
// 0xD800).
int StrCmp(const char* a, const qsChar* b) {
  int o = nullOrder(a, b);
  if (o != 2) return o;
  char nb[kMixedBufferSize];
  qstr::WideToMbMixed(b, nb);
  return codeCompare(a, nb, kUnbounded);
}

int StrCmp(const char* a, const char* b) {
  int o = nullOrder(a, b);
  return o != 2 ? o : codeCompare(a, b, kUnbounded);
}

int StrnCmp(const qsChar* a, const qsChar* b, size_t n) {
  int o = nullOrder(a, b);
  return o != 2 ? o : codeCompare(a, b, n);
}

// The limit counts wide units after the conversion, not bytes of b.
int StrnCmp(const qsChar* a, const char* b, size_t n) {
  int o = nullOrder(a, b);
  if (o != 2) return o;
  qsChar wb[kMixedBufferSize];
  qstr::MbToWideMixed(b, wb);
  return codeCompare(a, wb, n);
}

int StrnCmp(const char* a, const char* b, size_t n) {
  int o = nullOrder(a, b);
  return o != 2 ? o : codeCompare(a, b, n);
}

int StriCmp(const qsChar* a, const qsChar* b) {
  int o = nullOrder(a, b);
  return o != 2 ? o : caseCompare(a, b, kUnbounded);
}

int StriCmp(const qsChar* a, const char* b) { return StrniCmp(a, b, kUnbounded); }

int StriCmp(const char* a, const qsChar* b) {
  int o = nullOrder(a, b);
  if (o != 2) return o;
  qsChar wa[kMixedBufferSize];
  qstr::MbToWideMixed(a, wa);
  return caseCompare(wa, b, kUnbounded);
}

int StriCmp(const char* a, const char* b) { return StrniCmp(a, b, kUnbounded); }

int StrniCmp(const qsChar* a, const qsChar* b, size_t n) {
  int o = nullOrder(a, b);
  return o != 2 ? o : caseCompare(a, b, n);
}

int StrniCmp(const qsChar* a, const char* b, size_t n) {
  int o = nullOrder(a, b);
  if (o != 2) return o;
  qsChar wb[kMixedBufferSize];
  qstr::MbToWideMixed(b, wb);
  return caseCompare(a, wb, n);
}

// Both sides are converted, which puts two buffers of 17,920 bytes each on the stack.
int StrniCmp(const char* a, const char* b, size_t n) {
  int o = nullOrder(a, b);
  if (o != 2) return o;
  qsChar wa[kMixedBufferSize];
  qsChar wb[kMixedBufferSize];
  qstr::MbToWideMixed(a, wa);
  qstr::MbToWideMixed(b, wb);
  return caseCompare(wa, wb, n);
}

int StrColl(const qsChar* a, const qsChar* b) {
  int o = nullOrder(a, b);
  if (o != 2) return o;
  UCollator* c = threadCollator();
  // Without a collator the order falls back to plain code units, where "a" (97) sorts after "B"
  // (66).
  if (c == nullptr) return StrCmp(a, b);
  switch (ucol_strcoll(c, a, -1, b, -1)) {
    case UCOL_LESS: return -1;
    case UCOL_GREATER: return 1;
    default: return 0;
  }
}

