// Memory that runs out for large blocks only: while a StarvedMemory lives,
// every raw allocation (common/util/mem.h: the blocks of the pools and of
// the tracked allocator) of at least its size fails on the thread that
// made it; smaller ones, and every other thread's, are had as usual. One
// at a time.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <thread>

#include "common/util/mem.h"

namespace qeltest {

class StarvedMemory {
 public:
  explicit StarvedMemory(size_t from) {
    from_ = from;
    thread_ = std::this_thread::get_id();
    memSetRawAllocator(&kAllocator);
  }
  ~StarvedMemory() { memSetRawAllocator(nullptr); }
  StarvedMemory(const StarvedMemory&) = delete;
  StarvedMemory& operator=(const StarvedMemory&) = delete;

 private:
  static void* allocate(size_t n) {
    return n >= from_ && std::this_thread::get_id() == thread_ ? nullptr : std::malloc(n);
  }
  static void* allocateZeroed(size_t c, size_t n) { return std::calloc(c, n); }
  static void* reallocate(void* p, size_t n) { return std::realloc(p, n); }
  static void release(void* p) { std::free(p); }

  static inline size_t from_ = 0;
  static inline std::thread::id thread_;
  static constexpr MemRawAllocator kAllocator = {allocate, allocateZeroed, reallocate, release};
};

}  // namespace qeltest
