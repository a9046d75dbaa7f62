// The process-wide trace state. Internal to common/trace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/trace/trace_file.h"
#include "platform/ps_thread.h"

enum class trOutput { kNone, kFile, kStdout, kStderr };

struct trState {
  trOutput output = trOutput::kNone;
  FILE* file = nullptr;
  uint32_t dataStart = 0;
  uint32_t nextWrite = 0;
  psMutex mutex;
  uint32_t lastThreadId = 0;
  int32_t clientType = 0;
  bool highVolume = false;
  bool wrapMode = false;
  bool firstFlagsPending = true;
  bool consoleAllowed = true;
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
  bool enabled = false;
  bool callbackMode = false;
  trCallback callback = nullptr;
  void* callbackContext = nullptr;
  trThreadTagFn threadTag = nullptr;
  bool opened = false;
};

// The state, or null before trInit / after trTerm.
trState* trGetState();
