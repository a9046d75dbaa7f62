// DccTaskletStatus: one worker thread's status sink inside its operation's
// task status. It holds the worker's own counters (merged into the totals
// once per round by the draining thread), its per-thread record, its mutex
// and the condition on which the worker waits for a prompt's answer.
//
// The engine reports each event through ccBackStatusCallbackInterface
// (the list's and the data path's status callback, with the tasklet as its
// user data): the tasklet counts it, keeps its per-thread record current,
// writes the trace, audit and server event-log lines and posts a message
// for the status output (ccPost), or, for a prompt, posts it and waits for
// the answer (ccPostAndWait).
//
// Lock order: the task status's lock before a tasklet's mutex. A worker
// holds its tasklet's mutex while it fills counters; ccPost and
// ccPostAndWait take it themselves and release it while the message is
// queued and while the answer is awaited.
#pragma once

#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "platform/pk_thread.h"

class DccTaskStatus;
class DccTaskletMsg;
struct RestStatusInfo;
class DccMiniStat;
struct Sess;
struct fileSpec;

// The counters a worker gathers between two merges.
struct DccTaskletCounters {
  int32_t inspected, done, failed, markedFailed, deleted, assigned;
  int32_t skipped;  // objects left out on purpose (special files), not failed
  int32_t committed5, committed8, committed9, journal, subfile;
  double transferTime, userWaitTime;
  uint64_t bytesTransferred;
  uint64_t serverStats[4];
  uint64_t bytesInspected, bytesAfterCompression, bytesBeforeCompression, bytesProcessed;
  int32_t cacheExamined, cacheAdded;
  int32_t cacheExamineState, cacheAddState;  // last values; copied, not added
};

// Status states (SetStatusMsg).
enum : uint16_t {
  TS_STATE_IDLE = 0, TS_STATE_WORKING = 1, TS_STATE_WAITING = 2, TS_STATE_INSPECTING = 3,
  TS_STATE_REOPEN = 4, TS_STATE_CREATE_DRCD = 13,
};

// Backup callback codes (the record is a TBTxn unless said otherwise).
enum : int {
  BCB_START = 64, BCB_COMMITTED = 65, BCB_FAILED = 66,
  BCB_TIMER = 67,      // record: DccTimerRecord
  BCB_PROCESSED = 68, BCB_SENT = 69, BCB_WAIT = 70, BCB_OPERATION_ERROR = 71,
  BCB_REOPEN_1 = 72, BCB_REOPEN_5 = 73, BCB_REOPEN_3 = 80, BCB_REOPEN_2 = 81, BCB_REOPEN_4 = 82,
  BCB_STATUS = 83, BCB_KEY = 84, BCB_CREATE_DRCD = 85, BCB_FS_RENAME_PROMPT = 86,
  BCB_REMOTE_OPERATION = 87, BCB_JOURNAL = 89, BCB_ASSIGN = 96, BCB_CACHE_ADDED = 97,
  BCB_CACHE_EXAMINED = 98, BCB_CACHE_LOAD_END = 99, BCB_CACHE_QUERY_END = 100,
  BCB_REMOVED = 101, BCB_PROCESSED_GROUP = 102,
};

// The record of a timer callback.
struct DccTimerRecord {
  int32_t kind;          // 16 data sent, 17 a transaction's totals, 18 inventory load, 34
  int32_t zero;
  uint64_t bytes;
  double micros;
  uint8_t objectFlag;    // 1: the bytes belong to the current object
  uint8_t percentage;    // kind 34
};

// The record of a status callback (code 83): what the worker is doing now.
// The sender fills head with 1 and 0 (not read here). The texts are the
// sender's; the tasklet copies what it shows.
struct DccStatusRecord {
  int32_t head[2];
  int32_t subEvent;            // picks the state (see the .cpp)
  int32_t argument;
  int32_t numbers[2];
  const qsChar* texts[2];
  int32_t code;                // the return code the event explains
  fileSpec* spec;              // the object, or null
  int32_t flags[2];
  const qsChar* statusText;
};

// The record of a remote-operation callback (code 87): an operation that
// runs on the server or a device it drives, as its progress reply tells
// it. Texts and the identification are the sender's; the message copies
// them.
struct DccRemoteOpRecord {
  int32_t operation;
  qsDate date;
  const uint8_t* nodeId;       // 32 bytes identifying the remote party, or null
  uint8_t byte1, byte2;
  const qsChar* texts[6];
  int32_t value1, value2;
  const qsChar* moreTexts[2];
  uint8_t byte3, byte4, byte5;
};

// The repository message naming a kind of system object (its type bits),
// for the status line of state 7 and the status callback.
unsigned ccSysObjKindMsg(int64_t kind);

// Objects at least this large (and not directories) show a percentage.
constexpr uint64_t DCC_PROGRESS_THRESHOLD = 32767;

class DccTaskletStatus {
 public:
  // The backup status callback: tasklet is the DccTaskletStatus. Traces
  // and calls ccBackStatusCallbackRoutine.
  static int ccBackStatusCallbackInterface(int code, void* record, void* tasklet);
  // Counts and reports one event (see the .cpp). 101 once the operation is
  // cancelled; 159 skips the object; 140 or 0 go on; a prompt's answer;
  // 102 when a message cannot be built.
  int ccBackStatusCallbackRoutine(int code, void* record);
  // The restore status callback's dispatcher (restore_callbacks.h): the
  // same results, under the tasklet's mutex.
  int ccRestStatusCallbackRoutine(int code, RestStatusInfo* record, int codeArg, uint32_t low,
                                  uint32_t high, double micros, int kind);
  // The state and the per-thread record's status text.
  void SetStatusMsg(uint16_t state, int32_t argument, int32_t subState);
  uint16_t statusState() const { return statusState_; }
  void requestSkip() { skipRequest_ = 1; }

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

  int start(void* rec);
  int committed(void* rec);
  int failed(void* rec);
  int timer(void* rec);
  int processed(void* rec);
  int sent(void* rec, int32_t kindOverride);
  int wait(void* rec);
  int reopen(int code, void* rec);
  int key(void* rec);
  int createDrcd(void* rec);
  int fsRenamePrompt(void* rec);
  int status(void* rec);
  int remoteOperation(void* rec);
  int journal(void* rec);
  int assign(void* rec);
  int cache(int code, void* rec);
  int removed(void* rec);
  int processedGroup(void* rec);
  // Under the tasklet's mutex, which each gives up meanwhile (the merge
  // can run): posts a message whose answer the worker needs (the worker
  // hands it to the output itself when nobody else drains), and posts
  // without waiting (restore_callbacks.cpp).
  int postAndWait(DccTaskletMsg* msg);
  int post(DccTaskletMsg* msg);
  // The restore callback's handlers (restore_callbacks.cpp).
  struct Rest;
  friend struct Rest;
  // Under the tasklet's mutex: when the worker itself drains the task
  // status, the mutex is given up while it does.
  void drainIfWorkerDrains();

  uint16_t statusState_ = 0;
  int32_t statusArg_ = 0;
  int32_t waitPending_ = 0;
  int32_t skipRequest_ = 0;
  uint64_t objectBytes_ = 0;
  uint64_t threshold_ = DCC_PROGRESS_THRESHOLD;
  uint16_t retryCount_ = 0;
};
