// The restore monitor and consumer threads.
#include "restore/control/restore_threads.h"

#include <cstring>
#include <new>

#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/clock.h"
#include "operation/progress/task_status.h"
#include "operation/progress/tasklet_status.h"
#include "platform/gui_hooks.h"
#include "platform/thread_manager.h"
#include "restore/control/restore_controller.h"
#include "restore/control/restore_processing.h"
#include "restore/list/restore_spec.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/signon/sc_check.h"
#include "snapshot/snap_restore.h"

namespace {

// Runs the two kinds of thread of a restore operation, which talk through two queues. A consumer
// takes entries, sets up a session and restore object on its first one, prepares each request and
// processes when an entry carries bDone 1. The end of a no-query restore goes back to the monitor
// as a report. The monitor polls about once a second, starts consumers for reported paths, queues
// the closing request and hands out death tokens once all is queued. It ends when no consumer is
// counted and both queues are empty, so the counts are changed under the controller's count lock.
constexpr uint64_t kPollMs = 1000;
constexpr int kMessageChars = 8959;
// Server and client functions of the name limits.
constexpr int kFuncLongNames = 28;
constexpr int kFuncLongPaths = 40;
constexpr int kClientFuncLongPaths = 31;

bool serverHas(Sess* sess, int bit) { return sess != nullptr && funcMapTest(sess->serverFuncMap, bit) != 0; }

}  // namespace

// Lends the controller's shared objects to a restore object. Only pointers are stored, and the
// subfile path name points into the controller itself, so the restore object must not be used once
// the controller is gone. signalEndRequest later inserts into the queue set here.
void rsAttachToController(RestObj* obj, DccRestoreController* c) {
  obj->keyRing = c->keyRing();
  obj->sysObjList = c->sysObjList();
  obj->dcList = c->dcList();
  obj->dcSubPathName = c->dcSubPathName();
  obj->restMonQueueP = c->monQueue();
  obj->globalData = c->getGlobalData();
  obj->controller = c;
}

// ---- Request lists -------------------------------------------------------------

RestRequestLists::~RestRequestLists() {
  for (qsLinkedList*& l : lists_) {
    if (l != nullptr) qsListDestroy(l);
    l = nullptr;
  }
}

// Makes all the lists or none. When one cannot be created, the others are destroyed and their
// slots nulled, so the destructor does not destroy them a second time. add, get and count call
// through the slots directly and therefore need a create that returned 0.
int RestRequestLists::create() {
  for (qsLinkedList*& l : lists_) {
    l = qsListCreate(nullptr, 0);
    if (l == nullptr) {
      for (qsLinkedList*& k : lists_) {
        if (k != nullptr) qsListDestroy(k);
        k = nullptr;
      }
      return RC_NO_MEMORY;
    }
  }
  return RC_OK;
}

int RestRequestLists::add(RestoreSpec* spec, int kind) {
  if (kind < 0 || kind >= kKinds) return RC_SYSTEM_ERROR;
  return lists_[kind]->addLast(lists_[kind], spec) != nullptr ? 0 : RC_NO_MEMORY;
}

// The index counts from 0 and add appends, so the consumer asks for count - 1 to reach its newest
// request. A kind or index out of range answers null.
RestoreSpec* RestRequestLists::get(int index, int kind) {
  if (kind < 0 || kind >= kKinds || index < 0) return nullptr;
  qsListNode* n = lists_[kind]->getAt(lists_[kind], index);
  return n != nullptr ? static_cast<RestoreSpec*>(lists_[kind]->getData(lists_[kind], n)) : nullptr;
}

int RestRequestLists::count(int kind) {
  if (kind < 0 || kind >= kKinds) return 0;
  return lists_[kind]->count(lists_[kind]);
}

// Gives a consumer a request of its own. copyFrom runs first; the file specs are then replaced by
// duplicates from the copy's pool, so that the two requests do not share them. A request without a
// source spec is refused with the same code as a failed allocation, while one without a
// destination is accepted.
int copySpecForSession(RestoreSpec* copy, const RestoreSpec* src) {
  if (copy == nullptr || src == nullptr) return RC_NO_MEMORY;
  copy->copyFrom(copy, src);
  copy->srcSpec = src->srcSpec != nullptr ? fmMPCopyFileSpec(copy->pool, src->srcSpec) : nullptr;
  if (copy->srcSpec == nullptr) return RC_NO_MEMORY;
  if (src->destSpec != nullptr) {
    copy->destSpec = fmMPCopyFileSpec(copy->pool, src->destSpec);
    if (copy->destSpec == nullptr) return RC_NO_MEMORY;
  }
  return RC_OK;
}

// Long paths need long names as well, both the server's and the client's long-path bits, an
// operation other than retrieve or archive delete, and the test flag unset. A server with bit 28
// but not 40 gives maxHl 512 and maxPath 1024; one with neither gives 256 and 1024. A request
// without a limits record is left alone and still answers 0.
int setNameLimits(RestoreSpec* spec, Sess* sess) {
  if (spec == nullptr || spec->nameLimits == nullptr) return 0;
  const bool longNames = serverHas(sess, kFuncLongNames);
  spec->nameLimits->maxHl = longNames ? 512 : 256;
  const bool longPaths = longNames && serverHas(sess, kFuncLongPaths) && sess != nullptr &&
                         funcMapTest(sess->clientFuncMap, kClientFuncLongPaths) != 0 &&
                         spec->func != RS_FUNC_RETRIEVE && spec->func != RS_FUNC_ARCHIVE_DELETE &&
                         !TF_DISABLELONGNAME.set;
  spec->nameLimits->maxPath = longPaths ? 8192 : 1024;
  return 0;
}

// ---- Monitor --------------------------------------------------------------------

unsigned rsMonitorThread(void* p) {
  auto* args = static_cast<RestThreadArgs*>(p);
  auto* m = new (std::nothrow) DccRestoreMonitor(args);
  // Read before args is freed. The monitor's constructor has already copied the fields it needs,
  // so nothing looks at args afterwards.
  thrdMgr* mgr = args->threadMgr;
  MEM_FREE(args);
  if (m == nullptr) return RC_NO_MEMORY;
  const int rc = m->run();
  // The object ends with the thread: its destructor sets the done flag.
  if (mgr != nullptr && mgr->setCleanup != nullptr && mgr->setCleanup(mgr, [](void* o) {
        TRACE(TR_RESTORE, "Entering --> DccRestoreMonitor::CleanupThread\n");
        delete static_cast<DccRestoreMonitor*>(o);
      }, m) != nullptr) {
    return static_cast<unsigned>(rc);
  }
  // Reached when there is no thread manager, it has no setCleanup, or the registration answered
  // null. Deleting the monitor here makes sure the done flag is still raised.
  delete m;
  return static_cast<unsigned>(rc);
}

DccRestoreMonitor::DccRestoreMonitor(const RestThreadArgs* a)
    : controller_(a->controller),
      isRestCFinishedP_(a->doneFlagP),
      monQueue_(a->monQueue),
      conQueue_(a->conQueue),
      maxSessions_(a->maxSessions) {}

DccRestoreMonitor::~DccRestoreMonitor() {
  TRACE(TR_RESTORE, "Setting isRestCFinishedP to true\n");
  if (isRestCFinishedP_ != nullptr) ccSetDoneFlag(isRestCFinishedP_, 1);
}

int DccRestoreMonitor::run() {
  // Started too early, Monitor could find no consumer counted and both queues empty, and end at
  // once. A stop also ends the wait, for an operation whose consumer never came up.
  while (!controller_->stateFlag(RS_FLAG_CONSUMER_STARTED) && !controller_->stateFlag(RS_FLAG_STOPPED)) {
    host::sleepMs(kPollMs);
  }
  controller_->stateFlag(RS_FLAG_SET_MONITOR_STARTED);
  return Monitor();
}

int DccRestoreMonitor::Monitor() {
  int passes = 0;
  for (;;) {
    host::sleepMs(kPollMs);
    int err = 0;
    const int queued = handleQueue(passes, &err);
    // An error becomes the operation's result and signals the stop, but does not end this loop:
    // the monitor leaves only through the check for no remaining consumers below.
    if (err != 0) {
      controller_->setControllerRc(err);
      controller_->signalStop();
    }
    // After queuing work, the pass skips the token and exit checks, since consumers have something
    // new to pick up. The pass count restarts because sessionDelay measures from the last queued
    // entry.
    if (queued) {
      passes = 0;
      continue;
    }
    if (controller_->stateFlag(RS_FLAG_ALL_QUEUED)) {
      controller_->lockCounts();
      const int idle = controller_->idleConsumers();
      controller_->unlockCounts();
      // One token per idle consumer that none queued yet covers: the
      // passes may come faster than consumers take their tokens.
      const int due = idle - controller_->deathTokensQueued();
      // With 3 idle consumers and 1 token not yet taken, due is 2. When tokens outnumber idle
      // consumers due is negative and the loop does nothing.
      for (int i = 0; i < due; ++i) controller_->queueDeathToken(RS_DEATH_TOKEN);
    }
    controller_->lockCounts();
    const int running = controller_->numConsumers();
    controller_->unlockCounts();
    if (running == 0) {
      if (fifoQcount(conQueue_) == 0 && fifoQcount(monQueue_) == 0) {
        TRACE(TR_RESTORE, "DccRestoreMonitor::Monitor: breaking out of monitor because no consumers left.\n");
        return 0;
      }
      TRACE(TR_RESTORE, "DccRestoreMonitor::Monitor: processing an entry on queue after all consumers are gone;\n");
      // Entries remain but nobody is left to take them. A new consumer is started and the queues
      // are looked at again on the next pass, instead of ending with work still queued.
      controller_->startConsumer(2);
    }
    ++passes;
  }
}

// The passes already made cost about a second each, so only the rest of the delay is slept: a flag
// value of 5 after 2 passes sleeps 3,000 ms, and after 5 or more passes nothing. With the flag
// unset it returns at once.
void DccRestoreMonitor::sessionDelay(int passes) {
  const int delay = TF_RESTORESESSDELAY.set ? TF_RESTORESESSDELAY.value : 0;
  if (delay <= passes) return;
  TRACE(TR_RESTORE, "HandleQueue: Delaying %d secs before queuing entry for request of an additional session\n",
        delay - passes);
  host::sleepMs(static_cast<uint64_t>(delay - passes) * 1000);
}

// Turns a monitor report into a consumer entry. bDone 1 lets the consumer process it without
// waiting for another entry, and SSpec 1 makes it work on a copy, because several sessions may be
// given the same spec. bEndRequest is passed through: 1 asks for the closing notice, 0 for one
// more session on the restore. The entry belongs to the queue only once the insert succeeded;
// otherwise it is freed here.
int DccRestoreMonitor::queueEndRequest(const MonQueueEntry* from) {
  auto* e = static_cast<ConQueueEntry*>(MEM_CALLOC(1, sizeof(ConQueueEntry)));
  if (e == nullptr) return RC_NO_MEMORY;
  e->rlType = from->spec != nullptr ? getRestListType(from->spec->func) : 0;
  // The sender's restore object may be gone by now: its mode is the
  // controller's.
  e->rpType = controller_->rpType();
  e->spec = from->spec;
  e->bDone = 1;
  e->SSpec = 1;
  e->bEndRequest = from->bEndRequest;
  e->finishRc = finishRc_;
  TRACE(TR_RESTORE, from->bEndRequest ? "HandleQueue: Adding EndRequest (%p) into ConQueue:\n"
                                      : "HandleQueue: Adding RestObjInfo Spec (%p) into ConQueue:\n",
        static_cast<void*>(e));
  TRACE(TR_RESTORE, "HandleQueue: finishRc   = %d\n", finishRc_);
  const int rc = fifoQinsert(conQueue_, e);
  if (rc != RC_OK) {
    MEM_FREE(e);
    return rc;
  }
  fifoQsignalConsumers(conQueue_);
  return RC_OK;
}

// Handles at most one report per call and answers 1 when it put an entry on the consumer queue. An
// empty queue and a failed read both answer 0; only err tells them apart. The report is freed at
// the end, whichever branch it took.
int DccRestoreMonitor::handleQueue(int passes, int* err) {
  *err = 0;
  if (fifoQcount(monQueue_) == 0) return 0;
  void* raw = nullptr;
  if (int rc = fifoQgetNext(monQueue_, &raw)) {
    *err = rc;
    return 0;
  }
  auto* m = static_cast<MonQueueEntry*>(raw);
  if (m == nullptr) return 0;
  controller_->lockCounts();
  const int running = controller_->numConsumers();
  controller_->unlockCounts();
  // Paths are added up across reports, including reports that are then not acted on, and are taken
  // off one at a time as sessions are started for them.
  lanPaths_ += m->lanPath;
  lanFreePaths_ += m->lanFreePath;
  int queued = 0;
  if (m->bEndRequest) {
    // An end report takes one session off the count. The closing request is queued only when the
    // count falls below 1 and a no-query request has been seen, so that one session ending does
    // not close a restore others still carry. With a count of 2, the first end leaves 1 and queues
    // nothing; the second leaves 0 and queues the closing request.
    --numOfRequests_;
    if (m->spec != nullptr && m->spec->noQuery) bNeedRequest_ = 1;
    // The first code above 0 is kept. Until then each end report replaces the value, so a 0 or a
    // negative code gives way to a later one. A negative code also makes the next path report
    // count as a first one again.
    if (finishRc_ < 1) {
      finishRc_ = m->retCode;
      if (m->retCode < 0) bFirstInfo_ = 1;
    }
    if (bNeedRequest_ == 1 && numOfRequests_ < 1) {
      TRACE(TR_RESTORE, "HandleQueue: Queuing an EndRequest\n");
      if (running == 0) controller_->startConsumer(2);
      if (queueEndRequest(m) == 0) queued = 1;
    } else {
      TRACE(TR_RESTORE, "HandleQueue: NOT adding this EndRequest into ConQueue:\n");
      TRACE(TR_RESTORE, "  bNeedRequest %d numOfRequests %d retCode %d finishRc %d\n", bNeedRequest_,
            numOfRequests_, m->retCode, finishRc_);
    }
  } else if ((running < 0 || numOfRequests_ >= maxSessions_) && bFirstInfo_ == 0) {
    // The sessions are at their limit, so no entry is made from this report, though its paths stay
    // in the totals for a later one. A first report is not held back by the limit.
    TRACE(TR_RESTORE, "HandleQueue: NOT adding RestObjInfo Spec into ConQueue:\n");
  } else {
    // The first report of a LAN-free session is a session of its own; the
    // first of any other names the session it came on, not a further one,
    // but the further paths it tells (a server may send only that one
    // report) are started like those of any later report.
    const bool first = bFirstInfo_ == 1;
    bFirstInfo_ = 0;
    if (first && m->bLanFree) {
      // Limit and count rise together, so this session does not use up a place meant for further
      // paths: a limit of 4 with a count of 1 becomes 5 and 2, and three places are still free.
      sessionDelay(passes);
      controller_->startConsumer(2);
      if (queueEndRequest(m) == 0) queued = 1;
      ++numOfRequests_;
      ++maxSessions_;
    } else {
      if (first)
        TRACE(TR_RESTORE,
              "DccRestoreMonitor::HandleQueue: the first RestObjectInfo names this session; %d further paths\n",
              lanPaths_ + lanFreePaths_);
      // With a limit of 3, a count of 1 and 4 paths, two sessions are started and two paths stay
      // in the totals. passes is cleared after each, so every further session waits the full
      // delay. LAN-free paths are used up before LAN paths.
      while ((lanPaths_ + lanFreePaths_) > 0 && numOfRequests_ < maxSessions_) {
        sessionDelay(passes);
        controller_->startConsumer(2);
        if (queueEndRequest(m) != 0) break;
        queued = 1;
        ++numOfRequests_;
        passes = 0;
        if (lanFreePaths_ > 0) {
          --lanFreePaths_;
        } else {
          --lanPaths_;
        }
      }
    }
  }
  MEM_FREE(m);
  return queued;
}

// ---- Consumer ---------------------------------------------------------------------

unsigned rsConsumerThread(void* p) {
  auto* args = static_cast<RestThreadArgs*>(p);
  auto* c = new (std::nothrow) DccRestoreConsumer(args);
  if (c == nullptr) {
    // Counted at its start (startThread): no longer running.
    args->controller->lockCounts();
    args->controller->adjustConsumerCount(0, -1);
    args->controller->unlockCounts();
    MEM_FREE(args);
    return RC_NO_MEMORY;
  }
  MEM_FREE(args);
  const int rc = c->run();
  TRACE(TR_RESTORE, "Entering --> DccRestoreConsumer::Cleanup\n");
  delete c;
  return static_cast<unsigned>(rc);
}

DccRestoreConsumer::DccRestoreConsumer(const RestThreadArgs* a)
    : controller_(a->controller),
      parentSess_(a->parentSess),
      startSess_(a->sess),
      conQueue_(a->conQueue),
      jnlHandle_(a->jnlHandle) {
  // Counted as running by the controller when it started the thread.
  controller_->stateFlag(RS_FLAG_SET_CONSUMER_STARTED);
}

// The restore object was built on the tasklet and the session, so it is freed before both. The
// session is released only when bCleanSession_ is set; a virtual server session belongs to the
// operation and is left alone.
DccRestoreConsumer::~DccRestoreConsumer() {
  rsFreeRestObj(restObj_);
  delete lists_;
  if (tasklet_ != nullptr && controller_->taskStatus() != nullptr)
    controller_->taskStatus()->ccDeleteTasklet(static_cast<DccTaskletStatus*>(tasklet_));
  if (bCleanSession_ && sessP_ != nullptr) sessRelease(&sessP_);
  TRACE(TR_RESTORE, "====> Restore Consumer Thread (%p) destroyed\n", static_cast<void*>(this));
  // The last touch of the controller: once no consumer is counted the
  // monitor may end the operation.
  controller_->lockCounts();
  controller_->adjustConsumerCount(0, -1);
  controller_->unlockCounts();
}

// Without its lists the consumer cannot hold a request, so a failure here becomes the operation's
// result and signals the stop to the other threads.
int DccRestoreConsumer::run() {
  lists_ = new (std::nothrow) RestRequestLists();
  if (lists_ == nullptr || lists_->create() != 0) {
    controller_->setControllerRc(RC_NO_MEMORY);
    controller_->signalStop();
    return RC_NO_MEMORY;
  }
  TRACE(TR_RESTORE, "Run: Consumer (%p) started: going to listen to queue.\n", static_cast<void*>(this));
  return handleQueue();
}

// Tries the sessions in order: the virtual server's, the one given at the start, then a new child
// session. If the new one cannot be had, a consumer that is not alone ends quietly, while the last
// one shares the parent's session so that the queue keeps a reader. The tasklet is added last
// because it needs the chosen session.
int DccRestoreConsumer::setupSession(int* quietRc) {
  if (controller_->virtualServerSession() != nullptr) {
    sessP_ = controller_->virtualServerSession();
    bCleanSession_ = 0;
    TRACE(TR_RESTORE, "SetupSession: Session is VirtServ Session. Setup complete.\n");
  } else if (startSess_ != nullptr) {
    if (sessRequestToShare(startSess_) != 0) return RC_SESS_NOT_SHARED;
    sessP_ = startSess_;
    bCleanSession_ = 1;
  } else {
    Sess* s = parentSess_ != nullptr ? new_Session(parentSess_->options, 1) : nullptr;
    int rc = s == nullptr ? RC_NO_MEMORY : 0;
    if (s != nullptr) {
      if (controller_->signOnInfo() != nullptr) sessSetSignOnInfo(s, controller_->signOnInfo());
      sessSetUint32(s, sessAttrId::childSession, 1);
      rc = checkSession(s, 0);
    }
    if (rc != RC_OK) {
      if (s != nullptr) sessRelease(&s);
      controller_->lockCounts();
      const int running = controller_->numConsumers();
      controller_->unlockCounts();
      // This thread is itself in the count, so 2 means one other consumer. The real code goes back
      // through quietRc as the thread's own result and is not entered in the controller, because
      // the operation can go on without this thread.
      if (running > 1) {
        TRACE(TR_RESTORE, "SetupSession: Other consumer(s) living - this thread is exiting.\n");
        *quietRc = rc;
        return kQuietEnd;
      }
      if (parentSess_ == nullptr || sessRequestToShare(parentSess_) != 0) return RC_SESS_NOT_SHARED;
      s = parentSess_;
    }
    sessP_ = s;
    bCleanSession_ = 1;
  }
  DccTaskStatus* ts = controller_->taskStatus();
  tasklet_ = ts != nullptr ? ts->ccAddTasklet(sessP_, 0) : nullptr;
  return tasklet_ == nullptr ? RC_NO_MEMORY : 0;
}

int DccRestoreConsumer::setupRestObj() {
  restObj_ = rsNewRestObj(sessP_, rpType_, controller_->statusCallback(), tasklet_);
  if (restObj_ == nullptr) return RC_NO_MEMORY;
  rsAttachToController(restObj_, controller_);
  return RC_OK;
}

// Takes entries until a death token, a failure or a quiet end. added counts the requests prepared
// over the thread's whole life and is not reset after processing. first holds the session set-up
// back until a real entry arrives, so a consumer that receives only a token opens no session.
int DccRestoreConsumer::handleQueue() {
  int added = 0;
  bool first = true;
  for (;;) {
    // Idle means waiting in the call below. The count is raised before it and lowered after it
    // whatever it returned, because the monitor sizes its death tokens by this number.
    controller_->lockCounts();
    controller_->adjustConsumerCount(1, 1);
    controller_->unlockCounts();
    void* raw = nullptr;
    int rc = fifoQgetNextWait(conQueue_, &raw);
    controller_->lockCounts();
    controller_->adjustConsumerCount(1, -1);
    controller_->unlockCounts();
    if (rc != RC_OK) {
      controller_->setControllerRc(rc);
      controller_->signalStop();
      return rc;
    }
    // The token is a marker, not an entry, and must be neither read nor freed. The idle count has
    // already dropped when the token is taken off; in between, the monitor sees for example 0 idle
    // and 1 token, so due is -1 and no extra token is queued.
    if (raw == RS_DEATH_TOKEN) {
      controller_->deathTokenTaken();
      TRACE(TR_RESTORE, "HandleQueue: Consumer (%p) recvd DEATHTOKEN - thrd signaled to shutdown.\n",
            static_cast<void*>(this));
      return RC_OK;
    }
    auto* q = static_cast<ConQueueEntry*>(raw);
    RestoreSpec* request = nullptr;
    bool toAdd = false;
    if (q->spec != nullptr) {
      if (q->SSpec == 1) {
        specCopy_ = new_RestoreSpec(q->spec->pool);
        if (specCopy_ == nullptr || copySpecForSession(specCopy_, q->spec) != 0) {
          handleEndRequest(q->spec, RC_NO_MEMORY, q->bEndRequest);
          controller_->setControllerRc(RC_NO_MEMORY);
          controller_->signalStop();
          MEM_FREE(q);
          return RC_NO_MEMORY;
        }
        specCopy_->subRequest = 1;
        specCopy_->processLAN = 0;
        request = specCopy_;
      } else {
        request = q->spec;
      }
      rpType_ = q->rpType;
      rlType_ = q->rlType;
      toAdd = true;
    } else {
      // An entry without a spec closes the requests queued before it. It acts on the newest
      // request of the kind this consumer last handled; if there is none, request stays null and
      // nothing is processed.
      const int n = lists_->count(rlType_);
      request = n > 0 ? lists_->get(n - 1, rlType_) : nullptr;
    }
    rc = RC_OK;
    if (first) {
      int quietRc = RC_OK;
      rc = setupSession(&quietRc);
      if (rc == kQuietEnd) {
        // Another consumer takes the entry this one cannot work on.
        fifoQpush(conQueue_, q, 1);
        return quietRc;
      }
      if (rc == RC_OK) rc = setupRestObj();
      if (rc == RC_SESS_NOT_SHARED) rc = RC_NO_MEMORY;
      first = false;
    }
    // The limits depend on the session's function maps, so they can be set only after the session
    // exists.
    if (rc == RC_OK && request != nullptr) setNameLimits(request, sessP_);
    if (rc == RC_OK && toAdd) {
      request->jnlHandle = jnlHandle_;
      sessLock(sessP_, GETLOCK);
      rc = rpSetupRestSpec(restObj_, request);
      sessLock(sessP_, FREELOCK);
      if (rc == RC_OK) rc = lists_->add(request, rlType_);
      if (rc == RC_OK) {
        // Kind 8 enters the object by its low-level name without the query step; kinds 0, 3 and 4
        // fill the list from the server under the session lock. Other kinds go on with the set-up
        // alone.
        if (rlType_ == 8) {
          rc = rpAddToRestList(restObj_, request, request->srcSpec != nullptr ? request->srcSpec->ll : nullptr);
        } else if (rlType_ == 0 || rlType_ == 3 || rlType_ == 4) {
          sessLock(sessP_, GETLOCK);
          rc = rpPreRestoreProcessing(restObj_, request);
          sessLock(sessP_, FREELOCK);
        }
      }
      if (rc == RC_OK) ++added;
    }
    if (rc != RC_OK) {
      handleEndRequest(request, RC_NO_MEMORY, q->bEndRequest);
      controller_->setControllerRc(rc);
      controller_->signalStop();
      TRACE(TR_RESTORE, "HandleQueue: Leaving Consumer with rc: %d\n", rc);
      MEM_FREE(q);
      return rc;
    }
    // Processing waits for bDone, so that requests queued earlier are already prepared and can be
    // handled together. The check of added keeps a consumer that has prepared nothing from running
    // an operation.
    if (q->bDone == 1 && request != nullptr && added > 0) {
      uint8_t one = 1;
      // The exchange succeeds only from 1, so when several consumers get here at once a single one
      // moves the state to 2, and any other value is left as it is.
      controller_->snapRestoreState().compare_exchange_strong(one, 2);
      sessLock(sessP_, GETLOCK);
      rc = processRequest(request, q->bEndRequest, q->finishRc, added);
      sessLock(sessP_, FREELOCK);
      // For a no-query restore this code counts as success. Left as it is, it would go into the
      // end report and the controller's result, and would end this consumer.
      if (rc == RC_ABORT_NO_DATA && request->noQuery) {
        TRACE(TR_RESTORE, "HandleQueue: changing rc from %d to RC_OK\n", rc);
        rc = RC_OK;
      }
      handleEndRequest(request, rc, q->bEndRequest);
    }
    MEM_FREE(q);
    if (rc != RC_OK) {
      controller_->setControllerRc(rc);
      controller_->signalStop();
      TRACE(TR_RESTORE, "HandleQueue: Leaving Consumer with rc: %d\n", rc);
      return rc;
    }
  }
}

// Turns the callback's answer into a return code: go on and 0 both become 0, and anything else is
// passed back, which keeps the caller from starting the delete.
int DccRestoreConsumer::confirm(int msgType) {
  const int a = rsNotify(restObj_, msgType, 0);
  return a == RS_ANSWER_GO_ON || a == 0 ? 0 : a;
}

// Runs with the session lock held by handleQueue. Archive delete, retention event and backup
// delete need a filled restore list and answer RC_NOT_FOUND when it is empty, before any
// confirmation is asked for.
int DccRestoreConsumer::processRequest(RestoreSpec* request, int bEndRequest, int finishRc, int count) {
  auto* message = static_cast<qsChar*>(MEM_CALLOC(kMessageChars, sizeof(qsChar)));
  if (message == nullptr) return RC_NO_MEMORY;
  int rc = RC_OK;
  const uint32_t func = request->func;
  switch (func) {
    case 0: case 1: case 5: case 7: case 17:
      rc = restoreOrRetrieve(request, bEndRequest, finishRc, count);
      break;
    case 2:
      if (rpRestListCount(restObj_) > 0) {
        rc = request->confirm ? confirm(RS_MSG_ARCHIVE_DELETE_CONFIRM) : 0;
        if (rc == RC_OK) rc = rpArchiveDelete(restObj_, request);
      } else {
        rc = RC_NOT_FOUND;
      }
      break;
    case 3:
      rc = checkSession(sessP_, 0);
      if (rc == RC_OK) rc = rpImageRestore(restObj_, request);
      // The failure is entered in the controller's result, but rc goes back to 0, since a non-zero
      // code would end this consumer and signal the stop. The controller keeps the first code, so
      // a later success does not hide it.
      if (rc != RC_OK) {
        controller_->setControllerRc(rc);
        TRACE(TR_RESTORE,
              "Image restore failed for %p with rc %d. Resetting rc so any other requests can continue.\n",
              static_cast<void*>(request), rc);
      }
      rc = RC_OK;
      break;
    case 4:
      rc = rpObjSetNoQueryRestore(restObj_, lists_->list(rlType_), 0);
      controller_->setRebootStatus(restObj_->rebootStatus);
      controller_->setResultList(restObj_->resultList);
      break;
    case 8: rc = rpBackupExpire(restObj_, request); break;
    case 9: case 10: rc = rpNasRestore(restObj_, request); break;
    case 11: rc = rpGroupDelete(restObj_, request); break;
    case 12:
      rc = rpRestListCount(restObj_) > 0 ? rpRetentionEvent(restObj_, request) : RC_NOT_FOUND;
      break;
    case 13:
      if (rpRestListCount(restObj_) > 0) {
        rc = request->confirm ? confirm(RS_MSG_BACKUP_DELETE_CONFIRM) : 0;
        request->jnlHandle = jnlHandle_;
        if (rc == RC_OK) rc = rpBackupDelete(restObj_, request);
      } else {
        rc = RC_NOT_FOUND;
      }
      break;
    case 14:
      for (int i = 0; i < lists_->count(rlType_); ++i) rc = rpGroupwareRestore(restObj_, lists_->get(i, rlType_));
      break;
    case 15: {
      rc = request->confirm ? confirm(RS_MSG_IMAGE_DELETE_CONFIRM) : 0;
      if (rc != RC_OK) break;
      int sum = 0;
      for (int i = 0; i < lists_->count(rlType_); ++i) sum += rpImageDeleteList(restObj_, lists_->get(i, rlType_));
      if (sum != 0) {
        controller_->setControllerRc(sum);
        TRACE(TR_RESTORE, "Image restore failed for %p with rc %d.\n", static_cast<void*>(request), sum);
        rc = sum;
      } else {
        rc = rpBackupDelete(restObj_, request);
      }
      break;
    }
    case 16: rc = RC_OK; break;
    case 19:
      // The replace setting shared by the operation is loaded into this restore object first, so
      // that the step starts from the current choice.
      if (restObj_->globalData != nullptr && restObj_->statusInfo != nullptr)
        restObj_->statusInfo->replaceAnswer = restObj_->globalData->replaceFile.load();
      rc = rpTombstoneRestore(restObj_, request);
      break;
    case 20:
      if (restObj_->globalData != nullptr && restObj_->statusInfo != nullptr)
        restObj_->statusInfo->replaceAnswer = restObj_->globalData->replaceFile.load();
      rc = rpADRestore(restObj_, request);
      break;
    default:  // 6, 18 and every code above 20
      rc = RC_SYSTEM_ERROR;
      break;
  }
  MEM_FREE(message);
  return rc;
}

// Chooses between the no-query restore, the local snapshot restore and the restore list. A
// no-query request that carries bEndRequest transfers nothing: it checks the session, sends the
// closing notice with the code the monitor gathered, and returns before the reboot status and
// result list are handed over.
int DccRestoreConsumer::restoreOrRetrieve(RestoreSpec* request, int bEndRequest, int finishRc, int count) {
  int rc = RC_OK;
  if (request->noQuery) {
    if (bEndRequest == 1) {
      rc = checkSession(sessP_, 0);
      if (rc == RC_OK) {
        TRACE(TR_RESTORE, "Calling nqrNotifyEndofNoQryRestore from ProcessRequest.\n");
        rc = nqrNotifyEndOfNoQryRestore(restObj_, request, 1, finishRc);
      } else {
        TRACE(TR_RESTORE, "Not calling nqrNotifyEndofNoQryRestore from ProcessRequest because rc from CheckSession is %d\n", rc);
      }
      return rc;
    }
    if (request->backupSet != nullptr && request->backupSetToken != 0) {
      rc = rpObjSetNoQueryRestore(restObj_, lists_->list(rlType_), 1);
    } else {
      rc = nqrNoQryRestore(restObj_, request);
    }
  } else if (request->snapKind == 1) {
    int restored = 0;
    rc = rpProcessLocalSnapRequests(restObj_, lists_->list(rlType_), &restored);
    (void)rsNotify(restObj_, RS_MSG_FINISHED, rc);
    TRACE(TR_RESTORE, " Restore Processing finished.\n");
  } else if (request->objectsFound || count > 1) {
    // objectsFound speaks for this request alone, while the restore list also holds what earlier
    // requests added. If the first of two requests matched files and the second none, count is 2
    // and the list is still processed.
    rc = rpProcessRestList(restObj_, request);
  } else {
    rc = RC_NOT_FOUND;
  }
  // The system-object post-restore steps belong to the system-state layer,
  // not built here.
  if (controller_->getRebootStatus() != RC_REPLACE_AT_REBOOT) controller_->setRebootStatus(restObj_->rebootStatus);
  controller_->setResultList(restObj_->resultList);
  return rc;
}

// Reports to the monitor only for a no-query restore that is not a backup set with a token. An
// entry that was itself the closing request is not reported: the monitor would take it for another
// end and queue a further closing request, and the two would go on answering each other.
void DccRestoreConsumer::handleEndRequest(RestoreSpec* request, int rc, int bEndRequest) {
  if (request == nullptr || restObj_ == nullptr || bEndRequest == 1) {
    TRACE(TR_RESTORE, "HandleEndRequest: Not sending end signal.\n");
    return;
  }
  const int kind = getRestListType(request->func);
  if (kind == 1 || kind == 2 || kind == 3 || kind == 5 || kind == 8) {
    TRACE(TR_RESTORE, "HandleEndRequest: Operation (%d) does not require it.\n", static_cast<int>(request->func));
    return;
  }
  if (request->noQuery) {
    if (request->backupSet != nullptr && request->backupSetToken != 0) {
      TRACE(TR_RESTORE, "HandleEndRequest: noQryRestore for backupsets.\n");
      return;
    }
    signalEndRequest(request, rc);
  } else if (request->func == RS_FUNC_BACKUP_EXPIRE || request->func == RS_FUNC_GROUP_DELETE) {
    rsFreeSpecExtras(request);
  }
}

// Tells the monitor that this session's part has ended, and with what code. The report carries the
// request's pointer, which the monitor copies into the closing entry, so the request must outlive
// this call. After a successful insert the monitor frees the report; after a failed one it is
// freed here.
int DccRestoreConsumer::signalEndRequest(RestoreSpec* request, int rc) {
  if (restObj_->restMonQueueP == nullptr) {
    TRACE(TR_RESTORE, "SignalEndRequest: Restore Error: rObjP->restMonQueueP == NULL.\n");
    return RC_NO_MEMORY;
  }
  auto* m = static_cast<MonQueueEntry*>(MEM_CALLOC(1, sizeof(MonQueueEntry)));
  if (m == nullptr) return RC_NO_MEMORY;
  m->spec = request;
  m->restObj = restObj_;
  m->retCode = rc;
  m->bEndRequest = 1;
  m->bLanFree = sessP_ != nullptr && sessGetUint8(sessP_, sessAttrId::sessMode) == 1 ? 1 : 0;
  const int r = fifoQinsert(restObj_->restMonQueueP, m);
  if (r != 0) {
    MEM_FREE(m);
    return r;
  }
  TRACE(TR_RESTORE, "SignalEndRequest: Consumer (%p) added EndRequest to MonQueue\n", static_cast<void*>(this));
  psPumpGuiMessages(1);
  return RC_OK;
}
