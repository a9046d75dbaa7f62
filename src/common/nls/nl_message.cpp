// Message issuing: formatting under the NLS mutex, then the return code,
// the log copies and the output callbacks.
#include "common/nls/nl_message.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/nls/dates.h"
#include "common/nls/logs.h"
#include "common/nls/natfmt.h"
#include "common/nls/msg_format.h"
#include "common/nls/msg_repository_format.h"
#include "common/nls/nls_object.h"
#include "common/nls/nls_trace.h"
#include "common/string/mb_convert.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace_flags.h"
#include "common/trace/trace_hooks.h"
#include "common/util/global_rc.h"
#include "common/util/mem.h"
#include "common/util/rc.h"

namespace {

// Shared by the whole module and replaced as a whole by nlsCreateObject, so callbacks or an output
// mode set before that call are lost.
nlsObject gNls;
int gScheduleMode = 0;

// Widening limit of one output text (characters).
constexpr size_t kOutputMaxChars = 8959;

// The buffer is zeroed and 10 bytes longer than the text, which supplies the terminator. Null
// means the allocation failed; otherwise the caller owns the text.
char* CopyOut(const std::string& s) {
  char* p = static_cast<char*>(MEM_CALLOC(s.size() + 10, 1));
  if (p != nullptr) std::memcpy(p, s.data(), s.size());
  return p;
}

// Sizes here are in bytes, so the length is scaled by sizeof(qsChar) and the spare 20 bytes hold
// the wide terminator.
qsChar* CopyOutW(const std::u16string& s) {
  qsChar* p = static_cast<qsChar*>(MEM_CALLOC(s.size() * sizeof(qsChar) + 20, 1));
  if (p != nullptr) std::memcpy(p, s.data(), s.size() * sizeof(qsChar));
  return p;
}

// Looks the message up and formats it. False when no repository has it.
template <typename Text>
bool FormatMessage(unsigned msgNum, va_list ap, Text* out, int* severity) {
  // Set before anything can fail, so a caller that gets false reads severity 0 and not an old
  // value.
  if (severity != nullptr) *severity = 0;
  // The mutex is taken and released by hand, so a return added further down must unlock it first.
  // A failed lock looks to the caller like an unknown message.
  if (!nlsLockMutex()) return false;
  nlsMessage* m = nlFindMessage(msgNum);
  if (m == nullptr) {
    nlsUnlockMutex();
    return false;
  }
  if (severity != nullptr) *severity = m->severity;
  std::string body = m->text;
  // The inserts are read from a copy, which leaves the caller's list at its first insert.
  va_list copy;
  va_copy(copy, ap);
  // The first nine bytes, such as "ZUB0102W ", go to the output as they are, so a prefix is never
  // taken for part of the format. Only the rest goes to the insert formatter. Severities 0 to 2
  // and 8 carry no prefix, and their whole text is the body.
  if (msgrepo::SeverityHasPrefix(m->severity) && body.size() >= msgrepo::kPrefixLength) {
    std::string prefix = body.substr(0, msgrepo::kPrefixLength);
    body.erase(0, msgrepo::kPrefixLength);
    if constexpr (std::is_same_v<Text, std::string>) {
      *out += prefix;
      nlOrderInsert(body, &copy, out);
    } else {
      *out += nlWiden(prefix.data(), prefix.size());
      nlOrderInsertW(body, &copy, out);
    }
  } else if constexpr (std::is_same_v<Text, std::string>) {
    nlOrderInsert(body, &copy, out);
  } else {
    nlOrderInsertW(body, &copy, out);
  }
  va_end(copy);
  nlsUnlockMutex();
  nlsTrace(TR_ON(TR_NLS), MEM_SRC_FILE, __LINE__, "return from nlOrderInsert (%s), msgLen %d:\n",
           std::is_same_v<Text, std::string> ? "char" : "wchar_t", static_cast<int>(out->size()));
  return true;
}

void RaiseRc(unsigned msgNum) { GlobalrC::instance()->set(msgNum); }

// Copies to the schedule and error logs as the issuing calls do.
void CopyToLogs(const char* text, int severity) {
  // The two logs have separate conditions. The schedule log depends on the mode and not on
  // severity; the error log takes severities above 4, which by the letter table are W, E and S,
  // but also L (8).
  if (gScheduleMode != 0 && nlSchedLogRec()->isOpen == 1) nlSchedLogWrite(text);
  if (severity > 4 && nlErrorLogRec()->isOpen == 1) nlErrorLogWrite(text);
}

// Clamps to the callback table: -1 gives 0 and 12 gives 8. A segment header has four bits for the
// severity, so values up to 15 can arrive here.
int CallbackIndex(int severity) {
  if (severity < 0) return 0;
  return severity < kNlsCallbackCount ? severity : kNlsCallbackCount - 1;
}

// The services the trace calls in this module.
int TraceFormatter(int msgNum, va_list inserts, char* out, size_t outSize) {
  // Formats without raising the return code or writing to a log. The text is cut to outSize - 1
  // characters by snprintf, and the temporary allocation is freed here.
  if (out == nullptr || outSize == 0) return RC_INVALID_PARM;
  char* text = nlvMessage(static_cast<unsigned>(msgNum), nullptr, inserts, nullptr);
  if (text == nullptr) return RC_FINISHED;
  std::snprintf(out, outSize, "%s", text);
  nlFree(text);
  return 0;
}

// Differs from TraceFormatter in its side effects: nlvLogMessageLen raises the return code and may
// copy the text to the error log.
int TraceLogger(int msgNum, va_list inserts, char* out, size_t outSize) {
  if (out == nullptr || outSize == 0) return RC_INVALID_PARM;
  char* text = nullptr;
  nlvLogMessageLen(&text, static_cast<unsigned>(msgNum), inserts);
  if (text == nullptr) return RC_FINISHED;
  std::snprintf(out, outSize, "%s", text);
  nlFree(text);
  return 0;
}

void TraceReturnCode(int msgNum) { RaiseRc(static_cast<unsigned>(msgNum)); }

void InstallTraceHooks() {
  trSetErrorLogWriter(nlErrorLogWrite);
  trSetMessageFormatter(TraceFormatter);
  trSetMessageLogger(TraceLogger);
  trSetReturnCodeSetter(TraceReturnCode);
}

}  // namespace

nlsObject& nlsObj() { return gNls; }

// Takes finished text instead of a message number, so reporting does not need a lookup in the
// repository that has the problem. The trace is written even in quiet mode.
void nlsReportRepositoryError(int severity, const char* text) {
  if (gNls.outputMode != NLS_OUTPUT_QUIET) nlsOutput(severity, text);
  nlsTrace(true, MEM_SRC_FILE, __LINE__, "%s", text);
}

int nlsDefaultOutput(const qsChar* text) {
  std::string s = nlReplaceUnconvertible(text);
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

void nlsCreateObject(const nlsOutputCallback* table, int localeSwitch) {
  (void)localeSwitch;  // the process's multibyte text is UTF-8 whatever the locale
  // The cache and the repositories are released while gNls still holds its old state; the
  // assignment below then resets all of its fields.
  nlCacheFlush();
  nlCloseRepositories();
  gNls = nlsObject();
  for (int i = 0; i < kNlsCallbackCount; ++i) {
    nlsOutputCallback cb = table != nullptr ? table[i] : nullptr;
    gNls.callbacks[i] = cb != nullptr ? cb : nlsDefaultOutput;
  }
  InstallTraceHooks();
}

int nlsSetOutputCallback(int severity, nlsOutputCallback cb) {
  if (severity < 0 || severity >= kNlsCallbackCount) return RC_INVALID_PARM;
  gNls.callbacks[severity] = cb != nullptr ? cb : nlsDefaultOutput;
  return 0;
}

// For a severity in range the answer is never null, because an empty entry yields the default.
// nlsOutput relies on this and calls the result unchecked.
nlsOutputCallback nlsGetOutputCallback(int severity) {
  if (severity < 0 || severity >= kNlsCallbackCount) return nullptr;
  return gNls.callbacks[severity] != nullptr ? gNls.callbacks[severity] : nlsDefaultOutput;
}

int nlsInit(const char* reposName, int cacheLimit, const char* directory, int outputMode,
            int dateFormat, int timeFormat, int numberFormat, nlsOpenRecord* rec,
            const char* englishName) {
  if (reposName == nullptr || *reposName == '\0') return RC_NLS_OPEN_FAILED;
  // Code-page switches of the text streams and the repository: recorded;
  // the process's multibyte text is UTF-8 whichever is set.
  gNls.oemLogMessages = TF_OEMLOGMSGS.set != 0;
  gNls.oemDisplay = TF_OEMDISPLAY.set != 0;
  // The test is the reverse of its neighbours: conversion is on unless the flag is set.
  gNls.convertRepos = TF_ANSINLSREPOS.set == 0;
  gNls.ansiInput = TF_ANSIINPUT.set != 0;
  if (rec != nullptr) std::snprintf(rec->reposName, sizeof rec->reposName, "%s", reposName);
  // Stored before the open, so that a repository error reported during it already follows the
  // requested output mode.
  gNls.outputMode = outputMode;
  gNls.dateFormat = dateFormat;
  gNls.timeFormat = timeFormat;
  gNls.numberFormat = numberFormat;
  // Takes the place of a missing caller record, since the code below reads the repository's
  // default formats from it.
  nlsOpenRecord local{};
  nlsOpenRecord* r = rec != nullptr ? rec : &local;
  if (englishName == nullptr || *englishName == '\0') englishName = "qscenu.txt";
  if (directory == nullptr) directory = std::getenv("QEL_DIR");
  // The result does not stop the steps below: the formats are applied and the initialised flag is
  // set whatever it is. Callers learn of a failed open from the return value, not from
  // nlsIsInitialised().
  int rc = nlOpenRepository(reposName, englishName, cacheLimit, directory, r);
  // A code given by the caller stands; 0 takes the repository's default.
  int* codes[3] = {&gNls.dateFormat, &gNls.timeFormat, &gNls.numberFormat};
  int32_t* recCodes[3] = {&r->dateFormat, &r->timeFormat, &r->numberFormat};
  // Afterwards both sides agree. With date code 3 given and a repository default of 1, the record
  // becomes 3; with time code 0 and a default of 2, gNls.timeFormat becomes 2.
  for (int i = 0; i < 3; ++i) {
    if (*codes[i] != 0) {
      *recCodes[i] = *codes[i];
    } else {
      *codes[i] = *recCodes[i];
    }
  }
  // The format module keeps its own copy of the codes, so storing them in gNls alone would not
  // change a pattern or separator.
  nlsSetDateFormat(gNls.dateFormat);
  nlsSetTimeFormat(gNls.timeFormat);
  nlsSetNumberFormat(gNls.numberFormat);
  gNls.initialised = true;
  return rc;
}

int nlsInitW(const qsChar* reposName, int cacheLimit, const qsChar* directory, int outputMode,
             int dateFormat, int timeFormat, int numberFormat, nlsOpenRecord* rec,
             const qsChar* englishName) {
  std::string name = nlReplaceUnconvertible(reposName);
  std::string dir = nlReplaceUnconvertible(directory);
  std::string english = nlReplaceUnconvertible(englishName);
  // The limits apply to the converted multibyte text, so they count bytes and not wide characters.
  if (name.size() > 8448 || dir.size() > 8193 || english.size() > 8193) return RC_NLS_OPEN_FAILED;
  // A null directory must stay null here, because nlsInit turns to QEL_DIR for null but not for an
  // empty string.
  return nlsInit(name.c_str(), cacheLimit, directory != nullptr ? dir.c_str() : nullptr,
                 outputMode, dateFormat, timeFormat, numberFormat, rec, english.c_str());
}

void nlsTerm() {
  nlCloseRepositories();
  gNls.initialised = false;
}

void nlsFreeObject() {
  nlCacheFlush();
  gNls.langName.clear();
  gNls.englishName.clear();
}

bool nlsIsInitialised() { return gNls.initialised; }
int nlsGetOutputMode() { return gNls.outputMode; }
void nlsSetOutputMode(int mode) { gNls.outputMode = mode; }

void nlFree(char* text) {
  if (text != nullptr) MEM_FREE(text);
}
void nlFreeW(qsChar* text) {
  if (text != nullptr) MEM_FREE(text);
}

// Text beyond kOutputMaxChars is dropped. The callback gets a pointer into a local string, so it
// must copy whatever it wants to keep after returning.
void nlsOutput(int severity, const char* text) {
  if (text == nullptr) return;
  std::u16string w = nlWiden(text, std::strlen(text));
  if (w.size() > kOutputMaxChars) w.resize(kOutputMaxChars);
  nlsOutputCallback cb = nlsGetOutputCallback(CallbackIndex(severity));
  cb(w.c_str());
}

// *out is written on failure too, as null, so the caller's pointer never keeps an old value.
char* nlvMessage(unsigned msgNum, char** out, va_list ap, int* severity) {
  std::string text;
  char* p = FormatMessage(msgNum, ap, &text, severity) ? CopyOut(text) : nullptr;
  if (out != nullptr) *out = p;
  return p;
}

qsChar* nlvMessageW(unsigned msgNum, qsChar** out, va_list ap, int* severity) {
  std::u16string text;
  qsChar* p = FormatMessage(msgNum, ap, &text, severity) ? CopyOutW(text) : nullptr;
  if (out != nullptr) *out = p;
  return p;
}

size_t nlvMessageLen(char** out, unsigned msgNum, va_list ap) {
  char* p = nlvMessage(msgNum, out, ap, nullptr);
  return p != nullptr ? std::strlen(p) : 0;
}

size_t nlvMessageLenW(qsChar** out, unsigned msgNum, va_list ap) {
  qsChar* p = nlvMessageW(msgNum, out, ap, nullptr);
  // Counts bytes: a text of five two-byte characters gives 10. nlvLogMessageLenW answers 5 for the
  // same text.
  return p != nullptr ? std::char_traits<char16_t>::length(p) * sizeof(qsChar) : 0;
}

// The text goes to the callback of its severity whatever stream is passed. An unknown number
// returns before RaiseRc and leaves the process return code as it was.
int nlvprintf(FILE* stream, unsigned msgNum, va_list ap) {
  (void)stream;
  int severity = 0;
  char* text = nlvMessage(msgNum, nullptr, ap, &severity);
  if (text == nullptr) return 0;
  RaiseRc(msgNum);
  CopyToLogs(text, severity);
  if (gNls.outputMode != NLS_OUTPUT_QUIET) nlsOutput(severity, text);
  nlFree(text);
  return 0;
}

int nlprintf(unsigned msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  nlvprintf(nullptr, msgNum, ap);
  va_end(ap);
  return 0;
}

int nlfprintf(FILE* stream, unsigned msgNum, ...) {
  RaiseRc(msgNum);
  va_list ap;
  va_start(ap, msgNum);
  int severity = 0;
  char* text = nlvMessage(msgNum, nullptr, ap, &severity);
  va_end(ap);
  if (text == nullptr) return 0;
  CopyToLogs(text, severity);
  // Quiet mode silences only stdout and stderr; a message for another open file is still written.
  // With a null stream the return code and the log copies still take effect.
  bool console = stream == stdout || stream == stderr;
  if (stream != nullptr && !(console && gNls.outputMode == NLS_OUTPUT_QUIET)) {
    std::fputs(text, stream);
    std::fflush(stream);
  }
  nlFree(text);
  return 0;
}

// The return code is raised before the lookup, so it is set even when no text results. Unlike
// CopyToLogs, this path does not write to the schedule log.
size_t nlvLogMessageLen(char** out, unsigned msgNum, va_list ap) {
  RaiseRc(msgNum);
  int severity = 0;
  char* p = nlvMessage(msgNum, out, ap, &severity);
  if (p == nullptr) return 0;
  if (severity > 4 && nlErrorLogRec()->isOpen == 1) nlErrorLogWrite(p);
  return std::strlen(p);
}

size_t nlvLogMessageLenW(qsChar** out, unsigned msgNum, va_list ap) {
  RaiseRc(msgNum);
  int severity = 0;
  qsChar* p = nlvMessageW(msgNum, out, ap, &severity);
  if (p == nullptr) return 0;
  if (severity > 4 && nlErrorLogRec()->isOpen == 1) nlErrorLogWriteW(p);
  return std::char_traits<char16_t>::length(p);
}

// The variadic front doors: each passes its inserts to its list form.
#define NL_VARIADIC(Ret, name, Out, call)      \
  Ret name(Out out, unsigned msgNum, ...) {    \
    va_list ap;                                \
    va_start(ap, msgNum);                      \
    Ret result = call;                         \
    va_end(ap);                                \
    return result;                             \
  }

// The last macro argument is an expression pasted into the function body, where out, msgNum and ap
// are the names the macro declares. It is evaluated between va_start and va_end, so the list form
// must be done with ap when it returns.
NL_VARIADIC(char*, nlMessage, char**, nlvMessage(msgNum, out, ap, nullptr))
NL_VARIADIC(qsChar*, nlMessageW, qsChar**, nlvMessageW(msgNum, out, ap, nullptr))
NL_VARIADIC(size_t, nlMessageLen, char**, nlvMessageLen(out, msgNum, ap))
NL_VARIADIC(size_t, nlMessageLenW, qsChar**, nlvMessageLenW(out, msgNum, ap))
NL_VARIADIC(size_t, nlLogMessageLen, char**, nlvLogMessageLen(out, msgNum, ap))
NL_VARIADIC(size_t, nlLogMessageLenW, qsChar**, nlvLogMessageLenW(out, msgNum, ap))

namespace {

// The log-message forms that answer the text itself.
char* LogMessageText(char** out, unsigned msgNum, va_list ap) {
  // The local pointer lets out be null and tells failure from an empty text, since the length is 0
  // in both cases.
  char* p = nullptr;
  nlvLogMessageLen(&p, msgNum, ap);
  if (out != nullptr) *out = p;
  return p;
}

qsChar* LogMessageTextW(qsChar** out, unsigned msgNum, va_list ap) {
  qsChar* p = nullptr;
  nlvLogMessageLenW(&p, msgNum, ap);
  if (out != nullptr) *out = p;
  return p;
}

}  // namespace

NL_VARIADIC(char*, nlLogMessage, char**, LogMessageText(out, msgNum, ap))
NL_VARIADIC(qsChar*, nlLogMessageW, qsChar**, LogMessageTextW(out, msgNum, ap))
#undef NL_VARIADIC

uint8_t nlEventSeverityCode(int severity) {
  // By the letter table the cases are T, I, W, E and S; Z, R, K, L and the unassigned severities
  // share code 0.
  switch (severity) {
    case 1: return 7;
    case 4: return 2;
    case 5: return 3;
    case 6: return 4;
    case 7: return 5;
    default: return 0;
  }
}

// With typed inserts the argument list is read twice: once to encode the items at the start of the
// buffer, once to format the text placed directly behind them.
int nlLogPrintf(nlEventRecord* rec, unsigned char* buffer, uint16_t space, va_list ap) {
  if (rec == nullptr || buffer == nullptr) return 0;
  size_t used = 0;
  rec->insertCount = 0;
  if ((rec->flags & NL_EVT_TYPED_INSERTS) != 0) {
    if (!nlsLockMutex()) {
      // Question marks in the buffer tell the two early failures apart: six when the mutex was not
      // obtained, five when the message is unknown. Both return 0 and leave the return code
      // unraised.
      std::snprintf(reinterpret_cast<char*>(buffer), space, "??????");
      return 0;
    }
    nlsMessage* m = nlFindMessage(rec->msgNum);
    if (m == nullptr) {
      nlsUnlockMutex();
      std::snprintf(reinterpret_cast<char*>(buffer), space, "?????");
      return 0;
    }
    rec->sevCode = nlEventSeverityCode(m->severity);
    std::string body = m->text;
    if (msgrepo::SeverityHasPrefix(m->severity) && body.size() >= msgrepo::kPrefixLength) {
      body.erase(0, msgrepo::kPrefixLength);
    }
    va_list copy;
    // The encoder uses up this copy, because ap is needed again from its first insert when the
    // text is formatted.
    va_copy(copy, ap);
    unsigned count = 0;
    int n = nlEncodeInsertItems(body, &copy, buffer, space, &count);
    va_end(copy);
    nlsUnlockMutex();
    rec->insertCount = static_cast<uint8_t>(count);
    // The size needed is not known at this point, so the trace reports one byte more than the
    // space, for example 101 for 100.
    if (n < 0) {
      nlsTrace(true, MEM_SRC_FILE, __LINE__,
               "nlLogPrintf(): msgSize(%d) greater than avail(%d); returning.\n",
               static_cast<int>(space) + 1, static_cast<int>(space));
      return 0;
    }
    used = static_cast<size_t>(n);
  }
  int severity = 0;
  // Looks the message up afresh and takes the NLS mutex itself; the block above has released it by
  // now.
  char* text = nlvMessage(rec->msgNum, nullptr, ap, &severity);
  RaiseRc(rec->msgNum);
  if (text == nullptr) {
    nlsTrace(true, MEM_SRC_FILE, __LINE__,
             "nlLogPrintf(): No memory to generate %d message; returning.\n", rec->msgNum);
    return 0;
  }
  size_t len = std::strlen(text);
  // Set before the size check, so textLen holds the text's length even when the event does not fit
  // and 0 is returned.
  rec->textLen = static_cast<uint16_t>(std::min<size_t>(len, 0xFFFF));
  if ((rec->flags & NL_EVT_TYPED_INSERTS) == 0) rec->sevCode = nlEventSeverityCode(severity);
  // With 40 bytes of items and a space of 100, a text of 60 bytes just fits. One of 61 is not
  // copied, and the outputs below are skipped, but the return code has already been raised.
  if (used + len > space) {
    nlsTrace(true, MEM_SRC_FILE, __LINE__,
             "nlLogPrintf(): msgSize(%d) greater than avail(%d); returning.\n",
             static_cast<int>(used + len), static_cast<int>(space));
    nlFree(text);
    return 0;
  }
  std::memcpy(buffer + used, text, len);
  // The line feed is added to this copy only; the buffer, textLen and the returned size do not
  // include it.
  std::string outText(text, len);
  if ((rec->flags & NL_EVT_LINEFEED) != 0) outText += '\n';
  if ((rec->flags & NL_EVT_STDOUT) != 0) {
    if (TF_CLCTIMESTAMP.set != 0) {
      qsDate now;
      qsDateNow(&now);
      char date[kQsDateTextMax] = {}, time[kQsDateTextMax] = {};
      qsDateFormat(&now, date, time);
      std::fprintf(stdout, "%s %s ", date, time);
    }
    std::fputs(outText.c_str(), stdout);
    std::fflush(stdout);
  }
  // The flag alone decides here; the severity is not tested as it is in CopyToLogs.
  if ((rec->flags & NL_EVT_ERRORLOG) != 0) nlErrorLogWrite(outText.c_str());
  if (gScheduleMode != 0 && nlSchedLogRec()->isOpen == 1) nlSchedLogWrite(outText.c_str());
  if ((rec->flags & NL_EVT_CALLBACK) != 0) nlsOutput(severity, outText.c_str());
  nlFree(text);
  return static_cast<int>(used + len);
}

int nlLogPrintfV(nlEventRecord* rec, unsigned char* buffer, size_t space, ...) {
  va_list ap;
  va_start(ap, space);
  // The limit is applied before the cast, which on its own would turn a space of 65,536 into 0.
  int n = nlLogPrintf(rec, buffer, static_cast<uint16_t>(std::min<size_t>(space, 0xFFFF)), ap);
  va_end(ap);
  return n;
}

// Turning the mode on is not enough for a copy: the schedule log must also be open when a message
// is issued.
void nlSetScheduleMode(int on) { gScheduleMode = on; }
int nlGetScheduleMode() { return gScheduleMode; }
