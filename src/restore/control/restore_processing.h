// The routines the consumers hand a request to: preparing it, and each
// operation's processing. The set-up, the query that fills the restore
// list, the per-object loop of restores and retrieves (rp_process.cpp,
// rp_build_list.h, rp_retrieve.h), the no-query restores
// (noquery_restore.h), the deletes and retention events
// (delete_objects.h), the restores from local snapshot backups
// (snapshot/snap_restore.h, local_copy_restore.h), the image restore and
// image delete list (image_restore.h) and the NAS and groupware restores
// (plugin_restore.h) are built; those of the system-object and
// directory-object restores are not built yet: they answer 131 (the code
// restore processing gives an operation it refuses), never success
// (stubs.cpp).
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "restore/control/rest_obj.h"

struct RestoreSpec;
struct qsLinkedList;

// Prepares a request for the restore object (under the session lock): the
// source's file space looked up on the server (its id), then the restore
// object's state. 0; 131 for an unknown operation code; 2 when the server
// has no such file space; the session's or the preparation's code.
int rpSetupRestSpec(RestObj* obj, RestoreSpec* spec);
// The query step of requests of kinds 0, 3 and 4: the restore list from
// the server's answers. 0 (also when nothing matched: a wildcarded request
// then reports 2 with message type 4); 131 for an operation whose list
// this client does not build yet; the query's code.
int rpPreRestoreProcessing(RestObj* obj, RestoreSpec* spec);
// Adds the named object to the restore list (kind 8: only its low-level
// name). 0, 131 while the list is busy, 102.
int rpAddToRestList(RestObj* obj, RestoreSpec* spec, const qsChar* ll);
// Objects in the restore object's restore list.
int rpRestListCount(RestObj* obj);
// The restore list put in retrieve order and walked in batches within the
// transaction group limit, TXNBYTELIMIT and the retrieve's id limit; the
// list is freed whatever the result. 0, 101 when stopped, 113 while busy,
// 980 when no object was examined, or the code that ended the list.
int rpProcessRestList(RestObj* obj, RestoreSpec* spec);
// Operation routines, each for the request being processed (and the list
// of requests of its kind where the operation takes them all).
int rpArchiveDelete(RestObj* obj, RestoreSpec* spec);
int rpImageRestore(RestObj* obj, RestoreSpec* spec);
// A backup set restored without query: every request of the list sent as
// an object-set request (the last flagged), the stream received for the
// first one's destination, then the system objects it named put in place.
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
// The object-set request (ObjectNoQueryRestore) of a backup set's
// restore: lastRequest 1 for the last one, after which the server streams;
// token the table of contents'. 0, 101 when stopped, or the send's code.
int NoQryRestore(RestObj* obj, RestoreSpec* spec, int lastRequest, uint32_t token);
// The object-set stream received and written (the request's destination
// and options apply), then reported (status code 9 unless stopped or
// nothing matched). 0 or the code that ended it.
int nqrReceiveObjectSet(RestObj* obj, RestoreSpec* spec);
int nqrNotifyEndOfNoQryRestore(RestObj* obj, RestoreSpec* spec, int notify, int finishRc);
