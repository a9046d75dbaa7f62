// The consumer's side of a transaction list: each txnSpec goes to the
// server in one or more server transactions (begin, one verb per item with
// the object's data, end with the vote), through the session's transaction
// face (session/backup_txn.h). Items of an aborted transaction are judged
// one by one (abort_state.h) and sent again, alone or with the others,
// until each is committed or failed, or the whole list fails.
//
// Item states (TBTxn::state) are a bit set, TXN_ST_*. A list is done when
// no item lacks the done bit.
//
// A context belongs to one consumer thread, with its session; it is made
// by txnConCreate and freed by txnConDestroy. Nothing here takes a lock of
// its own; the session's lock is taken by the verbs (and released around
// the mount prompt).
#pragma once

#include <cstdint>
#include <memory>

#include "backup/txn/txn_item.h"
#include "backup/txn/txn_list.h"

class BackupTxn;
struct Sess;
struct fileSpec;
struct qsConfirmSettings;

// Item state bits.
enum : int32_t {
  TXN_ST_PENDING = 0x01,
  TXN_ST_DONE = 0x02,
  TXN_ST_HELD = 0x04,
  TXN_ST_ALONE = 0x08,
  TXN_ST_REPORT = 0x10,
  TXN_ST_FATAL = 0x40,
  TXN_ST_SENT = 0x80,
};

// Vote modes of a txnSpec and the votes of a server transaction.
enum : int32_t { TXN_VOTE_MODE_NOW = 0, TXN_VOTE_MODE_HOLD = 1, TXN_VOTE_MODE_COLLECT = 2 };
enum : uint8_t {
  TXN_VOTE_HOLD = 3,      // commit, the vote held back by the server
  TXN_VOTE_HELD = 4,      // the server holds the vote
  TXN_VOTE_COLLECT = 5,   // a transaction opened only to collect a held vote
};
// The client's own abort of a transaction (an item failed while sent).
constexpr uint8_t TXN_REASON_CLIENT_ABORT = 3;

// Callback codes of the send path.
enum : int {
  BA_CB_OBJECT_START = 64,
  BA_CB_OBJECT_COMMITTED = 65,
  BA_CB_PROGRESS = 67,
  BA_CB_OBJECT_DONE = 69,
  BA_CB_MOUNT_PROMPT = 70,
};

// Re-opens a broken session is given before the list fails.
constexpr int TXN_REOPEN_TRIES = 4;
// Retries of an item before it is given up (then 863).
constexpr int32_t TXN_MAX_RETRIES = 4;
// Retries of an item in a shared transaction before it waits to be sent alone.
constexpr int32_t TXN_SHARED_RETRIES = 2;

// The record handed to callback 67 after each transaction.
struct txnConTxnStats {
  int32_t kind;      // 17
  int32_t zero;
  uint64_t bytes;    // of the transaction
  double micros;     // elapsed
};

// The session re-open (the session layer's, or a test's). 0 when the
// session is open again; a negative code to try again; another code ends
// the re-opening with that code.
using txnConReopenFn = int (*)(Sess* sess, void* user);

struct txnConCtx {
  Sess* sess;
  baStatusFn callback;
  void* userData;
  baStatusFn itemCallback;     // kind-6 lists
  txnSpec* current;
  txnConTxnStats stats;
  int32_t errorWords[3];       // callback 71: {0, 0, rc}
  int32_t inTxn;
  void* subfileObj;
  fileSpec* leaderSpec;
  int32_t groupFlag;
  int32_t insertValue;
  int32_t resetArchive;
  int32_t quietVerbose;
  int32_t changingRetries;
  void* jnlConn;               // null: no journal service
  int32_t incrThreshold;
  qsConfirmSettings* confirm;
  int32_t spaceRetries;
  uint64_t committedBytes;
  int32_t committedCount;
  int32_t spaceFailed;         // 11 once an object failed for lack of space
  int32_t serverTimeout;       // seconds
  int32_t otherClientType;
  int32_t singleRetry;
  int32_t enhancedVerbs;
  int32_t holdVote;
  int32_t mountMode;           // 908 prompt, 909 no prompt
  int32_t prompted;
  int32_t abortTold;           // the analysis of this abort issued its reason's messages
  // The open server transaction, and the re-open of a broken session.
  BackupTxn* txn;
  txnConReopenFn reopen;
  void* reopenUser;
  // Set by the consumer thread: the operation was cancelled (no re-open).
  volatile int32_t* cancelled;
  // The open server transaction began a group list's group (OPEN): its
  // leader closes it before the vote (group_txn.h).
  int32_t groupOpen;
};

// Server functions read here.
enum : int {
  FUNC_TXN_CAPABILITIES = 6,  // the communication time-out, enhanced verbs
  FUNC_HELD_VOTE = 10,
  FUNC_CANCEL_RESTART = 36,
  FUNC_STREAM_PROTOCOL = 43,
};

// A context for the consumer's session: the options read now, the confirm
// settings made. Null without memory.
txnConCtx* txnConCreate(Sess* sess, baStatusFn callback, void* userData, void* subfileObj);
void txnConDestroy(txnConCtx* ctx);

// Sends one list (see the file comment); the result goes into the list's
// result and a failure to callback 71. held: a list whose vote the server
// holds (the deferred vote collected with this one).
void FlushTxnSpec(txnConCtx* ctx, txnSpec* list, txnSpec* held);
// The current list: 0 or RC_GO_ON when it is done, 101 cancelled, else
// the list's failure.
int PrivFlush(txnConCtx* ctx);
int PrivFlush2(txnConCtx* ctx);
int PFtxnItemLoop(txnConCtx* ctx, int32_t first);
int sendIt(txnConCtx* ctx, TBTxn* item);
int32_t DetermineNumToComplete(txnConCtx* ctx);
bool txnConSpaceFailed(const txnConCtx* ctx);
// Reports every item of a list that failed as a whole and was not reported.
void tlReportFailedObjects(txnConCtx* ctx, txnSpec* list);

// The item at index of a list (null past its end).
TBTxn* txnItemAt(txnSpec* list, int32_t index);
