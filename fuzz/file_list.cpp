// The file lists of a backup (baReadFileListNames): a text file, UTF-8 with
// or without a byte-order mark or UTF-16 in either order, each line but
// comments naming one object by its first token.
//
// Names made from the input are written as a user writes a list (blanks
// before them and text behind them, comment and empty lines between, CRLF
// or LF, a name with blanks or a leading '*' or quote in quotes), and must
// come back each once, whole and in their order. A list of arbitrary bytes
// gives names none of which is empty or holds a line end, no more than it
// has lines.
//
// Input: byte 0: bits 0-1 the form (UTF-8, UTF-8 with its mark, UTF-16
// little-endian, big-endian), bit 2 CRLF, bit 3 comment and empty lines,
// bit 4 blanks before the names, bit 5 text behind them, bit 6 the rest is
// the list itself; the rest: the names, each ended by a byte 0x0A.
//
// Links: qel_backup
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backup/walk/file_list_backup.h"
#include "fuzz_support.h"
#include "host/utf.h"

namespace {

void put16(std::string* out, char16_t c, bool little) {
  const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
  out->push_back(little ? lo : hi);
  out->push_back(little ? hi : lo);
}

std::string encoded(const std::u16string& text, unsigned form) {
  std::string out;
  switch (form) {
    case 0: return host::toUtf8(text);
    case 1: return "\xEF\xBB\xBF" + host::toUtf8(text);
    default: {
      const bool little = form == 2;
      put16(&out, 0xFEFF, little);
      for (char16_t c : text) put16(&out, c, little);
      return out;
    }
  }
}

bool hasAny(const std::u16string& s, std::u16string_view chars) {
  return s.find_first_of(chars) != std::u16string::npos;
}

// The line that names name, or false when no line can.
bool lineFor(const std::u16string& name, uint8_t flags, size_t n, std::u16string* line) {
  if (name.empty() || hasAny(name, u"\r\n")) return false;
  const bool plain = !hasAny(name, u" \t") && name[0] != u'*' && name[0] != u'"' && name[0] != u'\'';
  std::u16string token;
  if (plain) token = name;
  else if (!hasAny(name, u"\"")) token = u"\"" + name + u"\"";
  else if (!hasAny(name, u"'")) token = u"'" + name + u"'";
  else return false;
  *line = (flags & 0x10) ? std::u16string(n % 3 + 1, n % 2 ? u'\t' : u' ') : std::u16string();
  *line += token;
  if (flags & 0x20) *line += n % 2 ? u"\t# the rest \"x" : u" more 'words'";
  return true;
}

void checkMade(uint8_t flags, std::string_view rest, const std::u16string& name) {
  const unsigned form = flags & 3;
  const std::u16string eol = (flags & 4) ? u"\r\n" : u"\n";
  std::vector<std::u16string> names;
  std::u16string text;
  size_t n = 0;
  for (size_t at = 0; at <= rest.size();) {
    size_t end = rest.find('\n', at);
    if (end == std::string_view::npos) end = rest.size();
    const std::u16string candidate = host::toUtf16(rest.substr(at, end - at));
    at = end + 1;
    std::u16string line;
    if (!lineFor(candidate, flags, n, &line)) continue;
    // Without a mark, a list that begins with one has it skipped.
    if (text.empty() && form == 0 && line[0] == 0xFEFF) continue;
    if (flags & 8) text += n % 2 ? u"* a comment" + eol : u"   " + eol;
    text += line + eol;
    names.push_back(candidate);
    ++n;
  }
  const std::string bytes = encoded(text, form);
  qelfuzz::WriteFile("lists/list.txt", bytes.data(), bytes.size());
  std::vector<std::u16string> read;
  if (!baReadFileListNames(name.c_str(), &read)) qelfuzz::Fail("a file list cannot be read");
  if (read != names) qelfuzz::Fail("the names read are not the names written");
}

void checkRaw(std::string_view list, const std::u16string& name) {
  qelfuzz::WriteFile("lists/list.txt", list.data(), list.size());
  std::vector<std::u16string> read;
  if (!baReadFileListNames(name.c_str(), &read)) qelfuzz::Fail("a file list cannot be read");
  size_t lines = 1;
  for (char c : list) lines += c == '\n';  // in UTF-16 too: a line end holds the byte
  if (read.size() > lines) qelfuzz::Fail("more names than lines");
  for (const std::u16string& r : read)
    if (r.empty() || hasAny(r, u"\n")) qelfuzz::Fail("an empty name or one with a line end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string path = qelfuzz::Dir() + "/lists/list.txt";
  const std::u16string name = qelfuzz::WideName(path);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 0x40) checkRaw(rest, name);
  else checkMade(data[0], rest, name);
  qelfuzz::Remove("lists");
  return 0;
}
