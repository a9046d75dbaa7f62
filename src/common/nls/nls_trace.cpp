/*
 * Formats a printf-style message into a 1024-byte stack buffer, cutting longer text, and hands it
 * to trPrintf as data.
 */
#include "common/nls/nls_trace.h"

#include <cstdarg>
#include <cstdio>

#include "common/trace/trace_print.h"

void nlsTrace(bool on, const char* srcFile, int srcLine, const char* fmt, ...) {
  if (!on) return;
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  trPrintf(srcFile, static_cast<unsigned>(srcLine), "%s", text);
}
