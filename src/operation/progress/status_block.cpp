/*
 * Keeps the running totals of one operation and turns them into figures for display, for a
 * statistics record and for an event. Worker counters arrive through merge, which empties the
 * tasklet as it adds. recompute then derives elapsed time, percentages and gauges from those
 * totals, so it has to run before exportStats or statsEventValues if they are to hand out current
 * values. exportStats and importStats carry totals and failure entries between blocks by way of a
 * DccStatsRecord. The block owns its two lists and its duplicated strings and frees them in its
 * destructor.
 */
#include "operation/progress/status_block.h"

#include <cstring>
#include <new>

#include "common/nls/event_report.h"
#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/util/fcg_list.h"
#include "common/util/mem.h"
#include "common/util/num_text.h"
#include "common/util/rc.h"
#include "common/util/u64.h"
#include "operation/progress/tasklet_status.h"
#include "platform/pk_thread.h"

namespace {

// The list stores void pointers, so the cast is needed for delete to run on the right type. It
// pairs with the new in newMiniStat.
void freeMiniStat(void* item) { delete static_cast<DccMiniStat*>(item); }

// A duplicate of the entry with its two texts swapped.
DccFailureEntry* swappedCopy(const DccFailureEntry* e) {
  return ccNewFailureEntry(e->number1, e->number2, e->text2, e->text1);
}

// Appends swapped duplicates of every entry of from to to. 0 or 102.
int appendSwapped(DFcgLinkedList* from, DFcgLinkedList* to) {
  // Entries are duplicated, so both lists can later be freed independently. A failure part way
  // leaves the copies already appended in the target list.
  for (DFcgListNode* n = from->head(); n != nullptr; n = n->next) {
    DccFailureEntry* copy = swappedCopy(static_cast<DccFailureEntry*>(n->data));
    if (copy == nullptr) return RC_NO_MEMORY;
    if (to->addLast(copy) == nullptr) {
      // A failed addLast leaves the copy with this function, so it has to be freed here.
      ccFreeFailureEntry(copy);
      return RC_NO_MEMORY;
    }
  }
  return RC_OK;
}

}  // namespace

// Either text may be null and stays null in the entry; the others are duplicated, so the caller
// keeps its own strings. Returns null when memory runs out.
DccFailureEntry* ccNewFailureEntry(int32_t n1, int32_t n2, const qsChar* t1, const qsChar* t2) {
  auto* e = static_cast<DccFailureEntry*>(MEM_CALLOC(1, sizeof(DccFailureEntry)));
  if (e == nullptr) return nullptr;
  e->number1 = n1;
  e->number2 = n2;
  e->text1 = t1 != nullptr ? StrDup(t1) : nullptr;
  e->text2 = t2 != nullptr ? StrDup(t2) : nullptr;
  // A null field is an error only if the matching argument was not null. The half-built entry can
  // go to the normal free routine, which skips null texts.
  if ((t1 != nullptr && e->text1 == nullptr) || (t2 != nullptr && e->text2 == nullptr)) {
    ccFreeFailureEntry(e);
    return nullptr;
  }
  return e;
}

// Takes a void pointer because it also serves as the failure list's free callback.
void ccFreeFailureEntry(void* entry) {
  auto* e = static_cast<DccFailureEntry*>(entry);
  if (e == nullptr) return;
  if (e->text1 != nullptr) StrFree(e->text1);
  if (e->text2 != nullptr) StrFree(e->text2);
  MEM_FREE(e);
}

DFcgLinkedList* ccNewFailureList() {
  auto* l = new (std::nothrow) DFcgLinkedList(ccFreeFailureEntry);
  // A constructor cannot return an error, so a list without its mutex is treated here as a failed
  // allocation.
  if (l != nullptr && l->mutex() == nullptr) {
    delete l;
    return nullptr;
  }
  return l;
}

// Capacity counts characters, including the terminator. With capacity 4, "abcdef" is stored as
// "abc" plus the zero; null text gives an empty string.
void ccSetText(qsChar* field, size_t capacity, const qsChar* text) {
  if (field == nullptr || capacity == 0) return;
  size_t n = 0;
  if (text != nullptr)
    while (n + 1 < capacity && text[n] != 0) ++n;
  if (n > 0) std::memcpy(field, text, n * sizeof(qsChar));
  field[n] = 0;
}

DccMiniStat::DccMiniStat() {
  fsName[0] = hlName[0] = llName[0] = statusText[0] = 0;
}

// Either list may end up null when memory is short, so the methods that use them test for that
// first.
DccStatusBlock::DccStatusBlock(int32_t opCode, const qsChar* desc)
    : operationCode(opCode),
      miniStats(new (std::nothrow) DFcgLinkedList(freeMiniStat)),
      failures(ccNewFailureList()) {
  if (desc != nullptr && desc[0] != 0) description = StrDup(desc);
  displayText1[0] = displayText2[0] = 0;
  // Set to 1 for operation codes 0, 1, 25 and 26 only; statsEventValues passes it on as
  // extraCounters.
  subfileStats = (opCode == 0 || opCode == 1 || opCode == 25 || opCode == 26) ? 1 : 0;
  qsClockNow(&startTime);
  lastRecompute = startTime;
}

DccStatusBlock::~DccStatusBlock() {
  delete miniStats;
  delete failures;
  if (description != nullptr) StrFree(description);
  if (snapDiffErrorText != nullptr) StrFree(snapDiffErrorText);
}

// Reading and resetting happen under one hold of the tasklet's mutex, so an update made under it
// cannot be lost in between. The reset keeps later merges from counting twice: 10 inspected, then
// 5 more, gives 15.
void DccStatusBlock::merge(DccTaskletStatus* t) {
  if (t == nullptr) return;
  pkAcquireMutex(t->mutex());
  const DccTaskletCounters& c = t->counters();
  inspected += c.inspected;
  done += c.done;
  failed += c.failed;
  skipped += c.skipped;
  markedFailed += c.markedFailed;
  deleted += c.deleted;
  assigned += c.assigned;
  committed5 += c.committed5;
  committed8 += c.committed8;
  committed9 += c.committed9;
  journalCount += c.journal;
  subfileCount += c.subfile;
  transferTime += c.transferTime;
  userWaitTime += c.userWaitTime;
  bytesTransferred += c.bytesTransferred;
  for (int i = 0; i < 4; ++i) serverStats[i] += c.serverStats[i];
  bytesInspected += c.bytesInspected;
  bytesAfterCompression += c.bytesAfterCompression;
  bytesBeforeCompression += c.bytesBeforeCompression;
  bytesProcessed += c.bytesProcessed;
  cacheExamined += c.cacheExamined;
  cacheAdded += c.cacheAdded;
  // The two cache states are not sums; the tasklet merged last decides them.
  cacheExamineState = c.cacheExamineState;
  cacheAddState = c.cacheAddState;
  t->resetCounters();
  pkReleaseMutex(t->mutex());
}

void DccStatusBlock::recompute() {
  qsClockNow(&lastRecompute);
  qsClockTime now = lastRecompute;
  const double elapsedMicros = qsClockDiff(&now, &startTime);
  // Negative time becomes 0, as converting a negative double to an unsigned type is undefined. For
  // example, 3725 seconds split into 1 hour, 2 minutes and 5 seconds.
  const auto secs = static_cast<uint64_t>(elapsedMicros > 0 ? elapsedMicros / 1000000.0 : 0);
  elapsedHours = static_cast<uint8_t>(secs / 3600);
  elapsedMinutes = static_cast<uint8_t>(secs % 3600 / 60);
  elapsedSeconds = static_cast<uint8_t>(secs % 60);
  // Must be set before the aggregate gauge below, which divides the same bytes by this time
  // instead of the pure transfer time.
  activeElapsed = elapsedMicros - userWaitTime;
  // The percentage is what was saved: if the compressed bytes are 40 percent of the original, the
  // result is 60.
  compressionPercent = 100 - static_cast<int32_t>(u64Percent(bytesAfterCompression, bytesBeforeCompression));
  subfileReductionPercent = 100 - static_cast<int32_t>(u64Percent(bytesBeforeCompression, bytesProcessed));
  transferRateGauge = numProgressPercent(numThroughputKBps(bytesTransferred, transferTime), 5000);
  aggregateRateGauge = numProgressPercent(numThroughputKBps(bytesTransferred, activeElapsed), 5000);
}

// The list owns the returned object; callers give it back through removeMiniStat and must not
// delete it.
DccMiniStat* DccStatusBlock::newMiniStat() {
  if (miniStats == nullptr) return nullptr;
  auto* m = new (std::nothrow) DccMiniStat;
  if (m == nullptr) return nullptr;
  if (miniStats->addLast(m) == nullptr) {
    delete m;
    return nullptr;
  }
  return m;
}

void DccStatusBlock::removeMiniStat(DccMiniStat* mini) {
  if (miniStats == nullptr || mini == nullptr) return;
  for (DFcgListNode* n = miniStats->head(); n != nullptr; n = n->next) {
    if (n->data == mini) {
      miniStats->remove(n);
      // Leaves at once, because the loop must not step on from a node that was just removed.
      return;
    }
  }
}

// Failure entries are appended to a list the record already has, so exporting twice into one
// record duplicates them.
int DccStatusBlock::exportStats(DccStatsRecord* r) {
  if (r == nullptr) return RC_INVALID_PARM;
  r->assigned = assigned;
  r->inspected = inspected;
  r->done = done;
  r->failed = failed;
  r->deleted = deleted;
  r->committed5 = committed5;
  r->committed8 = committed8;
  r->committed9 = committed9;
  r->journalCount = journalCount;
  r->subfileCount = subfileCount;
  r->userWaitTime = userWaitTime;
  r->elapsedHours = elapsedHours;
  r->elapsedMinutes = elapsedMinutes;
  r->elapsedSeconds = elapsedSeconds;
  r->activeElapsed = activeElapsed;
  r->transferTime = transferTime;
  r->bytesTransferred = bytesTransferred;
  r->bytesAfterCompression = bytesAfterCompression;
  r->bytesBeforeCompression = bytesBeforeCompression;
  r->bytesProcessed = bytesProcessed;
  r->feState7 = feState[6];
  for (int i = 0; i < 4; ++i) r->serverStats[i] = serverStats[i];
  r->bytesInspected = bytesInspected;
  r->cacheExamined = cacheExamined;
  r->cacheAdded = cacheAdded;
  r->cacheExamineState = cacheExamineState;
  r->cacheAddState = cacheAddState;
  ccSetText(r->displayText1, DCC_DISPLAY_TEXT1_CHARS, displayText1);
  ccSetText(r->displayText2, DCC_DISPLAY_TEXT2_CHARS, displayText2);
  if (failures == nullptr || failures->isEmpty()) return RC_OK;
  if (r->failures == nullptr && (r->failures = ccNewFailureList()) == nullptr) return RC_NO_MEMORY;
  // The two texts change places here and again in importStats, so a round trip restores their
  // order.
  return appendSwapped(failures, r->failures);
}

// Totals are overwritten, not added, while failures are appended. The imported elapsed values last
// until recompute derives them again from this block's own start time.
int DccStatusBlock::importStats(DccStatsRecord* r) {
  if (r == nullptr) return RC_INVALID_PARM;
  assigned = r->assigned;
  inspected = r->inspected;
  done = r->done;
  failed = r->failed;
  deleted = r->deleted;
  committed5 = r->committed5;
  committed8 = r->committed8;
  committed9 = r->committed9;
  journalCount = r->journalCount;
  subfileCount = r->subfileCount;
  userWaitTime = r->userWaitTime;
  elapsedHours = r->elapsedHours;
  elapsedMinutes = r->elapsedMinutes;
  elapsedSeconds = r->elapsedSeconds;
  activeElapsed = r->activeElapsed;
  transferTime = r->transferTime;
  bytesTransferred = r->bytesTransferred;
  bytesAfterCompression = r->bytesAfterCompression;
  bytesBeforeCompression = r->bytesBeforeCompression;
  bytesProcessed = r->bytesProcessed;
  feState[6] = r->feState7;
  for (int i = 0; i < 4; ++i) serverStats[i] = r->serverStats[i];
  bytesInspected = r->bytesInspected;
  cacheExamined = r->cacheExamined;
  cacheAdded = r->cacheAdded;
  cacheExamineState = r->cacheExamineState;
  cacheAddState = r->cacheAddState;
  ccSetText(displayText1, DCC_DISPLAY_TEXT1_CHARS, r->displayText1);
  ccSetText(displayText2, DCC_DISPLAY_TEXT2_CHARS, r->displayText2);
  int rc = RC_OK;
  if (r->failures != nullptr) {
    if (failures != nullptr) rc = appendSwapped(r->failures, failures);
    // The record's list is consumed even if copying failed; clearing the pointer prevents a second
    // delete.
    delete r->failures;
    r->failures = nullptr;
  }
  return rc;
}

// The old text is freed before the new one is read, so text must not point to the stored string.
// Null just clears it.
int DccStatusBlock::setSnapDiffErrorText(const qsChar* text) {
  if (snapDiffErrorText != nullptr) StrFree(snapDiffErrorText);
  snapDiffErrorText = nullptr;
  if (text == nullptr) return RC_OK;
  snapDiffErrorText = StrDup(text);
  return snapDiffErrorText != nullptr ? RC_OK : RC_NO_MEMORY;
}

// Several counters go out under other names, such as committed9 as rebound and committed5 as
// expired. Times and percentages are those of the last recompute or import.
void DccStatusBlock::statsEventValues(nlStatsEventValues* out) const {
  *out = nlStatsEventValues{};
  out->operationKind = operationCode;
  out->inspected = inspected;
  out->done = done;
  out->rebound = committed9;
  out->deleted = committed8;
  out->updated = deleted;
  out->expired = committed5;
  out->failed = failed;
  out->subfileObjects = subfileCount;
  out->extraCounters = subfileStats;
  out->bytesTransferred = bytesTransferred;
  out->transferMicros = transferTime;
  out->activeMicros = activeElapsed;
  out->compressionPercent = compressionPercent;
  out->subfileReduction = subfileReductionPercent;
  out->hours = elapsedHours;
  out->minutes = elapsedMinutes;
  out->seconds = elapsedSeconds;
}
