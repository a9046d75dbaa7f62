/*
 * Puts a hidden size header in front of every block taken from the C heap. Allocation writes the
 * header and hands out the address just past it; freeing and resizing step back by the same
 * distance, so they may only be given pointers that came from here. Nothing is shared between
 * calls.
 */
#include "platform/global_heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Each block keeps its size in front of the data (one max-aligned slot, so
// the data keeps malloc's alignment), which realloc needs to zero exactly
// the bytes it adds.

namespace {

constexpr size_t kSlot = alignof(std::max_align_t);

size_t& sizeOf(unsigned char* block) {
  return *reinterpret_cast<size_t*>(block);
}

unsigned char* blockOf(void* data) {
  return static_cast<unsigned char*>(data) - kSlot;
}

}  // namespace

void* psGlobalAlloc(const char*, int, size_t size) {
  // A sum that wrapped past SIZE_MAX would yield a tiny block with a huge recorded size.
  if (size > SIZE_MAX - kSlot) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kSlot + size));
  if (block == nullptr) return nullptr;
  sizeOf(block) = size;
  return block + kSlot;
}

void* psGlobalCalloc(const char*, int, size_t count, size_t size) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes) || bytes > SIZE_MAX - kSlot) {
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::calloc(1, kSlot + bytes));
  if (block == nullptr) return nullptr;
  sizeOf(block) = bytes;
  return block + kSlot;
}

void psGlobalFree(const char*, int, void* p) {
  if (p != nullptr) std::free(blockOf(p));
}

void* psGlobalRealloc(const char* srcFile, int srcLine, void* p,
                      size_t newSize) {
  if (p == nullptr) return psGlobalCalloc(srcFile, srcLine, 1, newSize);
  if (newSize > SIZE_MAX - kSlot) return nullptr;
  const size_t oldSize = sizeOf(blockOf(p));
  auto* block =
      static_cast<unsigned char*>(std::realloc(blockOf(p), kSlot + newSize));
  if (block == nullptr) return nullptr;
  if (newSize > oldSize) {
    // Growing from 10 to 16 bytes clears the 6 bytes from offset 10; shrinking clears none.
    std::memset(block + kSlot + oldSize, 0, newSize - oldSize);
  }
  sizeOf(block) = newSize;
  return block + kSlot;
}
