// What the backup engine asks and changes of a file space the server
// holds: its registration and id (fsPrepareFilespace), its backup dates
// (fsUpdateFsDate), its file-system type (fsTypeUpdate), and the rename
// decisions for a file space the server holds under a multibyte name
// (fsGetFsRenameState, fsGetFsRenameId, fsUpdFilespace,
// fsUpdFsRenameState, fsRenameAnswerToState). The work over the
// correspondence tables is the session's tables' (operation/inventory/sess_fs_tables.h,
// over operation/inventory/fs_register.h).
//
// Each function talks to the server over the caller's session, which the
// caller holds (sessLock). Server errors are logged as numbered messages
// and returned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"

struct Sess;
struct fileSpec;

// Update kinds of fsUpdateFsDate (the FSUpd action bits of the dates).
enum : int {
  FS_UPD_BACKUP_START = 8,        // a whole-file-space request starts
  FS_UPD_BACKUP_COMPLETE = 16,    // its transactions have committed
  FS_UPD_INCR_IMAGE = 256,        // an image-incremental request
  FS_UPD_IMAGE = 1024,            // an image backup
};

// Other FSUpd action bits of the file-space layer.
enum : uint16_t {
  FS_UPD_NAME = 1,
  FS_UPD_TYPE = 2,
  FS_UPD_INFO = 4,                 // information block
  FS_UPD_RENAME_STATE = 512,       // never prompt again
  FS_UPD_RENAME_UNICODE = 513,     // renamed, to be added again as Unicode
  FS_UPD_INFO_FULL = 100,          // information block, occupancy, capacity
  FS_UPD_INFO_SHORT = 228,         // the same and the delimiter
  FS_UPD_INFO_SHORT_TYPE = 230,    // the same and the type
};

// Rename states: the client's decisions, the server's, those of a server
// file space, and what the prompt's answers give.
enum : int {
  FS_RENAME_ANSWER_UNICODE_ONE = 1,
  FS_RENAME_NO_RENAMING = 2,
  FS_RENAME_SERVER_NOT_NOW = 3,
  FS_RENAME_ANSWER_RENAME_ONE = 4,
  FS_RENAME_ALL = 5,
  FS_RENAME_SERVER_ALL = 6,
  FS_RENAME_PROMPT = 7,
  FS_RENAME_CANCEL = 8,
  FS_RENAME_FS_MB_NO_RENAME = 9,
  FS_RENAME_FS_MB_CHECK = 10,
  FS_RENAME_FS_UNICODE = 11,
  FS_RENAME_NON_INTERACTIVE = 12,
};

// The server function that lets the file-space records carry their own
// rename state.
constexpr int FS_FUNC_RENAME_STATE = 19;

// Registers or updates the spec's file space on the server and gives the
// spec its id and server entry. table is the table of the local file
// systems, checkAddTable the server's correspondence table; null ones are
// the session's own (kept until the session is released). nameOut (may be
// null; 1,025 characters) gets the name the server knows the file space
// by; value goes to the trace. 0; RC_FS_NOT_IN_TABLE (3007) for a file
// system the client does not know; the cluster codes 3018 to 3021 and
// 3024; RC_FS_UNUSABLE (3008), RC_FS_NO_MEDIA (601); the registration's
// code; RC_NOT_BUILT without the services.
int fsPrepareFilespace(Sess* sess, void* table, void* checkAddTable, fileSpec* spec,
                       qsChar* nameOut, int value);

// On a Unicode session, the server's rename state of the spec's file space
// from the table (null: the session's): *found 1, *fsID and *serverState
// 11 (Unicode), 10 (multibyte, to be checked before a rename) or 9; 0 with
// *found 0 when the server lacks it. The table's load code.
int fsGetFsRenameId(Sess* sess, fileSpec* spec, uint32_t* fsID, void* table, int* found,
                    int* serverState);

// The rename state's update on the server: states 1 and 2 mark the file
// space never to prompt again; states 4 to 6 rename it to a free "_OLD"
// name (fsPrepareNewFsName over the table, null: the session's) so that
// it is added again as a Unicode file space; other states do nothing. 0
// or the update's code.
int fsUpdFilespace(Sess* sess, fileSpec* spec, uint32_t fsID, void* table, int state);

// Sends the update kind for the file space; with out, reads the file
// space back and gives the date that kind set: kind 8 the backup start,
// 16 the completion, 256 the incremental image date, 1024 an empty date.
// 0; the update's or the query's code; 136 when the server answers more
// than one file space; RC_FS_BAD_UPDATE_KIND (113) for another kind with
// out.
int fsUpdateFsDate(Sess* sess, uint32_t fsID, const qsChar* fsName, int kind, qsDate* out);

// The renames of file spaces whose names changed; 0 or the server's code.
// fsMigrateName: when info says the volume's file space had an earlier
// name, the server's file space of that name takes the name in spec (not when it
// was another drive's, or the new name is taken: logged, 0). On this
// platform's file systems info never says so: 0.
struct fsStatInfo;
int fsMigrateName(Sess* sess, fileSpec* spec, const fsStatInfo* info);
// fsNameMigrateVMP: for the VSS system state, or a file space whose name is
// all lower case, the server's file spaces named alike but for case: the
// one spelled as spec's file space stays, without it the most recently
// backed up one takes the name; every other one is renamed "<name>_save_NN"
// (for the system state "..SystemState_save_NN.."), NN from 01, the first
// free. Each rename is logged (1053, 1054) and told to the server's
// activity log (14943). 102, or the load's or a verb's code.
int fsNameMigrateVMP(Sess* sess, fileSpec* spec, const fsStatInfo* info);

// Gives the server's file space of the name (or, when the server has
// none, of the alternate name) the file-system type. 0;
// RC_FS_NOT_ON_SERVER (133) when neither exists; 136 for more than one
// answer; or the verbs' codes.
int fsTypeUpdate(Sess* sess, const qsChar* fsName, const qsChar* fsType,
                 const qsChar* alternateName);

// The file-system type name of the volume of a file-space name (as
// fioStatFS reads it) into type (typeChars characters, terminated); empty
// when the volume cannot be examined.
void fsFsTypeName(const qsChar* fsName, qsChar* type, size_t typeChars);

// The client's rename decision for the session: FS_RENAME_NON_INTERACTIVE
// unless a Unicode-enabled session of a client decides: the server's
// forced decision (6 or 3), or the AUTOFSRENAME option's (5, 7, or 2; 12
// for a non-interactive session). Always 0.
int fsGetFsRenameState(Sess* sess, int* state);

// FSUpd with the flags and the name for a non-zero id on a Unicode
// session; traced either way. 0 or the update's code.
int fsUpdFsRenameState(Sess* sess, uint16_t flags, uint32_t fsID, const qsChar* name);

// The state a rename prompt's answer gives: 952 -> 4, 953 -> 5, 954 -> 1,
// 955 -> 2, anything else 8 (cancel).
int fsRenameAnswerToState(int answer);
