// Small helpers for storing option values in the block.
#pragma once

#include <cstddef>

#include "common/string/qschar.h"
#include "options/opt_struct.h"

// Copies src into a fixed string of `chars` characters (terminator
// included), cutting it to chars - 1 characters.
void optStoreFixed(qsChar* dst, size_t chars, const qsChar* src);
// The same from multibyte (UTF-8) text; at most `maxChars` characters of it
// are stored (and never more than chars - 1). Answers 0, or 400 when the
// text does not convert (dst unchanged).
int optStoreFixedMb(qsChar* dst, size_t chars, const char* src,
                    size_t maxChars);
// A new tracked-allocator wide copy of multibyte text; null when memory runs
// out or the text does not convert (*rc says which: 102 or 400).
qsChar* optDupWide(const char* src, int* rc);
// Frees an allocated string value and clears it.
void optFreeAllocString(qsChar** s);
// Frees every node of a list and its text; clears the head.
void optListFree(optListNode** head);
