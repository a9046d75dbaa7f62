// The trace lines of the message module (flag NLS and the error paths).
// Internal to common/nls.
#pragma once

// Writes one trace line when `on` (a trace flag byte) is set.
void nlsTrace(bool on, const char* srcFile, int srcLine, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
