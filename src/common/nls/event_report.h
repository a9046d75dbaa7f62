// Messages and operation statistics in the system event log.
#pragma once

#include <cstdarg>

#include "common/string/qschar.h"

struct Sess;
struct DccStatusBlock;

// When `wanted`, reports the text as a warning (severity 5), an error
// (severities 6 and 7) or information (others). 1 when written, 0 when not
// wanted or the event log refused it.
int nlReportEvent(int severity, const qsChar* text, int wanted);

// Raises the return code with msgNum; when wanted, formats the message
// (copying it to the error log when its severity is above 4) and reports it
// with `severity` as nlReportEvent does. Returns the text's length in
// characters, or -1 when not wanted.
int psLogEventMessage(unsigned msgNum, int severity, int wanted, ...);
int psLogEventMessageV(unsigned msgNum, int severity, int wanted, va_list ap);

// The statistics of one operation as one information entry when
// EVENTLOGGING is on. Not built yet (needs the engines' statistics block
// and the session): answers RC_NOT_BUILT.
int psLogStatsEvent(const DccStatusBlock* stats, Sess* session);
