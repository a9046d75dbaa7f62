// Trace flags: one byte per module, 0 off, 1 on, read directly by the code
// that traces (TR_GENERAL, TR_THREAD, ...), and the parser of flag strings
// such as "SERVICE -NLS ALL_BACK".
//
// Flag bytes are read and written without a lock.
#pragma once

#include <cstdint>

#include "common/trace/trace_flag_list.h"

#define QEL_DECLARE_TRACE_FLAG(name, hv) extern uint8_t TR_##name;
QEL_TRACE_FLAG_LIST(QEL_DECLARE_TRACE_FLAG)
#undef QEL_DECLARE_TRACE_FLAG

// True when the flag byte is on.
#define TR_ON(flag) ((flag) != 0)

// One row of a flag table; the table ends with a row whose name is null.
struct trFlagEntry {
  const char* name;
  uint8_t* flag;
  int highVolume;  // 1: COMM, COMMDETAIL, COMMFULL, DELTA, DELTASTAT
};

// One composite: a name and its blank-separated members (flags, other
// composites, ALL, or "-NAME" to switch a member off).
struct trAggregateEntry {
  const char* name;
  const char* members;
};

// The client's tables: 192 flag rows and 24 composites, each null-ended.
extern trFlagEntry trFlagTable[];
extern const trAggregateEntry trAggregateTable[];

// Row index of the flag named exactly (case-sensitive) in the table, or -1.
int trFindFlag(const char* name, const trFlagEntry* table);

// Parses a flag string (tokens separated by white space) and stores `on`
// (or 0 for "-NAME") in the named flags. ALL sets every flag but TIMESTAMP
// and PREFIX. An unknown name prints "Invalid trace flag: NAME\n" on
// standard output (unless quiet) and answers -1; flags set by earlier
// tokens stay set. 0 on success.
int trParseFlags(const char* text, int on, int quiet, trFlagEntry* flagTable,
                 const trAggregateEntry* aggregateTable);

// The TRACEFLAGS option: the first call after trInit or trReset first
// switches TIMESTAMP and PREFIX on; then parses the text (on = 1), updates
// the high-volume indicator and enables tracing. Keeps errno. 0 or -1.
int trSetFlags(const char* text, int quiet, trFlagEntry* flagTable,
               const trAggregateEntry* aggregateTable);
int trSetFlagString(const char* text, int quiet);

// Clears rows 1 to the end of the client's flag table (ERROR is kept).
void trClearFlags();
