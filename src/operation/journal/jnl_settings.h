// The journal service's settings file ("qlnjbbd.ini"), for the journal
// set-up wizard: the table of every setting with its section, key, kind
// and default, the read of one setting and of the whole file, and the
// three settings-file primitives (a section's lines, a key's value, a
// write) over the profile-string layer (host/profile_string.h).
//
// Sections: "JournalSettings" (the service), "JournaledFileSystemSettings"
// (defaults of every journaled file system and the list of them),
// "JournaledFileSystemSettings.<FS>\" (one file system, e.g. ".C:\"), and
// "JournalExcludeList" (whole lines: the service's exclude patterns).
//
// Texts read expand %NAME% from the environment (unknown names stay as
// they are); numbers read with automatic base (0x hexadecimal, a leading
// 0 octal, else decimal; no number reads as 0). A missing file reads as
// one without keys. A write replaces the file whole, so a crash leaves the
// old or the new file.
//
// Thread-safety: any thread; the file is the only shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/string/qschar.h"

constexpr char kJbbSettingsFileName[] = "qlnjbbd.ini";
constexpr int32_t kJbbMaxSettingId = 35;
constexpr int32_t kJbbMaxExcludes = 1024;
constexpr int32_t kJbbMaxFileSystems = 255;
// Characters of one line or value as read, and with its expansion.
constexpr size_t kJbbLineChars = 1060;
constexpr size_t kJbbBufferChars = 1061;

enum : int32_t { JBB_KIND_TEXT = 0, JBB_KIND_LIST = 1, JBB_KIND_NUMBER = 2 };

// Setting ids (the table's rows).
enum : int32_t {
  JBB_TRACEFILE = 0, JBB_NLSREPOS = 1, JBB_ERRORLOG = 2, JBB_TRACEFLAGS = 3, JBB_TESTFLAGS = 4,
  JBB_JOURNALDIR = 5, JBB_HOOKFILENAME = 6, JBB_EXCLUDELIST = 7, JBB_FILESYSTEMS = 8, JBB_DEBUGLEVEL = 9,
  JBB_SVCINTERACTIVE = 10, JBB_STARTINTERACTIVE = 11, JBB_BASEPRIORITY = 12, JBB_DBACCESSPRIORITY = 13,
  JBB_DBACCESSPRIORITY2 = 14, JBB_FSMONITORPRIORITY = 15, JBB_JOURNALDBSIZE = 16, JBB_NOTIFYFILTER = 17,
  JBB_NOTIFYBUFFERSIZE = 18, JBB_DIRNOTIFYBUFFERSIZE = 19, JBB_PRESERVEDB = 20, JBB_DELETERESTORETIME = 21,
  JBB_LOGFSERRORS = 22, JBB_DEFERFSMONSTART = 23, JBB_DEFERRETRYINTERVAL = 24, JBB_TRACEMAX = 25,
  JBB_DISABLEQUERYTHREAD = 26, JBB_QUERYHEARTBEAT = 27, JBB_JOURNALPIPE = 28, JBB_ERRORLOGMAX = 29,
  JBB_TRACESEGMAX = 30, JBB_SESSIONTIMEOUT = 31, JBB_DISABLEBUFFSIZECHECK = 32, JBB_DBKEYSIZE = 33,
  JBB_DATACRC = 34, JBB_DISABLESESSIONTHREADS = 35,
};

// One row of the table.
struct jbbSettingDef {
  int32_t kind;
  const char16_t* section;  // null: the file system's own section (or the defaults')
  const char16_t* key;      // null for the list
  const char16_t* def;      // null: none
  bool perFileSystem;
};
// The row of an id, null above 35.
const jbbSettingDef* jbbSettingTable(int32_t id);

struct jbbSettingResult {
  int32_t kind = 0;
  int32_t found = 0;
  int32_t truncated = 0;     // list only
  std::u16string text;       // kind 0
  std::vector<std::u16string> list;  // kind 1
  int32_t number = 0;        // kind 2
};

// The eleven settings of one file system (and their defaults).
struct jbbFsSettings {
  std::u16string name;  // empty for the defaults
  std::u16string journalDir, hookFileName;
  int32_t journalDbSize = 0, notifyFilter = 0, notifyBufferSize = 0, dirNotifyBufferSize = 0,
          fsMonitorPriority = 0, preserveDbOnExit = 0, logFsErrors = 0, deferFsMonStart = 0,
          deferRetryInterval = 0;
};

// The whole file, in the order the wizard reads it.
struct jbbSettings {
  std::u16string journaledFileSystems, traceFile, nlsRepos, errorLog, traceFlags, testFlags, journalDir,
      hookFileName, journalPipe;
  std::vector<std::u16string> excludeList;  // upper-cased, at most 1,024
  uint32_t excludeSum = 0;                  // character codes as read
  int32_t excludeTruncated = 0;
  int32_t debugLevel = 0, svcInteractive = 0, startInteractive = 0, basePriorityClass = 0,
          deleteRestoreTime = 0, dbAccessPriority = 0, dbAccessPriority2 = 0;
  uint8_t fileSystemCount = 0;
  int32_t traceMax = 0, traceSegMax = 0, errorLogMax = 0, disableQueryThread = 0, queryHeartbeat = 0,
          disableSessionThreads = 0, sessionTimeout = 0, disableBuffSizeCheck = 0, dbKeySize = 0, dataCrc = 0;
  jbbFsSettings defaults;
  std::vector<jbbFsSettings> fileSystems;  // those with a section of their own
};

// With *path empty: $QEL_DIR (or the current directory), "/" and
// "qlnjbbd.ini". True when the file exists.
bool jbbFindSettingsFile(std::string* path);
// One setting: 1 when found, else 0 (a non-empty default still placed in
// the result). fsName given: upper-cased in place, the file system's own
// section read, no default applies.
int GetConfigSetting(const std::string& path, int32_t id, jbbSettingResult* result, std::u16string* fsName);
// The whole file into *out. 1.
int jbbReadSettings(const std::string& path, jbbSettings* out);
// Drive names of a list such as "C: D:\ E:" (each ending in a backslash).
int jbbParseFsList(std::u16string_view text, std::vector<std::u16string>* names);
int32_t jbbStrToNum(std::u16string_view text);
// %NAME% from the environment within kJbbBufferChars (a longer result
// keeps the text as it was).
std::u16string jbbExpandEnv(std::u16string_view text);

// A section's lines, expanded: 0; 104 missing or empty; 146 more than
// maxEntries (the first maxEntries kept) or more than the buffer holds
// (none kept); 102 no memory.
int GetStanzaSection(const std::string& path, std::u16string_view section, std::vector<std::u16string>* entries,
                     int32_t* count, int32_t maxEntries);
// A key's value (the default for a missing key), expanded: true and *out,
// or false when it is empty.
bool GetStanzaValue(std::u16string_view section, std::u16string_view key, const qsChar* def,
                    const std::string& path, std::u16string* out);
// Writes the key (the file, section and key made as needed); a null value
// writes nothing. 1 on success, else 0.
int PutConfigSetting(std::u16string_view section, std::u16string_view key, const qsChar* value,
                     const std::string& path);
