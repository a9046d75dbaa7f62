// The operation totals and the tasklet messages: merging, derived values,
// per-thread records, export and import with the failure list, and the
// ownership rules of message texts.
#include <string>

#include "backup/backup_fixture.h"
#include "common/nls/event_report.h"
#include "common/util/fcg_list.h"
#include "common/util/rc.h"
#include "operation/progress/status_block.h"
#include "operation/progress/tasklet_msg.h"
#include "operation/progress/tasklet_status.h"

namespace qeltest {
namespace {

using TotalsTest = BackupTest;

// A null pointer becomes the text <null>, so a missing string can be compared like a present one.
// Building a std::u16string straight from null would be undefined behaviour.
std::u16string str(const qsChar* s) { return s != nullptr ? std::u16string(s) : u"<null>"; }

// A merge takes the tasklet's counters over into the block. The second call with nothing new must
// leave the totals as they are, otherwise a tasklet merged at regular intervals would be counted
// again each time.
TEST_F(TotalsTest, ATaskletMergedTwiceAddsNothingTheSecondTime) {
  DccStatusBlock block(0, u"Incremental");
  ASSERT_TRUE(block.ok());
  DccTaskletStatus t(nullptr, nullptr);
  DccTaskletCounters& c = t.counters();
  c.inspected = 10;
  c.done = 7;
  c.failed = 2;
  c.bytesTransferred = 4096;
  c.serverStats[3] = 5;
  c.userWaitTime = 1500.0;
  c.cacheExamineState = 3;
  c.cacheAddState = 4;
  block.merge(&t);
  block.merge(&t);
  EXPECT_EQ(block.inspected, 10);
  EXPECT_EQ(block.done, 7);
  EXPECT_EQ(block.failed, 2);
  EXPECT_EQ(block.bytesTransferred, 4096u);
  EXPECT_EQ(block.serverStats[3], 5u);
  EXPECT_DOUBLE_EQ(block.userWaitTime, 1500.0);
  // The cache states are copied each time, not added.
  EXPECT_EQ(block.cacheExamineState, 3);
  EXPECT_EQ(block.cacheAddState, 4);
  // The total becomes 7 + 1 = 8. This holds only if the earlier merge emptied the tasklet's
  // counter: had merge added the difference to a remembered 7, the total would drop to 1. A worker
  // therefore counts up from zero after every merge.
  c.done = 1;
  block.merge(&t);
  EXPECT_EQ(block.done, 8);
  // The state set before the first merge is still there after the third, so a merge empties the
  // counters but leaves the tasklet's cache states alone.
  EXPECT_EQ(block.cacheExamineState, 3);
  EXPECT_EQ(std::u16string(block.description), u"Incremental");
  EXPECT_EQ(block.subfileStats, 1);
  // An empty description is stored as a null pointer, not as an empty string, so code that reads
  // description has to allow for null.
  EXPECT_EQ(DccStatusBlock(2, u"").description, nullptr);
}

// The statistics entry of the event log reads each value that the final
// statistics print with the same message.
TEST_F(TotalsTest, TheEventLogEntryTakesTheCountsOfTheFinalStatistics) {
  // Each field gets a value of its own, so two fields swapped in the copy would fail the test.
  DccStatusBlock block(1, u"");
  block.inspected = 11;      // 14952
  block.done = 12;           // 14954
  block.committed9 = 13;     // 14958 rebound
  block.committed8 = 14;     // 14960 deleted
  // The field names mislead here: deleted supplies v.updated, while v.deleted is read from
  // committed8. Go by the message numbers when changing this mapping.
  block.deleted = 15;        // 14957 updated
  block.committed5 = 16;     // 14970 expired
  block.failed = 17;         // 14959
  block.subfileCount = 18;   // 14965
  block.bytesTransferred = 19;
  block.transferTime = 20.0;
  block.activeElapsed = 21.0;
  block.compressionPercent = 22;
  block.subfileReductionPercent = 23;
  block.elapsedHours = 1;
  block.elapsedMinutes = 2;
  block.elapsedSeconds = 3;
  nlStatsEventValues v;
  block.statsEventValues(&v);
  EXPECT_EQ(v.operationKind, 1);
  EXPECT_EQ(v.inspected, 11);
  EXPECT_EQ(v.done, 12);
  EXPECT_EQ(v.rebound, 13);
  EXPECT_EQ(v.deleted, 14);
  EXPECT_EQ(v.updated, 15);
  EXPECT_EQ(v.expired, 16);
  EXPECT_EQ(v.failed, 17);
  EXPECT_EQ(v.subfileObjects, 18);
  EXPECT_EQ(v.extraCounters, 1);  // subfile statistics of a backup
  EXPECT_EQ(v.bytesTransferred, 19u);
  EXPECT_DOUBLE_EQ(v.transferMicros, 20.0);
  EXPECT_DOUBLE_EQ(v.activeMicros, 21.0);
  EXPECT_EQ(v.compressionPercent, 22);
  EXPECT_EQ(v.subfileReduction, 23);
  EXPECT_EQ(v.hours, 1);
  EXPECT_EQ(v.minutes, 2);
  EXPECT_EQ(v.seconds, 3);
  // The same v is passed again on purpose. It still holds done 12 and extraCounters 1 from the
  // first call, so the zeros below show that every call overwrites what was there.
  DccStatusBlock(6, u"").statsEventValues(&v);
  EXPECT_EQ(v.operationKind, 6);
  EXPECT_EQ(v.extraCounters, 0);
  EXPECT_EQ(v.done, 0);
}

TEST_F(TotalsTest, RecomputeDerivesTimesAndPercentages) {
  DccStatusBlock block(4, nullptr);
  EXPECT_EQ(block.subfileStats, 0);
  // The block was built before this step, so its elapsed time covers the whole advance: 3600 + 120
  // + 3 = 3723 seconds.
  clock.advanceMs(3'723'000);  // 1 h 2 min 3 s
  block.userWaitTime = 1'000'000.0;
  block.recompute();
  EXPECT_EQ(block.elapsedHours, 1);
  EXPECT_EQ(block.elapsedMinutes, 2);
  EXPECT_EQ(block.elapsedSeconds, 3);
  // The active time is in microseconds and leaves out the time spent waiting for the user:
  // 3,723,000,000 - 1,000,000 = 3,722,000,000.
  EXPECT_DOUBLE_EQ(block.activeElapsed, 3'722'000'000.0);
  EXPECT_EQ(block.compressionPercent, 0);  // nothing before compression: 100 - 100
  EXPECT_EQ(block.subfileReductionPercent, 0);
  // No bytes and no transfer time have been recorded yet. The gauge must then show 0 instead of
  // the result of a division by zero.
  EXPECT_EQ(block.transferRateGauge, 0);
  // Compression leaves 250 of 1000 bytes, which is 25 percent, so the saving is 100 - 25 = 75. The
  // subfile reduction is also 75, as 1000 of the 4000 processed bytes went on to compression.
  block.bytesBeforeCompression = 1000;
  block.bytesAfterCompression = 250;
  block.bytesProcessed = 4000;
  block.bytesTransferred = 100ull << 30;
  block.transferTime = 1'000'000.0;  // far above the gauge's top rate
  block.recompute();
  EXPECT_EQ(block.compressionPercent, 75);
  EXPECT_EQ(block.subfileReductionPercent, 75);
  EXPECT_EQ(block.transferRateGauge, 99);  // sin(1.57) * 100, cut
}

TEST_F(TotalsTest, PerThreadRecordsComeAndGo) {
  DccStatusBlock block(0, nullptr);
  DccMiniStat* a = block.newMiniStat();
  DccMiniStat* b = block.newMiniStat();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(block.miniStats->count(), 2);
  DccMiniStat stranger;
  // This record lives on the stack and was never in the list. Removal has to find a record in the
  // list before it does anything to it, and an unknown or null pointer changes nothing.
  block.removeMiniStat(&stranger);
  block.removeMiniStat(nullptr);
  EXPECT_EQ(block.miniStats->count(), 2);
  block.removeMiniStat(a);
  EXPECT_EQ(block.miniStats->count(), 1);
  EXPECT_EQ(block.miniStats->head()->data, b);
  // Texts are cut to their field.
  std::u16string longName(600, u'x');
  // DCC_MINI_FS_CHARS includes the terminating zero, so one character less than that remains of
  // the 600.
  ccSetText(b->fsName, DCC_MINI_FS_CHARS, longName.c_str());
  EXPECT_EQ(std::u16string(b->fsName).size(), DCC_MINI_FS_CHARS - 1);
}

TEST_F(TotalsTest, ExportAndImportSwapTheFailureTextsAndHandTheListBack) {
  DccStatusBlock block(0, nullptr);
  block.done = 12;
  block.bytesInspected = 1u << 20;
  // The array counts from 0 and the record's fields from 1, so feState[6] travels as feState7.
  block.feState[6] = 9;
  ccSetText(block.displayText1, DCC_DISPLAY_TEXT1_CHARS, u"first");
  block.failures->addLast(ccNewFailureEntry(7, 8, u"A", u"B"));
  block.failures->addLast(ccNewFailureEntry(1, 2, nullptr, u"D"));

  // The record must start zeroed: export creates the failure list when the pointer is null and
  // appends to the list it finds otherwise. An uninitialised pointer would be taken for a list.
  DccStatsRecord rec{};
  ASSERT_EQ(block.exportStats(&rec), RC_OK);
  EXPECT_EQ(rec.done, 12);
  EXPECT_EQ(rec.bytesInspected, 1u << 20);
  EXPECT_EQ(rec.feState7, 9);
  EXPECT_EQ(std::u16string(rec.displayText1), u"first");
  ASSERT_NE(rec.failures, nullptr);
  ASSERT_EQ(rec.failures->count(), 2);
  auto* e = static_cast<DccFailureEntry*>(rec.failures->head()->data);
  EXPECT_EQ(e->number1, 7);
  EXPECT_EQ(e->number2, 8);
  // Export crosses the two texts and import crosses them back, so the round trip ends with A and B
  // in their first places. Changing only one side would swap them for the reader.
  EXPECT_EQ(str(e->text1), u"B");
  EXPECT_EQ(str(e->text2), u"A");
  auto* f = static_cast<DccFailureEntry*>(rec.failures->head()->next->data);
  EXPECT_EQ(str(f->text1), u"D");
  EXPECT_EQ(str(f->text2), u"<null>");

  DccStatusBlock next(0, nullptr);
  // Import takes over the list and clears the record's pointer, which keeps the list from having
  // two owners.
  ASSERT_EQ(next.importStats(&rec), RC_OK);
  EXPECT_EQ(rec.failures, nullptr);
  EXPECT_EQ(next.done, 12);
  EXPECT_EQ(next.feState[6], 9);
  ASSERT_EQ(next.failures->count(), 2);
  auto* g = static_cast<DccFailureEntry*>(next.failures->head()->data);
  EXPECT_EQ(g->number1, 7);
  EXPECT_EQ(g->number2, 8);
  EXPECT_EQ(str(g->text1), u"A");
  EXPECT_EQ(str(g->text2), u"B");
  // A second export appends to the record's own list.
  DccStatsRecord again{};
  ASSERT_EQ(block.exportStats(&again), RC_OK);
  ASSERT_EQ(block.exportStats(&again), RC_OK);
  EXPECT_EQ(again.failures->count(), 4);
  // This record was never imported, so its list still belongs to the test and must be deleted
  // here.
  delete again.failures;
}

TEST_F(TotalsTest, MessageTextsAreFilledOnceAndOwned) {
  DccTaskletMsgFailed msg(nullptr, TM_FAILED);
  std::u16string fs = u"\\\\host\\c$";
  EXPECT_EQ(msg.fillName(fs.c_str(), nullptr, u"\\a.txt"), RC_OK);
  fs[0] = u'X';  // the message holds its own copy
  EXPECT_EQ(str(msg.fsName), u"\\\\host\\c$");
  EXPECT_EQ(msg.hlName, nullptr);  // a null source leaves the field null
  EXPECT_EQ(ccFillString(&msg.objectText, u"first"), RC_OK);
  // The trace is emptied first, so the search below can only find what the refused second fill
  // wrote.
  trace.clear();
  EXPECT_EQ(ccFillString(&msg.objectText, u"second"), RC_INVALID_PARM);
  EXPECT_NE(trace.text().find("*outStringP == NULL"), std::string::npos) << trace.text();
  EXPECT_EQ(str(msg.objectText), u"first");
  trace.clear();
  // Only fsName is refused, as it was filled above. The two null sources add no trace line of
  // their own, hence the count of one.
  EXPECT_EQ(msg.fillName(u"again", nullptr, nullptr), RC_INVALID_PARM);
  EXPECT_EQ(trace.count("*outStringP == NULL"), 1u);

  DccTaskletMsgBackupset set(nullptr, TM_BACKUPSET_GET_VOLUME);
  ASSERT_TRUE(set.ok());
  // The buffer is expected to be zeroed from the start; the first byte, one further in and the
  // last one are sampled.
  EXPECT_EQ(set.volumeBuffer[0], 0);
  EXPECT_EQ(set.volumeBuffer[4], 0);
  EXPECT_EQ(set.volumeBuffer[DCC_BACKUPSET_BUFFER_BYTES - 1], 0);

  DccTaskletMsgRemoteOperation remote(nullptr, TM_REMOTE_OPERATION);
  uint8_t id[32] = {1, 2, 3};
  EXPECT_EQ(remote.fillPartyId(id), RC_OK);
  EXPECT_EQ(remote.partyId[2], 3);
  // The party id follows the same rule as the texts: once filled, it is not overwritten.
  EXPECT_EQ(remote.fillPartyId(id), RC_INVALID_PARM);
}

}  // namespace
}  // namespace qeltest
