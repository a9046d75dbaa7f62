// Issuing numbered messages: formatting a repository message with its
// inserts, raising the process return code, copying it to the logs and
// handing it to the output callback of its severity.
//
// Inserts are passed as C variadic arguments in the order the message's
// inserts are documented in the message source: strings as `const char*`
// (multibyte, UTF-8) or `const qsChar*` (wide, when the message marks the
// insert wide), integers as 32-bit `int`/`unsigned`, floating-point values
// as `double`. An insert with "*" width or precision takes those integers
// first.
//
// Every text these functions return is a tracked allocation (MEM_CALLOC);
// free it with nlFree / nlFreeW (or MEM_FREE). All functions are thread-safe: lookup and formatting run
// under the NLS mutex; callbacks, log copies and the return code run after it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/nls/msg_numbers.h"
#include "common/nls/msg_repository.h"
#include "common/string/qschar.h"

// An output callback receives the wide text of one message.
using nlsOutputCallback = int (*)(const qsChar* text);
constexpr int kNlsCallbackCount = 9;  // one per severity 0-8

// Output mode 4: quiet (no callbacks, nothing to stdout/stderr).
constexpr int NLS_OUTPUT_QUIET = 4;

// Writes the wide text to standard output (as UTF-8). Always answers 0.
int nlsDefaultOutput(const qsChar* text);

// Clears the process's NLS object and installs the nine callbacks from
// `table` (null: all default; a null entry: default). `localeSwitch` 1 takes
// the locale from the system first. Call before any other function here.
void nlsCreateObject(const nlsOutputCallback* table, int localeSwitch);
// Replaces the callback of one severity (0-8); null restores the default.
// Returns 0, or RC_INVALID_PARM for a severity out of range.
int nlsSetOutputCallback(int severity, nlsOutputCallback cb);
nlsOutputCallback nlsGetOutputCallback(int severity);

// Opens the repositories and applies the national formats. `reposName` is
// the language repository ("" returns 610); `englishName` null or "" means
// "qscenu.txt"; `directory` is where the files are looked for when not found
// by name (tests pass their own; null takes the environment's QEL_DIR). Format codes 0 take the language
// repository's defaults. Returns the open's code (see nlOpenRepository).
int nlsInit(const char* reposName, int cacheLimit, const char* directory,
            int outputMode, int dateFormat, int timeFormat, int numberFormat,
            nlsOpenRecord* rec, const char* englishName);
int nlsInitW(const qsChar* reposName, int cacheLimit, const qsChar* directory,
             int outputMode, int dateFormat, int timeFormat, int numberFormat,
             nlsOpenRecord* rec, const qsChar* englishName);
// Closes the repositories and clears the initialised flag.
void nlsTerm();
// Frees the cache and the names (client termination).
void nlsFreeObject();
bool nlsIsInitialised();
int nlsGetOutputMode();
void nlsSetOutputMode(int mode);

// Frees a text returned here (null is fine).
void nlFree(char* text);
void nlFreeW(qsChar* text);

// Formats `msgNum` and issues it: return code raised; schedule-log copy in
// schedule mode; error-log copy for severity above 4; output callback of its
// severity unless the output mode is quiet. A message no repository has
// does nothing. Always returns 0.
int nlprintf(unsigned msgNum, ...);
int nlvprintf(FILE* stream, unsigned msgNum, va_list ap);
// As nlprintf, but the return code is raised first (also for an unknown
// number) and the text goes to `stream` instead of a callback (nothing to
// stdout/stderr in quiet mode). Returns 0.
int nlfprintf(FILE* stream, unsigned msgNum, ...);

// Formats `msgNum` into a new text stored in *out (also returned); null when
// no repository has it. No other effect.
char* nlMessage(char** out, unsigned msgNum, ...);
qsChar* nlMessageW(qsChar** out, unsigned msgNum, ...);
// As above; answer the length in bytes (0 when none).
size_t nlMessageLen(char** out, unsigned msgNum, ...);
size_t nlMessageLenW(qsChar** out, unsigned msgNum, ...);
// List forms; *severity (may be null) receives the message's severity, 0
// when none.
char* nlvMessage(unsigned msgNum, char** out, va_list ap, int* severity);
qsChar* nlvMessageW(unsigned msgNum, qsChar** out, va_list ap, int* severity);
size_t nlvMessageLen(char** out, unsigned msgNum, va_list ap);
size_t nlvMessageLenW(qsChar** out, unsigned msgNum, va_list ap);

// As nlMessage, and: return code raised (also for an unknown number); copy
// to the error log when the severity is above 4.
char* nlLogMessage(char** out, unsigned msgNum, ...);
qsChar* nlLogMessageW(qsChar** out, unsigned msgNum, ...);
size_t nlLogMessageLen(char** out, unsigned msgNum, ...);
size_t nlvLogMessageLen(char** out, unsigned msgNum, va_list ap);
// Length in characters.
size_t nlLogMessageLenW(qsChar** out, unsigned msgNum, ...);
size_t nlvLogMessageLenW(qsChar** out, unsigned msgNum, va_list ap);

// Hands a multibyte text, widened, to the callback of `severity` (0-8).
void nlsOutput(int severity, const char* text);

// The description of one event for nlLogPrintf.
enum : uint8_t {
  NL_EVT_LINEFEED = 1,      // add a line feed to the outputs
  NL_EVT_STDOUT = 2,        // print to standard output
  NL_EVT_ERRORLOG = 4,      // copy to the error log
  NL_EVT_TYPED_INSERTS = 8, // encode the inserts ahead of the text
  NL_EVT_CALLBACK = 0x20,   // pass to the output callback of the severity
};
struct nlEventRecord {
  uint16_t msgNum = 0;       // in
  uint16_t textLen = 0;      // out
  uint8_t sevCode = 0;       // out: event severity code
  uint8_t insertCount = 0;   // out
  uint8_t flags = 0;         // in
};
// Size of the event buffer the event-log verb passes.
constexpr size_t kNlEventBufferSize = 51706;

// Builds the event of `rec->msgNum` in `buffer` (at most `space` bytes):
// typed insert items when flag 8 is set, then the text without terminator;
// performs the outputs the flags ask for. Returns the bytes placed, 0 on
// failure (message not found, no memory, does not fit).
int nlLogPrintf(nlEventRecord* rec, unsigned char* buffer, uint16_t space,
                va_list ap);
// The same with the inserts as arguments. `space` is the buffer's size;
// more than 65,535 bytes are used as 65,535. (It is not a uint16_t: the
// last named parameter before "..." must keep its type under promotion.)
int nlLogPrintfV(nlEventRecord* rec, unsigned char* buffer, size_t space, ...);

// Event severity code of a message severity: 1->7, 4->2, 5->3, 6->4, 7->5,
// else 0.
uint8_t nlEventSeverityCode(int severity);

// Schedule mode: while 0 (the default) nothing is copied to the schedule log.
void nlSetScheduleMode(int on);
int nlGetScheduleMode();
