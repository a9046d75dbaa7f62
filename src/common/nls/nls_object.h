// The process's NLS object: the state shared by the repository lookup, the
// message formatting and the error-log writer. Internal to common/nls.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"

struct nlsObject {
  // Repository.
  char prefix[4] = {'Z', 'U', 'B', '\0'};
  nlsMessage* cacheHead = nullptr;
  int cacheLimit = kNlsDefaultCacheLimit;
  std::FILE* langFile = nullptr;
  std::FILE* englishFile = nullptr;
  std::string langName;
  std::string englishName;
  std::recursive_mutex* mutex = nullptr;
  unsigned lastLookedUp = 0;  // the message most recently looked up
  bool quietLookup = false;   // a failed lookup is neither reported nor raised

  // Issuing.
  nlsOutputCallback callbacks[kNlsCallbackCount] = {};
  int outputMode = 0;
  bool initialised = false;
  bool convertRepos = true;   // repository text from the OEM code page
  bool oemLogMessages = false;
  bool oemDisplay = false;
  bool ansiInput = false;
  int dateFormat = 0;
  int timeFormat = 0;
  int numberFormat = 0;
};

nlsObject& nlsObj();

// Text of a repository failure: to the error (6) or warning (5) output and
// the trace.
void nlsReportRepositoryError(int severity, const char* text);
