// DccStatusBlock: the totals of one running operation (counts, bytes,
// times, rates and percentages), the per-thread records that the progress
// window shows line by line (DccMiniStat) and the failure list of the
// report.
//
// The task status owns one; once per round, on its draining thread and
// under its lock, it merges every tasklet's counters into it and
// recomputes the derived values. The front end reads it from the same
// thread, so the block takes no lock of its own. Times are microseconds of
// the process clock (common/util/timers.h, i.e. host::clock()).
//
// Export and import carry the totals to and from the front end's
// statistics record (DccStatsRecord), which it keeps between operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/timers.h"

class DccTaskletStatus;
class DFcgLinkedList;
struct nlStatsEventValues;

constexpr size_t DCC_DISPLAY_TEXT1_CHARS = 501;
constexpr size_t DCC_DISPLAY_TEXT2_CHARS = 8960;
constexpr size_t DCC_MINI_FS_CHARS = 513;
constexpr size_t DCC_MINI_HL_CHARS = 8193;
constexpr size_t DCC_MINI_LL_CHARS = 256;
constexpr size_t DCC_MINI_STATUS_CHARS = 8960;

// One failure of the report's failure table: two numbers and the two
// texts of its columns (owned).
struct DccFailureEntry {
  int32_t number1;
  int32_t number2;
  qsChar* text1;
  qsChar* text2;
};
// A new entry with copies of the texts (null texts stay null); null
// without memory.
DccFailureEntry* ccNewFailureEntry(int32_t n1, int32_t n2, const qsChar* t1, const qsChar* t2);
// Frees an entry and its texts (the list's element-free callback).
void ccFreeFailureEntry(void* entry);
// A new owning failure list (removing an element frees it); null without memory.
DFcgLinkedList* ccNewFailureList();

// The per-thread record, one line of the progress window. Texts are cut
// to their capacity when filled.
class DccMiniStat {
 public:
  DccMiniStat();
  virtual ~DccMiniStat() = default;

  int32_t taskletNumber = 0;
  uint64_t objectSize = 0;
  qsChar fsName[DCC_MINI_FS_CHARS];
  qsChar hlName[DCC_MINI_HL_CHARS];
  qsChar llName[DCC_MINI_LL_CHARS];
  qsChar statusText[DCC_MINI_STATUS_CHARS];
  int32_t percentage = 0;  // 0 to 99 while an object moves
  int32_t frozen = 0;      // 1: no percentage updates
  int32_t progress = 0;    // 1: the current object shows a percentage
  uint32_t displayMask = 0;
  int32_t restoreType = 0;
  uint8_t lastCallbackCode = 0;
  int32_t iconState = 0;  // 1: the GUI shows the tasklet's state icon
};

// Copies text into a fixed field of capacity chars, cut and terminated.
void ccSetText(qsChar* field, size_t capacity, const qsChar* text);

// The front end's statistics record (plain, no virtual table).
struct DccStatsRecord {
  int32_t assigned, inspected, done, failed, deleted;
  int32_t word;
  uint8_t elapsedHours, elapsedMinutes, elapsedSeconds;
  double activeElapsed, transferTime;
  uint64_t bytesTransferred;
  qsChar displayText1[DCC_DISPLAY_TEXT1_CHARS];
  qsChar displayText2[DCC_DISPLAY_TEXT2_CHARS];
  uint64_t serverStats[4];
  uint64_t bytesInspected;
  int32_t committed5, committed8, committed9, journalCount;
  uint64_t bytesAfterCompression, bytesBeforeCompression, bytesProcessed;
  int32_t subfileCount, feState7, cacheExamined, cacheAdded, cacheExamineState, cacheAddState;
  double userWaitTime;
  DFcgLinkedList* failures;  // owned once an export made it
};

class DccStatusBlock {
 public:
  // opCode: the operation kind; description copied when not empty.
  DccStatusBlock(int32_t opCode, const qsChar* description);
  virtual ~DccStatusBlock();
  DccStatusBlock(const DccStatusBlock&) = delete;
  DccStatusBlock& operator=(const DccStatusBlock&) = delete;

  // Adds the tasklet's counters under its mutex and clears them; the two
  // cache states are copied. A tasklet merged again without new events
  // adds nothing.
  virtual void merge(DccTaskletStatus* tasklet);
  // Elapsed time, active time, compression and subfile percentages, rate
  // gauges.
  virtual void recompute();

  // A new per-thread record appended to the list; null without memory.
  DccMiniStat* newMiniStat();
  // Removes (and deletes) the record; one not in the list changes nothing.
  void removeMiniStat(DccMiniStat* mini);
  // See the file comment. Each failure entry's numbers are copied as they
  // are and its texts in the opposite order. Import frees the record's
  // list and clears its pointer. 0, or 102 without memory.
  int exportStats(DccStatsRecord* record);
  int importStats(DccStatsRecord* record);
  // The values the operation's statistics entry of the event log reports
  // (psLogStatsEvent, common/nls/event_report.h).
  void statsEventValues(nlStatsEventValues* out) const;
  // Replaces the snapshot-difference error text (null clears it). 0 or 102.
  int setSnapDiffErrorText(const qsChar* text);

  int32_t operationCode;
  qsChar* description = nullptr;
  int32_t assigned = 0, inspected = 0, done = 0, failed = 0, markedFailed = 0, deleted = 0;
  int32_t skipped = 0;  // objects left out on purpose (special files); not in the stats record
  uint8_t elapsedHours = 0, elapsedMinutes = 0, elapsedSeconds = 0;
  double activeElapsed = 0.0;
  double transferTime = 0.0;
  double spare1 = 0.0, spare2 = 0.0;
  int32_t aggregateRateGauge = 0, transferRateGauge = 0;
  uint64_t bytesTransferred = 0;
  qsChar displayText1[DCC_DISPLAY_TEXT1_CHARS];
  qsChar displayText2[DCC_DISPLAY_TEXT2_CHARS];
  uint32_t frontEndFlags = 0;
  int32_t lanFree = 0;
  uint64_t serverStats[4] = {};  // also the LAN-free byte totals
  uint64_t bytesInspected = 0;
  int32_t committed5 = 0, committed8 = 0, committed9 = 0, journalCount = 0;
  uint64_t bytesAfterCompression = 0, bytesBeforeCompression = 0;
  int32_t compressionPercent = 0;
  int32_t subfileStats = 0;  // 1 for operation codes 0, 1, 25 and 26
  uint64_t bytesProcessed = 0;
  int32_t subfileCount = 0;
  int32_t subfileReductionPercent = 0;
  int32_t statusKind14or37 = 0;
  int32_t feState[7] = {};
  uint16_t feState16 = 0;
  int32_t cacheExamined = 0, cacheAdded = 0, cacheExamineState = 0, cacheAddState = 0;
  double userWaitTime = 0.0;
  uint8_t lastMsgId = 0;
  DFcgLinkedList* miniStats;
  DFcgLinkedList* failures;
  qsClockTime startTime{};
  qsClockTime lastRecompute{};
  qsChar* snapDiffErrorText = nullptr;

  // Whether construction got its lists (the task status refuses a block
  // without them).
  bool ok() const { return miniStats != nullptr && failures != nullptr; }
};
