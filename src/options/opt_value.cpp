/*
 * Copies option values into fixed strings or tracked-allocator memory and frees the allocated
 * ones. Multibyte text is converted in two passes: the first, with a null buffer, gives the length
 * or shows that the text does not convert, and the second fills a buffer of that length plus a
 * terminator.
 */
#include "options/opt_value.h"

#include "common/string/mb_convert.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "options/opt_wipe.h"

void optStoreFixed(qsChar* dst, size_t chars, const qsChar* src) {
  if (chars == 0) return;
  size_t i = 0;
  if (src != nullptr)
    for (; i + 1 < chars && src[i] != 0; ++i) dst[i] = src[i];
  // A null src leaves i at 0, so the stored value becomes the empty string.
  dst[i] = 0;
}

int optStoreFixedMb(qsChar* dst, size_t chars, const char* src,
                    size_t maxChars) {
  if (chars == 0) return RC_OPT_INVALID;
  // The smaller limit wins: chars 31 with maxChars 64 stores at most 30 characters, and the last
  // place is kept for the terminator.
  size_t limit = maxChars < chars - 1 ? maxChars : chars - 1;
  long n = qstr::MbToWide(nullptr, src, 0);
  if (n < 0) return RC_OPT_INVALID;
  // Convert into a scratch buffer first so a refusal leaves dst alone.
  qsChar* tmp =
      static_cast<qsChar*>(MEM_ALLOC((static_cast<size_t>(n) + 1) * sizeof(qsChar)));
  if (tmp == nullptr) return RC_NO_MEMORY;
  qstr::MbToWide(tmp, src, static_cast<size_t>(n) + 1);
  tmp[n] = 0;
  size_t take = static_cast<size_t>(n) < limit ? static_cast<size_t>(n) : limit;
  // Never end on the first half of a surrogate pair.
  if (take > 0 && take < static_cast<size_t>(n) && tmp[take - 1] >= 0xD800 &&
      tmp[take - 1] <= 0xDBFF)
    --take;
  for (size_t i = 0; i < take; ++i) dst[i] = tmp[i];
  dst[take] = 0;
  optWipe(tmp, static_cast<size_t>(n) * sizeof(qsChar));  // may be a secret
  MEM_FREE(tmp);
  return RC_OK;
}

qsChar* optDupWide(const char* src, int* rc) {
  long n = qstr::MbToWide(nullptr, src, 0);
  if (n < 0) {
    *rc = RC_OPT_INVALID;
    return nullptr;
  }
  qsChar* s =
      static_cast<qsChar*>(MEM_ALLOC((static_cast<size_t>(n) + 1) * sizeof(qsChar)));
  if (s == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  qstr::MbToWide(s, src, static_cast<size_t>(n) + 1);
  s[n] = 0;
  *rc = RC_OK;
  return s;
}

void optFreeAllocString(qsChar** s) {
  if (*s != nullptr) {
    MEM_FREE(*s);
    *s = nullptr;
  }
}

void optListFree(optListNode** head) {
  optListNode* n = *head;
  while (n != nullptr) {
    // Read before the node is freed, because its next pointer is gone afterwards.
    optListNode* next = n->next;
    if (n->text != nullptr) MEM_FREE(n->text);
    MEM_FREE(n);
    n = next;
  }
  *head = nullptr;
}
