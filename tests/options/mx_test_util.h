// Builders of compiled include-exclude patterns for the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "options/mx_pattern.h"

namespace mxtest {

using Words = std::vector<uint16_t>;

inline std::u16string U(const char* s) {
  std::u16string r;
  while (*s) r.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
  return r;
}

// Appends MX_OP_LITERAL with its characters.
inline void Lit(Words& w, const char* text) {
  // The count word holds the number of characters, with no terminator after them: "ab" appends
  // MX_OP_LITERAL, 2, 0x61, 0x62. The cast through unsigned char keeps a byte above 0x7F from
  // being sign-extended.
  w.push_back(MX_OP_LITERAL);
  w.push_back(static_cast<uint16_t>(std::strlen(text)));
  for (const char* p = text; *p; ++p) w.push_back(static_cast<unsigned char>(*p));
}

// Appends MX_OP_CLASS with its filler, count, range-mark word and members.
inline void Class(Words& w, const char* members, uint32_t rangeBits) {
  // The filler depends on what w already holds, because it is added only until the word count is
  // even. An opcode at index 0 gets one filler word, an opcode at index 1 gets none.
  w.push_back(MX_OP_CLASS);
  while (w.size() % 2 != 0) w.push_back(0x6F6F);
  w.push_back(static_cast<uint16_t>(std::strlen(members)));
  uint16_t half[2];
  // Copies the bits in host byte order, so a little-endian machine puts the low half first.
  std::memcpy(half, &rangeBits, 4);
  w.push_back(half[0]);
  w.push_back(half[1]);
  for (const char* p = members; *p; ++p) w.push_back(static_cast<unsigned char>(*p));
}

struct Compiled {
  int rc;
  Words words;
  std::u16string rewritten;  // the pattern after the compiler's rewrite
};

inline Compiled Compile(const std::u16string& pattern, int mode = 0,
                        size_t outSize = MX_COMPILED_MAX) {
  // mxCompile rewrites the pattern in place, so it works on a terminated copy and the caller's
  // string stays as it was.
  std::u16string buf = pattern;
  buf.push_back(0);
  Words out(MX_COMPILED_MAX / 2 + 8, 0xEEEE);
  size_t len = 0;
  mxMatchChars mc{};
  mxSetMatchChars(MX_KIND_LOCAL_WINDOWS, &mc);
  Compiled c;
  c.rc = mxCompile(buf.data(), out.data(), outSize, &len, mc, mode);
  // len is in bytes, so 12 means 6 words. A failed compile gives no words.
  out.resize(c.rc == 0 ? len / 2 : 0);
  c.words = out;
  c.rewritten = std::u16string(buf.c_str());
  return c;
}

inline std::u16string ToText(const Words& w) {
  std::vector<qsChar> text(4096);
  if (mxPatternToText(w.data(), text.data(), text.size() * sizeof(qsChar)) != 0) return u"<error>";
  return std::u16string(text.data());
}

}  // namespace mxtest
