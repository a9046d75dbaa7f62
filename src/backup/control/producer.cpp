/*
 * Runs a producer thread: it joins the operation's counts, gets a session, a tasklet, a request
 * context and a transaction queue, then takes requests from the shared request queue until a death
 * token or a failure. Each request goes through the dispatch function with the context, whose
 * transaction list is tied to the producer's queue; a producer that registers a new queue also
 * starts a consumer for it. The setup order matters, because the context's callback reports to the
 * tasklet and the list needs the queue before the first request. The destructor undoes whatever
 * part of the setup was reached, guided by the pointers and the counted flags, so early returns
 * need no clean-up of their own.
 */
#include "backup/control/producer.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "backup/control/backup_controller.h"
#include "backup/control/backup_services.h"
#include "backup/control/backup_spec.h"
#include "backup/txn/txn_list.h"
#include "backup/walk/remote_request.h"
#include "common/string/str_alloc.h"
#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/clock.h"
#include "operation/progress/task_status.h"
#include "operation/progress/tasklet_status.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/core/sess.h"
#include "session/signon/sc_check.h"

namespace {

void* const kDeathToken = FIFO_DEATH_TOKEN;

// A producer's queue holds this many lists before its put waits.
constexpr int32_t kTxnQueueLists = 4;
// The pause of a request held back until all requests are in.
constexpr uint32_t kPreProcessPauseMs = 1000;

// Operation kinds whose producers always get a line of their own.
constexpr int32_t kOpDatabaseBackup = 39;
constexpr int32_t kOpDatabaseRestore = 40;
constexpr int32_t kOpVssBackup = 42;

// Keeps only the low 32 bits of a 64-bit pointer, enough to match trace lines printed with %x but
// not to identify an object.
unsigned hexOf(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Null means baRequestHandler. It is atomic because producer threads load it for each request
// while another thread may store it.
std::atomic<baDispatchFn> gDispatch{nullptr};

}  // namespace

void baSetRequestDispatch(baDispatchFn dispatch) { gDispatch.store(dispatch); }

// Returns null when either the record or its list cannot be had, with nothing left allocated. The
// record starts zeroed, so fields not set here, such as fnPattern, are null when baFreeRequestCtx
// looks at them.
baRequestCtx* baCreateRequestCtx(Sess* sess, baStatusFn callback, void* callbackData,
                                 void* jnlHandle, void* jnlConn) {
  auto* ctx = static_cast<baRequestCtx*>(MEM_CALLOC(1, sizeof(baRequestCtx)));
  if (ctx == nullptr) return nullptr;
  ctx->sess = sess;
  ctx->callback = callback;
  ctx->callbackData = callbackData;
  ctx->jnlHandle = jnlHandle;
  ctx->jnlConn = jnlConn;
  ctx->list = tlCreate(sess, callback, 0, callbackData);
  if (ctx->list == nullptr) {
    MEM_FREE(ctx);
    return nullptr;
  }
  // The session's own options win over the global ones. Without either, the byte limit handed to
  // the list is 0, as is the item limit without a session.
  const optStruct* o = sess != nullptr && sess->options != nullptr ? sess->options : optGetGlobalOptions();
  const uint32_t byteLimit = o != nullptr ? o->v.txnbytelimit : 0;
  const uint16_t itemLimit = sess != nullptr ? sessGetUint16(sess, sessAttrId::txnGroupLimit) : 0;
  tlSetLimits(ctx->list, byteLimit, itemLimit);
  return ctx;
}

// Accepts null, so the destructor can call it for a producer that failed before its context
// existed.
void baFreeRequestCtx(baRequestCtx* ctx) {
  if (ctx == nullptr) return;
  if (ctx->fnPattern != nullptr) StrFree(ctx->fnPattern);
  baFreeRemoteSession(ctx);
  tlDestroy(ctx->list);
  MEM_FREE(ctx);
}

// 1 gives the producer's tasklet a line of its own. An active THREAD trace forces that for all
// kinds; otherwise only kinds 39, 40 and 42 get it.
int32_t DccTxnProducer::IsDisplayable(int32_t operationKind) {
  if (TR_THREAD) {
    TRACE(TR_THREAD, "DccTxnProducer::IsDisplayable set to bTrue because THREAD trace is running.\n");
    return 1;
  }
  if (operationKind == kOpVssBackup) {
    TRACE(TR_GENERAL, "DccTxnProducer::IsDisplayable set to bTrue because this is a vss backup.\n");
    return 1;
  }
  if (operationKind == kOpDatabaseBackup || operationKind == kOpDatabaseRestore) return 1;
  TRACE(TR_GENERAL, "DccTxnProducer::IsDisplayable set to bFalse.\n");
  return 0;
}

// Returns RC_OK after a death token, else the failure. Setup failures also stop the operation,
// except when a later producer cannot open its own session: the others carry on without it.
int DccTxnProducer::Run(baThreadArgs* a) {
  controller_ = a->controller;
  baSpecQ_ = a->baSpecQ;
  zero_ = a->zero;
  jnlHandle_ = a->jnlHandle;
  snapObj_ = a->snapObjP;
  TRACE(TR_ENTER, "Entering --> DccTxnProducer::Run\n");
  // n is the producer count with this one included, so n > 1 below means that another producer is
  // already there. counted_ tells the destructor to take the count back.
  const int n = controller_->bacChangeReturnNum(BAC_NUM_PRODUCERS, 1, nullptr);
  counted_ = true;
  controller_->bacFlag(BAC_FLAG_SET_PRODUCER_STARTED);

  // The session: one of its own while the operation allows it; the first
  // producer falls back to the main session.
  if (a->session == nullptr) {
    Sess* own = new_Session(optGetGlobalOptions(), 1);
    int rc = own != nullptr ? RC_OK : RC_NO_MEMORY;
    if (own != nullptr) {
      if (a->signOnInfo != nullptr) sessSetSignOnInfo(own, a->signOnInfo);
      // Sign-on data and the child mark are set before checkSession, which works on the session as
      // prepared here.
      sessSetUint32(own, sessAttrId::childSession, 1);
      rc = checkSession(own, 0);
    }
    if (rc != RC_OK) {
      if (own != nullptr) sessRelease(&own);
      if (n > 1) return rc;
      if (a->mainSession == nullptr || sessRequestToShare(a->mainSession) != 0) {
        controller_->bacStop();
        return RC_SESS_NOT_SHARED;
      }
      sess_ = a->mainSession;
      const int count = controller_->bacChangeReturnNum(BAC_NUM_PROD_SESS_COUNT, 0, nullptr);
      // The call adds a difference, so the value just read is subtracted: a count of 3 is changed
      // by -3 and ends at 0.
      if (count > 0) controller_->bacChangeReturnNum(BAC_NUM_PROD_SESS_COUNT, -count, nullptr);
    } else {
      sess_ = own;
      controller_->bacChangeReturnNum(BAC_NUM_PROD_SESS_IN_USE, 1, nullptr);
    }
  } else {
    if (sessRequestToShare(a->session) != 0) {
      controller_->bacStop();
      return RC_SESS_NOT_SHARED;
    }
    sess_ = a->session;
  }

  if (jnlHandle_ != nullptr) jnlConn_ = baSvc().journalInitInbound(jnlHandle_);

  DccTaskStatus* ts = controller_->taskStatus();
  // The tasklet comes before the context because it is handed over as the callback's data.
  tasklet_ = ts != nullptr ? ts->ccAddTasklet(sess_, IsDisplayable(controller_->operationKind())) : nullptr;
  if (tasklet_ == nullptr) {
    controller_->bacStop();
    return RC_NO_MEMORY;
  }
  ctx_ = baCreateRequestCtx(sess_, DccTaskletStatus::ccBackStatusCallbackInterface, tasklet_, jnlHandle_,
                            jnlConn_);
  if (ctx_ == nullptr) {
    controller_->bacStop();
    return RC_NO_MEMORY;
  }
  // The list's requests read through the operation's snapshot object.
  tlSetSnapshotList(ctx_->list, snapObj_);

  // A queue of its own while the table has room, else another producer's.
  bool needConsumer = false;
  fifoQueue* q = fifoQCreate();
  if (q != nullptr) {
    // fifoQchangeLimit adds to the limit instead of setting it: with a current limit of 10 the
    // change is 4 - 10 = -6, which leaves 4.
    fifoQchangeLimit(q, kTxnQueueLists - static_cast<int32_t>(fifoQgetLimit(q)));
    if (controller_->bacTxnQueueOp(&q, BAC_TQ_REGISTER, 0, nullptr, nullptr) == 1) {
      needConsumer = true;
    } else {
      // A queue the table did not take still belongs to this producer, so it is destroyed before q
      // is reused for another producer's queue.
      fifoQDestroy(q);
      q = nullptr;
    }
  }
  if (!needConsumer) {
    if (controller_->bacTxnQueueOp(&q, BAC_TQ_FIND_OTHER, 0, nullptr, nullptr) < 1 || q == nullptr) {
      controller_->bacStop();
      return RC_SESS_NOT_SHARED;
    }
    TRACE(TR_GENERAL, "Sharing txnQ %p\n", static_cast<void*>(q));
  }
  txnQ_ = q;
  // Counted as a producer of the queue before any list is put in. While the count is above 0 the
  // monitor does not end the queue's consumers for want of producers.
  controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_PRODUCERS, 1, nullptr, nullptr);
  queueCounted_ = true;
  controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_PRODUCER_SLOT, 1, this, nullptr);
  tlSetTxnQueue(ctx_->list, txnQ_);
  tlSetTxnValue(ctx_->list, zero_);

  if (needConsumer) {
    // Raised before the thread starts and taken back if the start fails. While it is above 0 the
    // monitor does not signal this queue's consumers.
    controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_CONSUMER_IN_TRANSIT, 1, nullptr, nullptr);
    // The consumer gets its own session only if the operation allows several and the threshold
    // exceeds 1; with a threshold of 1 it shares this producer's session.
    const bool ownSession = (a->bacInitFlag & BAC_INIT_MULTI_SESSION) != 0 && sessGetSessionThreshold() > 1;
    if (controller_->bacStartThread(baConsumerThread, u"B/A Txn Consumer", ownSession ? nullptr : sess_,
                                    sess_, txnQ_, 0) != RC_OK)
      controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_CONSUMER_IN_TRANSIT, -1, nullptr, nullptr);
  }

  // Cleared only once the queue is set up and its consumer requested. The monitor's start-up wait
  // takes a cleared flag as a sign that no producer is still on its way.
  controller_->bacFlag(BAC_FLAG_CLEAR_PRODUCER_IN_TRANSIT);
  controller_->bacWakeMonitor();
  return HandleQueue();
}

// A request put back on baSpecQ goes ahead of any death token, so that
// no producer ends while it waits there.
void DccTxnProducer::requeue(void* request) { fifoQinsertB4DT(baSpecQ_, request); }

// Takes requests until a death token (RC_OK), a queue error or the first failed request. A request
// taken here is either put back on the queue or deleted before the next one is taken.
int DccTxnProducer::HandleQueue() {
  const qsChar* node = sessGetString(sess_, sessAttrId::fromNode);
  const qsChar* server = sessGetString(sess_, sessAttrId::serverName);
  TRACE(TR_ENTER, "Entering --> DccTxnProducer::HandleQueue, (txn queue %x).\n", hexOf(txnQ_));
  bool prioritySeen = false;
  int32_t requeued = 0;
  for (;;) {
    void* e = nullptr;
    int rc = fifoQgetNextWait(baSpecQ_, &e);
    if (rc != RC_OK) return rc;
    if (e == nullptr) continue;
    TRACE(TR_GENERAL, "Producer backup Spec entry is: %p\n", e);
    if (e == kDeathToken) return RC_OK;
    auto* spec = static_cast<backupSpec*>(e);

    if (controller_->bacFlag(BAC_FLAG_PREPROCESS) == 1 && controller_->bacFlag(BAC_FLAG_ALL_REQUESTS_IN) == 0) {
      TRACE(TR_GENERAL, "PreProcess enabled; requeuing (%p) until all requests are in.\n", e);
      rc = fifoQinsertB4DT(baSpecQ_, e);
      if (rc != RC_OK) {
        TRACE(TR_GENERAL, "PreProcess enabled; error %d requeuing (%p).\n", rc, e);
        // The queue did not take the request back, so this producer still owns it and must delete
        // it.
        baDeleteBackupSpec(spec);
        return rc;
      }
      host::sleepMs(uint64_t{kPreProcessPauseMs});
      continue;
    }
    // The first pass over the queue takes prioritised requests first.
    if (spec->priority != 0) {
      prioritySeen = true;
    } else if (!prioritySeen && requeued < fifoQcount(baSpecQ_)) {
      requeue(e);
      ++requeued;
      continue;
    }

    if (jnlConn_ != nullptr) {
      // Starts at a value other than 0, so the journal stays in use only if the contact succeeds
      // and itself sets the state to 0.
      int32_t state = 2;
      const int32_t full = (spec->requestType == BA_REQ_INCREMENTAL || spec->requestType == BA_REQ_INCR_BY_DATE) &&
                                   spec->isEntireFilespace != 0
                               ? 1
                               : 0;
      const int jrc = baSvc().journalContact(jnlHandle_, server, node, spec->fileSpecP, full, &state);
      if (jrc != RC_OK || state != 0) spec->useJournal = 0;
    } else {
      spec->useJournal = 0;
    }

    current_ = spec;
    const baDispatchFn dispatch = gDispatch.load();
    rc = dispatch != nullptr ? dispatch(ctx_, spec) : baRequestHandler(ctx_, spec);
    if (rc != RC_OK) {
      TRACE(TR_GENERAL, "Leaving Producer with rc: %d\n", rc);
      // A return of 1 means the controller kept the file spec for its failure report; the pointer
      // is cleared so that deleting the request does not touch it.
      if (controller_->bacSetFirstFailure(rc, spec->fileSpecP) == 1) spec->fileSpecP = nullptr;
      controller_->bacStop();
      if (spec->vssRequestorP != nullptr) {
        TRACE(TR_GENERAL, "baRequestHandler failed rc = %d\nDelete vssObj and post VssInProgressCondition",
              rc);
        baSvc().vssAbortBackup(spec->vssRequestorP);
      }
    }
    current_ = nullptr;
    baDeleteBackupSpec(spec);
    controller_->bacWakeMonitor();
    if (rc != RC_OK) return rc;
  }
}

// Changes the producer's queue and its list's queue together; otherwise lists would go to one
// queue while the destructor uncounts the producer from the other.
void DccTxnProducer::moveToQueue(fifoQueue* q) {
  txnQ_ = q;
  if (ctx_ != nullptr) tlSetTxnQueue(ctx_->list, q);
}

// Also runs after a partial setup, hence the test before each step. The session is released only
// after the list, the tasklet and the journal connection that were set up with it.
DccTxnProducer::~DccTxnProducer() {
  TRACE(TR_ENTER, "Entering --> DccTxnProducer::CleanupThread\n");
  // The list goes before the tasklet its callback reports to.
  baFreeRequestCtx(ctx_);
  ctx_ = nullptr;
  if (tasklet_ != nullptr && controller_->taskStatus() != nullptr)
    controller_->taskStatus()->ccDeleteTasklet(tasklet_);
  if (jnlConn_ != nullptr) baSvc().journalClosePipe(jnlHandle_, jnlConn_);
  if (sess_ != nullptr) sessRelease(&sess_);
  if (controller_ == nullptr) return;
  if (counted_) {
    // Raised before the producer count drops. In the other order the monitor could see no
    // producers and none cleaning up, and end the operation while this thread still uses the
    // controller.
    controller_->bacChangeReturnNum(BAC_NUM_PRODUCERS_CLEANING, 1, nullptr);
    controller_->bacChangeReturnNum(BAC_NUM_PRODUCERS, -1, nullptr);
  }
  if (queueCounted_) {
    // The last producer of a queue quiesces it: its consumers get their
    // death tokens.
    // Unregistered first: a move of the producer cannot come between.
    controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_PRODUCER_SLOT, 0, this, nullptr);
    controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_PRODUCERS, -1, nullptr, nullptr);
  }
  // The monitor is woken once this producer is wholly gone: one woken while
  // it still cleans up would wait a whole cycle before looking again.
  if (counted_) controller_->bacChangeReturnNum(BAC_NUM_PRODUCERS_CLEANING, -1, nullptr);
  controller_->bacWakeMonitor();
  TRACE(TR_GENERAL, "====> Producer Thread (%p) destroyed\n", static_cast<void*>(this));
}

// The thread's entry: owns the producer from creation to deletion and returns Run's result.
// Without memory it clears the in-transit flag, so that nobody waits for this producer, and stops
// the operation unless a stop was already requested.
unsigned baProducerThread(baThreadArgs* a) {
  DccBackupController* c = a->controller;
  auto* p = new (std::nothrow) DccTxnProducer();
  if (p == nullptr) {
    c->bacFlag(BAC_FLAG_CLEAR_PRODUCER_IN_TRANSIT);
    if (c->bacFlag(BAC_FLAG_STOP_REQUESTED) == 0) c->bacStop();
    return RC_NO_MEMORY;
  }
  TRACE(TR_GENERAL, "====> Producer Thread (%x) created\n", hexOf(p));
  const int rc = p->Run(a);
  // A producer that ended before its queue was set up is no longer in
  // transit either.
  c->bacFlag(BAC_FLAG_CLEAR_PRODUCER_IN_TRANSIT);
  // The clean-up runs here, before the controller learns that the thread
  // ended: it still uses the controller.
  delete p;
  return static_cast<unsigned>(rc);
}
