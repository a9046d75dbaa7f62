// The process-wide trace state and the trace output: a trace file (plain,
// wrapping inside TRACEMAX, or a ring of TRACESEGSIZE segments), standard
// output, standard error, or a callback installed by the host.
//
// Any thread may trace. The trace mutex guards open, reset and name
// setting; the wrap mutex guards the whole write sequence of a wrapping
// file. Messages of this module go straight to standard output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/util/rc.h"

// Host output callback: operation 0 open (answer 0 to take the output),
// 1 write one text (negative: failure), 2 close.
using trCallback = int (*)(int operation, const char* text, void* context);

// Thread-tag function (see trThreadTag): fills the banner (may stay empty)
// and the tag; answers the tag's length.
using trThreadTagFn = int (*)(char* banner, size_t bannerSize, char* tag, size_t tagSize);

// Creates the state once (a second call does nothing): clears the flags but
// ERROR and every test flag, records the client type, the calling thread as
// the last traced one and the thread-tag function. Always 0.
int trInit(int clientType, uint32_t threadId, trThreadTagFn threadTag);
// Forgets the state, clears the flags but ERROR and frees the test flag
// texts (their set bytes and values stay).
void trTerm();

// Checks and takes a name (STDOUT, STDERR, CONSOLE in any case, or a file
// name qualified with the current directory). 0, or -1 with "Invalid trace
// file name\n" for a null, empty or over-long name.
int trCheckFileName(const char* name);
// The TRACEFILE option. -1 (message 1824) for a bad name; 0 otherwise (a
// name already set is kept).
int trSetFileName(const char* name);
// The current file name (empty when none): the calling thread's copy,
// valid until its next call.
const char* trGetFileName();

// TRACEMAX and TRACESEGSIZE in MB (0: none). Always 0.
int trSetMax(uint32_t megabytes);
int trSetSegSize(uint32_t megabytes);

// Opens the output by name. 0, -1 (bad name) or 426 (cannot be opened;
// tracing is reset). An output already open answers 0.
int trOpen(const char* name, int verbose);
// Closes the output (trReset(0) first when resetFirst).
void trClose(int resetFirst);
// Clears flags but ERROR, limits and names; closes the output when asked.
int trReset(int closeOutput);

void trSetCallback(trCallback callback, void* context);
void trNoConsoleOutput();
void trEnableOutput();   // only when a current file name is set
void trDisableOutput();

// True when the state exists, an output is open, tracing is enabled, and
// console output is allowed, or the callback or a file takes the output.
bool trIsActive();
bool trIsOpen();
bool trIsEnabled();
bool trCommFlagsActive();

// Writes the text as it stands (no line header). A failed write disables
// tracing with "Unable to write to trace file %s error is (%d) %s. Tracing
// disabled.\n". Answers the write's result (0 when nothing is open).
int trWrite(const char* text);

// Holds the trace's output while a volume that may hold the trace file is
// frozen: until the last hold is released, every line (of any thread) is
// kept in memory instead of written, up to 4 MiB (the lines beyond are
// counted and their number written instead). The release writes them, in
// order. Holds nest; any thread may hold and release. trOutputHold holds
// for its lifetime.
void trHoldOutput();
void trReleaseOutput();
class trOutputHold {
 public:
  trOutputHold() { trHoldOutput(); }
  ~trOutputHold() { trReleaseOutput(); }
  trOutputHold(const trOutputHold&) = delete;
  trOutputHold& operator=(const trOutputHold&) = delete;
};

// Injectable size unit of TRACEMAX and TRACESEGSIZE (default 1,048,576
// bytes, one MB), so tests can wrap files of a few kilobytes.
void trSetMegabyteForTest(uint32_t bytes);
