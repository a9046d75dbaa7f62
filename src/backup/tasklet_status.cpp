/*
 * Passes a worker's messages to its operation's task status and, for prompts, blocks the worker
 * until waitFlag is no longer 1. Posting runs under the tasklet's mutex; waiting uses the
 * condition's own mutex instead.
 */
#include "backup/tasklet_status.h"

#include <cstring>

#include "backup/cond_wait.h"
#include "backup/task_status.h"
#include "backup/tasklet_msg.h"
#include "common/util/rc.h"

DccTaskletStatus::DccTaskletStatus(DccTaskStatus* owner, Sess* session)
    : owner_(owner), session_(session), mutex_(pkCreateMutex()) {
  condMade_ = pkInitCondition(&answerCond_) == 0;
}

DccTaskletStatus::~DccTaskletStatus() {
  if (condMade_) pkDestroyCondition(&answerCond_);
  if (mutex_ != nullptr) pkDestroyMutex(mutex_);
}

// The two cache states are last values, not sums, so they must outlive a merge.
void DccTaskletStatus::resetCounters() {
  const int32_t examineState = counters_.cacheExamineState;
  const int32_t addState = counters_.cacheAddState;
  counters_ = DccTaskletCounters{};
  counters_.cacheExamineState = examineState;
  counters_.cacheAddState = addState;
}

int DccTaskletStatus::ccPost(DccTaskletMsg* msg) {
  if (msg == nullptr || owner_ == nullptr) return RC_INVALID_PARM;
  pkAcquireMutex(mutex_);
  const int rc = owner_->ccQueueOrProcess(msg);
  pkReleaseMutex(mutex_);
  return rc;
}

int DccTaskletStatus::ccPostAndWait(DccTaskletMsg* msg) {
  if (msg == nullptr || owner_ == nullptr) return RC_INVALID_PARM;
  // Set before posting: set afterwards, it could overwrite the draining thread's clearing and the
  // wait would not end.
  msg->waitFlag = 1;
  const int rc = ccPost(msg);
  if (rc != RC_OK) {
    msg->waitFlag = 0;
    return rc;
  }
  if (owner_->queue() == nullptr) {
    msg->waitFlag = 0;  // processed at once
    return RC_OK;
  }
  owner_->ccWakeWaiter();
  // The flag is tested again after each slice, so a missed signal only delays the worker.
  pkAcquireMutexNoCount(answerCond_.mutex);
  while (msg->waitFlag == 1) baWaitSignal(&answerCond_, DCC_STATUS_WAIT_MS);
  pkReleaseMutexNoCount(answerCond_.mutex);
  return RC_OK;
}
