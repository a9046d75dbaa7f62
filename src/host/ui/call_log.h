// The layer's log of what windows were made and shown, for tests and for a
// program's own record of a run: one line per call ("frame.create 108
// 253,241 773x541", "box 4 ...", "url ..."), the same on every backend.
// Off until a sink or recording is set. Thread-safe.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace host::ui {

// Starts (true) or stops keeping the lines in memory; stopping clears them.
void recordCalls(bool on);
// Also writes each line to the file (null: none); not owned.
void setCallSink(FILE* sink);
// Writes each line to the file at path (created owner-only, emptied);
// false when it cannot be opened. An empty path closes it.
bool setCallLogFile(const std::string& path);
bool callLogOn();
void logCall(const std::string& line);
std::vector<std::string> calls();
void clearCalls();

}  // namespace host::ui
