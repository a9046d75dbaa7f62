// The routines the consumers hand a request to: preparing it, and each
// operation's processing. Those of the restore processing, the no-query
// restore, the deletes, the image, NAS, groupware, snapshot, system-object
// and directory-object restores are not built yet: they answer 131 (the
// code restore processing gives an operation it refuses), never success
// (stubs.cpp).
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "restore/rest_obj.h"

struct RestoreSpec;
struct qsLinkedList;

// Prepares a request for the restore object (under the session lock).
int rpSetupRestSpec(RestObj* obj, RestoreSpec* spec);
// The query step of requests of kinds 0, 3 and 4.
int rpPreRestoreProcessing(RestObj* obj, RestoreSpec* spec);
// Adds the named object to the restore list (kind 8).
int rpAddToRestList(RestObj* obj, RestoreSpec* spec, const qsChar* ll);
// Objects in the restore object's restore list.
int rpRestListCount(RestObj* obj);
// The restore list walked in batches.
int rpProcessRestList(RestObj* obj, RestoreSpec* spec);
// Operation routines, each for the request being processed (and the list
// of requests of its kind where the operation takes them all).
int rpArchiveDelete(RestObj* obj, RestoreSpec* spec);
int rpImageRestore(RestObj* obj, RestoreSpec* spec);
int rpObjSetNoQueryRestore(RestObj* obj, qsLinkedList* requests, int fromBackupSet);
int rpBackupExpire(RestObj* obj, RestoreSpec* spec);
int rpNasRestore(RestObj* obj, RestoreSpec* spec);
int rpGroupDelete(RestObj* obj, RestoreSpec* spec);
int rpRetentionEvent(RestObj* obj, RestoreSpec* spec);
int rpBackupDelete(RestObj* obj, RestoreSpec* spec);
int rpGroupwareRestore(RestObj* obj, RestoreSpec* spec);
int rpImageDeleteList(RestObj* obj, RestoreSpec* spec);
int rpTombstoneRestore(RestObj* obj, RestoreSpec* spec);
int rpADRestore(RestObj* obj, RestoreSpec* spec);
int nqrNoQryRestore(RestObj* obj, RestoreSpec* spec);
int nqrNotifyEndOfNoQryRestore(RestObj* obj, RestoreSpec* spec, int notify, int finishRc);
int rpDoSnapRestore(RestObj* obj, RestoreSpec* spec, int* restoredCount);
int rpDoFileCopy(RestObj* obj, RestoreSpec* spec);
