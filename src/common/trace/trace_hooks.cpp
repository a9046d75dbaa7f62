// The settable services of modules above the trace, and their defaults.
#include "common/trace/trace_hooks.h"

#include <chrono>
#include <cstdio>

#include "common/trace/trace_state.h"
#include "common/util/rc.h"

namespace {

int noErrorLog(const char*) { return RC_NOT_BUILT; }

int noMessage(int, va_list, char* out, size_t outSize) {
  if (out != nullptr && outSize > 0) out[0] = '\0';
  return RC_NOT_BUILT;
}

void noReturnCode(int) {}

void utcNow(char* date, size_t dateSize, char* time, size_t timeSize,
            unsigned long* microseconds) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto days = floor<std::chrono::days>(now);
  const year_month_day ymd{days};
  const hh_mm_ss hms{duration_cast<std::chrono::microseconds>(now - days)};
  std::snprintf(date, dateSize, "%02u/%02u/%04d", static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()));
  std::snprintf(time, timeSize, "%02d:%02d:%02d", static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  *microseconds = static_cast<unsigned long>(hms.subseconds().count());
}

trErrorLogWriter errorLogWriter = noErrorLog;
trMessageFormatter messageFormatter = noMessage;
trMessageLogger messageLogger = noMessage;
trReturnCodeSetter returnCodeSetter = noReturnCode;
trDateTimeFormatter dateTimeFormatter = utcNow;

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
  dateTimeFormatter = formatter != nullptr ? formatter : utcNow;
}

void trFormatNow(char* date, size_t dateSize, char* time, size_t timeSize,
                 unsigned long* microseconds) {
  date[0] = '\0';
  time[0] = '\0';
  *microseconds = 0;
  dateTimeFormatter(date, dateSize, time, timeSize, microseconds);
}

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

int trLogMessageV(int msgNum, va_list inserts, char* out, size_t outSize) {
  return messageLogger(msgNum, inserts, out, outSize);
}

int trWriteErrorLog(const char* text) { return errorLogWriter(text); }

void trSetReturnCode(int msgNum) { returnCodeSetter(msgNum); }
