// File-space registration, the rename decisions and the statistics object
// of a request, as the preparation and the dispatch call them. Until they
// are built they answer RC_NOT_BUILT (stubs.cpp); the preparation then
// reports the request as failed, and goes on without statistics.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct backupSpec;
struct baRequestCtx;
struct fileSpec;
struct Sess;
struct qsDate;

// Registers or updates the spec's file space on the server and gives the
// spec its id. Null tables: the session's own. 0 or a code.
int fsPrepareFilespace(Sess* sess, void* table, void* checkAddTable, fileSpec* spec,
                       qsChar* nameOut, int value);
// Updates a date of the file space on the server (update kind 8: a whole
// file space's backup starts). date may be null. 0 or a code.
int fsUpdateFsDate(Sess* sess, uint32_t fsID, const qsChar* fsName, int kind, qsDate* date);
// The client's rename decision (2, 3, 5, 6, 7 or 12). 0 or a code.
int fsGetFsRenameState(Sess* sess, int* state);
// Whether the server holds the spec's file space (*found), its id and its
// own rename state (9, 10 or 11). 0 or a code.
int fsGetFsRenameId(Sess* sess, fileSpec* spec, uint32_t* id, void* table, int* found,
                    int* serverState);
// Renames or updates the file space by the rename state. 0 or a code.
int fsUpdFilespace(Sess* sess, fileSpec* spec, uint32_t id, void* table, int state);
// The rename state of a prompt answer (952 to 955; anything else 8).
int fsRenameAnswerToState(int answer);
// Creates the request's statistics object (fsStatsP) for its file space
// and loads it. 0 or a code.
int fsStatsCreate(backupSpec* request);
// The end of a request's statistics: reported to the server and saved. 0.
int baFinishFsStatistics(backupSpec* request, baRequestCtx* ctx);
// Frees a statistics object; null is ignored.
void fsStatsDelete(void* stats);
