/*
 * Turns an options file into a list of lines and back, so that lines nobody edits keep their text.
 * The path is resolved through the volume table and symbolic links, the bytes are split and each
 * line is parsed into name and value. Writing renders the list and replaces the file only if the
 * result differs from the bytes last read or written. The system file reuses that path but deals
 * the lines out to stanzas, with lines_ pointing at the current one. A read has to come before a
 * write, and creating a file does not count as one.
 */
#include "gui/prefs/data/option_file.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "gui/prefs/data/option_file_format.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"

namespace {

// Links followed before a name counts as unresolvable (the system's own
// limit on a path's links).
constexpr int kMaxLinks = 40;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool isUtf16(std::string_view bytes) {
  return bytes.size() >= 2 &&
         ((static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) ||
          (static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF));
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Appends one line's bytes and its end.
void put(std::string* out, const std::string& text, LineEnd end) {
  out->append(text);
  out->append(lineEndText(end));
}

LineEnd endOr(LineEnd own, LineEnd fallback) { return own != LineEnd::kNone ? own : fallback; }

}  // namespace

const char* lineEndText(LineEnd end) {
  switch (end) {
    case LineEnd::kLf:
      return optfile::kLf;
    case LineEnd::kCrLf:
      return optfile::kCrLf;
    case LineEnd::kCr:
      return optfile::kCr;
    case LineEnd::kNone:
      break;
  }
  return "";
}

DLine::DLine(std::string optionName, std::string optionValue)
    : isComment(0), isBuilt(1), name(std::move(optionName)), value(std::move(optionValue)) {}

// The text is kept whole beside the parsed parts, because print gives it back for a read line. "
// tcpport  1500 " becomes name TCPPORT and value 1500, while text keeps the blanks and the lower
// case.
DLine DLine::parse(std::string_view text, LineEnd end) {
  DLine line;
  line.text.assign(text);
  line.end = end;
  size_t b = 0;
  while (b < text.size() && isBlank(text[b])) ++b;
  std::string_view copy = text.substr(b);
  // A fresh DLine is already marked as a comment, so blank lines and lines starting with the mark
  // leave here with name and value empty.
  if (copy.empty() || copy[0] == optfile::kCommentMark) return line;
  line.isComment = 0;
  size_t sep = copy.find_first_of(optfile::kNameSeparators);
  if (sep == std::string_view::npos) {
    line.name = upperAscii(copy);
    return line;
  }
  line.name = upperAscii(copy.substr(0, sep));
  if (sep + 1 < copy.size()) line.value.assign(trimmed(copy.substr(sep + 1)));
  return line;
}

std::string DLine::print(int indent) const {
  if (!isBuilt) return text;
  std::string out = indent == 1 ? optfile::kIndent : "";
  out += name;
  out += optfile::kNameValueSeparator;
  out += value;
  return out;
}

bool DLine::matches(const DLine& pattern) const {
  return name == pattern.name &&
         (value == pattern.value || value == optfile::kAnyValue || pattern.value == optfile::kAnyValue);
}

// ---- DOptionFile ----------------------------------------------------------------

DOptionFile::DOptionFile(const DString& fileName) : fileName_(fileName) {}

std::string DOptionFile::linuxPath() const {
  std::string path;
  if (host::volumes().toLinux(std::u16string(fileName_.wideStr()), &path) != 0) return "";
  host::FileSystem& fs = host::fileSystem();
  // Each round follows one link. A path that lstat cannot find is returned as it stands, which
  // lets a missing file be created, also through a dangling link. A chain still unresolved after
  // 40 rounds gives "".
  for (int links = 0; links < kMaxLinks; ++links) {
    struct stat st;
    if (fs.lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target;
    if (fs.readLink(path, &target) != 0 || target.empty()) return path;
    // A relative target counts from the directory of the link: /a/b pointing to c becomes /a/c.
    path = target[0] == '/' ? target : directoryOf(path) + "/" + target;
  }
  return "";
}

uint32_t DOptionFile::readBytes(std::string* bytes) const {
  std::string path = linuxPath();
  if (path.empty()) return host::kErrPathNotFound;
  struct stat st;
  if (uint32_t rc = host::fileSystem().stat(path, &st)) return rc;
  if (S_ISDIR(st.st_mode)) return host::kErrAccessDenied;
  if (uint32_t rc = host::readFile(path, bytes)) return rc;
  if (isUtf16(*bytes)) return host::kErrAccessDenied;
  return 0;
}

// "a\r\nb\r" gives a with kCrLf and b with kCr. "a\n" gives one line and no empty second one,
// since pos then equals the size.
void DOptionFile::splitLines(const std::string& bytes, DLineList* list) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t lf = bytes.find('\n', pos);
    if (lf == std::string::npos) {
      std::string_view rest(bytes.data() + pos, bytes.size() - pos);
      if (rest.back() == '\r')
        list->append(DLine::parse(rest.substr(0, rest.size() - 1), LineEnd::kCr));
      else
        list->append(DLine::parse(rest, LineEnd::kNone));
      break;
    }
    std::string_view line(bytes.data() + pos, lf - pos);
    if (!line.empty() && line.back() == '\r')
      list->append(DLine::parse(line.substr(0, line.size() - 1), LineEnd::kCrLf));
    else
      list->append(DLine::parse(line, LineEnd::kLf));
    pos = lf + 1;
  }
}

int DOptionFile::read() {
  // The bytes go into a local first, so a failed read leaves lines, ends and lastBytes as they
  // were.
  std::string bytes;
  if (readBytes(&bytes) != 0) return 0;
  if (own_ == nullptr) own_ = std::make_unique<DLineList>();
  own_->clear();
  splitLines(bytes, own_.get());
  lines_ = own_.get();
  firstEnd_ = LineEnd::kNone;
  for (const DLine& l : lines_->items())
    if (l.end != LineEnd::kNone) {
      firstEnd_ = l.end;
      break;
    }
  setLastBytes(std::move(bytes));
  haveRead_ = true;
  return 1;
}

LineEnd DOptionFile::builtLineEnd() const {
  return firstEnd_ != LineEnd::kNone ? firstEnd_ : LineEnd::kLf;
}

std::string DOptionFile::render() const {
  std::string out;
  if (lines_ == nullptr) return out;
  const LineEnd built = builtLineEnd();
  // Every line gets an end, built ones and an unterminated last one included: "A\r\nB" renders as
  // "A\r\nB\r\n".
  for (const DLine& l : lines_->items()) put(&out, l.print(0), endOr(l.end, built));
  return out;
}

int DOptionFile::write() {
  if (!haveRead_) return 0;
  std::string bytes = render();
  // Compared ahead of canWrite, so an unchanged model succeeds even on a file that could not be
  // written.
  if (bytes == lastBytes_) return 1;
  if (canWrite() != 1) return 0;
  return writeBytes(bytes);
}

// The line list and haveRead_ are left alone, so after other bytes are put in the file the model
// does not mirror it until the next read. lastBytes_ moves only once the replacement has
// succeeded.
int DOptionFile::writeBytes(const std::string& bytes) {
  std::string path = linuxPath();
  if (path.empty()) return 0;
  if (host::replaceFileContents(path, bytes) != 0) return 0;
  setLastBytes(bytes);
  return 1;
}

int DOptionFile::create() { return writeBytes(""); }

int DOptionFile::exists() const {
  std::string path = linuxPath();
  if (path.empty()) return 0;
  struct stat st;
  if (host::fileSystem().stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  std::unique_ptr<host::File> f;
  if (host::fileSystem().open(path, host::kOpenRead, 0, &f) != 0) return 0;
  f->close();
  return 1;
}

int DOptionFile::canWrite() const {
  std::string path = linuxPath();
  if (path.empty()) return 0;
  host::FileSystem& fs = host::fileSystem();
  struct stat st;
  uint32_t rc = fs.stat(path, &st);
  if (rc == 0) {
    if (!S_ISREG(st.st_mode)) return 0;
    std::unique_ptr<host::File> f;
    if (fs.open(path, host::kOpenReadWrite, 0, &f) != 0) return 0;
    char head[2] = {0, 0};
    size_t got = 0;
    uint32_t readRc = f->readFull(head, sizeof head, &got);
    f->close();
    // A file shorter than two bytes leaves got below 2, and isUtf16 then says no, so empty files
    // pass.
    if (readRc != 0 || isUtf16(std::string_view(head, got))) return 0;
  } else if (rc != host::kErrFileNotFound) {
    return 0;
  }
  // The new content goes into a temporary file beside it.
  return fs.access(directoryOf(path), host::kAccessWrite | host::kAccessExecute) == 0 ? 1 : 0;
}

// ---- DSystemFile ------------------------------------------------------------------

DSystemFile::DSystemFile(const DString& fileName) : DOptionFile(fileName) {}

int DSystemFile::create() { return writeBytes(optfile::kCreatedSystemFile); }

int DSystemFile::read() {
  std::string bytes;
  if (readBytes(&bytes) != 0) return 0;
  DLineList all;
  splitLines(bytes, &all);
  stanzas_.clear();
  // The stanza for lines ahead of the first SERVERNAME exists even for an empty file. render
  // counts on it by printing no header for the first element.
  DStanza first;
  first.lines = std::make_shared<DLineList>();
  stanzas_.append(first);
  DLineList* current = first.lines.get();
  firstEnd_ = LineEnd::kNone;
  for (const DLine& l : all.items()) {
    if (firstEnd_ == LineEnd::kNone) firstEnd_ = l.end;
    if (!l.isComment && l.name == optfile::kServerNameOption) {
      DStanza s;
      s.lines = std::make_shared<DLineList>();
      s.name = l.value;
      s.header = l;
      // The stanza is stored before its lines are read; the stored copy shares the list, so what
      // is appended through current ends up in it.
      stanzas_.append(s);
      current = s.lines.get();
    } else {
      current->append(l);
    }
  }
  lines_ = current;
  setLastBytes(std::move(bytes));
  haveRead_ = true;
  return 1;
}

std::string DSystemFile::render() const {
  // Every element but the last is followed by its end.
  std::vector<std::pair<std::string, LineEnd>> out;
  bool firstStanza = true;
  for (const DStanza& s : stanzas_.items()) {
    if (!firstStanza) out.emplace_back(s.header.print(0), s.header.end);
    firstStanza = false;
    for (const DLine& l : s.lines->items()) out.emplace_back(l.print(1), l.end);
  }
  const LineEnd built = builtLineEnd();
  std::string bytes;
  for (size_t i = 0; i < out.size(); ++i)
    put(&bytes, out[i].first, i + 1 < out.size() ? endOr(out[i].second, built) : LineEnd::kNone);
  return bytes;
}

int DSystemFile::selectStanza(const std::string& serverName) {
  if (stanzas_.isEmpty()) return 0;
  if (serverName.empty()) {
    lines_ = stanzas_.begin()->lines.get();
    return 1;
  }
  DString wanted(serverName.c_str());
  wanted.toUpperCase();
  // With duplicate names the first stanza wins. The leading one has no name and is reached only
  // through an empty serverName.
  for (const DStanza& s : stanzas_.items()) {
    DString name(s.name.c_str());
    name.toUpperCase();
    if (name.compareTo(wanted) == 0) {
      lines_ = s.lines.get();
      return 1;
    }
  }
  return 0;
}

void DSystemFile::removeTemporaryServer() {
  for (auto p = stanzas_.begin(); p != stanzas_.end();) {
    if (p->name == optfile::kTemporaryServerName) {
      // lines_ is a bare pointer to a list the stanza owns, so it is cleared before the removal
      // can free that list.
      if (p->lines.get() == lines_) lines_ = nullptr;
      stanzas_.remove(p);
    } else {
      ++p;
    }
  }
}

// The stanza's list must not be null, since render walks it. It is shared with the stored copy, so
// edits made through lines() show up in the rendered file.
void DSystemFile::addStanza(const DStanza& stanza) {
  stanzas_.append(stanza);
  lines_ = stanza.lines.get();
}
