// The error log ("qelerror.log"), the schedule log ("qelsched.log") and the
// audit log ("qelaudit.log", UTF-16). Every entry is one line that begins
// with the local date and time. A log with a maximum size wraps in place
// behind the "LOGHEADERREC" header line; a log without one is pruned by age
// at every open, the pruned lines optionally kept in a save file.
//
// Whole-file rewrites (wrap, conversion, pruning) go through a temporary
// file in the log's directory that replaces the log by a rename, so a crash
// or a full disk leaves the earlier log intact.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/nls/log_format.h"
#include "common/string/qschar.h"
#include "common/util/rc.h"

constexpr int kLogNeverPrune = 10000;   // retention days meaning "never"
constexpr size_t kLogMaxName = 8192;
constexpr size_t kLogMaxMarker = 127;
constexpr unsigned kLogProgressLines = 25000;  // message 1530 interval

struct logFileRec {
  char fileName[kLogMaxName + 1] = {};
  int32_t headerLen = 0;       // length of the first line read at open + 1
  uint32_t maxSize = 0;        // 0: the log does not wrap
  int32_t isOpen = 0;          // writers write only while 1
  int32_t wrapping = 0;
  uint32_t nextWrite = 0;      // kept in the header of a wrapping log
  const char* pruneSaveName = nullptr;  // "qelerlog.pru", "qelsched.pru"
  int32_t retainDays = kLogNeverPrune;
  char pruneMode = 'D';        // 'S' keeps pruned lines in the save file
  int32_t lastError = 0;       // last system error number
  std::FILE* stream = nullptr;
  int32_t pruneFailed = 0;
  uint32_t auditSize = 0;      // set by the caller for the audit log; unused
  int32_t wide = 0;            // UTF-16LE with byte-order mark (audit log)
};

// The three process-wide records.
logFileRec* nlErrorLogRec();
logFileRec* nlSchedLogRec();
logFileRec* nlAuditLogRec();

// Fills the record before the open: maximum in MB (stored in bytes; tests
// set rec->maxSize in bytes afterwards), prune-save name (kept as a pointer,
// must outlive the record), retention days, prune mode, audit value and wide
// flag; open and wrapping flags, error and stream cleared. A wide log (the
// audit log) is only appended to: it neither wraps nor is pruned.
void utSetLogParms(logFileRec* rec, uint32_t maxMegabytes, const char* pruneSaveName,
                   int retainDays, char pruneMode, uint32_t auditSize, int wide);

// Opens the log named `name`, bringing it into the shape the record's
// maximum asks for (wrap, convert or prune). Returns the open stream (also
// in rec->stream, with the open flag set), or null with messages 1398, 2036
// or 1521 issued. Runs at start-up. utOpenLogFile takes the client's name
// of the file (a Windows name through the volume table, or a Linux path);
// utOpenLogFileA a Linux path. rec->fileName holds the Linux path.
std::FILE* utOpenLogFile(logFileRec* rec, const qsChar* name);
std::FILE* utOpenLogFileA(logFileRec* rec, const char* name);
// Closes the stream and clears the open flag.
void utCloseLogFile(logFileRec* rec);

// Writes one error-log entry under the NLS mutex. Returns bytes written; 0
// when the error log is not open; RC_INVALID_PARM (109) without text or NLS
// mutex; RC_LOG_WRITE_FAILED on a write error. Thread-safe.
int nlErrorLogWrite(const char* text);
int nlErrorLogWriteW(const qsChar* text);
// Schedule log: date and time only at the start of a line. Returns 0.
int nlSchedLogWrite(const char* text);
int nlSchedLogWriteW(const qsChar* text);
// Audit log: one line per call; a write error closes it and issues 2046.
// Returns 0 (1 when the wide line cannot be built).
int nlAuditLogWrite(const char* text);
int nlAuditLogWriteW(const qsChar* text);

// Switches the message copies into the error and schedule logs on or off.
void nlSetLogging(int on);

// Wrap check before and header update after each write to a wrapping log;
// `entryLen` is the entry's length without its line feed.
void utCheckWrap(logFileRec* rec, uint32_t entryLen);
void utSetNextWrite(logFileRec* rec);

// Creates every missing directory of `dir`. 0 or -1.
int utBuildPath(const char* dir);

// Prunes the log `logName` by age: lines before the first line dated fewer
// than `retainDays` days before today go to `saveName` (null: discarded).
// `stream` (may be null) is closed first. 0 or -1.
int utPruneLog(logFileRec* rec, const char* logName, const char* saveName,
               std::FILE* stream, int retainDays);

// The texts the wrapping layout uses: the wrap marker (message 11144) and
// the end marker (message 11143), loaded at the first open.
const char* utWrapMarker();
const char* utEndMarker();
// The header line parts of a wrapping log (kLogHeaderHeadLength
// characters, then the tail; log_format.h).
std::string utHeaderHead(uint32_t nextWrite);
std::string utHeaderTail(uint32_t maxSize);

// Closes the three logs and clears the per-process log state (markers,
// line-start flag); for termination and tests.
void utResetLogState();
