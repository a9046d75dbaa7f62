// The report of a failure of the VSS requestor and the Parts built on it:
// message 5250 with the method's name, the text, the return code, the
// module "vssreq" and the line, to the error log and the trace (flag VSS).
#pragma once

#include <string>

#include "common/string/qschar.h"

// text is a printf format; its wide inserts come through vssU8.
void vssReport(const char* method, int rc, unsigned line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// UTF-8 of a wide text for a report or a trace ("" for null).
std::string vssU8(const qsChar* text);
std::string vssU8(const std::u16string& text);

#define VSS_REPORT(method, rc, ...) vssReport((method), (rc), __LINE__, __VA_ARGS__)
