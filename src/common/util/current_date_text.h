// Today's date as the client shows it in headers and reports.
#pragma once

#include <cstddef>

#include "common/string/qschar.h"

// Message number whose single insert is the date text.
inline constexpr unsigned kCurrentDateMsg = 11174;

// Writes into buffer (bufferChars units, terminator included; the text is
// cut to fit) the text of message 11174 with the current date, formatted
// in the configured date format, as its insert; the bare date text when the
// message cannot be had. Returns buffer (null when buffer is null or
// bufferChars is 0). Thread-safe.
qsChar* qsGetCurrentDateText(qsChar* buffer, size_t bufferChars);
