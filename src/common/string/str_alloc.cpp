#include "common/string/str_alloc.h"

#include <cstdlib>

// The tracked allocator takes over here: these three calls become
// memAlloc/memCalloc/memFree with the file name "DStringUtils.cpp".
namespace qstr {

void* StrAlloc(size_t size, int /*line*/) { return std::malloc(size); }

void* StrAllocZero(size_t size, int /*line*/) { return std::calloc(1, size); }

void StrFreeTagged(void* p, int /*line*/) { std::free(p); }

}  // namespace qstr

void StrFree(void* p) { qstr::StrFreeTagged(p, 0); }
