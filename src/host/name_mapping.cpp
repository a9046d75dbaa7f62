/*
 * Converts names between Linux UTF-8 and the client's UTF-16, keeping no state between calls.
 * Whatever linuxToClientName maps or guards, appendLinuxName undoes, so a change to one needs its
 * match in the other. The forms returning a string wrap those writing to the caller's buffer.
 */
#include "host/name_mapping.h"

#include "host/utf.h"

namespace host {

namespace {

constexpr char16_t kGuard = u'\uF000';
constexpr char16_t kMappedBackslash = u'\uF05C';
constexpr char16_t kMappedColon = u'\uF03A';

// appendLinuxName spells this set out again in its special test; the two must change together.
bool guarded(char16_t c) { return c == kGuard || c == kMappedBackslash || c == kMappedColon; }

}  // namespace

void linuxToClientName(std::string_view linuxName, std::u16string* out) {
  toUtf16(linuxName, out);
  std::u16string& s = *out;
  // Names of every day hold none of the characters to map but "/".
  size_t i = 0;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == u'/') {
      s[i] = u'\\';
    } else if (c == u'\\' || c == u':' || guarded(c)) {
      break;
    }
  }
  if (i == s.size()) return;
  // A guard lengthens the text, so the tail is copied and rebuilt: "a:b" keeps "a", then gains
  // U+F03A and "b".
  std::u16string rest = s.substr(i);
  s.resize(i);
  for (char16_t c : rest) {
    if (c == u'/') {
      s.push_back(u'\\');
    } else if (c == u'\\') {
      s.push_back(kMappedBackslash);
    } else if (c == u':') {
      s.push_back(kMappedColon);
    } else {
      if (guarded(c)) s.push_back(kGuard);
      s.push_back(c);
    }
  }
}

std::u16string linuxToClientName(std::string_view linuxName) {
  std::u16string out;
  linuxToClientName(linuxName, &out);
  return out;
}

void appendLinuxName(std::u16string_view clientName, std::string* out) {
  // The plain run (ASCII but "\", UTF-8 alike) goes through in one step.
  size_t from = 0;
  // Runs one step past the end to flush the last plain run.
  for (size_t i = 0; i <= clientName.size(); ++i) {
    const char16_t c = i < clientName.size() ? clientName[i] : u'\0';
    const bool special = c == u'\\' || c == u'/' || c == kGuard || c == kMappedBackslash || c == kMappedColon;
    if (i < clientName.size() && !special) continue;
    appendUtf8(clientName.substr(from, i - from), out);
    if (i == clientName.size()) break;
    if (c == u'\\' || c == u'/') {
      out->push_back('/');
    } else if (c == kMappedBackslash) {
      out->push_back('\\');
    } else if (c == kMappedColon) {
      out->push_back(':');
    } else if (i + 1 < clientName.size() && guarded(clientName[i + 1])) {
      // The guarded character is taken literally and skipped, so U+F000 U+F05C gives U+F05C and is
      // not decoded to "\".
      appendUtf8(clientName.substr(i + 1, 1), out);
      ++i;
    } else {
      appendUtf8(clientName.substr(i, 1), out);
    }
    from = i + 1;
  }
}

std::string clientToLinuxName(std::u16string_view clientName) {
  std::string out;
  appendLinuxName(clientName, &out);
  return out;
}

}  // namespace host
