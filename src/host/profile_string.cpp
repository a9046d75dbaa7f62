/*
 * Reads and edits settings files of sections and keys as a list of text lines, so that an edit
 * touches just the lines it concerns. A read loads the file, finds the section's range of lines
 * and parses the lines inside it, without taking a lock. A write goes through rewrite, which holds
 * the writers' lock while it loads the lines, lets a callback edit them and stores the result.
 * Names and values are checked before that, so that what is written parses back to the same text.
 */
#include "host/profile_string.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <memory>

#include "host/file_system.h"
#include "host/utf.h"
#include "host/win_error.h"

namespace host {
namespace {

enum class LineKind { kOther, kSection, kKey };

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The views point into the line that was parsed, so they end with it or with the next change to
// its text.
struct Parsed {
  LineKind kind = LineKind::kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // a key's value, trimmed, its quotes taken off
};

// Sorts one line into section, key or other. "a = 'b' " gives the key a with the value b; a line
// starting with ";" stays kOther even when it holds "=".
Parsed parseLine(std::string_view raw) {
  Parsed p;
  const std::string_view t = trim(raw);
  if (t.empty() || t.front() == ';') return p;
  if (t.front() == '[') {
    std::string_view inner = t.substr(1);
    // The last bracket closes the name, so "[a]b] x" names the section a]b. With no closing
    // bracket the rest of the line is the name.
    const size_t close = inner.rfind(']');
    if (close != std::string_view::npos) inner = inner.substr(0, close);
    p.kind = LineKind::kSection;
    p.name = trim(inner);
    return p;
  }
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos) return p;
  p.kind = LineKind::kKey;
  p.name = trim(t.substr(0, eq));
  std::string_view v = trim(t.substr(eq + 1));
  // The size test keeps a lone quote, which is both first and last character, from being taken for
  // a pair. One pair comes off, and blanks inside it stay.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  p.value = v;
  return p;
}

// Full case folding can match texts of different length, such as "straße" and "STRASSE", so
// lengths must not be compared first. A failure in ICU counts as no match.
bool sameName(std::string_view utf8, std::u16string_view name) {
  const std::u16string a = toUtf16(utf8);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t r = u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), name.data(),
                                     static_cast<int32_t>(name.size()), U_FOLD_CASE_DEFAULT,
                                     &status);
  return U_SUCCESS(status) && r == 0;
}

// One line of the file: its text and the end it had ("\r\n", "\n", or
// nothing for a last line without one).
struct Line {
  std::string text;
  std::string end;
};

// The file as lines, the byte-order marks before them and the line end of
// new lines. What is not changed is written back byte for byte.
struct Lines {
  std::vector<Line> lines;
  // Kept apart from the lines, since a mark left in front of "[a]" would hide that header from
  // parseLine; store puts them back.
  std::string marks;  // every UTF-8 byte-order mark at the start
  std::string eol = "\n";
  bool exists = false;
  Line fresh(std::string text) const { return Line{std::move(text), eol}; }
};

// Splits the file into lines, each with the end it had: "a\r\nb" becomes "a" with "\r\n" and "b"
// with none. An empty file gives no lines.
uint32_t load(const std::string& path, Lines* out) {
  std::string bytes;
  struct stat st {};
  uint32_t rc = fileSystem().stat(path, &st);
  // A missing folder is reported as a missing file, so callers have one code to test for both.
  if (rc != kErrSuccess) return rc == kErrPathNotFound ? kErrFileNotFound : rc;
  // Checked before reading, so that an oversized file is not pulled into memory, and again on the
  // bytes read, since the file may have grown in between.
  if (static_cast<uint64_t>(st.st_size) > kProfileMaxBytes) return kErrInvalidData;
  if ((rc = readFile(path, &bytes)) != kErrSuccess) return rc;
  if (bytes.size() > kProfileMaxBytes) return kErrInvalidData;
  out->exists = true;
  std::string_view all(bytes);
  while (all.substr(0, 3) == "\xEF\xBB\xBF") {
    out->marks += all.substr(0, 3);
    all.remove_prefix(3);
  }
  // One "\r\n" anywhere makes it the end for new lines; existing lines keep their own, even in a
  // mixed file.
  if (all.find("\r\n") != std::string_view::npos) out->eol = "\r\n";
  while (!all.empty()) {
    const size_t nl = all.find('\n');
    std::string_view line = all.substr(0, nl);
    std::string end = nl == std::string_view::npos ? "" : "\n";
    if (!end.empty() && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      end = "\r\n";
    }
    out->lines.push_back(Line{std::string(line), end});
    if (nl == std::string_view::npos) break;
    all.remove_prefix(nl + 1);
  }
  return kErrSuccess;
}

// The section's header line, or lines.size(); *end the line after its last.
size_t findSection(const Lines& f, std::u16string_view section, size_t* end) {
  size_t at = f.lines.size();
  for (size_t i = 0; i < f.lines.size(); ++i) {
    const Parsed p = parseLine(f.lines[i].text);
    if (p.kind != LineKind::kSection) continue;
    // Once the section is found, the next header of any name ends it, even a repeat of the same
    // name, so keys under a second [a] are not seen. For the lines "[a]", "x=1", "[b]" and the
    // name a, the header is 0 and *end is 2.
    if (at != f.lines.size()) {
      *end = i;
      return at;
    }
    if (sameName(p.name, section)) at = i;
  }
  *end = f.lines.size();
  return at;
}

// The file and where its section is: 0 with *at its header and *end the
// line after it; 2, 1168 or the file's error.
uint32_t loadSection(const std::string& path, std::u16string_view section, Lines* f, size_t* at,
                     size_t* end) {
  const uint32_t rc = load(path, f);
  if (rc != kErrSuccess) return rc;
  *at = findSection(*f, section, end);
  return *at == f->lines.size() ? static_cast<uint32_t>(kErrNotFoundAttr) : kErrSuccess;
}

// A line end inside a value would break out of its line: "1\n[x]" would open a new section.
bool hasBadChar(std::u16string_view s) {
  for (char16_t c : s)
    if (c == u'\r' || c == u'\n' || c == 0) return true;
  return false;
}

bool blankEdged(std::u16string_view s) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  return !s.empty() && (blank(s.front()) || blank(s.back()));
}

// A blank at either edge would be trimmed on reading, and the section would never be found again
// under the given name. A "]" inside is fine because the last one closes the header.
bool goodSection(std::u16string_view s) { return !s.empty() && !hasBadChar(s) && !blankEdged(s); }

// Each refused form would read back as something else: "a=b" would be cut at its first "=", a
// leading "[" would make a header and a leading ";" a comment.
bool goodKey(std::u16string_view k) {
  return !k.empty() && !hasBadChar(k) && !blankEdged(k) && k.find(u'=') == std::u16string_view::npos &&
         k.front() != u'[' && k.front() != u';';
}

// Undoes in advance what parseLine will take off: the value "a" with its quotes is written as
// ""a"", loses the outer pair on reading and comes back with its own. Plain values are written
// bare.
std::string keyLine(std::u16string_view key, std::u16string_view value) {
  std::string v = toUtf8(value);
  const bool quoted =
      v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
  if (blankEdged(value) || quoted) v = "\"" + v + "\"";
  return toUtf8(key) + "=" + v;
}

// The exclusive lock of the file's writers, held while the object lives.
class WriterLock {
 public:
  // The lock file sits in the same folder as a hidden file: "/x/a.ini" is guarded by
  // "/x/.a.ini.lock". A failure to open or lock is kept for rc(), which must be checked before the
  // file is touched.
  explicit WriterLock(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    rc_ = fileSystem().open(dir + "." + name + ".lock", kOpenReadWrite | kOpenCreate, 0600, &file_);
    if (rc_ == kErrSuccess) rc_ = file_->lock(LockKind::kExclusive, true);
  }
  uint32_t rc() const { return rc_; }

 private:
  std::unique_ptr<File> file_;  // closing it releases the lock
  uint32_t rc_ = kErrSuccess;
};

uint32_t store(const std::string& path, const Lines& f) {
  std::string bytes = f.marks;
  for (size_t i = 0; i < f.lines.size(); ++i) {
    bytes += f.lines[i].text;
    // A last line without its end gets one when lines now follow it.
    bytes += f.lines[i].end.empty() && i + 1 < f.lines.size() ? f.eol : f.lines[i].end;
  }
  // Nothing is written when an edit has made the file too large, so the old contents stay and
  // remain readable by load.
  if (bytes.size() > kProfileMaxBytes) return kErrInvalidData;
  return replaceFileContents(path, bytes);
}

// Loads the file under the writers' lock (a missing one as empty), lets
// change edit it, and stores it when change answers true.
template <typename Change>
uint32_t rewrite(const std::string& path, Change change) {
  // Taken before the load and released after the store: without that, two writers could start from
  // the same contents and the later one would drop the other's change.
  WriterLock lock(path);
  if (lock.rc() != kErrSuccess) return lock.rc();
  Lines f;
  const uint32_t rc = load(path, &f);
  if (rc != kErrSuccess && rc != kErrFileNotFound) return rc;
  // An edit that changes nothing leaves the file unwritten, which also keeps a missing file
  // missing after a delete.
  if (!change(&f)) return kErrSuccess;
  return store(path, f);
}

}  // namespace

uint32_t profileGetString(const std::string& path, std::u16string_view section,
                          std::u16string_view key, std::u16string_view def, std::u16string* out) {
  // Set first, so that each failing return below leaves the default in place.
  out->assign(def);
  Lines f;
  size_t at = 0, end = 0;
  if (const uint32_t rc = loadSection(path, section, &f, &at, &end); rc != kErrSuccess) return rc;
  for (size_t i = at + 1; i < end; ++i) {
    const Parsed p = parseLine(f.lines[i].text);
    if (p.kind == LineKind::kKey && sameName(p.name, key)) {
      *out = toUtf16(p.value);
      return kErrSuccess;
    }
  }
  return kErrNotFoundAttr;
}

uint32_t profileGetSection(const std::string& path, std::u16string_view section,
                           std::vector<ProfileEntry>* out) {
  out->clear();
  Lines f;
  size_t at = 0, end = 0;
  if (const uint32_t rc = loadSection(path, section, &f, &at, &end); rc != kErrSuccess) return rc;
  for (size_t i = at + 1; i < end; ++i) {
    const Parsed p = parseLine(f.lines[i].text);
    if (p.kind != LineKind::kKey) continue;
    const std::u16string key = toUtf16(p.name);
    bool seen = false;
    // Compared by folded name, so "Key" and "KEY" are one entry; the first spelling and value are
    // kept.
    for (const ProfileEntry& e : *out) seen = seen || sameName(p.name, e.key);
    if (!seen) out->push_back({key, toUtf16(p.value)});
  }
  return kErrSuccess;
}

uint32_t profileGetSectionLines(const std::string& path, std::u16string_view section,
                                std::vector<std::u16string>* out) {
  out->clear();
  Lines f;
  size_t at = 0, end = 0;
  if (const uint32_t rc = loadSection(path, section, &f, &at, &end); rc != kErrSuccess) return rc;
  for (size_t i = at + 1; i < end; ++i) {
    const std::string_view t = trim(f.lines[i].text);
    // parseLine is not used here, so a value's quotes stay in the text handed out.
    if (t.empty() || t.front() == ';') continue;
    out->push_back(toUtf16(t));
  }
  return kErrSuccess;
}

uint32_t profileGetSectionNames(const std::string& path, std::vector<std::u16string>* out) {
  out->clear();
  Lines f;
  const uint32_t rc = load(path, &f);
  if (rc != kErrSuccess) return rc;
  for (const Line& l : f.lines) {
    const Parsed p = parseLine(l.text);
    if (p.kind != LineKind::kSection) continue;
    bool seen = false;
    for (const std::u16string& s : *out) seen = seen || sameName(p.name, s);
    if (!seen) out->push_back(toUtf16(p.name));
  }
  return kErrSuccess;
}

uint32_t profileWriteString(const std::string& path, std::u16string_view section,
                            std::u16string_view key, std::u16string_view value) {
  if (!goodSection(section) || !goodKey(key) || hasBadChar(value)) return kErrInvalidParameter;
  return rewrite(path, [&](Lines* f) {
    size_t end = 0;
    const size_t at = findSection(*f, section, &end);
    if (at == f->lines.size()) {
      f->lines.push_back(f->fresh("[" + toUtf8(section) + "]"));
      f->lines.push_back(f->fresh(keyLine(key, value)));
      return true;
    }
    // A new key goes after the last key line, or right below the header when there is none. With
    // "[a]", "x=1", a blank line and "[b]", it lands at index 2, ahead of the blank line that sets
    // off the next section.
    size_t lastKey = at;
    for (size_t i = at + 1; i < end; ++i) {
      const Parsed p = parseLine(f->lines[i].text);
      if (p.kind != LineKind::kKey) continue;
      // The first match is the one reads return, so later repeats of the key can stay as they are.
      if (sameName(p.name, key)) {
        // The key keeps the spelling the file has, the line its end.
        f->lines[i].text = keyLine(toUtf16(p.name), value);
        return true;
      }
      lastKey = i;
    }
    f->lines.insert(f->lines.begin() + static_cast<std::ptrdiff_t>(lastKey + 1), f->fresh(keyLine(key, value)));
    return true;
  });
}

uint32_t profileDeleteKey(const std::string& path, std::u16string_view section,
                          std::u16string_view key) {
  return rewrite(path, [&](Lines* f) {
    size_t end = 0;
    const size_t at = findSection(*f, section, &end);
    if (at == f->lines.size()) return false;
    bool changed = false;
    // Goes from the last line up, so erasing line i does not shift the lines still to be visited.
    // With the header at 0 and end 3 it visits 2, then 1. Every repeat is removed; otherwise a
    // later one would take the place of the first.
    for (size_t i = end; i-- > at + 1;) {
      const Parsed p = parseLine(f->lines[i].text);
      if (p.kind == LineKind::kKey && sameName(p.name, key)) {
        f->lines.erase(f->lines.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
      }
    }
    return changed;
  });
}

uint32_t profileDeleteSection(const std::string& path, std::u16string_view section) {
  return rewrite(path, [&](Lines* f) {
    size_t end = 0;
    const size_t at = findSection(*f, section, &end);
    if (at == f->lines.size()) return false;
    f->lines.erase(f->lines.begin() + static_cast<std::ptrdiff_t>(at),
                   f->lines.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
  });
}

uint32_t profileWriteSection(const std::string& path, std::u16string_view section,
                             const std::vector<ProfileEntry>& entries) {
  // The section and every entry are checked before the lock is taken, so one bad entry refuses the
  // whole call with the file untouched.
  if (!goodSection(section)) return kErrInvalidParameter;
  for (const ProfileEntry& e : entries)
    if (!goodKey(e.key) || hasBadChar(e.value)) return kErrInvalidParameter;
  return rewrite(path, [&](Lines* f) {
    size_t end = 0;
    size_t at = findSection(*f, section, &end);
    std::vector<Line> body;
    for (const ProfileEntry& e : entries) body.push_back(f->fresh(keyLine(e.key, e.value)));
    if (at == f->lines.size()) {
      f->lines.push_back(f->fresh("[" + toUtf8(section) + "]"));
      f->lines.insert(f->lines.end(), body.begin(), body.end());
      return true;
    }
    // The header line keeps its spelling, but everything below it goes, comments and blank lines
    // included. Erasing after the header leaves at valid for the insert.
    f->lines.erase(f->lines.begin() + static_cast<std::ptrdiff_t>(at + 1),
                   f->lines.begin() + static_cast<std::ptrdiff_t>(end));
    f->lines.insert(f->lines.begin() + static_cast<std::ptrdiff_t>(at + 1), body.begin(), body.end());
    return true;
  });
}

}  // namespace host
