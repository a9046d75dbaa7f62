// Small helpers on wide text shared across subsystems. Pure and
// thread-safe.
#pragma once

#include "common/string/qschar.h"

// Longest text qsUlToWStr writes, terminator included.
inline constexpr int kUlTextMax = 21;

// Writes value in decimal ("%lu") into buffer (at least kUlTextMax units).
// Returns buffer.
qsChar* qsUlToWStr(qsChar* buffer, unsigned long value);

// True when text holds '*', '?' or one of the include-exclude compiler's
// internal codes 0x18 (match any) and 0x19 (match one). Null: false.
bool qsHasWildcard(const qsChar* text);

// True for the terminator and for the backslash.
inline bool isPathEndChar(qsChar c) { return c == u'\0' || c == u'\\'; }
