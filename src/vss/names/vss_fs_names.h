// The names VSS backups carry on the server and the client's VSS backup
// types.
//
// A top component of a VSS backup (the system state, or one application
// writer's component) lives in a virtual file space named by five parts
// joined by "\":
//   file server name \ writer name \ writer id \ caption \ component name
// The system state of computer X is
//   "X\SystemState\NULL\System State\SystemState".
// A missing or empty caption is written "null"; a "\" in a
// caption is written "/", so that the name keeps its five parts.
//
// Backup type codes (the characters "&" to "+"), with their texts:
//   code  short   report          event log
//   38    Full    full            Full
//   39    Incr    incremental     Incremental
//   40    Diff    differential    Differential
//   41    Othr    other           undefined
//   42    Log     log             Log
//   43    Copy    copy            Copy
//   else  Unknown '<code>'  unknown  undefined
//
// Every function is re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/nls/dates.h"
#include "common/string/qschar.h"

struct vssComponent_t;

enum : int32_t {
  VSS_BACKUP_FULL = 38,
  VSS_BACKUP_INCR = 39,
  VSS_BACKUP_DIFF = 40,
  VSS_BACKUP_OTHER = 41,
  VSS_BACKUP_LOG = 42,
  VSS_BACKUP_COPY = 43,
};

// The writer part of the system state's file space (compared by character
// code).
inline constexpr char16_t kVssSystemStateWriter[] = u"SystemState";

// The five-part name of the component into name (chars units). 0; 109 for
// a null argument or no room (message 5250 "An invalid parameter was
// passed"), or for a name longer than the buffer, which is refused rather
// than cut: a cut name would name another component.
int vssBuildFSName(const vssComponent_t* component, qsChar* name, size_t chars);
// The same as a string (the file layer's builder of the system state's
// name): node, writer name, writer id, caption, component name. 0.
int vssBuildFSNameParts(const std::u16string& node, const std::u16string& writerName,
                        const std::u16string& writerId, const std::u16string& caption,
                        const std::u16string& componentName, std::u16string* out);

// Fills fileServerName, writerName, usage (1 for the writer part
// "SystemState", else 3), writerId, caption and componentName of a zeroed
// component from a file-space name; a part the name lacks is "null", a
// sixth or later part is traced and ignored. A name with no part between
// its "\" becomes the writer name alone. 0; 109 for a null component or a
// null or empty name.
int vssParseFSName(vssComponent_t* component, const qsChar* name);

// The parse's result; *isSystemState is 1 when the name parses and its
// writer part is "SystemState" (by character code), else 0. 109 for a null
// flag.
int vssIsSystemStateFS(const qsChar* name, int* isSystemState);

// The short name of the code into text (chars units). 0; 109 for a null or
// empty buffer.
int vssBackupTypeToStr(int32_t code, qsChar* text, size_t chars);
// The code of a short name, compared without case ("Full", "Copy", "Incr",
// "Diff", "Log", "Othr"). 0; 109 for a null or unknown text (traced).
int vssGetBackupTypeFromStr(int32_t* code, const qsChar* text);
// "full" ... "copy"; "unknown" for another code.
const char16_t* vssBackupTypeReportName(int32_t code);
// "Full" ... "Copy", "undefined" for 41 and any other code.
const char16_t* vssBackupTypeEventName(int32_t code);

// The texts of the server's event messages: the application ("Microsoft
// Exchange" for the writer "Microsoft Exchange Writer", "Microsoft SQL"
// for "MSDEWriter" without case, else the writer name), the instance (the
// caption when not empty, else the component name) and the report name of
// the code. Null outputs are skipped.
void vssGetReportNames(const std::u16string& caption, const std::u16string& writerName,
                       std::u16string* application, const std::u16string& componentName,
                       int32_t code, std::u16string* instance, std::u16string* typeText);

// "LOCAL" for destination 1, "QLN" for 2, "UNKNOWN" otherwise.
const char16_t* vssDestinationName(int destination);
// The date as "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d" (year read big-endian).
std::u16string vssDateStamp(const qsDate& date);

// The names of the object that marks one backup of a top component:
// "\BACKUP_STATE\" and the destination's name; "\" and the date stamp.
void vssGetBackupStateNames(int destination, const qsDate& date, std::u16string* highLevel,
                            std::u16string* lowLevel);
