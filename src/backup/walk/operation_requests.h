// The producer's drivers of the requests that walk no file system: each
// sets the request's transaction list up for its kind of operation and
// queues the operation's one item (txn_operation.h). Each returns 0 or the
// first failure (recorded in the list as well).
//
// Thread-safety: the producer thread of the request context.
#pragma once

struct backupSpec;
struct baRequestCtx;

// Request types 3 and 28: an image backup.
int baImgSelective(baRequestCtx* ctx, backupSpec* request);
// Request types 23 and 24: a NAS backup; the request's operation object
// (the NAS object) goes to the consumer with the list.
int baNasSelective(baRequestCtx* ctx, backupSpec* request);
// Request type 26: a server-side process watched to its end; the
// request's operation object is the process's token (process_watch.h).
int baProcMonitor(baRequestCtx* ctx, backupSpec* request);
// Request type 34: a groupware-server backup (the request's operation
// object is the groupware driver).
int baTalvSend(baRequestCtx* ctx, backupSpec* request);
// Request type 35: a database backup.
int baRlxSend(baRequestCtx* ctx, backupSpec* request);
