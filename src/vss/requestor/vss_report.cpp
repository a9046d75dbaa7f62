/*
 * Formats the text of a failure and logs it as one message under the failing method's name, and
 * converts wide text to UTF-8 so that it can be a printf insert.
 */
#include "vss/requestor/vss_report.h"

#include <cstdarg>
#include <cstdio>

#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "host/utf.h"

void vssReport(const char* method, int rc, unsigned line, const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  // A text over 4095 characters is cut, and still terminated.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  trNlLogPrintf(__FILE__, line, TR_VSS, MSG_FUNCTION_FAILED, method, text, rc, "vssreq", line);
}

std::string vssU8(const qsChar* text) { return text == nullptr ? std::string() : host::toUtf8(text); }
std::string vssU8(const std::u16string& text) { return host::toUtf8(text); }
