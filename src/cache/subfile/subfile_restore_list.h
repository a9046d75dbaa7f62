// The subfile restore list (dcListObj): a file saved by subfile backup
// comes back as two objects, its base and its delta, in either order. One
// item per pair records which components have arrived, where each was
// written, and whether the pair has been rebuilt and placed at its final
// name. The first component to arrive waits in a working directory; the
// arrival that completes a pair lets the restore engine rebuild it
// (reconstructDeltaBase) and place it (renameToFinalLocation) at once. At
// the end of a request cleanUp reports every pair that stayed incomplete
// as a failed file (646) and removes what the pairs left behind.
//
// One list exists per restore controller; its consumer threads share it.
// The engine reaches every operation through the object's operation table.
// Every item, directory entry and path lives in the object's memory pool.
//
// Working files (calculatePath): on the file space of the arriving
// object, "\~qlntemp\<hash><time><mode letter>" (rcMakeSubfileDirName,
// cache/subfile/temp_dir_name.h) holds "<high>.<low>B" (the base),
// "D" (the delta object, later the rebuilt file) and "R" (the template of
// the rebuild), named from the base object id's halves as signed decimal
// numbers. The final path is the arriving object's own name: it must lie
// beneath the restore's destination (setListObjDestination; by default the
// object's file space root) without a ".." component, and its directories
// are made beneath that destination without following a symbolic link. A
// final path that does not qualify is not recorded, so its pair fails
// with 646 and its working files are removed.
//
// Return codes: 0; 102 for a null object, a missing item list or pool, a
// missing argument or exhausted memory; 645 (RC_DIFF_REBUILD_FAILED) a
// pair that cannot be rebuilt or placed; 646 (RC_DIFF_MISSING_COMPONENT) a
// component of the pair or its path is missing; 111 the disk filled up
// during the rebuild. Lookups and addListItemNQR answer null instead.
//
// Concurrency: every operation that reads or changes the lists or an
// item's flags holds the object's recursive mutex for the whole walk; the
// rebuild and the placement run without it, on one item, in the thread
// that completed the pair. cleanUp calls the status callback while it
// holds the mutex.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct Attrib;
struct fileSpec;
struct pkMutex;
struct qsLinkedList;
struct qsListNode;

// What the engine's query result tells of the delta object of a pair.
struct dcRestoreEntry {
  uint64_t objectId;           // the delta object
  uint64_t baseObjectId;       // the base it refers to
  uint32_t baseRestoreOrder[5];  // the server's restore order of the base
};

struct dcListItem {
  uint64_t deltaId;  // 0 for items of the no-query restore
  uint64_t baseId;
  qsChar* finalPath;
  qsChar* deltaPath;
  qsChar* basePath;
  qsChar* rebuildPath;
  qsChar* finalRoot;  // the destination the final path lies beneath
  uint32_t finalPathSet;
  uint32_t deltaReceived, baseReceived, bothReceived;
  uint32_t done;    // the rebuilt file stands at its final name
  uint32_t ignore;  // passed over by lookups, the end-of-request report and the clean-up
  // Marks the engine writes about the final path.
  uint32_t skipped, replaceDeclined, replaceAnswered, finalPathInaccessible, finalPathChecked;
  uint32_t baseRestoreOrder[5];
  uint32_t encrypted;
  uint32_t residentRestore, hsmStubPair;
  uint32_t baseMark;  // given with the arrival of the base
};

// One working directory made on a file space (removed by cleanUp).
struct dcReconDirEntry {
  qsChar* path;
  uint32_t removed;
};

// The restore engine's side of cleanUp: the status callback through which
// an incomplete pair is reported (message kind 41, rc 646) with its final
// path as the current object's name.
struct dcRestoreCtx {
  int (*statusCallback)(void* user, int kind, const qsChar* objectName, int rc) = nullptr;
  void* user = nullptr;
};

// Restore modes (the letter of the working-directory name).
enum : uint32_t {
  DC_RESTORE_MODE_NONE = 0,
  DC_RESTORE_MODE_CLASSIC = 1,   // "C"
  DC_RESTORE_MODE_NO_QUERY = 2,  // "N"
  DC_RESTORE_MODE_THIRD = 3,     // "B"
};

// which of findListItem and calculatePath.
enum : int { DC_WHICH_BASE = 0, DC_WHICH_DELTA = 1, DC_WHICH_NONE = 2 };

// The restore-status kind of a missing component.
constexpr int DC_MSG_MISSING_COMPONENT = 41;

struct dcListObj;
using dcListObj_t = dcListObj;

struct dcListObj {
  qsLinkedList* itemList;
  qsLinkedList* dirList;
  pkMutex* mutex;
  int pool;  // -1 when there is none
  uint32_t restoreMode;
  qsChar* reconDir;  // "\~qlntemp\..." (in the pool)
  uint32_t reconDirSet;
  uint32_t restartFlag;
  uint32_t keepFlag;
  qsChar* destination;  // the root final paths must lie beneath, or null (in the pool)

  int (*addListItem)(dcListObj* obj, const dcRestoreEntry* entry, const Attrib* attrib,
                     uint32_t residentRestore, uint32_t hsmStubPair);
  dcListItem* (*addListItemNQR)(dcListObj* obj, uint32_t baseIdLow, uint32_t baseIdHigh);
  dcListItem* (*findListItem)(dcListObj* obj, uint32_t idLow, uint32_t idHigh, int* which);
  dcListItem* (*findListItemByBase)(dcListObj* obj, const uint64_t* baseId);
  int (*setListItemIgnore)(dcListObj* obj, uint32_t deltaIdLow, uint32_t deltaIdHigh,
                           uint32_t value);
  int (*calculatePath)(dcListObj* obj, dcListItem* item, fileSpec* spec, int which);
  int (*setListItemReceived)(dcListObj* obj, dcListItem* item, int which, uint32_t value,
                             uint32_t baseMark);
  int (*cleanUp)(dcRestoreCtx* ctx, dcListObj* obj);
  int (*destroyMemPool)(dcListObj* obj);
  int (*reconstructDeltaBase)(dcListObj* obj, dcListItem* item);
  int (*reconstructVarnikDeltaBase)(dcListObj* obj, dcListItem* item);
  int (*renameToFinalLocation)(dcListObj* obj, dcListItem* item);
  int (*setListObjReconDir)(dcListObj* obj, const qsChar* name);
  int (*setListObjDestination)(dcListObj* obj, const qsChar* root);
  int (*compareDeltaId)(const void* item, const void* id);
  int (*compareBaseId)(const void* item, const void* id);
  int (*comparePending)(const void* item, const void* id);
  int (*compareReconDir)(const void* entry, const void* path);
  int (*compareRestoreOrder)(const void* a, const void* b, void* user);
};

// A new list (its pool, both lists, the mutex, the operation table), or
// null with nothing left allocated.
dcListObj* new_dcListObj();
// Frees the list and its pool; null is only traced.
void delete_dcListObj(dcListObj* obj);

// ---- The operations (also reached through the table) ----

// Appends an item for the delta the entry describes (encrypted flag from
// the Attrib). A list without a pool gets a fresh one first.
int addListItem(dcListObj* obj, const dcRestoreEntry* entry, const Attrib* attrib,
                uint32_t residentRestore, uint32_t hsmStubPair);
// Puts an item holding only the base id at the head and answers it.
dcListItem* addListItemNQR(dcListObj* obj, uint32_t baseIdLow, uint32_t baseIdHigh);
// The first item neither ignored nor done that waits for the component of
// this id (its base tested first); *which DC_WHICH_DELTA, DC_WHICH_BASE, or
// DC_WHICH_NONE with null.
dcListItem* findListItem(dcListObj* obj, uint32_t idLow, uint32_t idHigh, int* which);
// The first item not ignored whose base id is *baseId.
dcListItem* findListItemByBase(dcListObj* obj, const uint64_t* baseId);
// Marks the first item not done whose delta id matches: 1 when one was
// marked, else 0.
int setListItemIgnore(dcListObj* obj, uint32_t deltaIdLow, uint32_t deltaIdHigh, uint32_t value);
// Records a component's arrival (which DC_WHICH_DELTA or DC_WHICH_BASE)
// and whether both are there.
int setListItemReceived(dcListObj* obj, dcListItem* item, int which, uint32_t value,
                        uint32_t baseMark);
// End of a request: reports each incomplete item through ctx, removes every
// item's working files, then the working directories and their
// "~qlntemp" parents when empty. 0.
int cleanUp(dcRestoreCtx* ctx, dcListObj* obj);
// Frees the pool and forgets everything that lived in it (items, entries,
// the working-directory name, the destination). 0.
int destroyMemPool(dcListObj* obj);

// Records the final path and redirects spec into the working directory:
// spec then names the component's working file, where the engine writes
// its data (which DC_WHICH_BASE or DC_WHICH_DELTA; any other records
// nothing). 0 or the first failure.
int calculatePath(dcListObj* obj, dcListItem* item, fileSpec* spec, int which);
// Stores the working-directory name (one "\~qlntemp\<name>" component, as
// the restore engine makes them; 109 for anything else).
int setListObjReconDir(dcListObj* obj, const qsChar* name);
// Stores the client name of the restore's destination: every final path
// must lie beneath it. 109 for an empty name.
int setListObjDestination(dcListObj* obj, const qsChar* root);
// Rebuilds the pair: the delta file becomes the rebuilt file; the base and
// rebuild files are removed in every case, the delta file after a failure.
// 0, 646, 111 or 645.
int reconstructDeltaBase(dcListObj* obj, dcListItem* item);
// Fills the HSM stub (the delta) with the base's content; the base file is
// removed in every case, the delta file after a failure. 0, 646, 111, 645.
int reconstructVarnikDeltaBase(dcListObj* obj, dcListItem* item);
// Moves the rebuilt file to its final path in one rename that replaces
// what stands there. 0, or 645 with the delta file removed and whatever
// stood at the final path untouched.
int renameToFinalLocation(dcListObj* obj, dcListItem* item);

// Comparison functions (0: a match).
int compareDeltaId(const void* item, const void* id);
int compareBaseId(const void* item, const void* id);
int comparePending(const void* item, const void* id);
// 0 equal, 1 greater, 2 smaller (case-sensitive).
int compareReconDir(const void* entry, const void* path);
// The five base restore orders, first first: 1, -1 or 0.
int compareRestoreOrder(const void* a, const void* b, void* user);

// The component file name of a base id: "\<high>.<low><letter>", halves
// as signed 32-bit decimals.
void makeReconFileName(qsChar* buffer, uint64_t baseId, const qsChar* letter);
