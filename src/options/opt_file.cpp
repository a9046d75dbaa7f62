/*
 * Reads option lines from the user options file, the system options file or a list in memory and
 * sets them in an option block. Each line is split into name and value and noted in the error
 * object before the setter sees it, so after a failure that object shows the line that stopped the
 * read. System files pass through three phases: the options before the first stanza, the search
 * for the wanted server, and the lines of its stanza. The block's current source must be right
 * before lines are set, and the domain lists are completed only after the whole user file was
 * read.
 */
#include "options/opt_file.h"

#include <cstring>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/string/env_vars.h"
#include "common/string/mb_convert.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "common/util/text_stream.h"
#include "host/utf.h"
#include "options/ie_list.h"
#include "options/mx_pattern.h"
#include "options/opt_block.h"
#include "options/opt_domain.h"
#include "options/opt_names.h"
#include "options/opt_set.h"
#include "options/opt_text.h"
#include "options/opt_value.h"

namespace {

// The size counts characters of the field, not bytes; longer text is cut.
void copyWide(qsChar* dst, size_t chars, const std::string& text) {
  optStoreFixed(dst, chars, host::toUtf16(text).c_str());
}

std::string mbOf(const qsChar* text) { return host::toUtf8(text); }

// One line of an options file or list, split into name and value.
struct ParsedLine {
  // Stays true for empty and blank lines as well as for those starting with an asterisk, so
  // readers skip all of them with one test.
  bool comment = true;
  std::string name;   // upper-cased ASCII
  std::string value;  // as written after the first blank
};

// Exactly one blank after the name is dropped: "  Domain  c: d:" gives the name DOMAIN and the
// value " c: d:". Further blanks are left to the callers. An asterisk counts only as the first
// character that is not blank; later it belongs to the name or value.
ParsedLine parseLine(const std::string& line) {
  ParsedLine p;
  size_t i = 0;
  while (i < line.size() && optIsBlank(line[i])) ++i;
  if (i == line.size() || line[i] == '*') return p;
  size_t start = i;
  while (i < line.size() && !optIsBlank(line[i])) ++i;
  p.comment = false;
  p.name = StrUprAscii(line.substr(start, i - start));
  // A name that ends the line leaves the value empty.
  if (i < line.size()) ++i;
  p.value = line.substr(i);
  return p;
}

void recordLine(optStruct* opt, optErrObj* err, int number,
                const std::string& line, const std::string& name) {
  optErrSetLine(opt, err, number, line, name);
}

// The block refers to the caller's error object only while a file is
// processed; afterwards it refers to what it did before.
class ErrObjScope {
 public:
  ErrObjScope(optStruct* opt, optErrObj* err) : opt_(opt), saved_(opt->errObj) {
    opt->errObj = err;
  }
  // Runs on early returns too, so the block never keeps a pointer to an error object the caller
  // may have released.
  ~ErrObjScope() { opt_->errObj = saved_; }

 private:
  optStruct* opt_;
  optErrObj* saved_;
};

// Lines of a file or of a list in memory, with a rewind for the stanza
// search.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // False at the end of the lines, with the string left as it was.
  virtual bool next(std::string* line) = 0;
  virtual void rewind() = 0;
};

class FileLines : public LineSource {
 public:
  explicit FileLines(FILE* f) : f_(f) {}
  // The object owns the file from construction on, so whoever hands it over must not close it, and
  // it must not be null.
  ~FileLines() override { std::fclose(f_); }
  bool next(std::string* line) override {
    // The extra byte holds the terminator, so a line may fill OPT_LINE_BYTES characters with its
    // newline.
    char buf[OPT_LINE_BYTES + 1];
    if (std::fgets(buf, sizeof buf, f_) == nullptr) return false;
    size_t n = std::strlen(buf);
    // At most one end character is removed; a last line without a newline is kept whole.
    if (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) --n;
    line->assign(buf, n);
    return true;
  }
  void rewind() override { std::rewind(f_); }

 private:
  FILE* f_;
};

class ListLines : public LineSource {
 public:
  // The nodes stay the caller's and must outlive this object.
  explicit ListLines(optLineNode* start) : start_(start), at_(start) {}
  bool next(std::string* line) override {
    if (at_ == nullptr) return false;
    // A node without text reads as an empty line: it is skipped as a comment but still counted.
    line->assign(at_->text != nullptr ? at_->text : "");
    at_ = at_->next;
    ++taken_;
    return true;
  }
  void rewind() override { at_ = start_; }
  int taken() const { return taken_; }

 private:
  optLineNode* start_;
  optLineNode* at_;
  int taken_ = 0;
};

// Fills a path buffer the caller gave for the name actually used.
void reportPath(char* path, const std::string& used) {
  // Only an empty buffer is filled, so a name from the caller stays. The buffer must hold
  // OPT_PATH_BYTES; a longer name is cut to leave room for the terminator.
  if (path == nullptr || path[0] != '\0') return;
  size_t n = used.size() < OPT_PATH_BYTES - 1 ? used.size() : OPT_PATH_BYTES - 1;
  std::memcpy(path, used.data(), n);
  path[n] = '\0';
}

// Both "C:\qs" and "C:\qs\" give "C:\qs\name". An empty directory gives the bare name, which is
// relative to the current directory.
std::string joinDir(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '\\') return dir + name;
  return dir + "\\" + name;
}

// Opens a file; for reading, a name that opens but cannot be read (a
// directory) counts as not opened, so it is never taken as an empty file.
FILE* openFile(const std::u16string& name, const char* mode) {
  FILE* f = pkFopen(name.c_str(), mode);
  if (f == nullptr || mode[0] != 'r') return f;
  // Reading one character brings out the error early. An empty file also gives EOF but without the
  // error flag, so it stays open, and a character that was read is put back for the first line.
  int c = std::fgetc(f);
  if (c == EOF && std::ferror(f)) {
    std::fclose(f);
    return nullptr;
  }
  if (c != EOF) std::ungetc(c, f);
  return f;
}

// Records the name as the block's options-file path and opens it; the
// file opened is always the whole name, even where the record cuts it.
FILE* openNamed(optStruct* opt, const std::string& name, const char* mode) {
  // The record is made before the open, so it names the file even when the open fails.
  std::u16string w = host::toUtf16(name);
  optStoreFixed(opt->optionsFilePath, OPT_PATH_CHARS, w.c_str());
  return openFile(w, mode);
}

bool isSet(const char* env) { return env != nullptr && env[0] != '\0'; }

// The options allowed before the first SERVERNAME line of a system file; another known name there
// ends the read with RC_OPT_BEFORE_STANZA. The table does not keep these options out of a stanza.
const uint16_t kGlobalSysOptions[] = {
    OPT_ID_DEFAULTSERVER,     OPT_ID_MIGRATESERVER,   OPT_ID_CHECKTHRESHOLDS,
    OPT_ID_RECONCILEINTERVAL, OPT_ID_CANDIDATESINTERVAL,
    OPT_ID_MAXTHRESHOLDPROC,  OPT_ID_MAXRECONCILEPROC, OPT_ID_MINRECALLDAEMONS,
    OPT_ID_MAXRECALLDAEMONS,  OPT_ID_MIGFILEEXPIRATION, OPT_ID_MINMIGFILESIZE,
    OPT_ID_MAXMIGRATORS,      OPT_ID_MAXCANDPROCS,    OPT_ID_OVERLAPRECALL,
    OPT_ID_CHECKFORORPHANS,   OPT_ID_KERNELMESSAGES,
};

bool isGlobalId(int id) {
  for (uint16_t g : kGlobalSysOptions)
    if (g == id) return true;
  return false;
}

// Zero, negative ids and the end mark itself count as unknown.
bool knownName(int id) { return id > 0 && id < OPT_ID_END; }

// Stanza name of a SERVERNAME line: the value without blanks, upper-cased.
// False when it is empty or too long.
bool stanzaName(const std::string& value, std::string* out) {
  // Blanks go from both ends only: " srv a " gives "SRV A". The length is measured in UTF-16
  // units, the form in which the fields store it.
  size_t b = 0, e = value.size();
  while (b < e && optIsBlank(value[b])) ++b;
  while (e > b && optIsBlank(value[e - 1])) --e;
  *out = StrUprAscii(value.substr(b, e - b));
  return !out->empty() &&
         host::toUtf16(*out).size() <= OPT_STANZA_NAME_CHARS;
}

// Copies a stanza name into SERVERNAME or MIGRATESERVER; a name that does not
// fit the field is refused rather than cut, so a cut name never picks
// another stanza.
bool storeServerName(qsChar* field, size_t chars, const std::string& name) {
  std::u16string w = host::toUtf16(name);
  // One character is kept for the terminator, so a field of 65 takes at most 64.
  if (w.size() + 1 > chars) return false;
  optStoreFixed(field, chars, w.c_str());
  return true;
}

// Used for MIGRATESERVER too, so that field must not become shorter than SERVERNAME.
constexpr size_t kServerNameChars =
    sizeof(optValues::servername) / sizeof(qsChar);

// Callers fill this by position, so the order of the two members must stay.
struct StanzaRules {
  bool skipPrescan;   // file form with prescan options skipped
  bool normalise;     // options-file value rules
};

// The value is cleaned in place and can only shrink, so resize then drops the leftover tail: "a
// b " with 6 characters becomes "a b" with 3.
int setLine(optStruct* opt, const ParsedLine& p, int number) {
  std::string value = p.value;
  optNormaliseFileValue(value.data());
  value.resize(std::strlen(value.c_str()));
  return optSetOptionByName(opt, value.c_str(), p.name.c_str(), number, 1,
                            opt->recordSource);
}

// Sets one line by the rules: with skipPrescan an unknown name answers 400,
// an option the system file may not set answers 400 (needSystemBit), and a
// prescan option is skipped.
int applyLine(optStruct* opt, const ParsedLine& p, int number,
              const StanzaRules& rules, bool needSystemBit) {
  // Without skipPrescan an unknown name is not refused here but goes on to the setter.
  if (rules.skipPrescan) {
    int id = optLookupName(opt, p.name.c_str());
    if (!knownName(id)) return RC_OPT_INVALID;
    const optDescriptor* d = optGetDescriptor(opt, id);
    // An option open to all sources passes without a look at its system-file bit.
    if (d != nullptr && needSystemBit && d->sources != OPT_ALL_SOURCES &&
        (d->sources & OPT_CUR_SYSTEM_FILE) == 0)
      return RC_OPT_INVALID;
    // The answer is RC_OK although nothing was set, so the read goes on with the next line.
    if (d != nullptr && d->prescan) return RC_OK;
  }
  if (rules.normalise) return setLine(opt, p, number);
  return optSetOptionByName(opt, p.value.c_str(), p.name.c_str(), number, 1,
                            opt->recordSource);
}

// The three phases of a system options file over any line source.
int processStanzas(optStruct* opt, LineSource* src, const StanzaRules& rules,
                   bool* stanzaFound) {
  optErrObj* err = opt->errObj;
  std::string line;
  int number = 0;
  // Set before the first option, and still in force on return; the caller moves the block on to
  // its next source.
  opt->currentSource = OPT_CUR_SYSTEM_FILE;
  *stanzaFound = false;

  // Global part.
  bool sawStanza = false;
  // Without a SERVERNAME line the whole source is read here, and the answer is then
  // RC_OPT_SERVER_NOT_FOUND.
  while (src->next(&line)) {
    ++number;
    ParsedLine p = parseLine(line);
    if (p.comment) continue;
    recordLine(opt, err, number, line, p.name);
    int id = optLookupName(opt, p.name.c_str());
    if (!knownName(id)) return RC_OPT_INVALID;
    if (id == OPT_ID_SERVERNAME) {
      std::string first;
      if (!stanzaName(p.value, &first)) return RC_OPT_INVALID;
      // The defaults are filled in here because the global options are known by now and the search
      // below reads SERVERNAME. With DEFAULTSERVER B and the stanzas A and B, the search passes
      // over A and takes B.
      if (opt->v.servername[0] == 0 && opt->v.defaultserver[0] != 0)
        optStoreFixed(opt->v.servername, kServerNameChars,
                      opt->v.defaultserver);
      // MIGRATESERVER falls back to DEFAULTSERVER first and to the name of the first stanza only
      // when that is empty too.
      if (opt->v.migrateserver[0] == 0) {
        if (opt->v.defaultserver[0] != 0) {
          optStoreFixed(opt->v.migrateserver, kServerNameChars,
                        opt->v.defaultserver);
        } else if (!storeServerName(opt->v.migrateserver, kServerNameChars,
                                    first)) {
          return RC_OPT_INVALID;
        }
      }
      sawStanza = true;
      break;
    }
    if (!isGlobalId(id)) return RC_OPT_BEFORE_STANZA;
    // Any failure of the setter becomes RC_OPT_INVALID in this part, while lines inside the stanza
    // return their own code.
    if (setLine(opt, p, number) != RC_OK) return RC_OPT_INVALID;
  }
  if (sawStanza) {
    // The first SERVERNAME line is already consumed and may be the wanted one. The number restarts
    // with it so that reported lines still match the file.
    src->rewind();
    number = 0;
  }

  // Stanza search.
  std::string wanted = mbOf(opt->v.servername);
  bool chosen = false;
  while (sawStanza && !chosen && src->next(&line)) {
    ++number;
    ParsedLine p = parseLine(line);
    if (p.comment) continue;
    // Other stanzas are passed over without checking their options, so an unknown name there does
    // not stop the read.
    if (optLookupName(opt, p.name.c_str()) != OPT_ID_SERVERNAME) continue;
    recordLine(opt, err, number, line, p.name);
    std::string name;
    if (!stanzaName(p.value, &name)) return RC_OPT_INVALID;
    // An exact comparison against an upper-cased name, so SERVERNAME is expected in upper case.
    // When it is empty, the first stanza is taken and its name stored.
    if (!wanted.empty() && name != wanted) continue;
    if (wanted.empty() &&
        !storeServerName(opt->v.servername, kServerNameChars, name))
      return RC_OPT_INVALID;
    chosen = true;
  }
  if (!chosen) {
    // For this error the option-name field carries the server that was looked for.
    if (err != nullptr)
      optStoreFixed(err->optionName, OPT_ERR_NAME_CHARS, opt->v.servername);
    return RC_OPT_SERVER_NOT_FOUND;
  }
  *stanzaFound = true;

  // The chosen stanza.
  while (src->next(&line)) {
    ++number;
    ParsedLine p = parseLine(line);
    if (p.comment) continue;
    recordLine(opt, err, number, line, p.name);
    int id = optLookupName(opt, p.name.c_str());
    // The next SERVERNAME line ends the stanza, so later ones are never applied.
    if (id == OPT_ID_SERVERNAME) break;
    int rc = applyLine(opt, p, number, rules, true);
    if (rc != RC_OK) return rc;
  }
  return RC_OK;
}

void setSourceTag(optStruct* opt, uint32_t tag) {
  if (opt->v.inclexcl != nullptr) mxSetIESourceTag(opt->v.inclexcl, tag);
}

bool domainClass(const optStruct* opt) {
  return (opt->clientClass & (ctClassCLBackup | ctClassGUIBackup |
                              ctClassDIWebClien | ctClassDIJavaGUI)) != 0;
}

// Opens the options file for a read; 406 with the name in the error object
// when it cannot be opened.
FILE* openForRead(optStruct* opt, optErrObj* err, char* path) {
  FILE* f = optOpenUserOptionFile(opt, path, "r");
  // Copied after the open because the open fills in an empty path with the name it used.
  copyWide(err->fileName, OPT_ERR_FILE_CHARS, path);
  return f;
}

// Every line of the options file set in turn; the first failing rc ends
// the read.
int readFileLines(optStruct* opt, optErrObj* err, char* path,
                  const StanzaRules& rules) {
  FILE* f = openForRead(opt, err, path);
  if (f == nullptr) return RC_OPT_FILE_NOT_FOUND;
  // The file is closed by this object on every way out, including a failing line.
  FileLines lines(f);
  std::string line;
  int number = 0;
  while (lines.next(&line)) {
    ++number;
    ParsedLine p = parseLine(line);
    if (p.comment) continue;
    recordLine(opt, err, number, line, p.name);
    int rc = applyLine(opt, p, number, rules, false);
    if (rc != RC_OK) return rc;
  }
  return RC_OK;
}

}  // namespace

void optErrFreeBuffer(void* buffer) {
  if (buffer != nullptr) MEM_FREE(buffer);
}

void optErrClear(optErrObj* err) {
  if (err == nullptr) return;
  // This wipes the function pointers too, so they are set again below. A sticky code is also
  // cleared, which optErrSetRc would have kept.
  std::memset(err, 0, sizeof *err);
  err->freeBuffer = optErrFreeBuffer;
  err->clear = optErrClear;
  err->destroy = delete_OptErrObj;
}

// Null when memory fails. Release the object with delete_OptErrObj or through its destroy pointer.
optErrObj* new_OptErrObj() {
  optErrObj* err = static_cast<optErrObj*>(MEM_ALLOC(sizeof(optErrObj)));
  if (err != nullptr) optErrClear(err);
  return err;
}

void delete_OptErrObj(optErrObj* err) {
  if (err != nullptr) MEM_FREE(err);
}

bool optNameIsSecret(const optStruct* opt, const char* name) {
  if (name == nullptr) return false;
  if (opt != nullptr) {
    int id = optLookupName(opt, name);
    const optDescriptor* d =
        id > 0 && id < OPT_ID_END ? optGetDescriptor(opt, id) : nullptr;
    return d != nullptr && d->secret != 0;
  }
  int id = optLookupNameAnyKind(name);
  if (id <= 0 || id >= OPT_ID_END) return false;
  // Without a block the static table is searched by id; the row with OPT_ID_END closes it.
  for (const optDescriptor* d = optDescrTable; d->id != OPT_ID_END; ++d)
    if (d->id == id) return d->secret != 0;
  return false;
}

// The error object keeps the line as read, except that a secret option's
// value never stays there in clear.
void optErrSetLine(optStruct* opt, optErrObj* err, int number,
                   const std::string& line, const std::string& name) {
  // Callers pass the block's error object without a test, so null simply records nothing.
  if (err == nullptr) return;
  err->lineNumber = number;
  copyWide(err->line, OPT_ERR_LINE_CHARS,
           optNameIsSecret(opt, name.c_str()) ? name + " ********" : line);
  copyWide(err->optionName, OPT_ERR_NAME_CHARS, name);
}

void optErrSetRc(optErrObj* err, int rc) {
  if (err != nullptr && err->rc != RC_OPT_STICKY) err->rc = rc;
}

bool optIsGlobalSysOption(const char* name) {
  int id = optLookupNameAnyKind(name);
  return isGlobalId(id);
}

// Outer blanks go and inner runs become one space, but from the first double quote on everything
// is copied as it stands: a  b "c  d"  e becomes a b "c  d"  e. Single quotes have no effect.
void optNormaliseFileValue(char* value) {
  if (value == nullptr) return;
  size_t n = std::strlen(value);
  size_t b = 0;
  while (b < n && optIsBlank(value[b])) ++b;
  while (n > b && optIsBlank(value[n - 1])) --n;
  size_t out = 0;
  bool quoted = false;
  // The write position never passes the read position, which makes the change in place possible.
  for (size_t i = b; i < n; ++i) {
    char c = value[i];
    if (c == '"') quoted = true;
    if (!quoted && optIsBlank(c)) {
      if (out > 0 && value[out - 1] == ' ') continue;
      c = ' ';
    }
    value[out++] = c;
  }
  value[out] = '\0';
}

// The first name found wins: the caller's path, then for an API client the block's recorded path
// and its own variable, for other clients their configuration variable. Failing these, the default
// file name is used, in the directory variable's place for clients other than the API, otherwise
// in the current directory.
FILE* optOpenUserOptionFile(optStruct* opt, char* path, const char* mode) {
  std::string name;
  if (path != nullptr && path[0] != '\0') {
    name = path;
  } else if (opt->clientType == ctCLAPI) {
    if (opt->optionsFilePath[0] != 0)
      name = mbOf(opt->optionsFilePath);
    else if (isSet(qsEnvQeliConfig))
      name = qsEnvQeliConfig;
  } else if (isSet(qsEnvQelConfig)) {
    name = qsEnvQelConfig;
  }
  if (!name.empty()) {
    TRACE(TR_CONFIG,
          "optOpenUserOptionFile(): Opening user options file '%s' .\n",
          name.c_str());
  } else if (opt->clientType != ctCLAPI && isSet(qsEnvQelDir)) {
    name = joinDir(qsEnvQelDir, OPT_USER_FILE_NAME);
  } else {
    name = OPT_USER_FILE_NAME;
  }
  // Reported before the open, so the caller can name the file when it fails.
  reportPath(path, name);
  return openNamed(opt, name, mode);
}

std::string optSysOptionFilePath(const optStruct* opt) {
  return joinDir(mbOf(opt->optionsDir), OPT_SYSTEM_FILE_NAME);
}

// A path from the caller is opened without a trace message on failure. Unlike the user file,
// neither way changes the options-file path recorded in the block.
FILE* optOpenSysOptionFile(optStruct* opt, char* path, const char* mode) {
  if (path != nullptr && path[0] != '\0')
    return openFile(host::toUtf16(path), mode);
  std::string name = optSysOptionFilePath(opt);
  reportPath(path, name);
  FILE* f = openFile(host::toUtf16(name), mode);
  if (f == nullptr) trNlPrintf(__FILE__, __LINE__, MSG_OPT_FILE_NOT_OPENED,
                               name.c_str());
  return f;
}

int optReadOptionsFile(optStruct* opt, optErrObj* err, char* path,
                       int skipPrescanOptions) {
  if (err == nullptr || path == nullptr) return RC_INVALID_PARM;
  optResetValues(opt, 0);
  ErrObjScope scope(opt, err);
  if (opt->v.inclexcl != nullptr)
    mxSetMatchChars(22, &opt->v.inclexcl->matchChars);

  // Nothing is rolled back on failure: options from lines before the failing one stay set.
  int rc = readFileLines(opt, err, path, {skipPrescanOptions != 0, true});
  if (rc != RC_OK) return rc;
  if (!domainClass(opt)) return RC_OK;

  optListNode* last = opt->v.domain;
  while (last != nullptr && last->next != nullptr) last = last->next;
  // The marker is the last entry the file gave, so later insertions follow the file's entries.
  // With an empty list it is null and they go to the head.
  opt->domainMarker = last;
  // A DOMAIN.IMAGE list given by the user is left alone.
  if (opt->v.clientview == 1 && opt->v.domain_image == nullptr) {
    int rc = optAddLocalFileSpaces(opt, 1);
    if (rc != RC_OK) return rc;
  }
  // Done after the whole file, so an exclusion works even when its line stands before the DOMAIN
  // line it affects.
  optRemoveDomainExclusions(opt, opt->domainExclusions, &opt->v.domain);
  return RC_OK;
}

// Neither resets the block nor cleans values nor completes the domain lists; prescan options are
// set like the others.
int optReadOptionsFilePlain(optStruct* opt, optErrObj* err, char* path) {
  if (err == nullptr || path == nullptr) return RC_INVALID_PARM;
  ErrObjScope scope(opt, err);
  return readFileLines(opt, err, path, {false, false});
}

int optReadSystemOptionsFile(optStruct* opt, optErrObj* err, char* path,
                             int skipPrescanOptions) {
  if (err == nullptr || path == nullptr) return RC_INVALID_PARM;
  ErrObjScope scope(opt, err);
  FILE* f = optOpenSysOptionFile(opt, path, "r");
  if (f == nullptr) {
    copyWide(err->fileName, OPT_ERR_FILE_CHARS, path);
    return RC_OPT_FILE_NOT_FOUND;
  }
  copyWide(err->fileName, OPT_ERR_FILE_CHARS, path);
  FileLines lines(f);
  bool found = false;
  int rc = processStanzas(opt, &lines, {skipPrescanOptions != 0, true},
                          &found);
  if (rc != RC_OK) return rc;
  // The default domain is considered only once the stanza has been read, since it may bring its
  // own DOMAIN.
  if ((opt->clientClass & 0x325) != 0 && opt->v.domain == nullptr)
    opt->defaultDomain = 1;
  // Reached only on success; options set from now on count as coming from the user file.
  opt->currentSource = OPT_CUR_USER_FILE;
  return RC_OK;
}

int optProcessLineList(optStruct* opt, optLineNode* lines,
                       optLineNode* cursor, int* count, int recordWhileFile,
                       int stanzaMode) {
  setSourceTag(opt, 0);
  // A nonzero recordWhileFile keeps the source the block already has, but stanza mode sets the
  // system file in either case.
  if (!recordWhileFile) opt->currentSource = OPT_CUR_OPTIONS_FILE;
  // A cursor takes precedence over the start of the list, and both line numbers and the count then
  // begin at the cursor.
  ListLines src(cursor != nullptr ? cursor : lines);
  int rc = RC_OK;
  if (stanzaMode) {
    bool found = false;
    rc = processStanzas(opt, &src, {false, false}, &found);
  } else {
    std::string line;
    int number = 0;
    while (rc == RC_OK && src.next(&line)) {
      ++number;
      ParsedLine p = parseLine(line);
      if (p.comment) continue;
      recordLine(opt, opt->errObj, number, line, p.name);
      // Every blank becomes one space, inside quotes as well.
      std::string value;
      // Quotes protect nothing here, unlike in optNormaliseFileValue: "c  d" in quotes loses one
      // of its two spaces.
      for (char c : p.value) {
        if (optIsBlank(c)) {
          if (!value.empty() && value.back() == ' ') continue;
          c = ' ';
        }
        value += c;
      }
      // A value made only of blanks becomes empty.
      size_t b = value.find_first_not_of(' ');
      value = b == std::string::npos ? "" : value.substr(b);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      rc = optSetOptionByName(opt, value.c_str(), p.name.c_str(), number, 1,
                              opt->recordSource);
    }
  }
  // Filled in on failure too; comment lines and the failing line are included.
  if (count != nullptr) *count = src.taken();
  return rc;
}
