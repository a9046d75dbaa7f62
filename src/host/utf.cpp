/*
 * Converts between UTF-8 and UTF-16 without a failure result: malformed input becomes U+FFFD and
 * conversion goes on after it. The versions that fill a string copy a leading ASCII run directly
 * and decode only the rest. Both UTF-16 outputs go through decodeUtf8 with their own callback, so
 * they treat bad bytes alike.
 */
#include "host/utf.h"

#include <cstdint>

namespace host {

namespace {

void putUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string toUtf8(std::u16string_view text) {
  std::string out;
  appendUtf8(text, &out);
  return out;
}

// Adds to what the string already holds, whereas toUtf16 replaces it.
void appendUtf8(std::u16string_view text, std::string* result) {
  std::string& out = *result;
  // ASCII, the most of most names, goes unit for unit.
  size_t ascii = 0;
  while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
  const size_t at = out.size();
  out.resize(at + ascii);
  for (size_t i = 0; i < ascii; ++i) out[at + i] = static_cast<char>(text[i]);
  if (ascii == text.size()) return;
  out.reserve(at + text.size() + 8);
  for (size_t i = ascii; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step then passes over the
      // second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    putUtf8(&out, c);
  }
}

std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  toUtf16(text, &out);
  return out;
}

namespace {

// Decodes UTF-8 text from i on, handing each UTF-16 unit to put.
template <class Put>
void decodeUtf8(std::string_view text, size_t i, Put&& put) {
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07;
    } else {
      len = 0;
    }
    // The length is tested before the loop, so a sequence cut short by the end is never read past
    // it.
    bool ok = len > 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto cb = static_cast<unsigned char>(text[i + k]);
      if ((cb & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cb & 0x3F);
    }
    // The smallest code point for each length, which refuses overlong forms such as C0 80. Length
    // 0 has ok false and is not looked up.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      put(u'\uFFFD');
      // Moving on by one byte keeps a good character that follows: E2 82 41 gives U+FFFD twice,
      // then 'A'.
      i += 1;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
    i += len;
  }
}

}  // namespace

void toUtf16(std::string_view text, std::u16string* result) {
  std::u16string& out = *result;
  out.clear();
  // No byte yields more than one unit, so this is enough for the whole result.
  out.reserve(text.size());
  size_t i = 0;
  // ASCII, the most of most names, goes unit for unit.
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  out.resize(i);
  for (size_t k = 0; k < i; ++k) out[k] = static_cast<char16_t>(text[k]);
  decodeUtf8(text, i, [&](char16_t c) { out.push_back(c); });
}

// Returns the units the whole text needs, without the terminator, even when fewer fit. "hello"
// with capacity 4 stores "hel" and a zero and returns 5; capacity 0 writes nothing and only
// measures.
size_t toUtf16(std::string_view text, char16_t* out, size_t capacity) {
  size_t n = 0;
  decodeUtf8(text, 0, [&](char16_t c) {
    if (n + 1 < capacity) out[n] = c;
    ++n;
  });
  if (capacity > 0) out[n < capacity ? n : capacity - 1] = 0;
  return n;
}

}  // namespace host
