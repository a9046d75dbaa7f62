// The inserts of a transaction list beside tlInsert: archive objects, the
// rebinding of a backed-up object, group re-links by object id; the
// directories a request already handled (the sparse-tree solver's cache);
// and the removal of directory items from a finished list.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct Attrib;
struct backupSpec;
struct fileSpec;
struct txnList;

// Modes of tlSolveSparseTree.
enum : int { TL_SOLVE_ARCHIVE = 10, TL_SOLVE_BACKUP = 11 };

// Callback codes the solver raises beside the list's.
enum : int {
  TL_CB_PROCESSED = 68,  // a parent directory being handled (TBTxn)
  TL_CB_ASSIGN = 96,     // a directory re-linked to its group (TBTxn)
};

// Server function bits the archive side tests.
enum : int {
  TL_FUNC_ARCHIVE_QUERY = 9,  // the server answers archive queries of one object
  TL_FUNC_ARCHIVE_V2 = 18,    // archived directories are updated, V2 archives send files only
};

// The archive-side insert (types 6, 25, 29, 31, 32 and 36): as tlInsert,
// with the archive description and the server's object information (null:
// none; infoSize bytes) on the item, and the archive copy group's
// destination. An object without an archive copy group (186) or not bound
// (185) is reported with 66: 140 skips it (0), any other answer throws the
// list away and is returned.
int tlInsertArchive(txnList* l, int32_t type, backupSpec* request, Attrib* attrib,
                    const void* serverInfo, size_t infoSize, const qsChar* archDescription,
                    fileSpec* spec);
// A type 8 item that rebinds a backed-up object to the class number. 0 or
// the queueing's failure (the list thrown away, reported with 71).
int tlInsertUpdate(txnList* l, fileSpec* spec, Attrib* attrib, uint32_t newMgmtClass);
// Appends a server object id to the list's re-link list and records the
// group. 0 or 102.
int tlQueueObjectId(txnList* l, uint32_t objIdHi, uint32_t objIdLo, uint32_t groupIdHi,
                    uint32_t groupIdLo);
// Records the directory (its hl followed by ll) as handled for its file
// space. 0, or 102 (the cache is freed).
int tlAddKnownDirectory(txnList* l, fileSpec* spec, Attrib* attrib);
// Frees every cached tree and the cache's pool.
void tlFreeDirTrees(txnList* l);
// Removes every directory item (type-word kind 2), each reported with 101.
int tlRemoveDirEntries(txnList* l);
