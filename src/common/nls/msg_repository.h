// Message repository: opening the English and the language repository and
// looking up one message by number, with a cache of recently used messages.
//
// The file layout is in msg_repository_format.h. Every lookup runs under the
// NLS mutex (nlsLockMutex / nlsUnlockMutex), which is recursive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/util/rc.h"

// Name limits of the open (bytes, terminator not counted).
constexpr size_t kNlsMaxReposName = 8447;
constexpr size_t kNlsMaxDirectory = 8192;
// The gathering buffer of one message (prefix included); longer texts are cut.
constexpr size_t kNlsGatherSize = 25853;
constexpr int kNlsDefaultCacheLimit = 10;
// Severity answered by nlGetSeverity for a message no repository has.
constexpr int kNlsNoSeverity = 255;

// The caller's record of one repository open.
struct nlsOpenRecord {
  char reposName[8448];
  char errorText[8487];  // receives the text of the error the open reports
  int32_t dateFormat;
  int32_t timeFormat;
  int32_t numberFormat;
};

// One cached message. Owned by the cache; valid only while the caller holds
// the NLS mutex.
struct nlsMessage {
  nlsMessage* next = nullptr;
  nlsMessage* prev = nullptr;
  uint16_t msgNum = 0;
  uint8_t severity = 0;
  char response[16] = {};
  // The prefix ("ZUB0102W ") for severities 3-7, then the body. The body may
  // hold NUL bytes (typed-insert bodies), so the length is kept.
  std::string text;
};

// Opens the English repository `englishName` and the language repository
// `langName` (null or "" for none: the English file serves both, and the
// English name is then "qscenu.txt"). Each name is tried as given, then as
// `directory` + "/" + name when a directory is given, then beside the
// running program; names and the directory are the client's (Windows names
// through the volume table, or Linux paths). `cacheLimit` bounds the
// cache (10 by default). `rec` may be null; when given it receives the error
// text and, from a valid language control record, the three format codes.
// Re-opening replaces the files and flushes the cache.
// Returns 0, RC_NO_MEMORY, RC_NLS_OPEN_FAILED, RC_NLS_READ_CONTROL or
// RC_NLS_BAD_CONTROL. Not thread-safe against lookups (runs at start-up).
int nlOpenRepository(const char* langName, const char* englishName,
                     int cacheLimit, const char* directory,
                     nlsOpenRecord* rec);

// The cached message `msgNum`, looked up in the language repository first and
// then in the English one; null when neither has it. The caller holds the
// NLS mutex and must not keep the record after releasing it.
nlsMessage* nlFindMessage(unsigned msgNum);

// The severity of `msgNum` (0-15); kNlsNoSeverity when no repository has it;
// 6 when the NLS mutex does not exist. Thread-safe.
int nlGetSeverity(unsigned msgNum);

// As nlGetSeverity, but a message that no repository has is neither
// reported nor raises the return code (the return-code rule asks this way).
int nlGetSeverityQuiet(unsigned msgNum);

// Closes both files (the language file only when distinct) and destroys the
// NLS mutex. The cache and the name copies stay until nlsFreeObject.
void nlCloseRepositories();

// Frees every record of the cache. Caller holds the NLS mutex (or no other
// thread uses messages).
void nlCacheFlush();

// The NLS mutex: recursive, created by the first open. Lock answers false
// when it does not exist.
bool nlsLockMutex();
void nlsUnlockMutex();
bool nlsMutexExists();

// The message prefix ("ZUB" until a control record sets another one).
const char* nlsMessagePrefix();

// Number of records in the cache (for tests).
int nlCacheCount();
