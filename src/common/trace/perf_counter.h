// Performance counters (test flag PERFMON): an operation's running counters
// published to a named shared-memory record per thread, with a shared list
// of the threads, for an outside monitor. Layout: perf_counter_format.h.
//
// A perfShm belongs to the thread that made it; the named objects are
// owner-only. Every wait on a named mutex is bounded to 1,000 ms, and a
// write whose wait fails is skipped.
#pragma once

#include <cstdint>

struct perfShm;

struct perfMonBlock {
  uint64_t counter1;
  uint64_t counter2;
  uint32_t counter3;
  uint64_t counter4;
  uint64_t counter5;
  uint32_t counter6;
  uint64_t startMicros;  // the duration timer's start
  double rate[6];        // each counter per second since the start
  int32_t active;
  perfShm* shm;
};

// Creates the calling thread's record (zeroed, mark 3120) and enters the
// thread in the list. Null when either cannot be made (an existing record
// of the same thread included).
perfShm* perfShmNew();
// Writes the first, fourth, third and sixth counters into the record.
void perfShmWrite(perfShm* shm, const perfMonBlock& block);
// Takes the thread off the list and removes its record.
void perfShmDelete(perfShm* shm);

// The block-level forms.
int perfShmAttach(perfMonBlock* block);   // 1 when the record exists
void perfShmPublish(perfMonBlock* block);
void perfShmDetach(perfMonBlock* block);

// Clears the block and makes the record: 1 (block active) or 0.
int perfMonInit(perfMonBlock* block);
// When active and at least one second has passed: the rates; then publishes.
void perfMonUpdate(perfMonBlock* block);
// When active: inactive, the record removed.
void perfMonEnd(perfMonBlock* block);

