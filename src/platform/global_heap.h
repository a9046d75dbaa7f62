// The global-heap variant of the allocator that memory pools use: fixed
// blocks without guards, with the tracked allocator's shape. The source
// file and line are accepted for the same call shape and not used.
// Thread-safe.
#pragma once

#include <cstddef>

// A new block of size bytes; null when memory is exhausted.
void* psGlobalAlloc(const char* srcFile, int srcLine, size_t size);
// A new zeroed block of count times size bytes; null when exhausted or
// when the product overflows.
void* psGlobalCalloc(const char* srcFile, int srcLine, size_t count,
                     size_t size);
// Frees a block of these functions; null is ignored.
void psGlobalFree(const char* srcFile, int srcLine, void* p);
// Resizes the block (null allocates), contents kept up to the smaller
// size and the new bytes zeroed. Null on failure, the old block then
// untouched.
void* psGlobalRealloc(const char* srcFile, int srcLine, void* p,
                      size_t newSize);
