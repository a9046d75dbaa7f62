// Restore-list order: the introsort, the comparisons and the passes that
// mark older versions and pair deltas with their bases.
#include "restore/list/rest_list_order.h"

#include <cstring>
#include <utility>

#include "common/string/str_funcs.h"
#include "common/string/strutils.h"
#include "common/trace/trace.h"
#include "platform/gui_hooks.h"
#include "restore/control/rest_obj.h"
#include "restore/list/restore_spec.h"

namespace {

// Runs this short are finished by insertion sort.
constexpr uint32_t kInsertionRun = 16;
// Entries partitioned between two GUI pumps.
constexpr uint64_t kPumpEvery = 8192;

// The counter lives here, not in the recursion, so the pump interval runs over the whole sort:
// partitions of 5000 and 4000 entries together cause one pump.
struct Sorter {
  rpEntryCmp cmp;
  uint64_t sincePump = 0;

  // Called only between steps, when the array holds each entry pointer exactly once; in the middle
  // of a shift one of them is held outside the array.
  void progress(uint64_t n) {
    sincePump += n;
    if (sincePump >= kPumpEvery) {
      sincePump = 0;
      psPumpGuiMessages(0);
    }
  }

  void insertion(RestListEntry** a, uint32_t n) {
    for (uint32_t i = 1; i < n; ++i) {
      RestListEntry* v = a[i];
      uint32_t j = i;
      for (; j > 0 && cmp(v, a[j - 1]) < 0; --j) a[j] = a[j - 1];
      a[j] = v;
    }
  }

  // Restores the max-heap below root, whose children are at 2 * root + 1 and + 2. The entry is
  // held in v while larger children move up, and is written once where it fits.
  void siftDown(RestListEntry** a, uint32_t root, uint32_t n) {
    RestListEntry* v = a[root];
    for (;;) {
      uint32_t child = 2 * root + 1;
      if (child >= n) break;
      if (child + 1 < n && cmp(a[child], a[child + 1]) < 0) ++child;
      if (cmp(v, a[child]) >= 0) break;
      a[root] = a[child];
      root = child;
    }
    a[root] = v;
  }

  void heapsort(RestListEntry** a, uint32_t n) {
    // Builds the heap from the last parent upwards, then moves the largest entry behind the
    // shrinking heap until one is left.
    for (uint32_t i = n / 2; i-- > 0;) siftDown(a, i, n);
    for (uint32_t end = n; end-- > 1;) {
      std::swap(a[0], a[end]);
      siftDown(a, 0, end);
      if ((end & 1023) == 0) progress(1024);
    }
  }

  // The median of the first, middle and last entries moved to a[0].
  void medianToFront(RestListEntry** a, uint32_t n) {
    RestListEntry** m = a + n / 2;
    RestListEntry** l = a + n - 1;
    if (cmp(*m, *a) < 0) std::swap(*m, *a);
    if (cmp(*l, *m) < 0) {
      std::swap(*l, *m);
      if (cmp(*m, *a) < 0) std::swap(*m, *a);
    }
    // Keys 5, 9, 2 at first, middle and last become 2, 5, 9, and this swap makes them 5, 2, 9: the
    // median in front and the largest at the end, as the unbounded scans in sort need.
    std::swap(*a, *m);
  }

  void sort(RestListEntry** a, uint32_t n, int depth) {
    while (n > kInsertionRun) {
      // A used-up depth means the partitions were lopsided; heapsort then finishes this range,
      // keeping the worst case at n log n.
      if (depth-- == 0) {
        heapsort(a, n);
        return;
      }
      medianToFront(a, n);
      RestListEntry* pivot = a[0];
      // Hoare partition: both scans stop at entries equal to the pivot, so
      // runs of equal keys split evenly. Neither needs a bound: the last
      // entry is no less than the pivot (the largest of the three) and the
      // first is the pivot, and once the scans crossed they stop at
      // entries the other one left behind.
      uint32_t i = 0, j = n;
      for (;;) {
        do ++i; while (cmp(a[i], pivot) < 0);
        do --j; while (cmp(pivot, a[j]) < 0);
        if (i >= j) break;
        std::swap(a[i], a[j]);
      }
      // a[j] is no greater than the pivot here, so the swap puts the pivot in its final place.
      // Neither side includes it, so both are shorter than the range.
      std::swap(a[0], a[j]);
      progress(n);
      // Recurse into the smaller side, loop on the larger.
      const uint32_t left = j, right = n - j - 1;
      // The side recursed into has less than half the entries, which keeps the stack depth within
      // log2 n.
      if (left < right) {
        sort(a, left, depth);
        a += j + 1;
        n = right;
      } else {
        sort(a + j + 1, right, depth);
        n = left;
      }
    }
    insertion(a, n);
  }
};

bool isDir(const RestListEntry* e) { return (e->attrib.type & 7) == 2; }

// Results are cut to -1, 0 or 1 so that rpCmpNameAndVersion can negate one without overflow.
int sign(int v) { return (v > 0) - (v < 0); }

int cmpNames(const RestListEntry* a, const RestListEntry* b) {
  int c = StriCmp(a->hl, b->hl);
  if (c == 0) c = StriCmp(a->ll, b->ll);
  return sign(c);
}

// Holds "\CatRoot\" in any case.
bool inCatRoot(const qsChar* hl) {
  static constexpr char16_t kPart[] = u"\\CATROOT\\";
  constexpr size_t kLen = sizeof kPart / sizeof kPart[0] - 1;
  // Only a to z are folded. Both delimiters must be there, so a name ending in "\CatRoot" does not
  // match.
  for (const qsChar* p = hl; *p != 0; ++p) {
    size_t k = 0;
    for (; k < kLen && p[k] != 0; ++k) {
      qsChar c = p[k];
      if (c >= u'a' && c <= u'z') c = static_cast<qsChar>(c - u'a' + u'A');
      if (c != kPart[k]) break;
    }
    if (k == kLen) return true;
  }
  return false;
}

// Counts the leading run only, so the list must already be sorted with the matching entries in
// front.
uint32_t leadingWhile(RestListEntry** list, uint32_t count, bool (*pred)(const RestListEntry*)) {
  uint32_t n = 0;
  while (n < count && pred(list[n])) ++n;
  return n;
}

bool catRootEntry(const RestListEntry* e) { return inCatRoot(e->hl); }

}  // namespace

void rpSortEntries(RestListEntry** list, uint32_t count, rpEntryCmp cmp) {
  if (list == nullptr || count < 2) return;
  int depth = 0;
  // Two levels for each halving: 1000 entries halve 9 times before reaching 1, which gives a depth
  // of 18.
  for (uint32_t n = count; n > 1; n >>= 1) depth += 2;
  Sorter s{cmp};
  s.sort(list, count, depth);
}

int rpCmpRestoreOrder(const RestListEntry* a, const RestListEntry* b) {
  const bool da = isDir(a), db = isDir(b);
  if (da != db) return da ? -1 : 1;
  // The first differing word decides, so 0,0,0,1,9 comes before 0,0,0,2,0.
  for (int w = 0; w < 5; ++w)
    if (a->restoreOrder[w] != b->restoreOrder[w]) return a->restoreOrder[w] < b->restoreOrder[w] ? -1 : 1;
  return 0;
}

int rpCmpNameAndVersion(const RestListEntry* a, const RestListEntry* b) {
  if (a->fsID != b->fsID) return a->fsID < b->fsID ? -1 : 1;
  const int c = cmpNames(a, b);
  if (c != 0) return c;
  // Newest first. The date's bytes run from the most significant (the
  // big-endian year) to the least, so byte order is time order.
  const int byDate = -sign(std::memcmp(&a->attrib.backupDate, &b->attrib.backupDate, sizeof(qsDate)));
  if (byDate != 0) return byDate;
  // The base entry a subfile delta brought stands after its delta, which
  // the duplicates step keeps and the pairing step hands its fate to.
  return a->base == b->base ? 0 : a->base != 0 ? 1 : -1;
}

int rpCmpDirsFirst(const RestListEntry* a, const RestListEntry* b) {
  const bool da = isDir(a), db = isDir(b);
  return da == db ? 0 : da ? -1 : 1;
}

int rpCmpHlLl(const RestListEntry* a, const RestListEntry* b) { return cmpNames(a, b); }

int rpCmpCatRootFirst(const RestListEntry* a, const RestListEntry* b) {
  const bool ca = inCatRoot(a->hl), cb = inCatRoot(b->hl);
  return ca == cb ? 0 : ca ? -1 : 1;
}

// Depth outranks spelling: "\z" with one delimiter comes before "\a\b" with two, so a directory's
// own level precedes the levels below it.
int rpCmpPathDepth(const RestListEntry* a, const RestListEntry* b) {
  auto depth = [](const qsChar* s) {
    uint32_t n = 0;
    for (; *s != 0; ++s) n += *s == u'\\' ? 1 : 0;
    return n;
  };
  const uint32_t da = depth(a->hl), db = depth(b->hl);
  if (da != db) return da < db ? -1 : 1;
  int c = StrCmp(a->hl, b->hl);
  if (c == 0) c = StrCmp(a->ll, b->ll);
  return sign(c);
}

uint32_t rpMarkDuplicates(RestListEntry** list, uint32_t count, int dirsOnly) {
  uint32_t i = 0;
  while (i < count) {
    const RestListEntry* head = list[i];
    const int cs = head->caseSensitive;
    uint32_t end = i + 1;
    while (end < count && list[end]->fsID == head->fsID &&
           strStrCmpCase(list[end]->hl, head->hl, cs) == 0 && strStrCmpCase(list[end]->ll, head->ll, cs) == 0)
      ++end;
    bool kept = false;
    for (uint32_t k = i; k < end; ++k) {
      RestListEntry* e = list[k];
      // Entries already done do not count as the kept one: done flags 1, 0, 0 become 1, 0, 1. A
      // second pass over the same run therefore changes nothing.
      if (!kept) {
        kept = e->done == 0;
        continue;
      }
      if (dirsOnly == 0 || isDir(e)) e->done = 1;
    }
    i = end;
  }
  return count;
}

// Needs the directories in front, as rpCmpRestoreOrder leaves them. They give up restore order for
// name order; the entries behind them stay in place.
uint32_t rpSortDirsByName(RestListEntry** list, uint32_t count) {
  const uint32_t dirs = leadingWhile(list, count, isDir);
  if (dirs < 2) return dirs;
  rpSortEntries(list, dirs, rpCmpNameAndVersion);
  rpMarkDuplicates(list, count, 1);
  return dirs;
}

void SysObjSortRestList(uint32_t count, RestListEntry** list) {
  if (list == nullptr || count == 0) return;
  // This sort only splits the list in two; the order inside each part comes from the two sorts
  // below, so directories lead each part separately.
  rpSortEntries(list, count, rpCmpCatRootFirst);
  const uint32_t head = leadingWhile(list, count, catRootEntry);
  rpSortEntries(list, head, rpCmpRestoreOrder);
  rpSortEntries(list + head, count - head, rpCmpRestoreOrder);
}

void nwSortRestList(RestListEntry** list, uint32_t count) {
  if (list == nullptr || count == 0) return;
  rpSortEntries(list, count, rpCmpDirsFirst);
  const uint32_t dirs = leadingWhile(list, count, isDir);
  rpSortEntries(list, dirs, rpCmpHlLl);
  // The value dirs stands for no schema directory found, as no directory has that index.
  uint32_t schema = dirs;
  for (uint32_t i = 0; i < dirs; ++i)
    if (StriCmp(list[i]->destLl, u".SCHEMA") == 0) schema = i;
  if (schema != dirs && schema != 0) {
    RestListEntry* s = list[schema];
    // With the schema directory at index 3, entries 0 to 2 move to 1 to 3 and it takes slot 0, so
    // the others keep their name order.
    std::memmove(list + 1, list, sizeof(RestListEntry*) * schema);
    list[0] = s;
  }
  rpSortEntries(list + dirs, count - dirs, rpCmpRestoreOrder);
}

void rpPairDeltaBases(RestListEntry** list, uint32_t count, const rpDeltaCache* cache) {
  if (list == nullptr || cache == nullptr || cache->baseFiles == 0) return;
  uint32_t handled = 0;
  for (uint32_t i = 0; i < count && handled < cache->baseFiles; ++i) {
    RestListEntry* d = list[i];
    // Base entries can carry the delta flag too, so they are skipped here by their base flag.
    if (d->delta == 0 || d->base != 0) continue;
    if (cache->addDelta != nullptr) cache->addDelta(cache->context, d->objId, d->done);
    // Searching only forward relies on rpCmpNameAndVersion placing a base behind the delta of the
    // same name and date.
    for (uint32_t k = i + 1; k < count; ++k) {
      RestListEntry* b = list[k];
      if (b->base != 0 && b->paired == 0 && b->objId[0] == d->baseObjId[0] && b->objId[1] == d->baseObjId[1]) {
        // This can also clear the flag: rpMarkDuplicates marks a base done as a later entry of its
        // delta's run, and a delta that is kept brings its base back to 0. The paired flag stops a
        // second delta with the same base id from claiming this entry.
        b->done = d->done;
        b->paired = 1;
        break;
      }
    }
    // A delta counts as handled even when no base was found for it.
    ++handled;
  }
}

bool rpCheckRestListOrder(uint32_t count, RestListEntry* const* list) {
  // Writing i + 1 < count keeps an empty list from wrapping, which count - 1 would do.
  for (uint32_t i = 0; i + 1 < count; ++i)
    if (rpCmpRestoreOrder(list[i], list[i + 1]) > 0) {
      TRACEW(TR_RESTORE, u"rpCheckRestListOrder: entry %u '%s%s' is out of restore order\n", i + 1,
             list[i + 1]->hl, list[i + 1]->ll);
      return false;
    }
  return true;
}

void rpOrderRestList(RestObj* obj, const RestoreSpec* spec, int isVss, const rpDeltaCache* cache) {
  RestListEntry** list = obj->restList.entries;
  const uint32_t count = obj->restList.count;
  if (list == nullptr || count == 0) return;
  // The order of these steps matters: sorting makes each name's versions adjacent, marking settles
  // each delta's done flag, and pairing then copies that flag to the base.
  if (spec != nullptr && spec->allVersions != 0) {
    rpSortEntries(list, count, rpCmpNameAndVersion);
    if (isVss == 0) rpMarkDuplicates(list, count, 0);
    rpPairDeltaBases(list, count, cache);
  } else if (obj->mode == 1) {
    rpSortEntries(list, count, rpCmpNameAndVersion);
    rpMarkDuplicates(list, count, 1);
  }
  const uint32_t selection = spec != nullptr ? spec->specType : 0;
  // The first entry's name type decides for the whole list.
  if (list[0]->nameType == 6) {
    nwSortRestList(list, count);
    return;
  }
  if ((selection & RL_SYSOBJ_SELECTIONS) != 0) {
    SysObjSortRestList(count, list);
  } else {
    // The full sort has to come first, because rpSortDirsByName works on the leading directories
    // it produces.
    rpSortEntries(list, count, rpCmpRestoreOrder);
    rpSortDirsByName(list, count);
  }
  // Directories only: a full pass could mark a base done again when it stands next to its delta,
  // undoing the pairing above.
  if (isVss == 0) rpMarkDuplicates(list, count, 1);
}
