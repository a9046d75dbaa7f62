// The writers of one restore (rp_writers.h).
//
// Handing work over costs a wake-up of a writer, which costs more than a
// small object's writing: the objects the receiver has whole are handed
// over several at a time (flush), and a writer takes its whole queue at
// once. Only an object larger than kWriterEarlyBytes is handed over while
// its verbs still come, and only its verbs are then passed under the lock.
#include "restore/write/rp_writers.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/threads.h"
#include "platform/anchor.h"
#include "platform/thread_manager.h"

namespace {

std::atomic<int> gWriters{-1};
std::atomic<uint32_t> gFromObjects{kWriterMinObjects};

thrdMgr* threadManager() {
  DccAnchor* anchor = dccAnchorGet();
  return anchor != nullptr ? static_cast<thrdMgr*>(anchor->getData(DCC_ANCHOR_THREAD_MANAGER)) : nullptr;
}

// Messages that only tell: they reach the callback even after a stop.
bool onlyTells(int msgType) { return msgType == RS_MSG_RESTORED || msgType == RS_MSG_FAILED; }

// The questions to the user: asked in the order of their objects.
bool asksTheUser(int msgType) {
  switch (msgType) {
    case RS_MSG_FILE_EXISTS:
    case RS_MSG_DISK_FULL:
    case RS_MSG_ACCESS_DENIED:
    case RS_MSG_MOUNT:
    case RS_MSG_KEY_PROMPT:
    case RS_MSG_KEY_WAIT:
      return true;
    default:
      return false;
  }
}

}  // namespace

void rpSetRestoreWriters(int writers, uint32_t fromObjects) {
  gWriters.store(writers);
  gFromObjects.store(writers < 0 ? kWriterMinObjects : fromObjects);
}

int rpRestoreWritersFor(unsigned processors) {
  const unsigned half = processors / 2;
  return half < kFewestRestoreWriters ? kFewestRestoreWriters
         : half > kMostRestoreWriters ? kMostRestoreWriters
                                      : static_cast<int>(half);
}

int rpRestoreWriters() {
  const int n = gWriters.load();
  return n < 0 ? rpRestoreWritersFor(host::usableProcessors()) : n;
}

uint32_t rpWriterMinObjects() { return gFromObjects.load(); }

rpWriterPool::rpWriterPool(RestObj* main) : main_(main), notify_(main->rpNotify), tasklet_(main->tasklet) {
  main_->rpNotify = notifyTrampoline;
  main_->tasklet = &receiverCaller_;
  main_->writers = this;
}

rpWriterPool::~rpWriterPool() {
  drain();
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
    for (auto& w : writers_) w->cv.notify_all();
  }
  {
    std::unique_lock<std::mutex> g(mu_);
    ++drainWaiters_;
    done_.wait(g, [&] {
      return std::all_of(writers_.begin(), writers_.end(), [](const auto& w) { return w->exited; });
    });
    --drainWaiters_;
  }
  for (auto& w : writers_) {
    if (w->obj != nullptr) {
      // What a writer's objects set for the restore as a whole.
      if (w->obj->rebootStatus != 0) rsSetRebootStatus(main_, w->obj->rebootStatus);
      if (main_->statusInfo != nullptr && w->obj->statusInfo != nullptr) {
        for (int i = 0; i < 4; ++i) main_->statusInfo->lanFree[i] += w->obj->statusInfo->lanFree[i];
      }
      w->obj->writers = nullptr;
      rsFreeRestObj(w->obj);
    }
  }
  main_->rpNotify = notify_;
  main_->tasklet = tasklet_;
  main_->writers = nullptr;
}

RestObj* rpWriterPool::writerObject(Writer* w) {
  auto caller = std::make_unique<Caller>(Caller{this, w});
  RestObj* obj = rsNewRestObj(main_->sessP, main_->mode, notifyTrampoline, caller.get());
  if (obj == nullptr) return nullptr;
  callers_.push_back(std::move(caller));
  obj->objState = main_->objState;
  obj->objType = main_->objType;
  obj->mountState = main_->mountState;
  obj->keyRing = main_->keyRing;
  obj->globalData = main_->globalData;
  obj->controller = main_->controller;
  obj->writers = this;
  // The request's members of the status record; the object's own are the
  // writer's. The kept key text is the writer's own copy.
  if (main_->statusInfo != nullptr) {
    RestStatusInfo* own = obj->statusInfo;
    std::memcpy(static_cast<void*>(own), main_->statusInfo, sizeof(RestStatusInfo));
    own->destSpec = nullptr;
    own->ownLl = nullptr;
    own->tempLl = nullptr;
    own->inUse = 0;
    own->replaceAtReboot = 0;
    for (uint64_t& c : own->lanFree) c = 0;
    if (main_->statusInfo->encrKey == main_->statusInfo->usedKey) own->encrKey = own->usedKey;
  }
  return obj;
}

bool rpWriterPool::start() {
  const int count = rpRestoreWriters();
  thrdMgr* mgr = threadManager();
  if (count <= 0 || mgr == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    auto w = std::make_unique<Writer>();
    w->pool = this;
    w->st = std::make_unique<rcState>();
    w->obj = writerObject(w.get());
    if (w->obj == nullptr) break;
    Writer* raw = w.get();
    writers_.push_back(std::move(w));
    if (mgr->create(mgr, run, raw, 0, u"Restore Writer", 0) != 0) {
      TRACE(TR_RESTORE, "rpWriterPool: writer %d not started\n", i);
      rsFreeRestObj(raw->obj);
      raw->obj = nullptr;
      writers_.pop_back();
      break;
    }
  }
  TRACE(TR_RESTORE, "rpWriterPool: %d writers\n", static_cast<int>(writers_.size()));
  return !writers_.empty();
}

uint64_t rpWriterPool::number() { return ++next_; }

uint64_t rpWriterPool::receiverSeq() const {
  // The receiver's messages (on its own thread) are about an object after
  // every one numbered so far, or about the one whose verbs it hands over:
  // not about the last object it wrote itself, which objects handed over
  // since may precede.
  return handSeq_ != 0 ? handSeq_ : next_ + 1;
}

void rpWriterPool::receiverObject(uint64_t seq, rcState* st) {
  if (st != nullptr) {
    st->beforeLinkedFinish = [this, seq] {
      flush();
      waitBefore(seq);
    };
  }
}

void rpWriterPool::wake(Writer* w) {
  if (w->waiting) w->cv.notify_one();
}

rpWriterPool::Writer* rpWriterPool::leastHeld() {
  Writer* least = nullptr;
  for (auto& w : writers_) {
    if (least == nullptr || w->held + w->jobs.size() * 4096 < least->held + least->jobs.size() * 4096)
      least = w.get();
  }
  return least;
}

void rpWriterPool::submit(rpWriterJob* job, uint64_t seq) {
  job->seq_ = seq;
  handSeq_ = seq;
  {
    std::lock_guard<std::mutex> g(mu_);
    open_.insert(seq);
  }
  staged_.push_back(job);
}

void rpWriterPool::append(rpWriterJob* job, uint32_t code, const uint8_t* bytes, uint32_t length, bool last) {
  if (last && job->seq_ == handSeq_) handSeq_ = 0;
  if (job->owner_ == nullptr) {
    // Still the receiver's: no lock, no wake-up.
    job->verbs_.push_back(rpWriterJob::Verb{code, std::vector<uint8_t>(bytes, bytes + length)});
    job->bytes_ += length;
    stagedBytes_ += length;
    if (last) job->complete_ = true;
    if (job->bytes_ > kWriterEarlyBytes && !last) {
      // A large object is written while it comes.
      flush();
    } else if (last && (staged_.size() >= kWriterStagedJobs || stagedBytes_ >= kWriterEarlyBytes)) {
      flush();
    }
    return;
  }
  std::vector<uint8_t> copy(bytes, bytes + length);
  std::unique_lock<std::mutex> g(mu_);
  auto* owner = static_cast<Writer*>(job->owner_);
  // A job that failed or was dropped takes nothing more.
  if (job->dropped_ || job->result_ != 0) {
    if (last) job->complete_ = true;
    wake(owner);
    return;
  }
  if (held_ >= kWriterBytesHeld && !stopping_) {
    ++roomWaiters_;
    room_.wait(g, [&] { return held_ < kWriterBytesHeld || stopping_; });
    --roomWaiters_;
  }
  held_ += length;
  owner->held += length;
  job->verbs_.push_back(rpWriterJob::Verb{code, std::move(copy)});
  if (last) job->complete_ = true;
  wake(owner);
}

void rpWriterPool::flush() {
  if (staged_.empty()) return;
  std::unique_lock<std::mutex> g(mu_);
  if (held_ >= kWriterBytesHeld && !stopping_) {
    ++roomWaiters_;
    room_.wait(g, [&] { return held_ < kWriterBytesHeld || stopping_; });
    --roomWaiters_;
  }
  std::vector<Writer*> given;
  for (rpWriterJob* job : staged_) {
    Writer* w = leastHeld();
    w->jobs.push_back(job);
    w->held += job->bytes_;
    held_ += job->bytes_;
    job->owner_ = w;
    if (std::find(given.begin(), given.end(), w) == given.end()) given.push_back(w);
  }
  staged_.clear();
  stagedBytes_ = 0;
  for (Writer* w : given) wake(w);
}

void rpWriterPool::cut(rpWriterJob* job, int rc) {
  if (job->seq_ == handSeq_) handSeq_ = 0;
  if (job->owner_ == nullptr) {
    if (job->result_ == 0) {
      job->cutRc_ = rc;
      job->dropped_ = true;
    }
    job->complete_ = true;
    return;
  }
  std::lock_guard<std::mutex> g(mu_);
  if (job->result_ == 0) {
    job->cutRc_ = rc;
    job->dropped_ = true;
  }
  job->complete_ = true;
  wake(static_cast<Writer*>(job->owner_));
}

void rpWriterPool::fail(uint64_t seq, int rc) {
  std::lock_guard<std::mutex> g(mu_);
  if (failSeq_ == 0 || seq < failSeq_) {
    failSeq_ = seq;
    failRc_ = rc;
  }
  anyFailure_.store(true);
}

bool rpWriterPool::failure(uint64_t* seq, int* rc) {
  if (!anyFailure_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> g(mu_);
  if (failSeq_ == 0) return false;
  *seq = failSeq_;
  *rc = failRc_;
  return true;
}

void rpWriterPool::clearFailure() {
  std::lock_guard<std::mutex> g(mu_);
  failSeq_ = 0;
  failRc_ = 0;
  anyFailure_.store(false);
}

void rpWriterPool::cancelAfter(uint64_t seq) {
  for (rpWriterJob* job : staged_) {
    if (job->seq_ > seq && job->result_ == 0) job->dropped_ = true;
  }
  std::lock_guard<std::mutex> g(mu_);
  for (auto& w : writers_) {
    for (rpWriterJob* job : w->jobs) {
      if (job->seq_ > seq && job->result_ == 0) job->dropped_ = true;
    }
    for (rpWriterJob* job : w->taken) {
      if (job->seq_ > seq && job->result_ == 0) job->dropped_ = true;
    }
    wake(w.get());
  }
}

void rpWriterPool::drain() {
  flush();
  std::unique_lock<std::mutex> g(mu_);
  ++drainWaiters_;
  done_.wait(g, [&] { return open_.empty(); });
  --drainWaiters_;
}

void rpWriterPool::waitBefore(uint64_t seq) {
  std::unique_lock<std::mutex> g(mu_);
  ++beforeWaiters_;
  done_.wait(g, [&] { return open_.empty() || *open_.begin() >= seq; });
  --beforeWaiters_;
}

bool rpWriterPool::awaitTurnToAsk(RestObj* obj, std::unique_lock<std::mutex>* keys) {
  if (writers_.empty() || obj == nullptr || obj->rpNotify != notifyTrampoline || keys == nullptr ||
      !keys->owns_lock())
    return false;
  const auto* who = static_cast<const Caller*>(obj->tasklet);
  uint64_t seq = 0;
  if (who->writer == nullptr) {
    seq = receiverSeq();
  } else {
    std::lock_guard<std::mutex> g(callMu_);
    seq = who->writer->current;
  }
  if (seq == 0) return false;
  keys->unlock();
  // The receiver's objects held back count among those before it.
  if (who->writer == nullptr) flush();
  waitBefore(seq);
  keys->lock();
  return true;
}

unsigned rpWriterPool::run(void* arg) {
  auto* w = static_cast<Writer*>(arg);
  w->pool->work(w);
  return 0;
}

void rpWriterPool::work(Writer* w) {
  std::unique_lock<std::mutex> g(mu_);
  for (;;) {
    if (w->jobs.empty()) {
      if (stopping_) break;
      w->waiting = true;
      w->cv.wait(g, [&] { return stopping_ || !w->jobs.empty(); });
      w->waiting = false;
      continue;
    }
    // The whole queue at once: its jobs that are whole need no lock.
    w->taken.swap(w->jobs);
    std::vector<uint64_t> done;
    while (!w->taken.empty()) {
      rpWriterJob* job = w->taken.front();
      const bool whole = job->complete_;
      g.unlock();
      {
        std::lock_guard<std::mutex> c(callMu_);
        w->current = job->seq_;
      }
      const uint64_t seq = job->seq_;
      w->st->beforeLinkedFinish = [this, seq] { waitBefore(seq); };
      int rc = job->dropped_ ? int{RP_JOB_DROPPED} : job->begin(w->obj, w->st.get());
      uint64_t handled = 0;
      if (whole) {
        for (rpWriterJob::Verb& v : job->verbs_) {
          if (rc == RC_OK && !job->dropped_)
            rc = job->verb(w->obj, w->st.get(), v.code, v.bytes.data(), static_cast<uint32_t>(v.bytes.size()));
          handled += v.bytes.size();
        }
        job->verbs_.clear();
        g.lock();
      } else {
        // A large object still coming: its verbs one by one.
        g.lock();
        for (;;) {
          if (rc != RC_OK && job->result_ == 0 && rc != RP_JOB_DROPPED) failed(job, rc);
          if (job->verbs_.empty()) {
            if (job->complete_ || job->dropped_) break;
            w->waiting = true;
            w->cv.wait(g, [&] { return !job->verbs_.empty() || job->complete_ || job->dropped_; });
            w->waiting = false;
            continue;
          }
          rpWriterJob::Verb v = std::move(job->verbs_.front());
          job->verbs_.pop_front();
          const bool handle = rc == RC_OK && !job->dropped_;
          g.unlock();
          if (handle)
            rc = job->verb(w->obj, w->st.get(), v.code, v.bytes.data(), static_cast<uint32_t>(v.bytes.size()));
          const uint64_t length = v.bytes.size();
          v.bytes = std::vector<uint8_t>();
          g.lock();
          held_ -= length;
          w->held -= length;
          if (roomWaiters_ > 0) room_.notify_all();
        }
        for (const rpWriterJob::Verb& v : job->verbs_) handled += v.bytes.size();
        job->verbs_.clear();
      }
      held_ -= handled;
      w->held -= handled;
      if (roomWaiters_ > 0) room_.notify_all();
      if (job->dropped_) rc = RP_JOB_DROPPED;
      if (rc != RC_OK && rc != RP_JOB_DROPPED && job->result_ == 0) failed(job, rc);
      g.unlock();
      const int result = job->end(w->obj, w->st.get(), rc);
      g.lock();
      if (result != 0 && result != RP_JOB_DROPPED && (failSeq_ == 0 || job->seq_ < failSeq_)) {
        failSeq_ = job->seq_;
        failRc_ = result;
        anyFailure_.store(true);
      }
      w->taken.pop_front();
      done.push_back(job->seq_);
      delete job;
      // Who waits for the earliest ones hears of each; a drain of the last.
      const uint64_t earliest = open_.empty() ? 0 : *open_.begin();
      open_.erase(done.back());
      if ((drainWaiters_ > 0 && open_.empty()) || (beforeWaiters_ > 0 && done.back() == earliest))
        done_.notify_all();
    }
  }
  w->exited = true;
  if (drainWaiters_ > 0) done_.notify_all();
}

// The job failed at rc (the lock held): the receiver hears of it at once.
void rpWriterPool::failed(rpWriterJob* job, int rc) {
  job->result_ = rc;
  if (failSeq_ == 0 || job->seq_ < failSeq_) {
    failSeq_ = job->seq_;
    failRc_ = rc;
  }
  anyFailure_.store(true);
}

int rpWriterPool::notifyTrampoline(int msgType, RestStatusInfo* info, void* tasklet, int result, uint32_t v1,
                                   uint32_t v2, double elapsed, int v3) {
  const auto* who = static_cast<const Caller*>(tasklet);
  return who->pool->forward(who, msgType, info, result, v1, v2, elapsed, v3);
}

int rpWriterPool::forward(const Caller* who, int msgType, RestStatusInfo* info, int result, uint32_t v1,
                          uint32_t v2, double elapsed, int v3) {
  const uint64_t ownSeq = who->writer == nullptr ? receiverSeq() : 0;
  if (asksTheUser(msgType) && !writers_.empty()) {
    // The user is asked about the objects in their order, each question
    // after those of the objects before it (and their answers' effects).
    uint64_t seq = ownSeq;
    if (who->writer != nullptr) {
      std::lock_guard<std::mutex> g(callMu_);
      seq = who->writer->current;
    }
    if (seq != 0) {
      if (who->writer == nullptr) flush();
      waitBefore(seq);
    }
  }
  std::lock_guard<std::mutex> g(callMu_);
  const uint64_t seq = who->writer != nullptr ? who->writer->current : ownSeq;
  if (stopSeq_ != 0 && seq > stopSeq_ && !onlyTells(msgType)) return RS_ANSWER_STOP;
  // A file that exists, asked about after another writer's answer set the
  // replace mode: the answer stands. A file kept is still told, so that it
  // is counted skipped.
  bool keep = false;
  if (msgType == RS_MSG_FILE_EXISTS && result == RC_FILE_EXISTS && !writers_.empty() &&
      main_->globalData != nullptr) {
    const uint8_t mode = main_->globalData->replaceFile.load();
    if (mode == RS_REPLACE_YES || mode == RS_REPLACE_ALL) return RS_ANSWER_REPLACE;
    keep = mode == RS_REPLACE_NO;
  }
  int answer = notify_ != nullptr ? notify_(msgType, info, tasklet_, result, v1, v2, elapsed, v3)
                                  : int{RS_ANSWER_GO_ON};
  if (keep && answer != RS_ANSWER_STOP) answer = RS_ANSWER_SKIP;
  if (answer == RS_ANSWER_STOP && seq != 0 && (stopSeq_ == 0 || seq < stopSeq_)) stopSeq_ = seq;
  return answer;
}
