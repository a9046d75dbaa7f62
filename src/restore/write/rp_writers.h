// The writers of one restore: threads that write whole objects while the
// consumer thread that holds the session goes on receiving the next ones.
// The receiver hands each object that may be written apart (a regular
// file) to a writer as a job, and copies the object's verbs to it as they
// come; a writer works through its jobs in the order it got them, each
// with a restore object and a writer state of its own, through the same
// per-object code the receiver runs itself for everything else.
//
// What holds, whatever the writers:
// - Jobs are numbered in the order the receiver met their objects; an
//   object the receiver writes itself takes a number too. failure()
//   answers the failure of the lowest number, so that a receiver stopping
//   there stops as it would have without writers; cancelAfter() drops the
//   jobs after it that are not finished (their objects are abandoned:
//   nothing of them keeps a name).
// - A job's object is reported restored by its writer only once it is
//   whole under its name.
// - Status messages of the writers and of the receiver reach the
//   restore's status callback one at a time (the prompts are serialised
//   on the user). A prompt asked again after another writer's answer
//   changed the replace mode is answered by that mode; once the callback
//   answered stop for an object, the objects after it get stop unasked.
// - waitBefore(n) returns when every object numbered below n is done (an
//   object that shares its data with another name, a hard link, is
//   finished only after those before it).
// - The receiver's copies are bounded: append() waits while the jobs hold
//   kWriterBytesHeld bytes.
//
// Writers are started through the thread manager of the anchor; without
// one, start() answers false and the receiver writes everything itself.
// All members are called on the receiver's thread, except those a job
// calls on its writer's (waitBefore, keyLock, awaitTurnToAsk).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "restore/control/rest_obj.h"
#include "restore/write/rc_write.h"

class rpWriterPool;

// How many writers a restore starts: half the processors the process may
// run on (the receiver, a server on the same machine and the system's
// write-back take the others), at least kFewestRestoreWriters (a writer
// waits on the disk as much as it computes) and at most
// kMostRestoreWriters (beyond it the receiver sets the pace and more
// writers only add hand-overs). The bytes of verbs they may hold between
// them before the receiver waits: 32 MiB is a few hundred of the server's
// data verbs.
constexpr int kFewestRestoreWriters = 2;
constexpr int kMostRestoreWriters = 4;
constexpr uint64_t kWriterBytesHeld = 32u << 20;
// A list restores through writers from this many objects on: starting the
// threads costs more than a few objects gain.
constexpr uint32_t kWriterMinObjects = 64;
// An object is handed to its writer whole when it is no larger than this:
// one wake-up of the writer per object.
constexpr uint64_t kWriterEarlyBytes = 256u << 10;
// Objects the receiver has whole are handed over this many at a time (or
// kWriterEarlyBytes of them), and at the end of an answer.
constexpr size_t kWriterStagedJobs = 16;

// The writer count of later restores and the objects a list or stream
// must have to be given writers (tests; 0 writers: none); a negative
// count puts both back to the defaults.
void rpSetRestoreWriters(int writers, uint32_t fromObjects = kWriterMinObjects);
int rpRestoreWriters();
// The writers a restore starts on a machine where the process may use
// processors of them (rpRestoreWriters' default).
int rpRestoreWritersFor(unsigned processors);
uint32_t rpWriterMinObjects();

// The result of a job the pool dropped (cancelAfter, or an object whose
// verbs stopped coming).
constexpr int RP_JOB_DROPPED = -7001;

// One object's work for a writer.
class rpWriterJob {
 public:
  virtual ~rpWriterJob() = default;
  // On the writer's thread, with the writer's restore object and state.
  // begin runs first; verb for each verb of the object in order; a result
  // other than 0 ends the job (the verbs left are passed over).
  virtual int begin(RestObj* obj, rcState* st) = 0;
  virtual int verb(RestObj* obj, rcState* st, uint32_t code, uint8_t* bytes, uint32_t length) = 0;
  // Last, whatever happened: rc is 0 (every verb handled), the failing
  // result, or RP_JOB_DROPPED (the object is to be abandoned). Answers the
  // job's result (0 when the object is done).
  virtual int end(RestObj* obj, rcState* st, int rc) = 0;

  uint64_t seq() const { return seq_; }
  // Why the object's verbs stopped coming, when it was cut by a stream that
  // failed (RC_OK: cut or dropped without a failure of its own to tell).
  int cutResult() const { return cutRc_; }

 private:
  friend class rpWriterPool;
  struct Verb {
    uint32_t code;
    std::vector<uint8_t> bytes;
  };
  uint64_t seq_ = 0;
  void* owner_ = nullptr;  // the writer it was handed to (null: not yet)
  uint64_t bytes_ = 0;     // of its verbs queued
  std::deque<Verb> verbs_;
  bool complete_ = false;   // its last verb is queued
  std::atomic<bool> dropped_{false};
  int result_ = 0;
  int cutRc_ = RC_OK;
};

class rpWriterPool {
 public:
  // The pool of main (the receiver's restore object); writers are started
  // by start(). While the pool lives, main's status messages go through
  // it (and main->writers names it).
  explicit rpWriterPool(RestObj* main);
  // Drains and stops the writers; main's status callback is its own again.
  ~rpWriterPool();
  rpWriterPool(const rpWriterPool&) = delete;
  rpWriterPool& operator=(const rpWriterPool&) = delete;

  // Starts the writers (count: rpRestoreWriters()); false when none could
  // be started (the receiver then writes everything itself).
  bool start();
  bool started() const { return !writers_.empty(); }

  // The number of the next object (a job's or one the receiver writes),
  // and the last one given.
  uint64_t number();
  uint64_t lastNumber() const { return next_; }
  // The receiver writes the object numbered seq itself, with its state st:
  // it waits for the objects before it where they must be done first.
  // The receiver's status messages count as those of the object after
  // every one numbered so far (or of the object whose verbs it is still
  // handing over): its questions come after theirs.
  void receiverObject(uint64_t seq, rcState* st);
  // Takes a job with the number seq; the pool owns it from now on. It is
  // handed to the writer holding the least once its verbs are all there,
  // or once they are more than kWriterEarlyBytes (a large object is
  // written while it comes).
  void submit(rpWriterJob* job, uint64_t seq);
  // A copy of one verb for the job; last: the job's last one.
  void append(rpWriterJob* job, uint32_t code, const uint8_t* bytes, uint32_t length, bool last);
  // Hands the jobs held back over (drain does too).
  void flush();
  // The job's verbs stop here without its end: it is dropped unless it
  // failed already. rc, when not RC_OK, is the stream's failure that cut it:
  // the job's end sees it (cutResult) to tell the object failed.
  void cut(rpWriterJob* job, int rc = RC_OK);
  // The receiver's own object seq failed with rc (counted as a job's).
  void fail(uint64_t seq, int rc);
  // The failure of the lowest number so far: true with *seq and *rc.
  bool failure(uint64_t* seq, int* rc);
  // Forgets the failure (once the receiver has stopped for it and drained).
  void clearFailure();
  // Jobs numbered above seq that are not finished are dropped.
  void cancelAfter(uint64_t seq);
  // Waits until every job handed over is finished.
  void drain();
  // Waits until every job numbered below seq is finished (from a job).
  void waitBefore(uint64_t seq);
  // Held around the key ring and the key checks (which prompt).
  std::mutex& keyLock() { return keyMu_; }
  // Before obj (a writer's restore object or the receiver's) asks the user
  // for a key with *keys (keyLock) held: the question waits for the
  // objects before obj's, and they may need the lock for their own keys,
  // so it is let go until they are done and taken again. True when it was
  // let go (the key ring may hold keys the others added meanwhile).
  bool awaitTurnToAsk(RestObj* obj, std::unique_lock<std::mutex>* keys);

 private:
  struct Writer {
    rpWriterPool* pool = nullptr;
    RestObj* obj = nullptr;
    std::unique_ptr<rcState> st;
    std::deque<rpWriterJob*> jobs;   // handed over, not yet taken
    std::deque<rpWriterJob*> taken;  // taken, being worked through
    uint64_t held = 0;       // bytes of its jobs' verbs
    uint64_t current = 0;    // number of the job it works on
    bool exited = false;
    bool waiting = false;    // waits on cv for work
    std::condition_variable cv;
  };
  // A status message's context: the writer, or the receiver (null).
  struct Caller {
    rpWriterPool* pool;
    Writer* writer;
  };
  static unsigned run(void* arg);
  static int notifyTrampoline(int msgType, RestStatusInfo* info, void* tasklet, int result, uint32_t v1,
                              uint32_t v2, double elapsed, int v3);
  int forward(const Caller* who, int msgType, RestStatusInfo* info, int result, uint32_t v1, uint32_t v2,
              double elapsed, int v3);
  void work(Writer* w);
  void finished(Writer* w, rpWriterJob* job, int rc);
  void failed(rpWriterJob* job, int rc);
  // The lock held: the writer holding the least.
  Writer* leastHeld();
  void wake(Writer* w);
  RestObj* writerObject(Writer* w);

  RestObj* main_;
  rpNotifyFn notify_;
  void* tasklet_;
  Caller receiverCaller_{this, nullptr};
  // The number the receiver's own messages count under (its thread only).
  uint64_t receiverSeq() const;
  uint64_t handSeq_ = 0;  // the receiver's: the job whose verbs still come (0: none)
  std::vector<std::unique_ptr<Writer>> writers_;
  std::vector<std::unique_ptr<Caller>> callers_;

  std::mutex mu_;                 // the queues, counts and failures
  std::condition_variable room_;  // the receiver waits for room
  std::condition_variable done_;  // jobs finished
  int roomWaiters_ = 0;
  int drainWaiters_ = 0;   // wait for every job (or the writers' end)
  int beforeWaiters_ = 0;  // wait for the earliest jobs
  uint64_t next_ = 0;               // the receiver's alone
  std::vector<rpWriterJob*> staged_;  // the receiver's, not handed over yet
  uint64_t stagedBytes_ = 0;
  uint64_t held_ = 0;
  std::set<uint64_t> open_;       // numbers of jobs not finished
  uint64_t failSeq_ = 0;
  int failRc_ = 0;
  std::atomic<bool> anyFailure_{false};
  bool stopping_ = false;

  std::mutex callMu_;             // status messages one at a time
  uint64_t stopSeq_ = 0;          // objects after it get stop (0: none)
  std::mutex keyMu_;
};
