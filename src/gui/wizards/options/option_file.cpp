/*
 * Edits an options file in memory as a linked list of its lines. getFile opens it through the
 * derived class's openFile, splits it into elements and keeps the raw bytes; edits then change,
 * blank, add or unlink elements, setFile joins what is left and replaces the file, and restoreFile
 * puts the raw bytes back. An element caches its option row on first lookup, so short and full
 * spellings compare equal by row pointer. The system-file class searches one server's stanza, from
 * its server line to the next one or the list's end. Both writes need an earlier getFile in an
 * update mode.
 */
#include "gui/wizards/options/option_file.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/string/char_funcs.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/opt_file.h"
#include "options/opt_names.h"
#include "options/opt_set.h"
#include "options/opt_struct.h"

namespace {

// The options whose statements removeInclExclStmt blanks.
const uint16_t kInclExclIds[] = {
    OPT_ID_EXCLUDE,           OPT_ID_EXCLUDE_BACKUP,       OPT_ID_EXCLUDE_RESTORE,
    OPT_ID_EXCLUDE_COMPRESSION, OPT_ID_EXCLUDE_DIR,        OPT_ID_EXCLUDE_ENCRYPTION,
    OPT_ID_EXCLUDE_FILE,      OPT_ID_EXCLUDE_FILE_BACKUP,  OPT_ID_EXCLUDE_FILE_SPACEMGMT,
    OPT_ID_EXCLUDE_FS,        OPT_ID_EXCLUDE_IMAGE,        OPT_ID_EXCLUDE_SPACEMGMT,
    OPT_ID_EXCLUDE_SUBFILE,   OPT_ID_EXCLUDE_ARCHIVE,      OPT_ID_EXCLUDE_FS_NAS,
    OPT_ID_INCLUDE,           OPT_ID_INCLUDE_COMPRESSION,  OPT_ID_INCLUDE_FILE,
    OPT_ID_INCLUDE_IMAGE,     OPT_ID_INCLUDE_FS,           OPT_ID_INCLUDE_BACKUP,
    OPT_ID_INCLUDE_ENCRYPTION, OPT_ID_INCLUDE_SUBFILE,     OPT_ID_INCLUDE_SYSTEMOBJECT,
    OPT_ID_INCLUDE_SYSTEMSTATE, OPT_ID_INCLUDE_FS_NAS,     OPT_ID_INCLUDE_ARCHIVE,
    OPT_ID_INCLEXCL,          OPT_ID_EXCLUDE_SYSTEMSERVICE,
};

// A statement that is exactly one of these, name plus one blank and no value, clears the option:
// replaceOptionString blanks the line instead of rewriting it.
const char* const kNameOnlyTexts[] = {"NODENAME ", "ASNODENAME ", "TRACEFILE ", "TRACEFLAGS "};

// The server name whose stanza removeTemporaryServer takes out of the list.
constexpr char kTemporaryServer[] = "SETUPWIZARDDEFAULTSERVERNAME";
constexpr size_t kServerKeyBytes = 255;

bool isNameOnly(const char* text) {
  for (const char* t : kNameOnlyTexts)
    if (std::strcmp(text, t) == 0) return true;
  return false;
}

// Writes the entry trace that the methods below share.
void enter(const char* cls, const char* op) {
  TRACE(TR_ENTER, "=========> Entering %s::%s\n", cls, op);
}

// The token at *pos of text (white space skipped first); *pos moves past it.
std::string_view nextToken(std::string_view text, size_t* pos) {
  size_t p = *pos;
  while (p < text.size() && CharIsSpace(text[p])) ++p;
  size_t b = p;
  while (p < text.size() && !CharIsSpace(text[p])) ++p;
  *pos = p;
  // An empty token means the end of the text. The view points into text, so the text must outlive
  // it.
  return text.substr(b, p - b);
}

// Folds a to z only, independent of the locale, so the bytes of multibyte characters pass through
// unchanged.
std::string upperAscii(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// Finds the name row a text abbreviates: the name table sorted by name, so
// the rows a text may abbreviate (those beginning with it) stand together.
// The table's rows share no accepted abbreviation (a test keeps it so), so
// the one row found is the first of the table that accepts the text.
class NameMatcher {
 public:
  // Collects pointers into the table, which must therefore outlive the matcher; a row whose id
  // reaches OPT_ID_END closes the table.
  explicit NameMatcher(const optNameEntry* table) {
    for (const optNameEntry* r = table; r != nullptr && r->id < OPT_ID_END; ++r) {
      rows_.push_back(r);
      longest_ = std::max(longest_, std::strlen(r->name));
    }
    std::sort(rows_.begin(), rows_.end(), [](const optNameEntry* a, const optNameEntry* b) {
      return std::strcmp(a->name, b->name) < 0;
    });
  }
  // The comparison is case-sensitive, so a caller that accepts either case has to fold the text
  // first, as rowOf does. A text longer than the longest name is refused before the search.
  const optNameEntry* find(std::string_view text) const {
    if (text.empty() || text.size() > longest_) return nullptr;
    // The search lands on the first name not below the text. Names that begin with the text follow
    // from there without a gap, so the loop can stop at the first one that does not.
    auto it = std::lower_bound(rows_.begin(), rows_.end(), text,
                               [](const optNameEntry* r, std::string_view t) {
                                 return std::string_view(r->name) < t;
                               });
    const optNameEntry* best = nullptr;
    for (; it != rows_.end(); ++it) {
      std::string_view name((*it)->name);
      if (name.substr(0, text.size()) != text) break;
      // A text shorter than the row's minimum counts only when it is the whole name: with
      // minAbbrev 5, four letters of a longer name are passed over and five match.
      if (text.size() < (*it)->minAbbrev && text.size() != name.size()) continue;
      // The rows lie in one array, so the lower pointer is the earlier table row; sorting by name
      // must not change which row wins.
      if (best == nullptr || *it < best) best = *it;
    }
    return best;
  }

 private:
  std::vector<const optNameEntry*> rows_;
  size_t longest_ = 0;
};

// Keeps one matcher and rebuilds it when a block with another name table comes in. The reference
// answered is good until such a call. Rows cached in elements point into the table itself, so a
// rebuild does not touch them. Nothing locks these statics.
const NameMatcher& matcherFor(const optStruct* opt) {
  // One matcher per name table; the client has one table, tests may build
  // blocks over it many times.
  static const optNameEntry* table = nullptr;
  static NameMatcher* matcher = nullptr;
  if (matcher == nullptr || table != opt->nameTable) {
    delete matcher;
    table = opt->nameTable;
    matcher = new NameMatcher(table);
  }
  return *matcher;
}

}  // namespace

// --- optionFileClass ---

optionFileClass::optionFileClass(optStruct* options) : options_(options) {
  enter("optionFileClass", "optionFileClass");
}

optionFileClass::~optionFileClass() { freeResources(); }

// Returns the object to the state before getFile, except for options_. With readForUpdate_
// cleared, setFile and restoreFile refuse until a file is read again.
void optionFileClass::freeResources() {
  enter("optionFileClass", "freeResources");
  listElementListDelete(firstElement_);
  firstElement_ = lastElement_ = currentElement_ = nullptr;
  stringCount_ = 0;
  pathFileName_.clear();
  readBytes_.clear();
  readForUpdate_ = false;
  crlf_ = false;
  changedHint_ = false;
}

// Drops the lines and every edit not yet written; the file itself is not touched.
int optionFileClass::unGetFile() {
  enter("optionFileClass", "unGetFile");
  freeResources();
  return 1;
}

// Loads the file into the list: 1, or 0 when it cannot be opened, read or held as lines. A missing
// mode or option block is refused before anything is freed, so the earlier content then stays; the
// later failures leave an empty list.
int optionFileClass::getFile(const char* mode) {
  enter("optionFileClass", "getFile");
  if (options_ == nullptr || mode == nullptr || mode[0] == '\0') return 0;
  // Has to come before openFile, which stores the path that this call would clear.
  freeResources();
  FILE* f = openFile(mode);
  if (f == nullptr) return 0;
  std::string bytes;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
  // A read error must not pass for the end of the file: setFile would later write back the
  // shortened content.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    freeResources();
    return 0;
  }
  // Lines are held as C strings, so a NUL would cut its line short and the rest would be lost on
  // writing.
  if (std::memchr(bytes.data(), '\0', bytes.size()) != nullptr) {
    TRACE(TR_CONFIG, "getFile(): The file holds a NUL byte; it is not edited.\n");
    freeResources();
    return 0;
  }
  size_t pos = 0;
  // Splits at '\n' and leaves a preceding '\r' in the text: "A\r\nB" gives "A\r" with terminator
  // '\n' and "B" with terminator 0.
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    size_t end = nl == std::string::npos ? bytes.size() : nl;
    char terminator = nl == std::string::npos ? 0 : '\n';
    // A lone '\r' that ends the file becomes the terminator of the last line, so bytes() writes it
    // back as it was.
    if (terminator == 0 && end > pos && bytes[end - 1] == '\r') {
      terminator = '\r';
      --end;
    }
    std::string text = bytes.substr(pos, end - pos);
    osListElement_t* e = newLineElement(text.c_str(), terminator);
    if (e == nullptr) {
      freeResources();
      return 0;
    }
    append(e);
    ++stringCount_;
    pos = nl == std::string::npos ? bytes.size() : nl + 1;
  }
  // The first line decides for the whole file whether lines added later end in "\r\n" or "\n";
  // lines already present keep their own ending.
  if (firstElement_ != nullptr && firstElement_->terminator == '\n') {
    size_t n = std::strlen(firstElement_->string);
    crlf_ = n > 0 && firstElement_->string[n - 1] == '\r';
  }
  readBytes_ = std::move(bytes);
  // "r+" and "r+b" count as update modes; "rb" does not, and neither does "w+", which does not
  // begin with 'r'.
  readForUpdate_ = mode[0] == 'r' && std::strchr(mode, '+') != nullptr;
  // Building the list must not count as an edit.
  changedHint_ = false;
  currentElement_ = firstElement_;
  return 1;
}

// Joins the list into file content. A blanked element yields nothing, not even its line end, and a
// last line read without a terminator gets '\n'.
std::string optionFileClass::bytes() const {
  std::string out;
  out.reserve(readBytes_.size() + 64);
  for (const osListElement_t* e = firstElement_; e != nullptr; e = e->next) {
    if (e->string == nullptr) continue;
    out += e->string;
    out += (e->terminator == '\n' || e->terminator == '\r') ? e->terminator : '\n';
  }
  return out;
}

// Both tests are needed. Without the hint, an unedited file lacking a final newline would differ
// from its bytes; without the comparison, edits that cancel out would count as a change.
bool optionFileClass::changed() const { return changedHint_ && bytes() != readBytes_; }

// Translates the name to a Linux path and replaces the content there. Answers 0 or a return code;
// an empty name gives 3 without a lookup.
uint32_t wizReplaceFile(const std::u16string& name, const std::string& bytes) {
  if (name.empty()) return 3;
  std::string path;
  uint32_t rc = host::volumes().toLinux(name, &path);
  if (rc != 0) return rc;
  return host::replaceFileContents(path, bytes);
}

// Writes the joined lines over the file, but only after a getFile in an update mode. readBytes_
// keeps the content as first read, which is what lets restoreFile undo this write.
int optionFileClass::setFile() {
  enter("optionFileClass", "setFile");
  if (!readForUpdate_) return 0;
  std::string out = bytes();
  // The lines go through traceable so that the values of secret options stay out of the trace.
  if (TR_ON(TR_ENTER)) {
    for (const osListElement_t* e = firstElement_; e != nullptr; e = e->next)
      if (e->string != nullptr) TRACE(TR_ENTER, "Wrote: %s\n", traceable(e->string).c_str());
  }
  uint32_t rc = wizReplaceFile(pathFileName_, out);
  if (rc != 0) {
    TRACE(TR_CONFIG, "setFile(): The file could not be replaced, rc %u.\n", rc);
    return 0;
  }
  changedHint_ = false;
  return 1;
}

// Puts the bytes getFile read back into the file. The list keeps its edits, so it no longer
// mirrors the file afterwards.
int optionFileClass::restoreFile() {
  enter("optionFileClass", "restoreFile");
  if (!readForUpdate_) return 0;
  return wizReplaceFile(pathFileName_, readBytes_) == 0 ? 1 : 0;
}

// Copies at most chars - 1 characters and terminates them; a path that had to be cut still answers
// 1. Without a path the buffer becomes the empty string and the answer is 0.
int optionFileClass::getPathFileName(qsChar* buffer, size_t chars) const {
  enter("optionFileClass", "getPathFileName");
  if (buffer == nullptr || chars == 0) return 0;
  size_t n = std::min(pathFileName_.size(), chars - 1);
  std::memcpy(buffer, pathFileName_.data(), n * sizeof(qsChar));
  buffer[n] = 0;
  return pathFileName_.empty() ? 0 : 1;
}

const char* optionFileClass::getFirstString() {
  enter("optionFileClass", "getFirstString");
  currentElement_ = firstElement_;
  return currentElement_ != nullptr ? currentElement_->string : nullptr;
}

// At the end the cursor stays on the last line, so a line appended later is found by the next
// call.
const char* optionFileClass::getNextString() {
  enter("optionFileClass", "getNextString");
  if (currentElement_ == nullptr || currentElement_->next == nullptr) return nullptr;
  currentElement_ = currentElement_->next;
  return currentElement_->string;
}

// An element's terminator holds a single character, so in a "\r\n" file the '\r' has to be part of
// the text.
std::string optionFileClass::withLineEnd(std::string text) const {
  if (crlf_) text += '\r';
  return text;
}

// Makes an element that is not yet in the list; the caller must link it.
osListElement_t* optionFileClass::newElement(const char* text) {
  enter("optionFileClass", "newElement");
  if (text == nullptr) return nullptr;
  osListElement_t* e = newLineElement(withLineEnd(text).c_str(), '\n');
  if (e != nullptr) TRACE(TR_CONFIG, "newElement(): Added: '%s'\n", traceable(text).c_str());
  return e;
}

// Puts e behind after, or at the front when after is null, and moves lastElement_ when e ends up
// last.
void optionFileClass::linkAfter(osListElement_t* after, osListElement_t* e) {
  if (after == nullptr) {
    e->next = firstElement_;
    firstElement_ = e;
  } else {
    e->next = after->next;
    after->next = e;
  }
  if (e->next == nullptr) lastElement_ = e;
  touch();
}

// Unlinks and frees one element; an element not in this list changes nothing. The cursor steps
// back to the line before, so getNextString goes on with the line behind the removed one.
void optionFileClass::removeElement(osListElement_t* element) {
  enter("optionFileClass", "removeElement");
  osListElement_t* prev = nullptr;
  for (osListElement_t* e = firstElement_; e != nullptr; prev = e, e = e->next) {
    if (e != element) continue;
    (prev == nullptr ? firstElement_ : prev->next) = e->next;
    if (lastElement_ == e) lastElement_ = prev;
    if (currentElement_ == e) currentElement_ = prev;
    // Cut off first, because listElementListDelete frees the whole chain from the element it is
    // given.
    e->next = nullptr;
    listElementListDelete(e);
    touch();
    return;
  }
}

// Allocates the copy before freeing the old text, so a failed allocation leaves the line as it
// was. The cached row is dropped because the new text may name another option.
bool optionFileClass::setText(osListElement_t* e, const char* text) {
  size_t n = std::strlen(text);
  char* copy = static_cast<char*>(MEM_ALLOC(n + 1));
  if (copy == nullptr) return false;
  std::memcpy(copy, text, n + 1);
  if (e->string != nullptr) MEM_FREE(e->string);
  e->string = copy;
  e->looked = false;
  e->row = nullptr;
  touch();
  return true;
}

// Empties a line but leaves its element in the list, so pointers to it and its place stay usable,
// for instance as an insertion point. Marked as looked up with no row, it matches no option from
// then on.
void optionFileClass::blank(osListElement_t* e) {
  if (e->string == nullptr) return;
  MEM_FREE(e->string);
  e->string = nullptr;
  e->looked = true;
  e->row = nullptr;
  touch();
}

// Finds the option a line states by its first token, in either case, and caches the result, null
// included. Blank lines and lines starting with '*' have no row. Code that changes the text must
// reset looked, as setText does.
const optNameEntry* optionFileClass::rowOf(osListElement_t* e) {
  if (e->looked) return e->row;
  e->looked = true;
  e->row = nullptr;
  if (e->string == nullptr || options_ == nullptr) return nullptr;
  size_t pos = 0;
  std::string_view token = nextToken(e->string, &pos);
  if (token.empty() || token[0] == '*') return nullptr;
  if (token.size() > kWizTokenBytes) token = token.substr(0, kWizTokenBytes);
  e->row = matcherFor(options_).find(upperAscii(token));
  return e->row;
}

// Unlike rowOf this does not fold the case: the name must be spelled as in the table, or
// setOptionString refuses its statement as not located.
const optNameEntry* optionFileClass::rowOfName(const char* name) const {
  if (options_ == nullptr || name == nullptr || name[0] == '\0') return nullptr;
  return matcherFor(options_).find(name);
}

bool optionFileClass::isServerLine(osListElement_t* e) {
  const optNameEntry* row = rowOf(e);
  return row != nullptr && row->id == OPT_ID_SERVERNAME;
}

bool optionFileClass::isInclExclLine(osListElement_t* e) {
  const optNameEntry* row = rowOf(e);
  if (row == nullptr) return false;
  for (uint16_t id : kInclExclIds)
    if (row->id == id) return true;
  return false;
}

// Answers false for an empty, blank or comment text; otherwise name takes the first token just as
// written.
bool optionFileClass::usableStatement(const char* text, std::string* name) const {
  if (options_ == nullptr || text == nullptr || text[0] == '\0') return false;
  size_t pos = 0;
  std::string_view token = nextToken(text, &pos);
  if (token.empty() || token[0] == '*') return false;
  *name = std::string(token);
  return true;
}

// Gives the text as it may appear in the trace: when the name is a secret option, "NAME value"
// becomes "NAME ********".
std::string optionFileClass::traceable(const char* text) const {
  std::string_view t(text);
  size_t pos = 0;
  std::string_view token = nextToken(t, &pos);
  if (token.empty()) return std::string(t);
  // Strips a leading '*' so that a commented-out statement of a secret option is masked too.
  std::string name = upperAscii(token[0] == '*' ? token.substr(1) : token);
  if (name.empty() || !optNameIsSecret(options_, name.c_str())) return std::string(t);
  return std::string(t.substr(0, pos)) + " ********";
}

// Answers the last line that states the option, but the first one for NODENAME. known separates
// the two null results: 0 for a name not in the table, 1 for an option without a line.
osListElement_t* optionFileClass::locateOption(const char* name, int* known) {
  enter("optionFileClass", "locateOption");
  if (known != nullptr) *known = 0;
  const optNameEntry* row = rowOfName(name);
  if (row == nullptr) return nullptr;
  if (known != nullptr) *known = 1;
  const bool first = row->id == OPT_ID_NODENAME;
  osListElement_t* found = nullptr;
  for (osListElement_t* e = firstElement_; e != nullptr; e = e->next) {
    if (rowOf(e) != row) continue;
    found = e;
    if (first) break;
  }
  return found;
}

const char* optionFileClass::getOptionString(const char* name) {
  enter("optionFileClass", "getOptionString");
  int known = 0;
  osListElement_t* e = locateOption(name, &known);
  return e != nullptr ? e->string : nullptr;
}

// Changes the option's line or appends a new one at the end of the file. 0 when the name is
// unknown, the parser refuses the statement or memory runs out.
int optionFileClass::setOptionString(const char* text) {
  enter("optionFileClass", "setOptionString");
  std::string name;
  if (!usableStatement(text, &name)) return 0;
  int known = 0;
  osListElement_t* e = locateOption(name.c_str(), &known);
  if (!known) {
    TRACE(TR_CONFIG, "Option NOT located.\n");
    return 0;
  }
  // Runs before the list is touched, so a refused statement leaves the lines as they were.
  if (optProcessOptionString(options_, text, 0, OPT_SRC_EDITOR) != 0) {
    TRACE(TR_CONFIG, "Option is NOT Valid: '%s'.\n", traceable(text).c_str());
    return 0;
  }
  TRACE(TR_CONFIG, "Option is Valid: '%s'.\n", traceable(text).c_str());
  if (e != nullptr) return replaceOptionString(e, text);
  // Clearing an option that has no line is already done, so nothing is added.
  if (isNameOnly(text)) return 1;
  osListElement_t* added = newElement(text);
  if (added == nullptr) return 0;
  append(added);
  return 1;
}

// Swaps the statement of a line and keeps its indent, trailing comment and line end. Setting
// "TCPPORT 1600" on "  TCPPORT 1500 * main" gives "  TCPPORT 1600  * main": the comment is cut
// from the end of the last value, blank included, and one more blank goes before it.
int optionFileClass::replaceOptionString(osListElement_t* element, const char* newText) {
  enter("optionFileClass", "replaceOptionString");
  if (element == nullptr || newText == nullptr) return 0;
  std::string line = element->string != nullptr ? element->string : "";
  std::string cr;
  // Taken off here and added back last, so that it does not end up inside the kept comment.
  if (element->terminator == '\n' && !line.empty() && line.back() == '\r') {
    cr = "\r";
    line.pop_back();
  }
  size_t indent = 0;
  while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
  std::string comment;
  size_t pos = 0, lastEnd = 0;
  for (;;) {
    std::string_view token = nextToken(line, &pos);
    if (token.empty()) break;
    if (token[0] == '*') {
      comment = line.substr(lastEnd);
      break;
    }
    lastEnd = pos;
  }
  // The whole line goes, its comment included.
  if (isNameOnly(newText)) {
    blank(element);
    return 1;
  }
  // A line that states the text already stays as it is, so writing the
  // same statement again never moves its comment.
  if (lastEnd > indent && line.compare(indent, lastEnd - indent, newText) == 0)
    return 1;
  std::string text = line.substr(0, indent) + newText;
  if (!comment.empty()) text += " " + comment;
  text += cr;
  if (!setText(element, text.c_str())) {
    blank(element);
    return 0;
  }
  return 1;
}

// Unlinks and frees every line of the option in the whole file, across all stanzas, whatever
// abbreviation each uses.
void optionFileClass::removeLines(const char* name) {
  enter("optionFileClass", "removeLines");
  const optNameEntry* row = rowOfName(name);
  if (row == nullptr) return;
  osListElement_t* prev = nullptr;
  osListElement_t* e = firstElement_;
  while (e != nullptr) {
    osListElement_t* next = e->next;
    if (rowOf(e) == row) {
      (prev == nullptr ? firstElement_ : prev->next) = next;
      if (currentElement_ == e) currentElement_ = prev;
      e->next = nullptr;
      listElementListDelete(e);
      touch();
    } else {
      prev = e;
    }
    e = next;
  }
  // prev is now the last line kept, or null when the list has been emptied.
  lastElement_ = prev;
}

// Blanks the include and exclude lines of the whole file and answers where new ones belong, for
// insertInclExclStmt: the first blanked line, or the last line when there was none. An empty list
// gives null.
osListElement_t* optionFileClass::removeInclExclStmt(void* ignored, int* found) {
  (void)ignored;
  enter("optionFileClass", "removeInclExclStmt");
  osListElement_t* first = nullptr;
  for (osListElement_t* e = firstElement_; e != nullptr; e = e->next) {
    if (!isInclExclLine(e)) continue;
    blank(e);
    if (first == nullptr) first = e;
  }
  if (found != nullptr) *found = first != nullptr ? 1 : 0;
  return first != nullptr ? first : lastElement_;
}

// Splices a copy of list in behind element, in the same order; the caller keeps its own list. An
// empty list is a success with nothing to do.
int optionFileClass::insertInclExclStmt(osListElement_t* element, const osListElement_t* list) {
  enter("optionFileClass", "insertInclExclStmt");
  if (element == nullptr) return 0;
  if (list == nullptr) return 1;
  osListElement_t* copy = listElementListDuplicate<osListElement_t>(list);
  if (copy == nullptr) return 1;
  osListElement_t* tail = copy;
  for (osListElement_t* e = copy;; e = e->next) {
    // The copied elements may carry other terminators, and these lines now stand in the middle of
    // a file.
    e->terminator = '\n';
    if (crlf_) setText(e, withLineEnd(e->string).c_str());
    tail = e;
    if (e->next == nullptr) break;
  }
  tail->next = element->next;
  element->next = copy;
  if (lastElement_ == element) lastElement_ = tail;
  touch();
  return 1;
}

// --- optionUserFileClass ---

optionUserFileClass::optionUserFileClass(optStruct* options, const qsChar* fileName)
    : optionFileClass(options), userFileName_(fileName != nullptr ? fileName : u"") {
  enter("optionUserFileClass", "optionUserFileClass");
  if (userFileName_.size() >= kWizPathChars) userFileName_.resize(kWizPathChars - 1);
}

optionUserFileClass::~optionUserFileClass() {
  enter("optionUserFileClass", "~optionUserFileClass");
}

// The buffer works both ways: the configured name goes in, and whatever path it holds after the
// call is kept, even when the open failed.
FILE* optionUserFileClass::openFile(const char* mode) {
  enter("optionUserFileClass", "openFile");
  if (options_ == nullptr || mode == nullptr) return nullptr;
  std::vector<char> path(OPT_PATH_BYTES, '\0');
  std::string given = host::toUtf8(userFileName_);
  std::memcpy(path.data(), given.data(), std::min(given.size(), path.size() - 1));
  FILE* f = optOpenUserOptionFile(options_, path.data(), mode);
  pathFileName_ = host::toUtf16(path.data());
  return f;
}

// Adds the statement at the end without a search or a parser check, so an option may be stated
// several times, unlike with setOptionString.
int optionUserFileClass::appendOptionString(const char* text) {
  enter("optionUserFileClass", "appendOptionString");
  std::string name;
  if (!usableStatement(text, &name)) return 0;
  osListElement_t* e = newElement(text);
  if (e == nullptr) return 0;
  append(e);
  return 1;
}

// --- optionSystemFileClass ---

optionSystemFileClass::optionSystemFileClass(optStruct* options) : optionFileClass(options) {
  enter("optionSystemFileClass", "optionSystemFileClass");
}

optionSystemFileClass::~optionSystemFileClass() {
  enter("optionSystemFileClass", "~optionSystemFileClass");
}

FILE* optionSystemFileClass::openFile(const char* mode) {
  enter("optionSystemFileClass", "openFile");
  if (options_ == nullptr || mode == nullptr) return nullptr;
  std::vector<char> path(OPT_PATH_BYTES, '\0');
  FILE* f = optOpenSysOptionFile(options_, path.data(), mode);
  pathFileName_ = host::toUtf16(path.data());
  return f;
}

// Finds the first server line whose second token equals the name, ignoring ASCII case. The result
// is the start of the stanza.
osListElement_t* optionSystemFileClass::locateServer(const char* server) {
  enter("optionSystemFileClass", "locateServer");
  if (server == nullptr || server[0] == '\0') return nullptr;
  std::string_view s(server);
  std::string key = upperAscii(s.substr(0, kServerKeyBytes));
  for (osListElement_t* e = firstElement_; e != nullptr; e = e->next) {
    if (!isServerLine(e)) continue;
    size_t pos = 0;
    // The text cannot be null here: a blanked element has no row and so is not a server line.
    std::string_view line(e->string);
    nextToken(line, &pos);
    if (upperAscii(nextToken(line, &pos)) == key) return e;
  }
  return nullptr;
}

osListElement_t* optionSystemFileClass::locateFirstServer() {
  enter("optionSystemFileClass", "locateFirstServer");
  for (osListElement_t* e = firstElement_; e != nullptr; e = e->next)
    if (isServerLine(e)) return e;
  return nullptr;
}

// Searches one stanza and answers its last matching line; NODENAME gets no special treatment here.
// known is 1 as soon as the name is in the table, even when the server has no stanza.
osListElement_t* optionSystemFileClass::locateOption(const char* server, const char* name,
                                                     int* known) {
  enter("optionSystemFileClass", "locateOption");
  if (known == nullptr) return nullptr;
  *known = 0;
  if (server == nullptr || server[0] == '\0') return nullptr;
  const optNameEntry* row = rowOfName(name);
  if (row == nullptr) return nullptr;
  *known = 1;
  osListElement_t* stanza = locateServer(server);
  if (stanza == nullptr) return nullptr;
  osListElement_t* found = nullptr;
  for (osListElement_t* e = stanza->next; e != nullptr && !isServerLine(e); e = e->next)
    if (rowOf(e) == row) found = e;
  return found;
}

const char* optionSystemFileClass::getOptionString(const char* server, const char* name) {
  enter("optionSystemFileClass", "getOptionString");
  int known = 0;
  osListElement_t* e = locateOption(server, name, &known);
  return e != nullptr ? e->string : nullptr;
}

// Answers the server's stanza line and appends one at the end of the file when there is none.
osListElement_t* optionSystemFileClass::stanzaFor(const char* server) {
  osListElement_t* stanza = locateServer(server);
  if (stanza != nullptr) return stanza;
  // The text carries a line end of its own and the element adds another, so one element writes two
  // lines: for srv1, "servername srv1" and an empty line.
  stanza = newElement((std::string("servername ") + server + withLineEnd("") + "\n").c_str());
  if (stanza == nullptr) return nullptr;
  append(stanza);
  return stanza;
}

// As in the base class, but within one server's stanza. The parser check comes before stanzaFor,
// so a refused statement does not leave a new, empty stanza behind.
int optionSystemFileClass::setOptionString(const char* server, const char* text) {
  enter("optionSystemFileClass", "setOptionString");
  std::string name;
  if (!usableStatement(text, &name) || server == nullptr || server[0] == '\0') return 0;
  int known = 0;
  osListElement_t* e = locateOption(server, name.c_str(), &known);
  if (!known) return 0;
  if (optProcessOptionString(options_, text, 0, OPT_SRC_EDITOR) != 0) {
    TRACE(TR_CONFIG, "Option is NOT Valid: '%s'.\n", traceable(text).c_str());
    return 0;
  }
  TRACE(TR_CONFIG, "Option is Valid: '%s'.\n", traceable(text).c_str());
  if (e != nullptr) return replaceOptionString(e, text);
  osListElement_t* stanza = stanzaFor(server);
  osListElement_t* added = stanza != nullptr ? newElement(text) : nullptr;
  if (added == nullptr) return 0;
  // A new statement goes directly behind the server line, which keeps it inside this stanza
  // whatever follows.
  linkAfter(stanza, added);
  return 1;
}

// Adds without a search or a parser check. Since each statement goes directly behind the server
// line, appending A and then B leaves B before A.
int optionSystemFileClass::appendOptionString(const char* server, const char* text) {
  enter("optionSystemFileClass", "appendOptionString");
  std::string name;
  if (!usableStatement(text, &name) || server == nullptr || server[0] == '\0') return 0;
  osListElement_t* stanza = stanzaFor(server);
  osListElement_t* added = stanza != nullptr ? newElement(text) : nullptr;
  if (added == nullptr) return 0;
  linkAfter(stanza, added);
  return 1;
}

// Adds any non-empty text, comments included, at the end of the file, with no regard to stanzas.
int optionSystemFileClass::appendString(const char* text) {
  enter("optionSystemFileClass", "appendString");
  if (options_ == nullptr || text == nullptr || text[0] == '\0') return 0;
  osListElement_t* e = newElement(text);
  if (e == nullptr) return 0;
  append(e);
  return 1;
}

// Blanks the include and exclude lines of one stanza; without that stanza the base method handles
// the whole file. When nothing was blanked the server line is answered, so new statements land at
// the top of the stanza. A caller passing no found also gets the server line.
osListElement_t* optionSystemFileClass::removeInclExclStmt(const char* server, int* found) {
  enter("optionSystemFileClass", "removeInclExclStmt");
  osListElement_t* stanza = locateServer(server);
  if (stanza == nullptr) return optionFileClass::removeInclExclStmt(nullptr, found);
  osListElement_t* first = nullptr;
  for (osListElement_t* e = stanza->next; e != nullptr && !isServerLine(e); e = e->next) {
    if (!isInclExclLine(e)) continue;
    blank(e);
    if (first == nullptr) first = e;
  }
  if (found != nullptr && first != nullptr) {
    *found = 1;
    return first;
  }
  if (found != nullptr) *found = 0;
  return stanza;
}

void optionSystemFileClass::removeTemporaryServer() {
  enter("optionSystemFileClass", "removeTemporaryServer");
  osListElement_t* stanza = locateServer(kTemporaryServer);
  if (stanza == nullptr) return;
  int known = 0;
  // Looked up while the server line still stands, because locateOption finds the stanza through
  // it.
  osListElement_t* address = locateOption(kTemporaryServer, "TCPSERVERADDRESS", &known);
  if (address != nullptr) removeElement(address);
  removeElement(stanza);
}

// Blanks every line of the option within the stanza. Since blanking keeps the element, the walk
// can go on from it.
void optionSystemFileClass::removeOptionStmt(const char* server, int optionId) {
  enter("optionSystemFileClass", "removeOptionStmt");
  osListElement_t* stanza = locateServer(server);
  if (stanza == nullptr) return;
  for (osListElement_t* e = stanza->next; e != nullptr && !isServerLine(e); e = e->next) {
    const optNameEntry* row = rowOf(e);
    if (row != nullptr && row->id == optionId) blank(e);
  }
}
