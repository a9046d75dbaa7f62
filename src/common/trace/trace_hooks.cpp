// The settable services of modules above the trace, and their defaults.
#include "common/trace/trace_hooks.h"

#include <cstdio>

#include "common/nls/dates.h"
#include "common/trace/trace_state.h"
#include "common/util/rc.h"

namespace {

int noErrorLog(const char*) { return RC_NOT_BUILT; }

// Terminates the buffer even though it fails, so callers that ignore the return code read an empty
// string.
int noMessage(int, va_list, char* out, size_t outSize) {
  if (out != nullptr && outSize > 0) out[0] = '\0';
  return RC_NOT_BUILT;
}

void noReturnCode(int) {}

// The local date and time in the configured DATEFORMAT and TIMEFORMAT.
void localNow(char* date, size_t dateSize, char* time, size_t timeSize,
              unsigned long* microseconds) {
  qsDate d;
  uint32_t us = 0;
  qsDateNowUs(&d, &us);
  char dateText[kQsDateTextMax] = {};
  char timeText[kQsDateTextMax] = {};
  qsDateToText(&d, dateText, timeText);
  // The texts are built in buffers of the size the date module asks for and then cut to the
  // caller's sizes, which may be smaller.
  std::snprintf(date, dateSize, "%s", dateText);
  std::snprintf(time, timeSize, "%s", timeText);
  *microseconds = us;
}

// The pointers start at the defaults and the setters turn null back into the default, so the calls
// below need no null check. They are plain variables without a lock.
trErrorLogWriter errorLogWriter = noErrorLog;
trMessageFormatter messageFormatter = noMessage;
trMessageLogger messageLogger = noMessage;
trReturnCodeSetter returnCodeSetter = noReturnCode;
trDateTimeFormatter dateTimeFormatter = localNow;

}  // namespace

void trSetErrorLogWriter(trErrorLogWriter writer) {
  errorLogWriter = writer != nullptr ? writer : noErrorLog;
}
void trSetMessageFormatter(trMessageFormatter formatter) {
  messageFormatter = formatter != nullptr ? formatter : noMessage;
}
void trSetMessageLogger(trMessageLogger logger) {
  messageLogger = logger != nullptr ? logger : noMessage;
}
void trSetReturnCodeSetter(trReturnCodeSetter setter) {
  returnCodeSetter = setter != nullptr ? setter : noReturnCode;
}
void trSetDateTimeFormatter(trDateTimeFormatter formatter) {
  dateTimeFormatter = formatter != nullptr ? formatter : localNow;
}

void trFormatNow(char* date, size_t dateSize, char* time, size_t timeSize,
                 unsigned long* microseconds) {
  // Cleared first, so a formatter that writes nothing leaves empty texts and zero microseconds.
  // Both buffers must hold at least one byte.
  date[0] = '\0';
  time[0] = '\0';
  *microseconds = 0;
  dateTimeFormatter(date, dateSize, time, timeSize, microseconds);
}

// The caller keeps ownership of the list: it calls va_end itself and must not read further inserts
// from it after this call.
int trFormatMessageV(int msgNum, va_list inserts, char* out, size_t outSize) {
  return messageFormatter(msgNum, inserts, out, outSize);
}

int trFormatMessage(int msgNum, char* out, size_t outSize, ...) {
  va_list ap;
  va_start(ap, outSize);
  int rc = messageFormatter(msgNum, ap, out, outSize);
  va_end(ap);
  return rc;
}

// Differs from trFormatMessage only in the hook it calls: the message is issued, not just
// formatted.
int trLogMessage(int msgNum, char* out, size_t outSize, ...) {
  va_list ap;
  va_start(ap, outSize);
  int rc = messageLogger(msgNum, ap, out, outSize);
  va_end(ap);
  return rc;
}

int trLogMessageV(int msgNum, va_list inserts, char* out, size_t outSize) {
  return messageLogger(msgNum, inserts, out, outSize);
}

int trWriteErrorLog(const char* text) { return errorLogWriter(text); }

void trSetReturnCode(int msgNum) { returnCodeSetter(msgNum); }
