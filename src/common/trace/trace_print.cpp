// Line composition, the line header, the thread banner and the printers.
#include "common/trace/trace_print.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/trace/test_flags.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_flags.h"
#include "common/trace/trace_state.h"
#include "common/trace/trace_wide.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/threads.h"
#include "platform/thread_manager.h"

namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kBannerSize = 160;

// Cuts at either kind of slash; a path that ends in one gives an empty name.
const char* baseName(const char* file) {
  if (file == nullptr) return "";
  const char* b = file;
  for (const char* p = file; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b;
}

// snprintf's answer clamped to what the buffer holds.
size_t clampLen(int n, size_t room) {
  // snprintf answers the length the full text would have had, so adding it unclamped would move
  // the next write past the buffer. With room 16 and an answer of 20 this gives 15, the characters
  // really stored; an error counts as 0.
  if (n < 0) return 0;
  return static_cast<size_t>(n) < room ? static_cast<size_t>(n) : (room == 0 ? 0 : room - 1);
}

// The "%-20s(%4u): " prefix when PREFIX is on; answers its length.
size_t composePrefix(char* buf, size_t size, const char* file, unsigned line) {
  // The empty string is still terminated, because callers continue at the returned offset and may
  // print the buffer as it is.
  if (!TR_ON(TR_PREFIX)) {
    buf[0] = '\0';
    return 0;
  }
  return clampLen(std::snprintf(buf, size, "%-20s(%4u): ", baseName(file), line), size);
}

// Prefix and text into buf (cut at size); *textLen gets the text's length.
size_t composeLine(char* buf, size_t size, const char* file, unsigned line, const char* format,
                   va_list args, size_t* textLen) {
  size_t p = composePrefix(buf, size, file, line);
  // The prefix is at most size - 1 long, so at least one byte is left here for the terminator.
  size_t t = clampLen(std::vsnprintf(buf + p, size - p, format, args), size - p);
  if (textLen != nullptr) *textLen = t;
  return p + t;
}

// Same layout as composeLine, but the length trFormatWide answers is used as it stands, without
// clampLen.
size_t composeLineW(char* buf, size_t size, const char* file, unsigned line,
                    const qsChar* format, va_list args, size_t* textLen) {
  size_t p = composePrefix(buf, size, file, line);
  size_t t = trFormatWide(buf + p, size - p, format, args);
  if (textLen != nullptr) *textLen = t;
  return p + t;
}

// Flags 0 and 2 reach the trace only while ERROR is on; any other value is copied regardless of
// it.
bool traceCopyWanted(uint8_t flag) { return TR_ON(TR_ERROR) || (flag != 0 && flag != 2); }

int logPrinted(const char* file, unsigned line, uint8_t flag, char* buf, size_t len) {
  (void)file;
  (void)line;
  // The error log comes first and doesn't depend on tracing. The result speaks of the trace state
  // only: 0 when tracing is inactive although the line was logged, and the full length when active
  // even if no copy was wanted.
  trWriteErrorLog(buf);
  if (!trIsActive()) return 0;
  if (traceCopyWanted(flag)) trWriteLine(buf);
  return static_cast<int>(len);
}

}  // namespace

const char* trClientTypeTag(int clientType) {
  static const char* const tags[] = {
      "[ctCLBackup  ]", "[ctCLAdmin   ]", "[ctGUIBackup ]", "[ctODBCDriver]", "[ctCLAPI     ]",
      "[ctCLSpaceMGT]", "[ctDICAD     ]", "[ctDIWebClien]", "[ctJBBDaemon ]", "[ctUtlAppl   ]",
      "[ctCLUtlAppl ]", "[ctGUIUtlAppl]", "[ctDIJavaGUI ]"};
  // The bound must follow the table: 13 entries, indexes 0 to 12. All tags, this one included, are
  // 14 characters wide, so the text behind them lines up.
  if (clientType < 0 || clientType > 12) return "[ctUnkown    ]";
  return tags[clientType];
}

int trThreadTag(char* banner, size_t bannerSize, char* tag, size_t tagSize) {
  // Emptied first, since the caller takes a non-empty banner as the sign that the thread has
  // changed.
  if (banner != nullptr && bannerSize > 0) banner[0] = '\0';
  const uint32_t me = psThreadSelf();
  trState* st = trGetState();
  if (st != nullptr && banner != nullptr &&
      !psThreadEqual(me, st->lastThreadId.load(std::memory_order_relaxed))) {
    // Remembered only when a banner buffer was passed; a call that wants just the tag doesn't use
    // up the change for the next full call.
    st->lastThreadId.store(me, std::memory_order_relaxed);
    // Four bytes for each character of the name, and the terminator.
    char name[THRDMGR_NAME_CHARS * 4 + 1];
    int number = 0;
    thrdMgrDescribeCaller(name, sizeof name, &number);
    // Each kind is padded to seven characters so that the number behind it keeps its column.
    const char* kind = st->clientType == 6                          ? "CAD    "
                       : (st->clientType == 7 || st->clientType == 12) ? "Agent  "
                                                                        : "       ";
    std::snprintf(banner, bannerSize, "\n%32s thread %s%2d================>\n", name, kind,
                  number);
  }
  if (tag == nullptr || tagSize == 0) return 0;
  return static_cast<int>(clampLen(std::snprintf(tag, tagSize, "[%u] ", me), tagSize));
}

int trWriteLine(const char* text) {
  trState* st = trGetState();
  if (st == nullptr || st->output.load() == trOutput::kNone || text == nullptr) return 0;
  // A trace line may sit between a failing call and the code that reads errno, so the value is put
  // back after formatting and output. The printers below save it as well, because their own
  // formatting runs before this point.
  const int savedErrno = errno;
  char header[kHeaderSize];
  size_t h = 0;
  header[0] = '\0';
  if (TR_ON(TR_TIMESTAMP)) {
    char date[64], time[64];
    unsigned long us = 0;
    trFormatNow(date, sizeof date, time, sizeof time, &us);
    // Keeps only the part of the time before its first blank, so that the milliseconds can follow
    // directly: 123456 microseconds print as ".123".
    if (char* blank = std::strchr(time, ' ')) *blank = '\0';
    h += clampLen(std::snprintf(header + h, kHeaderSize - h, "%s %s.%03lu ", date, time, us / 1000),
                  kHeaderSize - h);
  }
  if (TR_ON(TR_PID))
    h += clampLen(std::snprintf(header + h, kHeaderSize - h, "[%.6u] ", host::currentProcessId()),
                  kHeaderSize - h);
  if (TR_ON(TR_TID) && st->threadTag != nullptr) {
    char banner[kBannerSize];
    char tag[32];
    st->threadTag(banner, sizeof banner, tag, sizeof tag);
    // The banner goes out on its own before the line, so it stands above the first line of the new
    // thread and not inside its header.
    if (banner[0] != '\0') trOutputBanner(banner);
    h += clampLen(std::snprintf(header + h, kHeaderSize - h, "%s", tag), kHeaderSize - h);
  }
  if (TR_ON(TR_CLIENTTYPE))
    h += clampLen(std::snprintf(header + h, kHeaderSize - h, "%s", trClientTypeTag(st->clientType)),
                  kHeaderSize - h);
  // The client type alone gets no separator. With PID and TID on, process 123 and thread 45 give
  // "[000123] [45] : " before the text.
  if (TR_ON(TR_TIMESTAMP) || TR_ON(TR_PID) || TR_ON(TR_TID))
    h += clampLen(std::snprintf(header + h, kHeaderSize - h, ": "), kHeaderSize - h);
  // Header and text are passed in one call.
  int r = trOutputWrite(header, text, true);
  errno = savedErrno;
  return r;
}

namespace {

// The narrow and wide printers share their bodies; these pick the
// composer by the format's character type.
size_t compose(char* buf, size_t size, const char* file, unsigned line, const char* format,
               va_list args, size_t* textLen) {
  // Overload resolution on the format pointer picks this or the wide version, so the templates
  // below need no branch on the character type.
  return composeLine(buf, size, file, line, format, args, textLen);
}
size_t compose(char* buf, size_t size, const char* file, unsigned line, const qsChar* format,
               va_list args, size_t* textLen) {
  return composeLineW(buf, size, file, line, format, args, textLen);
}

template <typename Ch>
int vprintLine(const char* file, unsigned line, const Ch* format, va_list args) {
  // Tested before anything is formatted, so an inactive trace costs no composing.
  if (!trIsActive() || format == nullptr) return 0;
  const int savedErrno = errno;
  char buf[TR_LINE_BUFFER_SIZE];
  size_t textLen = 0;
  compose(buf, sizeof buf, file, line, format, args, &textLen);
  trWriteLine(buf);
  errno = savedErrno;
  // The length leaves out the prefix, unlike the results of vlogLine and vdiagLine.
  return static_cast<int>(textLen);
}

template <typename Ch>
int vlogLine(const char* file, unsigned line, uint8_t flag, const Ch* format, va_list args) {
  // There is no test for active tracing here, as the line must reach the error log even with
  // tracing off; logPrinted decides about the copy.
  if (format == nullptr) return 0;
  const int savedErrno = errno;
  char buf[TR_LINE_BUFFER_SIZE];
  size_t len = compose(buf, sizeof buf, file, line, format, args, nullptr);
  int r = logPrinted(file, line, flag, buf, len);
  errno = savedErrno;
  return r;
}

template <typename Ch>
int vdiagLine(const char* file, unsigned line, uint8_t flag, const Ch* format, va_list args) {
  // With the log copy disabled and tracing off the line has nowhere to go, so this returns before
  // allocating.
  if (TF_DISABLEDIAGLOGMSGS.set && !trIsActive()) return 0;
  if (format == nullptr) return 0;
  const int savedErrno = errno;
  // This buffer comes from the heap, unlike the stack buffers of the other printers, so any return
  // added below must free it first.
  char* buf = static_cast<char*>(memAlloc(TR_DIAG_BUFFER_SIZE, "trace_print.cpp", __LINE__));
  if (buf == nullptr) return RC_NO_MEMORY;
  size_t len = compose(buf, TR_DIAG_BUFFER_SIZE, file, line, format, args, nullptr);
  if (!TF_DISABLEDIAGLOGMSGS.set) {
    // Message 361 is put in front for the error log only; the trace copy below gets the bare line.
    // The string is cut back to the formatted length first, or the line would be appended behind
    // the unused zero bytes and never be seen.
    std::string logLine(512, '\0');
    trFormatMessage(361, logLine.data(), logLine.size());
    logLine.resize(std::strlen(logLine.c_str()));
    logLine += buf;
    trWriteErrorLog(logLine.c_str());
  }
  int r = 0;
  if (trIsActive()) {
    if (traceCopyWanted(flag)) trWriteLine(buf);
    r = static_cast<int>(len);
  }
  memFree(buf, "trace_print.cpp", __LINE__);
  errno = savedErrno;
  return r;
}

}  // namespace

int trVPrintf(const char* file, unsigned line, const char* format, va_list args) {
  return vprintLine(file, line, format, args);
}

int trVPrintfW(const char* file, unsigned line, const qsChar* format, va_list args) {
  return vprintLine(file, line, format, args);
}

// The list is handed on once and not read again after the call, since formatting uses it up. The
// other variadic printers follow the same pattern.
int trPrintf(const char* file, unsigned line, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vprintLine(file, line, format, ap);
  va_end(ap);
  return r;
}

int trPrintfW(const char* file, unsigned line, const qsChar* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vprintLine(file, line, format, ap);
  va_end(ap);
  return r;
}

int TraceSite::print(uint8_t flag, const char* format, ...) {
  // A zero flag ends the call before the arguments are touched. Otherwise the value plays no part:
  // the line goes to the trace only, with the place stored in the site.
  if (flag == 0) return 0;
  va_list ap;
  va_start(ap, format);
  int r = vprintLine(file_, line_, format, ap);
  va_end(ap);
  return r;
}

int TraceSite::printW(uint8_t flag, const qsChar* format, ...) {
  if (flag == 0) return 0;
  va_list ap;
  va_start(ap, format);
  int r = vprintLine(file_, line_, format, ap);
  va_end(ap);
  return r;
}

// The flag doesn't hold back the error log; it only helps decide about the trace copy.
int trLogPrintf(const char* file, unsigned line, uint8_t flag, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vlogLine(file, line, flag, format, ap);
  va_end(ap);
  return r;
}

int trLogPrintfW(const char* file, unsigned line, uint8_t flag, const qsChar* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vlogLine(file, line, flag, format, ap);
  va_end(ap);
  return r;
}

// As with trLogPrintf the flag concerns the trace copy; whether the error log is written depends
// on TF_DISABLEDIAGLOGMSGS.
int trDiagPrintf(const char* file, unsigned line, uint8_t flag, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vdiagLine(file, line, flag, format, ap);
  va_end(ap);
  return r;
}

int trDiagPrintfW(const char* file, unsigned line, uint8_t flag, const qsChar* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vdiagLine(file, line, flag, format, ap);
  va_end(ap);
  return r;
}

int trNlPrintf(const char* file, unsigned line, int msgNum, ...) {
  trState* st = trGetState();
  if (st == nullptr || st->output.load() == trOutput::kNone || !trIsActive()) return 0;
  const int savedErrno = errno;
  // Set only once the checks above have passed: with tracing off this call leaves the return code
  // alone, whereas trNlLogPrintf sets it in every case.
  trSetReturnCode(msgNum);
  char buf[TR_LINE_BUFFER_SIZE];
  size_t p = composePrefix(buf, sizeof buf, file, line);
  va_list ap;
  va_start(ap, msgNum);
  trFormatMessageV(msgNum, ap, buf + p, sizeof buf - p);
  va_end(ap);
  trWriteLine(buf);
  errno = savedErrno;
  // Counts the prefix too, since the whole buffer is measured.
  return static_cast<int>(std::strlen(buf));
}

int trNlLogPrintf(const char* file, unsigned line, uint8_t flag, int msgNum, ...) {
  const int savedErrno = errno;
  trSetReturnCode(msgNum);
  char buf[TR_LINE_BUFFER_SIZE];
  size_t p = composePrefix(buf, sizeof buf, file, line);
  va_list ap;
  va_start(ap, msgNum);
  // Numbers from 10000 up are formatted here and logged with the prefix. Up to 9999 trLogMessageV
  // takes over and is given only the room behind the prefix. Either way buf serves as the trace
  // line below.
  if (msgNum > 9999) {
    trFormatMessageV(msgNum, ap, buf + p, sizeof buf - p);
    trWriteErrorLog(buf);
  } else {
    trLogMessageV(msgNum, ap, buf + p, sizeof buf - p);
  }
  va_end(ap);
  int r = 0;
  // Wider than traceCopyWanted: here flag 2 is enough for a copy even with ERROR off.
  if (trIsActive() && (TR_ON(TR_ERROR) || flag != 0)) {
    trWriteLine(buf);  // the text is written as text, never used as a format
    r = static_cast<int>(std::strlen(buf));
  }
  errno = savedErrno;
  return r;
}

int trPrintfRaw(const char* format, ...) {
  if (!trIsActive() || format == nullptr) return 0;
  const int savedErrno = errno;
  char buf[TR_LINE_BUFFER_SIZE];
  va_list ap;
  va_start(ap, format);
  size_t len = clampLen(std::vsnprintf(buf, sizeof buf, format, ap), sizeof buf);
  va_end(ap);
  // Goes through trWrite and not trWriteLine, so neither the file prefix nor the line header is
  // composed for this text.
  trWrite(buf);
  errno = savedErrno;
  return static_cast<int>(len);
}

int trPrintfRawW(const qsChar* format, ...) {
  if (!trIsActive() || format == nullptr) return 0;
  const int savedErrno = errno;
  char buf[TR_LINE_BUFFER_SIZE];
  va_list ap;
  va_start(ap, format);
  // The wide format is converted into the narrow buffer, so the output step is the same as in
  // trPrintfRaw.
  size_t len = trFormatWide(buf, sizeof buf, format, ap);
  va_end(ap);
  trWrite(buf);
  errno = savedErrno;
  return static_cast<int>(len);
}
