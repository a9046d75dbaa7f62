// The performance counters an outside monitor reads: one 32-byte record per
// client thread and one list of the threads, each a named shared-memory
// object guarded by a named mutex. Integers little-endian.
//
// Counter record "QELM_Client_PerfCounter_ShMem_<thread id>":
//   offset 0  u32  3120 (the record's mark)
//   offset 4  u32  0
//   offset 8  u64  first counter
//   offset 16 u64  fourth counter
//   offset 24 u32  third counter
//   offset 28 u32  sixth counter
// guarded by "QELM_Client_PerfCounter_Mutex_<thread id>".
//
// Thread list "QELM_Client_ThreadList_ShMem": 128 u32 slots; slot 0 the
// number of threads entered, slots 1-127 thread ids (0 a free slot);
// guarded by "QELM_Client_ThreadList_Mutex".
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* PERF_COUNTER_SHMEM_PREFIX = "QELM_Client_PerfCounter_ShMem_";
constexpr const char* PERF_COUNTER_MUTEX_PREFIX = "QELM_Client_PerfCounter_Mutex_";
constexpr const char* PERF_THREADLIST_SHMEM = "QELM_Client_ThreadList_ShMem";
constexpr const char* PERF_THREADLIST_MUTEX = "QELM_Client_ThreadList_Mutex";

constexpr size_t PERF_COUNTER_RECORD_SIZE = 32;
constexpr uint32_t PERF_COUNTER_MARK = 3120;
constexpr size_t PERF_COUNTER_OFF_MARK = 0;
constexpr size_t PERF_COUNTER_OFF_FIRST = 8;
constexpr size_t PERF_COUNTER_OFF_FOURTH = 16;
constexpr size_t PERF_COUNTER_OFF_THIRD = 24;
constexpr size_t PERF_COUNTER_OFF_SIXTH = 28;

constexpr size_t PERF_THREADLIST_SLOTS = 128;
constexpr size_t PERF_THREADLIST_SIZE = PERF_THREADLIST_SLOTS * 4;

// Every wait on the named mutexes.
constexpr uint32_t PERF_MUTEX_WAIT_MS = 1000;
