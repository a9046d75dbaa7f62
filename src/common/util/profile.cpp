/*
 * Keeps settings as key=value lines in memory and loads, copies and saves named text files, both
 * over a TextLineList. In TextProfile every getter, setter and removal finds its line through
 * find, the setters share setLine, and changes reach the disk only through flush. TextFile expects
 * open, then copyTo, then save: save overwrites the opened file only after copyTo has set the copy
 * flag.
 */
#include "common/util/profile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/nls/msg_box.h"
#include "common/nls/msg_numbers.h"
#include "common/string/mb_convert.h"
#include "common/util/text_stream.h"

namespace {

constexpr size_t kCopyBlockChars = 1024;

size_t wlen(const qsChar* s) {
  size_t n = 0;
  if (s) {
    while (s[n]) ++n;
  }
  return n;
}

// A null text gives an empty copy. The block comes from new[], so the owner frees it with
// delete[], as close does.
qsChar* copyText(const qsChar* s) {
  size_t n = wlen(s);
  auto* out = new qsChar[n + 1];
  if (n) std::memcpy(out, s, n * sizeof(qsChar));
  out[n] = 0;
  return out;
}

std::u16string ascii(const char* s) {
  std::u16string out;
  for (; *s; ++s) out.push_back(static_cast<qsChar>(static_cast<unsigned char>(*s)));
  return out;
}

// The first call only measures. The extra character holds the terminator and is cut off again at
// the end. Text that cannot be converted gives an empty string, which the number getters read as
// 0.
std::string toMb(const qsChar* s) {
  long len = qstr::WideToMb(nullptr, s, 0);
  if (len < 0) return std::string();
  std::string out(static_cast<size_t>(len) + 1, '\0');
  qstr::WideToMb(out.data(), s, out.size());
  out.resize(static_cast<size_t>(len));
  return out;
}

char16_t foldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 32 : c; }

bool sameIgnoringCase(const qsChar* a, const qsChar* b) {
  for (; *a && *b; ++a, ++b) {
    if (foldAscii(*a) != foldAscii(*b)) return false;
  }
  // True only when both texts ended together; a mere prefix differs here.
  return *a == *b;
}

}  // namespace

TextProfile::TextProfile() : lines_(new TextLineList) {}

TextProfile::TextProfile(const qsChar* fileName)
    : lines_(new TextLineList), fileName_(fileName ? copyText(fileName) : nullptr) {
  if (fileName_) lines_->read(fileName_);
  // Set once from what was read; lines added later do not change it.
  exists_ = lines_->count() > 0;
}

// Does not flush: changes not yet written are lost.
TextProfile::~TextProfile() { close(); }

// The first matching line wins. The result points into that line and starts right behind "=", so
// blanks there belong to the value: "AB = 5" gives " 5".
const qsChar* TextProfile::find(const qsChar* key, int32_t* index) {
  if (index) *index = -1;
  if (!key || !lines_) return nullptr;
  size_t klen = wlen(key);
  for (int32_t i = 0; i < lines_->count(); ++i) {
    const qsChar* line = lines_->get(i);
    if (std::char_traits<char16_t>::compare(line, key, klen) != 0 || wlen(line) < klen) continue;
    const qsChar* p = line + klen;
    while (*p == u' ' || *p == u'\t') ++p;
    if (*p != u'=') continue;
    if (index) *index = i;
    return p + 1;
  }
  return nullptr;
}

// A line that is present gives 1 even without a number in it: "12abc" reads as 12 and "abc" as 0.
// When the key is absent, *value is left untouched.
int TextProfile::getInt(const qsChar* key, int32_t* value) {
  const qsChar* text = find(key, nullptr);
  if (!text) return 0;
  *value = static_cast<int32_t>(std::strtol(toMb(text).c_str(), nullptr, 10));
  return 1;
}

int TextProfile::getDouble(const qsChar* key, double* value) {
  const qsChar* text = find(key, nullptr);
  if (!text) return 0;
  *value = std::strtod(toMb(text).c_str(), nullptr);
  return 1;
}

int TextProfile::getString(const qsChar* key, qsChar* buffer, size_t bufferChars) {
  const qsChar* text = find(key, nullptr);
  if (!text) return 0;
  // Without a buffer the call only tells whether the key exists. Four characters of room take
  // "abc" from "abcdef".
  if (buffer && bufferChars > 0) {
    size_t n = wlen(text);
    if (n > bufferChars - 1) n = bufferChars - 1;
    std::memcpy(buffer, text, n * sizeof(qsChar));
    buffer[n] = 0;
  }
  return 1;
}

int TextProfile::setLine(const qsChar* key, const std::u16string& value) {
  if (!key || !lines_) return 0;
  int32_t index = -1;
  const qsChar* old = find(key, &index);
  // Compares the exact text, blanks included, so a line "AB = 5" set to "5" is rewritten as
  // "AB=5". An equal value leaves modified_ alone and spares flush a write.
  if (old && value == old) return 1;
  std::u16string line(key);
  line += u'=';
  line += value;
  if (old) {
    lines_->replace(index, line.c_str());
  } else {
    lines_->append(line.c_str());
  }
  modified_ = true;
  return 1;
}

int TextProfile::setInt(const qsChar* key, int32_t value) {
  return setLine(key, ascii(std::to_string(value).c_str()));
}

int TextProfile::setDouble(const qsChar* key, double value) {
  char buf[64];
  // %g keeps six significant digits: 3.14159265 is stored as 3.14159.
  std::snprintf(buf, sizeof buf, "%g", value);
  return setLine(key, ascii(buf));
}

int TextProfile::setString(const qsChar* key, const qsChar* text) {
  if (!key) return 0;
  // The "=" is not counted: key and text may come to 489 characters together. A null text counts
  // as 0 and is stored as an empty value.
  if (wlen(key) + wlen(text) >= PROFILE_LINE_MAX) return 0;
  return setLine(key, text ? std::u16string(text) : std::u16string());
}

int TextProfile::remove(const qsChar* key) {
  if (!key) return 0;
  int32_t index = -1;
  if (find(key, &index)) {
    lines_->remove(index);
    modified_ = true;
  }
  return 1;
}

int TextProfile::flush() {
  if (!modified_ || !fileName_ || !lines_) return 0;
  if (lines_->write(fileName_) != 0) return -1;
  modified_ = false;
  return 0;
}

// The pointers are cleared so that the destructor can run after an explicit close. Lookups and
// setters then find no list and answer as for an absent key or with 0.
void TextProfile::close() {
  delete lines_;
  lines_ = nullptr;
  delete[] fileName_;
  fileName_ = nullptr;
}

TextFile::TextFile() = default;

TextFile::~TextFile() { delete lines_; }

void TextFile::open(const qsChar* name) {
  const qsChar* current = name_;
  // Opening the current name again keeps the list in memory, with its edits, and only resets the
  // copy flag.
  if (wlen(current) == 0 || !name || std::u16string(current) != name) {
    name_ = name ? name : u"";
    delete lines_;
    lines_ = nullptr;
    // Opened once just to test it, so that lines_ stays null for a file that cannot be read; save
    // relies on that.
    FILE* f = name ? pkFopen(name, "r") : nullptr;
    if (f) {
      std::fclose(f);
      lines_ = new TextLineList(name);
    }
  }
  copied_ = false;
}

int TextFile::copyTo(const qsChar* newName) {
  const qsChar* current = name_;
  FILE* in = nullptr;
  if (wlen(current) == 0 || wlen(newName) == 0 || !(in = pkFopen(current, "r"))) {
    qsMessageBoxMsg(MSG_TEXTFILE_COPY_OPEN, QS_BOX_ERROR, nullptr);
    return 0;
  }
  FILE* out = nullptr;
  // The names are compared before the target is opened, because "w+" would empty the source if
  // both were the same file. The copy is taken from the file on disk, so edits in lines_ are not
  // in it.
  if (sameIgnoringCase(current, newName) || !(out = pkFopen(newName, "w+"))) {
    std::fclose(in);
    qsMessageBoxMsg(MSG_TEXTFILE_COPY_CREATE, QS_BOX_ERROR, nullptr);
    return 0;
  }
  copied_ = true;
  char block[kCopyBlockChars * 2];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, in)) > 0) std::fwrite(block, 1, n, out);
  std::fclose(in);
  std::fclose(out);
  return 1;
}

int TextFile::save() {
  const qsChar* current = name_;
  if (lines_ || wlen(current) == 0) {
    // The list goes back to the opened name, not to the copy's, which keeps the earlier content.
    if (copied_ && lines_ && wlen(current) > 0) {
      lines_->write(current);
      return 1;
    }
    copied_ = false;
    return 0;
  }
  return 1;
}
