/*
 * Builds and recognises working directory names: fixed prefix, check value, time, kind. The maker
 * and the recogniser share the prefix and digit count, so a change to the layout must reach both.
 * Nothing here touches the disk.
 */
#include "cache/subfile/temp_dir_name.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/util/rc.h"
#include "host/clock.h"

namespace {

const qsChar kPrefix[] = u"\\~qlntemp\\";
// The check value's and the time's hex digits.
constexpr size_t kDigits = 16;
// The most letters of a kind.
constexpr size_t kKindLetters = 8;

bool isHex(qsChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

}  // namespace

uint32_t rcTempDirCheckValue(const qsChar* name) {
  static const qsChar kDefault[] = u"SUBFILE";
  if (name == nullptr || name[0] == 0) name = kDefault;
  uint32_t value = 1;
  for (const qsChar* p = name; *p != 0; ++p) {
    // The product can pass 32 bits and wraps before the modulo, so wider arithmetic would change
    // the result. "AB" gives 65, then 65 * 66 = 4290.
    value = static_cast<uint32_t>(value * static_cast<uint32_t>(*p)) % 93512249u;
  }
  return value;
}

int rcMakeTempDirName(qsChar* buffer, const qsChar* name, const qsChar* kind) {
  if (buffer == nullptr) return RC_NO_MEMORY;
  const uint32_t check = rcTempDirCheckValue(name);
  // Whole seconds: 5000 and 5999 ms both give 00000005.
  const uint32_t now = static_cast<uint32_t>(static_cast<uint64_t>(host::wallMs() / 1000));
  char digits[kDigits + 1];
  std::snprintf(digits, sizeof digits, "%8.8x%8.8x", check, now);
  std::u16string out = kPrefix;
  for (const char* d = digits; *d != 0; ++d) out.push_back(static_cast<qsChar>(*d));
  if (kind != nullptr) out += kind;
  std::memcpy(buffer, out.c_str(), (out.size() + 1) * sizeof(qsChar));
  return RC_OK;
}

int rcMakeSubfileDirName(qsChar* buffer, const qsChar* text, const qsChar* letter) {
  return rcMakeTempDirName(buffer, text, letter);
}

bool rcIsTempDirName(const qsChar* text) {
  if (text == nullptr) return false;
  size_t i = 0;
  // A text that ends early mismatches at its terminator, so nothing past it is read.
  for (; kPrefix[i] != 0; ++i)
    if (text[i] != kPrefix[i]) return false;
  for (size_t k = 0; k < kDigits; ++k, ++i)
    if (!isHex(text[i])) return false;
  // The kind: letters only, no delimiter, nothing that leaves the directory.
  size_t letters = 0;
  for (; text[i] != 0; ++i, ++letters)
    if (!((text[i] >= u'A' && text[i] <= u'Z') || (text[i] >= u'a' && text[i] <= u'z'))) return false;
  // No letters also passes, matching a null kind.
  return letters <= kKindLetters;
}
