// The files this machine never backs up as ordinary files: reserved device
// names (under a test flag), the system-object files of the VSS scan, what
// the registry's FilesNotToBackup key lists, the registry hives and their
// logs, the IIS metabase (before version 5.2), the removable-storage
// database, the client's staging directory, the HSM bookkeeping files and
// the WMI real-time backup directory (version 6 on). Each becomes one
// include-exclude statement ("EXCLUDE", "EXCLUDE.DIR" or "EXCLUDE.ARCHIVE",
// a blank and the pattern in double quotes), handed to a receiver.
//
// The registry is the host's (host/registry.h), HKEY_LOCAL_MACHINE; the
// Windows directory is the system directory's parent, the version the
// emulated one (platform/os_version.h). Environment variables in the lists
// are not expanded.
//
// Re-entrant; nothing is kept between calls.
#pragma once

#include <string>
#include <vector>

#include "common/string/qschar.h"

// The receiver of the statements: take owns the statement (a multibyte
// text from the tracked allocator, tag "psfssub") once called.
struct psExcludeReceiver {
  void (*take)(psExcludeReceiver* self, char* statement);
};

// Registry keys read (HKEY_LOCAL_MACHINE).
extern const qsChar* const PS_FILES_NOT_TO_BACKUP_KEY;
extern const qsChar* const PS_HIVE_LIST_KEY;
extern const qsChar* const PS_NTMS_KEY;

// Hands over the statements in order. 0; 102 when memory runs out (the
// statements handed over stay the receiver's); 109 when a registry list
// cannot be opened for another reason than its absence; 906 before
// Windows 2000 (after the reserved names and the system-object files).
int psGetSystemExcludeList(psExcludeReceiver* receiver);

// One FilesNotToBackup entry as an "EXCLUDE" statement into *statement
// (tracked allocator, the caller's). An entry ending in "/s" means the
// directory and everything below it: "C:\Temp\*.tmp /s" becomes
// "C:\Temp\...\*.tmp"; an entry beginning with a backslash holds on every
// drive ("*:" in front). 0, 102, or 109 for a "/s" entry without a
// backslash.
int psMakeExcludeLine(const qsChar* entry, char** statement);

// The list as the options layer takes it (opt_fs_services.h): the
// statements appended to *list. 0, 102, 109 or 906.
int fioBuildSystemExcludeList(std::vector<std::string>* list);

// ---- What the list reads of the directory scan ----

// One entry of a system-object file scan: its name and whether it is a
// directory.
struct fioSysObjFileEntry {
  std::u16string name;
  bool isDirectory;
};
// The entries of the system-object file scan of one kind (14: the files
// the VSS writers name), through the directory scan's system-object scans
// (dir_scan.h). 0 with the entries (none while no scanner is registered),
// or a code (the list is then left out).
int fioListSysObjFiles(int kind, std::vector<fioSysObjFileEntry>* entries);
