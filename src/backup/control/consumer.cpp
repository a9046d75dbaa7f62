/*
 * Runs the thread that takes transaction lists off a queue and sends them to the server.
 * baConsumerThread creates the consumer; Run counts it in the controller, obtains a session and a
 * send context, and then passes the result of HandleQueue to Finish. HandleQueue sends list after
 * list through the replaceable table gSend, and HandleRcPrivFlush decides from each result whether
 * the list is done, held for a later vote, given to another consumer or fatal to the operation.
 * Finish settles leftovers and may adopt a deferred queue, which starts HandleQueue again. The
 * destructor undoes whatever Run had registered, guided by flags, so Run may return at any step.
 */
#include "backup/control/consumer.h"

#include <cstdint>
#include <new>

#include "backup/control/backup_controller.h"
#include "backup/txn/send_data.h"
#include "backup/txn/txn_list.h"
#include "cache/subfile/subfile_cache.h"
#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/rc.h"
#include "operation/progress/task_status.h"
#include "operation/progress/tasklet_status.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/core/sess.h"
#include "session/signon/sc_check.h"

namespace {

void* const kDeathToken = FIFO_DEATH_TOKEN;

// DISKBUFFSIZE (KB) from which a consumer's session uses large buffers.
constexpr uint32_t kLargeBufferDiskKb = 32;
// The subfile object skips the cache's start-up clean-up for a consumer.
constexpr int32_t kSubfileConsumerFlags = 2;
// Server setting of subfile backup: the client decides.
constexpr uint8_t kSubfileClientDecides = 2;
// The final vote of a list whose vote the server holds back.
constexpr uint8_t kVoteHeld = 4;

unsigned hexOf(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Shared by all consumers of the process and read without a lock, so it has to be set before
// consumer threads run.
baTxnSendOps gSend = baBuiltTxnSendOps();

// Lists of these kinds go through sendOperation on their own; the others go through flush, where a
// list can be paired with the one held back before it.
bool isOperationKind(uint16_t kind) {
  return kind == TL_KIND_IMAGE || kind == TL_KIND_NAS || kind == TL_KIND_GROUPWARE ||
         kind == TL_KIND_MONITOR || kind == TL_KIND_DATABASE;
}

// The session's re-open steps as the backup status callback's codes; an
// answer of "cancel" stops the re-opening.
int reopenProgress(Sess*, int phase, void* word, const qsChar*) {
  static constexpr int kCodes[] = {BA_CB_REOPEN_1, BA_CB_REOPEN_2, BA_CB_REOPEN_3, BA_CB_REOPEN_4,
                                   BA_CB_REOPEN_5};
  // Phases count from 1 and the table from 0, so phase 3 reports BA_CB_REOPEN_3 from index 2. A
  // phase outside 1 to 5 is not reported and lets the re-opening go on.
  if (phase < 1 || phase > 5) return RC_GO_ON;
  const int answer = DccTaskletStatus::ccBackStatusCallbackInterface(kCodes[phase - 1], nullptr, word);
  return answer == RC_ABORT_BY_CLIENT ? RC_ABORT_BY_CLIENT : RC_GO_ON;
}

}  // namespace

const baTxnSendOps& baTxnSend() { return gSend; }

void baSetTxnSendOps(const baTxnSendOps* ops) {
  const baTxnSendOps& built = baBuiltTxnSendOps();
  if (ops == nullptr) {
    gSend = built;
    return;
  }
  // A null entry takes the built function, not the one in force, so a second partial table undoes
  // the replacements of the first.
  gSend.create = ops->create != nullptr ? ops->create : built.create;
  gSend.destroy = ops->destroy != nullptr ? ops->destroy : built.destroy;
  gSend.flush = ops->flush != nullptr ? ops->flush : built.flush;
  gSend.sendOperation = ops->sendOperation != nullptr ? ops->sendOperation : built.sendOperation;
  gSend.reportFailed = ops->reportFailed != nullptr ? ops->reportFailed : built.reportFailed;
  gSend.spaceFailed = ops->spaceFailed != nullptr ? ops->spaceFailed : built.spaceFailed;
  gSend.postProcess = ops->postProcess != nullptr ? ops->postProcess : built.postProcess;
}

// Reads a counter of the queue by applying a change of 0. The queue pointer is passed by value
// because bacTxnQueueOp can write another queue through its first argument, and txnQ_ must not
// change here.
int32_t DccTxnConsumer::queueValue(fifoQueue* q, int kind) {
  return controller_->bacTxnQueueOp(&q, kind, 0, nullptr, nullptr);
}

// Takes the session's lock: false (and *rc) when the consumer must end;
// true also when the producer held it (then *rc is RC_LOCK_BUSY and the
// caller looks at the queue again). Without a session (it proxies) there
// is nothing to lock.
bool DccTxnConsumer::lockSession(int* rc) {
  *rc = RC_OK;
  if (sess_ == nullptr) return true;
  *rc = sessLock(sess_, TRYLOCK);
  // Only a lock taken here is recorded. On RC_LOCK_BUSY the caller gets true while locked_ stays
  // false, so it must check *rc before using the session.
  if (*rc == RC_OK) locked_ = true;
  return *rc == RC_OK || *rc == RC_LOCK_BUSY;
}

// Does nothing when this consumer holds no lock, so exit paths and the destructor can call it
// without checking.
void DccTxnConsumer::unlockSession() {
  if (locked_ && sess_ != nullptr) sessLock(sess_, FREELOCK);
  locked_ = false;
}

void DccTxnConsumer::postProcess(txnSpec* list, int rc) { gSend.postProcess(ctx_, list, rc, controller_); }

void DccTxnConsumer::reportFailed(txnSpec* list) {
  gSend.reportFailed(ctx_, list);
  if (list->kind == TL_KIND_IMAGE) controller_->bacSetFirstFailure(RC_ABORT_NO_SPACE_LIST, nullptr);
}

// Settles one list by its result. RC_GO_ON means the list is dealt with and the loop may continue;
// RC_TXN_HOLD_LIST leaves the list with the caller; RC_TXN_RESEND means it went back on the queue
// and this consumer must end; any other code has stopped the operation. Except after
// RC_TXN_HOLD_LIST, the caller must not touch the list again, since it was post-processed or now
// belongs to a queue.
int DccTxnConsumer::HandleRcPrivFlush(txnSpec* list) {
  TRACE(TR_GENERAL, "HandleRcPrivFlush() Entering...\n");
  const int rc = list->result;
  if (rc == RC_OK || rc == RC_GO_ON) {
    if (list->finalVote == kVoteHeld) return RC_TXN_HOLD_LIST;
    postProcess(list, rc);
    return RC_GO_ON;
  }
  if (rc == RC_TXN_RESEND) {
    controller_->bacFlag(BAC_FLAG_SET_CONSUMER_IN_ERROR);
    // The count includes this consumer, so below 2 there is nobody to hand the list to: its
    // objects are reported as failed and the consumer carries on with the next list.
    if (controller_->bacChangeReturnNum(BAC_NUM_CONSUMERS, 0, nullptr) < 2) {
      TRACE(TR_GENERAL,
            "HandleRcPrivFlush(): We are the only consumer in the system, continue processing "
            "transaction.\n");
      reportFailed(list);
      postProcess(list, rc);
      return RC_GO_ON;
    }
    if (queueValue(txnQ_, BAC_TQ_CONSUMERS) >= 2) {
      TRACE(TR_GENERAL, "HandleRcPrivFlush(): Let other consumer on this queue handle this transaction.\n");
      fifoQpush(txnQ_, list, 1);
      // This consumer leaves without having taken a death token. The credit makes HandleQueue pass
      // over one token on this queue instead of ending the consumer that meets it.
      controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_RETIRE_CREDITS, 1, nullptr, nullptr);
      return RC_TXN_RESEND;
    }
    auto defer = [&]() {
      // Marks the queue as deferred at most once, which also keeps Finish from emptying it. The
      // list goes back before the queue is offered in BAC_TQ_DEFERRED_QUEUES, so a consumer that
      // adopts the queue finds the list there. True when the controller accepted the queue.
      if (queueValue(txnQ_, BAC_TQ_DEFERRED) == 0)
        controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_DEFERRED, 1, nullptr, nullptr);
      fifoQpush(txnQ_, list, 1);
      return controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_DEFERRED_QUEUES, 1, nullptr, nullptr) == 1;
    };
    if (controller_->bacFlag(BAC_FLAG_NO_CONSUMERS) != 0) {
      TRACE(TR_GENERAL,
            "HandleRcPrivFlush(): Collocation is set, put transaction in the deferred queue.\n");
      // The list stays first on its queue; its objects are reported when no
      // consumer can ever take the queue.
      const uint16_t reason = list->finalReason;
      if (!defer() && rc == reason) reportFailed(list);
      return RC_TXN_RESEND;
    }
    TRACE(TR_GENERAL, "HandleRcPrivFlush(): Need some other consumer queue to pass the transaction.\n");
    fifoQueue* other = txnQ_;
    const int found = controller_->bacTxnQueueOp(&other, BAC_TQ_FIND_OTHER, 1, nullptr, nullptr);
    if (found != 1 || other == nullptr) {
      other = nullptr;
      // Read before defer() puts the list back on the queue, where another consumer could take it.
      const uint16_t reason = list->finalReason;
      if (!defer() && rc == reason) reportFailed(list);
      return RC_TXN_RESEND;
    }
    TRACE(TR_GENERAL, "This Q %p, will proxy txns to %p\n", static_cast<void*>(txnQ_), static_cast<void*>(other));
    // Together with proxyQ_ this switches HandleQueue to passing on: while the mark is set, lists
    // that arrive here are moved to the other queue unsent.
    if (queueValue(txnQ_, BAC_TQ_IN_ERROR) == 0)
      controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_IN_ERROR, 1, nullptr, nullptr);
    fifoQinsertB4DT(other, list);
    proxyQ_ = other;
    // From here on this consumer only passes lists on.
    unlockSession();
    // Has to come before the release, because withdrawing the shape still needs the session.
    if (shapePublished_) sdWithdrawConsumerShape(txnQ_, sess_);
    shapePublished_ = false;
    if (sess_ != nullptr) sessRelease(&sess_);
    return RC_GO_ON;
  }
  // Any other failure ends the operation; the monitor then ends the
  // producers once all requests are in.
  const int specs = controller_->bacChangeReturnNum(BAC_NUM_BASPECS, 0, nullptr);
  // Takes off exactly what was read, so 5 outstanding requests become 0.
  if (specs != 0) controller_->bacChangeReturnNum(BAC_NUM_BASPECS, -specs, nullptr);
  TRACE(TR_GENERAL, "HandleRcPrivFlush(): Handling a rc '%d'.\n", rc);
  // A session that failed (a negative code) took the list's objects with
  // it: none of them is backed up, each is told with the session's code.
  if (rc == list->finalReason || rc == RC_ABORT_NO_SPACE_LIST || rc < 0) reportFailed(list);
  controller_->bacFlag(BAC_FLAG_SET_CONSUMER_IN_ERROR);
  controller_->bacSetFirstFailure(rc, nullptr);
  postProcess(list, rc);
  controller_->bacStop();
  return rc;
}

// Serves the queue until a death token or a failure ends it. After a successful fifoQwaitNext the
// queue is locked, so a path that does not go on to fifoQgetNext has to release it. The session is
// locked and checked before the entry is taken; if either step fails, the list is still on the
// queue for someone else. Returns RC_GO_ON after a normal end, otherwise the code that ended the
// loop.
int DccTxnConsumer::HandleQueue() {
  int result = RC_GO_ON;
  bool lastWasToken = false;
  for (;;) {
    if (fifoQwaitNext(txnQ_, nullptr) != RC_OK) break;
    int lrc = RC_OK;
    if (!lockSession(&lrc)) {
      fifoQreleaseLock(txnQ_);
      controller_->bacFlag(BAC_FLAG_SET_CONSUMER_IN_ERROR);
      controller_->bacSetFirstFailure(lrc, nullptr);
      result = lrc;
      break;
    }
    if (lrc == RC_LOCK_BUSY) {
      // The producer works on the shared session: other readers first.
      fifoQreleaseLock(txnQ_);
      fifoQsignalConsumers(txnQ_);
      // Waits for the producer to let go of the session, with the queue already released. The lock
      // is given back at once and the loop starts over, because another consumer may have taken
      // the entry meanwhile.
      sessLock(sess_, GETLOCK);
      sessLock(sess_, FREELOCK);
      continue;
    }
    if (sess_ != nullptr) {
      lrc = CheckSession2(sess_, nullptr, reopenProgress, tasklet_);
      if (lrc != RC_OK) {
        fifoQreleaseLock(txnQ_);
        controller_->bacFlag(BAC_FLAG_SET_CONSUMER_IN_ERROR);
        controller_->bacSetFirstFailure(lrc, nullptr);
        result = lrc;
        break;
      }
    }
    void* e = nullptr;
    if (fifoQgetNext(txnQ_, &e) != RC_OK) break;
    if (e == nullptr) {
      unlockSession();
      continue;
    }
    lastWasToken = e == kDeathToken;
    if (lastWasToken) {
      // The token is consumed without ending this consumer, so the counters that stood for it are
      // lowered and the loop goes on.
      if (queueValue(txnQ_, BAC_TQ_RETIRE_CREDITS) > 0) {
        // A retirement that a list pushed back for this queue absorbed.
        controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_RETIRE_CREDITS, -1, nullptr, nullptr);
        controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_CONSUMERS_DEATHTOKEN, -1, nullptr, nullptr);
        controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_RETIRED, -1, nullptr, nullptr);
        unlockSession();
        continue;
      }
      if (queueValue(txnQ_, BAC_TQ_RETIRED) > 0)
        controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_RETIRED, -1, nullptr, nullptr);
      // No other queue is passing its lists to this one, so the token really ends the consumer. A
      // list still held back has no successor to travel with and is flushed alone first.
      if (queueValue(txnQ_, BAC_TQ_SHARING) == 0) {
        if (held_ != nullptr) {
          txnSpec* h = held_;
          held_ = nullptr;
          gSend.flush(ctx_, nullptr, h);
          int hr = HandleRcPrivFlush(h);
          if (hr == RC_TXN_HOLD_LIST) {
            // A list may be held only once. Replacing its good result with an error code sends the
            // second call down the failure path, where it can no longer ask to be held.
            h->result = RC_TXN_NO_DEFERRED_VOTE;
            hr = HandleRcPrivFlush(h);
          }
          if (hr != RC_GO_ON) result = hr;
        }
        break;
      }
      // Lists of the queues proxied here still arrive.
      controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_CONSUMERS_DEATHTOKEN, -1, nullptr, nullptr);
      unlockSession();
      continue;
    }

    auto* list = static_cast<txnSpec*>(e);
    // Names the list in hand so that Finish can account for it. It is cleared as soon as the list
    // has been settled or moved, or Finish would post-process it a second time.
    current_ = list;
    TRACE(TR_GENERAL, "Consumer txn entry is: %p\n", e);
    if (proxyQ_ != nullptr && queueValue(txnQ_, BAC_TQ_IN_ERROR) > 0) {
      fifoQinsertB4DT(proxyQ_, list);
      current_ = nullptr;
      TRACE(TR_GENERAL, "Inserted on other consumer queue: %p\n", e);
      unlockSession();
      continue;
    }
    if (isOperationKind(list->kind)) {
      if (list->kind != TL_KIND_DATABASE) controller_->bacChangeReturnNum(BAC_NUM_BASPECS, -1, nullptr);
      // A list that was sent is post-processed and freed, unless its image
      // is to go to another consumer (41): read its kind before.
      const auto kind = list->kind;
      int rc = gSend.sendOperation(ctx_, list, controller_);
      current_ = nullptr;
      if (kind == TL_KIND_IMAGE && rc == RC_TXN_RESEND) {
        // HandleRcPrivFlush decides by the list's own result, so the code from sendOperation is
        // stored there first.
        list->result = rc;
        rc = HandleRcPrivFlush(list);
        if (rc != RC_GO_ON || result != RC_GO_ON) {
          result = rc;
          break;
        }
      } else if (rc != RC_OK && rc != RC_GO_ON) {
        controller_->bacFlag(BAC_FLAG_SET_CONSUMER_IN_ERROR);
        controller_->bacSetFirstFailure(rc, nullptr);
        controller_->bacStop();
        result = rc;
        break;
      }
      unlockSession();
      continue;
    }
    // An ordinary list goes with the list held back before it.
    txnSpec* held = held_;
    held_ = nullptr;
    // Example: list A comes back held and is kept in held_; when list B arrives, both go into this
    // call. A is settled first, then B, which may itself become the held list.
    gSend.flush(ctx_, list, held);
    int heldRc = RC_GO_ON;
    if (held != nullptr) {
      heldRc = HandleRcPrivFlush(held);
      if (heldRc == RC_TXN_HOLD_LIST) {
        held->result = RC_TXN_NO_DEFERRED_VOTE;
        heldRc = HandleRcPrivFlush(held);
      }
    }
    // Runs even when the held list failed, so that this list too is post-processed, pushed back or
    // held.
    const int rc = HandleRcPrivFlush(list);
    current_ = nullptr;
    if (rc == RC_TXN_HOLD_LIST) {
      held_ = list;
    } else if (rc != RC_GO_ON || heldRc != RC_GO_ON) {
      // When both lists failed, the code of the newer one is returned.
      result = rc != RC_GO_ON ? rc : heldRc;
      break;
    }
    unlockSession();
  }
  // Keeps the token count balanced: a consumer ended by a token leaves it alone, a token passed
  // over lowered it by 1, and an exit on a list or an error raises it by 1 here.
  if (!lastWasToken) {
    controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_CONSUMERS_DEATHTOKEN, 1, nullptr, nullptr);
    TRACE(TR_GENERAL, "HandleQueue() increment numConsumerDeathtoken");
  }
  unlockSession();
  return result;
}

// Settles what the consumer leaves behind, then looks for a deferred queue to serve, and repeats
// until there is none or a reason to stop. Only the last consumer of a queue empties it; with 2 or
// more counted, the others still serve the lists.
int DccTxnConsumer::Finish(int result) {
  for (;;) {
    if (queueValue(txnQ_, BAC_TQ_CONSUMERS) < 2) {
      if (queueValue(txnQ_, BAC_TQ_IN_ERROR) == 0)
        controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_IN_ERROR, 1, nullptr, nullptr);
      // A deferred queue keeps its lists for the consumer that adopts it. On any other queue the
      // lists ahead of the first death token are post-processed as cleaned up, and the token
      // itself stays.
      if (queueValue(txnQ_, BAC_TQ_DEFERRED) == 0) {
        // What nobody will send is accounted for now.
        for (void* e = fifoQpeek(txnQ_); fifoQcount(txnQ_) > 0 && e != kDeathToken; e = fifoQpeek(txnQ_)) {
          if (fifoQFlushing(txnQ_, &e) != RC_OK) break;
          if (e == nullptr) continue;
          TRACE(TR_GENERAL, "Cleaning txnQ %x litter %p.\n", hexOf(txnQ_), e);
          postProcess(static_cast<txnSpec*>(e), RC_TXN_CLEANED_UP);
        }
        // Producers waiting on this queue have to look again now that its lists are gone.
        fifoQsignalProducers(txnQ_);
      }
    }
    // Ends this consumer's share in the other queue. Until that count is 0, HandleQueue there
    // passes over death tokens. It happens once, since a proxying consumer leaves the loop below.
    if (proxyQ_ != nullptr) controller_->bacTxnQueueOp(&proxyQ_, BAC_TQ_SHARING, -1, nullptr, nullptr);
    if (current_ != nullptr) {
      controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_CONSUMERS_DEATHTOKEN, 1, nullptr, nullptr);
      postProcess(current_, RC_TXN_CLEANED_UP);
      current_ = nullptr;
    }
    if (held_ != nullptr) {
      postProcess(held_, RC_TXN_CLEANED_UP);
      held_ = nullptr;
    }
    if (ctx_ != nullptr && gSend.spaceFailed(ctx_) != 0)
      controller_->bacSetFirstFailure(RC_ABORT_NO_SPACE, nullptr);
    if ((result != RC_OK && result != RC_GO_ON) || proxyQ_ != nullptr || sess_ == nullptr) break;
    // A consumer that finished its own queue takes a deferred one.
    fifoQueue* adopted = txnQ_;
    // Starts out as the consumer's own queue, so an unchanged pointer shows that no other queue
    // was handed over.
    if (controller_->bacTxnQueueOp(&adopted, BAC_TQ_DEFERRED_QUEUES, 0, nullptr, nullptr) != 1 ||
        adopted == nullptr || adopted == txnQ_)
      break;
    TRACE(TR_GENERAL, "Consumer of txnQ %p takes the deferred txnQ %p\n", static_cast<void*>(txnQ_),
          static_cast<void*>(adopted));
    // The old queue loses this consumer before txnQ_ changes and the new one gains it afterwards.
    // The destructor's single decrement then hits the queue that still counts it.
    if (controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_CONSUMERS, -1, nullptr, nullptr) < 1)
      controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_PRODUCER_SLOT, 0, nullptr, adopted);
    txnQ_ = adopted;
    controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_CONSUMERS, 1, nullptr, nullptr);
    result = HandleQueue();
  }
  return result;
}

int DccTxnConsumer::Run(baThreadArgs* a) {
  controller_ = a->controller;
  txnQ_ = a->queue;
  zero_ = a->zero;
  jnlHandle_ = a->jnlHandle;
  snapObj_ = a->snapObjP;
  // Whoever started the thread has already counted it as in transit. The flag makes the destructor
  // take that count back if Run returns before the consumer is ready.
  inTransit_ = true;
  TRACE(TR_ENTER, "Entering --> DccTxnConsumer::Run, txn queue %x.\n", hexOf(txnQ_));
  controller_->bacChangeReturnNum(BAC_NUM_CONSUMERS, 1, nullptr);
  counted_ = true;
  // The answer includes this consumer, so 1 means it is alone on the queue; the session fallback
  // below depends on that.
  const int onQueue = controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_CONSUMERS, 1, nullptr, nullptr);
  queueCounted_ = onQueue > 0;
  controller_->bacFlag(BAC_FLAG_SET_CONSUMER_STARTED);
  if (txnQ_ == nullptr) return RC_INVALID_PARM;

  // A queue that opens with a death token needs no session.
  int rc = fifoQwaitNext(txnQ_, nullptr);
  if (rc != RC_OK) return rc;
  const bool token = fifoQpeek(txnQ_) == kDeathToken;
  // fifoQpeek left the entry in place, and the lock from the wait must go before HandleQueue waits
  // on the same queue.
  fifoQreleaseLock(txnQ_);
  if (token) return RC_OK;

  if (a->session == nullptr) {
    optStruct* o = optGetGlobalOptions();
    Sess* own = o != nullptr ? new_Session(o, 1) : nullptr;
    rc = own != nullptr ? RC_OK : RC_NO_MEMORY;
    if (own != nullptr) {
      if (o->v.diskbuffsize >= kLargeBufferDiskKb) o->v.largecommbuffers = 1;
      // Must precede checkSession, which opens the session with the sign-on data it finds.
      if (a->signOnInfo != nullptr) sessSetSignOnInfo(own, a->signOnInfo);
      sessSetUint32(own, sessAttrId::childSession, 1);
      rc = checkSession(own, 0);
    }
    if (rc != RC_OK) {
      if (own != nullptr) sessRelease(&own);
      // With another consumer on the queue, this one can simply give up. A sole consumer (onQueue
      // is 1) tries to share the second session instead, since otherwise nobody would send the
      // queue's lists.
      if (onQueue > 1) return rc;
      if (a->session2 == nullptr || sessRequestToShare(a->session2) != 0) return RC_SESS_NOT_SHARED;
      sess_ = a->session2;
    } else {
      sess_ = own;
    }
  } else {
    if (sessRequestToShare(a->session) != 0) return RC_SESS_NOT_SHARED;
    // Set only after the share was granted, because the destructor releases whatever sess_ holds.
    sess_ = a->session;
  }

  DccTaskStatus* ts = controller_->taskStatus();
  tasklet_ = ts != nullptr ? ts->ccAddTasklet(sess_, 1) : nullptr;
  if (tasklet_ == nullptr) return RC_NO_MEMORY;

  const optStruct* o = sess_->options != nullptr ? sess_->options : optGetGlobalOptions();
  const uint8_t subfile = sessGetUint8(sess_, sessAttrId::subfileBackup);
  if (o != nullptr && o->v.subfilebackup == 1) {
    if (subfile != kSubfileClientDecides) {
      nlprintf(1272);
    } else if (dcObj_ == nullptr) {
      int drc = RC_OK;
      dcObj_ = dc_NewDcObj(sess_, kSubfileConsumerFlags, &drc);
      // Lack of memory is the only cache error that ends the consumer. The others produce at most
      // a message, and the backup goes on.
      if (drc == RC_NO_MEMORY) return RC_NO_MEMORY;
      if (drc != RC_OK && drc != RC_INVALID_CLIENT_TYPE && drc != RC_SUBFILE_OFF) {
        TRACE(TR_GENERAL, "Unable to use adaptive subfile backup: \n");
        if (drc == 4500 || drc == 4551) nlprintf(13024);
        else if (drc == 4509) nlprintf(13025);
        else if (drc == 4535) nlprintf(13027);
        else {
          TRACE(TR_GENERAL, "Error accessing subfile cache db (rc = %d).\n", drc);
          nlprintf(9167);
        }
      }
    }
  }

  ctx_ = gSend.create(sess_, DccTaskletStatus::ccBackStatusCallbackInterface, tasklet_, zero_, jnlHandle_,
                      dcObj_);
  if (ctx_ == nullptr) return RC_NO_MEMORY;
  // The producers of the queue may read small files ahead for it.
  sdPublishConsumerShape(txnQ_, sess_);
  shapePublished_ = true;
  // The consumer can send from here on, so it moves from the in-transit count to the created
  // count. Clearing the flag keeps the destructor from lowering the first one again.
  controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_CONSUMER_IN_TRANSIT, -1, nullptr, nullptr);
  inTransit_ = false;
  controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_CONSUMERS_CREATED, 1, nullptr, nullptr);
  return Finish(HandleQueue());
}

// Tears down in reverse order of use: the send context and the subfile object were made on the
// session and go before it. The counters follow, each only if its flag says it was raised, and the
// monitor is woken last so that it sees the lowered counts.
DccTxnConsumer::~DccTxnConsumer() {
  TRACE(TR_ENTER, "Entering --> DccTxnConsumer::Cleanup\n");
  if (ctx_ != nullptr) gSend.destroy(ctx_);
  if (dcObj_ != nullptr) dc_ReleaseDcObj(dcObj_);
  if (tasklet_ != nullptr && controller_->taskStatus() != nullptr)
    controller_->taskStatus()->ccDeleteTasklet(tasklet_);
  unlockSession();
  if (shapePublished_) sdWithdrawConsumerShape(txnQ_, sess_);
  if (sess_ != nullptr) sessRelease(&sess_);
  // Null when Run was never called; nothing was counted then.
  if (controller_ == nullptr) return;
  if (inTransit_) controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_CONSUMER_IN_TRANSIT, -1, nullptr, nullptr);
  if (queueCounted_) controller_->bacTxnQueueOp(&txnQ_, BAC_TQ_CONSUMERS, -1, nullptr, nullptr);
  if (counted_) controller_->bacChangeReturnNum(BAC_NUM_CONSUMERS, -1, nullptr);
  controller_->bacWakeMonitor();
}

unsigned baConsumerThread(baThreadArgs* a) {
  DccBackupController* c = a->controller;
  auto* consumer = new (std::nothrow) DccTxnConsumer();
  if (consumer == nullptr) {
    // Without a consumer object no destructor will lower the in-transit count, so it is done here.
    // Otherwise the controller would go on counting a consumer that never arrives.
    fifoQueue* q = a->queue;
    c->bacTxnQueueOp(&q, BAC_TQ_CONSUMER_IN_TRANSIT, -1, nullptr, nullptr);
    if (c->bacFlag(BAC_FLAG_STOP_REQUESTED) == 0) c->bacStop();
    return RC_NO_MEMORY;
  }
  const int rc = consumer->Run(a);
  // The clean-up runs before the controller learns that the thread ended.
  delete consumer;
  return static_cast<unsigned>(rc);
}
