#include "common/string/str_alloc.h"

#include "common/util/mem.h"

namespace qstr {

namespace {
// The source name the string family's blocks are tagged with.
constexpr char kAllocSource[] = "DStringUtils.cpp";
}  // namespace

void* StrAlloc(size_t size, int line) { return memAlloc(size, kAllocSource, line); }

void* StrAllocZero(size_t size, int line) {
  return memCalloc(1, size, kAllocSource, line);
}

void StrFreeTagged(void* p, int line) {
  if (p != nullptr) memFree(p, kAllocSource, line);
}

}  // namespace qstr

void StrFree(void* p) { qstr::StrFreeTagged(p, 0); }
