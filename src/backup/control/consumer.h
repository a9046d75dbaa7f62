// The consumer thread of a backup operation ("B/A Txn Consumer"): it takes
// the transaction lists of one queue and has them sent, each over the
// consumer's session, and routes each list's result: post-processed, kept
// back for the next list (a held vote, 194), handed to another consumer of
// the queue, to another queue, or left in a deferred queue for a consumer
// that finishes its own queue (41). A death token ends it; lists left at
// the end are post-processed with 125 so their objects are accounted for.
//
// The sending itself (one server transaction per list, the vote, the
// operation kinds that send no objects) is behind baTxnSendOps, the one
// face the consumer uses of it; tests put in a scripted sender.
//
// Threads: one DccTxnConsumer per consumer thread. A session it shares with
// its producer is used under the session's lock; when the producer holds
// it, the consumer lets other readers of the queue go first and waits.
#pragma once

#include <cstdint>

#include "backup/txn/txn_item.h"

class DccBackupController;
class DccTaskletStatus;
struct baThreadArgs;
class dcObj_t;
struct fifoQueue;
struct Sess;
struct txnConCtx;
struct txnSpec;

// List kinds a consumer hands to the operation senders instead of sending
// their objects.
enum : uint16_t {
  TL_KIND_GROUPWARE = 34,
  TL_KIND_DATABASE = 35,
};

struct baTxnSendOps {
  // The consumer's sending context (the two values the controller hands
  // through, the subfile object or null). Null without memory.
  txnConCtx* (*create)(Sess* sess, baStatusFn callback, void* userData, int32_t zero, void* jnlHandle,
                       dcObj_t* dcObj);
  void (*destroy)(txnConCtx* ctx);
  // Sends list together with the held list (list null: the held list
  // alone); each one's outcome is left in its result. The list's result.
  int (*flush)(txnConCtx* ctx, txnSpec* list, txnSpec* held);
  // An image, NAS, groupware, process-watch or database list: its operation
  // is run and the list post-processed (an image list's 41 excepted). 0,
  // 140 or the failure.
  int (*sendOperation)(txnConCtx* ctx, txnSpec* list, DccBackupController* controller);
  // Reports the objects of a list that failed as a whole.
  void (*reportFailed)(txnConCtx* ctx, txnSpec* list);
  // 1 when an object failed for lack of space on the server.
  int (*spaceFailed)(txnConCtx* ctx);
  // The end of a list that was sent, given up or cleaned up (rc its
  // outcome); the last one of a request completes the request.
  int (*postProcess)(txnConCtx* ctx, txnSpec* list, int rc, DccBackupController* controller);
};

// The sender in force; every entry is callable.
const baTxnSendOps& baTxnSend();
// Puts in another sender (copied; null entries keep the built ones); null
// goes back to the built one. Tests, before an operation starts.
void baSetTxnSendOps(const baTxnSendOps* ops);
// The built sender.
const baTxnSendOps& baBuiltTxnSendOps();
// The built sender's operation lists (image, NAS, groupware, process
// watch, database): 0, 140 or the failure, the list post-processed.
int baSendOperationList(txnConCtx* ctx, txnSpec* list, DccBackupController* controller);

// The shared subfile object of the process from the options in force
// (null with the reason in *rc: 4503 subfile backup is off, or the cache's
// codes); flags as the cache's dc_NewDcObj takes them. The start-up
// clean-up asks the server for the node's file spaces over sess and
// removes nothing unless their whole list was read. Released with the
// cache's dc_ReleaseDcObj (cache/subfile/subfile_cache.h).
dcObj_t* dc_NewDcObj(Sess* sess, int32_t flags, int* rc);

class DccTxnConsumer {
 public:
  DccTxnConsumer() = default;
  virtual ~DccTxnConsumer();
  DccTxnConsumer(const DccTxnConsumer&) = delete;
  DccTxnConsumer& operator=(const DccTxnConsumer&) = delete;

  // The thread's work from the controller's argument record: session,
  // tasklet, sending context, then HandleQueue and the finish. 0 when the
  // queue opened with a death token; the last result otherwise.
  int Run(baThreadArgs* args);
  // Takes lists until a death token or a failure; 140, 0 or the failure.
  int HandleQueue();
  // Routes the outcome of a sent list (its result): 140 go on, 194 keep it
  // back, 41 it waits for another consumer, else the failure.
  int HandleRcPrivFlush(txnSpec* list);

 private:
  int Finish(int result);
  bool lockSession(int* rc);
  void unlockSession();
  void reportFailed(txnSpec* list);
  // Has the sender end a list (its request completed after its last list).
  void postProcess(txnSpec* list, int rc);
  int32_t queueValue(fifoQueue* q, int kind);

  DccBackupController* controller_ = nullptr;
  Sess* sess_ = nullptr;
  fifoQueue* txnQ_ = nullptr;
  fifoQueue* proxyQ_ = nullptr;
  DccTaskletStatus* tasklet_ = nullptr;
  txnConCtx* ctx_ = nullptr;
  txnSpec* current_ = nullptr;
  txnSpec* held_ = nullptr;
  int32_t zero_ = 0;
  void* jnlHandle_ = nullptr;
  dcObj_t* dcObj_ = nullptr;
  void* snapObj_ = nullptr;
  bool counted_ = false;
  bool queueCounted_ = false;
  bool inTransit_ = false;
  bool shapePublished_ = false;  // sdPublishConsumerShape for txnQ_ and sess_
  bool locked_ = false;
};

unsigned baConsumerThread(baThreadArgs* args);
