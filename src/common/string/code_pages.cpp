/*
 * Converts text between byte code pages and UTF-16, with wide text as the pivot between two byte
 * pages. Two process-wide numbers name the Windows and OEM pages; the OEM helpers read them and
 * call CodePageToWide and WideToCodePage. Those handle UTF-8 through the utf_convert routines and
 * open an ICU converter per call for other pages. The page numbers are plain variables without a
 * lock, so set them before conversions start.
 */
#include "common/string/code_pages.h"

#include <unicode/ucnv.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/string/mb_convert.h"
#include "common/string/str_funcs.h"
#include "common/string/str_limits.h"
#include "common/string/utf_convert.h"
#include "common/trace/test_flags.h"

namespace {

constexpr unsigned kUtf8CodePage = 65001;

unsigned gAnsiCodePage = kDefaultAnsiCodePage;
unsigned gOemCodePage = kDefaultOemCodePage;

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's converter of a Windows code page number, or null when unknown.
Converter openCodePage(unsigned codePage) {
  // Tried in order until ICU knows one: page 1252 is asked for as cp1252, then windows-1252, then
  // ibm-1252.
  static const char* const kForms[] = {"cp%u", "windows-%u", "ibm-%u"};
  for (const char* form : kForms) {
    char name[32];
    std::snprintf(name, sizeof name, form, codePage);
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open(name, &status));
    if (U_SUCCESS(status) && c) {
      UErrorCode st = U_ZERO_ERROR;
      ucnv_setSubstChars(c.get(), "?", 1, &st);
      return c;
    }
  }
  return nullptr;
}

// One of ICU's whole-string conversions (ucnv_toUChars, ucnv_fromUChars)
// through the converter of codePage, cut to fit dst and terminated.
template <typename Out, typename In>
long icuConvert(unsigned codePage,
                int32_t (*convert)(UConverter*, Out*, int32_t, const In*, int32_t, UErrorCode*),
                const In* src, Out* dst, size_t cap) {
  Converter c = openCodePage(codePage);
  if (!c) return -1;
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = convert(c.get(), dst, static_cast<int32_t>(cap), src, -1, &status);
  // ICU reports the full length needed, which may exceed what was stored: with cap 8 and 10 units
  // needed, n becomes 7, leaving room for the terminator. Other failures give empty text and 0,
  // not -1.
  if (n >= static_cast<int32_t>(cap) || status == U_BUFFER_OVERFLOW_ERROR) {
    n = static_cast<int32_t>(cap) - 1;
  } else if (U_FAILURE(status)) {
    n = 0;
  }
  dst[n] = 0;
  return n;
}

}  // namespace

int psInitCodePages(int localeFlag) {
  if (localeFlag == 1) std::setlocale(LC_ALL, "");
  if (gAnsiCodePage == 0) gAnsiCodePage = kDefaultAnsiCodePage;
  if (gOemCodePage == 0) gOemCodePage = kDefaultOemCodePage;
  return 4;
}

void psSetCodePages(unsigned ansiCodePage, unsigned oemCodePage) {
  if (ansiCodePage != 0) gAnsiCodePage = ansiCodePage;
  if (oemCodePage != 0) gOemCodePage = oemCodePage;
}

unsigned psGetAnsiCodePage() { return gAnsiCodePage; }
unsigned psGetOemCodePage() { return gOemCodePage; }

long CodePageToWide(unsigned codePage, const char* src, qsChar* dst, size_t cap) {
  if (dst == nullptr || cap == 0) return -1;
  // Terminated before the early returns, so null src or an unknown page leaves an empty string.
  dst[0] = 0;
  if (src == nullptr) return 0;
  if (codePage == kUtf8CodePage) {
    const auto* s = reinterpret_cast<const uint8_t*>(src);
    const uint8_t* end = s + StrLen(src);
    qsChar* d = dst;
    // The limit stops one unit short of cap to keep a place for the terminator.
    utf8ToUtf16(&s, end, &d, dst + cap - 1);
    *d = 0;
    return d - dst;
  }
  return icuConvert(codePage, ucnv_toUChars, src, dst, cap);
}

long WideToCodePage(unsigned codePage, const qsChar* src, char* dst, size_t cap) {
  if (dst == nullptr || cap == 0) return -1;
  dst[0] = 0;
  if (src == nullptr) return 0;
  if (codePage == kUtf8CodePage) {
    const qsChar* s = src;
    auto* d = reinterpret_cast<uint8_t*>(dst);
    utf16ToUtf8(&s, src + StrLen(src), &d, d + cap - 1);
    *d = 0;
    return d - reinterpret_cast<uint8_t*>(dst);
  }
  return icuConvert(codePage, ucnv_fromUChars, src, dst, cap);
}

void psOemToAnsiInPlace(char* s) {
  if (s == nullptr) return;
  unsigned from = gOemCodePage;
  unsigned to = gAnsiCodePage;
  if (TF_OEMNLSREPOS.set && TF_OEMNLSREPOS.value > 0) {
    from = static_cast<unsigned>(TF_OEMNLSREPOS.value);
  }
  if (TF_ANSINLSREPOS.set && TF_ANSINLSREPOS.value > 0) {
    to = static_cast<unsigned>(TF_ANSINLSREPOS.value);
  }
  // With the default pages, both UTF-8, the call ends here unless a test flag changes one.
  if (from == to) return;
  size_t len = StrLen(s);
  std::vector<qsChar> wide(len + 1);
  if (CodePageToWide(from, s, wide.data(), wide.size()) < 0) return;
  // One UTF-16 unit takes up to 3 bytes in UTF-8; a surrogate pair takes 4 for its two units.
  std::vector<char> back(3 * len + 1);
  if (WideToCodePage(to, wide.data(), back.data(), back.size()) < 0) return;
  // Never longer than the string was: cut at a character boundary.
  size_t n = StrLen(back.data());
  if (n > len) {
    n = len;
    // back[n] is the first byte dropped; while it is a continuation byte the cut would split a
    // character. OEM 437 byte 0x82 becomes C3 A9 with len 1: n goes from 1 to 0 and s ends up
    // empty.
    if (to == kUtf8CodePage) {
      while (n > 0 && (static_cast<unsigned char>(back[n]) & 0xC0) == 0x80) --n;
    }
  }
  for (size_t i = 0; i < n; ++i) s[i] = back[i];
  s[n] = 0;
}

void psOemToWide(qsChar* dst, const char* src) {
  if (dst == nullptr || src == nullptr) return;
  CodePageToWide(gOemCodePage, src, dst, StrLen(src) + 1);
}

void psWideToOem(char* dst, const qsChar* src) {
  if (dst == nullptr || src == nullptr) return;
  WideToCodePage(gOemCodePage, src, dst, 3 * StrLen(src) + 1);
}

qsChar* psWideToOemForm(qsChar* s) {
  if (s == nullptr) return nullptr;
  size_t len = StrLen(s);
  std::vector<char> oem(3 * len + 1);
  WideToCodePage(gOemCodePage, s, oem.data(), oem.size());
  CodePageToWide(gOemCodePage, oem.data(), s, len + 1);
  return s;
}

bool psIsMbConvertible(const qsChar* s) {
  if (s == nullptr) return true;
  char buf[qstr::kMaxPathChars];
  return qstr::WideToMb(buf, s, sizeof buf) >= 0;
}

int psStrnCpy(const qsChar* src, size_t n, qsChar* dst) {
  if (src == nullptr || dst == nullptr) return 0;
  StrnCpy(dst, src, n);
  // Written at index n even when src is shorter, so dst must hold n + 1 characters.
  dst[n] = 0;
  return 0;
}

int psStrnCpyLen(const qsChar* src, size_t n, qsChar* dst, int /*unused*/,
                 size_t* byteLen) {
  psStrnCpy(src, n, dst);
  // With null src nothing was copied, and this measures what dst already held.
  if (byteLen != nullptr) *byteLen = dst != nullptr ? StrByteLen(dst) : 0;
  return 0;
}
