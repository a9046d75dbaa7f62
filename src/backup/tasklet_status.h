// DccTaskletStatus: one worker thread's status sink inside its operation's
// task status. It holds the worker's own counters (merged into the totals
// once per round by the draining thread), its per-thread record, its mutex
// and the condition on which the worker waits for a prompt's answer.
//
// This is the frame the status callbacks build on: the worker posts each
// message with ccPost, or, for a prompt, with ccPostAndWait, which returns
// once the draining thread has processed the message and written the
// answer into it.
//
// Lock order: the task status's lock before a tasklet's mutex. A worker
// holds its tasklet's mutex while it fills counters; ccPost and
// ccPostAndWait take it themselves and release it while the message is
// queued and while the answer is awaited.
#pragma once

#include <cstdint>

#include "platform/pk_thread.h"

class DccTaskStatus;
class DccTaskletMsg;
class DccMiniStat;
struct Sess;

// The counters a worker gathers between two merges.
struct DccTaskletCounters {
  int32_t inspected, done, failed, markedFailed, deleted, assigned;
  int32_t committed5, committed8, committed9, journal, subfile;
  double transferTime, userWaitTime;
  uint64_t bytesTransferred;
  uint64_t serverStats[4];
  uint64_t bytesInspected, bytesAfterCompression, bytesBeforeCompression, bytesProcessed;
  int32_t cacheExamined, cacheAdded;
  int32_t cacheExamineState, cacheAddState;  // last values; copied, not added
};

class DccTaskletStatus {
 public:
  DccTaskletStatus(DccTaskStatus* owner, Sess* session);
  virtual ~DccTaskletStatus();
  DccTaskletStatus(const DccTaskletStatus&) = delete;
  DccTaskletStatus& operator=(const DccTaskletStatus&) = delete;

  // False when the mutex or the condition could not be made.
  bool ok() const { return mutex_ != nullptr && condMade_; }

  // Hands the message to the task status (queued, or processed at once
  // when the task status has no queue). The message is the task status's
  // from here on. The queue's answer (0 when queued).
  int ccPost(DccTaskletMsg* msg);
  // Posts a message whose answer the worker needs: marks it waited for,
  // wakes the draining thread, and waits in slices of at most 1,000 ms
  // (host::clock()) until the draining thread has processed it. The
  // message stays the caller's (it deletes it after reading the answer).
  // 0, or the queue's failure (the message was not queued).
  int ccPostAndWait(DccTaskletMsg* msg);

  // Under the tasklet's mutex: the merge of the totals takes it.
  pkMutex* mutex() { return mutex_; }
  pkCond* answerCond() { return &answerCond_; }
  DccTaskletCounters& counters() { return counters_; }
  // Clears every counter but the two cache states.
  void resetCounters();

  DccTaskStatus* owner() const { return owner_; }
  Sess* session() const { return session_; }
  uint16_t number() const { return number_; }
  void setNumber(uint16_t n) { number_ = n; }
  DccMiniStat* miniStat() const { return miniStat_; }
  void setMiniStat(DccMiniStat* m) { miniStat_ = m; }

 private:
  DccTaskStatus* owner_;
  Sess* session_;
  pkMutex* mutex_ = nullptr;
  pkCond answerCond_{};
  bool condMade_ = false;
  DccTaskletCounters counters_{};
  uint16_t number_ = 0;
  DccMiniStat* miniStat_ = nullptr;
};
