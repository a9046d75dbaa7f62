// Where the string family takes the memory it hands to its callers.
//
// Results of StrDup, StrDupTo and StrCatAlloc (and the environment slots)
// come from the tracked allocator, tagged with the source name
// "DStringUtils.cpp" and a line of their own; callers release them with
// StrFree (the tracked free).
#pragma once

#include <cstddef>

namespace qstr {

// Allocates size bytes tagged with line; null when memory runs out.
void* StrAlloc(size_t size, int line);
// Allocates size zeroed bytes tagged with line; null when memory runs out.
void* StrAllocZero(size_t size, int line);
// Releases a block of StrAlloc; null is ignored.
void StrFreeTagged(void* p, int line);

}  // namespace qstr

// Releases a string returned by StrDup, StrDupTo or StrCatAlloc.
void StrFree(void* p);
