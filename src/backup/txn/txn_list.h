// txnList: a producer's transaction list. The walk inserts the objects to
// send, update or expire; a full list, or the end of a request, is packed
// into a txnSpec and put on the producer's transaction queue, where a
// consumer takes it and sends it as one server transaction. All txnSpecs of
// one request share the request's FuncSpecInfo, which counts the
// transactions still outstanding.
//
// A list belongs to one producer thread. The only shared state it touches
// is the FuncSpecInfo (under its mutex) and the transaction queue, whose
// put may wait while the queue is full; the session's lock is released
// around that wait so that a consumer sharing the session can go on.
//
// Memory: the items, their name copies and the txnSpec live in the list's
// pool (wiped when destroyed: items refer to key texts); a queued txnSpec
// takes the pool with it, and the consumer's post-processing destroys it.
#pragma once

#include <cstdint>

#include "backup/txn/txn_item.h"
#include "common/string/qschar.h"

struct backupSpec;
struct fifoQueue;
struct fileSpec;
struct pkMutex;
struct qsDurationTimer;
struct qsLinkedList;
struct Sess;

// List kinds, copied into the txnSpec (the consumer dispatches on them).
enum : uint16_t {
  TL_KIND_INCREMENTAL = 1,
  TL_KIND_SELECTIVE = 2,
  TL_KIND_ARCHIVE = 3,
  TL_KIND_PER_ITEM = 6,
  TL_KIND_IMAGE = 8,
  TL_KIND_NAS = 11,
  TL_KIND_MONITOR = 12,
};

// Callback codes the list raises.
enum : int {
  BA_CB_OBJECT_FAILED = 66,  // data: the TBTxn with its rc; 140 skips it
  BA_CB_OPERATION_ERROR = 71,  // data: int32_t[3] {0, 0, rc}
  BA_CB_REOPEN_1 = 72,
  BA_CB_REOPEN_2 = 73,
  BA_CB_REOPEN_3 = 80,
  BA_CB_REOPEN_4 = 81,
  BA_CB_REOPEN_5 = 82,
  BA_CB_REMOVED = 101,       // data: the TBTxn removed as a duplicate
};

// Re-opens of a lost session that a list tries before giving up.
constexpr int TL_REOPEN_TRIES = 4;
// A put that waited this long is followed by a Ping (the session may have
// timed out meanwhile).
constexpr double TL_PING_AFTER_SECONDS = 59.0;
constexpr uint32_t FSI_MAGIC = 0x43068E0F;

// The record all txnSpecs of one request share.
struct FuncSpecInfo {
  uint32_t magic;          // FSI_MAGIC while valid, 0 once freed
  int32_t result;          // the request's first failure
  fileSpec* fileSpecP;     // owned duplicate of the request's file space
  int32_t requestType;
  int32_t reqValues[5];    // full incremental, kinds, image-incremental, two more
  int32_t jnlBased, jnlNotified, jnlUsable;
  int32_t lastFlag;        // 1 once the request's final txnSpec is queued
  int32_t outstanding;     // txnSpecs queued and not yet post-processed
  int32_t errorCount;
  int32_t finalValue;
  int32_t nasKind;
  uint8_t reqWideFirst;    // 2 without a request-wide block
  void* snapshotList;
  void* vssRequestor;
  uint8_t vssGroup;
  void* heapBlock;
  fileSpec* sysObjFileSpec;
  void* corrTable;
  void* snapDiffDb;
  void* furtherObj;
  pkMutex* mutex;
  void* snapshotInfo;
  int32_t groupRequest;
  uint8_t groupByte;
  uint32_t groupMc[2], groupCg[2];
  int32_t groupValues[3];
  uint32_t masterGroupIdHi, masterGroupIdLo;
  fileSpec* groupLeader;
  void* groupNames;
  int32_t groupSendValues[2];
  qsChar name[31];
  int32_t lastJournalSpec;  // 1: the file space's backup is complete with this request
  int32_t fsUpdateDespiteErrors;
  int32_t jnlState;         // the journal's state before the request (2 inactive)
  int32_t jnlExpiredDir;    // the request expires a directory of the journal's list
};

// One queued transaction; the consumer owns it and its pool.
struct txnSpec {
  qsLinkedList* items;
  uint16_t txnListCount;
  qsLinkedList* objIds;
  uint32_t objIdGroupHi, objIdGroupLo;
  int memPool;
  uint64_t byteTotal;
  uint16_t kind;
  int32_t compressAlways;
  int32_t result;
  int32_t groupTxn;
  uint8_t memberScan[4];
  int32_t unlimited;
  int32_t insertValue;
  fileSpec* leaderSpec;
  Attrib* leaderAttrib;
  uint16_t itemLimit;
  int32_t resume, enhancedEnd, voteMode;
  uint8_t vote, reason, finalVote;
  uint16_t finalReason;
  uint8_t deferredVote;
  uint16_t deferredReason;
  int32_t numToComplete;
  int32_t lastIndex;
  int32_t loopState;
  int32_t itemsInServerTxn;
  uint64_t bytesInServerTxn;
  int32_t mcNum, cgNum, mcArchive, mcSet;
  FuncSpecInfo* fsi;
  uint8_t v2Archive;
  int32_t txnValue;
  void* txnObject;         // an operation's object (NAS, groupware) handed to the consumer
};

struct txnList {
  Sess* sess;
  baStatusFn callback;
  void* userData;
  baStatusFn itemCallback;
  uint16_t kind;
  qsLinkedList* items;
  uint16_t txnListCount;
  qsLinkedList* objIds;
  uint32_t objIdGroupHi, objIdGroupLo;
  uint32_t groupIdHi, groupIdLo;
  uint16_t renameCount;
  uint64_t byteTotal;
  int memPool;             // -1 when none
  qsChar* destination;     // in the pool; null until the first item with data
  int32_t groupTxn;
  uint8_t memberScan[4];
  int32_t insertValue;
  int32_t unlimited;
  fileSpec* leaderSpec;
  Attrib* leaderAttrib;
  qsDurationTimer* timer;
  fifoQueue* queue;
  int32_t errorWords[3];
  uint32_t byteLimit;
  uint16_t itemLimit;
  uint8_t compression;
  int32_t compressAlways;
  txnSpec* spec;           // under construction
  FuncSpecInfo* fsi;
  uint8_t v2Archive;
  int32_t sparseTree;
  void* dirTrees;          // the directory-tree cache of the sparse-tree solver
  int dirTreePool;
  int32_t firstDir;
  int32_t txnValue;
  void* txnObject;         // handed to the next txnSpec, then cleared
  void* snapshotList;
  int32_t mcNum, cgNum, mcArchive, mcSet;
  uint64_t readAheadBytes;  // of the pool, taken by the items' data read ahead
};

// ---- Life of a list ----

// A new list: kind 1, no pool, compression from the server's setting
// (session byte attribute compression: 1 compress, 3 as the COMPRESSION
// option says, else not), COMPRESSALWAYS stored. Null without memory.
txnList* tlCreate(Sess* sess, baStatusFn callback, int32_t sparseTree, void* userData);
// Post-processes a txnSpec still under construction with 125, then frees
// the list. Null: nothing.
void tlDestroy(txnList* l);
void tlSetLimits(txnList* l, uint32_t byteLimit, uint16_t itemLimit);
// An empty list (a fresh item list, in a pool made when there is none). 0 or 102.
int tlReset(txnList* l, int32_t insertValue);
int tlBegin(txnList* l, int32_t unlimited, fileSpec* leaderSpec, Attrib* leaderAttrib,
            int32_t groupTxn, const uint8_t memberScan[4], int32_t insertValue);
void tlSetCompression(txnList* l, uint8_t compressionOption, int32_t compressAlways);
void tlSetKind(txnList* l, uint16_t kind);
void tlSetV2Archive(txnList* l, uint8_t v2);
void tlSetSparseTree(txnList* l, int32_t flag);
void tlSetTxnValue(txnList* l, int32_t value);
// The object an operation's list hands to the consumer (a NAS or groupware
// object): goes with the next txnSpec queued, not owned by the list.
void tlSetTxnObject(txnList* l, void* object);
void tlSetTxnQueue(txnList* l, fifoQueue* q);
fifoQueue* tlGetTxnQueue(txnList* l);
void tlSetSnapshotList(txnList* l, void* list);
void* tlGetSnapshotList(txnList* l);
FuncSpecInfo* tlGetFuncSpecInfo(txnList* l);
// Whether the current request completes the backup of its file space
// (a whole incremental, or the last request a journal-based one queued).
void tlSetLastJournalSpec(txnList* l, int32_t flag);
void tlSetItemCallback(txnList* l, baStatusFn cb);
baStatusFn tlGetStatusCallback(txnList* l);
void* tlGetUserData(txnList* l);

// When the session's lock is free at once: a Ping, and while it says the
// link is down, the session re-opened (each step reported through the
// list's callback, codes 72 to 82) and pinged again, at most
// TL_REOPEN_TRIES times and none after the callback answered 101 or the
// operation is ending. 0 or the last failure; 0 when another thread holds
// the session.
int tlPingSession(txnList* l);
// Takes the session's lock and takes the time spent waiting off the
// queue's wait time. The lock's answer.
int tlTimeSessionLock(fifoQueue* q, Sess* sess);

// ---- Filling ----

// One object into the list (queueing the list first when the object does
// not fit). spec null: the request's. 0, a failure the status callback
// answered for the object, 102, or the queueing's failure.
int tlInsert(txnList* l, int32_t type, backupSpec* request, Attrib* attrib, fileSpec* spec);
// Packs the list into a txnSpec and queues it (last 1: the request's final
// one). 0, 102, the queue's failure, or the ping's.
int QueueTransaction(txnList* l, int32_t last);
// Ends a request: duplicates removed, the list queued. 0 when the pool was
// already handed over.
int tlEnd(txnList* l);
// Closes a request after tlEnd: queues its final empty txnSpec.
int tlFinish(txnList* l, int32_t finalValue);
// Throws the current list away.
void tlAbort(txnList* l);
// Sorts the items by name and drops duplicates (each reported with 101).
int tlMakeListUnique(txnList* l);

// ---- The request's record ----

// A FuncSpecInfo for the list's current request (the file space
// duplicated). 0 or 102.
int tlCreateFuncSpecInfo(txnList* l, const fileSpec* fs, int32_t requestType);
void tlFreeFuncSpecInfo(FuncSpecInfo* fsi);
// The list's current request goes on as another kind of request: its
// FuncSpecInfo is freed and a new one made for fs with the request type,
// the request values (five; null keeps none), the request-wide block's
// first byte, the snapshot list and the VSS requestor. Only before the
// request has queued a transaction (109 after, the record being shared);
// 102 as tlCreateFuncSpecInfo.
int tlReplaceFuncSpecInfo(txnList* l, const fileSpec* fs, int32_t requestType, const int32_t* reqValues,
                          uint8_t reqWideFirst, void* snapshotList, void* vssRequestor);

// The snapshot code's setters on the request's file space: 109 when the
// list, its FuncSpecInfo or its file space is missing.
int tlSetAliasFlag(txnList* l, int32_t snapHandle);
int tlSetOrigFsName(txnList* l, const qsChar* name);
int tlSetUseVolAlias(txnList* l, int32_t flag);
int32_t tlGetAliasFlag(txnList* l);

// Post-processing of a txnSpec that no consumer sends (an operation that
// ended, a purged queue): tlPostProcessTxnSpec (txn_post_process.h)
// without a consumer or controller. 0.
int baPostProcessTxnSpec(void* spec, int rc);

// Sparse-tree solving: with the list's sparse-tree flag set, every parent
// directory of spec (its hl) that neither this request nor the server
// holds is inserted first, highest first (mode 11 backup, 10 archive with
// the description). 0, 102, or the failure of the server query or of an
// insert.
int tlSolveSparseTree(txnList* l, backupSpec* request, int mode, const qsChar* archDescription,
                      fileSpec* spec);
