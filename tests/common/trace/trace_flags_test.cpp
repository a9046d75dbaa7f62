/*
 * Checks how strings of trace flags switch the flag variables, by single name, by composite name
 * and with a minus in front. Tests that go through trSetFlagString also see what it does around
 * the parsing, such as switching TIMESTAMP on and printing errors. Those that call trParseFlags
 * with the two tables see the parsing alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/trace/trace.h"
#include "trace_fixture.h"

namespace {

using qeltest::TraceTest;

// Adds up the flag values until the null name that ends the table. The sum is the number of flags
// on as long as each is 0 or 1.
int countOn() {
  int n = 0;
  for (const trFlagEntry* f = trFlagTable; f->name != nullptr; ++f) n += *f->flag;
  return n;
}

// The row counts and the last index belong together: 192 rows put the last at 191. A new flag
// changes both.
TEST_F(TraceTest, TableHasAllRowsInOrder) {
  int rows = 0;
  while (trFlagTable[rows].name != nullptr) ++rows;
  EXPECT_EQ(192, rows);
  EXPECT_STREQ("ERROR", trFlagTable[0].name);
  EXPECT_STREQ("ZRMDB", trFlagTable[191].name);
  EXPECT_EQ(&TR_THREAD, trFlagTable[trFindFlag("THREAD", trFlagTable)].flag);
  // The lookup itself minds case. Lower-case strings work in the other tests, and the error text
  // shows the name in capitals, so names are raised before they are looked up.
  EXPECT_EQ(-1, trFindFlag("thread", trFlagTable));
  int aggregates = 0;
  while (trAggregateTable[aggregates].name != nullptr) ++aggregates;
  EXPECT_EQ(24, aggregates);
}

TEST_F(TraceTest, FirstSetSwitchesTimestampAndPrefixOn) {
  ASSERT_EQ(0, trSetFlagString("general", 1));
  EXPECT_EQ(1, TR_GENERAL);
  EXPECT_EQ(1, TR_TIMESTAMP);
  EXPECT_EQ(1, TR_PREFIX);
  EXPECT_TRUE(trIsEnabled());
  // Switched off by hand, so that a second call turning it on again would show.
  TR_TIMESTAMP = 0;
  ASSERT_EQ(0, trSetFlagString("THREAD", 1));
  EXPECT_EQ(0, TR_TIMESTAMP);  // only the first call after creation
}

TEST_F(TraceTest, ServiceSwitchesAllButItsExclusions) {
  // Goes straight to the parser, which leaves out the switching on of TIMESTAMP and PREFIX.
  ASSERT_EQ(0, trParseFlags("SERVICE", 1, 1, trFlagTable, trAggregateTable));
  EXPECT_EQ(1, TR_GENERAL);
  EXPECT_EQ(1, TR_THREAD);
  EXPECT_EQ(0, TR_NLS);
  EXPECT_EQ(0, TR_COMMDETAIL);
  EXPECT_EQ(0, TR_SMSIGNALHANDLER);
  EXPECT_EQ(0, TR_TIMESTAMP);  // ALL leaves TIMESTAMP and PREFIX alone
  EXPECT_EQ(0, TR_PREFIX);
  // Set by hand to show that DEVELOP, unlike SERVICE, does switch TIMESTAMP off.
  TR_TIMESTAMP = 1;
  ASSERT_EQ(0, trParseFlags("develop", 1, 1, trFlagTable, trAggregateTable));
  EXPECT_EQ(0, TR_TIMESTAMP);
  EXPECT_EQ(1, TR_SESSION);
}

TEST_F(TraceTest, MinusAllSwitchesOffAllButTimestampAndPrefix) {
  TR_TIMESTAMP = 1;
  TR_PREFIX = 1;
  ASSERT_EQ(0, trParseFlags("ALL", 1, 1, trFlagTable, trAggregateTable));
  ASSERT_EQ(0, trParseFlags("-ALL", 1, 1, trFlagTable, trAggregateTable));
  // The two left on are the ones set by hand at the start; -ALL passes over them.
  EXPECT_EQ(2, countOn());
  EXPECT_EQ(1, TR_TIMESTAMP);
  EXPECT_EQ(1, TR_PREFIX);
}

TEST_F(TraceTest, NestedCompositesAndMinusSwitches) {
  // Words apply from left to right, so -txn takes one flag out of what all_proc has just set. In
  // front of all_proc it would have no lasting effect.
  ASSERT_EQ(0, trParseFlags("all_proc -txn", 1, 1, trFlagTable, trAggregateTable));
  EXPECT_EQ(1, TR_INCR);       // ALL_BACK
  EXPECT_EQ(0, TR_TXN);        // switched off after
  EXPECT_EQ(1, TR_OFSFILENAME);  // ALL_FILE
  EXPECT_EQ(1, TR_C2C);        // ALL_SESS
  ASSERT_EQ(0, trParseFlags("-ALL_SESS", 1, 1, trFlagTable, trAggregateTable));
  EXPECT_EQ(0, TR_C2C);
  // Taking out ALL_SESS leaves the flags that came in through ALL_BACK.
  EXPECT_EQ(1, TR_INCR);
  ASSERT_EQ(0, trParseFlags("ALL_ZRMDB", 1, 1, trFlagTable, trAggregateTable));
  EXPECT_EQ(1, TR_ZRMDBOBJDB);
  EXPECT_EQ(1, TR_ZRMDB);
}

TEST_F(TraceTest, UnknownFlagReportsAndKeepsEarlierFlags) {
  testing::internal::CaptureStdout();
  // A second argument of 0 prints the error and 1 keeps quiet; the return value is -1 both ways.
  EXPECT_EQ(-1, trSetFlagString("ALL_BACK nosuchflag GENERAL", 0));
  EXPECT_EQ("Invalid trace flag: NOSUCHFLAG\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(1, TR_PFM_DETAIL);
  EXPECT_EQ(0, TR_GENERAL);  // the rest of the string is not applied
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, trSetFlagString("bogus", 1));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST_F(TraceTest, HighVolumeIndicatorFollowsCommFlags) {
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  EXPECT_FALSE(trCommFlagsActive());
  ASSERT_EQ(0, trSetFlagString("DELTASTAT", 1));
  EXPECT_TRUE(trCommFlagsActive());
  // The indicator has to go down again with the last such flag, so it is worked out anew at each
  // call.
  ASSERT_EQ(0, trSetFlagString("-DELTASTAT", 1));
  EXPECT_FALSE(trCommFlagsActive());
}

TEST_F(TraceTest, ResetKeepsErrorOnly) {
  ASSERT_EQ(0, trSetFlagString("ERROR GENERAL", 1));
  trReset(1);
  EXPECT_EQ(1, TR_ERROR);
  EXPECT_EQ(0, TR_GENERAL);
}

}  // namespace
