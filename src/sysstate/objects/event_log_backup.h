// The event-log system object: every event log saved into the staging
// directory "<system drive>:\qelm.sys\EventLog", which is then backed up as
// ordinary files.
#pragma once

#include <cstdint>
#include <string>

#include "common/string/qschar.h"

// The selection of the logs (only releases before Windows 2000 select: on
// later ones every log is saved).
constexpr uint32_t EVENTLOG_SYSTEM = 0x2000000;
constexpr uint32_t EVENTLOG_SECURITY = 0x4000000;
constexpr uint32_t EVENTLOG_APPLICATION = 0x8000000;
constexpr uint32_t EVENTLOG_ALL = 0xE000000;

// The registry key whose subkeys are the logs (HKEY_LOCAL_MACHINE), each
// with its file in the value "File".
constexpr const qsChar* EVENTLOG_KEY = u"System\\CurrentControlSet\\Services\\Eventlog";

// Joins sysRoot and logRoot, puts the system drive's letter first, removes
// that directory with everything in it and creates it anew. 0 with *path
// the directory (no trailing "\"); 109 for a missing name, 102, or the
// removal's or fioMkDirPath's code.
int NTmkEventLogDirPath(const qsChar* sysRoot, const qsChar* logRoot, std::u16string* path);

// Saves the logs. 0 when every log was saved; 4325 when one or more were
// not (each reported by name with message 5250 to the error log; the others
// are still saved); 131 when the Eventlog key cannot be read; the directory
// builder's code. *path gets what to back up: the directory followed by "\"
// (for a selection of single logs without failure, that log's file).
//
// A log is saved to the directory under the base name of its "File" value.
// A log whose base name another log of the run took already (case ignored)
// gets "<stem>(<n>)<ext>" with the first free n from 2, so that no log's
// copy replaces another's. A log the process lacks the privilege to read is
// a failure like any other, never counted as saved.
int BackupEventLogSysObj(uint32_t selection, std::u16string* path);

// The base name of the log's file: 0 with *name; 104 when the log has no
// "File" value; 131 for any other failure, a value that is no string, or a
// name that is empty, "." or "..".
int makeEventLogFileName(const std::u16string& logName, std::u16string* name);

// Saves one log to file (a Windows name), deleting a file left there first.
// 0 on success, else the system's error (1314 when the privilege to read
// the log is not held).
uint32_t backupEventLogFile(const std::u16string& file, const std::u16string& logName);
