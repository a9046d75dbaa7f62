// The deletes and retention events of the restore engine: they move no
// data, only send one server verb per object of the restore list (built by
// the request's query), group the verbs into transactions of the session's
// transaction group limit (0 counts as 1) and report each object through
// the restore object's status callback.
//
// A batch the server aborts loses no object: each is sent again in a
// transaction of its own and reported alone, committed ones with the
// routine's message type, the others with message type 4 and the server's
// abort reason. No routine leaves a transaction open, and each releases
// the restore list whatever its result.
//
// Each returns 113 while the list is busy; an empty list gives 0 (archive
// delete, backup delete, retention event) or, for the backup expiry and the
// group delete, 0 only when the request's source is wildcarded, else 2.
// An answer of the status callback other than 140 ends the routine with
// that answer (101 when the user stopped it).
#pragma once

#include <cstdint>

struct RestObj;
struct RestoreSpec;
struct RestListEntry;

// Message types of the status callback these routines send.
enum : int {
  RS_MSG_ARCHIVE_DELETED = 35,
  RS_MSG_BACKUP_EXPIRE = 45,
  RS_MSG_GROUP_DELETE = 49,
  RS_MSG_RETENTION_EVENT = 50,
  RS_MSG_BACKUP_DELETED = 91,
  RS_MSG_IMAGE_DELETED = 93,
};

// The most objects one retention event carries.
constexpr uint32_t RP_MAX_SIGNAL_OBJECTS = 8187;

// Archive delete (operation 2): ArchDel for each object.
int rpDoArchDel(RestObj* obj, RestoreSpec* spec);
// Backup delete (13) and image backup delete (15): ObjectDel in the backup
// repository for each object (58 from a server without the function).
int rpDoBackDel(RestObj* obj, RestoreSpec* spec);
// Backup expiry (8): each object confirmed with message type 45, then
// BackDel in a transaction of its own; an abort's reason is the result.
int rpDoBackExpire(RestObj* obj, RestoreSpec* spec);
// Group delete (11): each group leader confirmed with message type 49,
// then ObjectDel in a transaction of its own.
int rpDoGroupDel(RestObj* obj, RestoreSpec* spec);
// Retention events (12): ObjectSignal of the request's signal type for
// batches of at most the group limit (and RP_MAX_SIGNAL_OBJECTS).
int rpDoRetentionEvent(RestObj* obj, RestoreSpec* spec);
// The event sent object by object, each in a transaction of its own and
// reported with message type 50 or 4. 0, the first answer other than 140,
// or the first error.
int rpSignalEachObj(RestObj* obj, RestoreSpec* spec, RestListEntry** batch, uint32_t count);
