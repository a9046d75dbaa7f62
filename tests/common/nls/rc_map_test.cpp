// The return-code map: codes to the messages that explain them, and the
// texts a user reads from the built repository.
#include "common/nls/rc_map.h"

#include <gtest/gtest.h>

#include <string>

#include "common/nls/logs.h"
#include "msg_test_env.h"

namespace {

// Opens the built repository, so message numbers resolve to real texts, and sends the error log to
// a file in the test's directory, where the tests can read what ccMap() reported.
class RcMapTest : public msgtest::MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    ASSERT_EQ(OpenBuilt(), 0);
    logFileRec* rec = nlErrorLogRec();
    // The log record gets its parameters before the file is opened with it.
    utSetLogParms(rec, 0, "qelerlog.pru", kLogNeverPrune, 'D', 0, 0);
    ASSERT_NE(utOpenLogFileA(rec, dir_.file("qelerror.log").c_str()), nullptr);
  }
  void TearDown() override {
    utResetLogState();
    MessageTest::TearDown();
  }
  // Reads the file anew on each call, so a line logged by the ccMap() call just before is seen.
  std::string Log() { return dir_.read("qelerror.log"); }
};

TEST_F(RcMapTest, CodesAndTheirMessages) {
  struct Case {
    int rc;
    int msg;
  } cases[] = {
      {104, 14005}, {106, 14007}, {102, 1030}, {40, 11575}, {-1, 5283},   {-452, 1475},
      {-451, 1474}, {1, 1301},    {18, 1318},  {20, 1320},  {51, 1351},   {59, 1359},
      {4300, 1912}, {4314, 1926}, {4407, 24407}, {4414, 24414}, {6054, 5260}, {113, 1234},
      {400, 1038},  {426, 1986},  {137, 1025}, {168, 1503}, {5604, 1601}, {5608, 1605},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DccRCMap::ccMap(c.rc), c.msg) << c.rc;
  }
  EXPECT_EQ(Log().find("11573"), std::string::npos) << "mapped codes log nothing";
}

TEST_F(RcMapTest, UnlistedCodesAreNamedInTheErrorLog) {
  for (int rc : {0, 4008, 4010, 19, 991, 7000, -453}) {
    // Codes without an entry share the fallback message 11574, so only the log line tells them
    // apart. The list includes 0, gaps inside the table and -453, one below the lowest listed
    // code.
    EXPECT_EQ(DccRCMap::ccMap(rc), 11574) << rc;
    // The printed number keeps the last four digits: 11573 appears as ZUB1573E. The full stop
    // after the code keeps 19 from matching a longer number that starts with 19.
    EXPECT_NE(Log().find("ZUB1573E No message describes return code " + std::to_string(rc) + ".\n"),
              std::string::npos)
        << rc << "\n" << Log();
  }
}

// Every code of the table, no more: 616 codes from -452 to 6054.
TEST_F(RcMapTest, TableHoldsItsSixHundredSixteenCodes) {
  int codes = 0, lowest = 0, highest = 0;
  for (int rc = -1000; rc <= 10000; ++rc) {
    // A result of 0 marks a code without an entry. As rc rises, the first hit fixes lowest and
    // each later hit moves highest, which ends at the last listed code.
    if (DccRCMap::lookUp(rc) == 0) continue;
    if (codes == 0) lowest = rc;
    highest = rc;
    ++codes;
  }
  EXPECT_EQ(codes, 616);
  EXPECT_EQ(lowest, -452);
  EXPECT_EQ(highest, 6054);
}

TEST_F(RcMapTest, TextsOfReturnCodes) {
  struct Case {
    int rc;
    const char* text;
  } cases[] = {
      {102, "ZUB1030E The operation ran out of memory.\n"},
      {104, "ZUB4005E The file or directory was not found.\n"},
      {137, "ZUB1025E The server did not accept the node's authentication.\n"},
      {400, "ZUB1038E An option or its value is not valid.\n"},
      {991, "ZUB1574E An unexpected error occurred; the error log names its return code.\n"},
  };
  // Runs the whole path from code to text: 104 maps to 14005, printed as ZUB4005E, while the
  // unlisted 991 falls back to 11574, printed as ZUB1574E.
  for (const Case& c : cases) {
    EXPECT_EQ(msgtest::Msg(static_cast<unsigned>(DccRCMap::ccMap(c.rc))), c.text) << c.rc;
  }
}

}  // namespace
