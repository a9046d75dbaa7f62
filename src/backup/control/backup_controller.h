// DccBackupController: one backup or archive operation. It owns the request
// queue (baSpecQ), up to 50 transaction queues with their bookkeeping, the
// counters of the producer and consumer threads, the task status, the
// snapshot object and the journal connection. Worker threads reach it only
// through its virtual operations.
//
// The front end: construct; bacInit; bacAttachOutput; bacRequestHandler
// per request; bacFlag(8) once all requests are in; bacWaitTillComplete;
// delete. The operation is finished when the performance monitor sets the
// front end's done flag.
//
// Threads: every thread is started through the thread manager (bacStartThread)
// under its name. The destructor waits for the threads it started to end
// before it frees what they use, and puts death tokens on the queues when
// the operation did not finish.
//
// counterMutex guards every counter, the queue table, the deferred queues
// and the per-file-space journal counts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/string/qschar.h"
#include "platform/pk_thread.h"

class DccTaskStatus;
class DccStatusOutput;
struct backupSpec;
struct fifoQueue;
struct fileSpec;
struct qsLinkedList;
struct Sess;
struct SessSignOnInfo;
struct thrdMgr;

constexpr int BAC_MAX_TXN_QUEUES = 50;
constexpr int BAC_PRODUCER_SLOTS = 7;
constexpr int BAC_DEFERRED_QUEUES = 7;
// baSpecQ holds this many requests before an insert waits.
constexpr int32_t BAC_SPEC_QUEUE_REQUESTS = 100000;
// The monitor's longest pause between two looks at the operation.
constexpr uint32_t BAC_MONITOR_CYCLE_MS = 1000;

// bacInitFlag bits.
enum : int32_t {
  BAC_INIT_MULTI_SESSION = 1,     // bit 0: several sessions allowed
  BAC_INIT_NO_PRODUCERS = 2,      // bit 1: no further producers
  BAC_INIT_NO_CONSUMERS = 4,      // bit 2: no further consumers (COLLOCATEBYFILESPEC)
  BAC_INIT_PREPROCESS = 8,        // bit 3: snapshot pre-processing
};

// bacChangeReturnNum kinds.
enum : int {
  BAC_NUM_PRODUCERS = 2,
  BAC_NUM_PROD_SESS_IN_USE = 3,
  BAC_NUM_PROD_SESS_COUNT = 4,
  BAC_NUM_CONSUMERS = 5,
  BAC_NUM_BASPECS = 6,
  BAC_NUM_JBB_SPECS = 9,
  BAC_NUM_PRODUCERS_CLEANING = 41,
};

// bacFlag ids.
enum : int {
  BAC_FLAG_ALL_REQUESTS_IN = 7, BAC_FLAG_SET_ALL_REQUESTS_IN = 8,
  BAC_FLAG_CONSUMER_STARTED = 12, BAC_FLAG_SET_CONSUMER_STARTED = 13,
  BAC_FLAG_PRODUCER_STARTED = 14, BAC_FLAG_SET_PRODUCER_STARTED = 15,
  BAC_FLAG_MONITOR_RUNNING = 16, BAC_FLAG_SET_MONITOR_RUNNING = 17,
  BAC_FLAG_CLEAR_PRODUCER_IN_TRANSIT = 18, BAC_FLAG_SET_CONSUMER_IN_ERROR = 19,
  BAC_FLAG_SET_STOP_REQUESTED = 20, BAC_FLAG_STOP_REQUESTED = 21,
  BAC_FLAG_DONE = 22, BAC_FLAG_NO_CONSUMERS = 23, BAC_FLAG_PREPROCESS = 24,
};

// bacTxnQueueOp kinds.
enum : int {
  BAC_TQ_CONSUMERS = 25, BAC_TQ_PRODUCERS = 26, BAC_TQ_CONSUMERS_CREATED = 27,
  BAC_TQ_CONSUMERS_DEATHTOKEN = 28, BAC_TQ_CONSUMER_IN_TRANSIT = 29, BAC_TQ_FIND_OTHER = 30,
  BAC_TQ_ITERATE = 31, BAC_TQ_REGISTER = 32, BAC_TQ_DEFERRED_QUEUES = 33, BAC_TQ_QUIESCING = 34,
  BAC_TQ_IN_ERROR = 35, BAC_TQ_DEFERRED = 36, BAC_TQ_SHARING = 37, BAC_TQ_PRODUCER_SLOT = 38,
  BAC_TQ_RETIRED = 39, BAC_TQ_RETIRE_CREDITS = 40,
};

// bacStartWorker kinds.
enum : int { BAC_WORKER_PRODUCER = 10, BAC_WORKER_CONSUMER = 11 };

class DccBackupController;

// The record every thread the controller starts receives; the thread
// frees it (bacStartThread's trampoline does).
struct baThreadArgs {
  DccBackupController* controller;
  thrdMgr* threadMgr;
  Sess* session;           // null: the thread opens its own
  Sess* mainSession;
  Sess* session2;
  SessSignOnInfo* signOnInfo;
  fifoQueue* queue;        // a consumer's transaction queue
  fifoQueue* baSpecQ;
  volatile int32_t* isBaCFinishedP;
  int32_t monitorInterval;
  int32_t bacInitFlag;
  int32_t zero;
  void* jnlHandle;
  void* snapObjP;
};

using baThreadProc = unsigned (*)(baThreadArgs* args);

struct baTxnQueueEntry {
  fifoQueue* txnQ;  // owned; null = free entry
  void* producerSlots[BAC_PRODUCER_SLOTS];
  pkCond quiesceCond;
  bool quiesceCondMade;
  int32_t numConsumersCreated, numConsumersDeathtoken, consumerInTransit, numConsumers,
      numProducers, quiescing, queueInError, queueSharing, deferred, consumersRetired,
      retireCredits;
};

class DccBackupController {
 public:
  DccBackupController();
  virtual ~DccBackupController();  // slot 0
  DccBackupController(const DccBackupController&) = delete;
  DccBackupController& operator=(const DccBackupController&) = delete;

  // 1: 1 when this is the operation's first failure (rc and spec stored;
  // the controller owns spec), else 0 (the caller keeps spec).
  virtual int bacSetFirstFailure(int rc, fileSpec* spec);
  virtual int bacGetFirstRc();                       // 2
  virtual fileSpec* bacGetFailedSpec();              // 3: an empty one when none
  // 4: adds change to a counter (kinds above) and answers its new value;
  // -1 on failure. Kind 9 counts per file-space name.
  virtual int bacChangeReturnNum(int kind, int change, const qsChar* fsName);
  // 5: the transaction-queue table (kinds above); -1 for an unknown queue.
  virtual int bacTxnQueueOp(fifoQueue** queueP, int kind, int change, void* producer,
                            fifoQueue* queue);
  virtual int bacFlag(int id);                       // 6
  virtual int bacStartWorker(int kind, fifoQueue* txnQueue);  // 7: 1 when started
  // 8: starts the procedure on a managed thread named name with a fresh
  // argument record; 0, or the thread manager's failure (102 without a
  // record).
  virtual int bacStartThread(baThreadProc procedure, const qsChar* name, Sess* session,
                             Sess* session2, fifoQueue* queueArg, uint32_t stackSize);
  // 9: attaches the front end's status output to the task status.
  virtual void bacAttachOutput(DccStatusOutput* output, int32_t mode, int32_t word, int32_t option);

  // 0, 102 or the task status's initialisation result (see the .cpp).
  int bacInit(thrdMgr* threadMgr, volatile int32_t* doneFlag, Sess* mainSession,
              Sess* producerSession, int32_t initFlag, int32_t resourceUtilization,
              int32_t operationKind, int32_t countAllSpecs);
  // Queues a deep copy of the request. 0, 102, -1 or a pre-processing error.
  int bacRequestHandler(Sess* session, backupSpec* request);
  // Waits in the task status's message loop until the operation is done.
  int bacWaitTillComplete(int32_t finalStats);
  int bacFinalStats();
  void bacStop();
  void bacSetTempDirectory(const qsChar* path);
  void bacSnapLock();
  void bacSnapUnlock();
  void bacSetVssRequestor(void* requestor);

  // Read-only views for the engine's threads, the watchdog and tests.
  DccTaskStatus* taskStatus() const { return taskStatus_; }
  fifoQueue* baSpecQueue() const { return baSpecQ_; }
  fifoQueue* txnQueue(int index) const;
  int32_t maxTxnQueues() const { return maxTxnQueues_; }
  int32_t maxProducerThreads() const { return maxProducerThreads_; }
  int32_t monitorInterval() const { return monitorInterval_; }
  int32_t initFlag() const { return bacInitFlag_; }
  int32_t operationKind() const { return operationKind_; }
  volatile int32_t* doneFlag() const { return isBaCFinishedP_; }
  // Wakes the monitor's pause at once.
  void bacWakeMonitor();
  // The monitor's pause: until woken or ms of host::clock() have passed.
  void bacMonitorPause(uint32_t ms);
  int32_t producerInTransit() const { return producerInTransit_; }
  // Called by the thread trampoline when a started thread ends.
  void threadEnded();

 private:
  int quiesce(baTxnQueueEntry* e);
  baTxnQueueEntry* findEntry(fifoQueue* q);

  int32_t maxTxnQueues_ = BAC_MAX_TXN_QUEUES;
  int32_t numTxnQueues_ = 0;
  pkCond monitorCond_{};
  bool monitorCondMade_ = false;
  void* jnlHandle_ = nullptr;
  DccTaskStatus* taskStatus_ = nullptr;
  int firstRc_ = 0;
  fileSpec* firstFailedSpec_ = nullptr;
  Sess* sharedSessP_ = nullptr;
  Sess* mainSess_ = nullptr;
  pkMutex* counterMutex_ = nullptr;
  int32_t numProducers_ = 0, maxProducerThreads_ = 0, prodSessInUse_ = 0, prodSessCount_ = 0,
          numConsumers_ = 0;
  int32_t monitorInterval_ = 0;
  int32_t numBaSpecs_ = 0;
  int32_t numProducersCleaning_ = 0;
  qsLinkedList* jnlSpecCounts_ = nullptr;
  int32_t bacInitFlag_ = 0;
  volatile int32_t ownDoneFlag_ = 0;
  volatile int32_t* isBaCFinishedP_ = &ownDoneFlag_;
  thrdMgr* threadMgr_ = nullptr;
  baTxnQueueEntry txnQueues_[BAC_MAX_TXN_QUEUES] = {};
  fifoQueue* deferredTxnQs_[BAC_DEFERRED_QUEUES] = {};
  fifoQueue* baSpecQ_ = nullptr;
  SessSignOnInfo* signOnInfo_ = nullptr;
  // Set and read by the operation's threads without the counters' mutex.
  std::atomic<int32_t> allRequestsIn_{0}, consumerStarted_{0}, producerStarted_{0}, monitorRunning_{0},
      consumerInError_{0}, producerInTransit_{0}, stopRequested_{0};
  int32_t countAllSpecs_ = 0;
  int32_t zero_ = 0;
  void* snapObjP_ = nullptr;
  pkMutex* snapMutex_ = nullptr;
  int32_t snapDiffState_ = 0;
  void* vssRequestorP_ = nullptr;
  int32_t operationKind_ = 0;
  qsChar* tempDirectory_ = nullptr;

  // The threads started through bacStartThread that have not ended.
  std::mutex threadsMutex_;
  std::condition_variable threadsEnded_;
  int32_t threadsRunning_ = 0;

 public:
  int32_t snapDiffState() const { return snapDiffState_; }
  void setSnapDiffState(int32_t s) { snapDiffState_ = s; }
};

// The thread procedures of an operation: the producer (producer.h), the
// consumer (consumer.h) and the performance monitor. The monitor answers as
// not built until it is (stubs.cpp): once all requests are in and taken, it
// puts one death token per producer on baSpecQ, waits for them to end and
// sets the done flag.
unsigned baProducerThread(baThreadArgs* args);
unsigned baConsumerThread(baThreadArgs* args);
unsigned baMonitorThread(baThreadArgs* args);

// Post-processes a transaction list that was never sent, with the reason
// (RC_TXN_CLEANED_UP from the destructor). 0 or a code.
int baPostProcessTxnSpec(void* txnSpec, int rc);
