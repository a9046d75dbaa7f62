// fifoQueue: the producer-consumer queue between the client's threads.
// Producers insert pointers; consumers wait for the next one; the death
// token FIFO_DEATH_TOKEN (0xDEADBEEF) tells a consumer to end. Entries live
// in a circQ; the insert limit holds producers back (fifoQinsert waits
// while more than limit entries are queued, so at most limit + 1 are), and
// a wait-time balance grows while consumers wait and shrinks while
// producers wait.
//
// Every operation takes the queue first and answers 0 on success. Any
// number of producer and consumer threads may use one queue. The consumer's
// usual call is fifoQgetNextWait; fifoQwaitNext and fifoQgetNextWaitNoTS
// return holding the consumers' lock, which fifoQgetNext or
// fifoQreleaseLock gives back.
#pragma once

#include <cstdint>

#include "common/util/circ_queue.h"

constexpr int32_t FIFO_INITIAL_WAIT_TIME = 100000;  // milliseconds
constexpr int32_t FIFO_RING_SLOTS = 1000;

struct fifoQueue {
  int32_t (*fifoQgetWaitTime)(fifoQueue* q);
  int (*fifoQchangeWaitTime)(fifoQueue* q, int32_t change);
  uint32_t (*fifoQgetLimit)(fifoQueue* q);
  int (*fifoQchangeLimit)(fifoQueue* q, int32_t change);
  // Appends; waits while the insert limit is reached.
  int (*fifoQinsert)(fifoQueue* q, void* entry);
  // Appends ahead of the first death token (no limit).
  int (*fifoQinsertB4DT)(fifoQueue* q, void* entry);
  // Puts the entry in front; lock: under the producers' lock.
  int (*fifoQpush)(fifoQueue* q, void* entry, int lock);
  // Waits for and takes the next non-null entry.
  int (*fifoQgetNextWait)(fifoQueue* q, void** entry);
  // Waits for the entries signal (not for a non-null head); holds the lock.
  int (*fifoQwaitNext)(fifoQueue* q, void** entry);
  // The wait itself: mode null also needs a non-null head. Holds the lock.
  int (*fifoQgetNextWaitNoTS)(fifoQueue* q, void** mode);
  int (*fifoQreleaseLock)(fifoQueue* q);
  // Takes the next entry (null when empty) and releases the lock.
  int (*fifoQgetNext)(fifoQueue* q, void** entry);
  // Takes the next entry without waiting or locking (draining).
  int (*fifoQFlushing)(fifoQueue* q, void** entry);
  void* (*fifoQpeek)(fifoQueue* q);
  void (*fifoQdump)(fifoQueue* q);
  int32_t (*fifoQcount)(fifoQueue* q);
  int (*fifoQsignalProducers)(fifoQueue* q);
  int (*fifoQsignalConsumers)(fifoQueue* q);
  void* priv;
};

// A new queue (wait time 100,000, limit 0, a ring of 1,000 slots); null
// on any failure.
fifoQueue* fifoQCreate();
// Destroys the queue; null is ignored. The entries are the caller's.
void fifoQDestroy(fifoQueue* q);

// The operations of the table.
int32_t fifoQgetWaitTime(fifoQueue* q);
int fifoQchangeWaitTime(fifoQueue* q, int32_t change);
uint32_t fifoQgetLimit(fifoQueue* q);
int fifoQchangeLimit(fifoQueue* q, int32_t change);
int fifoQinsert(fifoQueue* q, void* entry);
int fifoQinsertB4DT(fifoQueue* q, void* entry);
int fifoQpush(fifoQueue* q, void* entry, int lock);
int fifoQgetNextWait(fifoQueue* q, void** entry);
int fifoQwaitNext(fifoQueue* q, void** entry);
int fifoQgetNextWaitNoTS(fifoQueue* q, void** mode);
int fifoQreleaseLock(fifoQueue* q);
int fifoQgetNext(fifoQueue* q, void** entry);
int fifoQFlushing(fifoQueue* q, void** entry);
void* fifoQpeek(fifoQueue* q);
void fifoQdump(fifoQueue* q);
int32_t fifoQcount(fifoQueue* q);
int fifoQsignalProducers(fifoQueue* q);
int fifoQsignalConsumers(fifoQueue* q);
