#include "common/nls/nls_trace.h"

#include <cstdarg>

void nlsTrace(bool on, const char* srcFile, int srcLine, const char* fmt, ...) {
  (void)on;
  (void)srcFile;
  (void)srcLine;
  (void)fmt;
}
