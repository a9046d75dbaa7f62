// String hash table (source "hashtab.cpp").

#include "common/util/hash_table.h"

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"

namespace {

constexpr const char* kSource = "hashtab.cpp";
// Only the statistics in htDestroy use this: a chain counts as long from 6 entries on.
constexpr uint32_t kLongChain = 5;

}  // namespace

htTable* htCreate(uint32_t bucketCount) {
  if (bucketCount == 0) bucketCount = HT_DEFAULT_BUCKETS;
  auto* t = static_cast<htTable*>(memAlloc(sizeof(htTable), kSource, __LINE__));
  if (t == nullptr) return nullptr;
  // Must be zeroed, since a null str marks a bucket as empty.
  t->buckets = static_cast<htEntry*>(memCalloc(bucketCount, sizeof(htEntry), kSource, __LINE__));
  // The -1 lets one check below cover both a failed bucket array and a failed pool.
  t->pool = t->buckets ? mpCreate(1, kSource, __LINE__) : -1;
  if (t->pool < 0) {
    if (t->buckets) memFree(t->buckets, kSource, __LINE__);
    memFree(t, kSource, __LINE__);
    return nullptr;
  }
  t->bucketCount = bucketCount;
  t->lookups = 0;
  t->collisions = 0;
  return t;
}

// The first string of a bucket is stored in the bucket array itself; only further ones take a
// chain entry from the table's pool.
const qsChar* htFindOrAdd(htTable* t, int pool, const qsChar* s, int* added) {
  if (added) *added = 0;
  if (t == nullptr || s == nullptr) return nullptr;
  t->lookups++;
  uint32_t sum = 0;
  const qsChar* c = s;
  // The order of characters does not matter: "ab" and "ba" both give 97 + 98 = 195 and share
  // bucket 195 of 499.
  for (; *c; ++c) sum += *c;
  const size_t len = static_cast<size_t>(c - s);
  htEntry* e = &t->buckets[sum % t->bucketCount];
  if (e->str != nullptr) {
    for (;;) {
      if (StrLen(e->str) == len && StrCmp(e->str, s) == 0) return e->str;
      // Counts entries, not lookups: passing two other strings adds 2.
      t->collisions++;
      if (e->next == nullptr) break;
      e = e->next;
    }
    auto* fresh = static_cast<htEntry*>(mpAlloc(t->pool, sizeof(htEntry)));
    if (fresh == nullptr) return nullptr;
    fresh->str = nullptr;
    fresh->next = nullptr;
    e->next = fresh;
    e = fresh;
  }
  // The copy belongs to the caller's pool, which must outlive the table's use, because later
  // searches read the string.
  const qsChar* copy = mpStrDup(pool, s);
  if (copy == nullptr) return nullptr;
  e->str = copy;
  if (added) *added = 1;
  return copy;
}

void htDestroy(htTable* t) {
  if (t == nullptr) return;
  // The walk has to come before mpDestroy, as the chain entries live in that pool.
  if (TR_MEMORY) {
    trNlPrintf(__FILE__, __LINE__, 21650, t->bucketCount, t->lookups, t->collisions);
    uint32_t empty = 0, longChains = 0;
    for (uint32_t i = 0; i < t->bucketCount; ++i) {
      uint32_t length = 0;
      for (htEntry* e = &t->buckets[i]; e && e->str; e = e->next) ++length;
      if (length == 0) ++empty;
      if (length > kLongChain) ++longChains;
      trNlPrintf(__FILE__, __LINE__, 21651, i, length);
    }
    trNlPrintf(__FILE__, __LINE__, 21652, empty, longChains, kLongChain);
  }
  mpDestroy(t->pool, kSource, __LINE__);
  memFree(t->buckets, kSource, __LINE__);
  memFree(t, kSource, __LINE__);
}
