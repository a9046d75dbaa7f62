// Directory entries with their facts gathered ahead (dir_scan_ahead.h).
#include "fileio/scan/dir_scan_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "host/file_system.h"
#include "host/threads.h"
#include "platform/uc_file.h"

namespace {

// Entries per batch, and batches of a directory under way at a time: one
// handed out by the scan, the others looked at, each by one thread through
// a descriptor of its own (threads sharing one descriptor slow each other).
constexpr int kBatchEntries = 32;
constexpr int kBatches = 4;
// Threads of the process that look at entries.
constexpr unsigned kMostLookers = 3;
// Turns the scan's thread waits for an entry another thread is looking at
// (about a look's time) before it looks itself. A looking thread with
// nothing queued sleeps at once: one that watched the queue instead would
// hold a processor the scan and the sending of the backup need (on a
// machine of two, half of it).
constexpr int kSpins = 300;

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

enum SlotState : int { kPending = 0, kTaken = 1, kDone = 2 };

}  // namespace

struct fioEntriesAhead::Batch {
  struct Slot {
    std::string name;
    ucEntryFacts facts{};
    uint32_t err = 0;
    std::atomic<int> state{kDone};
  };

  host::DirHandle* dir = nullptr;         // the scan's
  bool xattrs = true;                     // the looks list and read extended attributes
  std::unique_ptr<host::DirHandle> own;   // the same directory opened anew for the thread looking
  bool ownTried = false;
  Slot slots[kBatchEntries];
  int count = 0;         // names in slots
  uint32_t readErr = 0;  // after them: 0 (the batch is full) or the read's error (18 at the end)
  bool filled = false;
  // Under the pool's mutex.
  bool queued = false;
  bool busy = false;  // a thread of the pool works on it
};

namespace {

using Batch = fioEntriesAhead::Batch;

bool take(Batch::Slot& slot) {
  int expected = kPending;
  return slot.state.compare_exchange_strong(expected, kTaken);
}

// The looks of one thread of the pool at the entries of a batch the scan
// has not got to yet.
void lookAt(Batch* batch) {
  if (!batch->ownTried) {
    batch->ownTried = true;
    if (batch->dir->openEntryDir(".", &batch->own) != 0) batch->own.reset();
  }
  host::DirHandle& dir = batch->own ? *batch->own : *batch->dir;
  // From the last entry back: a scan that catches up with this batch takes
  // the entries from the front itself, and the two meet in the middle
  // instead of the scan waiting at each entry for this thread's look.
  for (int i = batch->count - 1; i >= 0; --i) {
    Batch::Slot& slot = batch->slots[i];
    if (!take(slot)) continue;
    slot.err = ucGetEntryFacts(dir, slot.name, &slot.facts, batch->xattrs);
    slot.state.store(kDone);
  }
}

}  // namespace

// The threads that look at entries, shared by every scan of the process.
class fioEntriesAhead::Pool {
 public:
  // The pool of this process, or null: a child made by fork after the
  // pool started has none of its threads, and starts none (threads made
  // after a fork of a process with threads are not safe): its scans look
  // at every entry themselves.
  static Pool* get() {
    static std::mutex made;
    static Pool* pool = nullptr;
    std::lock_guard<std::mutex> lock(made);
    const uint32_t pid = host::currentProcessId();
    if (pool == nullptr) pool = new (std::nothrow) Pool(pid);  // kept until exit
    return pool != nullptr && pool->pid_ == pid ? pool : nullptr;
  }

  void submit(Batch* batch) {
    if (threads_ == 0) return;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      try {
        queue_.push_back(batch);
      } catch (...) {
        return;  // not queued: the scan looks at the entries itself
      }
      batch->queued = true;
      wake = sleepers_ > 0;
    }
    if (wake) work_.notify_one();
  }

  // Takes the batch back: no thread of the pool touches it afterwards.
  void withdraw(Batch* batch) {
    if (threads_ == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (batch->queued) {
      auto it = std::find(queue_.begin(), queue_.end(), batch);
      if (it != queue_.end()) queue_.erase(it);
      batch->queued = false;
    }
    left_.wait(lock, [batch] { return !batch->busy; });
  }

 private:
  explicit Pool(uint32_t pid) : pid_(pid) {
    // The processors this process may use, not those the machine has: on
    // one the threads would only take turns with the scan (and their waits
    // spin), and the scan looks at every entry itself.
    const unsigned cores = host::usableProcessors();
    const unsigned wanted = std::min(kMostLookers, cores > 1 ? cores - 1 : 0u);
    for (unsigned i = 0; i < wanted; ++i) {
      try {
        std::thread(&Pool::run, this).detach();
        ++threads_;
      } catch (...) {
        break;  // fewer threads (none: the scans look for themselves)
      }
    }
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        // Counted under the mutex the queueing holds: a batch queued after
        // this thread found the queue empty sees it asleep and wakes it.
        ++sleepers_;
        work_.wait(lock, [this] { return !queue_.empty(); });
        --sleepers_;
        continue;
      }
      Batch* batch = queue_.front();
      queue_.pop_front();
      batch->queued = false;
      batch->busy = true;
      lock.unlock();
      lookAt(batch);
      lock.lock();
      batch->busy = false;
      left_.notify_all();
    }
  }

  const uint32_t pid_;
  unsigned threads_ = 0;
  std::mutex mutex_;
  std::condition_variable work_;  // a batch was queued
  std::condition_variable left_;  // a thread let go of a batch
  std::deque<Batch*> queue_;
  int sleepers_ = 0;  // threads asleep on work_
};

namespace {

// Hands the slot's entry out: its facts as a thread of the pool found
// them, or looked at here when no thread has taken the entry, or when the
// thread that took it is not done in a moment (it may have lost its core:
// the scan does not wait for it, and its look goes unused).
void deliver(Batch* batch, Batch::Slot& slot, std::string* name, ucEntryFacts* facts,
             uint32_t* factsErr) {
  if (take(slot)) {
    *factsErr = ucGetEntryFacts(*batch->dir, slot.name, facts, batch->xattrs);
    name->swap(slot.name);
    slot.state.store(kDone);
    return;
  }
  for (int i = 0; i < kSpins; ++i) {
    if (slot.state.load() == kDone) {
      name->swap(slot.name);
      std::swap(*facts, slot.facts);
      *factsErr = slot.err;
      return;
    }
    cpuPause();
  }
  *name = slot.name;  // the other thread only reads it
  *factsErr = ucGetEntryFacts(*batch->dir, *name, facts, batch->xattrs);
}

}  // namespace

fioEntriesAhead::fioEntriesAhead(host::DirHandle* dir, bool xattrs) : dir_(dir), xattrs_(xattrs) {
  static_assert(sizeof batches_ / sizeof batches_[0] == kBatches);
}

fioEntriesAhead::~fioEntriesAhead() {
  for (auto& b : batches_) {
    if (b) release(b.get());
  }
}

void fioEntriesAhead::release(Batch* batch) {
  if (batch->filled && batch->count > 0 && ownPool()) pool_->withdraw(batch);
  batch->filled = false;
}

bool fioEntriesAhead::ownPool() {
  // A child made by fork in the middle of the directory has none of the
  // pool's threads: what they had taken it looks at itself.
  if (pool_ != nullptr && host::currentProcessId() != pid_) pool_ = nullptr;
  return pool_ != nullptr;
}

void fioEntriesAhead::fill(Batch* batch) {
  batch->dir = dir_;
  batch->xattrs = xattrs_;
  batch->count = 0;
  batch->readErr = 0;
  while (batch->count < kBatchEntries) {
    Batch::Slot& slot = batch->slots[batch->count];
    if (uint32_t rc = dir_->next(&slot.name)) {
      batch->readErr = rc;
      break;
    }
    slot.state.store(kPending);
    ++batch->count;
  }
  batch->filled = true;
  if (batch->count > 0 && ownPool()) pool_->submit(batch);
}

uint32_t fioEntriesAhead::next(std::string* name, ucEntryFacts* facts, uint32_t* factsErr) {
  if (!started_) {
    for (auto& b : batches_) {
      b.reset(new (std::nothrow) Batch);
      if (!b) return 8;  // not enough memory
    }
    pool_ = Pool::get();
    pid_ = host::currentProcessId();
    started_ = true;
  }
  for (;;) {
    Batch* batch = batches_[current_].get();
    if (!batch->filled) fill(batch);
    if (position_ < batch->count) {
      // The names after a full batch are read, and handed to the pool,
      // while this one is handed out.
      if (position_ == 0) {
        for (int k = 1; k < kBatches; ++k) {
          Batch* before = batches_[(current_ + k - 1) % kBatches].get();
          Batch* after = batches_[(current_ + k) % kBatches].get();
          if (!before->filled || before->readErr != 0) break;
          if (!after->filled) fill(after);
        }
      }
      deliver(batch, batch->slots[position_++], name, facts, factsErr);
      return 0;
    }
    const uint32_t end = batch->readErr;
    release(batch);
    position_ = 0;
    // After an error (or the end) the next call reads on in the same batch.
    if (end != 0) return end;
    current_ = (current_ + 1) % kBatches;
  }
}
