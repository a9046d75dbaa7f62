/*
 * Runs one backup operation: it sets the session and thread limits, starts the producer, consumer
 * and monitor threads and hands them work. bacRequestHandler puts a copy of each request on
 * baSpecQ_ for the producers, and the transaction queues registered through bacTxnQueueOp lead on
 * to the consumers. The worker counts and queue entries are shared under counterMutex_, while
 * threadsMutex_ guards the number of running threads. bacInit has to succeed before requests are
 * handed in, and bacWaitTillComplete then runs the message loop. The destructor puts death tokens
 * if the operation is unfinished, waits for the threads and releases what is left in the queues.
 */
#include "backup/control/backup_controller.h"

#include <atomic>
#include <cstring>
#include <new>

#include "backup/control/backup_services.h"
#include "backup/control/backup_spec.h"
#include "backup/control/producer.h"
#include "common/nls/nl_message.h"
#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/ops/ps_file_helpers.h"
#include "host/clock.h"
#include "operation/progress/cond_wait.h"
#include "operation/progress/status_output.h"
#include "operation/progress/task_status.h"
#include "platform/thread_manager.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"

namespace {

// Tells the thread that takes it from a queue to end. It is not a real entry, so the draining
// loops compare against it before they cast.
void* const kDeathToken = FIFO_DEATH_TOKEN;

// Server functions the controller tests.
constexpr int kFuncManySessions = 10;  // several sessions per node (RESOURCEUTILIZATION)
constexpr int kFuncJournal = 21;       // journal-based backup

constexpr uint32_t kUnfinishedPauseMs = 2000;  // after death tokens of an unfinished operation

// One row of the RESOURCEUTILIZATION table.
struct ResourceRow {
  // bacStartWorker starts a consumer only while fewer sessions than this are open.
  int32_t threshold;
  // Sets both the number of producer threads and of producer sessions. The zero in the second row
  // keeps bacStartWorker from adding producers, but bacInit still starts its first one.
  int32_t producerSessions;
  int32_t monitorInterval;  // seconds
};

// Indexed directly by the resource value 0 to 10, so it must keep eleven rows; bacInit computes
// the limits for larger values.
constexpr ResourceRow kResourceRows[] = {
    {2, 1, 45}, {1, 0, 45}, {2, 1, 45}, {3, 1, 45}, {3, 1, 30}, {4, 2, 30},
    {4, 2, 20}, {5, 2, 20}, {6, 3, 20}, {7, 3, 20}, {8, 4, 10},
};

// The threshold the last backup controller set in the session layer. A
// later operation that finds exactly this value finds a leftover of an
// earlier operation, not a limit of the process, and applies its own row.
std::atomic<int32_t> gControllerThreshold{-1};

// Entry of jnlSpecCounts.
struct JbbCount {
  // A copy owned by the entry and freed with it.
  qsChar* fsName;
  int32_t count;
};

// Accepts a null entry and an entry without a name, because the failure path of bacChangeReturnNum
// passes entries that are only partly built.
void freeJbbCount(void* data) {
  auto* c = static_cast<JbbCount*>(data);
  if (c == nullptr) return;
  if (c->fsName != nullptr) StrFree(c->fsName);
  MEM_FREE(c);
}

// The search key is a bare file space name, not an entry.
int matchJbbCount(const void* data, const void* key) {
  return StrCmp(static_cast<const JbbCount*>(data)->fsName, static_cast<const qsChar*>(key));
}

void logFailure(const char* func, const char* text, int rc) {
  trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "%s(): %s, rc = %d\n", func, text, rc);
}

// Carries the procedure and its arguments through the one pointer that the thread manager passes
// on.
struct ThreadStart {
  baThreadProc procedure;
  baThreadArgs* args;
};

unsigned threadTrampoline(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  const baThreadProc proc = start->procedure;
  baThreadArgs* args = start->args;
  MEM_FREE(start);
  // Read now because args is freed before the controller is used for the last time.
  DccBackupController* controller = args->controller;
  const unsigned rc = proc(args);
  MEM_FREE(args);
  controller->threadEnded();  // the last use of the controller
  return rc;
}

const char* tf(int32_t v) { return v != 0 ? "T" : "F"; }

}  // namespace

DccBackupController::DccBackupController() {
  // Unset or non-positive settings keep the default. The cap matters because maxTxnQueues_ bounds
  // the loops over txnQueues_.
  if (TF_NUMBERTXNQS.set && TF_NUMBERTXNQS.value > 0)
    maxTxnQueues_ = TF_NUMBERTXNQS.value > BAC_MAX_TXN_QUEUES ? BAC_MAX_TXN_QUEUES : TF_NUMBERTXNQS.value;
  jnlSpecCounts_ = qsListCreate(freeJbbCount, 0);
  // A constructor cannot return a failure, so the outcome is kept and bacInit tests it together
  // with the list made above.
  monitorCondMade_ = pkInitCondition(&monitorCond_) == 0;
}

// Chooses the limits, builds the queues and the status and snapshot objects, then starts the first
// producer and the monitor. On an early return the members already made stay in place for the
// destructor to release.
int DccBackupController::bacInit(thrdMgr* threadMgr, volatile int32_t* doneFlag, Sess* mainSession,
                                 Sess* producerSession, int32_t initFlag, int32_t resourceUtil,
                                 int32_t operationKind, int32_t countAllSpecs) {
  TRACE(TR_GENERAL, "bacInit, resourceutil %d, init flag %X.\n", resourceUtil, initFlag);
  bacInitFlag_ = initFlag;
  int32_t threshold = sessGetSessionThreshold();
  // An operation with resource value 1 leaves a threshold of 1 behind. The next one finds 1, equal
  // to the remembered value, and so picks its own row instead of being held to a single session.
  const bool leftover = threshold == gControllerThreshold.load();
  if (threshold < 2 && !leftover) {
    // With a real limit below two, the producer works on the main session unless it was given one,
    // and only one producer thread is allowed.
    bacInitFlag_ &= ~BAC_INIT_MULTI_SESSION;
    if (producerSession == nullptr) producerSession = mainSession;
    maxProducerThreads_ = prodSessCount_ = 1;
    monitorInterval_ = 60;
  } else {
    const bool manySessions = mainSession != nullptr && sessTestFuncMap(mainSession, kFuncManySessions) != 0;
    int32_t ru = resourceUtil < 0 ? 0 : resourceUtil;
    // Without that server function, values above 2 fall back to the first row: 5 gives a threshold
    // of 2, one producer session and 45 seconds.
    if (!manySessions && ru > 2) ru = 0;
    // Values beyond the table are computed: 12 gives a threshold of 12, six producer sessions and
    // 10 seconds.
    if (ru >= 11) {
      threshold = ru;
      maxProducerThreads_ = prodSessCount_ = ru / 2;
      monitorInterval_ = 10;
    } else {
      threshold = kResourceRows[ru].threshold;
      maxProducerThreads_ = prodSessCount_ = kResourceRows[ru].producerSessions;
      monitorInterval_ = kResourceRows[ru].monitorInterval;
    }
    // Limits the threads only; prodSessCount_ keeps its value. The settings below are applied
    // later and still override this.
    if (operationKind == 14 || operationKind == 17) maxProducerThreads_ = 1;
    if (TF_SESSTHRESHOLD.set) threshold = TF_SESSTHRESHOLD.value;
    if (TF_TIMEOUT.set) monitorInterval_ = TF_TIMEOUT.value;
    if (TF_MAXPRODUCERS.set) maxProducerThreads_ = TF_MAXPRODUCERS.value;
    sessSetSessionThreshold(threshold);
    // Stored after the overrides, so it matches what the next operation reads from the session
    // layer.
    gControllerThreshold.store(threshold);
  }
  TRACE(TR_GENERAL, "ba controller using %d session threshold, %d time, %d producer sessions\n",
        sessGetSessionThreshold(), monitorInterval_, prodSessCount_);
  threadMgr_ = threadMgr;
  mainSess_ = mainSession;
  sharedSessP_ = producerSession;
  operationKind_ = operationKind;
  countAllSpecs_ = countAllSpecs;
  if (doneFlag != nullptr) isBaCFinishedP_ = doneFlag;
  // Cleared before the first thread starts, because the threads receive this same pointer.
  ccSetDoneFlag(isBaCFinishedP_, 0);
  if (mainSession != nullptr) signOnInfo_ = sessGetSignOnInfo(mainSession);

  // The journal is optional: after a failed sign-on the handle is null and the operation
  // continues.
  if (mainSession != nullptr && sessTestFuncMap(mainSession, kFuncJournal) != 0) {
    const int jrc = baSvc().journalSignon(mainSession, &jnlHandle_);
    if (jrc != RC_OK) {
      TRACE(TR_JOURNAL, "bacInit(): journal sign-on rc %d, the operation goes on without it\n", jrc);
      jnlHandle_ = nullptr;
    }
  }

  // The files the VSS system writers own stay out of the operation's scans.
  const int vrc = baSvc().vssPrepareExcludeCache();
  if (vrc != RC_OK) TRACE(TR_GENERAL, "bacInit(): the VSS writers' files were not put in the exclude cache, rc %d\n", vrc);

  counterMutex_ = pkCreateMutex();
  snapMutex_ = pkCreateMutex();
  baSpecQ_ = fifoQCreate();
  taskStatus_ = new (std::nothrow) DccTaskStatus(mainSession, 1);
  // Holds if taskStatus_ could not be made and snapshotCreate is not called. Of the snapshot
  // errors only RC_NO_MEMORY ends bacInit; after another one snapObjP_ is null and requests are
  // queued without snapshot preprocessing.
  int src = RC_NOT_BUILT;
  if (taskStatus_ != nullptr) src = baSvc().snapshotCreate(taskStatus_, &snapObjP_);
  if (src != RC_OK) snapObjP_ = nullptr;
  if (counterMutex_ == nullptr || snapMutex_ == nullptr || baSpecQ_ == nullptr ||
      taskStatus_ == nullptr || !monitorCondMade_ || jnlSpecCounts_ == nullptr ||
      src == RC_NO_MEMORY) {
    TRACE(TR_GENERAL, "bacInit(): SO EARLY!!! Memory allocation error.\n");
    return RC_NO_MEMORY;
  }
  fifoQchangeLimit(baSpecQ_, BAC_SPEC_QUEUE_REQUESTS - 1);
  // Switches on the snapshot preprocessing in bacRequestHandler.
  bacInitFlag_ |= BAC_INIT_PREPROCESS;
  const int irc = taskStatus_->ccInit(operationKind, nullptr, nullptr);
  if (irc != RC_OK) return irc;

  // Set before the thread exists, so that bacStartWorker does not start a second producer while
  // the first is on its way. It is cleared through bacFlag, or below when the start fails.
  producerInTransit_ = 1;
  // The setting is multiplied by 1024: 512 gives a stack of 524288 bytes. Without a positive
  // setting 0 is passed.
  const uint32_t stack = TF_THREADSTACKSIZE.set && TF_THREADSTACKSIZE.value > 0
                             ? static_cast<uint32_t>(TF_THREADSTACKSIZE.value) * 1024
                             : 0;
  // The monitor is started only once the producer thread was created.
  if (bacStartThread(baProducerThread, u"B/A Txn Producer", sharedSessP_, nullptr, nullptr, stack) ==
      RC_OK) {
    bacStartThread(baMonitorThread, u"B/A Performance", sharedSessP_, nullptr, nullptr, stack);
  } else {
    producerInTransit_ = 0;
  }
  return RC_OK;
}

// Queues a copy, so the caller keeps its request; only the preprocessing error fields are written
// back to it. A call before bacInit has made the queue returns RC_NO_MEMORY.
int DccBackupController::bacRequestHandler(Sess*, backupSpec* request) {
  TRACE(TR_ENTER, "Entering --> DccBackupController::bacRequestHandler\n");
  if (request == nullptr) return RC_INVALID_PARM;
  if (baSpecQ_ == nullptr) return RC_NO_MEMORY;
  backupSpec* copy = baCopyBackupSpec(request);
  if (copy == nullptr) return RC_NO_MEMORY;
  copy->controllerP = this;
  // Counted before the insert, so a producer that takes the copy at once finds it in the count
  // already.
  if (jnlHandle_ != nullptr || copy->jnlCountsSpec != 0 || countAllSpecs_ != 0)
    bacChangeReturnNum(BAC_NUM_BASPECS, 1, nullptr);
  int rc = RC_OK;
  if ((bacInitFlag_ & BAC_INIT_PREPROCESS) != 0 && copy->requestType != BA_REQ_PROCESS_WATCH) {
    rc = snapObjP_ != nullptr ? baSvc().snapshotPreProcess(snapObjP_, copy, mainSess_) : RC_OK;
    TRACE(TR_SNAPSHOT, "bacRequestHandler(): BacHandleSnapshotPreProcess() returned %d.\n", rc);
    // For this request type the two skip codes become -1 for the caller. Other failures are stored
    // in the request and answered with RC_OK, so the caller has to look at preProcessRc. The copy
    // is queued in both cases.
    if (rc != RC_OK && copy->requestType == BA_REQ_SNAPDIFF) {
      if (rc == RC_SNAPDIFF_PREPROC_SKIP || rc == RC_SNAPDIFF_PREPROC_NONE) {
        rc = -1;
      } else {
        request->preProcessRc = rc;
        if (request->snapDiffReason != nullptr) StrFree(request->snapDiffReason);
        // The string changes owner. The copy's pointer is cleared so that the request is left as
        // its only holder.
        request->snapDiffReason = copy->snapDiffReason;
        copy->snapDiffReason = nullptr;
        char reason[256] = "<null>";
        if (request->snapDiffReason != nullptr) {
          // A narrow copy for the trace: characters from 0x80 up become '?', and a text longer
          // than 255 characters is cut.
          size_t i = 0;
          for (; i + 1 < sizeof reason && request->snapDiffReason[i] != 0; ++i)
            reason[i] = static_cast<char>(request->snapDiffReason[i] < 0x80 ? request->snapDiffReason[i] : '?');
          reason[i] = 0;
        }
        TRACE(TR_SNAPSHOT, "bacRequestHandler(): Changing rc %d to RC_OK. (error message ID=%s)\n", rc,
              reason);
        rc = RC_OK;
      }
    }
  }
  // Once inserted, the copy may already be in a producer's hands, so it is not touched again. Only
  // a failed insert leaves it here to be deleted.
  const int qrc = fifoQinsert(baSpecQ_, copy);
  if (qrc != RC_OK) {
    baDeleteBackupSpec(copy);
    return qrc;
  }
  return rc;
}

// Keeps the first failure and returns 1 to the caller that reported it. The destructor deletes the
// stored spec, so that caller gives it up; a caller that gets 0 still has its own.
int DccBackupController::bacSetFirstFailure(int rc, fileSpec* spec) {
  if (counterMutex_ == nullptr || pkAcquireMutex(counterMutex_) != 0) return 0;
  int first = 0;
  if (firstRc_ == 0) {
    firstRc_ = rc;
    firstFailedSpec_ = spec;
    first = 1;
  }
  pkReleaseMutex(counterMutex_);
  return first;
}

int DccBackupController::bacGetFirstRc() { return firstRc_; }

// Makes an empty spec when none was stored. The result stays with the controller, which deletes it
// at the end, so the caller must not.
fileSpec* DccBackupController::bacGetFailedSpec() {
  if (firstFailedSpec_ == nullptr)
    firstFailedSpec_ = fmNewFileSpec(static_cast<const qsChar*>(nullptr), nullptr, nullptr);
  return firstFailedSpec_;
}

// Changes a count and returns the new value under one lock, so a change of 0 is a read. The result
// is -1 when the lock fails, the kind is unknown or the file space entry cannot be made.
int DccBackupController::bacChangeReturnNum(int kind, int change, const qsChar* fsName) {
  if (counterMutex_ == nullptr || pkAcquireMutex(counterMutex_) != 0) return -1;
  int result = -1;
  switch (kind) {
    case BAC_NUM_PRODUCERS: result = numProducers_ += change; break;
    case BAC_NUM_PROD_SESS_IN_USE: result = prodSessInUse_ += change; break;
    case BAC_NUM_PROD_SESS_COUNT: result = prodSessCount_ += change; break;
    case BAC_NUM_CONSUMERS: result = numConsumers_ += change; break;
    case BAC_NUM_BASPECS:
      result = numBaSpecs_ += change;
      TRACE(TR_GENERAL, "numBaSpecs %d change %d\n", numBaSpecs_, change);
      break;
    case BAC_NUM_PRODUCERS_CLEANING: result = numProducersCleaning_ += change; break;
    case BAC_NUM_JBB_SPECS: {
      if (fsName == nullptr) {
        logFailure("bacChangeReturnNum", "Filespace pointer is NULL", RC_INVALID_PARM);
        break;
      }
      qsListNode* node = jnlSpecCounts_->find(jnlSpecCounts_, fsName, matchJbbCount);
      // A file space without an entry starts from 0.
      const int32_t old = node != nullptr ? static_cast<JbbCount*>(jnlSpecCounts_->getData(jnlSpecCounts_, node))->count : 0;
      // The new entry is linked before the old one is removed, so a lack of memory leaves the old
      // count in force. A count of 2 with a change of 1 adds an entry of 3 and then drops the
      // entry of 2.
      auto* entry = static_cast<JbbCount*>(MEM_CALLOC(1, sizeof(JbbCount)));
      if (entry != nullptr) entry->fsName = StrDup(fsName);
      if (entry == nullptr || entry->fsName == nullptr ||
          jnlSpecCounts_->addLast(jnlSpecCounts_, entry) == nullptr) {
        freeJbbCount(entry);
        logFailure("bacChangeReturnNum", "Could not allocate memory", RC_NO_MEMORY);
        break;
      }
      entry->count = old + change;
      if (node != nullptr) jnlSpecCounts_->remove(jnlSpecCounts_, node);
      result = entry->count;
      trPrintfW(__FILE__, __LINE__, u"bacChangeReturnNum(): Fs: %s. numJbbSpecs: %d\n", fsName, result);
      break;
    }
    default:
      trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Assertion failed: bacChangeReturnNum kind %d\n", kind);
      break;
  }
  pkReleaseMutex(counterMutex_);
  return result;
}

// Callers hold counterMutex_. The result points into txnQueues_ itself, so changes through it take
// effect in the table; a queue that is not registered gives null.
baTxnQueueEntry* DccBackupController::findEntry(fifoQueue* q) {
  if (q == nullptr) return nullptr;
  for (int i = 0; i < maxTxnQueues_; ++i)
    if (txnQueues_[i].txnQ == q) return &txnQueues_[i];
  return nullptr;
}

// An index out of range and an unused slot both give null.
fifoQueue* DccBackupController::txnQueue(int index) const {
  return index >= 0 && index < maxTxnQueues_ ? txnQueues_[index].txnQ : nullptr;
}

// Entered and left with counterMutex_ held, but the path for a queue that is not deferred gives it
// up while waiting. Values the caller read from the tables before the call may be out of date
// afterwards.
int DccBackupController::quiesce(baTxnQueueEntry* e) {
  TRACE(TR_GENERAL, "Quiescing txn queue %x, placing %d death tokens\n",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(e->txnQ)), e->numConsumers);
  TRACE(TR_GENERAL, "Queue %x is shared by %d consumers\n",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(e->txnQ)), e->queueSharing);
  // Set before the mutex is released, so calls that get in during the wait see that the queue is
  // closing.
  e->quiescing = 1;
  // A deferred queue gets exactly one token and no wait.
  if (e->deferred) {
    e->numConsumersDeathtoken += 1;
    fifoQinsertB4DT(e->txnQ, kDeathToken);
  } else {
    // counterMutex is released while waiting for the consumers that share
    // this queue.
    pkReleaseMutex(counterMutex_);
    if (e->quiesceCondMade && pkAcquireMutexNoCount(e->quiesceCond.mutex) == 0) {
      // Consumers end their sharing through bacTxnQueueOp, which needs counterMutex_ to lower this
      // count. With that mutex held here, the count could not reach zero and the loop would not
      // end.
      while (e->queueSharing > 0) {
        TRACE(TR_GENERAL, "Waiting for %d consumers sharing queue %p to complete\n", e->queueSharing,
              static_cast<void*>(e->txnQ));
        // The wait is limited in time and the loop tests the count again, so a signal sent before
        // the wait began costs at most one cycle.
        baWaitSignal(&e->quiesceCond, BAC_MONITOR_CYCLE_MS);
      }
      pkReleaseMutexNoCount(e->quiesceCond.mutex);
    }
    pkAcquireMutex(counterMutex_);
    // Counted after the mutex is back, because consumers may have come or gone meanwhile. Two
    // consumers and one still starting get three tokens.
    const int tokens = e->numConsumers + (e->consumerInTransit ? 1 : 0);
    e->numConsumersDeathtoken += tokens;
    for (int i = 0; i < tokens; ++i) fifoQinsertB4DT(e->txnQ, kDeathToken);
  }
  // Clearing the flag keeps a later BAC_TQ_SHARING call from signalling a destroyed condition, and
  // the destructor from destroying it again.
  if (e->quiesceCondMade) pkDestroyCondition(&e->quiesceCond);
  e->quiesceCondMade = false;
  return RC_OK;
}

// The meaning of change depends on the kind: an amount for the counters, where 0 only reads, and a
// mode or a start index for others. An unregistered queue gives -1 for the counters. For the kinds
// that look for a queue, *queueP is also the output.
int DccBackupController::bacTxnQueueOp(fifoQueue** queueP, int kind, int change, void* producer,
                                       fifoQueue* queue) {
  if (counterMutex_ == nullptr || pkAcquireMutex(counterMutex_) != 0) return -1;
  fifoQueue* q = queueP != nullptr ? *queueP : nullptr;
  baTxnQueueEntry* e = findEntry(q);
  int result = -1;
  auto add = [&](int32_t& counter) { result = counter += change; };
  switch (kind) {
    case BAC_TQ_CONSUMERS: if (e) add(e->numConsumers); break;
    case BAC_TQ_PRODUCERS:
      if (e) {
        // The result is fixed before quiesce runs. The last producer to leave triggers it, so this
        // call can block until the queue is no longer shared.
        add(e->numProducers);
        if (change < 0 && e->numProducers < 1) quiesce(e);
      }
      break;
    case BAC_TQ_CONSUMERS_CREATED: if (e) add(e->numConsumersCreated); break;
    case BAC_TQ_CONSUMERS_DEATHTOKEN: if (e) add(e->numConsumersDeathtoken); break;
    case BAC_TQ_CONSUMER_IN_TRANSIT: if (e) add(e->consumerInTransit); break;
    case BAC_TQ_FIND_OTHER: {
      baTxnQueueEntry* found = nullptr;
      for (int i = 0; i < maxTxnQueues_ && found == nullptr; ++i) {
        baTxnQueueEntry& c = txnQueues_[i];
        if (c.txnQ == nullptr || c.txnQ == q || c.queueInError) continue;
        // With change 1 the caller wants to share the queue. One already shared is passed over,
        // and the one found is marked under the same lock, so two callers cannot claim it
        // together.
        if (change == 1 && c.queueSharing != 0) continue;
        found = &c;
      }
      if (found == nullptr) {
        if (queueP != nullptr) *queueP = nullptr;
      } else if (change == 1) {
        found->queueSharing = 1;
        if (queueP != nullptr) *queueP = found->txnQ;
        result = 1;
      } else {
        if (queueP != nullptr) *queueP = found->txnQ;
        // The number of producers may be 0 and is still a hit; -1 means that no other queue was
        // found.
        result = found->numProducers;
      }
      break;
    }
    case BAC_TQ_ITERATE:
      // A caller walks the table by passing the last result plus one. With queues in slots 0 and
      // 2, starting at 0 gives 0, at 1 gives 2 and at 3 gives -1.
      for (int i = change < 0 ? 0 : change; i < maxTxnQueues_; ++i) {
        if (txnQueues_[i].txnQ != nullptr) {
          if (queueP != nullptr) *queueP = txnQueues_[i].txnQ;
          result = i;
          break;
        }
      }
      break;
    case BAC_TQ_REGISTER:
      for (int i = 0; i < maxTxnQueues_ && q != nullptr; ++i) {
        baTxnQueueEntry& c = txnQueues_[i];
        if (c.txnQ != nullptr) continue;
        // Resetting the slot wipes the counts of a queue that used it earlier. When no slot is
        // free the result stays -1.
        c = baTxnQueueEntry{};
        c.txnQ = q;
        c.quiesceCondMade = pkInitCondition(&c.quiesceCond) == 0;
        ++numTxnQueues_;
        result = 1;
        break;
      }
      break;
    case BAC_TQ_DEFERRED_QUEUES:
      if (change == 0) {
        for (fifoQueue*& d : deferredTxnQs_) {
          // Hands out a parked queue other than the caller's own and empties its place, so one
          // parking serves one taker.
          if (d != nullptr && d != q) {
            if (queueP != nullptr) *queueP = d;
            d = nullptr;
            result = 1;
            break;
          }
        }
      } else if (change == 1 && numConsumers_ > 1) {
        // A queue is parked only while the operation has more than one consumer; otherwise, or
        // when the places are full, the result stays -1.
        for (fifoQueue*& d : deferredTxnQs_) {
          if (d == nullptr) {
            d = q;
            result = 1;
            break;
          }
        }
      }
      break;
    case BAC_TQ_QUIESCING: if (e) add(e->quiescing); break;
    case BAC_TQ_IN_ERROR: if (e) add(e->queueInError); break;
    case BAC_TQ_DEFERRED: if (e) add(e->deferred); break;
    case BAC_TQ_SHARING:
      if (e) {
        add(e->queueSharing);
        if (change < 0) {
          TRACE(TR_GENERAL, "Posting condition to %p queue\n", static_cast<void*>(e->txnQ));
          // Wakes quiesce, which tests the sharing count itself, so a signal while others still
          // share the queue does no harm.
          if (e->quiesceCondMade) pkSignalCondition(&e->quiesceCond);
          if (e->quiescing) {
            for (int i = 0; i < e->numConsumers; ++i) fifoQinsertB4DT(e->txnQ, kDeathToken);
            e->numConsumersDeathtoken += e->numConsumers;
          }
        }
      }
      break;
    case BAC_TQ_PRODUCER_SLOT:
      if (producer != nullptr) {
        baTxnQueueEntry& first = txnQueues_[0];
        if (change == 1 && first.txnQ != nullptr && first.txnQ == q) {
          if (first.producerSlots[0] == nullptr) first.producerSlots[0] = producer;
          result = 1;
        }
        // A producer that moved to another queue is still found here.
        if (change == 0 && first.producerSlots[0] == producer) {
          first.producerSlots[0] = nullptr;
          result = 1;
        }
      } else if (queue != nullptr) {
        // Every registered producer moves to the given queue with its list,
        // and is counted there.
        baTxnQueueEntry* to = findEntry(queue);
        for (void*& slot : txnQueues_[0].producerSlots) {
          if (slot == nullptr) continue;
          auto* p = static_cast<DccTxnProducer*>(slot);
          baTxnQueueEntry* from = findEntry(p->txnQueue());
          // The old queue's count is lowered directly and not through BAC_TQ_PRODUCERS, so moving
          // its last producer away does not quiesce it. A producer already on the target queue is
          // not counted twice.
          if (from != nullptr && from != to && from->numProducers > 0) --from->numProducers;
          if (to != nullptr && from != to) ++to->numProducers;
          p->moveToQueue(queue);
        }
        result = 1;
      }
      break;
    case BAC_TQ_RETIRED: if (e) add(e->consumersRetired); break;
    case BAC_TQ_RETIRE_CREDITS:
      if (e) {
        // In steps of one, the credits stay between 0 and the number of retired consumers: with
        // two retired, a third increase leaves 2. The result is the current value whether or not
        // it changed.
        if ((change > 0 && e->retireCredits < e->consumersRetired) || (change < 0 && e->retireCredits > 0))
          e->retireCredits += change;
        result = e->retireCredits;
      }
      break;
    default:
      trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Assertion failed: bacTxnQueueOp kind %d\n", kind);
      break;
  }
  pkReleaseMutex(counterMutex_);
  return result;
}

// Reads or sets one state by its id. An id without a case answers with allRequestsIn_.
int DccBackupController::bacFlag(int id) {
  switch (id) {
    case BAC_FLAG_SET_ALL_REQUESTS_IN:
      allRequestsIn_ = 1;
      // Lets the monitor notice the change now and not at the end of its pause.
      bacWakeMonitor();
      return 1;
    case BAC_FLAG_CONSUMER_STARTED: return consumerStarted_;
    case BAC_FLAG_SET_CONSUMER_STARTED: consumerStarted_ = 1;
      return 1;
    case BAC_FLAG_PRODUCER_STARTED: return producerStarted_;
    case BAC_FLAG_SET_PRODUCER_STARTED: producerStarted_ = 1;
      return 1;
    case BAC_FLAG_MONITOR_RUNNING: return monitorRunning_;
    case BAC_FLAG_SET_MONITOR_RUNNING: monitorRunning_ = 1;
      return 1;
    case BAC_FLAG_CLEAR_PRODUCER_IN_TRANSIT: producerInTransit_ = 0; return 0;
    case BAC_FLAG_SET_CONSUMER_IN_ERROR: consumerInError_ = 1; return 1;
    case BAC_FLAG_STOP_REQUESTED: return stopRequested_;
    case BAC_FLAG_SET_STOP_REQUESTED: stopRequested_ = 1;
      return 1;
    case BAC_FLAG_DONE: return ccDoneFlag(isBaCFinishedP_);
    case BAC_FLAG_NO_CONSUMERS: return (bacInitFlag_ & BAC_INIT_NO_CONSUMERS) != 0 ? 1 : 0;
    case BAC_FLAG_PREPROCESS: return (bacInitFlag_ & BAC_INIT_PREPROCESS) != 0 ? 1 : 0;
    default: return allRequestsIn_;
  }
}

// Returns 1 only when a thread was created. A refusal and a failed start both give 0, and nothing
// is started once a stop was requested.
int DccBackupController::bacStartWorker(int kind, fifoQueue* txnQueue) {
  if (stopRequested_) return 0;
  const int32_t open = sessGetServerSessionCount();
  const int32_t threshold = sessGetSessionThreshold();
  const bool reopenIdle = taskStatus_ == nullptr || taskStatus_->ccNoReopenInProgress() == 1;
  if (kind == BAC_WORKER_PRODUCER) {
    pkAcquireMutex(counterMutex_);
    TRACE(TR_THREAD, "numProducers %d, maxProducerThreads %d, producerInTransit %s, bacInitFlag %x, "
          "sharedSessP (%p), numServerSessions %d, sessionThreshold %d\n",
          numProducers_, maxProducerThreads_, tf(producerInTransit_), bacInitFlag_,
          static_cast<void*>(sharedSessP_), open, threshold);
    // The session threshold is tested only when there is no shared session to fall back on. A
    // producer still starting, or a consumer in error, also prevents a start.
    const bool start = numProducers_ < maxProducerThreads_ && !producerInTransit_ &&
                       (bacInitFlag_ & BAC_INIT_NO_PRODUCERS) == 0 && reopenIdle &&
                       !consumerInError_ && (sharedSessP_ != nullptr || open < threshold);
    // While producer sessions are left, the thread gets no session from here: with two allowed and
    // one in use it is null, with two in use it is the shared one.
    Sess* sess = prodSessInUse_ < prodSessCount_ ? nullptr : sharedSessP_;
    // Set under the same lock as the test, so two callers cannot both decide to start a producer.
    if (start) producerInTransit_ = 1;
    pkReleaseMutex(counterMutex_);
    if (!start) return 0;
    if (bacStartThread(baProducerThread, u"B/A Txn Producer", sess, nullptr, nullptr, 0) != RC_OK) {
      producerInTransit_ = 0;
      return 0;
    }
    return 1;
  }
  if (kind == BAC_WORKER_CONSUMER) {
    baTxnQueueEntry* e = nullptr;
    pkAcquireMutex(counterMutex_);
    e = findEntry(txnQueue);
    const int32_t inTransit = e != nullptr ? e->consumerInTransit : 0;
    TRACE(TR_THREAD, "numServerSessions %d, sessionThreshold %d, consumerInTransit %s, consumerInError %s, %d\n",
          open, threshold, tf(inTransit), tf(consumerInError_), numConsumers_);
    // A consumer needs room below the threshold: with a threshold of 2 and two sessions open none
    // is started. The in-transit mark belongs to the queue, so two queues may each have a consumer
    // starting.
    const bool start = e != nullptr && open < threshold && !inTransit && !consumerInError_ &&
                       (bacInitFlag_ & BAC_INIT_NO_CONSUMERS) == 0 && reopenIdle;
    if (start) e->consumerInTransit = 1;
    pkReleaseMutex(counterMutex_);
    if (!start) return 0;
    if (bacStartThread(baConsumerThread, u"B/A Txn Consumer", nullptr, nullptr, txnQueue, 0) != RC_OK) {
      pkAcquireMutex(counterMutex_);
      // No thread was created that could clear the mark, and left set it would block further
      // consumers for this queue.
      e->consumerInTransit = 0;
      pkReleaseMutex(counterMutex_);
      return 0;
    }
    return 1;
  }
  return 0;
}

// Gives the thread the controller's fields as they are now; the values copied into args do not
// follow later changes. Once create succeeds, threadTrampoline frees both blocks.
int DccBackupController::bacStartThread(baThreadProc procedure, const qsChar* name, Sess* session,
                                        Sess* session2, fifoQueue* queueArg, uint32_t stackSize) {
  if (threadMgr_ == nullptr || procedure == nullptr) return RC_INVALID_PARM;
  auto* args = static_cast<baThreadArgs*>(MEM_CALLOC(1, sizeof(baThreadArgs)));
  auto* start = static_cast<ThreadStart*>(MEM_CALLOC(1, sizeof(ThreadStart)));
  if (args == nullptr || start == nullptr) {
    if (args != nullptr) MEM_FREE(args);
    if (start != nullptr) MEM_FREE(start);
    return RC_NO_MEMORY;
  }
  args->controller = this;
  args->threadMgr = threadMgr_;
  args->session = session;
  args->mainSession = mainSess_;
  args->session2 = session2;
  args->signOnInfo = signOnInfo_;
  args->queue = queueArg;
  args->baSpecQ = baSpecQ_;
  args->isBaCFinishedP = isBaCFinishedP_;
  args->monitorInterval = monitorInterval_;
  args->bacInitFlag = bacInitFlag_;
  args->zero = zero_;
  args->jnlHandle = jnlHandle_;
  args->snapObjP = snapObjP_;
  start->procedure = procedure;
  start->args = args;
  {
    std::lock_guard<std::mutex> g(threadsMutex_);
    // Counted before create, because the thread may reach threadEnded() before create returns.
    ++threadsRunning_;
  }
  const int rc = threadMgr_->create(threadMgr_, threadTrampoline, start, 0, name, stackSize);
  if (rc != RC_OK) {
    // The trampoline did not run, so both blocks are freed here. The count is taken back with a
    // notification, since the destructor waits for it to reach zero.
    MEM_FREE(args);
    MEM_FREE(start);
    std::lock_guard<std::mutex> g(threadsMutex_);
    --threadsRunning_;
    threadsEnded_.notify_all();
    return rc;
  }
  return RC_OK;
}

void DccBackupController::threadEnded() {
  std::lock_guard<std::mutex> g(threadsMutex_);
  --threadsRunning_;
  // Notified with the lock held: the destructor cannot leave its wait, and so cannot destroy the
  // condition, before this guard is released.
  threadsEnded_.notify_all();
}

void DccBackupController::bacAttachOutput(DccStatusOutput* output, int32_t mode, int32_t word,
                                          int32_t option) {
  if (taskStatus_ != nullptr) taskStatus_->ccAttach(output, mode, word, option);
}

void DccBackupController::bacWakeMonitor() {
  if (monitorCondMade_) pkSignalCondition(&monitorCond_);
}

// A signal from bacWakeMonitor can end the pause early. Without a usable condition it is a plain
// sleep of the full length.
void DccBackupController::bacMonitorPause(uint32_t ms) {
  if (!monitorCondMade_ || pkAcquireMutexNoCount(monitorCond_.mutex) != 0) {
    host::sleepMs(uint64_t{ms});
    return;
  }
  baWaitSignal(&monitorCond_, ms);
  pkReleaseMutexNoCount(monitorCond_.mutex);
}

int DccBackupController::bacWaitTillComplete(int32_t finalStats) {
  if (taskStatus_ == nullptr) return RC_NO_MEMORY;
  // Read once before the loop, so the closing steps run only if the requests were complete when
  // this call began. If they are completed during the loop, another call is needed.
  const int32_t allIn = allRequestsIn_;
  int rc = taskStatus_->ccMsgLoop(isBaCFinishedP_, allIn);
  // Recorded only if no failure came earlier; firstRc_, returned below, then shows the earlier
  // one.
  if (rc == RC_ABORT_BY_CLIENT) bacSetFirstFailure(RC_ABORT_BY_CLIENT, nullptr);
  if (rc == RC_NO_MEMORY) return RC_NO_MEMORY;
  if (tempDirectory_ != nullptr && tempDirectory_[0] != 0) {
    trPrintfW(__FILE__, __LINE__, u"%hs(): Now calling qsFileRemoveDirEx for Directory '%s'\n",
              "bacWaitTillComplete", tempDirectory_);
    // A directory that cannot be removed is traced and does not change the result.
    const int drc = psFileRemoveDirTree(tempDirectory_);
    if (drc != RC_OK)
      TRACE(TR_GENERAL, "%s(): qsFileRemoveDirEx() failed with rc=<%d>, continuing process...\n",
            "bacWaitTillComplete", drc);
  }
  if (ccDoneFlag(isBaCFinishedP_) != 0 && allIn != 0) {
    if (snapObjP_ != nullptr) {
      TRACE(TR_SNAPSHOT, "bacWaitTillComplete(): COORDEND: Calling shutdownSnapshot(0,bTrue).\n");
      const int src = baSvc().snapshotShutdown(snapObjP_);
      TRACE(TR_SNAPSHOT, "bacWaitTillComplete(): COORDEND: shutdownSnapshot() returned %d.\n", src);
      // The message loop runs again after the snapshot shutdown and before the final statistics;
      // its result is only traced.
      const int lrc = taskStatus_->ccMsgLoop(isBaCFinishedP_, 0);
      TRACE(TR_SNAPSHOT, "bacWaitTillComplete(): COORDEND: ccMsgLoop() returned %d.\n", lrc);
    } else {
      TRACE(TR_SNAPSHOT, "bacWaitTillComplete(): snapObjP is NULL!!!\n");
    }
    if (finalStats != 0) taskStatus_->ccFinalStats();
    // A finished operation answers with its first recorded failure and not with the loop's result.
    return firstRc_;
  }
  // The operation is not closed yet, and the loop's RC_GO_ON is turned into RC_OK for the caller.
  return rc == RC_GO_ON ? RC_OK : rc;
}

int DccBackupController::bacFinalStats() {
  return taskStatus_ != nullptr ? taskStatus_->ccFinalStats() : RC_NO_MEMORY;
}

// From here on bacStartWorker refuses new workers. A repeated call does nothing.
void DccBackupController::bacStop() {
  if (stopRequested_ == 0) {
    stopRequested_ = 1;
    if (taskStatus_ != nullptr) taskStatus_->setCancelled();
  }
}

void DccBackupController::bacSetTempDirectory(const qsChar* path) {
  if (path == nullptr || path[0] == 0) return;
  // Copied before the old path is freed, so a failed copy keeps the earlier directory. Null and
  // empty paths are ignored and do not clear it.
  qsChar* copy = StrDup(path);
  if (copy == nullptr) return;
  if (tempDirectory_ != nullptr) StrFree(tempDirectory_);
  tempDirectory_ = copy;
}

void DccBackupController::bacSnapLock() { pkAcquireMutex(snapMutex_); }
void DccBackupController::bacSnapUnlock() { pkReleaseMutex(snapMutex_); }
// The controller takes the requestor over; its destructor releases it through baSvc().
void DccBackupController::bacSetVssRequestor(void* requestor) { vssRequestorP_ = requestor; }

// Shuts down in a fixed order: tokens, monitor, threads, queue contents, then the objects. The
// wait for the threads has no time limit, so destruction blocks while one is still running.
DccBackupController::~DccBackupController() {
  // The threads still running change the counts: they are read under the
  // counters' mutex, the death tokens put after it is released.
  int32_t producers = 0, consumers = 0;
  int32_t queueConsumers[BAC_MAX_TXN_QUEUES] = {};
  if (counterMutex_ != nullptr) pkAcquireMutex(counterMutex_);
  producers = numProducers_;
  consumers = numConsumers_;
  for (int i = 0; i < maxTxnQueues_ && i < BAC_MAX_TXN_QUEUES; ++i)
    queueConsumers[i] = txnQueues_[i].txnQ != nullptr ? txnQueues_[i].numConsumers : 0;
  if (counterMutex_ != nullptr) pkReleaseMutex(counterMutex_);
  TRACE(TR_GENERAL, "Clean baController, Producers %d, Consumers %d,  isBaCFinished %s\n", producers,
        consumers, *isBaCFinishedP_ != 0 ? "True" : "False");
  // A finished operation gets no tokens and skips the pause below.
  if (*isBaCFinishedP_ == 0 && baSpecQ_ != nullptr) {
    allRequestsIn_ = 1;
    // One token per producer, since a token is used up by the thread that takes it.
    for (int i = 0; i < producers; ++i) {
      TRACE(TR_GENERAL, "Placing death token on ba Spec Q.\n");
      fifoQpush(baSpecQ_, kDeathToken, 1);
    }
    for (int i = 0; i < maxTxnQueues_ && i < BAC_MAX_TXN_QUEUES; ++i) {
      baTxnQueueEntry& e = txnQueues_[i];
      if (e.txnQ == nullptr) continue;
      for (int c = 0; c < queueConsumers[i]; ++c) {
        TRACE(TR_GENERAL, "Placing death token on txn Q, %x.\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(e.txnQ)));
        fifoQpush(e.txnQ, kDeathToken, 1);
      }
    }
    // Ends a pause of the monitor, so it can see that no more requests will come.
    bacWakeMonitor();
    host::sleepMs(uint64_t{kUnfinishedPauseMs});
  }
  while (monitorRunning_ && *isBaCFinishedP_ == 0) host::sleepMs(uint64_t{BAC_MONITOR_CYCLE_MS});
  // The threads this controller started use its queues and counters.
  {
    std::unique_lock<std::mutex> g(threadsMutex_);
    threadsEnded_.wait(g, [this] { return threadsRunning_ == 0; });
  }
  if (baSpecQ_ != nullptr) {
    TRACE(TR_GENERAL, "Producers: %d, Consumers: %d, on baSpecQ %d.\n", numProducers_, numConsumers_,
          fifoQcount(baSpecQ_));
    for (void* e = nullptr; fifoQcount(baSpecQ_) > 0;) {
      // Leaving on an error matters: the count would stay above zero and the loop would not end.
      if (fifoQFlushing(baSpecQ_, &e) != RC_OK) break;
      if (e == nullptr || e == kDeathToken) continue;
      TRACE(TR_GENERAL, "Cleaning baSpecQ litter %p.\n", e);
      baDeleteBackupSpec(static_cast<backupSpec*>(e));
    }
  }
  for (int i = 0; i < maxTxnQueues_; ++i) {
    baTxnQueueEntry& q = txnQueues_[i];
    if (q.txnQ == nullptr) continue;
    for (void* e = nullptr; fifoQcount(q.txnQ) > 0;) {
      if (fifoQFlushing(q.txnQ, &e) != RC_OK) break;
      if (e == nullptr || e == kDeathToken) continue;
      TRACE(TR_GENERAL, "Cleaning txnQ %x litter %p.\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(q.txnQ)), e);
      // Transactions left over go through the normal post-processing with a code that marks them
      // as cleaned up.
      baPostProcessTxnSpec(e, RC_TXN_CLEANED_UP);
    }
    fifoQDestroy(q.txnQ);
    if (q.quiesceCondMade) pkDestroyCondition(&q.quiesceCond);
    q.txnQ = nullptr;
  }
  // The snapshot object was created with taskStatus_, so it goes first, while taskStatus_ still
  // exists.
  if (snapObjP_ != nullptr) baSvc().snapshotDelete(snapObjP_);
  if (vssRequestorP_ != nullptr) baSvc().vssRequestorDelete(vssRequestorP_);
  if (jnlHandle_ != nullptr) baSvc().journalClose(jnlHandle_);
  fifoQDestroy(baSpecQ_);
  if (signOnInfo_ != nullptr) {
    // The passwords are wiped before the block is freed, so they do not stay behind in released
    // memory.
    sessWipeSignOnInfoPswds(signOnInfo_);
    sessFreeSignOnInfo(signOnInfo_);
  }
  if (firstFailedSpec_ != nullptr) fmDeleteFileSpec(firstFailedSpec_);
  if (counterMutex_ != nullptr) pkDestroyMutex(counterMutex_);
  if (snapMutex_ != nullptr) pkDestroyMutex(snapMutex_);
  qsListDestroy(jnlSpecCounts_);
  if (tempDirectory_ != nullptr) StrFree(tempDirectory_);
  if (monitorCondMade_) pkDestroyCondition(&monitorCond_);
  delete taskStatus_;
}
