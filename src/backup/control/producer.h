// The producer thread of a backup operation ("B/A Txn Producer"): it takes
// requests off the controller's baSpecQ, asks the journal service about
// each file space, and runs the request dispatch, whose walks fill the
// producer's transaction list and put each full list on the producer's
// transaction queue. The first producer of a queue it creates starts the
// queue's consumer. A death token on baSpecQ ends the producer; a request
// that fails in the dispatch stops the whole operation.
//
// Threads: one DccTxnProducer per producer thread; it reaches the
// controller only through its operations (counterMutex), the queues
// through their own locks. The producer's session may be shared with its
// consumer: the session's lock is taken around verb exchanges and given up
// while a full queue makes the producer wait (the list's put does that).
#pragma once

#include <cstdint>

#include "backup/txn/txn_item.h"
#include "common/string/qschar.h"

class DccBackupController;
class DccTaskletStatus;
struct backupSpec;
struct baThreadArgs;
struct fifoQueue;
struct hlServerList;
struct Sess;
struct txnList;

// The context of one producer's requests: what the dispatch and the walks
// use of the producer.
struct baRequestCtx {
  Sess* sess;
  baStatusFn callback;     // the tasklet's backup status callback
  void* callbackData;      // its tasklet
  txnList* list;           // the producer's list, created for the session
  // The walks' own members (zero until a walk sets them).
  int32_t callCount;
  void* dirTree;
  qsChar* fnPattern;       // owned: the walk's file-name pattern
  void* remoteSession;
  int32_t remoteValue;
  void* jnlHandle;         // the operation's journal session, or null
  void* jnlConn;           // this producer's journal response pipe, or null
  // The system state's preloaded server table that the object
  // enumeration's group tests compare with; null (no table built: every
  // group test finds its members new and sends the group).
  const hlServerList* groupServerList;
};

// A zero-filled context with a list for the session, whose send limits are
// the TXNBYTELIMIT option and the server's largest transaction. Null
// without memory (nothing left allocated).
baRequestCtx* baCreateRequestCtx(Sess* sess, baStatusFn callback, void* callbackData,
                                 void* jnlHandle, void* jnlConn);
// Frees the pattern, the list and the context; null is ignored.
void baFreeRequestCtx(baRequestCtx* ctx);

// The request dispatch: prepares the request and runs the walk its type
// asks for. 0, or the failure that stops the operation.
int baRequestHandler(baRequestCtx* ctx, backupSpec* request);
// What the producers run for each request (tests script it); null goes
// back to baRequestHandler. Before an operation starts.
using baDispatchFn = int (*)(baRequestCtx* ctx, backupSpec* request);
void baSetRequestDispatch(baDispatchFn dispatch);

class DccTxnProducer {
 public:
  DccTxnProducer() = default;
  virtual ~DccTxnProducer();
  DccTxnProducer(const DccTxnProducer&) = delete;
  DccTxnProducer& operator=(const DccTxnProducer&) = delete;

  // The thread's work from the controller's argument record (which the
  // caller frees afterwards): session, queue, consumer, then HandleQueue.
  // 0 after a death token, else the failure.
  int Run(baThreadArgs* args);
  // Takes requests until a death token (0) or a failure (returned).
  int HandleQueue();
  // 1 when a producer gets its own line of statistics: under the THREAD
  // trace, and for operation kinds 39, 40 (database backup and restore) and
  // 42 (VSS backup).
  static int32_t IsDisplayable(int32_t operationKind);
  // The queue this producer and its list fill from now on (under the
  // controller's counterMutex, when a consumer adopts a deferred queue).
  void moveToQueue(fifoQueue* q);

  fifoQueue* txnQueue() const { return txnQ_; }

 private:
  void requeue(void* request);

  DccBackupController* controller_ = nullptr;
  Sess* sess_ = nullptr;
  fifoQueue* baSpecQ_ = nullptr;
  DccTaskletStatus* tasklet_ = nullptr;
  int32_t zero_ = 0;
  fifoQueue* txnQ_ = nullptr;
  baRequestCtx* ctx_ = nullptr;
  void* jnlHandle_ = nullptr;
  void* jnlConn_ = nullptr;
  void* snapObj_ = nullptr;
  backupSpec* current_ = nullptr;
  bool counted_ = false;       // numProducers was raised
  bool queueCounted_ = false;  // the queue's numProducers was raised
};

// The thread procedures the controller starts (its argument record is the
// trampoline's to free). 102 and a stopped operation without memory.
unsigned baProducerThread(baThreadArgs* args);
