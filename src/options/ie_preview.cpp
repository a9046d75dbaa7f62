/*
 * Lists what include-exclude processing decides for the files and directories under a path, as
 * tab-separated rows in a file and padded rows on the console. A caller opens the output with
 * prevOpenFile, runs prevWalkDir, which scans a directory, passes the results to prevWriteEntries
 * and calls itself for subdirectories, and ends with prevCloseFile. Scanning, path case, exclusion
 * and binding go through the function table gServices, which has to be filled by
 * prevRegisterServices before a walk can give results. Write errors are kept in the prevFile and
 * come out only at close, which then drops the new file instead of putting it in place.
 */
#include "options/ie_preview.h"

#include <cstring>

#include "common/nls/dates.h"
#include "common/nls/logs.h"
#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/string/char_funcs.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/num_text.h"
#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "host/volumes.h"
#include "options/ie_list.h"
#include "options/ie_statement.h"
#include "options/opt_struct.h"

namespace {

// Operation kinds of the binding.
constexpr int kOpKindBackup = 0;
constexpr int kOpKindArchive = 3;

// Stand in until real services are registered, so that calls through the table need no null
// checks. Those that must deliver something return RC_NOT_BUILT, while the two yes-or-no questions
// answer 0: no long names and no case sensitivity.
int notBuiltDirExcluded(optStruct*, const qsChar*) { return RC_NOT_BUILT; }
int notBuiltPathCase(std::u16string*) { return RC_NOT_BUILT; }
int notBuiltBindDir(PolicySetObj*, const qsChar*, int, std::u16string*) { return RC_NOT_BUILT; }
int notBuiltScan(Sess*, const prevRequest*, const qsChar*, const qsChar*, int, size_t,
                 std::vector<prevEntry>*, std::vector<prevEntry>*) {
  return RC_NOT_BUILT;
}
int notBuiltFunction(Sess*, int) { return 0; }
int notBuiltCase(const qsChar*) { return 0; }

const prevServices kNotBuilt = [] {
  prevServices s;
  s.isDirExcluded = notBuiltDirExcluded;
  s.pathCase = notBuiltPathCase;
  s.bindDir = notBuiltBindDir;
  s.getDirEntries = notBuiltScan;
  s.serverHasFunction = notBuiltFunction;
  s.caseSensitive = notBuiltCase;
  return s;
}();
// Has to stay below kNotBuilt: objects in one source file are initialised in order of definition,
// and this one copies the other.
prevServices gServices = kNotBuilt;

bool excludedState(uint32_t stateWord) {
  // Only the low three bits hold the state, so a word of 12 counts as state 4, excluded, and one
  // of 9 as state 1, included.
  uint32_t s = stateWord & 7;
  return s == 0 || s == 4;
}

std::u16string messageText(unsigned msgNum) {
  qsChar* text = nullptr;
  nlMessageW(&text, msgNum);
  std::u16string out = text != nullptr ? text : u"";
  // The text is allocated by the message call and has been copied into out, so it is released
  // here. A message that gives no text becomes an empty string.
  if (text != nullptr) nlFreeW(text);
  return out;
}

std::u16string sizeText(uint64_t size) {
  qsChar buf[256] = {};
  // The formatter takes the low and high 32 bits separately: 5,368,709,120 is passed as
  // 1,073,741,824 and 1. If it gives nothing, plain digits are used.
  const qsChar* p = numFormatU64W(static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32),
                                  buf, 255);
  std::u16string out = p != nullptr ? p : host::toUtf16(std::to_string(size));
  size_t start = out.find_first_not_of(u' ');
  return start == std::u16string::npos ? u"0" : out.substr(start);
}

std::u16string typeText(const prevEntry& e) {
  if (e.isDir) return messageText(MSG_IE_TYPE_DIRECTORY);
  // The type is the text from the last dot on: "a.tar.gz" gives ".gz", and a name without a dot
  // gives "-".
  size_t dot = e.name.rfind(u'.');
  return dot == std::u16string::npos ? u"-" : e.name.substr(dot);
}

std::u16string patternText(const uint16_t* compiled) {
  qsChar text[IE_PATTERN_TEXT_CHARS] = {};
  if (compiled == nullptr || mxPatternToText(compiled, text, sizeof text) != RC_OK) return u"-";
  return text;
}

std::u16string sourceText(ieListSet* set, uint32_t sourceIndex) {
  std::u16string s = host::toUtf16(mxGetIESourceName(set, sourceIndex));
  return s.empty() ? u"-" : s;
}

struct Columns {
  std::u16string pattern = u"-";
  std::u16string source = u"-";
};

// The first EXCLUDE.DIR that matches a directory.
Columns dirColumns(optStruct* opt, const std::u16string& name, int caseFlag) {
  Columns c;
  ieListSet* set = mxGetIEListSet(opt);
  // Without a list set, or when no entry matches, both columns keep their "-".
  const DirExclEntry* d = set != nullptr ? mxMatchDirExclEntry(set, name.c_str(), caseFlag) : nullptr;
  if (d != nullptr) {
    c.pattern = patternText(d->pattern);
    c.source = sourceText(set, d->sourceIndex);
  }
  return c;
}

// The statement that decided a file: the first of fileInExList of the
// file's type (include for state 1, exclude for 0) that matches and applies
// to the operation. Implicit states name none.
Columns fileColumns(optStruct* opt, const prevEntry& e, int opKind, int caseFlag) {
  Columns c;
  uint32_t state = e.stateWord & 7;
  if (state != 0 && state != 1) return c;
  ieListSet* set = mxGetIEListSet(opt);
  if (set == nullptr) return c;
  // Only statements of the kind that produced the state are searched; one of the other kind may
  // match the name as well but did not decide it.
  const uint16_t type = state == 1 ? IE_INCLUDE : IE_EXCLUDE;
  const qsChar* name = e.fullName.c_str();
  const size_t length = StrLen(name);
  for (const InclExclEntry* x = set->fileInExList; x != nullptr; x = x->next) {
    if (x->modeIE != type || x->pattern == nullptr) continue;
    if (!mxFuncAppliesToOp(opKind, x->funcIE)) continue;
    // Only a result of 1 is a match; any other value moves on to the next statement.
    if (ieMatchPattern(x->pattern, x->prepared, name, length, set->matchChars, caseFlag) != 1) continue;
    c.pattern = patternText(x->pattern);
    c.source = sourceText(set, x->sourceIndex);
    break;
  }
  return c;
}

void writeBytes(prevFile* file, const std::string& bytes) {
  // The first error sticks: later writes are skipped, so the file does not continue after a gap,
  // and prevCloseFile returns that first code.
  if (file == nullptr || file->replace == nullptr || file->writeError != 0) return;
  host::File* f = file->replace->file();
  file->writeError = f != nullptr ? f->writeAll(bytes) : host::kErrInvalidHandle;
}

// Pads to width characters (UTF-16 units; a longer text stays whole).
std::u16string padded(const std::u16string& s, size_t width) {
  return s.size() >= width ? s : s + std::u16string(width - s.size(), u' ');
}

// Needs exactly seven fields and a file that is not null. The console echo does not depend on
// writeError, so rows still appear there after a failed file write.
void writeLine(prevFile* file, const std::u16string (&f)[7]) {
  std::u16string line;
  for (int i = 0; i < 7; ++i) line += f[i] + (i < 6 ? u"\t" : u"\n");
  writeBytes(file, host::toUtf8(line));
  if (file->console != nullptr) {
    static const size_t kWidths[6] = {35, 10, 10, 8, 20, 14};
    std::u16string echo;
    // Three blanks follow the padding, so columns stay apart even when a long text overruns its
    // width. A five-character size in a column of 10 is followed by 5 + 3 blanks.
    for (int i = 0; i < 6; ++i) echo += padded(f[i], kWidths[i]) + u"   ";
    echo += f[6] + u"\n";
    std::fputs(host::toUtf8(echo).c_str(), file->console);
  }
}

int opKindOf(int operation) {
  if (operation == PREV_OP_BACKUP) return kOpKindBackup;
  if (operation == PREV_OP_ARCHIVE) return kOpKindArchive;
  // Marks an unsupported operation; callers test for a negative value before they use the kind.
  return -1;
}

bool listed(const prevRequest* r, uint32_t stateWord) {
  bool excluded = excludedState(stateWord);
  return r->which == PREV_LIST_ALL || (r->which == PREV_LIST_INCLUDED && !excluded) ||
         (r->which == PREV_LIST_EXCLUDED && excluded);
}

std::u16string orDash(const std::u16string& s) { return s.empty() ? u"-" : s; }

}  // namespace

void prevRegisterServices(const prevServices& s) { svcMerge(&gServices, s); }

void prevResetServices() { gServices = kNotBuilt; }

// Returns a reference to the table in use, not a copy, so later registrations and resets show
// through it.
const prevServices& prevServicesInForce() { return gServices; }
const prevServices& prevNotBuiltServices() { return kNotBuilt; }

int prevOpenFile(const qsChar* path, std::unique_ptr<prevFile>* fileOut) {
  if (fileOut == nullptr || path == nullptr) return RC_INVALID_PARM;
  // Any file the caller still holds here is destroyed first, and a failed open therefore leaves
  // the pointer null.
  fileOut->reset();
  auto file = std::make_unique<prevFile>();
  file->name = path;
  file->console = stdout;
  std::string linuxPath;
  uint32_t rc = host::volumes().toLinux(path, &linuxPath);
  if (rc == 0) {
    file->replace = std::make_unique<host::AtomicReplace>(linuxPath);
    rc = file->replace->begin();
    // A failed start may only mean that the directory is missing, so it is created and the start
    // is tried once more with a new object. For a path such as "/out.txt" the slash is at 0 and
    // there is no parent to create.
    const size_t slash = linuxPath.rfind('/');
    if (rc != 0 && slash != std::string::npos && slash > 0 &&
        utBuildPath(linuxPath.substr(0, slash).c_str()) == 0) {
      file->replace = std::make_unique<host::AtomicReplace>(linuxPath);
      rc = file->replace->begin();
    }
  }
  if (rc != 0) {
    nlprintf(MSG_IE_PREVIEW_CREATE, host::toUtf8(std::u16string(path)).c_str());
    return RC_PREV_FILE_NOT_CREATED;
  }
  qsDate now;
  qsDateNow(&now);
  char date[kQsDateTextMax] = {};
  char time[kQsDateTextMax] = {};
  qsDateFormat(&now, date, time);
  char* text = nullptr;
  // The two heading texts go to the file only, not to the console. A failure to write them does
  // not fail the open; it is recorded in writeError and returned at close.
  nlMessage(&text, MSG_IE_PREVIEW_HEADER, date, time);
  if (text != nullptr) writeBytes(file.get(), text), nlFree(text);
  text = nullptr;
  nlMessage(&text, MSG_IE_PREVIEW_COLUMNS);
  if (text != nullptr) writeBytes(file.get(), text), nlFree(text);
  *fileOut = std::move(file);
  return RC_OK;
}

int prevCloseFile(std::unique_ptr<prevFile>* file) {
  if (file == nullptr || *file == nullptr) return RC_OK;
  int rc = static_cast<int>((*file)->writeError);
  if ((*file)->replace != nullptr) {
    // The new file takes its place only if every write succeeded. The object is destroyed either
    // way, so a second close finds null and returns RC_OK.
    if (rc == 0) rc = static_cast<int>((*file)->replace->commit());
    else (*file)->replace->abandon();
  }
  file->reset();
  return rc;
}

bool prevNameFilter(const qsChar* name, const qsChar* filter, int caseSensitive) {
  if (filter == nullptr || filter[0] == 0) return true;
  if (name == nullptr) return false;
  // '*' and '?' become the internal wildcard codes, as the server's names do.
  constexpr qsChar kAny = 0x18;
  constexpr qsChar kOne = 0x19;
  std::u16string p = filter;
  std::u16string n = name;
  // Wildcards are recoded in the filter only, so a "*" or "?" inside the name remains an ordinary
  // character. Letters are folded on both sides when case does not matter.
  for (qsChar& c : p) c = c == u'*' ? kAny : c == u'?' ? kOne : caseSensitive ? c : CharToUpper(c);
  if (!caseSensitive)
    for (qsChar& c : n) c = CharToUpper(c);
  // Greedy match with one back-up point per run of kAny.
  size_t pi = 0, ni = 0, star = std::u16string::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == kOne || p[pi] == n[ni])) {
      ++pi, ++ni;
    } else if (pi < p.size() && p[pi] == kAny) {
      star = pi++;
      mark = ni;
    } else if (star != std::u16string::npos) {
      // On a mismatch the latest kAny takes one more character and matching resumes behind it. For
      // "*.txt" and "a.b.txt" the first dot matches, "b" fails against "t", and the retries reach
      // the second dot, from where the rest fits.
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == kAny) ++pi;
  // The name is used up here, so the filter matches only if nothing but kAny was left: "a*"
  // matches "a", "a?" does not.
  return pi == p.size();
}

void prevWriteEntries(prevFile* file, const std::vector<prevEntry>& entries,
                      const prevRequest* request, int directories) {
  if (file == nullptr || request == nullptr) return;
  const int opKind = opKindOf(request->operation);
  if (opKind < 0) {
    nlprintf(MSG_IE_OPERATION_UNSUPPORTED);
    return;
  }
  const int caseFlag = gServices.caseSensitive(request->dir.c_str()) ? 1 : 0;
  for (const prevEntry& e : entries) {
    // The name filter is applied to files alone; directories are listed whatever their names.
    if (!directories && !prevNameFilter(e.name.c_str(), request->nameFilter.c_str(), caseFlag))
      continue;
    if (!listed(request, e.stateWord)) continue;
    // A directory names its EXCLUDE.DIR only when one excludes it.
    Columns c = !directories ? fileColumns(request->options, e, opKind, caseFlag)
                : excludedState(e.stateWord) ? dirColumns(request->options, e.fullName, caseFlag)
                                             : Columns{};
    const std::u16string fields[7] = {
        e.fullName,
        sizeText(e.size),
        typeText(e),
        messageText(excludedState(e.stateWord) ? MSG_IE_STATE_EXCLUDED : MSG_IE_STATE_INCLUDED),
        c.pattern,
        c.source,
        orDash(e.className)};
    writeLine(file, fields);
  }
}

int prevWalkDir(Sess* session, const prevRequest* request, prevFile* file) {
  if (request == nullptr || file == nullptr) return RC_INVALID_PARM;
  const int opKind = opKindOf(request->operation);
  if (opKind < 0) {
    nlprintf(MSG_IE_OPERATION_UNSUPPORTED);
    return RC_PREV_BAD_OPERATION;
  }
  const int caseFlag = gServices.caseSensitive(request->dir.c_str()) ? 1 : 0;
  // Only a backup checks the directory itself for exclusion. An excluded one gives at most its own
  // row, and nothing below it is scanned.
  if (request->operation == PREV_OP_BACKUP &&
      gServices.isDirExcluded(request->options, request->dir.c_str()) == 1) {
    std::u16string className;
    // The code of bindDir is not looked at: if no class name is delivered, the column shows "-".
    gServices.bindDir(request->policySet, request->dir.c_str(), opKind, &className);
    if (request->which != PREV_LIST_INCLUDED) {
      Columns c = dirColumns(request->options, request->dir, caseFlag);
      const std::u16string fields[7] = {request->dir,
                                        u"0",
                                        messageText(MSG_IE_TYPE_DIRECTORY),
                                        messageText(MSG_IE_STATE_EXCLUDED),
                                        c.pattern,
                                        c.source,
                                        orDash(className)};
      writeLine(file, fields);
    }
    return RC_OK;
  }
  TRACE(TR_INCLEXCL, "Include-exclude preview of the path '%s', name '%s'.\n",
        host::toUtf8(request->dir).c_str(), host::toUtf8(request->nameFilter).c_str());
  std::u16string dir = request->dir;
  int rc = gServices.pathCase(&dir);
  // A missing path counts as empty, not as an error, so a directory that disappears between the
  // scan of its parent and its own turn does not end the preview.
  if (rc == RC_PATH_NOT_FOUND) return RC_OK;
  if (rc != 0) return rc;

  const size_t nameChars = gServices.serverHasFunction(session, kPrevFuncLongNames) ? 512 : 256;
  std::vector<prevEntry> dirs;
  std::vector<prevEntry> files;
  if (!request->subdirs || request->combinedScan) {
    rc = gServices.getDirEntries(session, request, dir.c_str(), request->nameFilter.c_str(), opKind,
                                 nameChars, &dirs, &files);
    if (rc != 0) return rc;
  } else {
    // Two scans are made because the name filter is meant for files. The first, with the filter,
    // delivers the files; the second, with an empty filter, delivers the directories, so "*.txt"
    // does not keep the walk out of "docs". The other half of each result is dropped.
    std::vector<prevEntry> unused;
    rc = gServices.getDirEntries(session, request, dir.c_str(), request->nameFilter.c_str(), opKind,
                                 nameChars, &unused, &files);
    if (rc == 0)
      rc = gServices.getDirEntries(session, request, dir.c_str(), u"", opKind, nameChars, &dirs,
                                   &unused);
    if (rc != 0) return rc;
  }
  // All rows of this level are written before the walk goes deeper, directories ahead of files.
  prevWriteEntries(file, dirs, request, 1);
  prevWriteEntries(file, files, request, 0);
  if (!request->subdirs) return RC_OK;
  for (const prevEntry& d : dirs) {
    // These directories have their row already if the request lists them; they are just not
    // entered.
    if (excludedState(d.stateWord) || d.skip || d.dfsJunction || d.mountPoint) continue;
    // An overlong name ends the whole walk with an error, while the rows written so far stay in
    // the file.
    if (d.fullName.size() > kPrevMaxPath) return RC_FULL_NAME_TOO_LONG;
    // The copy differs only in dir, so the filter, the operation and the list choice hold for the
    // whole tree. The first non-zero code from below stops every level.
    prevRequest sub = *request;
    sub.dir = d.fullName;
    rc = prevWalkDir(session, &sub, file);
    if (rc != 0) return rc;
  }
  return RC_OK;
}
