/*
 * Collects the messages and counters of an operation's worker threads and passes them to one
 * status output. ccInit must succeed before workers register with ccAddTasklet; their messages
 * then go through ccQueueOrProcess into the queue. ccMsgLoop repeats ccDrain, which first merges
 * the counters in a round under the lock and then takes the queued messages one by one through
 * ccProcessMsg outside it. Answers that hold for the rest of the operation are kept in members, so
 * later messages can be settled without asking again. A cancel seen anywhere in a drain is kept in
 * the cancelled flag, which outlives the result of the single message.
 */
#include "operation/progress/task_status.h"

#include <new>

#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/fcg_list.h"
#include "common/util/fifo_queue.h"
#include "common/util/rc.h"
#include "host/clock.h"
#include "operation/progress/cond_wait.h"
#include "operation/progress/status_block.h"
#include "operation/progress/status_output.h"
#include "operation/progress/tasklet_msg.h"
#include "operation/progress/tasklet_status.h"
#include "session/core/sess.h"

namespace {

// Given to the tasklet list as its element-free callback, so removing a node or deleting the list
// also deletes the tasklet.
void freeTasklet(void* item) { delete static_cast<DccTaskletStatus*>(item); }

// Id 57 is refused although it has a handler, because it is dispatched directly and not through
// the queue.
bool isValidQueuedId(unsigned id) { return id >= 1 && id <= 56 && id != 49 && id != 54 && id != 55; }

}  // namespace

// Allocates nothing. Until ccInit has run, the lock is null, so ccAddTasklet answers null and
// ccRound RC_NO_MEMORY.
DccTaskStatus::DccTaskStatus(Sess* session, int32_t drainByWaiter)
    : drainByWaiter_(drainByWaiter), session_(session) {}

DccTaskStatus::~DccTaskStatus() {
  delete tasklets_;  // deletes every tasklet
  if (lock_ != nullptr) pkDestroyMutex(lock_);
  delete totals_;
  if (msgCondMade_) pkDestroyCondition(&msgCond_);
  if (queue_ != nullptr) {
    // Messages nobody drained (their senders are gone: only unwaited ones).
    for (void* e = nullptr; fifoQcount(queue_) > 0;) {
      // Leaving on a failed fetch keeps the loop from spinning on a count that no longer falls.
      if (fifoQFlushing(queue_, &e) != RC_OK) break;
      auto* msg = static_cast<DccTaskletMsg*>(e);
      if (msg != nullptr && msg->waitFlag == 0) delete msg;
    }
    fifoQDestroy(queue_);
  }
}

int DccTaskStatus::ccInit(int32_t operationKind, void* corrTables, const qsChar* description) {
  corrTables_ = corrTables;
  nextTaskletNumber_ = 1;
  attachMode_ = 1;
  ccSetDoneFlag(&cancelled_, 0);
  tapeWaitAnswer_ = renameAnswer_ = reopenCount_ = diskFullSeen_ = 0;
  accessYesToAll_ = accessNoToAll_ = fileExists904_ = fileExists905_ = keySkipAll_ = 0;
  msgCondMade_ = pkInitCondition(&msgCond_) == 0;
  // Starts as signalled so that the first pause of ccMsgLoop is skipped and a second drain follows
  // at once.
  if (msgCondMade_) msgCond_.signalled = 1;
  tasklets_ = new (std::nothrow) DFcgLinkedList(freeTasklet);
  lock_ = pkCreateMutex();
  queue_ = fifoQCreate();
  totals_ = new (std::nothrow) DccStatusBlock(operationKind, description);
  // Everything is tried first and checked once; on failure each pointer is reset after its
  // release, so the destructor does not release it again.
  if (!msgCondMade_ || tasklets_ == nullptr || lock_ == nullptr || queue_ == nullptr ||
      totals_ == nullptr || !totals_->ok()) {
    delete tasklets_;
    tasklets_ = nullptr;
    if (lock_ != nullptr) pkDestroyMutex(lock_);
    lock_ = nullptr;
    if (queue_ != nullptr) fifoQDestroy(queue_);
    queue_ = nullptr;
    delete totals_;
    totals_ = nullptr;
    if (msgCondMade_) pkDestroyCondition(&msgCond_);
    msgCondMade_ = false;
    return RC_NO_MEMORY;
  }
  // Workers wait on the queue only once it holds this many messages.
  fifoQchangeLimit(queue_, DCC_STATUS_QUEUE_MESSAGES - 1);
  if (session_ != nullptr && sessGetUint8(session_, sessAttrId::sessMode) == 1) totals_->lanFree = 1;
  return RC_OK;
}

void DccTaskStatus::ccAttach(DccStatusOutput* output, int32_t mode, int32_t word, int32_t option) {
  output_ = output;
  attachMode_ = mode;
  attachWord_ = word;
  attachOption_ = option;
  if (output_ != nullptr) output_->contextWord = word;
  outputMode_ = mode == 1 ? 31 : 28;
}

void DccTaskStatus::ccSetContext(int32_t word) {
  if (output_ != nullptr) output_->contextWord = word;
}

int32_t DccTaskStatus::ccGetContext() { return output_ != nullptr ? output_->contextWord : 0; }

// The number is used up only once the tasklet is in the list, so a failed registration leaves no
// gap: if the third one fails, the next worker still becomes number 3.
DccTaskletStatus* DccTaskStatus::ccAddTasklet(Sess* session, int32_t withRecord) {
  if (lock_ == nullptr || tasklets_ == nullptr) return nullptr;
  pkAcquireMutex(lock_);
  auto* t = new (std::nothrow) DccTaskletStatus(this, session);
  if (t != nullptr && !t->ok()) {
    delete t;
    t = nullptr;
  }
  if (t != nullptr && withRecord == 1) {
    DccMiniStat* mini = totals_->newMiniStat();
    if (mini == nullptr) {
      delete t;
      t = nullptr;
    } else {
      mini->taskletNumber = nextTaskletNumber_;
      t->setMiniStat(mini);
    }
  }
  if (t != nullptr) {
    t->setNumber(nextTaskletNumber_);
    if (tasklets_->addLast(t) != nullptr) {
      ++nextTaskletNumber_;
    } else {
      // Must come before the delete, since the record is reached through the tasklet.
      totals_->removeMiniStat(t->miniStat());
      delete t;
      t = nullptr;
    }
  }
  pkReleaseMutex(lock_);
  return t;
}

void DccTaskStatus::ccDeleteTasklet(DccTaskletStatus* tasklet) {
  if (tasklet == nullptr || lock_ == nullptr) return;
  pkAcquireMutex(lock_);
  // Counts gathered since the last round would be lost with the tasklet. Merging all the others
  // too is harmless, because a merge clears what it has added.
  ccUpdateStats();
  totals_->removeMiniStat(tasklet->miniStat());
  for (DFcgListNode* n = tasklets_->head(); n != nullptr; n = n->next) {
    if (n->data == tasklet) {
      tasklets_->remove(n);  // deletes it
      break;
    }
  }
  pkReleaseMutex(lock_);
}

int DccTaskStatus::ccQueueOrProcess(DccTaskletMsg* msg) {
  if (msg == nullptr) return RC_INVALID_PARM;
  if (queue_ != nullptr) {
    pkMutex* senderMutex = msg->sender != nullptr ? msg->sender->mutex() : nullptr;
    const bool held = senderMutex != nullptr && pkMutexHeldByMe(senderMutex);
    // The insert may wait for room, and room comes only from the draining thread, whose round
    // takes each tasklet's mutex to merge it. A worker that kept its mutex here could block that
    // round, and both would wait forever.
    if (held) pkReleaseMutex(senderMutex);
    // The loop that drains the queue sleeps up to a second between its
    // rounds: once half the queue is taken it is woken, so a worker whose
    // messages fill the queue does not wait for the rest of that second.
    if (fifoQcount(queue_) >= DCC_STATUS_QUEUE_MESSAGES / 2) ccWakeWaiter();
    // From here on msg may already have been processed and deleted by the draining thread, so it
    // must not be touched again.
    const int rc = fifoQinsert(queue_, msg);
    if (held) pkAcquireMutex(senderMutex);
    return rc;
  }
  const int rc = ccProcessMsg(msg);
  // A message with its wait flag set stays with the sender, who still has to read the answer from
  // it.
  if (msg->waitFlag == 0) delete msg;
  return rc;
}

// Takes no lock itself; ccRound and ccDeleteTasklet call it with the lock held. The derived values
// are computed once, after the last merge, because they depend on the sums of all tasklets.
int DccTaskStatus::ccUpdateStats() {
  if (tasklets_ == nullptr || totals_ == nullptr) return RC_NO_MEMORY;
  {
    DFcgLinkedListIterator it(tasklets_);
    for (it.first(); !it.isDone(); it.next())
      totals_->merge(static_cast<DccTaskletStatus*>(it.currentItem()));
  }
  totals_->recompute();
  return RC_GO_ON;
}

int DccTaskStatus::ccRound() {
  if (lock_ == nullptr) return RC_NO_MEMORY;
  pkAcquireMutex(lock_);
  int rc = ccUpdateStats();
  // The periodic update runs under the lock, so a worker that registers or leaves waits until the
  // output returns.
  if (output_ != nullptr && rc == RC_GO_ON) rc = output_->cgPeriodicUpdate(totals_);
  pkReleaseMutex(lock_);
  return rc;
}

int DccTaskStatus::ccDrain() {
  int rc = ccRound();
  // The queue is still drained after a cancel, since senders in it may be waiting for an answer.
  if (rc == RC_ABORT_BY_CLIENT) ccSetDoneFlag(&cancelled_, 1);
  return drainQueue(rc);
}

// Returns the result of the last message, or the given rc if the queue is empty. If one message
// answers RC_ABORT_BY_CLIENT and the next RC_GO_ON, the caller gets RC_GO_ON and learns of the
// cancel only from the cancelled flag.
int DccTaskStatus::drainQueue(int rc) {
  if (queue_ == nullptr) return rc;
  while (fifoQcount(queue_) > 0) {
    void* e = nullptr;
    const int grc = fifoQFlushing(queue_, &e);
    fifoQsignalProducers(queue_);  // a worker may wait for room
    if (grc != RC_OK || e == nullptr) {
      if (grc != RC_OK) rc = grc;
      continue;
    }
    auto* msg = static_cast<DccTaskletMsg*>(e);
    rc = ccProcessMsg(msg);
    if (msg->waitFlag == 1 && msg->sender != nullptr) {
      // The sender keeps the message: clear its flag under the sender's
      // condition mutex, then wake it.
      pkCond* c = msg->sender->answerCond();
      // Under this mutex the flag cannot change between the sender's test of it and its going to
      // sleep, which would lose the wakeup.
      pkAcquireMutexNoCount(c->mutex);
      msg->waitFlag = 0;
      pkReleaseMutexNoCount(c->mutex);
      pkSignalCondition(c);
    } else {
      // Also reached by a message that has its wait flag set but no sender, as nobody is left to
      // take it back.
      delete msg;
    }
    // Looks at rc only, because msg is by now deleted or back with its sender.
    if (rc == RC_ABORT_BY_CLIENT) ccSetDoneFlag(&cancelled_, 1);
  }
  return rc;
}

int DccTaskStatus::ccProcessMsg(DccTaskletMsg* msg) {
  if (msg == nullptr) return RC_GO_ON;
  TRACE(TR_GENERAL, "DccTaskletMsg.msgID ==> %d\n", msg->msgID);
  if (totals_ != nullptr) totals_->lastMsgId = static_cast<uint8_t>(msg->msgID & 0xFF);
  if (!isValidQueuedId(msg->msgID)) {
    TRACE(TR_GENERAL, "Invalid DccTaskletMsg.msgID ==> %d\n", msg->msgID);
    return RC_GO_ON;
  }
  return processById(msg);
}

// A message whose class does not match its id fails the cast and is dispatched plainly, without
// using or keeping a sticky answer.
int DccTaskStatus::processById(DccTaskletMsg* msg) {
  auto dispatch = [this, msg]() {
    return output_ != nullptr ? output_->ccDispatchMsg(totals_, msg) : RC_GO_ON;
  };
  switch (msg->msgID) {
    case TM_SENT:
    case TM_STATUS:
      if ((msg->kind == 14 || msg->kind == 37) && totals_ != nullptr) totals_->statusKind14or37 = 1;
      return dispatch();
    case TM_WAIT:
    case TM_WAIT_21: {
      auto* w = dynamic_cast<DccTaskletMsgWait*>(msg);
      if (w == nullptr) return dispatch();
      // An answer kept earlier settles the message without asking the output. After a cancel in
      // one wait prompt, the next worker's wait message gets RC_ABORT_BY_CLIENT straight away.
      if (tapeWaitAnswer_ != 0) {
        w->answer = tapeWaitAnswer_;
        return tapeWaitAnswer_ == RC_ABORT_BY_CLIENT ? RC_ABORT_BY_CLIENT : RC_GO_ON;
      }
      int rc = dispatch();
      // Only these three answers are kept; with another one, the next wait message is dispatched
      // again.
      if (w->answer == RC_WAIT_ANSWER_SKIP || w->answer == RC_WAIT_ANSWER_CONTINUE ||
          w->answer == RC_ABORT_BY_CLIENT)
        tapeWaitAnswer_ = w->answer;
      // The handler may put the cancel only into the message; raising it to the result lets
      // drainQueue set the cancelled flag.
      if (tapeWaitAnswer_ == RC_ABORT_BY_CLIENT) rc = RC_ABORT_BY_CLIENT;
      return rc;
    }
    case TM_FS_RENAME_PROMPT: {
      auto* p = dynamic_cast<DccTaskletMsgNamePrompt*>(msg);
      if (p == nullptr) return dispatch();
      // Works like the wait messages above, with its own kept answer.
      if (renameAnswer_ != 0) {
        p->answer = renameAnswer_;
        return renameAnswer_ == RC_ABORT_BY_CLIENT ? RC_ABORT_BY_CLIENT : RC_GO_ON;
      }
      int rc = dispatch();
      if (p->answer == RC_RENAME_ANSWER_ALL || p->answer == RC_RENAME_ANSWER_NONE ||
          p->answer == RC_ABORT_BY_CLIENT)
        renameAnswer_ = p->answer;
      if (renameAnswer_ == RC_ABORT_BY_CLIENT) rc = RC_ABORT_BY_CLIENT;
      return rc;
    }
    case TM_REOPEN:
    case TM_REOPEN_33:
      // Counts reopens that overlap: two starts and one end leave 1, so ccNoReopenInProgress stays
      // 0 until the second has ended too. Other actions leave the count alone.
      if (msg->action == 1) ++reopenCount_;
      else if (msg->action == 2 || msg->action == 4) --reopenCount_;
      return dispatch();
    case TM_FILE_EXISTS: {
      auto* f = dynamic_cast<DccTaskletMsgFileError*>(msg);
      if (f == nullptr) return dispatch();
      // Here the kept answer does not replace the dispatch; it reaches the handler as the
      // message's mode. Yes to all is tested first and wins if both are set.
      if (fileExists905_) f->mode = 3;
      else if (fileExists904_) f->mode = 2;
      const int rc = dispatch();
      if (f->answer == RC_ANSWER_YES_TO_ALL) fileExists905_ = 1;
      if (f->answer == RC_ANSWER_NO_TO_ALL) fileExists904_ = 1;
      return rc;
    }
    case TM_DISK_FULL:
      diskFullSeen_ = 1;
      return dispatch();
    case TM_ACCESS_DENIED: {
      auto* f = dynamic_cast<DccTaskletMsgFileError*>(msg);
      if (f == nullptr) return dispatch();
      // In schedule mode a message of mode 2 is answered without asking the output.
      if (nlGetScheduleMode() != 0 && f->mode == 2) {
        f->answer = RC_ANSWER_YES_TO_ALL;
        return RC_GO_ON;
      }
      // No to all is kept and reused only for messages with directory set to 1; others are still
      // dispatched.
      if (f->directory == 1 && accessNoToAll_) {
        f->answer = RC_ANSWER_NO_TO_ALL;
        return RC_GO_ON;
      }
      if (output_ == nullptr) return RC_GO_ON;
      if (accessYesToAll_) f->applyToAll = 1;
      const int rc = dispatch();
      if (f->answer == RC_ANSWER_YES_TO_ALL) accessYesToAll_ = 1;
      if (f->answer == RC_ANSWER_NO_TO_ALL && f->directory == 1) accessNoToAll_ = 1;
      return rc;
    }
    case TM_KEY_RESTORE: {
      auto* k = dynamic_cast<DccTaskletMsgKey*>(msg);
      if (k == nullptr) return dispatch();
      if (keySkipAll_) {
        k->answer = RC_SKIP_OBJECT;
        return RC_GO_ON;
      }
      const int rc = dispatch();
      // The worker sees an ordinary skip for this object, while the flag makes later key messages
      // skip without a prompt. An answer left at 0 becomes RC_GO_ON.
      if (k->answer == RC_KEY_SKIP_ALL) {
        k->answer = RC_SKIP_OBJECT;
        keySkipAll_ = 1;
      } else if (k->answer == 0) {
        k->answer = RC_GO_ON;
      }
      return rc;
    }
    case TM_LANFREE_STATS: {
      auto* s = dynamic_cast<DccTaskletMsgLanFreeStats*>(msg);
      // Added, not replaced, so messages of 100 and then 50 bytes leave 150. This precedes the
      // dispatch so that the handler sees the new totals.
      if (s != nullptr && totals_ != nullptr)
        for (int i = 0; i < 4; ++i) totals_->serverStats[i] += s->bytes[i];
      return dispatch();
    }
    default:
      return dispatch();
  }
}

int DccTaskStatus::ccMsgLoop(volatile int32_t* doneFlag, int32_t loop) {
  int rc = RC_OK;
  while (ccDoneFlag(doneFlag) == 0) {
    rc = ccDrain();
    if (loop == 0) break;
    // Leaves without the last drain and without marking the output as finished.
    if (rc == RC_NO_MEMORY) return RC_NO_MEMORY;
    TRACE(TR_THREAD_STATUS, "DccTaskStatus::ccMsgLoop: Before thread delay\n");
    if (!msgCondMade_ || pkAcquireMutexNoCount(msgCond_.mutex) != 0) {
      host::sleepMs(uint64_t{DCC_STATUS_WAIT_MS});
    } else {
      // Tested under the condition's mutex, so that a wake arriving during the drain skips the
      // pause instead of being lost.
      if (msgCond_.signalled == 0) baWaitSignal(&msgCond_, DCC_STATUS_WAIT_MS);
      msgCond_.signalled = 0;
      pkReleaseMutexNoCount(msgCond_.mutex);
    }
    TRACE(TR_THREAD_STATUS, "DccTaskStatus::ccMsgLoop: After thread delay\n");
  }
  // Set before the last drain, so the output can already see it in the handlers called there.
  if (output_ != nullptr) output_->finished = 1;
  // Picks up what was queued between the previous drain and the setting of the done flag. Its
  // result is dropped, but a cancel in it still shows through the cancelled flag below.
  ccDrain();
  return ccDoneFlag(&cancelled_) == 1 ? RC_ABORT_BY_CLIENT : rc;
}

void DccTaskStatus::ccWakeWaiter() {
  if (msgCondMade_) pkSignalCondition(&msgCond_);
}
