// The dedicated option handlers: options whose values carry their own
// vocabulary, set several fields or change other settings.
#include "options/opt_handlers.h"

#include <cstring>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/nls/natfmt.h"
#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "common/string/str_limits.h"
#include "common/string/strutils.h"
#include "common/string/text_parse.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "options/opt_comm.h"
#include "options/opt_domain.h"
#include "options/opt_process.h"
#include "options/opt_set.h"
#include "options/opt_struct.h"
#include "options/opt_text.h"
#include "options/opt_value.h"
#include "options/opt_wipe.h"
#include "platform/os_util.h"
#include "platform/os_version.h"

namespace {

constexpr size_t kListTokenChars = 8192;
constexpr size_t kNodeNameChars = 64;
constexpr size_t kCommandChars = 1279;
constexpr size_t kManagedTokenChars = 255;

// Counts UTF-16 units rather than bytes, so limits apply to the wide form that the block stores:
// "é" is two bytes but counts one, and a character beyond U+FFFF counts two.
size_t chars(const std::string& s) { return host::toUtf16(s).size(); }

// One quoted token at the start of text: 0, or 402 for an unbalanced quote
// (400 for a token the tokenizer cannot hold).
int quotedToken(const char* text, std::string* out,
                const char** rest = nullptr) {
  char buf[qstr::kMaxTokenChars + 1];
  const char* cursor = text != nullptr ? text : "";
  int rc = qsGetQuotedToken(&cursor, buf);
  if (rc == RC_UNBALANCED_QUOTE) return RC_OPT_UNMATCHED_QUOTE;
  if (rc != RC_OK) return RC_OPT_INVALID;
  *out = buf;
  optWipe(buf, sizeof buf);
  if (rest != nullptr) *rest = cursor;
  return RC_OK;
}

// One blank-delimited token and the rest after it.
std::string plainToken(const char** cursor) {
  // Moves the caller's cursor past the token, so repeated calls walk through a value: " 10 S"
  // gives "10", then "S", then an empty string. Callers take the empty string as the end of the
  // value.
  const char* p = *cursor;
  while (optIsBlank(*p)) ++p;
  const char* e = p;
  while (*e != '\0' && !optIsBlank(*e)) ++e;
  *cursor = e;
  return std::string(p, e);
}

// Value rules shared by several handlers: a value starting with a quote
// loses that character and its last one; optionally the first comma (or
// every comma) becomes a blank.
std::string unquote(const char* value) {
  std::string v = value != nullptr ? value : "";
  if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
    v.erase(0, 1);
    // A value that is a lone quote is already empty here, and pop_back on an empty string is
    // undefined.
    if (!v.empty()) v.pop_back();
  }
  return v;
}
// Later commas stay inside their token: "1,2,3" becomes "1 2,3", whose second token is "2,3".
void firstCommaToBlank(std::string* v) {
  size_t at = v->find(',');
  if (at != std::string::npos) (*v)[at] = ' ';
}

// The empty check makes a missing token invalid before the number parser sees it.
bool parseWhole(const std::string& token, int64_t* out) {
  return !token.empty() && optParseSigned(token.c_str(), out);
}

// Writes sizeof(T) bytes at the descriptor's place, so T must have exactly the width of the field.
// Callers therefore name T explicitly instead of letting it follow from the argument.
template <typename T>
void storeAt(optStruct* opt, const optDescriptor* d, T v) {
  std::memcpy(optValueAddress(opt, d->place), &v, sizeof v);
}

// Valid for descriptors whose place is a character array inside the block. Allocated strings hold
// a pointer there and are handled as qsChar** instead.
qsChar* fieldOf(optStruct* opt, const optDescriptor* d) {
  return static_cast<qsChar*>(optValueAddress(opt, d->place));
}

int storeFixed(optStruct* opt, const optDescriptor* d, const std::string& text,
               size_t maxChars) {
  return optStoreFixedMb(fieldOf(opt, d), d->size, text.c_str(), maxChars);
}

// Adds text at the end, so the list keeps the order in which values were given. The node is linked
// after both allocations have succeeded, which leaves the list unchanged on failure. Stepping
// through the address of each next pointer treats an empty list like any other.
int appendList(optListNode** head, const std::string& text) {
  int rc = RC_OK;
  qsChar* w = optDupWide(text.c_str(), &rc);
  if (w == nullptr) return rc;
  optListNode* node =
      static_cast<optListNode*>(MEM_ALLOC(sizeof(optListNode)));
  if (node == nullptr) {
    // The node would have owned the copy; without a node it must be freed here.
    MEM_FREE(w);
    return RC_NO_MEMORY;
  }
  node->next = nullptr;
  node->text = w;
  while (*head != nullptr) head = &(*head)->next;
  *head = node;
  return RC_OK;
}

bool hasBadNameChars(const std::string& name) {
  // The bytes are read as unsigned because UTF-8 bytes from 0x80 up would be negative in a signed
  // char and count as control characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '*' || c == '#') return true;
  return false;
}

// A node name token: 402, 400 (empty or over 64), 407 (bad characters), or
// 0 with the token upper-cased.
int nodeNameToken(const char* value, std::string* token, int quoteRc,
                  bool emptyOk) {
  int rc = quotedToken(value, token);
  // Callers differ in the code they report for an unbalanced quote, so each passes its own.
  if (rc == RC_OPT_UNMATCHED_QUOTE) return quoteRc;
  if (rc != RC_OK) return rc;
  if (token->empty()) return emptyOk ? RC_OK : RC_OPT_INVALID;
  if (chars(*token) > kNodeNameChars) return RC_OPT_INVALID;
  *token = StrUprAscii(*token);
  // Runs after the length check, so a name that is both too long and holds a '*' answers 400 and
  // not 407.
  if (hasBadNameChars(*token)) return RC_OPT_INVALID_NODENAME;
  return RC_OK;
}

// Upper-cased like the tokens of nodeNameToken, so that the two can be compared directly. The
// buffer has room for a 15-character computer name and its terminator.
std::u16string computerName() {
  qsChar name[16] = {};
  psGetComputerName(name);
  return StrUprAscii(std::u16string(name));
}

bool fromServer(uint8_t sourceByte) {
  return sourceByte == OPT_SRC_SERVER || sourceByte == OPT_SRC_SERVER_FORCED;
}

// A command the server's option set puts in place is logged, so a pushed
// command that later runs is never silent.
void logServerCommand(uint8_t sourceByte, const char* name,
                      const std::string& command) {
  if (!fromServer(sourceByte)) return;
  optObserveMessage(OPT_MSG_SERVER_COMMAND_SET, name);
  nlprintf(OPT_MSG_SERVER_COMMAND_SET, name, command.c_str());
}

// Seconds or milliseconds of a SNAPSHOTFSIDLEWAIT part; false when invalid.
bool idleWaitPart(const std::string& token, uint32_t* ms, uint32_t* unit) {
  size_t i = 0;
  while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
  // At least one and at most three digits, so stoul can neither throw nor overflow, and the
  // largest wait is 999 seconds, or 999000 ms.
  if (i == 0 || i > 3) return false;
  uint32_t n = static_cast<uint32_t>(std::stoul(token.substr(0, i)));
  // No suffix means seconds. "30" and "30s" both give 30000 with unit 4, "500ms" gives 500 with
  // unit 5, and "5m" is refused.
  std::string suffix = StrUprAscii(token.substr(i));
  if (suffix.empty() || suffix == "S") {
    *ms = n * 1000;
    *unit = 4;
  } else if (suffix == "MS") {
    *ms = n;
    *unit = 5;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Gives code outside this file the same character test; a null name answers 0.
int optHasBadNameChars(const char* name) {
  return name != nullptr && hasBadNameChars(name) ? 1 : 0;
}

OPT_HANDLER(optSchedCmdExceptionCallback) {
  (void)name, (void)line, (void)sourceByte;
  if (value == nullptr || value[0] == '\0') return RC_INVALID_PARM;
  std::string token;
  int rc = quotedToken(value, &token);
  if (rc != RC_OK) return rc;
  // A quoted empty value passes the first check, since its text is not empty, and is caught here
  // with the same rc.
  if (token.empty()) return RC_INVALID_PARM;
  if (chars(token) > kListTokenChars) return RC_OPT_INVALID;
  // Everything before this only checks the value. With recordFlag 0 the handler answers whether
  // the value is valid and leaves the block alone, a split that most handlers below follow.
  if (!recordFlag) return RC_OK;
  return appendList(static_cast<optListNode**>(optValueAddress(opt, descr->place)),
                    token);
}

OPT_HANDLER(optLanguageCallback) {
  (void)name, (void)line, (void)sourceByte;
  std::string token;
  int rc = quotedToken(value, &token);
  if (rc != RC_OK) return rc;
  char code[4] = {};
  // The name is mapped before recordFlag is looked at, so an unknown language fails in a pure
  // check too.
  if ((rc = optMapLanguageName(token.c_str(), code, 0)) != RC_OK) return rc;
  if (!recordFlag) return RC_OK;
  std::u16string wcode = host::toUtf16(code);
  optStoreFixed(opt->languageCode, OPT_LANGUAGE_CODE_CHARS, wcode.c_str());
  std::u16string dir = opt->optionsDir;
  // Builds the message file's path from the options directory: directory C:\o and code ABC give
  // C:\o\qscABC.txt. With an empty directory the name stays relative.
  if (!dir.empty() && dir.back() != u'\\') dir += u'\\';
  std::u16string path = dir + u"qsc" + wcode + u".txt";
  optStoreFixed(fieldOf(opt, descr), descr->size, path.c_str());
  opt->languageSet = 1;
  return RC_OK;
}

OPT_HANDLER(optLogRetentionCallback) {
  (void)name, (void)line, (void)sourceByte;
  std::string v = value != nullptr ? value : "";
  firstCommaToBlank(&v);
  v = unquote(v.c_str());
  const char* cursor = v.c_str();
  std::string first = plainToken(&cursor);
  if (first.empty()) return RC_OPT_INVALID;
  uint16_t days;
  char c = first[0];
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
    if (c != 'N' && c != 'n') return RC_OPT_INVALID;
    // A word is judged by its first letter alone. Its value lies above 9999, the largest number
    // accepted below, so it cannot be confused with a count of days.
    days = 10000;
  } else if (c >= '0' && c <= '9') {
    int64_t n = 0;
    if (!parseWhole(first, &n) || n < 0 || n > 9999) return RC_OPT_INVALID;
    days = static_cast<uint16_t>(n);
  } else {
    return RC_OPT_INVALID;
  }
  if (!recordFlag) return RC_OK;
  storeAt<uint16_t>(opt, descr, days);
  std::string mode = plainToken(&cursor);
  // The error log and schedule log options share this handler; the descriptor's id picks the mode
  // field that belongs to the option.
  char* retMode = descr->id == OPT_ID_ERRORLOGRETENTION ? &opt->errorLogRetMode
                                                        : &opt->schedLogRetMode;
  if (mode.empty() || mode == "D" || mode == "d") return RC_OK;
  if (mode == "S" || mode == "s") {
    *retMode = 'S';
    return RC_OK;
  }
  return RC_OPT_INVALID;
}

OPT_HANDLER(optWebPortsCallback) {
  (void)name, (void)line, (void)sourceByte;
  std::string v = value != nullptr ? value : "";
  firstCommaToBlank(&v);
  const char* cursor = v.c_str();
  uint32_t ports[2];
  // Both ports are required: with "1581" alone the second token is empty and the value is refused.
  // They are collected locally so that a bad second port leaves the stored pair untouched.
  for (uint32_t& port : ports) {
    std::string token = plainToken(&cursor);
    int64_t n = 0;
    if (!parseWhole(token, &n)) return RC_OPT_INVALID;
    // Zero is accepted although it may lie outside the descriptor's range.
    if (n != 0 && (n < descr->minLow || n > descr->maxLow)) return RC_OPT_INVALID;
    port = static_cast<uint32_t>(n);
  }
  if (recordFlag) std::memcpy(opt->v.webports, ports, sizeof ports);
  return RC_OK;
}

// Takes one or two waits separated by a comma or blank. "5s,500ms" stores 5000 with unit 4 as the
// first and 500 with unit 5 as the second.
OPT_HANDLER(optIdleWaitCallback) {
  (void)name, (void)line, (void)descr, (void)sourceByte;
  std::string v = unquote(value);
  firstCommaToBlank(&v);
  const char* cursor = v.c_str();
  uint32_t firstMs = 0, firstUnit = 4, secondMs = 0, secondUnit = 4;
  if (!idleWaitPart(plainToken(&cursor), &firstMs, &firstUnit))
    return RC_OPT_INVALID;
  std::string second = plainToken(&cursor);
  bool given = !second.empty();
  // The parts are compared in milliseconds whatever their units, so "2,3000ms" is refused because
  // 3000 exceeds 2000.
  if (given && (!idleWaitPart(second, &secondMs, &secondUnit) ||
                secondMs > firstMs))
    return RC_OPT_INVALID;
  if (!recordFlag) return RC_OK;
  if (!psIsWin2000OrLater()) return RC_OPT_INVALID;
  opt->v.snapshotfsidlewait = firstMs;
  opt->idleWaitUnit = firstUnit;
  // Without a second part these fields return to their defaults, so that a second wait from an
  // earlier line does not survive.
  opt->idleWaitSecond = given ? secondMs : 0;
  opt->idleWaitSecondUnit = given ? secondUnit : 4;
  opt->idleWaitSecondGiven = given ? 1 : 0;
  return RC_OK;
}

OPT_HANDLER(optManagedServicesCallback) {
  (void)name, (void)line, (void)descr, (void)sourceByte;
  std::string v = value != nullptr ? value : "";
  // Unlike unquote, this strips quotes only when both ends carry the same one; any other quote
  // stays in a token and matches no keyword.
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
    v = v.substr(1, v.size() - 2);
  for (char& c : v)
    if (c == ',') c = ' ';
  const char* cursor = v.c_str();
  uint16_t bits = 0;
  bool any = false;
  // Each keyword sets its own bit, so order and repetition do not matter: "SCHEDULE,WEBCLIENT" and
  // "webclient schedule" both give 3. The result replaces the field instead of adding to it.
  for (;;) {
    std::string token = plainToken(&cursor);
    if (token.empty()) break;
    if (token.size() > kManagedTokenChars) return RC_OPT_INVALID;
    token = StrUprAscii(token);
    if (qsAbbrevMatch(token.c_str(), "SCHEDULE", 5))
      bits |= 1;
    else if (qsAbbrevMatch(token.c_str(), "WEBCLIENT", 5))
      bits |= 2;
    else
      return RC_OPT_INVALID;
    any = true;
  }
  // A value that is empty or holds nothing but commas and blanks is an error, not a request for no
  // services.
  if (!any) return RC_OPT_INVALID;
  if (recordFlag) opt->v.managedservices = bits;
  return RC_OK;
}

OPT_HANDLER(optDomNodeCallback) {
  (void)name, (void)line, (void)descr, (void)sourceByte;
  // Here a pure check answers 0 before the value is looked at.
  if (!recordFlag) return RC_OK;
  if (value == nullptr || value[0] == '\0') return RC_OPT_INVALID;
  std::string token;
  int rc = quotedToken(value, &token);
  if (rc != RC_OK) return rc;
  if (token.empty() || chars(token) > kListTokenChars) return RC_OPT_INVALID;
  std::u16string w = host::toUtf16(token);
  // A node already in the list is skipped with success, so repeating it in several sources is
  // harmless. The comparison uses strStrCmpFS, the same function for every stored entry.
  for (optListNode* n = opt->v.domnode; n != nullptr; n = n->next) {
    if (strStrCmpFS(n->text, w.c_str()) == 0) {
      TRACE(TR_CONFIG,
            "Duplicate DOMNODE option (DOMNODE %s %s), ignoring option.\n",
            token.c_str(), value);
      return RC_OK;
    }
  }
  return appendList(&opt->v.domnode, token);
}

OPT_HANDLER(optTraceCallback) {
  (void)name, (void)line, (void)sourceByte;
  if (value == nullptr || value[0] == '\0') return RC_INVALID_PARM;
  std::string v = unquote(value);
  optCommasToBlanks(v.data());
  // The trace functions below judge the value while putting it into effect, so a pure check stops
  // here without judging it.
  if (!recordFlag) return RC_OK;
  switch (descr->id) {
    case OPT_ID_TESTFLAGS:
      return trSetTestFlags(v.c_str()) == 0 ? RC_OK : RC_OPT_INVALID;
    case OPT_ID_TFLAGS:
    case OPT_ID_TRACEFLAGS:
      // The trace layer must accept the flags first; the block then records only flags that took
      // effect.
      if (trSetFlagString(v.c_str(), 0) != 0) return RC_OPT_INVALID;
      return optStoreFixedMb(opt->v.traceflags,
                             sizeof opt->v.traceflags / sizeof(qsChar),
                             v.c_str(), descr->maxLow);
    case OPT_ID_TRACEFILE: {
      int rc = trSetFileName(v.c_str());
      // This rc is passed on so that a caller can tell a bad file from an invalid value; other
      // failures become 400.
      if (rc == RC_LOG_BAD_FILE) return rc;
      if (rc != 0) return RC_OPT_INVALID;
      // Records the name the trace layer reports, not the text given, so the block agrees with the
      // file in use.
      return optStoreFixedMb(opt->v.tracefile,
                             sizeof opt->v.tracefile / sizeof(qsChar),
                             trGetFileName(), descr->maxLow);
    }
    default: return RC_OPT_INVALID;
  }
}

OPT_HANDLER(optRevokeRemoteAccessCallback) {
  (void)name, (void)line, (void)descr, (void)sourceByte;
  std::string v = unquote(value);
  optCommasToBlanks(v.data());
  std::string token;
  int rc = quotedToken(v.c_str(), &token);
  // A pure check covers the quoting; the keyword itself is judged only when recording.
  if (rc != RC_OK || !recordFlag) return rc;
  token = StrUprAscii(token);
  // NONE sets all 16 bits, while ACCESS clears bit 0 and keeps the others: 65535 becomes 65534.
  if (token == "NONE")
    opt->v.revokeremoteaccess = 65535;
  else if (token == "ACCESS")
    opt->v.revokeremoteaccess = static_cast<uint16_t>(opt->v.revokeremoteaccess & ~1u);
  else
    return RC_OPT_INVALID;
  return RC_OK;
}

OPT_HANDLER(optCommCallback) {
  (void)name, (void)line, (void)sourceByte;
  const char* cursor = value != nullptr ? value : "";
  std::string token = StrUprAscii(plainToken(&cursor));
  int64_t n = 0;
  switch (descr->id) {
    case OPT_ID_COMMMETHOD:
    case OPT_ID_LANFREECOMMMETHOD: {
      const optCommMethod* row = optFindCommMethod(
          descr->id == OPT_ID_LANFREECOMMMETHOD, token.c_str());
      // A method must be in the table chosen by the option and share a platform bit with the
      // block, so a known method of another platform is refused too.
      if (row == nullptr || (row->platformMask & opt->platform) == 0)
        return RC_OPT_INVALID;
      if (recordFlag) storeAt<int32_t>(opt, descr, row->method);
      return RC_OK;
    }
    case OPT_ID_TCPBUFFSIZE:
      // The value is in kilobytes: 32 stores 32768. The maximum 512 is stored as 524287, one byte
      // below its product of 524288.
      if (!parseWhole(token, &n) || n < 1 || n > 512) return RC_OPT_INVALID;
      if (recordFlag)
        opt->v.tcpbuffsize = n == 512 ? 524287u : static_cast<uint32_t>(n * 1024);
      return RC_OK;
    case OPT_ID_TCPWINDOWSIZE: {
      if (!parseWhole(token, &n)) return RC_OPT_INVALID;
      // A number out of range is adjusted rather than refused: with the ceiling of 2048, 4000 is
      // stored as 2097152 bytes and -5 as 0. The lower ceiling gives 63 * 1024 = 64512, which
      // still fits a 16-bit TCP window.
      int64_t ceiling = psIsWin2000OrLater() ? 2048 : 63;
      int64_t used = n < 0 ? 0 : n > ceiling ? ceiling : n;
      if (!recordFlag) return RC_OK;
      if (used != n) optObserveMessage(MSG_OPT_VALUE_CHANGED, name);
      // The given number is 64 bits wide, so it is limited to the int range before the cast;
      // otherwise the message could show an unrelated number.
      if (used != n)
        nlprintf(MSG_OPT_VALUE_CHANGED, static_cast<int>(n < INT32_MIN ? INT32_MIN : n > INT32_MAX ? INT32_MAX : n),
                 static_cast<int>(used));
      opt->v.tcpwindowsize = static_cast<int32_t>(used * 1024);
      return RC_OK;
    }
    default: return RC_OPT_INVALID;
  }
}

OPT_HANDLER(optMgmtClassCallback) {
  (void)name, (void)line, (void)sourceByte;
  const char* cursor = value != nullptr ? value : "";
  std::string token = plainToken(&cursor);
  StrUpr(token.data());
  if (!recordFlag) return RC_OK;
  // The new copy is made before the old string is freed, so running out of memory leaves the
  // previous class in place. The block then owns the copy.
  int rc = RC_OK;
  qsChar* copy = optDupWide(token.c_str(), &rc);
  if (copy == nullptr) return rc;
  qsChar** at = static_cast<qsChar**>(optValueAddress(opt, descr->place));
  optFreeAllocString(at);
  *at = copy;
  return RC_OK;
}

OPT_HANDLER(optFormatCallback) {
  (void)name, (void)line, (void)sourceByte;
  const char* cursor = value != nullptr ? value : "";
  std::string token = plainToken(&cursor);
  int number = -1;
  if (!token.empty() && token[0] >= '0' && token[0] <= '9') {
    number = 0;
    // Reads the leading digits and ignores what follows, so "3x" counts as 3. The bound of 1000
    // prevents overflow: "12345" stops at 1234, which is still above every limit. Without a
    // leading digit number stays -1 and is refused.
    for (size_t i = 0; i < token.size() && token[i] >= '0' && token[i] <= '9' &&
                       number < 1000;
         ++i)
      number = number * 10 + (token[i] - '0');
  }
  int highest = descr->id == OPT_ID_DATEFORMAT   ? 5
                : descr->id == OPT_ID_TIMEFORMAT ? 4
                                                 : 6;
  if (number < 1 || number > highest) return RC_OPT_INVALID;
  if (!recordFlag) return RC_OK;
  // The format takes effect in the language layer at once; the block's field records the same
  // number.
  if (descr->id == OPT_ID_DATEFORMAT)
    nlsSetDateFormat(number);
  else if (descr->id == OPT_ID_TIMEFORMAT)
    nlsSetTimeFormat(number);
  else
    nlsSetNumberFormat(number);
  storeAt<int32_t>(opt, descr, number);
  return RC_OK;
}

OPT_HANDLER(optErrorLogNameCallback) {
  (void)name, (void)line, (void)sourceByte;
  std::string token;
  int rc = quotedToken(value, &token);
  if (rc != RC_OK) return rc;
  // An empty or overlong name is reported, but the answer is success, so processing goes on with
  // the log name already in force. An unbalanced quote has already failed above.
  if (token.empty() || chars(token) > kCommandChars) {
    optObserveMessage(MSG_OPT_ERRORLOG_TOKEN_BAD, name);
    nlprintf(MSG_OPT_ERRORLOG_TOKEN_BAD, token.c_str());
    nlprintf(MSG_OPT_ERRORLOG_IN_FORCE, host::toUtf8(opt->v.errorlogname).c_str());
    return RC_OK;
  }
  if (!recordFlag) return RC_OK;
  if ((rc = storeFixed(opt, descr, token, kCommandChars)) != RC_OK) return rc;
  std::u16string w = opt->v.errorlogname;
  // Keeps the directory part of the log name: C:\logs\err.log gives C:\logs. A name without a
  // backslash leaves the earlier directory in place.
  size_t at = w.rfind(u'\\');
  if (at != std::u16string::npos)
    optStoreFixed(opt->logDirCopy, OPT_PATH_CHARS, w.substr(0, at).c_str());
  return RC_OK;
}

OPT_HANDLER(optSchedCmdCallback) {
  (void)line;
  std::string token;
  int rc = quotedToken(value, &token);
  if (rc != RC_OK) return rc;
  size_t n = chars(token);
  // The limits come from the descriptor, so an empty command gets past this point only if the
  // option's minimum is 0.
  if (n < descr->minLow || n > descr->maxLow) return RC_OPT_INVALID;
  if (!recordFlag) return RC_OK;
  // Four options share this handler. pre picks the command that runs before or after the schedule,
  // and form is 1 for PRESCHEDULECMD and POSTSCHEDULECMD, 0 for the other spellings.
  bool pre = descr->id == OPT_ID_PRESCHEDULECMD || descr->id == OPT_ID_PRENSCHEDULECMD;
  int form = descr->id == OPT_ID_PRESCHEDULECMD || descr->id == OPT_ID_POSTSCHEDULECMD;
  (pre ? opt->preSchedCmdForm : opt->postSchedCmdForm) = form;
  // An empty command, or one that starts with a blank, is recorded through a flag; the stored
  // command text is not touched.
  if (token.empty() || optIsBlank(token[0])) {
    (pre ? opt->preSchedCmdBlank : opt->postSchedCmdBlank) = 1;
    return RC_OK;
  }
  if ((rc = storeFixed(opt, descr, token, descr->maxLow)) != RC_OK) return rc;
  // Logging comes after the store, so a command that could not be stored is not reported as set.
  logServerCommand(sourceByte, name, token);
  return RC_OK;
}

OPT_HANDLER(optSnapCmdCallback) {
  (void)line;
  if (!psIsWin2000OrLater()) return RC_OPT_INVALID;
  std::string token;
  int rc = quotedToken(value, &token);
  if (rc != RC_OK) return rc;
  // The cache location shares only the quoting and platform rules. It takes its length limit from
  // the descriptor and skips the server rules and the logging that apply to commands.
  bool command = descr->id != OPT_ID_SNAPSHOTCACHELOCATION;
  if (command && chars(token) > kCommandChars) return RC_OPT_INVALID;
  if (!recordFlag) return RC_OK;
  if (!command) return storeFixed(opt, descr, token, descr->maxLow);
  // Must come before anything is stored or flagged, so that a server command leaves no mark while
  // the option disables it. The answer is success, and the remaining options are still processed.
  if (opt->v.srvprepostsnapdisabled && fromServer(sourceByte)) {
    TRACE(TR_CONFIG,
          "SrvPrePostSnapDisabled option set; Ignoring server specified "
          "pre/post command.\n");
    return RC_OK;
  }
  // An empty command from the server is remembered through the blank flag; from any other source
  // it changes nothing.
  if (token.empty()) {
    if (fromServer(sourceByte) && !opt->v.srvprepostsnapdisabled)
      (descr->id == OPT_ID_PRESNAPSHOTCMD ? opt->preSnapCmdBlank
                                          : opt->postSnapCmdBlank) = 1;
    return RC_OK;
  }
  if ((rc = storeFixed(opt, descr, token, kCommandChars)) != RC_OK) return rc;
  logServerCommand(sourceByte, name, token);
  return RC_OK;
}

OPT_HANDLER(optMemEffCallback) {
  (void)name, (void)line, (void)sourceByte;
  std::string token;
  int rc = quotedToken(value, &token);
  if (rc != RC_OK) return rc;
  token = StrUprAscii(token);
  const optKeyword* row = descr->keywords;
  // The table ends with a row whose word is null. The first row that matches wins, so row order
  // decides an abbreviation that fits several words.
  while (row != nullptr && row->word != nullptr &&
         !qsAbbrevMatch(token.c_str(), row->word, static_cast<size_t>(row->minAbbrev)))
    ++row;
  if (row == nullptr || row->word == nullptr) return RC_OPT_INVALID;
  if (!recordFlag) return RC_OK;
  // DISKCACHEMETHOD is stored as value 1 plus a separate flag. Every other keyword clears that
  // flag, so a later line fully replaces an earlier one.
  bool diskCache = std::strcmp(row->word, "DISKCACHEMETHOD") == 0;
  opt->v.memoryefficientbackup = diskCache ? 1 : row->value;
  opt->diskCacheMethod = diskCache ? 1 : 0;
  return RC_OK;
}

OPT_HANDLER(optWholeValueCallback) {
  (void)name, (void)line, (void)sourceByte;
  // The value is taken as it stands, with its quotes and inner blanks, because no tokenizer runs
  // on it.
  std::string v = value != nullptr ? value : "";
  if (descr->type == OPT_TYPE_FIXED_STR) {
    // The extra character is the terminator: a field of size 256 takes at most 255 characters,
    // whatever the general limit of 6000 allows.
    if (v.empty() || chars(v) > 6000 || chars(v) + 1 > descr->size)
      return RC_OPT_INVALID;
    if (descr->modifier != OPT_MOD_KEEP_CASE) StrUpr(v.data());
    return recordFlag ? storeFixed(opt, descr, v, 6000) : RC_OK;
  }
  if (descr->type != OPT_TYPE_ALLOC_STR || descr->size != 0)
    return RC_OPT_INVALID;
  // An empty value succeeds and keeps the string already stored.
  if (v.empty() || !recordFlag) return RC_OK;
  int rc = RC_OK;
  qsChar* copy = optDupWide(v.c_str(), &rc);
  if (copy == nullptr) return rc;
  qsChar** at = static_cast<qsChar**>(optValueAddress(opt, descr->place));
  optFreeAllocString(at);
  *at = copy;
  return RC_OK;
}

OPT_HANDLER(optVirtualNodeNameCallback) {
  (void)name, (void)line, (void)descr, (void)sourceByte;
  std::string token;
  int rc = nodeNameToken(value, &token, RC_OPT_UNMATCHED_QUOTE, false);
  if (rc != RC_OK || !recordFlag) return rc;
  // Accepts current sources with bit 1 or bit 4 set, such as 4, the system options file; a source
  // of 2 is refused.
  if ((opt->currentSource & 5) == 0) return RC_OPT_INVALID;
  std::u16string w = host::toUtf16(token);
  // Refuses a name equal to an explicitly given node name. Once a virtual name is in force the
  // test is skipped, so giving the same virtual name twice is no conflict.
  if (opt->nodeNameGiven && !opt->virtualNodeName && w == opt->v.nodename)
    return RC_OPT_NODENAME_CONFLICT;
  if (w == computerName()) return RC_OPT_NODENAME_CONFLICT;
  // This flag makes optNodeNameCallback keep the virtual name when a node name follows, so the
  // virtual name wins in either order.
  opt->virtualNodeName = 1;
  opt->nodeNameGiven = 1;
  optStoreFixed(opt->v.nodename, sizeof opt->v.nodename / sizeof(qsChar), w.c_str());
  // A virtual node also changes related settings: password access goes to 0, and an encryption key
  // setting of 1 goes to 0 while other values stay.
  opt->v.passwordaccess = 0;
  if (opt->v.encryptkey == 1) opt->v.encryptkey = 0;
  return RC_OK;
}

OPT_HANDLER(optAsNodeNameCallback) {
  (void)name, (void)line;
  std::string token;
  int rc = nodeNameToken(value, &token, RC_UNBALANCED_QUOTE, true);
  if (rc != RC_OK) return rc;
  // An empty name is accepted from the editor alone, and even then the stored name stays as it
  // was.
  if (token.empty()) return sourceByte == OPT_SRC_EDITOR ? RC_OK : RC_OPT_INVALID;
  return recordFlag ? storeFixed(opt, descr, token, kNodeNameChars) : RC_OK;
}

OPT_HANDLER(optNodeNameCallback) {
  (void)name, (void)line, (void)sourceByte;
  std::string token;
  int rc = nodeNameToken(value, &token, RC_OPT_UNMATCHED_QUOTE, false);
  if (rc != RC_OK || !recordFlag) return rc;
  // OFFLOADNODENAME shares only the name rules; it neither conflicts with the virtual node name
  // nor marks a node name as given.
  if (descr->id == OPT_ID_OFFLOADNODENAME)
    return storeFixed(opt, descr, token, kNodeNameChars);
  std::u16string w = host::toUtf16(token);
  // The mirror of the check in optVirtualNodeNameCallback, for a node name in the system options
  // file that follows the virtual name.
  if (opt->currentSource == OPT_CUR_SYSTEM_FILE && opt->virtualNodeName &&
      w == opt->v.nodename)
    return RC_OPT_NODENAME_CONFLICT;
  if (!opt->virtualNodeName)
    optStoreFixed(opt->v.nodename, sizeof opt->v.nodename / sizeof(qsChar), w.c_str());
  // Set even when a virtual name kept its place, so later checks know that a node name was given.
  opt->nodeNameGiven = 1;
  return RC_OK;
}
