// The restore controller: queues, shared objects, threads and the wait of
// one restore-type operation.
#include "restore/control/restore_controller.h"

#include <cassert>
#include <cstring>
#include <new>
#include <string>

#include "cache/subfile/subfile_restore_list.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "common/string/str_funcs.h"
#include "fileio/names/file_spec.h"
#include "host/clock.h"
#include "operation/inventory/corr_client_table.h"
#include "operation/journal/jnl_conn.h"
#include "operation/progress/restore_callbacks.h"
#include "operation/progress/status_block.h"
#include "operation/progress/status_output.h"
#include "operation/progress/task_status.h"
#include "operation/progress/tasklet_status.h"
#include "options/opt_struct.h"
#include "platform/anchor.h"
#include "platform/gui_hooks.h"
#include "platform/pk_thread.h"
#include "platform/thread_manager.h"
#include "restore/control/restore_processing.h"
#include "restore/control/restore_threads.h"
#include "restore/list/restore_spec.h"
#include "session/core/func_map.h"
#include "snapshot/snap_restore.h"
#include "snapshot/snap_vol_list.h"
#include "session/core/sess.h"

namespace {

// Runs one restore-type operation from set-up to clean-up. init builds the queues, tables and
// status objects, then starts the monitor and first consumer threads or, without threads, prepares
// a restore object for the caller. Requests enter the consumer queue through queueRequest, and the
// caller waits in waitTillComplete, which runs the message loop. Caller and threads share the
// stop, done and all-queued flags, the first error code and the consumer counts, which are guarded
// by countLock_. The destructor lets started threads end before cleanUp frees what they use.
constexpr uint64_t kHoldBackMs = 1000;
constexpr uint64_t kAbandonPauseMs = 2000;
constexpr int kAbandonWaits = 5;
constexpr uint64_t kAbandonWaitMs = 1000;
constexpr int32_t kQueueInsertLimit = 100000;
// Server functions.
constexpr int kFuncJournal = 21;
constexpr int kFuncMultiSessionRestore = 23;

// A null session counts as a server without the function, so init may ask before it knows that a
// session was given.
bool serverHas(Sess* sess, int bit) { return sess != nullptr && funcMapTest(sess->serverFuncMap, bit) != 0; }

void freeVolumeName(void* data) { MEM_FREE(data); }

}  // namespace

DccRestoreController::DccRestoreController() : notify_(ccRestStatusCallbackInterface) {}

// Needs to wait only when threads were started and the done flag is still unset. With no thread
// started, or with the operation complete, it goes straight to cleanUp.
DccRestoreController::~DccRestoreController() {
  if (threadsStarted_ && doneFlagP_ != nullptr && ccDoneFlag(doneFlagP_) == 0) {
    // An abandoned operation: every running consumer gets a death token
    // ahead of whatever still waits.
    allQueued_.store(1);
    lockCounts();
    // A copy taken under the lock fixes the number of tokens: with three consumers counted, three
    // tokens are pushed, however the count moves meanwhile.
    const int running = numConsumers_;
    unlockCounts();
    for (int i = 0; i < running && conQueue_ != nullptr; ++i) {
      TRACE(TR_RESTORE, "Placing death token on Consumer Q.\n");
      // Counted before the push, so a consumer that takes the token at once already finds it in
      // the count; a failed push takes the one back.
      deathTokensQueued_.fetch_add(1);
      if (fifoQpush(conQueue_, RS_DEATH_TOKEN, 1) != 0) deathTokensQueued_.fetch_sub(1);
    }
    host::sleepMs(kAbandonPauseMs);
    // The threads use what clean-up frees: it waits for them to end, past
    // the five waits if need be (the monitor sets the done flag last).
    for (int i = 0; (monitorStarted_.load() || numConsumers_ > 0) && ccDoneFlag(doneFlagP_) == 0; ++i) {
      if (i == kAbandonWaits) TRACE(TR_RESTORE, "~DccRestoreController: waiting for the restore threads to end\n");
      host::sleepMs(kAbandonWaitMs);
    }
  }
  cleanUp();
}

// This and the two methods below do nothing, or answer 0, while there is no task status, that is
// before init and after cleanUp.
void DccRestoreController::attachStatusOutput(DccStatusOutput* output, int32_t mode, int32_t word,
                                              int32_t option) {
  if (taskStatus_ != nullptr) taskStatus_->ccAttach(output, mode, word, option);
}

void DccRestoreController::setStatusOutputValue(int32_t value) {
  if (taskStatus_ != nullptr) taskStatus_->ccSetContext(value);
}

int32_t DccRestoreController::getStatusOutputValue() {
  return taskStatus_ != nullptr ? taskStatus_->ccGetContext() : 0;
}

// Frees what init and the later calls gathered and sets each pointer to null, so it can run in a
// failed init and again in the destructor. No restore thread may be running by then, since the
// threads hold plain pointers to the queues, the sign-on data and the journal connection.
void DccRestoreController::cleanUp() {
  if (taskStatus_ != nullptr) {
    // The tasklet belongs to the task status and has to be given back while that still exists.
    if (ownTasklet_ != nullptr) taskStatus_->ccDeleteTasklet(ownTasklet_);
    ownTasklet_ = nullptr;
    delete taskStatus_;
    taskStatus_ = nullptr;
  }
  // Goes before the key ring and the global data, which a restore object may point to.
  if (ownRestObj_ != nullptr) rsFreeRestObj(ownRestObj_);
  ownRestObj_ = nullptr;
  if (jnlHandle_ != nullptr) (void)jnlClose(static_cast<jnlConn*>(jnlHandle_));
  jnlHandle_ = nullptr;
  if (keyRing_ != nullptr) keyDeleteKeyRingObj(keyRing_);
  keyRing_ = nullptr;
  if (conQueue_ != nullptr) {
    // Entries nobody took: their requests stay their creators'.
    void* e = nullptr;
    // The count is tested first, so the queue is not asked for an entry when it is empty.
    while (fifoQcount(conQueue_) > 0 && fifoQgetNext(conQueue_, &e) == 0) {
      // The death token is a marker value and not an allocated entry, so it must not reach
      // MEM_FREE.
      if (e != nullptr && e != RS_DEATH_TOKEN) MEM_FREE(e);
    }
    fifoQDestroy(conQueue_);
  }
  conQueue_ = nullptr;
  if (monQueue_ != nullptr) {
    void* e = nullptr;
    while (fifoQcount(monQueue_) > 0 && fifoQgetNext(monQueue_, &e) == 0) {
      if (e != nullptr) MEM_FREE(e);
    }
    fifoQDestroy(monQueue_);
  }
  monQueue_ = nullptr;
  delete globalData_;
  globalData_ = nullptr;
  delete_dcListObj(dcList_);
  dcList_ = nullptr;
  if (signOnInfo_ != nullptr) {
    // The passwords are overwritten before the memory goes back to the heap, where they could
    // otherwise linger.
    sessWipeSignOnInfoPswds(signOnInfo_);
    sessFreeSignOnInfo(signOnInfo_);
  }
  signOnInfo_ = nullptr;
  if (countLock_ != nullptr) pkDestroyMutex(countLock_);
  countLock_ = nullptr;
  delete_CorrCTable(clientCorrTable_);
  clientCorrTable_ = nullptr;
  {
    std::lock_guard<std::mutex> g(volListLock_);
    if (snapVolumes_ != nullptr) qsListDestroy(snapVolumes_);
    snapVolumes_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> g(snapLock_);
    // A snapshot that this controller does not own is only forgotten here; its owner still has to
    // release it.
    if (ownsSnapshot_ != 0) {
      FreeSnapList(snapVolList_, 1);
      rpReleaseSnapObject(snapshot_);
    }
    snapVolList_ = nullptr;
    snapshot_ = nullptr;
    ownsSnapshot_ = 0;
  }
  initialised_ = false;
}

// Returns RC_INVALID_PARM before anything is allocated when the parent session or the done flag is
// null. A failure up to the loading of the correspondence table cleans up at once; a later one
// leaves the objects in place for the destructor to free.
int DccRestoreController::init(Sess* parentSess, Sess* sessP, thrdMgr* threadMgr, int startThreads,
                               volatile int32_t* doneFlagP, int32_t statOperation, int rpType,
                               DccBStatusOutput* statusOutput) {
  parentSess_ = parentSess;
  sessP_ = sessP;
  // Without a thread manager from the caller, the one in slot 0 of the process anchor serves. If
  // that is missing too, startThread later answers RC_INVALID_PARM.
  if (threadMgr == nullptr && dccAnchorGet() != nullptr)
    threadMgr = static_cast<thrdMgr*>(dccAnchorGet()->getData(0));
  threadMgr_ = threadMgr;
  doneFlagP_ = doneFlagP;
  rpType_ = rpType;
  if (parentSess == nullptr || doneFlagP == nullptr) return RC_INVALID_PARM;
  signOnInfo_ = sessGetSignOnInfo(parentSess);
  // With a server that has the journal function, a restore keeps a
  // connection to the journal service, which its backup deletes tell of the
  // files they delete. Without a journal service it goes on without one.
  if (rpType == RP_TYPE_RESTORE && serverHas(sessP, kFuncJournal)) {
    int jrc = 0;
    jnlHandle_ = jnlSignon(nullptr, &jrc);
    if (jnlHandle_ == nullptr)
      TRACE(TR_RESTORE, "DccRestoreController::init: no journal connection (rc=%d); going on without one\n", jrc);
  }
  if (parentSess->options == nullptr) {
    cleanUp();
    return RC_NO_MEMORY;
  }
  conQueue_ = fifoQCreate();
  monQueue_ = fifoQCreate();
  // An insert waits only while more than 100,000 entries are queued; the
  // hold-back at 50 is queueRequest's own.
  if (conQueue_ != nullptr) fifoQchangeLimit(conQueue_, kQueueInsertLimit);
  if (monQueue_ != nullptr) fifoQchangeLimit(monQueue_, kQueueInsertLimit);
  taskStatus_ = new (std::nothrow) DccTaskStatus(parentSess, 1);
  countLock_ = pkCreateMutex();
  globalData_ = new (std::nothrow) DccRestoreGlobalData();
  dcList_ = new_dcListObj();
  int rc = RC_OK;
  // The correspondence table is made last and only when everything before it exists, so the single
  // null test after this block covers the queues, lock, status, global data, list, key ring and
  // table together.
  if (conQueue_ != nullptr && monQueue_ != nullptr && taskStatus_ != nullptr && countLock_ != nullptr &&
      globalData_ != nullptr && dcList_ != nullptr) {
    keyRing_ = keyNewKeyRingObj(parentSess, parentSess->options->v.encryptkey,
                                parentSess->options->v.runasservice, &rc);
    clientCorrTable_ = keyRing_ != nullptr ? new_CorrCTable() : nullptr;
    if (clientCorrTable_ != nullptr && clientCorrTable_->ctLoadTable(0xFFFF, nullptr, nullptr, nullptr, 0) != 0) {
      delete_CorrCTable(clientCorrTable_);
      clientCorrTable_ = nullptr;
    }
  }
  if (clientCorrTable_ == nullptr) {
    cleanUp();
    return RC_NO_MEMORY;
  }
  initialised_ = true;
  const int initRc = taskStatus_->ccInit(statOperation, nullptr, nullptr);
  if (statusOutput != nullptr) taskStatus_->ccAttach(statusOutput, 0, 0, 0);

  maxSessions_ = 1;
  if (serverHas(parentSess, kFuncMultiSessionRestore)) {
    // The smaller of the client's option and the server's mount point limit counts, but at least
    // 1: an option of 10 with a limit of 4 gives 4, and a limit of 0 gives 1.
    int n = parentSess->options->v.resourceutilization;
    const int limit = sessGetUint16(parentSess, sessAttrId::maxNumMP);
    if (limit < n) n = limit;
    maxSessions_ = n > 0 ? n : 1;
  }
  TRACE(TR_RESTORE, "Max number of restore sessions set to: %d\n", maxSessions_);

  if (startThreads) {
    static const qsChar kMonitor[] = u"Restore Monitor";
    static const qsChar kFirst[] = u"1st Restore Consumer";
    rc = startThread(rsMonitorThread, kMonitor, sessP_, 0);
    if (rc != RC_OK) return rc;
    // Set only once the monitor runs. The destructor waits for the done flag on the strength of
    // this, and without a monitor nobody might set it.
    threadsStarted_ = true;
    // The flag's value is in units of 1,024 bytes: 512 asks for 524,288 bytes. Without the flag, 0
    // is passed on to the thread manager.
    const uint32_t stack = TF_THREADSTACKSIZE.set ? static_cast<uint32_t>(TF_THREADSTACKSIZE.value) * 1024 : 0;
    rc = startThread(rsConsumerThread, kFirst, sessP_, stack);
    if (rc != RC_OK) {
      // The monitor ends once it sees the stop and no consumer.
      setControllerRc(rc);
      // The code is stored before the stop is raised, so that whoever sees the stop can already
      // read its reason. init then waits for the monitor, as its caller may destroy the controller
      // as soon as it returns.
      signalStop();
      while (ccDoneFlag(doneFlagP_) == 0) host::sleepMs(kAbandonWaitMs);
    }
    return rc;
  }
  if (initRc != RC_OK) return initRc;
  // Without threads the caller restores on its own thread, so a session is required here, and the
  // tasklet must exist before the restore object that carries it.
  assert(sessP_ != nullptr && "this->sessP != NULL");
  ownTasklet_ = taskStatus_->ccAddTasklet(sessP_, 0);
  if (ownTasklet_ == nullptr) return RC_NO_MEMORY;
  ownRestObj_ = rsNewRestObj(sessP_, rpType_, notify_, ownTasklet_);
  if (ownRestObj_ == nullptr) return RC_NO_MEMORY;
  rsAttachToController(ownRestObj_, this);
  return initRc;
}

int DccRestoreController::waitStep() {
  if (taskStatus_ == nullptr) return RC_NO_MEMORY;
  return taskStatus_->ccMsgLoop(doneFlagP_, allQueued_.load());
}

// Holds the caller back while the consumer queue is full, running one round of the message loop
// after each pause. A null spec is accepted only together with bDone 1, and then queues the bare
// end entry.
int DccRestoreController::queueRequest(RestoreSpec* spec, int bDone) {
  if (spec == nullptr) return bDone == 1 ? queueDoneToken() : RC_NO_MEMORY;
  // With a hold of 50, a request finding 49 entries goes in at once (49 + 1 is not above 50),
  // while one finding 50 waits.
  while (conQueue_ != nullptr && fifoQcount(conQueue_) + 1 > RS_CONQUEUE_HOLD) {
    host::sleepMs(kHoldBackMs);
    const int rc = waitStep();
    // An error ends the waiting but not the queuing: the request still goes into the queue, and
    // the result of queueSpec is what the caller gets.
    if (rc == RC_NO_MEMORY || rc_.load() != 0 || (rc != RC_OK && rc != RC_GO_ON)) break;
  }
  return queueSpec(spec, bDone);
}

// spec must not be null, as its func is read here. Once inserted, the entry belongs to the queue
// and whoever takes it frees it; after a failed insert it is freed here. The request itself is
// only pointed to and has to outlive the entry.
int DccRestoreController::queueSpec(RestoreSpec* spec, int bDone) {
  if (conQueue_ == nullptr) return RC_NO_MEMORY;
  auto* e = static_cast<ConQueueEntry*>(MEM_CALLOC(1, sizeof(ConQueueEntry)));
  if (e == nullptr) return RC_NO_MEMORY;
  e->rlType = getRestListType(spec->func);
  e->rpType = rpType_;
  e->spec = spec;
  e->bDone = bDone;
  TRACE(TR_RESTORE, "queueSpec: adding RestSpec entry (%p) into ConQueue\n", static_cast<void*>(e));
  const int rc = fifoQinsert(conQueue_, e);
  if (rc != RC_OK) MEM_FREE(e);
  return rc;
}

int DccRestoreController::queueDoneToken() {
  if (conQueue_ == nullptr) return RC_NO_MEMORY;
  // The zeroed entry has a null spec, so a consumer has to look at bDone before it uses the
  // request.
  auto* e = static_cast<ConQueueEntry*>(MEM_CALLOC(1, sizeof(ConQueueEntry)));
  if (e == nullptr) return RC_NO_MEMORY;
  e->bDone = 1;
  TRACE(TR_RESTORE, "queueSpec: adding bDone entry (%p) into ConQueue\n", static_cast<void*>(e));
  const int rc = fifoQinsert(conQueue_, e);
  if (rc != RC_OK) MEM_FREE(e);
  return rc;
}

// Inserted in turn, unlike the destructor's push to the front, so requests already waiting are
// taken first. The count goes up beforehand for the same reason as there.
int DccRestoreController::queueDeathToken(void* token) {
  if (conQueue_ == nullptr) return RC_NO_MEMORY;
  deathTokensQueued_.fetch_add(1);
  const int rc = fifoQinsert(conQueue_, token);
  if (rc != RC_OK) deathTokensQueued_.fetch_sub(1);
  return rc;
}

// One entry point for the threads to set and read the flags. An id that sets answers 1, one that
// reads answers the flag's value, and an id without a case of its own reads allQueued_.
int DccRestoreController::stateFlag(int id) {
  switch (id) {
    case RS_FLAG_SET_CONSUMER_STARTED: consumerStarted_.store(1); return 1;
    case RS_FLAG_CONSUMER_STARTED: return consumerStarted_.load();
    case RS_FLAG_SET_MONITOR_STARTED: monitorStarted_.store(1); return 1;
    case RS_FLAG_MONITOR_STARTED: return monitorStarted_.load();
    case RS_FLAG_SET_DONE:
      if (doneFlagP_ != nullptr) ccSetDoneFlag(doneFlagP_, 1);
      return 1;
    case RS_FLAG_DONE: return doneFlagP_ != nullptr ? ccDoneFlag(doneFlagP_) : 0;
    // Only the flag is stored; the task status is not told of a cancel, which is signalStop's
    // work.
    case RS_FLAG_SET_STOPPED: stopped_.store(1); return 1;
    case RS_FLAG_STOPPED: return stopped_.load();
    case RS_FLAG_SET_ALL_QUEUED: allQueued_.store(1); return 1;
    default: return allQueued_.load();
  }
}

// Returns the operation's first error if one was stored. Final statistics are written only when
// the done flag is 1 and all requests were queued; otherwise the loop's own code comes back, with
// RC_GO_ON turned into 0.
int DccRestoreController::waitTillComplete() {
  if (taskStatus_ == nullptr) return RC_NO_MEMORY;
  const int loopRc = taskStatus_->ccMsgLoop(doneFlagP_, allQueued_.load());
  if (loopRc == RC_NO_MEMORY) return loopRc;
  if (ccDoneFlag(doneFlagP_) == 1 && allQueued_.load() == 1) {
    taskStatus_->ccFinalStats();
    psPumpGuiMessages(1);
    return rc_.load();
  }
  if (rc_.load() != 0) return rc_.load();
  return loopRc == RC_GO_ON ? 0 : loopRc;
}

int DccRestoreController::setStatOperation(uint32_t func) {
  assert(taskStatus_ != nullptr && "taskStatus!= NULL");
  assert(taskStatus_->totals() != nullptr && "taskStatus->statBlock != NULL");
  int op;
  // Only the low byte selects the operation: 0x10C is treated as 12 and gives 35. A value not
  // listed gives 33.
  switch (func & 0xFF) {
    case 1: op = 6; break;
    case 2: op = 4; break;
    case 3: op = 22; break;
    case 12: op = 35; break;
    case 13: op = 36; break;
    case 15: op = 41; break;
    case 0: case 4: case 5: case 9: case 10: case 14: case 17: case 19: case 20: op = 5; break;
    default: op = 33; break;
  }
  if (taskStatus_ != nullptr && taskStatus_->totals() != nullptr) taskStatus_->totals()->operationCode = op;
  return 0;
}

// Relies on the correspondence table that init loaded; the flag and the result pass through
// unchanged.
int DccRestoreController::checkDestinationFS(fileSpec* dest, int flag) {
  TRACEW(TR_RESTORE, u"checkDestinationFS(%s)\n",
         dest != nullptr && fmGetFullName(dest) != nullptr ? fmGetFullName(dest) : u"");
  const int rc = fsCheckAvailability(dest, clientCorrTable_, 0xFFFF, flag);
  TRACE(TR_RESTORE, "checkDestinationFS: fsCheckAvailability() returned rc=%d\n", rc);
  return rc;
}

int DccRestoreController::addVolumeListEntry(const qsChar* volume) {
  static const char kFn[] = "DccRestoreController::addVolumeListEntry";
  if (volume == nullptr) {
    TRACE(TR_RESTORE, "%s(): Invalid parmater.\n", kFn);
    return RC_INVALID_PARM;
  }
  TRACEW(TR_RESTORE, u"%hs(): Adding volume entry for volume '%s'\n", kFn, volume);
  // Held from the search to the insert, so two consumers adding the same volume cannot both find
  // it absent.
  std::lock_guard<std::mutex> g(volListLock_);
  if (snapVolumes_ == nullptr) snapVolumes_ = qsListCreate(freeVolumeName, 0);
  if (snapVolumes_ == nullptr) {
    TRACE(TR_RESTORE, "%s(): No memory to allocae linked list.\n", kFn);
    return RC_NO_MEMORY;
  }
  // StriCmp ignores case, so "c:" is found when "C:" is already listed, and the call ends with
  // RC_OK and no second entry.
  const qsListNode* found = snapVolumes_->find(
      snapVolumes_, volume, [](const void* data, const void* key) {
        return StriCmp(static_cast<const qsChar*>(data), static_cast<const qsChar*>(key));
      });
  if (found != nullptr) {
    TRACE(TR_RESTORE, "%s(): Entry already in list.\n", kFn);
    return RC_OK;
  }
  const size_t n = std::char_traits<qsChar>::length(volume);
  auto* copy = static_cast<qsChar*>(MEM_ALLOC((n + 1) * sizeof(qsChar)));
  if (copy == nullptr) return RC_NO_MEMORY;
  // The list keeps its own copy, released through freeVolumeName, so the caller may reuse its
  // string. For "C:" this is three characters with the terminator, 6 bytes.
  std::memcpy(copy, volume, (n + 1) * sizeof(qsChar));
  if (snapVolumes_->addLast(snapVolumes_, copy) == nullptr) {
    MEM_FREE(copy);
    return RC_NO_MEMORY;
  }
  TRACE(TR_RESTORE, "%s(): Entry added to list.\n", kFn);
  return RC_OK;
}

int DccRestoreController::volumeListCount() {
  std::lock_guard<std::mutex> g(volListLock_);
  return snapVolumes_ != nullptr ? snapVolumes_->count(snapVolumes_) : 0;
}

void DccRestoreController::setControllerRc(int code) {
  int expected = 0;
  // The exchange succeeds only while 0 is stored, so the first error wins: after 102, a later 115
  // is dropped, and a code of 0 cannot clear it.
  if (code != 0) rc_.compare_exchange_strong(expected, code);
}

int DccRestoreController::signalStop() {
  // The exchange lets one caller through when several consumers stop together, so the cancel is
  // passed on once until clearStop resets the flag.
  if (stopped_.exchange(1) == 0 && taskStatus_ != nullptr) taskStatus_->setCancelled();
  return 0;
}

void DccRestoreController::clearStop() {
  stopped_.store(0);
}

void DccRestoreController::lockCounts() {
  // Without the mutex, before init or after cleanUp, this and unlockCounts do nothing.
  if (countLock_ != nullptr) pkAcquireMutex(countLock_);
}

void DccRestoreController::unlockCounts() {
  if (countLock_ != nullptr) pkReleaseMutex(countLock_);
}

// The caller must hold the count lock, because the counts are plain integers here. which 0 is the
// running count and 1 the idle count; the new value is returned, so a delta of 0 reads it.
int DccRestoreController::adjustConsumerCount(int which, int delta) {
  if (which == 0) return numConsumers_ += delta;
  if (which == 1) return idleConsumers_ += delta;
  assert(false && "bFalse");
  return -1;
}

// Answers 1 for a thread started and 0 for none, not a return code. The consumer is given no
// session, and a failed start stops the whole operation with the thread manager's code.
int DccRestoreController::startConsumer(int kind) {
  if (kind != 2) return 0;
  static const qsChar kName[] = u"Res/Ret Consumer";
  const uint32_t stack = TF_THREADSTACKSIZE.set ? static_cast<uint32_t>(TF_THREADSTACKSIZE.value) * 1024 : 0;
  const int rc = startThread(rsConsumerThread, kName, nullptr, stack);
  if (rc != RC_OK) {
    setControllerRc(rc);
    signalStop();
    return 0;
  }
  return 1;
}

int DccRestoreController::startThread(unsigned (*procedure)(void*), const qsChar* name, Sess* sess,
                                      uint32_t stackSize) {
  if (threadMgr_ == nullptr || procedure == nullptr) return RC_INVALID_PARM;
  auto* a = static_cast<RestThreadArgs*>(MEM_CALLOC(1, sizeof(RestThreadArgs)));
  if (a == nullptr) return RC_NO_MEMORY;
  a->controller = this;
  a->threadMgr = threadMgr_;
  a->parentSess = parentSess_;
  a->sess = sess;
  a->signOnInfo = signOnInfo_;
  a->conQueue = conQueue_;
  a->monQueue = monQueue_;
  a->doneFlagP = doneFlagP_;
  a->jnlHandle = jnlHandle_;
  a->maxSessions = maxSessions_;
  // A consumer counts as running from its start: a monitor pass between
  // the start and the thread's first step must not take the operation for
  // ended, nor start a further consumer for the same entry.
  const bool consumer = procedure == rsConsumerThread;
  if (consumer) {
    lockCounts();
    adjustConsumerCount(0, 1);
    unlockCounts();
  }
  const int rc = threadMgr_->create(threadMgr_, procedure, a, 0, name, stackSize);
  if (rc != RC_OK) {
    // A thread that was created owns the argument block; only after a failed start is it still
    // ours to free, and the consumer counted above is taken off again.
    MEM_FREE(a);
    if (consumer) {
      lockCounts();
      adjustConsumerCount(0, -1);
      unlockCounts();
    }
  }
  return rc;
}
