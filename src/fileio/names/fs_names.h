// The forms in which a file space can be named, and the translations
// between them: the UNC name of a local path, the local form of a UNC name,
// the universal name of a network drive, the true name of a drive, share
// checks, the drive policy, and the names of the system-object and
// system-state file spaces and their group leaders.
//
// On this platform a drive is a directory of the volume table, a network
// drive one that lies on a network mount (NFS, CIFS) whose universal name
// comes from the mount's source, and a local share one of the volume
// table's shares of this computer. There are no substituted or aliased
// drives and no temporary shares.
//
// Re-entrant; answers client codes as each function says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

struct fileSpec;
struct fsStatInfo;

// Room for a UNC name psGetUncName writes, with its terminator.
constexpr size_t PS_UNC_NAME_CHARS = 9472;

// The UNC form of path into out (PS_UNC_NAME_CHARS): a drive path X:rest
// becomes \\host\x$rest (host: the cluster name where the cluster owns the
// drive, else ASNODENAME, else the computer name; lower case); a UNC path
// stays (or, on an active cluster, this machine's x$ path takes the
// cluster name). 0; 109 for no path, a malformed one or a '$' where no
// drive share is; 128 (message 14031) for a result that does not fit.
int psGetUncName(qsChar* out, const qsChar* path);

// \\otherhost\x$\rest as \\thishost\x$\rest (lower case) into out
// (PS_UNC_NAME_CHARS). 0; 140 for no UNC drive path or one of this machine
// already; 109 for empty input (message 5250).
int psGetLocalUncName(const qsChar* uncPath, qsChar* out);

// The universal name of network drive letter (scope 1 connected, 3
// remembered: the same here) into out (PS_UNC_NAME_CHARS), lower case,
// without a trailing '\'. 1 found, 0 not.
int GetUniversalName(qsChar* out, qsChar letter, int scope);

// Scopes of GetUniversalName.
enum : int { PS_SCOPE_CONNECTED = 1, PS_SCOPE_REMEMBERED = 3 };

// The device a drive (or the directory of a path) is a substitute or an
// alias of: *name receives a new text of the tracked allocator (MEM_FREE
// it). Here no drive is either: an empty name and 0; 131 for a drive the
// volume table does not map.
int GetDosDevTrueName(const qsChar* driveOrPath, qsChar** name);

// 1 when share names a disk share of this computer (the volume table's
// shares of this computer name); else 0 with *error the system error.
int IsValidSharePath(const qsChar* share, uint32_t* error);
// The local path of a share of this computer into out (PS_UNC_NAME_CHARS)
// from the share list in the registry; 1 when found.
int psGetShareLocalPath(qsChar* out, const qsChar* share);

// 1 when the "NoDrives" policy of the current user hides the record's drive.
int psIsDriveHiddenByPolicy(const fsStatInfo* stats);

// System objects.
int psIsSystemObjectName(const qsChar* fsName);
int32_t psSysObjTypeByName(const qsChar* objectName);
void psSetSysObjLl(int32_t type, fileSpec* spec);
int psSetGroupLeader(fileSpec* spec, int32_t type);
// The system-state file-space name into out (PS_UNC_NAME_CHARS). 0 or 102.
int psGetSystemStateFsName(qsChar* out);
int psIsSystemStateFsName(const qsChar* name);

// Whether a fileSpec record names a whole local fixed volume (an image
// backup's operand). 0; 124, 163 or 4158.
int psIsValidLVPath(void* ignored, fileSpec* spec);
int psIsValidLVPathOf(fileSpec* spec);

// Temporary shares cannot be made here: -1 with *error 50 (not supported).
int psAddTempShare(const qsChar* server, int level, const void* shareInfo, uint32_t* paramError);
int psDeleteTempShare(const qsChar* server, const qsChar* shareName, uint32_t* error);

// 0 when the test setting CASESENSITIVE is on, else 1.
int psIsFsCaseInsensitive(const qsChar* fsName);
// Stores 0 and answers 0.
int clearOutReturnZero(int32_t* out);

// The drive part of a `fileSpec` name rewritten for matching (the
// option layer's convertFileSpecDrive, options/opt_fs_services.h).
int fsConvertFileSpecDrive(const qsChar* name, qsChar* out, size_t outSize, qsChar dirSep);

// This computer's name in lower case (at most 15 characters).
void psLowerComputerName(qsChar out[16]);
