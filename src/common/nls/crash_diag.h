// Crash diagnostics: the pieces of a crash report, each written into the
// caller's wide buffer: the product and version, why and where the program
// faulted, the registers, a minimal dump file, the stack frame by frame,
// and the entry appended to the crash log "qelcrash.log".
//
// Each function answers DIAG_OK (done), DIAG_WARNING (done, with a warning
// text) or DIAG_FAILED (an error text); error texts begin
// "<source file>(<line>): ERROR - ". Buffers are checked before use (null or
// size 0 fails). Nothing here raises, and the functions that a fault
// handler calls (all but DiagInit, DiagTerm and DiagWriteDump) neither
// allocate nor lock, so they are safe inside a signal handler.
//
// Reports never hold secrets: no memory contents, option values or
// environment. The crash log and the dump are owner-only files (0600) in the
// report directory (the log directory; the program's directory until one
// is set). A full-memory dump is never written: the dump is a minimal one
// of the fault, registers and stack addresses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "host/crash_signals.h"

enum : int { DIAG_OK = 0, DIAG_WARNING = 1, DIAG_FAILED = 2 };

inline constexpr size_t kDiagPathChars = 32768;
inline constexpr size_t kDiagLogBytes = 32768;
inline constexpr size_t kDiagDumpDirMaxChars = 248;
inline constexpr int kDiagDumpTypeFullMemory = 2;

using DiagCrashHandler = void (*)(const host::CrashInfo& info);

// Prepares the symbol engine and installs the handler. DIAG_OK, or
// DIAG_FAILED with the text.
int DiagInit(DiagCrashHandler handler, qsChar* msg, size_t msgChars);
// Makes handler the process's fault handler; null restores the default
// actions. 1 on success; 0 with "bad crash handler" when installing fails.
int DiagSetCrashHandler(DiagCrashHandler handler, qsChar* msg, size_t msgChars);
// Removes the handler. DIAG_OK or DIAG_FAILED.
int DiagTerm(qsChar* msg, size_t msgChars);

// "Ozi Quelline\r\nVersion: 6.1.5.00  \r\nBuild date: <date>" (the version
// parts, then a blank as the last part).
void DiagGetVersion(qsChar* buf, size_t chars);
// Once per process: loads what the stack walk and the symbol look-up need.
int DiagInitSymbolEngine(qsChar* msg, size_t msgChars);

// The Windows exception code a fault signal stands for (0 for none) and the
// name of a code ("<exception unknown>" outside the table of 22).
uint32_t DiagExceptionCode(int signal, int code);
const char* DiagExceptionName(uint32_t code);

// "<program> caused exception XXXXXXXX (NAME) at XXXXXXXXXXXXXXXX".
int DiagGetFaultReason(const host::CrashInfo* info, qsChar* buf, size_t chars);
// The machine's general registers, five to a line ("NAME=%016llX"); only the
// program counter, stack and frame pointers where the machine is not known.
int DiagGetRegisters(const host::CrashInfo* info, qsChar* buf, size_t chars);
// Writes "qelcrash.dmp" (replacing an old one) into the directory named by
// the registry value "ClientCrashDumpDir" of the CurrentVersion key (at
// most 248 characters, REG_SZ, created when missing), else into the report
// directory, explaining each fallback. Reads the registry: not for a signal
// handler.
int DiagWriteDump(const host::CrashInfo* info, int dumpType, qsChar* msg, size_t msgChars);
// One frame per call: 1 with the frame's text ("XXXXXXXXXXXXXXXX module,
// symbol()+N bytes"), 0 at the end (or with an error text in msg).
int DiagGetStackTrace(const host::CrashInfo* info, qsChar* frame, size_t frameChars, qsChar* msg,
                      size_t msgChars);
// Starts the frames of the next DiagGetStackTrace walk afresh.
void DiagResetStackTrace();
// Appends text (chars units; converted to UTF-8, at most 32,768 bytes) to
// "qelcrash.log" in the report directory.
int DiagWriteLogMessage(const qsChar* text, size_t chars, qsChar* msg, size_t msgChars);

// The report directory (with a trailing '/') in the shared path buffer
// (DiagModulePath); its length, or 0 with the system error in *err.
size_t DiagGetModulePath(uint32_t* err);
const char* DiagModulePath();
// Sets the report directory (a Linux path; null or "": the program's
// directory). Call outside a fault.
void DiagSetReportDirectory(const char* dir);

// The client's handler: the whole report (version, fault reason, registers,
// stack) to standard error and, behind a line of 80 dashes and the local
// date and time, to the crash log.
void DiagDefaultCrashHandler(const host::CrashInfo& info);
