// The restore controller (DccRestoreController): one restore-type
// operation - restore, retrieve, backup or archive delete, retention event,
// image, NAS, groupware, system-object or directory-object restore.
//
// It does no restore work itself: it owns the consumer queue (requests for
// the consumer threads) and the monitor queue (reports back to the monitor
// thread), starts the monitor ("Restore Monitor") and the consumers ("1st
// Restore Consumer", "Res/Ret Consumer") through the thread manager, and
// holds what every thread of the operation shares: the task status, the
// global data, the key ring, the client correspondence table, the subfile
// restore list, the journal connection, the list of volumes restored by
// snapshot, and the operation's result, reboot status and state flags.
//
// The GUI thread calls init, queueRequest for each item, queueRequest with
// a null request and bDone 1, stateFlag(11), waitTillComplete, then reads
// the reboot status and deletes the controller. The monitor and consumers
// call the count, flag, result and queue operations from their threads.
//
// Waits go through host::Clock: the hold-back of queueRequest sleeps
// 1,000 ms between passes of the status loop; the destructor of an
// abandoned operation waits 2,000 ms and then up to five times 1,000 ms.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/string/qschar.h"
#include "restore/control/rest_obj.h"

struct Sess;
struct SessSignOnInfo;
struct fifoQueue;
struct fileSpec;
struct pkMutex;
struct thrdMgr;
struct qsLinkedList;
struct KeyRingObj;
struct RestoreSpec;
class DccTaskStatus;
class DccTaskletStatus;
class DccBStatusOutput;
class DccStatusOutput;
class ctClientObject;
struct dcListObj;
class DccSystemObjectList;
class DccPISnapshot;
struct qlnSnapVolumeList_t;

// The value put on the consumer queue in place of an entry to end a
// consumer.
inline void* const RS_DEATH_TOKEN = reinterpret_cast<void*>(uintptr_t{0xDEADBEAF});

// The start record of a monitor or consumer thread (freed by the thread).
struct RestThreadArgs {
  DccRestoreController* controller;
  thrdMgr* threadMgr;
  Sess* parentSess;
  Sess* sess;  // the monitor's and the first consumer's; null for later consumers
  SessSignOnInfo* signOnInfo;
  fifoQueue* conQueue;
  fifoQueue* monQueue;
  volatile int32_t* doneFlagP;
  void* jnlHandle;
  int maxSessions;
};

// One entry of the consumer queue (freed by the consumer that takes it).
struct ConQueueEntry {
  int rlType;
  int rpType;
  RestoreSpec* spec;
  int bDone;
  int SSpec;
  int bEndRequest;
  int finishRc;
};

// State flags of stateFlag: the odd ids set, the even ones read.
enum : int {
  RS_FLAG_SET_CONSUMER_STARTED = 3,
  RS_FLAG_CONSUMER_STARTED = 4,
  RS_FLAG_SET_MONITOR_STARTED = 5,
  RS_FLAG_MONITOR_STARTED = 6,
  RS_FLAG_SET_DONE = 7,
  RS_FLAG_DONE = 8,
  RS_FLAG_SET_STOPPED = 9,
  RS_FLAG_STOPPED = 10,
  RS_FLAG_SET_ALL_QUEUED = 11,
  RS_FLAG_ALL_QUEUED = 12,
};

// The consumer queue holds the GUI back while this many entries wait.
constexpr int32_t RS_CONQUEUE_HOLD = 50;

class DccRestoreController {
 public:
  DccRestoreController();
  virtual ~DccRestoreController();
  DccRestoreController(const DccRestoreController&) = delete;
  DccRestoreController& operator=(const DccRestoreController&) = delete;

  virtual void attachStatusOutput(DccStatusOutput* output, int32_t mode, int32_t word, int32_t option);
  virtual void setStatusOutputValue(int32_t value);
  virtual int32_t getStatusOutputValue();

  // The restore status callback handed to every restore object; set before
  // init (until the status path's own is registered, the stub answers 131).
  void setStatusCallback(rpNotifyFn fn) { notify_ = fn; }
  rpNotifyFn statusCallback() const { return notify_; }

  // Sets the operation up and, with startThreads, starts the monitor and
  // the first consumer. 0; 102 (the controller cleaned up); a thread
  // start's code; in the non-threaded mode the task status's initialisation
  // result.
  int init(Sess* parentSess, Sess* sessP, thrdMgr* threadMgr, int startThreads,
           volatile int32_t* doneFlagP, int32_t statOperation, int rpType,
           DccBStatusOutput* statusOutput);
  // Queues one request (see the file comment); a null request with bDone 1
  // queues the done entry, with bDone 0 answers 102. Holds the caller back
  // while 50 entries wait.
  int queueRequest(RestoreSpec* spec, int bDone);
  int queueSpec(RestoreSpec* spec, int bDone);
  int queueDoneToken();
  int queueDeathToken(void* token);
  // Death tokens queued and not yet taken by a consumer; a consumer that
  // takes one calls deathTokenTaken.
  int deathTokensQueued() const { return deathTokensQueued_.load(); }
  void deathTokenTaken() { deathTokensQueued_.fetch_sub(1); }
  // Sets (odd ids 3 to 11) or reads (even ids 4 to 12) a flag; any other
  // id reads allQueued.
  int stateFlag(int id);
  // Waits for the end of the operation: 0, the first error a thread
  // reported, or 102 from the status loop.
  int waitTillComplete();
  DccRestoreGlobalData* getGlobalData() { return globalData_; }
  int getRebootStatus() const { return rebootStatus_.load(); }
  void setRebootStatus(int status) { rebootStatus_.store(status); }
  qsLinkedList* getResultList() const { return resultList_; }
  void setResultList(qsLinkedList* list) { resultList_ = list; }
  // The statistics operation of a request's operation code (its low byte).
  int setStatOperation(uint32_t func);
  int checkDestinationFS(fileSpec* dest, int flag);
  // Enters a volume restored by snapshot (case ignored): 0, 109, 102.
  int addVolumeListEntry(const qsChar* volume);
  int volumeListCount();
  // The snapshot restore's shared data (snapshot/snap_restore.h), under
  // snapLock(): the LUN pairs to revert (owned), the snapshot object and
  // the restore's provider code (0 until the first load). Both are
  // released with the controller.
  std::mutex& snapLock() { return snapLock_; }
  qlnSnapVolumeList_t*& snapVolList() { return snapVolList_; }
  DccPISnapshot* snapshot() const { return snapshot_; }
  uint8_t ownsSnapshot() const { return ownsSnapshot_; }
  void setSnapshot(DccPISnapshot* snapshot, uint8_t provider) {
    snapshot_ = snapshot;
    ownsSnapshot_ = provider;
  }
  void setVirtualServerSession(Sess* sess) { vsSess_ = sess; }
  Sess* virtualServerSession() const { return vsSess_; }
  int getControllerRc() const { return rc_.load(); }
  // Keeps the first non-zero code.
  void setControllerRc(int code);
  void forceControllerRc(int code) { rc_.store(code); }
  // The session failures of the operation's no-query restores, kept per
  // operation (a later operation of the process starts with none): one
  // more counted under the count lock, answering the sessions still
  // carrying the restore after it (the consumers at work less the
  // failures; one consumer alone leaves none).
  int nqrCountSessionFailure() {
    lockCounts();
    const int failures = ++nqrFailures_;
    const int left = numConsumers_ - idleConsumers_ - failures;
    unlockCounts();
    return left > 0 ? left : 0;
  }
  void nqrResetSessionFailures() {
    lockCounts();
    nqrFailures_ = 0;
    unlockCounts();
  }
  int signalStop();
  void clearStop();
  void lockCounts();
  void unlockCounts();
  // Adds delta to numConsumers (which 0) or idleConsumers (1): the new
  // value, or -1 for another which. Callers hold the count lock.
  int adjustConsumerCount(int which, int delta);
  // Kind 2 starts one more consumer ("Res/Ret Consumer") without a session
  // of its own: 1; any other kind 0.
  int startConsumer(int kind);
  int startThread(unsigned (*procedure)(void*), const qsChar* name, Sess* sess, uint32_t stackSize);

  // What the threads read.
  Sess* parentSession() const { return parentSess_; }
  Sess* session() const { return sessP_; }
  SessSignOnInfo* signOnInfo() const { return signOnInfo_; }
  int rpType() const { return rpType_; }
  fifoQueue* conQueue() const { return conQueue_; }
  fifoQueue* monQueue() const { return monQueue_; }
  DccTaskStatus* taskStatus() const { return taskStatus_; }
  KeyRingObj* keyRing() const { return keyRing_; }
  DccSystemObjectList* sysObjList() const { return sysObjList_; }
  dcListObj* dcList() const { return dcList_; }
  qsChar* dcSubPathName() { return dcSubPathName_; }
  void* jnlHandle() const { return jnlHandle_; }
  int maxSessions() const { return maxSessions_; }
  ctClientObject* clientCorrTable() const { return clientCorrTable_; }
  volatile int32_t* doneFlag() const { return doneFlagP_; }
  void* vssRequestor() const { return vssRequestor_; }
  void setVssRequestor(void* r) { vssRequestor_ = r; }
  std::atomic<uint8_t>& snapRestoreState() { return snapRestoreState_; }
  int numConsumers() const { return numConsumers_; }
  int idleConsumers() const { return idleConsumers_; }

 private:
  void cleanUp();
  // One pass of the status loop (as waitTillComplete does while not all
  // is queued).
  int waitStep();

  thrdMgr* threadMgr_ = nullptr;
  Sess* parentSess_ = nullptr;
  Sess* sessP_ = nullptr;
  Sess* vsSess_ = nullptr;
  SessSignOnInfo* signOnInfo_ = nullptr;
  int rpType_ = 0;
  fifoQueue* conQueue_ = nullptr;
  fifoQueue* monQueue_ = nullptr;
  DccTaskStatus* taskStatus_ = nullptr;
  std::atomic<int> rc_{0};
  std::atomic<int> rebootStatus_{0};
  qsLinkedList* resultList_ = nullptr;
  std::atomic<int32_t> stopped_{0};
  std::atomic<int32_t> allQueued_{0};
  std::atomic<int> deathTokensQueued_{0};
  std::atomic<int32_t> monitorStarted_{0};
  std::atomic<int32_t> consumerStarted_{0};
  volatile int32_t* doneFlagP_ = nullptr;
  pkMutex* countLock_ = nullptr;
  // Changed under countLock_; the monitor and the destructor read them
  // without it.
  std::atomic<int> numConsumers_{0};
  std::atomic<int> idleConsumers_{0};
  void* jnlHandle_ = nullptr;
  DccRestoreGlobalData* globalData_ = nullptr;
  int maxSessions_ = 1;
  int nqrFailures_ = 0;  // under countLock_
  ctClientObject* clientCorrTable_ = nullptr;
  void* vssRequestor_ = nullptr;
  std::atomic<uint8_t> snapRestoreState_{0};
  uint8_t ownsSnapshot_ = 0;
  qsLinkedList* snapVolumes_ = nullptr;
  std::mutex volListLock_;
  std::mutex snapLock_;
  qlnSnapVolumeList_t* snapVolList_ = nullptr;
  DccPISnapshot* snapshot_ = nullptr;
  KeyRingObj* keyRing_ = nullptr;
  DccSystemObjectList* sysObjList_ = nullptr;
  dcListObj* dcList_ = nullptr;
  qsChar dcSubPathName_[8192] = {};
  RestObj* ownRestObj_ = nullptr;
  DccTaskletStatus* ownTasklet_ = nullptr;
  rpNotifyFn notify_;
  bool initialised_ = false;
  bool threadsStarted_ = false;
};
