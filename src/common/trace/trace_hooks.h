// Services the trace calls in modules built above it (messages, error log,
// return code, dates). Each is a settable function pointer; until a module
// installs its own, the default answers RC_NOT_BUILT and produces no text.
//
// Install hooks at start-up, before other threads trace.
#pragma once

#include <cstdarg>
#include <cstddef>

// Writes one composed line to the error log (the writer adds date and
// time). 0 or a return code.
using trErrorLogWriter = int (*)(const char* text);
void trSetErrorLogWriter(trErrorLogWriter writer);

// Formats repository message msgNum with its inserts into out (UTF-8,
// terminated, cut to outSize). 0 or a return code.
using trMessageFormatter = int (*)(int msgNum, va_list inserts, char* out, size_t outSize);
void trSetMessageFormatter(trMessageFormatter formatter);

// Issues message msgNum through the message module's log-message operation
// (error log by severity) and hands back its text as for the formatter.
using trMessageLogger = int (*)(int msgNum, va_list inserts, char* out, size_t outSize);
void trSetMessageLogger(trMessageLogger logger);

// Raises the process return code for an issued message number.
using trReturnCodeSetter = void (*)(int msgNum);
void trSetReturnCodeSetter(trReturnCodeSetter setter);

// Formats the local date and time now: date and time texts in the
// configured formats and the microseconds. The default is the local time
// through qsDateNowUs and qsDateToText; tests install a fixed clock.
using trDateTimeFormatter = void (*)(char* date, size_t dateSize, char* time, size_t timeSize,
                                     unsigned long* microseconds);
void trSetDateTimeFormatter(trDateTimeFormatter formatter);
