// The process-wide trace state and the output path shared by the trace
// file and the printers. Internal to common/trace.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/trace/trace_file.h"
#include "platform/ps_thread.h"

enum class trOutput { kNone, kFile, kStdout, kStderr };

// Fields read by every printer without a lock are atomic; the rest change
// only under the trace mutex (names, limits) or the wrap mutex (offsets).
struct trState {
  std::atomic<trOutput> output{trOutput::kNone};
  FILE* file = nullptr;
  uint32_t dataStart = 0;
  uint32_t nextWrite = 0;
  psMutex mutex;
  std::atomic<uint32_t> lastThreadId{0};
  int32_t clientType = 0;
  std::atomic<bool> highVolume{false};
  std::atomic<bool> wrapMode{false};
  bool firstFlagsPending = true;
  std::atomic<bool> consoleAllowed{true};
  std::string configuredName;
  std::string currentName;
  uint32_t maxMb = 0;
  bool wrapApplied = false;
  uint32_t segSizeMb = 0;
  uint32_t segCount = 0;
  uint32_t curSeg = 1;
  uint32_t prevSeg = 0;
  uint32_t lastSegMb = 0;
  bool switching = false;
  std::atomic<bool> enabled{false};
  std::atomic<bool> callbackMode{false};
  trCallback callback = nullptr;
  void* callbackContext = nullptr;
  trThreadTagFn threadTag = nullptr;
  bool opened = false;
};

// The state, or null before trInit / after trTerm.
trState* trGetState();

// Writes header (may be null) and text by the output path: callback,
// standard stream, wrapping file (under the wrap mutex, with the end
// marker) or plain file. A negative result disables tracing; fromLine picks
// the message. Answers the bytes written, 0 or a negative result.
int trOutputWrite(const char* header, const char* text, bool fromLine);
// Writes a thread banner at once (no end marker).
void trOutputBanner(const char* banner);

// The build's date text: " Wed Dec 16 04:50:27 2026".
const char* trBuildDateText();
// The local date and time texts through the installed formatter.
void trFormatNow(char* date, size_t dateSize, char* time, size_t timeSize,
                 unsigned long* microseconds);
// Issues / formats a repository message through the installed hooks.
int trFormatMessage(int msgNum, char* out, size_t outSize, ...);
int trFormatMessageV(int msgNum, va_list inserts, char* out, size_t outSize);
int trLogMessage(int msgNum, char* out, size_t outSize, ...);
int trLogMessageV(int msgNum, va_list inserts, char* out, size_t outSize);
int trWriteErrorLog(const char* text);
void trSetReturnCode(int msgNum);
