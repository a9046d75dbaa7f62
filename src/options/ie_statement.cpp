// Include-exclude statement processing and the INCLEXCL file reader.
#include "options/ie_statement.h"

#include <cstdio>
#include <cstring>

#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/string/mb_convert.h"
#include "common/string/str_funcs.h"
#include "common/string/str_limits.h"
#include "common/string/text_file.h"
#include "common/string/text_parse.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "options/ie_list.h"
#include "options/ie_opt_values.h"
#include "options/opt_block.h"
#include "options/opt_file.h"
#include "options/opt_set.h"
#include "options/opt_struct.h"
#include "options/opt_value.h"
#include "platform/gui_hooks.h"

namespace {

// Turns include-exclude statements into entries of the option block's ieListSet, keeps the text of
// statements for later display, and reads whole files of such statements. The UTF-8 and the wide
// callback both end in one StatementRun, which tokenizes, checks, adds the entry and records the
// text. An INCLEXCL file is first listed in the set, then read line by line, each statement going
// back through optSetOptionByName. The set's sourceTag ties this together: it must be set before a
// file is read and restored afterwards, because new entries are stamped with it and
// mxGetIESourceName later turns it back into a name.
constexpr size_t kTok = qstr::kMaxTokenChars + 1;

// Appends text to the raw statement text, cut at its capacity.
void rawAppend(char* raw, const char* text) {
  // Needs a terminated raw with at most IE_RAW_TEXT_BYTES - 1 bytes in use. Text that does not fit
  // is cut without an error, so an overlong statement is still processed and only its recorded
  // text is shortened.
  size_t used = std::strlen(raw);
  size_t n = std::strlen(text);
  if (used + n >= IE_RAW_TEXT_BYTES) n = IE_RAW_TEXT_BYTES - 1 - used;
  std::memcpy(raw + used, text, n);
  raw[used + n] = '\0';
}

bool endsWith(const char* s, const char* tail) {
  size_t n = std::strlen(s), m = std::strlen(tail);
  return n >= m && std::memcmp(s + n - m, tail, m) == 0;
}

// Maps the tokenizer's codes to option codes: an unbalanced quote keeps a code of its own, any
// other failure becomes RC_OPT_INVALID.
int tokenRc(int rc, const char* who) {
  if (rc == RC_OK) return RC_OK;
  if (rc == RC_UNBALANCED_QUOTE) {
    TRACE(TR_INCLEXCL, "%s(): exiting with RC_OPT_UNMATCHED_QUOTE\n", who);
    return RC_OPT_UNMATCHED_QUOTE;
  }
  return RC_OPT_INVALID;
}

// Characters of UTF-8 text counted as UTF-16 units.
size_t wideLength(const char* s) {
  // A call without a buffer only measures. Text that cannot be converted yields the largest
  // size_t, so the caller's comparison with IE_PATTERN_MAX refuses it as too long.
  long n = qstr::MbToWide(nullptr, s, 0);
  return n < 0 ? static_cast<size_t>(-1) : static_cast<size_t>(n);
}

// Joins a and the optional b with nothing between them, so a separator has to be part of a. The
// node goes to the head, which leaves stmtTextList with the newest statement first. Node and text
// are allocated before the list is touched, so a failure changes nothing.
int pushStatementText(ieListSet* set, const char* a, const char* b) {
  size_t na = std::strlen(a), nb = b != nullptr ? std::strlen(b) : 0;
  ieStmtText* node = static_cast<ieStmtText*>(MEM_CALLOC(1, sizeof(ieStmtText)));
  char* text = node != nullptr ? static_cast<char*>(MEM_ALLOC(na + nb + 1)) : nullptr;
  if (text == nullptr) {
    IE_FREE(node);
    return RC_NO_MEMORY;
  }
  std::memcpy(text, a, na);
  if (nb != 0) std::memcpy(text + na, b, nb);
  text[na + nb] = '\0';
  node->text = text;
  node->next = set->stmtTextList;
  set->stmtTextList = node;
  return RC_OK;
}

// Drops the head of list when it is `added`: a statement refused after its
// entry was made leaves nothing behind.
void dropAdded(InclExclEntry** list, InclExclEntry* added) {
  // Only the head can be unlinked here. A null `added` means the statement failed before it had an
  // entry, and the head then belongs to an earlier statement and must stay.
  if (added == nullptr || *list != added) return;
  *list = added->next;
  mxFreeIEEntry(added);
}

// INCLUDE.SIZE needs a class and a size.
int verifyHead(const InclExclEntry* e, const char* raw) {
  // Only the size kind of include is checked; other entries pass. The check runs after the whole
  // statement is parsed, since the class and the size come from different tokens.
  if (e == nullptr || e->modeIE != IE_INCLUDE || e->funcIE != FUNC_IE_SIZE) return RC_OK;
  int rc = RC_OK;
  if (e->mcName == nullptr || e->mcName[0] == 0) {
    TRACE(TR_INCLEXCL, "%s(): No management class specified for INCLUDE.SIZE\n",
          "mxVerifyFileInclExclEntry");
    rc = RC_OPT_INVALID;
  } else if (e->size == 0) {
    TRACE(TR_INCLEXCL, "%s(): No size specified for INCLUDE.SIZE\n", "mxVerifyFileInclExclEntry");
    rc = RC_OPT_INVALID;
  }
  if (rc != RC_OK) TRACE(TR_INCLEXCL, "%s(): '%s' is not a valid entry\n", "mxIECallBack", raw);
  return rc;
}

// The work of both callbacks on a UTF-8 statement; wide selects the rules of
// the wide form.
class StatementRun {
 public:
  // The option descriptor carries the statement's meaning in its limits: minLow is the include or
  // exclude mode, maxLow the kind of object. An object serves one statement; its work buffers live
  // in a pool that the destructor releases on each return path.
  StatementRun(optStruct* opt, const char* name, int line, const optDescriptor* descr,
               uint8_t sourceByte, bool wide)
      : opt_(opt), set_(opt->v.inclexcl), keyword_(name), line_(line), id_(descr->id),
        mode_(static_cast<uint16_t>(descr->minLow)), kind_(static_cast<uint8_t>(descr->maxLow)),
        sourceByte_(sourceByte), wide_(wide), who_(wide ? "mxIECallBackW" : "mxIECallBack") {}
  ~StatementRun() {
    if (pool_ > 0) MP_DESTROY(pool_);
  }

  // value: the statement after the option name; presetPattern, when set,
  // the pattern already taken from it (the wide form tokenizes wide text).
  int run(char* value, int recordFlag, const char* presetPattern) {
    if (!wide_ && set_->sourceTag != IE_SRC_SYSTEM && set_->sourceTag != IE_SRC_GENERATED &&
        sourceByte_ == OPT_SRC_APPL) {
      size_t n = std::strlen(value);
      if (n >= 2 && (value[0] == '"' || value[0] == '\'') && value[n - 1] == value[0]) {
        value[n - 1] = '\0';
        ++value;
      }
    }
    InclExclEntry** list = kind_ == FUNC_IE_SIZE ? &set_->sizeList : &set_->fileInExList;
    set_->currentList = list;

    pool_ = MP_CREATE(0);
    if (pool_ <= 0) {
      TRACE(TR_INCLEXCL, "%s(): mpCreate failed, exiting\n", who_);
      return RC_NO_MEMORY;
    }
    raw_ = static_cast<char*>(mpAlloc(pool_, IE_RAW_TEXT_BYTES));
    // A preset pattern is UTF-8 made from wide text and may need more bytes than a token has
    // characters, so the buffer is sized from its real length.
    const size_t patternCap =
        presetPattern != nullptr ? std::strlen(presetPattern) + 1 + kTok : kTok;
    // The 8 spare bytes take the four characters addEntry may append: a pattern that fills kTok
    // bytes with its terminator grows to kTok + 4.
    pattern_ = static_cast<char*>(mpAlloc(pool_, static_cast<int32_t>(patternCap + 8)));
    token_ = static_cast<char*>(mpAlloc(pool_, kTok));
    if (raw_ == nullptr || pattern_ == nullptr || token_ == nullptr) {
      TRACE(TR_INCLEXCL, "%s(): mpAlloc failed, exiting\n", who_);
      return RC_NO_MEMORY;
    }
    raw_[0] = '\0';
    rawAppend(raw_, keyword_);

    const char* cursor = value;
    int rc = RC_OK;
    if (presetPattern != nullptr) {
      // With a preset pattern, value already starts behind it, so the cursor stands at the class
      // or the first option pair.
      std::memcpy(pattern_, presetPattern, std::strlen(presetPattern) + 1);
    } else {
      rc = tokenRc(qsGetQuotedToken(&cursor, pattern_), who_);
      if (rc != RC_OK) return rc;
    }
    if (pattern_[0] == '\0') return RC_OPT_INVALID;
    const bool fsOrImage = id_ == OPT_ID_INCLUDE_FS || id_ == OPT_ID_EXCLUDE_FS ||
                           id_ == OPT_ID_INCLUDE_IMAGE || id_ == OPT_ID_EXCLUDE_IMAGE;
    // A "name=value" token in this place means that the file space was left out and the pair was
    // read as the pattern. As a result the UTF-8 form also refuses file space names that contain
    // "=".
    if (!wide_ && fsOrImage && std::strchr(pattern_, '=') != nullptr) return RC_OPT_INVALID;
    const bool systemKind = kind_ == FUNC_IE_SYSTEMOBJECT || kind_ == FUNC_IE_SYSTEMSTATE ||
                            kind_ == FUNC_IE_SYSTEMSERVICE;
    // A pattern with a double quote inside is recorded in single quotes, as the inner quote would
    // otherwise end the recorded text early: a"b is kept as 'a"b'.
    const char* quote = (!wide_ && std::strchr(pattern_, '"') != nullptr) ? "'" : "\"";
    rawAppend(raw_, " ");
    if (!systemKind) rawAppend(raw_, quote);
    rawAppend(raw_, pattern_);
    // The limit counts characters in the wide form but bytes in the UTF-8 form, so the same
    // non-ASCII pattern can pass one and fail the other.
    if (wide_ ? wideLength(pattern_) > IE_PATTERN_MAX : std::strlen(pattern_) > IE_PATTERN_MAX)
      return RC_OPT_INVALID;
    // Check-only mode ends here, before the lists change. The pattern has been verified by now,
    // but a class or option pairs behind it have not been looked at.
    if (recordFlag == 0) return RC_OK;
    if (!systemKind) {
      rawAppend(raw_, quote);
      rawAppend(raw_, " ");
    }

    if (id_ == OPT_ID_EXCLUDE_DIR) {
      rc = mxAddDirExclEntry(pattern_, opt_, 1);
      if (rc != RC_OK) return rc;
      // The new directory entry is taken to be the head of dirExList, so it must be stamped before
      // anything else is added there.
      set_->dirExList->sourceIndex = set_->sourceTag;
      set_->dirExList->sourceByte = sourceByte_;
    } else if (id_ != OPT_ID_EXCLUDE_FS) {
      // EXCLUDE.FS does not reach this call: it creates no entry here and only its text is
      // recorded.
      rc = addEntry(cursor, list);
      if (rc != RC_OK) {
        dropAdded(list, added_);
        return rc;
      }
      rc = verifyHead(*list, raw_);
      if (rc != RC_OK) {
        dropAdded(list, added_);
        return rc;
      }
    }
    return recordText();
  }

 private:
  // Adds the entry first and fills it from the remaining tokens afterwards. A failure after added_
  // is set leaves a half-filled entry in the list, which run() removes.
  int addEntry(const char* cursor, InclExclEntry** list) {
    if (kind_ == FUNC_IE_IMAGE || (kind_ == FUNC_IE_FS && mode_ == IE_INCLUDE)) {
      // Everything below the file space, in the delimiter of the pattern's
      // own form: a Linux path's "\" would be a character of its last name.
      const char* everything = pattern_[0] == '/' && pattern_[1] != '/' ? "/*/*" : "\\*\\*";
      if (!endsWith(pattern_, everything)) std::strcat(pattern_, everything);
    }
    int rc = AddIncludeExcludeEntry(opt_, 1, pattern_, mode_, kind_, sourceByte_, 0, 0, 0);
    // added_ is still null on this return, so the caller's cleanup leaves the list alone.
    if (rc != RC_OK) return rc;
    // System objects go to fileInExList whatever the current list; either
    // way the new entry is the head of `list`.
    added_ = *list;
    if (mode_ == IE_EXCLUDE && kind_ == FUNC_IE_RESTORE) set_->restoreExclude = 1;
    added_->sourceIndex = set_->sourceTag;
    added_->sourceByte = sourceByte_;
    opt_->inclExclFlag = 1;

    bool pendingPair = false;
    if (mode_ == IE_INCLUDE) {
      rc = tokenRc(qsGetQuotedToken(&cursor, token_), who_);
      if (rc != RC_OK) return rc;
      if (token_[0] != '\0' && std::strchr(token_, '=') == nullptr) {
        // In the UTF-8 form a file space include takes option pairs only, so a bare word is
        // refused here, and a statement without pairs is refused further down.
        if (!wide_ && kind_ == FUNC_IE_FS) return RC_OPT_INVALID;
        rawAppend(raw_, token_);
        rc = setClass(token_);
        if (rc != RC_OK) return rc;
      } else if (token_[0] != '\0') {
        pendingPair = true;
      }
    }
    TRACE(TR_INCLEXCL, "%s(): MODE_IE = %d, FUNC_IE = %d\n", who_, mode_, kind_);

    if (mxOptionValuesAllowed(mode_, kind_)) {
      const char* rest = cursor;
      while (*rest == ' ' || *rest == '\t') ++rest;
      if (pendingPair || *rest != '\0') {
        TRACE(TR_INCLEXCL, "%s(): Option=Value allowed for this statement.\n", who_);
        if (pendingPair) {
          // The cursor has already moved past the held-back pair, so mxParseOptionValues would not
          // see it. It is applied first, which keeps the pairs in the order they were written.
          rc = processPair(token_);
          if (rc != RC_OK) return rc;
        }
        rc = mxParseOptionValues(opt_, &cursor, added_, raw_, IE_RAW_TEXT_BYTES);
        TRACE(TR_INCLEXCL, "%s(): call to mxParseOptionValues() returned %d.\n", who_, rc);
        if (rc != RC_OK) return rc;
        TRACE(TR_INCLEXCL, "%s(): STMT: %s\n", who_, raw_);
        TraceIEOptValue(TR_INCLEXCL, added_);
      } else {
        TRACE(TR_INCLEXCL, "%s(): Option=Value allowed; none were found.\n", who_);
        if (!wide_ && kind_ == FUNC_IE_FS) return RC_OPT_INVALID;
      }
    } else if (pendingPair) {
      // A pair on a kind without options is traced and dropped, and the statement still succeeds.
      TRACE(TR_INCLEXCL, "%s(): Found Option=Value; not supported; ignored.\n", who_);
    }
    return RC_OK;
  }

  int setClass(const char* token) {
    int rc = RC_OK;
    qsChar* mc = optDupWide(token, &rc);
    if (mc == nullptr) return rc;
    StrUpr(mc);
    IE_FREE(added_->mcName);
    added_->mcName = mc;
    added_->sourceLine = static_cast<uint16_t>(line_);
    return RC_OK;
  }

  int processPair(const char* token) {
    char* name = static_cast<char*>(mpAlloc(pool_, kTok));
    char* value = static_cast<char*>(mpAlloc(pool_, kTok));
    if (name == nullptr || value == nullptr) return RC_NO_MEMORY;
    int rc = mxSplitOptionValue(token, name, kTok, value, kTok, raw_, IE_RAW_TEXT_BYTES);
    if (rc != RC_OK) return rc;
    return mxProcessOptionValue(opt_, name, value, added_);
  }

  // Statements of the options file are kept word for word. For an include-exclude file, a single
  // INCLEXCL line naming it stands for all its statements; it is written at the first one
  // recorded, and ieFileTextOnce suppresses the rest. Other sources leave no text.
  int recordText() {
    const uint32_t tag = set_->sourceTag;
    if (tag == IE_SRC_OPTFILE) return pushStatementText(set_, raw_, nullptr);
    if (tag < IE_SRC_IEFILE || set_->ieFileTextOnce) return RC_OK;
    int rc = pushStatementText(set_, "INCLEXCL ", mxGetIESourceName(set_, tag));
    if (rc == RC_OK) set_->ieFileTextOnce = 1;
    return rc;
  }

  optStruct* opt_;
  ieListSet* set_;
  const char* keyword_;
  int line_;
  int id_;
  uint16_t mode_;
  uint8_t kind_;
  uint8_t sourceByte_;
  bool wide_;
  const char* who_;
  int pool_ = 0;
  char* raw_ = nullptr;
  char* pattern_ = nullptr;
  char* token_ = nullptr;
  // Points into the list, which owns the entry; set once the entry exists.
  InclExclEntry* added_ = nullptr;
};

// Common entry of both forms. A missing statement text is an invalid option, whereas a block
// without a list set is reported as out of memory.
int runStatement(optStruct* opt, char* value, const char* name, int line,
                 const optDescriptor* descr, int recordFlag, uint8_t sourceByte, bool wide,
                 const char* presetPattern) {
  if (opt == nullptr || descr == nullptr) return RC_INVALID_PARM;
  if (opt->v.inclexcl == nullptr) return RC_NO_MEMORY;
  if (value == nullptr) return RC_OPT_INVALID;
  StatementRun run(opt, name != nullptr ? name : "", line, descr, sourceByte, wide);
  return run.run(value, recordFlag, presetPattern);
}

}  // namespace

OPT_HANDLER(mxIECallBack) {
  return runStatement(opt, value, name, line, descr, recordFlag, sourceByte, false, nullptr);
}

// A new UTF-8 copy of wide text; null with *rc 400 or 102.
static char* dupMb(const qsChar* text, int* rc) {
  // The first call only measures, so the buffer fits exactly. The caller frees the copy.
  long n = qstr::WideToMb(nullptr, text, 0);
  if (n < 0) {
    *rc = RC_OPT_INVALID;
    return nullptr;
  }
  char* mb = static_cast<char*>(MEM_ALLOC(static_cast<size_t>(n) + 1));
  if (mb == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  qstr::WideToMb(mb, text, static_cast<size_t>(n) + 1);
  mb[n] = '\0';
  return mb;
}

// Splits the wide statement into pattern and rest, converts each to UTF-8 and hands them on
// separately. The first failure leaves rc set, which skips the later steps but not the release of
// the buffers.
int mxIECallBackW(optStruct* opt, const qsChar* value, const char* name, int line,
                  const optDescriptor* descr, int recordFlag, uint8_t sourceByte) {
  if (value == nullptr) return RC_OPT_INVALID;
  // The pattern is taken from the wide text, so its limit counts characters.
  qsChar* token = static_cast<qsChar*>(MEM_ALLOC(kTok * sizeof(qsChar)));
  if (token == nullptr) return RC_NO_MEMORY;
  const qsChar* cursor = value;
  int rc = tokenRc(qsGetQuotedTokenW(&cursor, token), "mxIECallBackW");
  char* pattern = rc == RC_OK ? dupMb(token, &rc) : nullptr;
  char* rest = rc == RC_OK ? dupMb(cursor, &rc) : nullptr;
  if (rc == RC_OK)
    rc = runStatement(opt, rest, name, line, descr, recordFlag, sourceByte, true, pattern);
  IE_FREE(rest);
  IE_FREE(pattern);
  IE_FREE(token);
  return rc;
}

// Takes the value of an INCLEXCL option, lists the file name in the set and reads the file at
// once. Leading blanks are dropped, and a value with nothing else in it is refused.
OPT_HANDLER(mxInclExclFileCallBack) {
  (void)name, (void)line, (void)descr, (void)sourceByte;
  if (opt == nullptr || opt->v.inclexcl == nullptr) return RC_INVALID_PARM;
  ieListSet* set = opt->v.inclexcl;
  if (value == nullptr) return RC_INVALID_PARM;
  while (*value == ' ' || *value == '\t') ++value;
  if (*value == '\0') return RC_INVALID_PARM;

  size_t n = std::strlen(value);
  // Room for the value, two quotes and the terminator. An unquoted name is wrapped in quotes so
  // that blanks do not split it: my list.txt is read as one token.
  char* quoted = static_cast<char*>(MEM_ALLOC(n + 3));
  char* file = static_cast<char*>(MEM_ALLOC(kTok));
  int rc = RC_OK;
  if (quoted == nullptr || file == nullptr) {
    rc = RC_NO_MEMORY;
  } else {
    if (value[0] == '"' || value[0] == '\'') {
      std::memcpy(quoted, value, n + 1);
    } else {
      quoted[0] = '"';
      std::memcpy(quoted + 1, value, n);
      quoted[n + 1] = '"';
      quoted[n + 2] = '\0';
    }
    const char* cursor = quoted;
    rc = qsGetQuotedToken(&cursor, file) == RC_OK && file[0] != '\0' ? RC_OK
                                                                      : RC_OPT_UNMATCHED_QUOTE;
  }
  // In check-only mode the name has been parsed, but the file is neither listed nor opened.
  if (rc != RC_OK || recordFlag == 0) {
    IE_FREE(quoted);
    IE_FREE(file);
    return rc;
  }

  // The list keeps each name in double quotes.
  std::snprintf(quoted, n + 3, "\"%s\"", file);
  // A file already listed is not read again, and the repeat counts as success. As the name is
  // listed before reading starts, this also stops a file that names itself. The comparison is
  // exact, so two spellings of one path are two files.
  for (const ieFileName* f = set->fileNames; f != nullptr; f = f->next) {
    if (std::strcmp(f->name, quoted) == 0) {
      IE_FREE(quoted);
      IE_FREE(file);
      return RC_OK;
    }
  }
  ieFileName* node = static_cast<ieFileName*>(MEM_CALLOC(1, sizeof(ieFileName)));
  if (node == nullptr) {
    IE_FREE(quoted);
    IE_FREE(file);
    return RC_NO_MEMORY;
  }
  node->name = quoted;
  // New names go to the end because a file's position in this list is encoded in its tag;
  // inserting or removing one elsewhere would give existing entries the wrong source name. The
  // node takes over the quoted buffer.
  ieFileName** tail = &set->fileNames;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
  ++set->fileNameCount;

  const uint32_t savedTag = set->sourceTag;
  // The first file gets tag 4, the second 5. mxGetIESourceName subtracts IE_SRC_IEFILE and counts
  // that many nodes from the head, so the 3 here has to stay one below that constant.
  set->sourceTag = set->fileNameCount + 3;
  set->ieFileTextOnce = 0;
  rc = mxReadInclExclFile(opt, file);
  // Restored on failure too, so that later statements of the surrounding source are stamped with
  // their own tag again.
  set->sourceTag = savedTag;
  IE_FREE(file);
  return rc;
}

namespace {

// Names the include-exclude file at fault in the block's error record, with
// the failing line when there is one. A block without a record: nothing.
void recordIeFileError(optStruct* opt, const char* file, int number, const char* line,
                       const char* name) {
  optErrObj* err = opt->errObj;
  if (err == nullptr) return;
  // Without a line the failing line already in the record is kept and only the file name is
  // replaced.
  if (line != nullptr) optErrSetLine(opt, err, number, line, name);
  if (optStoreFixedMb(err->fileName, OPT_ERR_FILE_CHARS, file, OPT_ERR_FILE_CHARS - 1) != RC_OK)
    err->fileName[0] = 0;
}

}  // namespace

// Reads one statement per line and sets each as an option by its name, stopping at the first
// error. Statements before the failing line stay in force.
int mxReadInclExclFile(optStruct* opt, const char* path) {
  if (opt == nullptr || path == nullptr) return RC_INVALID_PARM;
  size_t n = std::strlen(path);
  char* name = static_cast<char*>(MEM_ALLOC(n + 1));
  if (name == nullptr) return RC_NO_MEMORY;
  std::memcpy(name, path, n + 1);
  // The path may still carry the newline of the line it was taken from, which would make the open
  // fail.
  if (n > 0 && name[n - 1] == '\n') name[n - 1] = '\0';

  int unicode = 0, swap = 0;
  FILE* file = qsOpenTextFile(name, "r", &unicode, &swap);
  if (file == nullptr) {
    nlprintf(MSG_IE_FILE_NOT_OPENED, name);
    // The record names the missing file; the line that named it stays.
    recordIeFileError(opt, name, 0, nullptr, nullptr);
    optErrSetRc(opt->errObj, MSG_OPT_FILE_UNREADABLE);
    IE_FREE(name);
    return RC_OPT_INVALID;
  }
  // Changed only once the file is open, so the early return above has nothing to restore. From
  // here on each exit runs through the cleanup at the end.
  const uint32_t savedSource = opt->currentSource;
  opt->currentSource = 8;
  const uint8_t source =
      opt->recordSource == OPT_SRC_STANDING ? uint8_t(OPT_SRC_FILE) : opt->recordSource;

  char* line = static_cast<char*>(MEM_ALLOC(IE_FILE_LINE_BYTES + 2));
  // A UTF-16 unit of two bytes takes up to three bytes in UTF-8, hence the factor 3/2: 1,000 bytes
  // of line are 500 units and at most 1,500 bytes of text.
  char* mb = static_cast<char*>(MEM_ALLOC(IE_FILE_LINE_BYTES * 3 / 2 + 4));
  char* stmtName = static_cast<char*>(MEM_ALLOC(OPT_MAX_NAME_CHARS + 1));
  // A failed allocation keeps the loop from starting and falls through to the common cleanup.
  int rc = (line && mb && stmtName) ? RC_OK : RC_NO_MEMORY;
  int lineCount = 0;
  while (rc == RC_OK &&
         qsReadTextLine(line, IE_FILE_LINE_BYTES, file, &lineCount, unicode, swap) != nullptr) {
    const char* text = line;
    if (unicode) {
      if (qstr::WideToMb(mb, reinterpret_cast<const qsChar*>(line), IE_FILE_LINE_BYTES * 3 / 2) <
          0) {
        rc = RC_OPT_INVALID;
        recordIeFileError(opt, name, lineCount, "", "");
        break;
      }
      mb[IE_FILE_LINE_BYTES * 3 / 2] = '\0';
      text = mb;
    }
    size_t k = 0;
    while (text[k] != '\0' && text[k] != ' ' && text[k] != '\t') ++k;
    // Skips a line that is empty or begins with a blank or tab.
    if (k == 0) continue;
    // Checked before the copy, as stmtName holds just OPT_MAX_NAME_CHARS and a terminator.
    if (k > OPT_MAX_NAME_CHARS) {
      rc = RC_OPT_INVALID;
      recordIeFileError(opt, name, lineCount, text, "");
      break;
    }
    std::memcpy(stmtName, text, k);
    stmtName[k] = '\0';
    StrUprAscii(stmtName);
    const char* stmtValue = text + k;
    if (*stmtValue != '\0') ++stmtValue;
    rc = optSetOptionByName(opt, stmtValue, stmtName, lineCount, 1, source);
    psPumpGuiMessages(0);
    if (rc != RC_OK) {
      TRACE(TR_INCLEXCL, "mxReadInclExclFile(): '%s' line %d: rc %d\n", name, lineCount, rc);
      recordIeFileError(opt, name, lineCount, text, stmtName);
    }
  }
  std::fclose(file);
  IE_FREE(line);
  IE_FREE(mb);
  IE_FREE(stmtName);
  IE_FREE(name);
  opt->currentSource = savedSource;
  return rc;
}

// Like mxGetIESourceName, but takes the options file path from the given block instead of the
// global one, and returns null where no name is known. The result lies in the set's shared buffer
// and lasts until the next name is asked for.
const char* mxGetSourceName(optStruct* opt, uint32_t sourceIndex) {
  ieListSet* set = opt != nullptr ? mxGetIEListSet(opt) : nullptr;
  if (set == nullptr) return nullptr;
  if (sourceIndex == IE_SRC_OPTFILE) {
    char* out = set->sourceName;
    if (qstr::WideToMb(out, opt->optionsFilePath, IE_SOURCE_NAME_BYTES - 1) < 0) out[0] = '\0';
    out[IE_SOURCE_NAME_BYTES - 1] = '\0';
    return out[0] != '\0' ? out : nullptr;
  }
  const char* name = mxGetIESourceName(set, sourceIndex);
  return name[0] != '\0' ? name : nullptr;
}

// Returns text in set->sourceName, which each call overwrites, so a caller that needs two names
// must copy the first. An unknown source gives an empty string, not null.
const char* mxGetIESourceName(ieListSet* set, uint32_t sourceIndex) {
  if (set == nullptr) return "";
  char* out = set->sourceName;
  out[0] = '\0';
  if (sourceIndex == IE_SRC_OPTFILE) {
    optStruct* global = optGetGlobalOptions();
    if (global != nullptr && qstr::WideToMb(out, global->optionsFilePath, IE_SOURCE_NAME_BYTES - 1) < 0)
      out[0] = '\0';
    out[IE_SOURCE_NAME_BYTES - 1] = '\0';
    return out;
  }
  if (sourceIndex < IE_SRC_IEFILE) {
    // Tags below the file range have fixed captions; one that is neither server nor system gets
    // the product caption.
    unsigned msg = sourceIndex == IE_SRC_SERVER   ? MSG_IE_SOURCE_SERVER
                   : sourceIndex == IE_SRC_SYSTEM ? MSG_IE_SOURCE_SYSTEM
                                                  : MSG_PRODUCT_CAPTION;
    char* text = nullptr;
    nlMessage(&text, msg);
    if (text != nullptr) {
      std::snprintf(out, IE_SOURCE_NAME_BYTES, "%s", text);
      nlFree(text);
    }
    return out;
  }
  uint32_t index = sourceIndex - IE_SRC_IEFILE;
  // Index 0 is the head, 1 the second file. A tag beyond the list ends the loop without a match
  // and the name stays empty.
  for (const ieFileName* f = set->fileNames; f != nullptr; f = f->next, --index) {
    if (index == 0) {
      std::snprintf(out, IE_SOURCE_NAME_BYTES, "%s", f->name);
      break;
    }
  }
  return out;
}
