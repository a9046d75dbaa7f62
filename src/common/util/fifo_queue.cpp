// fifoQueue (source "dsfifo.cpp").

#include "common/util/fifo_queue.h"

#include <new>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/clock.h"
#include "platform/pk_thread.h"
#include "platform/ps_thread.h"

namespace {

constexpr const char* kSource = "dsfifo.cpp";

// Two locks split the work: producers insert under the room mutex, consumers wait and take under
// the entries mutex. waitMutex guards waitTime alone and may be taken while either of the others
// is held, since nothing else is locked inside it.
struct fifoPriv {
  int32_t waitTime;
  psMutex waitMutex;
  uint32_t limit;
  pkCond room;     // producers wait here
  pkCond entries;  // consumers wait here; its mutex is the consumers' lock
  circQ* ring;
  int32_t consumersWaiting;  // under the entries mutex
  int32_t producersWaiting;  // under the room mutex
  // Each flag records that its object was initialised, so teardown destroys just those.
  bool waitMutexMade, roomMade, entriesMade;
};

// One allocation holds both halves. q must stay the first member, because fifoQDestroy casts the
// queue pointer back to the block.
struct fifoBlock {
  fifoQueue q;
  fifoPriv p;
};

fifoPriv* privOf(fifoQueue* q) { return static_cast<fifoPriv*>(q->priv); }

unsigned hexOf(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// Gives 0 when the clock has not moved on, so a wait never changes the balance in the wrong
// direction.
int32_t msSince(uint64_t start) {
  const uint64_t now = host::steadyMs();
  return now > start ? static_cast<int32_t>(now - start) : 0;
}

// Whether a waking consumer finds something to take.
bool headReady(fifoPriv* p) {
  // A null entry stored at the head counts in the ring but is not ready, so both the count and the
  // pointer are tested.
  void* head = nullptr;
  p->ring->peek(&head);
  return p->ring->count() > 0 && head != nullptr;
}

// Also works on a half-built block: the memory starts zeroed, so a ring or flag not reached yet
// reads as absent. Only the ring is deleted, not what its entries point to.
void teardown(fifoBlock* b) {
  fifoPriv* p = &b->p;
  if (p->ring) delete p->ring;
  if (p->entriesMade) pkDestroyCondition(&p->entries);
  if (p->roomMade) pkDestroyCondition(&p->room);
  if (p->waitMutexMade) psMutexDestroy(&p->waitMutex);
  memFree(b, kSource, __LINE__);
}

}  // namespace

fifoQueue* fifoQCreate() {
  auto* b = static_cast<fifoBlock*>(memCalloc(1, sizeof(fifoBlock), kSource, __LINE__));
  if (b == nullptr) return nullptr;
  fifoQueue* q = &b->q;
  q->fifoQgetWaitTime = fifoQgetWaitTime;
  q->fifoQchangeWaitTime = fifoQchangeWaitTime;
  q->fifoQgetLimit = fifoQgetLimit;
  q->fifoQchangeLimit = fifoQchangeLimit;
  q->fifoQinsert = fifoQinsert;
  q->fifoQinsertB4DT = fifoQinsertB4DT;
  q->fifoQpush = fifoQpush;
  q->fifoQgetNextWait = fifoQgetNextWait;
  q->fifoQwaitNext = fifoQwaitNext;
  q->fifoQgetNextWaitNoTS = fifoQgetNextWaitNoTS;
  q->fifoQreleaseLock = fifoQreleaseLock;
  q->fifoQgetNext = fifoQgetNext;
  q->fifoQFlushing = fifoQFlushing;
  q->fifoQpeek = fifoQpeek;
  q->fifoQdump = fifoQdump;
  q->fifoQcount = fifoQcount;
  q->fifoQsignalProducers = fifoQsignalProducers;
  q->fifoQsignalConsumers = fifoQsignalConsumers;
  q->priv = &b->p;
  fifoPriv* p = &b->p;
  p->waitTime = FIFO_INITIAL_WAIT_TIME;
  p->limit = 0;
  // Each step runs only if the one before it succeeded, so the first failure leaves the later
  // flags false and falls through to teardown.
  p->waitMutexMade = psMutexInit(&p->waitMutex, 0, nullptr) == 0;
  p->roomMade = p->waitMutexMade && pkInitCondition(&p->room) == 0;
  p->entriesMade = p->roomMade && pkInitCondition(&p->entries) == 0;
  if (p->entriesMade) {
    p->ring = new (std::nothrow) circQ();
    if (p->ring && p->ring->init(FIFO_RING_SLOTS) == RC_OK) return q;
  }
  teardown(b);
  return nullptr;
}

void fifoQDestroy(fifoQueue* q) {
  if (q == nullptr) return;
  teardown(reinterpret_cast<fifoBlock*>(q));
}

int32_t fifoQgetWaitTime(fifoQueue* q) {
  // Under the wait mutex: the queue's waiters change it as they wake.
  fifoPriv* p = privOf(q);
  psMutexLockWait(&p->waitMutex);
  const int32_t now = p->waitTime;
  psMutexUnlock(&p->waitMutex);
  return now;
}

// Consumers pass a positive change and producers a negative one. The new value is copied under the
// mutex, so the trace shows the result of this very change.
int fifoQchangeWaitTime(fifoQueue* q, int32_t change) {
  fifoPriv* p = privOf(q);
  psMutexLockWait(&p->waitMutex);
  p->waitTime += change;
  const int32_t now = p->waitTime;
  psMutexUnlock(&p->waitMutex);
  if (TR_FIFO) {
    trPrintf(__FILE__, __LINE__, "fifoQchangeWaitTime(%x): wait time %d, change %d\n", hexOf(q), now,
             change);
  }
  return RC_OK;
}

uint32_t fifoQgetLimit(fifoQueue* q) { return privOf(q)->limit; }

int fifoQchangeLimit(fifoQueue* q, int32_t change) {
  // Under the producers' lock: a producer waiting for room reads it there.
  fifoPriv* p = privOf(q);
  if (pkAcquireMutexNoCount(p->room.mutex) != 0) return 1;
  // A negative change works through unsigned wraparound: limit 5 with change -2 adds 4294967294
  // and gives 3.
  p->limit += static_cast<uint32_t>(change);
  pkReleaseMutexNoCount(p->room.mutex);
  return RC_OK;
}

// Tries the insert under the producers' lock and, while the ring reports full, sleeps on room and
// tries again. Any other result ends the loop.
int fifoQinsert(fifoQueue* q, void* entry) {
  fifoPriv* p = privOf(q);
  if (pkAcquireMutexNoCount(p->room.mutex) != 0) return 1;
  int rc = p->ring->insert(entry, p->limit);
  while (rc == RC_QUEUE_FULL) {
    // Clears an earlier signal, so that old news of room does not end the coming wait.
    p->room.signalled = 0;
    if (TR_FIFO) trPrintf(__FILE__, __LINE__, "fifoQinsert(%x): Producer is waiting on consumer\n", hexOf(q));
    if (TR_JBBFIFO) {
      trPrintf(__FILE__, __LINE__, "fifoQinsert() Thread %d waiting on queue %X .\n",
               static_cast<int>(psThreadSelf()), hexOf(q));
    }
    const uint64_t start = host::steadyMs();
    p->producersWaiting++;
    const int wrc = pkWaitCondition(&p->room);
    p->producersWaiting--;
    if (TR_FIFO) {
      trPrintf(__FILE__, __LINE__, "fifoQinsert(%x): Producer is done waiting, rc is %d\n", hexOf(q), wrc);
    }
    if (TR_JBBFIFO) {
      trPrintf(__FILE__, __LINE__, "fifoQinsert() Thread %d returned from wait on queue %X .\n",
               static_cast<int>(psThreadSelf()), hexOf(q));
    }
    // The error leaves through the common unlock below. The entry is not queued, and neither
    // producers nor consumers are signalled.
    if (wrc != 0) {
      rc = wrc;
      break;
    }
    // Waiting producers lower the balance: a 250 ms wait takes 100000 down to 99750.
    fifoQchangeWaitTime(q, -msSince(start));
    // Another producer may have taken the room first, so this can report full again. The limit is
    // read afresh, which lets a change made during the wait take effect.
    rc = p->ring->insert(entry, p->limit);
  }
  // As for consumers: pass a coalesced room signal on to a waiting producer.
  const bool room = rc == RC_OK && p->producersWaiting > 0 &&
                    static_cast<uint32_t>(p->ring->count()) <= p->limit;
  pkReleaseMutexNoCount(p->room.mutex);
  // Decided under the lock, where producersWaiting is valid, and sent after it. With limit 3, a
  // count of 3 after this insert still leaves room for one more entry, while a count of 4 does
  // not.
  if (room) pkSignalCondition(&p->room);
  if (rc == RC_OK) {
    if (TR_FIFO) {
      trPrintf(__FILE__, __LINE__, "fifoQinsert(%x): Posting that next object available.\n", hexOf(q));
    }
    pkSignalCondition(&p->entries);
  }
  if (TR_FIFO) {
    trPrintf(__FILE__, __LINE__, "fifoQinsert(%x): Queue insert of entry %x, return rc of %d\n",
             hexOf(q), hexOf(entry), rc);
  }
  return rc;
}

// Passes no limit and has no wait loop, so a ring that refuses the entry makes the call return its
// code at once.
int fifoQinsertB4DT(fifoQueue* q, void* entry) {
  fifoPriv* p = privOf(q);
  if (pkAcquireMutexNoCount(p->room.mutex) != 0) return 1;
  const int rc = p->ring->circQInsertB4DT(entry);
  pkReleaseMutexNoCount(p->room.mutex);
  if (rc == RC_OK) {
    if (TR_FIFO) {
      trPrintf(__FILE__, __LINE__, "fifoQinsert(%x): Posting that next object available.\n", hexOf(q));
    }
    pkSignalCondition(&p->entries);
  }
  if (TR_FIFO) {
    trPrintf(__FILE__, __LINE__, "fifoQinsertB4DT(%x): Queue insert of entry %x, return rc of %d\n",
             hexOf(q), hexOf(entry), rc);
  }
  return rc;
}

// Like fifoQinsertB4DT it ignores the limit and never waits. With lock 0 the producers' lock is
// not touched, and keeping producers out is up to the caller.
int fifoQpush(fifoQueue* q, void* entry, int lock) {
  fifoPriv* p = privOf(q);
  if (lock && pkAcquireMutexNoCount(p->room.mutex) != 0) return 1;
  const int rc = p->ring->push(entry);
  if (lock) pkReleaseMutexNoCount(p->room.mutex);
  if (rc == RC_OK) pkSignalCondition(&p->entries);
  if (TR_FIFO) {
    trPrintf(__FILE__, __LINE__, "fifoQpush(%x): Queue push of entry %x, return rc of %d\n", hexOf(q),
             hexOf(entry), rc);
  }
  return rc;
}

// On success the entries mutex stays held, and the caller must give it back through fifoQgetNext
// or fifoQreleaseLock. After a failed wait it has already been released. mode is only compared
// with null and never written through.
int fifoQgetNextWaitNoTS(fifoQueue* q, void** mode) {
  fifoPriv* p = privOf(q);
  int rc = pkAcquireMutexNoCount(p->entries.mutex);
  if (rc != 0) {
    if (TR_FIFO) {
      trPrintf(__FILE__, __LINE__, "fifoQgetNextWaitNoTS(%x): Error %d acquiring mutex.\n", hexOf(q), rc);
    }
    pkReleaseMutexNoCount(p->entries.mutex);
    return rc;
  }
  if (TR_FIFO) {
    trPrintf(__FILE__, __LINE__, "fifoQgetNextWaitNoTS(%x): cbCanProceed=%s.\n", hexOf(q),
             p->entries.signalled ? "True" : "False");
  }
  // If the flag is already set, the loop is skipped and the head is not looked at, even with a
  // null mode. Success therefore does not promise an entry, which is why fifoQgetNextWait checks
  // what it took.
  while (!p->entries.signalled) {
    if (TR_FIFO) trPrintf(__FILE__, __LINE__, "fifoQgetNextWaitNoTS(%x): Waiting for next object.\n", hexOf(q));
    p->consumersWaiting++;
    rc = pkWaitCondition(&p->entries);
    p->consumersWaiting--;
    if (rc != 0) {
      if (TR_FIFO) {
        trPrintf(__FILE__, __LINE__, "fifoQgetNextWaitNoTS(%x): Error %d waiting for condition.\n",
                 hexOf(q), rc);
      }
      pkReleaseMutexNoCount(p->entries.mutex);
      return rc;
    }
    if (mode == nullptr && !headReady(p)) {
      if (TR_FIFO) {
        trPrintf(__FILE__, __LINE__,
                 "fifoQgetNextWaitNoTS(%x): Returned from wait but no entries in table; continue to "
                 "wait.\n",
                 hexOf(q));
      }
      // Clearing the flag keeps the loop going; otherwise the caller would be sent off to an empty
      // head.
      p->entries.signalled = 0;
    }
    if (TR_FIFO) {
      trPrintf(__FILE__, __LINE__, "fifoQgetNextWaitNoTS(%x): Returned from wait; cbCanProceed=%s.\n",
               hexOf(q), p->entries.signalled ? "True" : "False");
    }
  }
  if (TR_FIFO) trPrintf(__FILE__, __LINE__, "fifoQgetNextWaitNoTS(%x): Next object is available.\n", hexOf(q));
  return RC_OK;
}

// entry serves only as a non-null mode, so a bare signal is enough to return, and *entry is not
// filled in. The balance is changed while the consumers' lock is still held.
int fifoQwaitNext(fifoQueue* q, void** entry) {
  const uint64_t start = host::steadyMs();
  const int rc = fifoQgetNextWaitNoTS(q, entry);
  if (rc == RC_OK) fifoQchangeWaitTime(q, msSince(start));
  return rc;
}

// The caller must hold the entries mutex from a successful wait. It is released here whether or
// not the pop succeeds.
int fifoQgetNext(fifoQueue* q, void** entry) {
  fifoPriv* p = privOf(q);
  const int rc = p->ring->pop(entry);
  const bool more = rc == RC_OK && headReady(p);
  // Must be worked out before the unlock, because consumersWaiting is valid only under the entries
  // mutex.
  const bool wake = more && p->consumersWaiting > 0;
  if (rc == RC_OK && !more) {
    if (TR_FIFO) {
      trPrintf(__FILE__, __LINE__, "fifoQgetNext(%x): Giving entry %x, but next entry is NULL.\n", hexOf(q),
               hexOf(*entry));
    }
    // The flag stays set while entries remain. With A and B queued, taking A leaves it set and the
    // next consumer passes without sleeping; taking B clears it and the one after that sleeps.
    p->entries.signalled = 0;
  }
  pkReleaseMutexNoCount(p->entries.mutex);
  // Signals given while no consumer waited count once; with entries left,
  // wake the next waiting consumer, or it would sleep beside them (a
  // consumer that took a death token never comes back to pass them on).
  if (wake) pkSignalCondition(&p->entries);
  if (rc == RC_OK) pkSignalCondition(&p->room);
  if (TR_FIFO) {
    trPrintf(__FILE__, __LINE__, "fifoQgetNext(%x): Giving entry %x, rc %d.\n", hexOf(q), hexOf(*entry), rc);
  }
  return rc;
}

// Goes round again when the pop succeeds but yields null, as after a signal without an entry. Each
// round takes the lock in the wait and loses it in fifoQgetNext, so no lock is held on return.
int fifoQgetNextWait(fifoQueue* q, void** entry) {
  int rc;
  do {
    const uint64_t start = host::steadyMs();
    rc = fifoQgetNextWaitNoTS(q, nullptr);
    if (rc != RC_OK) return rc;
    fifoQchangeWaitTime(q, msSince(start));
    rc = fifoQgetNext(q, entry);
  } while (rc == RC_OK && *entry == nullptr);
  return rc;
}

int fifoQreleaseLock(fifoQueue* q) { return pkReleaseMutexNoCount(privOf(q)->entries.mutex); }

// Leaves the entries flag as it is and signals no producer, unlike fifoQgetNext.
int fifoQFlushing(fifoQueue* q, void** entry) {
  const int rc = privOf(q)->ring->pop(entry);
  if (TR_FIFO) {
    trPrintf(__FILE__, __LINE__, "fifoQFlushing(%x): Returning entry %x, rc %d\n", hexOf(q), hexOf(*entry), rc);
  }
  return rc;
}

// Null means either an empty ring or a null entry at the head. No lock is taken here, so another
// consumer may take the entry right after.
void* fifoQpeek(fifoQueue* q) {
  void* e = nullptr;
  privOf(q)->ring->peek(&e);
  return e;
}

void fifoQdump(fifoQueue* q) { privOf(q)->ring->circQDump(); }

int32_t fifoQcount(fifoQueue* q) { return privOf(q)->ring->count(); }

// A woken producer tries its insert again and sleeps once more if the ring is still full.
// fifoQchangeLimit sends no signal itself, so a sleeping producer notices a raised limit only
// after a signal such as this one.
int fifoQsignalProducers(fifoQueue* q) { return pkSignalCondition(&privOf(q)->room); }

// Without a ready head, a consumer sleeping with a null mode goes back to sleep, while one in
// fifoQwaitNext returns.
int fifoQsignalConsumers(fifoQueue* q) { return pkSignalCondition(&privOf(q)->entries); }
