// circQ: a growable ring of pointers with its own lock, the store beneath
// fifoQueue. Entries run from top forwards (wrapping) up to bottom; the
// ring is empty when they meet, and grows by CIRCQ_GROW_SLOTS before an
// insertion would make them meet, keeping the order of the entries.
//
// Every operation takes the ring's mutex; any thread may call them.
#pragma once

#include <cstdint>

struct pkMutex;

constexpr int32_t CIRCQ_GROW_SLOTS = 1000;  // slots added at every growth
#define FIFO_DEATH_TOKEN (reinterpret_cast<void*>(static_cast<uintptr_t>(0xDEADBEEF)))

class circQ {
 public:
  circQ() = default;
  virtual ~circQ();
  circQ(const circQ&) = delete;
  circQ& operator=(const circQ&) = delete;

  // Creates the mutex (-1 on failure) and capacity slots (102 on failure).
  int init(int32_t capacity);
  // Appends the entry; 931 (RC_QUEUE_FULL) when the count exceeds limit
  // (compared unsigned), 102 when the ring cannot grow.
  int insert(void* entry, uint32_t limit);
  // Puts the entry in front (the next to be taken); 102 when it cannot grow.
  int push(void* entry);
  // Takes the next entry (null and 0 when empty). 0.
  int pop(void** entry);
  // The next entry without taking it (null when empty). 0.
  int peek(void** entry);
  // Puts the entry in the place of the first death token, which moves to the
  // end; without a token the entry goes to the end. No limit.
  int circQInsertB4DT(void* entry);
  // Traces the entries (FIFO).
  void circQDump();
  int32_t count();
  // Slots of the ring (for tests).
  int32_t capacity();

 private:
  int grow();

  pkMutex* mutex_ = nullptr;
  void** slots_ = nullptr;
  int32_t count_ = 0;
  int32_t last_ = 0;    // capacity - 1
  int32_t top_ = 0;     // next entry to take
  int32_t bottom_ = 0;  // next free slot
};
