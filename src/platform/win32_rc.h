// Translation of Win32 error codes into client return codes.
//
// TransWin32Err maps by one table for codes 0 to 484 and a list of ranges
// above; TransWin32RC adds the reporting: message 9999 for a code without
// its own client code, the CONTINUEWITHUNKNOWNRC remap and the snapshot
// error mode. Both are re-entrant and never fail.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

// The client code of a Win32 code (131 for a code without one, 114 above
// 15999). callName names the failing call (may be null). Traces (ERROR).
int TransWin32Err(uint32_t win32rc, const qsChar* callName);

// As TransWin32Err, and: with snapshotErrMode 0, a result of 131 issues
// message 9999 with the system's text of the code; with mode 1, 131 becomes
// 653 (RC_SNAP_FAILED) and nothing is issued. With the test flag
// CONTINUEWITHUNKNOWNRC set, 131 and 114 become 106.
int TransWin32RC(uint32_t win32rc, const qsChar* callName, int snapshotErrMode);

// Where message 9999 goes: the default sink issues it with nlprintf; tests
// may install their own (null restores the default).
using ntrcMessageSink = void (*)(unsigned msgNum, const char* file, int line, const char* text);
void ntrcSetMessageSink(ntrcMessageSink sink);
