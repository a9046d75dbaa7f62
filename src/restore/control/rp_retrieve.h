// Retrieving objects of the restore list: one retrieve transaction for one
// object or a batch, the server's answer read verb by verb into the
// restore writer (rc_write.h), and each outcome mapped to go on, retry,
// skip with a message or stop.
//
// The answer is outside input: a begin verb naming no entry of the batch
// that is still to do, or an end verb whose id is not the current
// object's, breaks the protocol; the rest of the answer is drained and the
// request ends with 131. An object's key longer than its field, or without
// its prefix, fails that object with 4580 (nothing of it is written).
// Retries of one object on 143 and 907 are bounded by RP_MAX_OBJECT_RETRIES;
// then the object is reported with its code and the list goes on.
//
// All routines run on the consumer thread that holds the session.
#pragma once

#include <cstdint>
#include <functional>

#include "common/util/rc.h"

struct RestObj;
struct RestoreSpec;
struct RestListEntry;
struct fileSpec;
struct rcState;

// How often one object is sent again on 143 (retry) or 907 (retry after a
// mount) before it is reported and skipped.
constexpr int RP_MAX_OBJECT_RETRIES = 3;

// The destination file spec of an entry (the caller deletes it),
// or null without memory.
fileSpec* getDestFileSpec(const RestListEntry* entry, const RestoreSpec* spec);
// Fills the status record for the entry (its destination spec included).
void rpFillStatusInfo(const RestoreSpec* spec, RestObj* obj, const RestListEntry* entry, fileSpec* dest);

// The request of the next batch, sent as soon as an answer has ended well
// while writers (rp_writers.h) still finish its objects: the server
// prepares the next answer meanwhile. send() sends it and answers whether
// it did; sent says so. A request sent ahead whose batch is not to be
// read after all (the answer before it failed) has its answer drained.
//
// With writers, an answer that ended well may also be settled later
// (settleLater): its objects are still being written when the call
// returns (unsettled), and the caller waits for them with the next answer.
// A writer's failure in an earlier answer still unsettled (its objects
// numbered up to earlierUpTo) stops the answer being read: the call
// answers RP_EARLIER_ANSWER_FAILED with earlierFailed and that failure's
// code (failedRc), having dropped the objects after it; the earlier
// answer is to be settled with that failure and this one's batch asked
// for again.
struct rpRequestAhead {
  std::function<bool()> send;
  bool sent = false;
  bool settleLater = false;
  uint64_t earlierUpTo = 0;
  bool unsettled = false;
  bool earlierFailed = false;
  int failedRc = RC_OK;
};
constexpr int RP_EARLIER_ANSWER_FAILED = 7002;

// Reads the answer of a retrieve of count entries until EndTxn or a result
// that is not 0; *index is the position of the current entry, *endSeen
// whether EndTxn has been read.
// *broken (may be null) is set when the answer broke the protocol (the
// result is then 131). ahead (may be null): the next request, sent when
// the answer has ended and no object of it failed so far.
int ReceiveAndProcessVerbs(RestoreSpec* spec, RestListEntry** entries, RestObj* obj, rcState* st,
                           uint32_t count, uint32_t* index, bool* endSeen, bool* broken = nullptr,
                           rpRequestAhead* ahead = nullptr);
// The retrieve request for count entries (BeginTxn and the retrieve verb).
int rpSendRetrieve(RestoreSpec* spec, RestListEntry** entries, uint32_t count, RestObj* obj);
// One retrieve transaction for count entries (one object: count 1);
// *broken as above. requested: its request was sent ahead already.
int rpRetrieveOneObj(RestoreSpec* spec, RestListEntry** entries, uint32_t count, RestObj* obj,
                     bool* broken = nullptr, rpRequestAhead* ahead = nullptr, bool requested = false);
// Restores one object: 0, 101, 143 (retry), 907 (retry after a mount) or
// an error that ends the list (a session that broke, a server that broke
// the protocol or refused the request as a whole, no memory, a full disk
// the user stopped at). Any other failure is the object's: it is reported
// once, by name and code (where it failed, or here), and answers 0.
int rpRestoreOneObj(RestObj* obj, RestoreSpec* spec, RestListEntry* entry);
// Restores a batch with one retrieve, retrying objects alone when it fails;
// ahead and requested as for rpRetrieveOneObj (a request sent ahead is
// drained before any retry; RP_EARLIER_ANSWER_FAILED is answered as it
// came).
int rpRetrieveObjects(RestObj* obj, RestoreSpec* spec, RestListEntry** entries, uint32_t count,
                      rpRequestAhead* ahead = nullptr, bool requested = false);
// A batch whose retrieve ended with rc (not 0): the object in hand is
// reported where the code names it, the objects not done nor reported are
// retried alone, or the list ends, as the code says. broken: the server
// broke the protocol.
int rpSettleFailedBatch(RestObj* obj, RestoreSpec* spec, RestListEntry** entries, uint32_t count, int rc,
                        bool broken);
// The mount dialogue for a result of 9: 907 retry waiting, 144 skip the
// object, 101 stop, or the callback's answer.
int rpHandleMountWait(RestObj* obj, int result);
// rpRestoreOneObj repeated while it asks for a retry, at most
// RP_MAX_OBJECT_RETRIES times more; the entry is then done, but under a
// session that broke (a negative code).
int rpRestoreOneObjBounded(RestObj* obj, RestoreSpec* spec, RestListEntry* entry);
