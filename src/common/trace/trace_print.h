// The printers of trace lines, the trace site, the error-log printers,
// message printers, dumps and status reports.
//
// Every printer keeps the caller's errno, may run on any thread, and
// returns 0 without writing when tracing is inactive. A composed line is cut
// at the line buffer (25,856 bytes); it never overruns.
//
// The source file argument may be a path (__FILE__); its base name is used.
// Wide forms take a qsChar format whose %s/%ls take qsChar* and %hs/%S take
// char*; %c is a wide character, %hc a narrow one.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

#define TR_PRINTF_FMT(f, a) __attribute__((format(printf, f, a)))

constexpr size_t TR_LINE_BUFFER_SIZE = 25856;
constexpr size_t TR_DIAG_BUFFER_SIZE = 25854;

// A trace line with the source prefix (PREFIX flag) and header. Answers the
// length of the formatted text (the prefix not counted).
int trPrintf(const char* file, unsigned line, const char* format, ...) TR_PRINTF_FMT(3, 4);
int trVPrintf(const char* file, unsigned line, const char* format, va_list args);
int trPrintfW(const char* file, unsigned line, const qsChar* format, ...);
int trVPrintfW(const char* file, unsigned line, const qsChar* format, va_list args);

// The common trace call: binds a call to its source file and line; print
// does nothing when the flag byte is 0.
class TraceSite {
 public:
  TraceSite(const char* file, unsigned line) : file_(file), line_(line) {}
  int print(uint8_t flag, const char* format, ...) TR_PRINTF_FMT(3, 4);
  int printW(uint8_t flag, const qsChar* format, ...);

 private:
  const char* file_;
  unsigned line_;
};

// Composes the header (TIMESTAMP, PID, TID, CLIENTTYPE) and writes header
// and text; a thread banner goes first when the traced thread changed.
int trWriteLine(const char* text);

// Thread-tag function installed by client initialisation: banner when the
// calling thread differs from the last traced one, tag "[%u] ".
int trThreadTag(char* banner, size_t bannerSize, char* tag, size_t tagSize);

// The 14-character tag of a client type ("[ctUnkown    ]" for others).
const char* trClientTypeTag(int clientType);

// Error-log printers: write prefix and text to the error log always, and to
// the trace when it is active and ERROR is on or the flag is neither 0 nor
// 2. Answer the composed length when tracing is active, else 0.
int trLogPrintf(const char* file, unsigned line, uint8_t flag, const char* format, ...)
    TR_PRINTF_FMT(4, 5);
int trLogPrintfW(const char* file, unsigned line, uint8_t flag, const qsChar* format, ...);
// As trLogPrintf; the error-log line is message 361 followed by the text
// unless the test flag DISABLEDIAGLOGMSGS is set. 102 when no buffer.
int trDiagPrintf(const char* file, unsigned line, uint8_t flag, const char* format, ...)
    TR_PRINTF_FMT(4, 5);
int trDiagPrintfW(const char* file, unsigned line, uint8_t flag, const qsChar* format, ...);

// A repository message to the trace (inserts as the message module takes
// them). Raises the process return code.
int trNlPrintf(const char* file, unsigned line, int msgNum, ...);
// A repository message to the error log and, with ERROR or the flag on, to
// the trace. Raises the process return code.
int trNlLogPrintf(const char* file, unsigned line, uint8_t flag, int msgNum, ...);

// Formatted text through trWrite: no header, no prefix.
int trPrintfRaw(const char* format, ...) TR_PRINTF_FMT(1, 2);
int trPrintfRawW(const qsChar* format, ...);

// Bytes as text, rendered as qsDumpBytes renders them: mode 0 through the
// EBCDIC-to-ASCII table, 1 characters, 2 "%.2X", 3 hex with a blank before
// every fourth byte and a line feed after that blank every 32 bytes, other
// printable or ".". No line header.
void trDumpData(const void* data, size_t length, int mode);
// Annotated memory dump of length bytes, bytesPerRow (1..255) per row.
void trDumpMemory(const void* data, size_t length, int bytesPerRow);

// Traces the flags that are on and where the trace goes.
void trPrintClasses();
// The status report; with a buffer (of bufferSize bytes) written into it,
// else printed on standard output when tracing is active. Always 0.
int trStatus(int mode, char* buffer, size_t bufferSize);

// Short forms for call sites.
#define TRACE_SITE TraceSite(__FILE__, __LINE__)
#define TRACE(flag, ...)                                        \
  do {                                                          \
    if (flag) trPrintf(__FILE__, __LINE__, __VA_ARGS__);        \
  } while (0)
#define TRACEW(flag, ...)                                       \
  do {                                                          \
    if (flag) trPrintfW(__FILE__, __LINE__, __VA_ARGS__);       \
  } while (0)
#define TRLOG(flag, ...) trLogPrintf(__FILE__, __LINE__, (flag), __VA_ARGS__)
#define TRLOGW(flag, ...) trLogPrintfW(__FILE__, __LINE__, (flag), __VA_ARGS__)
