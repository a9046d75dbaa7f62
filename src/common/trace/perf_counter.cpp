/*
 * Publishes a thread's running counters in named shared memory for a monitor to read. perfMonInit
 * creates the thread's record and its list entry, perfMonUpdate works out rates and copies four of
 * the six counters out, and perfMonEnd removes both. The list and each record have their own
 * mutex, and the two are never held together, so they cannot deadlock against each other.
 */
#include "common/trace/perf_counter.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/trace/perf_counter_format.h"
#include "host/byte_order.h"
#include "host/named_objects.h"
#include "host/clock.h"
#include "host/threads.h"

struct perfShm {
  uint32_t threadId = 0;
  host::NamedMutex listMutex;
  host::SharedMemory list;
  host::NamedMutex counterMutex;
  host::SharedMemory counter;
};

namespace {

uint64_t nowMicros() { return host::steadyMicros(); }

// The records' fields are little-endian (perf_counter_format.h).
void putU32(uint8_t* p, uint32_t v) { putU32LE(p, v); }
void putU64(uint8_t* p, uint64_t v) { putU64LE(p, v); }
uint32_t getU32(const uint8_t* p) { return getU32LE(p); }

// An abandoned mutex counts as obtained, so the caller goes on and must unlock it as after a plain
// success.
bool locked(uint32_t rc) { return rc == 0 || rc == host::NamedMutex::kErrAbandoned; }

bool openCounters(perfShm* s) {
  std::string id = std::to_string(s->threadId);
  if (s->counterMutex.open(PERF_COUNTER_MUTEX_PREFIX + id, host::OpenMode::kCreateOrOpen) != 0) return false;
  if (!locked(s->counterMutex.lock(PERF_MUTEX_WAIT_MS))) return false;
  // kCreateNew makes a record that already exists for this thread id a failure instead of sharing
  // it.
  bool ok = s->counter.open(PERF_COUNTER_SHMEM_PREFIX + id, PERF_COUNTER_RECORD_SIZE,
                            host::OpenMode::kCreateNew) == 0;
  if (ok) {
    // Cleared and marked under the mutex, so a reader that takes it never sees a half-made record.
    std::memset(s->counter.data(), 0, PERF_COUNTER_RECORD_SIZE);
    putU32(s->counter.data() + PERF_COUNTER_OFF_MARK, PERF_COUNTER_MARK);
  }
  s->counterMutex.unlock();
  return ok;
}

bool openThreadList(perfShm* s) {
  if (s->listMutex.open(PERF_THREADLIST_MUTEX, host::OpenMode::kCreateOrOpen) != 0) return false;
  if (!locked(s->listMutex.lock(PERF_MUTEX_WAIT_MS))) return false;
  bool created = false;
  bool ok = s->list.open(PERF_THREADLIST_SHMEM, PERF_THREADLIST_SIZE, host::OpenMode::kCreateOrOpen,
                         &created) == 0;
  if (!ok) {
    std::printf("\nCreateFileMapping (ThreadList) failed.");
  } else {
    uint8_t* slots = s->list.data();
    if (created) std::memset(slots, 0, PERF_THREADLIST_SIZE);
    ok = false;
    // Slot 0 is the count, so the search starts at 1; slot 5, for example, lies at byte 20. When
    // all 127 thread slots are taken, the thread is refused and the list closed.
    for (size_t i = 1; i < PERF_THREADLIST_SLOTS; ++i) {
      if (getU32(slots + 4 * i) == 0) {
        putU32(slots + 4 * i, s->threadId);
        putU32(slots, getU32(slots) + 1);
        ok = true;
        break;
      }
    }
    if (!ok) s->list.close();
  }
  s->listMutex.unlock();
  return ok;
}

}  // namespace

perfShm* perfShmNew() {
  auto* s = new perfShm;
  s->threadId = host::currentThreadId();
  if (!openCounters(s)) {
    // Only closed, not removed: the failure may mean that the record belongs to another holder.
    s->counter.close();
    delete s;
    return nullptr;
  }
  if (!openThreadList(s)) {
    // Here the record was created by this call, so it is removed again.
    s->counter.remove();
    s->counterMutex.remove();
    delete s;
    return nullptr;
  }
  return s;
}

// The four values are written under one lock, so a reader holding the mutex gets a matching set.
// Counters 2 and 5 are not published.
void perfShmWrite(perfShm* s, const perfMonBlock& b) {
  if (!s || !s->counter.data()) return;
  if (!locked(s->counterMutex.lock(PERF_MUTEX_WAIT_MS))) return;
  uint8_t* r = s->counter.data();
  putU64(r + PERF_COUNTER_OFF_FIRST, b.counter1);
  putU64(r + PERF_COUNTER_OFF_FOURTH, b.counter4);
  putU32(r + PERF_COUNTER_OFF_THIRD, b.counter3);
  putU32(r + PERF_COUNTER_OFF_SIXTH, b.counter6);
  s->counterMutex.unlock();
}

// The thread leaves the list before its record goes, so a monitor following the list is not led to
// a removed record. If the list lock fails, the entry stays.
void perfShmDelete(perfShm* s) {
  if (!s) return;
  if (locked(s->listMutex.lock(PERF_MUTEX_WAIT_MS))) {
    uint8_t* slots = s->list.data();
    for (size_t i = 1; slots && i < PERF_THREADLIST_SLOTS; ++i) {
      if (getU32(slots + 4 * i) == s->threadId) {
        putU32(slots + 4 * i, 0);
        uint32_t n = getU32(slots);
        // Stops at 0, since an unsigned count would otherwise wrap to a huge number.
        putU32(slots, n > 0 ? n - 1 : 0);
        break;
      }
    }
    s->listMutex.unlock();
  }
  s->list.close();
  if (locked(s->counterMutex.lock(PERF_MUTEX_WAIT_MS))) {
    s->counter.remove();
    s->counterMutex.unlock();
  } else {
    // The record is removed even when its lock could not be had.
    s->counter.remove();
  }
  s->counterMutex.remove();
  s->listMutex.close();
  delete s;
}

int perfShmAttach(perfMonBlock* block) {
  block->shm = perfShmNew();
  return block->shm != nullptr;
}

void perfShmPublish(perfMonBlock* block) { perfShmWrite(block->shm, *block); }

void perfShmDetach(perfMonBlock* block) {
  perfShmDelete(block->shm);
  block->shm = nullptr;
}

int perfMonInit(perfMonBlock* block) {
  // Also wipes shm, so the block must not have a record attached when this is called.
  std::memset(block, 0, sizeof *block);
  if (!perfShmAttach(block)) return 0;
  block->active = 1;
  block->startMicros = nowMicros();
  return 1;
}

void perfMonUpdate(perfMonBlock* b) {
  if (!b->active) return;
  // A counter of 500 after 2,500,000 microseconds gives a rate of 200. During the first second the
  // rates stay 0, but the counters are still published.
  uint64_t elapsed = nowMicros() - b->startMicros;
  if (elapsed >= 1000000) {
    double secs = static_cast<double>(elapsed) / 1e6;
    const double counters[6] = {static_cast<double>(b->counter1), static_cast<double>(b->counter2),
                                static_cast<double>(b->counter3), static_cast<double>(b->counter4),
                                static_cast<double>(b->counter5), static_cast<double>(b->counter6)};
    for (int i = 0; i < 6; ++i) b->rate[i] = counters[i] == 0 ? 0 : counters[i] / secs;
  }
  perfShmPublish(b);
}

void perfMonEnd(perfMonBlock* b) {
  if (!b->active) return;
  // Makes a second call, or one after a failed perfMonInit, do nothing.
  b->active = 0;
  perfShmDetach(b);
}
