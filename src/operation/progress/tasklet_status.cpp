/*
 * Carries a worker's messages to its task status and, for prompts, holds the worker until the
 * answer is in. Posting takes the tasklet's mutex, so postAndWait and drainIfWorkerDrains, which
 * are entered with it held, give it up first and take it back before returning. SetStatusMsg
 * separately keeps the worker's state and turns it into display text.
 */
#include "operation/progress/tasklet_status.h"

#include <cstring>

#include "common/nls/nl_message.h"
#include "common/util/rc.h"
#include "operation/progress/cond_wait.h"
#include "operation/progress/status_block.h"
#include "operation/progress/task_status.h"
#include "operation/progress/tasklet_msg.h"

DccTaskletStatus::DccTaskletStatus(DccTaskStatus* owner, Sess* session)
    : owner_(owner), session_(session), mutex_(pkCreateMutex()) {
  // Remembered so that the destructor destroys the condition only if it was made.
  condMade_ = pkInitCondition(&answerCond_) == 0;
}

DccTaskletStatus::~DccTaskletStatus() {
  if (condMade_) pkDestroyCondition(&answerCond_);
  if (mutex_ != nullptr) pkDestroyMutex(mutex_);
}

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
  // Set before posting, because another thread may process the message as soon as it is queued; a
  // flag set later could miss the answer and leave the worker waiting.
  msg->waitFlag = 1;
  const int rc = ccPost(msg);
  if (rc != RC_OK) {
    msg->waitFlag = 0;
    return rc;
  }
  // Without a queue the message was handled inside ccPost, so no later wake-up would come.
  if (owner_->queue() == nullptr) {
    msg->waitFlag = 0;  // processed at once
    return RC_OK;
  }
  owner_->ccWakeWaiter();
  // The flag decides, not the wake-up: a slice that ends without an answer just starts another.
  pkAcquireMutexNoCount(answerCond_.mutex);
  while (msg->waitFlag == 1) baWaitSignal(&answerCond_, DCC_STATUS_WAIT_MS);
  pkReleaseMutexNoCount(answerCond_.mutex);
  return RC_OK;
}

// Matches whole values, not single bits: 32 gives 13008, but 96 (32 and 64 together) falls to
// 13013.
unsigned ccSysObjKindMsg(int64_t kind) {
  switch (kind) {
    case 32: case 0x20000: return 13008;
    case 64: case 0x40000: return 13004;
    case 128: return 13009;
    case 256: return 13010;
    case 512: return 13006;
    case 4096: return 13005;
    case 8192: return 13007;
    case 0x4000: return 13012;
    case 0x8000: return 13011;
    case 0x10000: return 13003;
    case 0x200000: return 13014;
    default: return 13013;
  }
}

void DccTaskletStatus::drainIfWorkerDrains() {
  // Draining with the mutex held would break the lock order, as the task status's lock comes
  // before it.
  if (owner_ == nullptr || owner_->drainByWaiter() != 0) return;
  pkReleaseMutex(mutex_);
  owner_->ccDrain();
  pkAcquireMutex(mutex_);
}

int DccTaskletStatus::postAndWait(DccTaskletMsg* msg) {
  // The mutex is given up while the worker waits, so the merge can run.
  pkReleaseMutex(mutex_);
  int rc = RC_OK;
  if (owner_ != nullptr && owner_->drainByWaiter() == 0) {
    // Nobody else drains: the worker hands the prompt to the output itself.
    msg->waitFlag = 1;
    // The flag keeps the message the caller's, so answerTime can still be read after the drain.
    rc = ccPost(msg);
    if (rc == RC_OK) owner_->ccDrain();
    msg->waitFlag = 0;
  } else {
    rc = ccPostAndWait(msg);
  }
  pkAcquireMutex(mutex_);
  counters_.userWaitTime += msg->answerTime;
  return rc;
}

void DccTaskletStatus::SetStatusMsg(uint16_t state, int32_t argument, int32_t subState) {
  statusState_ = state;
  statusArg_ = argument;
  // State and argument are kept even when there is no per-thread record to show them.
  if (miniStat_ == nullptr) return;
  unsigned msgNum = 0;
  switch (state) {
    case 0: ccSetText(miniStat_->statusText, DCC_MINI_STATUS_CHARS, u""); return;
    case 1: msgNum = 11576; break;
    case 2: msgNum = 11577; break;
    case 3: msgNum = 11578; break;
    // State 4 depends on subState: 5 gives 11585, 2 blanks the text, and an unknown value leaves
    // the previous text standing.
    case 4:
      switch (subState) {
        case 1: msgNum = 11584; break;
        case 2: ccSetText(miniStat_->statusText, DCC_MINI_STATUS_CHARS, u""); return;
        case 3: msgNum = 11586; break;
        case 4: msgNum = 11587; break;
        case 5: msgNum = 11585; break;
        default: return;
      }
      break;
    case 5: msgNum = 11579; break;
    case 6: msgNum = 11580; break;
    case 13: msgNum = 15298; break;
    case 14: msgNum = 1180; break;
    case 15: msgNum = 1182; break;
    case 17: msgNum = 24016; break;
    case 18: msgNum = 310; break;
    case 30: msgNum = 1756; break;
    case 31: msgNum = 1757; break;
    case 32: msgNum = 1758; break;
    case 33: msgNum = 1759; break;
    // Prints two messages and leaves statusText alone; argument 512, for example, prints 11568 and
    // then 13006.
    case 7:
      // The kind of system object now being worked on goes to the output.
      nlprintf(11568);
      nlprintf(ccSysObjKindMsg(argument));
      return;
    default: return;
  }
  qsChar* text = nullptr;
  nlMessageW(&text, msgNum);
  // A message that cannot be fetched blanks the line, so the previous state's text does not
  // linger.
  ccSetText(miniStat_->statusText, DCC_MINI_STATUS_CHARS, text != nullptr ? text : u"");
  nlFreeW(text);
}
