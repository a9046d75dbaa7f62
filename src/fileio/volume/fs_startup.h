// The file layer's start-up: which optional system libraries exist, their
// entry points, which system-object types this machine can back up, the
// cluster facts, the temporary directory and the boot and system drives,
// all into the process-wide state (fs_state.h).
//
// On this platform none of the optional Windows libraries is present
// unless an installation puts a stand-in of that name in its library
// directories: their groups stay empty, their availability bits clear,
// and start-up still succeeds. A missing optional library or function
// never fails start-up (it is traced; the first failure of the Windows
// support library or the directory lookup library is kept in the record).
// Start-up fails only when the name table cannot be allocated (102) or the
// temporary directory cannot be read; it then releases what it loaded and
// remembers the failure, so later refresh calls neither reload nor leak.
//
// Start-up and termination run on the initialising thread before and after
// every worker thread.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/rc.h"

struct FileSubsysState;

// The full loading while the record is neither initialised nor failed,
// then the refresh part (every call). 0, 102, or the temporary
// directory's system error; after a failed full loading, that failure.
int psFileSubSystemInit();
// Releases every library, the cluster disk map and the name table, and
// leaves the record uninitialised. 0.
int psFileSubSystemTerm();

// Fills the cluster facts. 0, or the error of resolving the cluster
// library's functions.
int psCollectClusterInfo();
// Builds the 26-entry cluster disk map. 0, or 102.
int psCreateClusterDiskMap();
// True when the drive (upper case 'A' to 'Z') is a cluster disk.
bool psIsClusterDisk(qsChar drive);

// Enables or disables one privilege ("SeBackupPrivilege" and the like) of
// the process (the token is not used here). 1 on success, 0 on failure.
int SetPrivilege(int enable, const qsChar* privilegeName, void* token);

int psIsW2KOrXP();
int psIsW2K3OrLater();
int psIsBeforeW2K3();

// Fills the process-wide volume and name entry points (w2k_functions.h).
// 0.
int InitW2KEnv();

// A fileSpec record's system-object mask: selected and available.
bool psSysObjMaskAvailable(int32_t mask);
// The live test of a system-object type whose availability bit is set.
bool psSysObjTypeUsable(int type);

// Takes the boot path, the boot drive and the system drive into the record.
void psTakeBootPath(FileSubsysState* state);
