/*
 * Edits include and exclude statements on disk and in the in-memory lists. Option files are read
 * into line lists, and matchLine classifies each line so that the walks know what to remove, where
 * a server stanza begins and which INCLEXCL line to reuse. iePrepareStatement drives an edit:
 * additions go to disk first and then to the lists, while taking back a directory exclusion starts
 * in the lists, because the removed entry's source index tells which file to change. Source index
 * 0 means the options file, and 4 and up a place in the set's list of include-exclude files.
 */
#include "options/ie_edit.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/string/char_funcs.h"
#include "common/string/code_pages.h"
#include "common/string/text_file.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "common/util/text_stream.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/ie_list.h"
#include "options/ie_statement.h"
#include "options/mx_pattern.h"
#include "options/opt_file.h"
#include "options/opt_fs_services.h"
#include "options/opt_lines.h"
#include "options/opt_struct.h"
#include "options/pb_bind.h"
#include "options/policy_set.h"
#include "platform/client_dirs.h"

namespace {

std::u16string upper(std::u16string s) {
  for (qsChar& c : s) c = CharToUpper(c);
  return s;
}
bool sameIgnoringCase(const std::u16string& a, const std::u16string& b) {
  return upper(a) == upper(b);
}
bool blank(qsChar c) { return c == u' ' || c == u'\t'; }

// The words of a line: the first one and the token after it.
struct LineWords {
  std::u16string first;
  std::u16string token;  // trailing quotes, blanks and tabs removed, a leading quote skipped
};

// Splits a line the way statementLine builds one: EXCLUDE "C:\a b" gives the first word EXCLUDE
// and the token C:\a b. An empty or blank line gives two empty strings, so callers must test first
// before indexing it.
LineWords wordsOf(const std::u16string& line) {
  LineWords w;
  size_t i = 0;
  while (i < line.size() && blank(line[i])) ++i;
  size_t start = i;
  while (i < line.size() && !blank(line[i]) && line[i] != u'\r' && line[i] != u'\n') ++i;
  w.first = line.substr(start, i - start);
  while (i < line.size() && blank(line[i])) ++i;
  size_t tokenStart = i;
  if (i < line.size() && (line[i] == u'"' || line[i] == u'\'')) {
    // The closing quote must be of the same kind as the opening one, so blanks and the other kind
    // of quote can stand inside the token. Without a closing quote the token runs to the end of
    // the line.
    size_t close = line.find(line[i], i + 1);
    i = close == std::u16string::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && !blank(line[i])) ++i;
  }
  std::u16string t = line.substr(tokenStart, i - tokenStart);
  // The scan of an unquoted token stops at blanks only, so the line end may still be attached to
  // it and is taken off here. A token of nothing but quotes ends up empty, which is why the front
  // is tested again before it is read.
  while (!t.empty() && (t.back() == u'"' || t.back() == u'\'' || blank(t.back()) ||
                        t.back() == u'\r' || t.back() == u'\n'))
    t.pop_back();
  if (!t.empty() && (t.front() == u'"' || t.front() == u'\'')) t.erase(0, 1);
  w.token = t;
  return w;
}

bool partOfServername(const std::u16string& word) {
  static const std::u16string kName = u"SERVERNAME";
  // Accepts shortened forms from two characters up: SE and SERVERN match, S and SERVERNAMES do
  // not. The comparison is case-sensitive, so callers pass the word in upper case.
  return word.size() >= 2 && word.size() <= kName.size() && kName.compare(0, word.size(), word) == 0;
}

// The printed form of a directory pattern, as the lists print it.
std::u16string printedPattern(const std::u16string& pattern) {
  // mxCompile takes a writable pattern, so it works on a copy and the caller's token keeps its
  // text. A failure to compile or to print gives an empty string, which matchLine treats as no
  // match.
  std::u16string copy = pattern;
  std::vector<uint16_t> compiled(MX_COMPILED_MAX / sizeof(uint16_t));
  size_t length = 0;
  mxMatchChars chars{};
  mxSetMatchChars(MX_KIND_LOCAL_WINDOWS, &chars);
  if (mxCompile(copy.data(), compiled.data(), MX_COMPILED_MAX, &length, chars, MX_MODE_DEFAULT) !=
      0)
    return u"";
  qsChar text[IE_PATTERN_TEXT_CHARS] = {};
  if (mxPatternToText(compiled.data(), text, sizeof text) != 0) return u"";
  return text;
}

// Decides what a line means for one statement, for both the multibyte and the wide walks. The
// order matters: the statement name is tested first, then the pattern, and only a line with
// another name is tested for SERVERNAME or INCLEXCL. Empty lines and lines whose first word starts
// with an asterisk are left alone.
int matchLine(const std::u16string& line, const std::u16string& statementName,
              const std::u16string& pattern, bool notDirectory) {
  LineWords w = wordsOf(line);
  if (w.first.empty() || w.first[0] == u'*') return IE_LINE_OTHER;
  const std::u16string word = upper(w.first);
  std::u16string name = upper(statementName);
  // An INCLUDE and an EXCLUDE of one pattern are the same statement.
  const bool twin = notDirectory && word.size() >= 7 && word.compare(2, 5, u"CLUDE") == 0;
  // For twins the first two letters are skipped on both sides: INCLUDE and EXCLUDE both leave
  // CLUDE, so including a pattern also finds its earlier exclusion. Directory statements have no
  // twin and must match in full.
  auto equal = [&](const std::u16string& form) {
    if (!twin) return word == form;
    return word.size() >= 2 && form.size() >= 2 && word.compare(2, std::u16string::npos, form, 2) == 0;
  };
  // The bare name and its .FILE, .BACKUP and .FILE.BACKUP forms count as one statement. An
  // .ARCHIVE line is not among them, so an edit of EXCLUDE leaves EXCLUDE.ARCHIVE lines in place.
  bool same = equal(name) || equal(name + u".FILE") || equal(name + u".FILE.BACKUP") ||
              equal(name + u".BACKUP");
  if (!same) {
    if (word.find(u".DIR") != std::u16string::npos) return IE_LINE_OTHER;
    if (word.find(u"CLUDE") == std::u16string::npos) {
      // The walks stop at this result, since the lines after it belong to a server's stanza. Only
      // the first word is looked at, so the server's name plays no part here.
      if (partOfServername(word)) return IE_LINE_SERVER_STANZA;
      if (word == u"INCLEXCL") return IE_LINE_CANDIDATE;
    }
    return IE_LINE_OTHER;
  }
  if (sameIgnoringCase(w.token, pattern)) return IE_LINE_SAME_STATEMENT;
  // A drive wildcard: "*:\dir" in the file is "*\dir" in the lists.
  if (name == u"EXCLUDE.DIR" && !pattern.empty() && pattern[0] == u'*' && w.token.size() >= 2 &&
      (w.token[0] == u'*' || w.token[0] == u'?') && w.token[1] == u':' &&
      sameIgnoringCase(w.token.substr(2), pattern.substr(1)))
    return IE_LINE_SAME_STATEMENT;
  if (notDirectory) return IE_LINE_CANDIDATE;
  // A pattern with "..." or a bracket pair may be printed by the lists in another form than the
  // one typed in the file. Such a token is compiled and printed back before it is compared a
  // second time; simpler tokens are spared that work.
  const bool complex = w.token.find(u"...") != std::u16string::npos ||
                       (w.token.find(u'[') != std::u16string::npos &&
                        w.token.find(u']') != std::u16string::npos);
  if (complex) {
    std::u16string printed = printedPattern(w.token);
    if (!printed.empty() && sameIgnoringCase(printed, pattern)) return IE_LINE_SAME_STATEMENT;
  }
  return IE_LINE_OTHER;
}

std::u16string wide(const char* s) { return s == nullptr ? u"" : host::toUtf16(s); }

// The quoted statement line of the options file (no line end).
std::string statementLine(const char* name, const qsChar* pattern) {
  // The pattern is put between the quotes unchanged. wordsOf reads the line back as the name and
  // the bare pattern, which is how a later edit finds it again.
  return std::string(name) + " \"" + host::toUtf8(std::u16string(pattern)) + "\"";
}

// UTF-16 little-endian bytes of a text.
std::string utf16le(const std::u16string& text) {
  std::string out;
  out.reserve(2 * text.size());
  for (qsChar c : text) {
    // The low byte goes first whatever the byte order of the machine: the letter A, 0x0041,
    // becomes the bytes 41 00.
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

bool exists(const std::u16string& name) {
  std::string path;
  struct stat st {};
  // A name that cannot be mapped to a Linux path counts as not existing, just like one whose stat
  // fails.
  return host::volumes().toLinux(name, &path) == 0 && host::fileSystem().stat(path, &st) == 0;
}

int readWhole(const std::u16string& name, std::string* bytes) {
  std::string path;
  if (host::volumes().toLinux(name, &path) != 0) return RC_READ_FAILED;
  std::unique_ptr<host::File> f;
  if (host::fileSystem().open(path, host::kOpenRead, 0, &f) != 0) return RC_READ_FAILED;
  bytes->clear();
  char buf[8192];
  size_t got = 0;
  // A read of zero bytes marks the end of the file. If a read fails midway, bytes holds only a
  // part of the file, so callers must not use it unless the result is RC_OK.
  do {
    if (f->read(buf, sizeof buf, &got) != 0) return RC_READ_FAILED;
    bytes->append(buf, got);
  } while (got > 0);
  return RC_OK;
}

// Node text of a line list, tracked allocator.
optLineNode* lineNode(const std::string& text) { return newElement(text.c_str()); }

void removeNode(optLineNode** head, optLineNode* prev, optLineNode* node) {
  if (prev == nullptr) *head = node->next;
  else prev->next = node->next;
  // The node is cut from its successor before it is freed, because optFreeLines is given whole
  // lists elsewhere and would otherwise take the remaining lines with it.
  node->next = nullptr;
  optFreeLines(node);
}
void removeNode(optLineNodeW** head, optLineNodeW* prev, optLineNodeW* node) {
  if (prev == nullptr) *head = node->next;
  else prev->next = node->next;
  node->next = nullptr;
  optFreeLinesW(node);
}

// Inserts node after prev (null: at the head), giving prev a line end it
// may lack, so the new line does not run into it.
void insertAfter(optLineNode** head, optLineNode* prev, optLineNode* node) {
  if (prev == nullptr) {
    node->next = *head;
    *head = node;
    return;
  }
  if (prev->terminator == 0) prev->terminator = '\n';
  node->next = prev->next;
  prev->next = node;
}

std::u16string textOf(const optLineNode* n) { return wide(n->text); }
std::u16string textOf(const optLineNodeW* n) { return n->text != nullptr ? n->text : u""; }

// The common walk of both removals.
template <typename Node>
int searchAndRemove(Node** head, optStruct* opt, int stanzaOnly, const std::u16string& name,
                    const std::u16string& pattern, int* foundOut, const char* who) {
  if (foundOut != nullptr) *foundOut = 0;
  if (head == nullptr) return RC_INVALID_PARM;
  TRACE(TR_INCLEXCL, "%s: Successfully read options file into linked list.\n", who);
  Node* prev = nullptr;
  Node* node = *head;
  if (stanzaOnly == 1) {
    // A null opt gives an empty server name, which then matches only a SERVERNAME line with an
    // empty token.
    const std::u16string server = opt != nullptr ? opt->v.servername : u"";
    for (; node != nullptr; prev = node, node = node->next) {
      LineWords w = wordsOf(textOf(node));
      if (partOfServername(upper(w.first)) && sameIgnoringCase(w.token, server)) break;
    }
    // A stanza that is not there is no error: the result is RC_OK with *foundOut still 0, and the
    // list is unchanged.
    if (node == nullptr) return RC_OK;
    TRACE(TR_INCLEXCL, "ieWriteToOptFile: Parsed to beginning of stanza for %s.\n",
          host::toUtf8(server).c_str());
    // Starts behind the SERVERNAME line itself, as matchLine would report that line as a stanza
    // and end the walk at once. prev stays on it so that the first line of the stanza can be
    // unlinked.
    prev = node;
    node = node->next;
  }
  while (node != nullptr) {
    // Without stanzaOnly the walk covers the lines before the first SERVERNAME line; with it,
    // those up to the next one. It goes on after a hit, so repeated copies of the statement are
    // all removed.
    int kind = matchLine(textOf(node), name, pattern, name.find(u".DIR") == std::u16string::npos);
    if (kind == IE_LINE_SERVER_STANZA) break;
    // The successor is fetched first because the node may be freed below. After a removal prev
    // stays where it is, since it now points at that successor.
    Node* next = node->next;
    if (kind == IE_LINE_SAME_STATEMENT) {
      TRACE(TR_INCLEXCL, "ieRemoveExcludeDirFromFile: A match for pattern \"%s\" was found. "
                         "Removing it now.\n",
            host::toUtf8(pattern).c_str());
      removeNode(head, prev, node);
      if (foundOut != nullptr) *foundOut = 1;
    } else {
      prev = node;
    }
    node = next;
  }
  return RC_OK;
}

// The user options file read into a line list; its name into *name.
int readOptionsFile(optStruct* opt, std::u16string* name, optLineNode** head) {
  char path[OPT_PATH_BYTES] = {};
  FILE* f = optOpenUserOptionFile(opt, path, "r");
  if (f == nullptr) return RC_READ_FAILED;
  optLineNode* tail = nullptr;
  optLineNode* cursor = nullptr;
  int ok = optReadLines(f, head, &tail, &cursor);
  std::fclose(f);
  if (!ok) return RC_READ_FAILED;
  *name = path[0] != 0 ? wide(path) : std::u16string(opt->optionsFilePath);
  return RC_OK;
}

// Returns an empty string when the directory cannot be found out. ieAppendToInclExclFile then uses
// its file names without a directory in front.
std::u16string clientDir() {
  qsChar dir[8192] = {};
  if (psGetClientDir(dir, 8191) != 0) return u"";
  return dir;
}

// Turns a name from the set's file list back into a plain one; ieFileSourceIndex stores the names
// in quotes.
std::u16string unquoted(const char* quoted) {
  std::u16string s = wide(quoted);
  while (!s.empty() && (s.back() == u'"' || blank(s.back()))) s.pop_back();
  while (!s.empty() && (s.front() == u'"' || blank(s.front()))) s.erase(0, 1);
  return s;
}

// The include-exclude file's source index (4 + its place in the list); a
// file not in the list yet is added, and the set's source tag follows.
uint32_t ieFileSourceIndex(ieListSet* set, const std::u16string& file) {
  // Names are compared in their stored, quoted form and with case. The same file written in
  // another case therefore gets an entry and a source index of its own.
  const std::string quoted = "\"" + host::toUtf8(file) + "\"";
  uint32_t position = 0;
  // tail points at the link to follow rather than at a node, so after a search without a hit it is
  // the place to hang the new node, also when the list is empty.
  ieFileName** tail = &set->fileNames;
  for (; *tail != nullptr; tail = &(*tail)->next, ++position)
    if (std::strcmp((*tail)->name, quoted.c_str()) == 0) return IE_SRC_IEFILE + position;
  auto* node = static_cast<ieFileName*>(MEM_CALLOC(1, sizeof(ieFileName)));
  char* text = static_cast<char*>(MEM_ALLOC(quoted.size() + 1));
  // Either allocation may have failed, so both are released, and the list and its count stay as
  // they were.
  if (node == nullptr || text == nullptr) {
    IE_FREE(node);
    IE_FREE(text);
    return IE_SRC_OPTFILE;
  }
  std::memcpy(text, quoted.c_str(), quoted.size() + 1);
  node->name = text;
  *tail = node;
  ++set->fileNameCount;
  // Gives the same number as the search above as long as fileNameCount is the length of the list:
  // with two files present the count becomes 3 and the tag 6, which is 4 plus position 2.
  set->sourceTag = set->fileNameCount + 3;
  return set->sourceTag;
}

}  // namespace

int ieMatchOptFileLine(const char* line, const char* statementName, const char* pattern,
                       int notDirectory) {
  // A null argument is reported as an unrelated line, so a caller never removes a line because of
  // it.
  if (line == nullptr || statementName == nullptr || pattern == nullptr) return IE_LINE_OTHER;
  return matchLine(wide(line), wide(statementName), wide(pattern), notDirectory != 0);
}

int ieMatchOptFileLine(const qsChar* line, const char* statementName, const qsChar* pattern,
                       int notDirectory) {
  if (line == nullptr || statementName == nullptr || pattern == nullptr) return IE_LINE_OTHER;
  return matchLine(line, wide(statementName), pattern, notDirectory != 0);
}

int searchAndRemoveFromFile(optLineNode** head, optStruct* opt, int stanzaOnly,
                            const char* statementName, const char* pattern, int* foundOut) {
  // Name and pattern are widened so that multibyte and Unicode files go through the same matching
  // code.
  return searchAndRemove(head, opt, stanzaOnly, wide(statementName), wide(pattern), foundOut,
                         "searchAndRemoveFromFile");
}

int searchAndRemoveFromUnicodeFile(optLineNodeW** head, optStruct* opt, int stanzaOnly,
                                   const char* statementName, const qsChar* pattern,
                                   int* foundOut) {
  return searchAndRemove(head, opt, stanzaOnly, wide(statementName),
                         pattern != nullptr ? std::u16string(pattern) : u"", foundOut,
                         "searchAndRemoveFromUnicodeFile");
}

// fileName is both input and output: a name passed in is kept only if that file starts with the
// bytes FF FE. A named file that cannot be read ends the call with RC_READ_FAILED instead of
// falling back to a new file.
int ieAppendToInclExclFile(const char* statementName, const qsChar* pattern,
                           std::u16string* fileName, const qsChar* directory, int* existedOut) {
  if (statementName == nullptr || pattern == nullptr || fileName == nullptr)
    return RC_INVALID_PARM;
  bool existed = false;
  bool unicode = false;
  std::string bytes;
  if (!fileName->empty()) {
    if (readWhole(*fileName, &bytes) != RC_OK) return RC_READ_FAILED;
    existed = true;
    unicode = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
              static_cast<unsigned char>(bytes[1]) == 0xFE;
  }
  if (!unicode) {
    std::u16string dir = directory != nullptr ? directory : u"";
    if (!dir.empty() && dir.back() != u'\\') dir += u'\\';
    // The file passed in is not a Unicode one and is left untouched, so its existence no longer
    // counts. From here existed speaks of the qelie file chosen below.
    existed = false;
    for (int i = 0; i < kIeFileNames; ++i) {
      char name[16];
      // Three hexadecimal digits cover the whole range: 0 gives qelie000.txt, 26 gives
      // qelie01a.txt and 4095 gives qeliefff.txt.
      std::snprintf(name, sizeof name, "qelie%03x.txt", static_cast<unsigned>(i));
      *fileName = dir + host::toUtf16(name);
      if (!exists(*fileName)) break;
      if (i == kIeFileNames - 1) existed = true;  // all taken: the last one
    }
    bytes.clear();
    if (existed && readWhole(*fileName, &bytes) != RC_OK) return RC_READ_FAILED;
  }
  std::u16string line = host::toUtf16(statementName) + u" \"" + pattern + u"\"\r\n";
  // The old last line may lack its line end, so one is written before the statement; where it had
  // one, this leaves an empty line, which matchLine ignores. A new file needs the mark FF FE, by
  // which later edits recognise it as Unicode.
  if (existed) bytes += utf16le(u"\r\n");
  else bytes = "\xFF\xFE";
  bytes += utf16le(line);
  std::string path;
  if (host::volumes().toLinux(*fileName, &path) != 0 ||
      host::replaceFileContents(path, bytes) != 0)
    return RC_READ_FAILED;
  if (existedOut != nullptr) *existedOut = existed ? 1 : 0;
  return RC_OK;
}

int ieWriteToOptFile(optStruct* opt, const char* statementName, const qsChar* pattern,
                     std::u16string* inclExclFileOut, int* existedOut) {
  TRACE(TR_INCLEXCL, "Entering function: ieWriteToOptFile\n");
  if (existedOut != nullptr) *existedOut = 0;
  if (opt == nullptr || statementName == nullptr || pattern == nullptr) return RC_INVALID_PARM;
  // Decides where the statement goes. The options file is read and rewritten in both cases, since
  // an old line of the statement may have to leave it.
  const bool toIeFile = !psIsMbConvertible(pattern);
  std::u16string optName;
  optLineNode* head = nullptr;
  if (int rc = readOptionsFile(opt, &optName, &head)) return rc;
  TRACE(TR_INCLEXCL, "ieWriteToOptFile: optfile: %s\n", host::toUtf8(optName).c_str());
  TRACE(TR_INCLEXCL, "ieWriteToOptFile: Successfully read options file into linked list.\n");

  const std::u16string name = wide(statementName);
  const bool notDirectory = name.find(u".DIR") == std::u16string::npos;
  optLineNode* prev = nullptr;
  const optLineNode* candidate = nullptr;
  for (optLineNode* node = head; node != nullptr;) {
    int kind = matchLine(textOf(node), name, pattern, notDirectory);
    if (kind == IE_LINE_SERVER_STANZA) break;
    optLineNode* next = node->next;
    if (kind == IE_LINE_SAME_STATEMENT) {
      TRACE(TR_INCLEXCL, "ieRemoveExcludeDirFromFile: A match for pattern \"%s\" was found. "
                         "Removing it now.\n",
            host::toUtf8(std::u16string(pattern)).c_str());
      removeNode(&head, prev, node);
    } else {
      // The last candidate before the first stanza wins. Candidates are never removed in this
      // loop, so the pointer stays valid until the list is freed.
      if (kind == IE_LINE_CANDIDATE) candidate = node;
      prev = node;
    }
    node = next;
  }

  std::string newLine;
  if (toIeFile) {
    std::u16string file;
    // A candidate can also be the same statement with another pattern. Only an INCLEXCL line names
    // a file; otherwise file stays empty and the append picks a qelie name.
    if (candidate != nullptr && upper(wordsOf(textOf(candidate)).first) == u"INCLEXCL")
      file = wordsOf(textOf(candidate)).token;
    int existed = 0;
    std::u16string dir = clientDir();
    // The include-exclude file is written before the options file, so a new INCLEXCL line never
    // names a file that is not there yet. If this fails, the options file on disk has not been
    // touched.
    if (int rc = ieAppendToInclExclFile(statementName, pattern, &file, dir.c_str(), &existed)) {
      optFreeLines(head);
      return rc;
    }
    if (inclExclFileOut != nullptr) *inclExclFileOut = file;
    if (existedOut != nullptr) *existedOut = existed;
    // An existing file gets no second INCLEXCL line. newLine then stays empty, and the options
    // file is written back with only the removals.
    if (!existed) newLine = "INCLEXCL \"" + host::toUtf8(file) + "\"";
  } else {
    newLine = statementLine(statementName, pattern);
  }
  if (!newLine.empty()) {
    optLineNode* node = lineNode(newLine);
    if (node == nullptr) {
      optFreeLines(head);
      return RC_NO_MEMORY;
    }
    // prev is the last line kept before the first stanza, so the new line applies outside any
    // server's stanza. It is null when the file is empty or starts with a stanza, and the line
    // then becomes the first one.
    insertAfter(&head, prev, node);
  }
  int rc = optWriteLinesToFile(optName.c_str(), head);
  optFreeLines(head);
  if (rc != 0) {
    TRACE(TR_INCLEXCL, "ieWriteToOptFile: ERROR: %s file could not be reopened for writing.\n",
          host::toUtf8(optName).c_str());
    char* text = nullptr;
    nlLogMessage(&text, MSG_OPT_REOPEN_FAILED, host::toUtf8(optName).c_str());
    if (text != nullptr) nlFree(text);
    return RC_WRITE_FAILED;
  }
  TRACE(TR_INCLEXCL, "ieWriteToOptFile: Finished writing.\n");
  TRACE(TR_INCLEXCL, "=========> Exiting ieWriteToOptFile()\n");
  return RC_OK;
}

int ieRemoveExcludeDirFromFile(optStruct* opt, const char* statementName, const qsChar* pattern,
                               uint32_t sourceIndex) {
  TRACE(TR_INCLEXCL, "Entering function: ieRemoveExcludeDirFromFile\n");
  if (opt == nullptr || statementName == nullptr || pattern == nullptr) return RC_INVALID_PARM;
  std::u16string fileName;
  if (sourceIndex == IE_SRC_OPTFILE) {
    optLineNode* head = nullptr;
    // The list is read only to learn the name of the options file and is freed at once; the file
    // is read again below, after its encoding is known.
    if (int rc = readOptionsFile(opt, &fileName, &head)) return rc;
    optFreeLines(head);
  } else if (sourceIndex >= IE_SRC_IEFILE) {
    ieListSet* set = mxGetIEListSet(opt);
    // Index 6 gives position 2, the third name. After the hit the unsigned counter wraps to its
    // largest value, so no later name of the list replaces the one found.
    uint32_t position = sourceIndex - IE_SRC_IEFILE;
    for (const ieFileName* f = set != nullptr ? set->fileNames : nullptr; f != nullptr;
         f = f->next, --position)
      if (position == 0) fileName = unquoted(f->name);
    if (fileName.empty()) return RC_READ_FAILED;
  } else {
    return RC_IE_NOT_FOUND;  // server and built-in statements live in no file
  }
  TRACE(TR_INCLEXCL, "ieRemoveExcludeDirFromFile: optfile: %s\n", host::toUtf8(fileName).c_str());
  std::string bytes;
  if (readWhole(fileName, &bytes) != RC_OK) return RC_READ_FAILED;
  // The first two bytes choose the reader and the writer, so the file keeps its encoding when it
  // is written back.
  const bool unicode = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                       static_cast<unsigned char>(bytes[1]) == 0xFE;
  int found = 0;
  int rc = RC_OK;
  FILE* f = pkFopen(fileName.c_str(), unicode ? "rb" : "r");
  if (f == nullptr) return RC_READ_FAILED;
  if (unicode) {
    optLineNodeW* head = nullptr;
    optLineNodeW* tail = nullptr;
    optLineNodeW* cursor = nullptr;
    int ok = optReadLinesW(f, &head, &tail, &cursor, nullptr);
    std::fclose(f);
    if (!ok) return RC_READ_FAILED;
    // The result need not be checked: the only error of the walk is a null head pointer, and the
    // address of a local is never null. Whether a line was removed is told by found.
    searchAndRemoveFromUnicodeFile(&head, opt, 0, statementName, pattern, &found);
    if (optWriteLinesToFileW(fileName.c_str(), head) != 0) rc = RC_IE_FILE_NOT_WRITTEN;
    optFreeLinesW(head);
  } else {
    optLineNode* head = nullptr;
    optLineNode* tail = nullptr;
    optLineNode* cursor = nullptr;
    int ok = optReadLines(f, &head, &tail, &cursor);
    std::fclose(f);
    if (!ok) return RC_READ_FAILED;
    std::string lowered = host::toUtf8(std::u16string(pattern));
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    searchAndRemoveFromFile(&head, opt, 0, statementName, lowered.c_str(), &found);
    // The two encodings report a miss differently. Here the file is not rewritten and the result
    // is RC_IE_NOT_FOUND, the code on which iePrepareStatement tries its second pattern; a Unicode
    // file is rewritten anyway and ends in RC_IE_NOTHING_REMOVED.
    if (!found) {
      optFreeLines(head);
      return RC_IE_NOT_FOUND;
    }
    if (optWriteLinesToFile(fileName.c_str(), head) != 0) rc = RC_IE_FILE_NOT_WRITTEN;
    optFreeLines(head);
  }
  if (rc != RC_OK) {
    TRACE(TR_INCLEXCL,
          "ieRemoveExcludeDirFromFile: ERROR: %s file could not be reopened for writing.\n",
          host::toUtf8(fileName).c_str());
    return rc;
  }
  TRACE(TR_INCLEXCL, "ieRemoveExcludeDirFromFile: Finished writing.\n");
  TRACE(TR_INCLEXCL, "=========> Exiting ieRemoveExcludeDirFromFile()\n");
  return found ? static_cast<int>(RC_OK) : static_cast<int>(RC_IE_NOTHING_REMOVED);
}

int ieGetPattern(PolicySetObj* policySet, const qsChar* name, uint8_t fsType,
                 uint16_t attributeFlags, int operationKind, int objectType, qsChar* textOut,
                 size_t textChars, uint32_t* sourceOut) {
  TRACE(TR_INCLEXCL, "=========> Entering ieGetPattern...\n");
  // Cleared before the arguments are checked, so the caller finds an empty text whenever nothing
  // was written. *sourceOut is not set on the early return and has a meaning only when the result
  // is not 0.
  if (textOut != nullptr && textChars > 0) textOut[0] = 0;
  if (policySet == nullptr || name == nullptr || textOut == nullptr || sourceOut == nullptr)
    return 0;
  qsChar local[8192] = {};
  const qsChar* object = name;
  size_t localLength = 0;
  // The converted name is used only when the conversion succeeded and gave some text; otherwise
  // the name is looked up as passed in.
  if (optFs().convertFileSpecDrive(name, local, 8192, u'\\', &localLength) == RC_OK &&
      localLength > 0) {
    object = local;
  }
  int found = 0;
  // Directories in an archive are decided by the file statements, so they share the lookup of
  // files. An object type other than 1 or 2 gives 0.
  if (objectType == 1 || (objectType == 2 && operationKind == PB_OP_ARCHIVE)) {
    found = pbGetIEFilePattern(policySet, object, operationKind, fsType, attributeFlags, textOut,
                               textChars, sourceOut);
  } else if (objectType == 2) {
    found = pbGetIEDirPattern(policySet, object, operationKind, fsType, attributeFlags, textOut,
                              textChars, sourceOut);
  }
  TRACE(TR_INCLEXCL, "=========> Exiting ieGetPattern...\n");
  return found;
}

// IE_EDIT_EXCLUDE and IE_EDIT_KIND_ARCHIVE are both 2 and both parameters are plain ints, so
// swapped arguments would compile without a word. Keep type before kind.
int iePrepareStatement(optStruct* opt, PolicySetObj* policySet, const qsChar* pattern,
                       const qsChar* otherPattern, int type, int kind) {
  TRACE(TR_INCLEXCL, "=========> Entering iePrepareStatement...\n");
  if (opt == nullptr || pattern == nullptr) return RC_INVALID_PARM;
  ieListSet* set = mxGetIEListSet(opt);
  if (set == nullptr) return RC_INVALID_PARM;
  const char* name = type == IE_EDIT_INCLUDE
                         ? (kind == IE_EDIT_KIND_ARCHIVE ? "INCLUDE.ARCHIVE" : "INCLUDE")
                         : (kind == IE_EDIT_KIND_ARCHIVE ? "EXCLUDE.ARCHIVE"
                            : kind == IE_EDIT_KIND_DIR   ? "EXCLUDE.DIR"
                                                         : "EXCLUDE");
  int rc = RC_OK;
  if (type == IE_EDIT_INCLUDE && kind == IE_EDIT_KIND_DIR) {
    // The pattern inside the statement text: after the first blank and
    // opening quote, up to the closing quote.
    std::u16string text = pattern;
    // In EXCLUDE.DIR "C:\a b" the blank is at 11, the opening quote at 12 and the closing one at
    // 19, which leaves the six characters C:\a b. Text without a blank followed by a quote is
    // taken whole as the pattern.
    size_t open = text.find(u' ');
    open = open == std::u16string::npos ? std::u16string::npos : text.find(u'"', open);
    std::u16string cut = text;
    if (open != std::u16string::npos) {
      size_t close = text.find(u'"', open + 1);
      cut = text.substr(open + 1, close == std::u16string::npos ? std::u16string::npos
                                                                : close - open - 1);
    }
    // Marks that no source index was filled in. Zero would not do, since it stands for the options
    // file.
    constexpr uint32_t kNone = 0xFFFFFFFF;
    uint32_t sourceIndex = kNone;
    mxRemoveDirExclude(opt, cut.c_str(), &sourceIndex);
    if (sourceIndex == kNone) {
      rc = RC_IE_NOT_FOUND;
    } else {
      TRACE(TR_INCLEXCL, "Option: %s \n", host::toUtf8(text).c_str());
      TRACE(TR_INCLEXCL, "Removing pattern: '%s' \n", host::toUtf8(cut).c_str());
      rc = ieRemoveExcludeDirFromFile(opt, "EXCLUDE.DIR", cut.c_str(), sourceIndex);
      if (rc == RC_IE_NOT_FOUND && otherPattern != nullptr && otherPattern[0] != 0)
        rc = ieRemoveExcludeDirFromFile(opt, "EXCLUDE.DIR", otherPattern, sourceIndex);
      // The exclusion already left the lists above, so it is put back under its old source index
      // when the file could not be changed. Otherwise memory and disk would disagree until the
      // options are read again.
      if (rc != RC_OK) mxAddDirExclude(opt, cut.c_str(), sourceIndex);
    }
  } else {
    TRACE(TR_INCLEXCL, "Adding pattern: \"%s %s\"\n", name,
          host::toUtf8(std::u16string(pattern)).c_str());
    std::u16string file;
    int existed = 0;
    rc = ieWriteToOptFile(opt, name, pattern, &file, &existed);
    if (rc == RC_OK) {
      // ieWriteToOptFile fills file only when the statement went into an include-exclude file; an
      // empty name means the options file. If a list call below fails, the statement is already on
      // disk and stays there.
      uint32_t sourceIndex = file.empty() ? IE_SRC_OPTFILE : ieFileSourceIndex(set, file);
      if (kind == IE_EDIT_KIND_DIR) {
        rc = mxAddDirExclude(opt, pattern, sourceIndex);
      } else {
        const uint16_t ieType = type == IE_EDIT_INCLUDE ? IE_INCLUDE : IE_EXCLUDE;
        const uint8_t func = kind == IE_EDIT_KIND_ARCHIVE ? FUNC_IE_ARCHIVE : FUNC_IE_ALL;
        rc = AddIncludeExcludeEntry(opt, 1, pattern, ieType, func, 8, 1, sourceIndex, 0);
        if (rc == RC_OK && type == IE_EDIT_INCLUDE) {
          // The new include goes to the default class.
          for (InclExclEntry* e = set->fileInExList; e != nullptr; e = e->next) {
            // The first entry with this source index is taken as the one just added, and the loop
            // ends with it. Without a policy set its class pointer becomes null.
            if (e->sourceIndex != sourceIndex) continue;
            e->boundClass = policySet != nullptr ? psDefaultClass(policySet) : nullptr;
            IE_FREE(e->mcName);
            // Cleared after the release so that the entry does not keep a pointer to freed memory.
            e->mcName = nullptr;
            break;
          }
        }
      }
    }
  }
  TRACE(TR_INCLEXCL, "=========> Exiting iePrepareStatement, rc=%d\n", rc);
  return rc;
}
