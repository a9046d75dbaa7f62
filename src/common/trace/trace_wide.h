// Wide trace formats to the trace's multibyte (UTF-8) text. Internal.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "common/string/qschar.h"

// Formats the wide format (conventions of pkSprintf with every argument
// wide unless marked %hs/%S) into out as UTF-8, cut to size with a
// terminator. Answers the length written.
size_t trFormatWide(char* out, size_t size, const qsChar* format, va_list args);
