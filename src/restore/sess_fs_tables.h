// The session's own file-space tables: the server correspondence table of
// the session's node (loaded from the server on first use) and the table
// of the local file systems (filled as file specifications are looked up),
// kept per session until the session is released (sessReleaseHook), so
// that the producers of one operation look their file spaces up and
// register them once.
//
// Thread-safety: any thread; the tables themselves lock as corr_table.h
// and corr_client_table.h say.
#pragma once

#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"

class ctClientObject;
class ctObject;
struct fileSpec;
struct Sess;

// The session's server table, loaded on first use. Null with *rc (102, or
// the load's code; the next call tries again).
ctObject* ctSessionServerTable(Sess* sess, int* rc);
// The session's table of local file systems. Null with *rc 102.
ctClientObject* ctSessionClientTable(Sess* sess, int* rc);
// Loads the session's server table again (after a change on the server
// that did not go through it). 0 or the load's code.
int ctReloadSessionServerTable(Sess* sess);
// Drops the session's tables (the session release hook).
void ctDropSessionTables(Sess* sess);

// fsPrepareFilespace over the session's tables. 0 or its code.
int ctSessPrepareFilespace(Sess* sess, fileSpec* spec, int32_t value);
// The session's server entry of the file space: its last backup's start
// (*lastIncrDate) and, for a journal-based backup, its integrity
// (ctFsCheckFSIntegrity: 0 integral). 0; RC_FS_NOT_ON_SERVER (133) when
// the table has no such file space; the load's code.
int ctSessFileSpaceFacts(Sess* sess, const qsChar* fsName, qsDate* lastIncrDate, int* integrity);
// fsGetFsRenameId and fsUpdFilespace over the session's server table.
int ctSessGetFsRenameId(Sess* sess, fileSpec* spec, uint32_t* fsID, int* found, int* serverState);
int ctSessUpdFilespace(Sess* sess, fileSpec* spec, uint32_t fsID, int state);
