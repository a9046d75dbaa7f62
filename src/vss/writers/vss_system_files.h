// The system writers' own files that their metadata leaves out, and the
// names under which the system writers are known to the system-object
// code.
//
// The tables name files, patterns and directories below a base directory
// of the requestor (vssFileEntry::kind: 1 system directory, 2 its UNC
// form, 3 system drive, 5 Windows directory); the requestor expands each
// row against the disk. Row kinds: a directory (recursive, pattern "*"), a
// file (the first match unless it is a directory), all matches (expand:
// every match that is not a directory).
//
// Which rows apply depends on the Windows release: "version 6" is major
// version 6 or later, "workstation" the workstation product type, the
// service pack its major number. Re-entrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vss/writers/vss_file_requests.h"

enum : uint8_t {
  VSS_SYSFILE_SYSTEM_DIR = 1,
  VSS_SYSFILE_SYSTEM_DIR_UNC = 2,
  VSS_SYSFILE_SYSTEM_DRIVE = 3,
  VSS_SYSFILE_SYSTEM_DRIVE_UNC = 4,
  VSS_SYSFILE_WINDOWS_DIR = 5,
};

struct vssWindowsRelease {
  bool version6 = false;
  bool workstation = false;
  uint16_t servicePack = 0;
};
// The release this client runs on.
vssWindowsRelease vssCurrentWindowsRelease();

// The System Writer's rows: on version 6 the machine keys, and on a
// version 6 workstation the framework and web configuration (the
// "INETSRV\config" row at service pack 0 only); below version 6 the boot
// files; the protected data ("microsoft\protect" always, "metabase.bin"
// below version 6 or on a version 6 workstation at service pack 0).
std::vector<vssFileEntry> vssSystemWriterFileRows(const vssWindowsRelease& release);
// Servicing and tasks (version 6 only); performance counters (always).
std::vector<vssFileEntry> vssServicingFileRows(const vssWindowsRelease& release);
std::vector<vssFileEntry> vssTaskFileRows(const vssWindowsRelease& release);
std::vector<vssFileEntry> vssPerfCounterFileRows();

// The test-writer filter of the flag VSSFILTERWRITER (value v), when set:
// a bootable system-state writer (usage 1) is filtered unless v is 1, a
// system-service writer (usage 2) unless v is 2, every writer when v is 0;
// a filtered writer stays when its name begins with "QLN" (by character
// code). true when the writer is rejected.
bool vssTestWriterFilterRejects(int usage, const qsChar* writerName);

// The name a system writer is listed under for the system-object code:
// its object name from the bootable (kind 1) or the system-service (kind 2)
// writer table, or else its name after test-prefix removal.
std::u16string vssSystemWriterListName(int kind, const std::u16string& writerName);
