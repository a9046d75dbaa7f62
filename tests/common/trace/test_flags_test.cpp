/*
 * Checks how strings of test flags are parsed into set marks, numbers and texts, and how they are
 * printed again. Each test starts from the fixture's fresh trace state, feeds trSetTestFlags and
 * then reads the TF_ variables directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/trace/trace.h"
#include "trace_fixture.h"

namespace {

using qeltest::TraceTest;

// The cases run in order on one state, and the checks after the loop rely on it: the refused
// INSTRUMENT case leaves the first one's value, and TIMEOUT keeps -30 although an empty value
// follows and fails.
TEST_F(TraceTest, TestFlagValues) {
  struct Case {
    const char* text;
    int rc;
  };
  const Case cases[] = {
      {"instrument:detail/dbops", 0}, {"INSTRUMENT:api/bogus", -1}, {"TIMEOUT:12x", -1},
      {"TIMEOUT:-30", 0},             {"NOSUCHFLAG", -1},           {"nodata", 0},
      {"TIMEOUT:", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, trSetTestFlags(c.text)) << c.text;
  EXPECT_EQ(1, TF_INSTRUMENT.set);
  EXPECT_EQ(TF_INSTR_DETAIL | TF_INSTR_DBOPS, TF_INSTRUMENT.value);
  EXPECT_EQ(-30, TF_TIMEOUT.value);
  EXPECT_EQ(1, TF_NODATA.set);
  EXPECT_EQ(0, TF_NODATA.value);
}

// Tokens apply from left to right up to the first bad one, without being undone. The quotes keep
// the blank inside the path from ending the token.
TEST_F(TraceTest, QuotedTextAndEarlierTokensStay) {
  EXPECT_EQ(-1, trSetTestFlags("APIDATAFILE:\"/tmp/a b.dat\" RETURNRC:4 BOGUS CRC:1"));
  ASSERT_NE(nullptr, TF_APIDATAFILE.text);
  EXPECT_STREQ("/tmp/a b.dat", TF_APIDATAFILE.text);
  EXPECT_EQ(4, TF_RETURNRC.value);
  EXPECT_EQ(0, TF_CRC.set);  // after the failing token
}

TEST_F(TraceTest, DisableConsistentRcSetsItsCompanions) {
  // Set by hand first, so that its clearing shows.
  TF_SHOWALLCONSISTENTRC.set = 1;
  ASSERT_EQ(0, trSetTestFlags("DISABLECONSISTENTRC"));
  EXPECT_EQ(1, TF_IGNOREPRESCHEDULECMD.set);
  EXPECT_EQ(1, TF_IGNOREPOSTSCHEDULECMD.set);
  EXPECT_EQ(0, TF_SHOWALLCONSISTENTRC.set);
}

TEST_F(TraceTest, PrintedTestFlagsMaskCredentials) {
  ASSERT_EQ(0, trSetTestFlags("ADLDAPLOGIN:\"admin\" ADLDAPPASSWORD:\"s3cret\" CAPTURETSAPW:77 "
                              "INSTRUMENT:API AUDITLOGRC:8 ALLOWPICK"));
  openPlain("t.out", "GENERAL");
  trPrintTestFlags();
  const std::string b = body();
  EXPECT_EQ(std::string::npos, b.find("admin"));
  EXPECT_EQ(std::string::npos, b.find("s3cret"));
  // The fixture's fixed date and time contain no 77, so a match could come only from the printed
  // value.
  EXPECT_EQ(std::string::npos, b.find("77"));
  EXPECT_NE(std::string::npos, b.find("ADLDAPPASSWORD:********\n"));
  EXPECT_NE(std::string::npos, b.find("INSTRUMENT:API\n"));
  EXPECT_NE(std::string::npos, b.find("AUDITLOGRC:8\n"));
  EXPECT_NE(std::string::npos, b.find("ALLOWPICK\n"));
  EXPECT_TRUE(trTestFlagIsSecret("ADLDAPPASSWORD"));
  EXPECT_FALSE(trTestFlagIsSecret("MINPWLENGTH"));
}

TEST_F(TraceTest, TableHas319Rows) {
  // The table ends at a null name, so the count leaves out that last row. A row added to the table
  // needs a new number here.
  int rows = 0;
  while (testFlagTable[rows].name != nullptr) ++rows;
  EXPECT_EQ(319, rows);
  ASSERT_EQ(0, trSetTestFlags("ALL"));
  EXPECT_EQ(1, TF_WINPE.set);
  trClearTestFlags();
  EXPECT_EQ(0, TF_WINPE.set);
}

}  // namespace
