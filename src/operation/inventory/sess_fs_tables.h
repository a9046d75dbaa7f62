// The session's own file-space tables: the server correspondence table of
// the session's node (loaded from the server on first use) and the table
// of the local file systems (filled as file specs are looked up),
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

// The table work of fsPrepareFilespace, fsGetFsRenameId and fsUpdFilespace
// (operation/inventory/fs_update.h). A null table is the session's own.
//
// ctPrepareFilespace over the tables: table the local file systems'
// (ctClientObject), checkAddTable the server's (ctObject). nameOut (may be
// null; CT_FSNAME_CHARS characters) gets the name the server knows the
// file space by. 0 or its code.
int ctSessPrepareFilespace(Sess* sess, void* table, void* checkAddTable, fileSpec* spec,
                           qsChar* nameOut, int value);
// The session's server entry of the spec's file space (by its id when it
// has one, else by its name): its last backup's start (*lastIncrDate) and
// its journal integrity (*notIntegral, ctFsCheckFSIntegrity: 0 integral).
// 0; RC_FS_NOT_ON_SERVER (133) when the table has no such file space; the
// load's code.
int ctSessFsTableLookup(Sess* sess, fileSpec* spec, qsDate* lastIncrDate, int32_t* notIntegral);
// ctGetFsRenameId and ctUpdFilespace over the server table (ctObject).
int ctSessGetFsRenameId(Sess* sess, fileSpec* spec, uint32_t* fsID, void* table, int* found,
                        int* serverState);
int ctSessUpdFilespace(Sess* sess, fileSpec* spec, uint32_t fsID, void* table, int state);
