// The trace console: a separate viewer program that shows trace output
// sent to it through a pipe, as wide text (UTF-16, little-endian). The
// viewer is not part of the client; it is named by absolute path and is
// off until one is set.
//
// Not thread-safe: the trace facility serialises the calls.
#pragma once

// Sets the viewer program (an absolute path; null or "" turns it off).
void psSetTraceConsoleProgram(const char* path);

// Starts the viewer with a pipe to its standard input and writes
// "QELM Trace Started\r\n" to it. 1 when the viewer runs (also when it was
// already running), 0 otherwise.
int psStartTraceConsole();

// The trace facility's console hook: operation 0 starts the console (0, or
// -1 when it cannot start); 1 writes text (multibyte, converted to wide) to
// the pipe (0, or -1 when the write fails, there is no text or no pipe);
// 2 closes the pipe (0); any other operation -1.
int psTraceConsoleHook(int operation, const char* text);
