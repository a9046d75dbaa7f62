// The raw allocator of mem.h as the memory pools use it: a pool's blocks
// come from the allocator in force (malloc and free unless a test swapped
// it with memSetRawAllocator), so that a test's failing allocator reaches
// pool growth too. Only mem.cpp and mem_pool.cpp include this.
#pragma once

#include <cstddef>

// size bytes from the raw allocator in force; null on failure.
void* memRawAllocate(size_t size);
// Gives a block of memRawAllocate back.
void memRawRelease(void* p);
