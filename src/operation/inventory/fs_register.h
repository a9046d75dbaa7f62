// Registration of the node's file spaces with the server and the look-ups
// of a request's file space in the correspondence tables: fsCheckAdd (the
// work of a server table's check-add slot: FSQry, FSAdd, FSUpd), the
// file-space record of a backup request (ctPrepareFilespace, the table
// work of fsPrepareFilespace) and of a restore destination
// (fsPrepareFilespaceForRestore), and the rename steps for a file space
// the server holds under a multibyte name (ctGetFsRenameId and
// ctUpdFilespace, the table work of fsGetFsRenameId and fsUpdFilespace;
// fsPrepareNewFsName). The backup engine reaches the ct* ones through its
// file-space services (operation/inventory/fs_update.h).
//
// Registration never deletes anything on the server. Every server error
// is logged as a numbered message (21600 to 21610) and returned; a second
// reply where one is expected gives 136. The caller holds the session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

class ctClientObject;
class ctObject;
struct corrEntry;
struct fileSpec;
struct fsQryRec;
struct fsStatInfo;
struct Sess;

// The server function without which a file spec names its
// objects in name mode 5.
constexpr int FS_FUNC_NAME_MODE = 12;
constexpr int32_t FS_NAME_MODE_NO_FUNCTION = 5;

// The server's file space of rec's name (in multibyte form, then in
// Unicode form on a Unicode-enabled session), registered when missing
// (FSAdd; a Unicode file space, code page 0x7000, on a Unicode session;
// the server's "already exists", 19, is no error) and brought up to date
// when it existed (FSUpd of its information block, sizes and delimiter).
// rec receives the server's record of it (id, type, information, dates,
// code page, counts; updated = 1); spec its id. 0; RC_UNICODE_DISABLED
// (57) under the DISABLEUNICODEFLAG test setting; RC_NOT_FOUND when the
// file space cannot be found even after its registration; the file
// system's code (fioStatFS) or the server's.
int fsCheckAdd(Sess* sess, fsQryRec* rec, fileSpec* spec);

// The description of a virtual file space (a system object's): no
// capacity, names of up to 1,024 characters, the spec's drive letter (or
// z), type "SYSTEM" (a system object without a drive letter), "VSS" (the
// VSS system-object kind) or "QLNVFS". 0.
int fsVirtualFsInfo(const fileSpec* spec, fsStatInfo* info);

// The request's file space in the tables: its entry of the local file
// systems (clientTable; RC_FS_NOT_IN_TABLE, 3007, when it has none), the
// rules for file spaces that are not backed up (601 a removable volume
// without media, 3008 an unusable one, 3020 and 3021 a cluster disk on a
// machine that is not a cluster node), then its server entry: registered
// through the server table's check-add slot when the table has no id for
// it. spec gets the id and the server entry (fsEntry); *fsNameOut (may be
// null) the name the server knows it by, a pointer into the table. 0 or
// the first failure.
int ctPrepareFilespace(Sess* sess, ctClientObject* clientTable, ctObject* serverTable,
                       fileSpec* spec, const qsChar** fsNameOut, int32_t value);

// The server entry of a restore's destination file space: by fsID, or
// without one by the spec's id or name. 0 with spec's id set (and *out,
// may be null); RC_NOT_FOUND (2) without an entry; 0 with *out null
// without a table.
int fsPrepareFilespaceForRestore(void* unused, ctObject* table, uint32_t fsID, fileSpec* spec,
                                 corrEntry** out);

// A free name for a file space renamed out of the way: the name (one of
// 1,021 characters or more loses its last four) with "_OLD" (before a
// trailing ":"), then "_OLD0", "_OLD1", ... while the table knows the
// name, the given name cut so that the result keeps to 1,020 characters.
// out holds outChars characters. 0; 102 when out is too small.
int fsPrepareNewFsName(qsChar* out, size_t outChars, const qsChar* name, ctObject* table);

// On a Unicode session, the server's rename state of the spec's file
// space from the table (loaded first): *found 1, *fsID, and *serverState
// 11 (Unicode), 10 (multibyte, to be checked before a rename) or 9; 0 with
// *found 0 when the server lacks it. The table's load code.
int ctGetFsRenameId(Sess* sess, fileSpec* spec, uint32_t* fsID, ctObject* table, int* found,
                    int* serverState);
// The rename state's update on the server: states 1 and 2 mark the file
// space never to prompt again; states 4 to 6 rename it to a free "_OLD"
// name so that it is added again as a Unicode file space; other states do
// nothing. 0 or the update's code.
int ctUpdFilespace(Sess* sess, fileSpec* spec, uint32_t fsID, ctObject* table, int state);
