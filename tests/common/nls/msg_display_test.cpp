/*
 * Checks the ways a message is shown outside the logs: as a message box, as an event log entry,
 * and through the message repository that nlsInit opens. Handlers installed by the fixture take
 * the place of the real box and event log, recording each call in global vectors that the tests
 * then read. Box answers and the statistics services' results are globals as well, so a test sets
 * them before the call under test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/nls/event_report.h"
#include "common/nls/msg_box.h"
#include "common/nls/natfmt.h"
#include "host/eventlog.h"
#include "common/util/rc.h"
#include "msg_test_env.h"

namespace {

struct Box {
  std::u16string text, caption;
  int kind;
};
// Emptied in SetUp, unlike gAnswer, which keeps the value the last test gave it.
std::vector<Box> gBoxes;
int gAnswer = QS_BUTTON_OK;

// Stands in for the user: it copies both texts, so they can be examined after the caller's buffers
// are gone, and returns the button chosen in gAnswer.
int RecordBox(const qsChar* text, const qsChar* caption, int kind) {
  gBoxes.push_back({text, caption, kind});
  return gAnswer;
}

std::vector<host::EventRecord> gEvents;
bool RecordEvent(const host::EventRecord& e) {
  gEvents.push_back(e);
  return true;
}

class DisplayTest : public msgtest::MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    ASSERT_EQ(OpenBuilt(), 0);
    gBoxes.clear();
    gEvents.clear();
    qsSetMessageBoxHandler(RecordBox);
    host::setEventSink(RecordEvent);
  }
  // The handlers are removed before the base class is torn down, so nothing issued later is
  // recorded.
  void TearDown() override {
    qsSetMessageBoxHandler(nullptr);
    host::setEventSink(nullptr);
    nlsResetFormats();
    MessageTest::TearDown();
  }
};

// The result is true for OK, Retry and Yes and false for Cancel and No, so a caller need not know
// which buttons were shown.
TEST_F(DisplayTest, MessageBoxKindsAndAnswers) {
  struct Case {
    int kind, answer;
    bool result;
  } cases[] = {
      {QS_BOX_ERROR, QS_BUTTON_OK, true},        {QS_BOX_INFO, QS_BUTTON_OK, true},
      {QS_BOX_RETRY_CANCEL, QS_BUTTON_RETRY, true}, {QS_BOX_RETRY_CANCEL, QS_BUTTON_CANCEL, false},
      {QS_BOX_YES_NO, QS_BUTTON_YES, true},      {QS_BOX_YES_NO, QS_BUTTON_NO, false},
  };
  for (const Case& c : cases) {
    gAnswer = c.answer;
    EXPECT_EQ(qsMessageBox(u"text", c.kind, u"cap"), c.result) << c.kind << " " << c.answer;
  }
  EXPECT_EQ(gBoxes.size(), 6u);
  // Kind 5 is none of the known kinds. It gives false without reaching the handler, as the
  // unchanged count of 6 shows.
  EXPECT_FALSE(qsMessageBox(u"text", 5, u"cap"));
  EXPECT_EQ(gBoxes.size(), 6u);
}

TEST_F(DisplayTest, MessageBoxTextAndCaption) {
  // Needed because the test of the kinds ends with gAnswer at the No button.
  gAnswer = QS_BUTTON_OK;
  qsMessageBox(u"line one\nline two\n", QS_BOX_INFO, nullptr);
  ASSERT_EQ(gBoxes.size(), 1u);
  // The newline between the lines becomes a blank, and the one at the end is dropped.
  EXPECT_EQ(gBoxes[0].text, u"line one line two");
  EXPECT_EQ(gBoxes[0].caption, u"Backup/Archive Client");  // message 15322
  // One character over the limit is refused; substr(1) then cuts it to exactly kQsBoxMaxText,
  // which is still accepted.
  std::u16string longText(kQsBoxMaxText + 1, u'x');
  EXPECT_FALSE(qsMessageBox(longText.c_str(), QS_BOX_INFO, u"c"));
  EXPECT_TRUE(qsMessageBox(longText.substr(1).c_str(), QS_BOX_INFO, u"c"));
  qsErrorBox(u"ZUB0113E broken repository");
  EXPECT_EQ(gBoxes.back().caption, u"Backup/Archive Client");
  EXPECT_EQ(gBoxes.back().kind, QS_BOX_ERROR);
  EXPECT_TRUE(qsMessageBoxMsg(MSG_NO_MEMORY, QS_BOX_ERROR, u"c"));
  EXPECT_EQ(gBoxes.back().text, u"ZUB1075E Not enough memory to complete the operation.");
  // Showing the message by its number also raises the return code, here to 12. A number that has
  // no message, such as 30000, shows no box and gives false.
  EXPECT_EQ(GlobalrC::instance()->rc(), 12);
  EXPECT_FALSE(qsMessageBoxMsg(30000, QS_BOX_ERROR, u"c"));
}

TEST_F(DisplayTest, EventMessagesGoToTheEventLogBySeverity) {
  // The third argument says whether the event is wanted. With 0 the call returns -1 and writes
  // nothing, but the return code is raised all the same.
  EXPECT_EQ(psLogEventMessage(MSG_LOG_WRITE_FAILED_EVENT, 5, 0, 13, "Permission denied"), -1);
  EXPECT_TRUE(gEvents.empty());
  EXPECT_EQ(GlobalrC::instance()->rc(), 8);  // raised even when not wanted
  EXPECT_GT(psLogEventMessage(MSG_LOG_WRITE_FAILED_EVENT, 5, 1, 13, "Permission denied"), 0);
  ASSERT_EQ(gEvents.size(), 1u);
  EXPECT_EQ(gEvents[0].type, host::EventType::kWarning);
  ASSERT_FALSE(gEvents[0].strings.empty());
  EXPECT_EQ(gEvents[0].strings[0].substr(0, 9), u"ZUB1520W ");
  // Severity 6 becomes an error and 4 an information entry; the 5 used above gave a warning.
  nlReportEvent(6, u"error text", 1);
  nlReportEvent(4, u"info text", 1);
  ASSERT_EQ(gEvents.size(), 3u);
  EXPECT_EQ(gEvents[1].type, host::EventType::kError);
  EXPECT_EQ(gEvents[2].type, host::EventType::kInformation);
  // The missing services are noticed before the null values: once services are registered, the
  // same call returns RC_INVALID_PARM.
  EXPECT_EQ(psLogStatsEvent(nullptr, nullptr), RC_NOT_BUILT);  // no session layer yet
}

int gEventLogging = 1;
const qsChar* gObjectName = nullptr;
// The session is ignored, which lets the tests pass a null one.
int StatsEventLogging(Sess*) { return gEventLogging; }
const qsChar* StatsObjectName(Sess*) { return gObjectName; }

// An operation's statistics as one information entry of statistics kind 2
// (backup, archive) or 3 (restore, retrieve), when EVENTLOGGING is on.
TEST_F(DisplayTest, OperationStatisticsAreOneEventLogEntry) {
  nlStatsEventServices services;
  services.eventLogging = StatsEventLogging;
  services.objectName = StatsObjectName;
  nlRegisterStatsEventServices(&services);
  nlStatsEventValues v;
  v.operationKind = 0;
  v.inspected = 1234567;
  v.done = 1000;
  v.rebound = 2;
  v.deleted = 3;
  v.updated = 4;
  v.expired = 5;
  v.failed = 6;
  v.subfileObjects = 7;
  v.extraCounters = 1;
  // Both rates are in units of 1,024 bytes per second. 512 bytes in 2.345678 s give about 0.21 for
  // the network, and the same bytes over the 1 s of activeMicros give 0.50.
  v.bytesTransferred = 512;
  v.transferMicros = 2345678.0;  // 2.34 s: hundredths truncated
  v.activeMicros = 1000000.0;
  v.compressionPercent = 25;
  v.subfileReduction = 10;
  v.hours = 1;
  v.minutes = 2;
  v.seconds = 3;
  gObjectName = u"DAILY";
  gEventLogging = 1;
  ASSERT_EQ(psLogStatsEvent(&v, nullptr), 0);
  ASSERT_EQ(gEvents.size(), 1u);
  EXPECT_EQ(gEvents[0].type, host::EventType::kInformation);
  EXPECT_EQ(gEvents[0].id, 0x40001005u);
  EXPECT_EQ(gEvents[0].source, u"QelmClientService");
  const std::vector<std::u16string> backup = {
      u"Backup",
      u" DAILY ",
      u"ZUB4952I Total number of objects inspected: 1,234,567 ",
      u"ZUB4954I Total number of objects backed up: 1,000 ",
      u"ZUB4958I Total number of objects rebound: 2 ",
      u"ZUB4960I Total number of objects deleted: 3 ",
      u"ZUB4957I Total number of objects updated: 4 ",
      u"ZUB4970I Total number of objects expired: 5 ",
      u"ZUB4959I Total number of objects failed: 6 ",
      u"ZUB4965I Total number of subfile objects: 7 ",
      u"ZUB4961I Total number of bytes transferred: 512 B ",
      u"ZUB4963I Data transfer time: 2.34 sec ",
      u"ZUB4966I Network data transfer rate: 0.21 ",
      u"ZUB4967I Aggregate data transfer rate: 0.50 ",
      u"ZUB4968I Objects compressed by: 25% ",
      u"ZUB4969I Subfile objects reduced by: 10% ",
      u"ZUB4964I Elapsed processing time: 01:02:03 ",
  };
  EXPECT_EQ(gEvents[0].strings, backup);

  // An archive names itself; without the subfile flag its two counts are
  // left out; a session without an object gives " ".
  v.operationKind = 3;
  v.extraCounters = 0;
  gObjectName = nullptr;
  ASSERT_EQ(psLogStatsEvent(&v, nullptr), 0);
  ASSERT_EQ(gEvents.size(), 2u);
  const std::vector<std::u16string>& archive = gEvents[1].strings;
  // The two left out are the messages 4965 and 4969, which leaves 15 of the 17 strings.
  ASSERT_EQ(archive.size(), backup.size() - 2);
  EXPECT_EQ(archive[0], u"Archive");
  EXPECT_EQ(archive[1], u" ");
  EXPECT_EQ(archive[3], u"ZUB4953I Total number of objects archived: 1,000 ");
  for (const std::u16string& t : archive) {
    EXPECT_EQ(t.find(u"ZUB4965I"), std::u16string::npos);
    EXPECT_EQ(t.find(u"ZUB4969I"), std::u16string::npos);
  }

  // A retrieve: no operation name, its own counts, kind 3.
  v.operationKind = 6;
  ASSERT_EQ(psLogStatsEvent(&v, nullptr), 0);
  ASSERT_EQ(gEvents.size(), 3u);
  // The id is one higher than that of a backup or archive and marks the other kind of statistics.
  EXPECT_EQ(gEvents[2].id, 0x40001006u);
  const std::vector<std::u16string> retrieve = {
      u" ",
      u"ZUB4956I Total number of objects retrieved: 1,000 ",
      u"ZUB4959I Total number of objects failed: 6 ",
      u"ZUB4961I Total number of bytes transferred: 512 B ",
      u"ZUB4963I Data transfer time: 2.34 sec ",
      u"ZUB4966I Network data transfer rate: 0.21 ",
      u"ZUB4967I Aggregate data transfer rate: 0.50 ",
      u"ZUB4964I Elapsed processing time: 01:02:03 ",
  };
  EXPECT_EQ(gEvents[2].strings, retrieve);

  // EVENTLOGGING off: nothing is written.
  gEventLogging = 0;
  EXPECT_EQ(psLogStatsEvent(&v, nullptr), 0);
  EXPECT_EQ(gEvents.size(), 3u);
  EXPECT_EQ(psLogStatsEvent(nullptr, nullptr), RC_INVALID_PARM);
  // services is a local variable, so it is taken out before the test ends. Afterwards the call
  // reports RC_NOT_BUILT again, as before registration.
  nlRegisterStatsEventServices(nullptr);
  EXPECT_EQ(psLogStatsEvent(&v, nullptr), RC_NOT_BUILT);
  gEventLogging = 1;
}

TEST_F(DisplayTest, InitOpensTheRepositoriesAndAppliesTheFormats) {
  nlsOpenRecord rec{};
  // An empty repository name fails the open, and the same record is then used for the successful
  // call.
  EXPECT_EQ(nlsInit("", 10, msgtest::BuiltRepositoryDir().c_str(), 0, 0, 0, 0, &rec, nullptr),
            RC_NLS_OPEN_FAILED);
  // The 3 asks for a date format, which then selects the pattern %Y-%m-%d. The time format is
  // passed as 0, which leaves the choice to the repository, and the record reports the 1 that was
  // taken.
  EXPECT_EQ(nlsInit("qscenu.txt", 10, msgtest::BuiltRepositoryDir().c_str(), 0, 3, 0, 0, &rec, nullptr),
            0);
  EXPECT_TRUE(nlsIsInitialised());
  EXPECT_STREQ(rec.reposName, "qscenu.txt");
  EXPECT_EQ(rec.dateFormat, 3);   // given by the caller
  EXPECT_EQ(rec.timeFormat, 1);   // the repository's default
  NlsFormats f;
  nlsGetFormats(&f);
  EXPECT_STREQ(f.datePattern, "%Y-%m-%d");
  EXPECT_EQ(msgtest::Msg(MSG_UNIT_KB), "KB");
  nlsTerm();
  EXPECT_FALSE(nlsIsInitialised());
  // Without a directory the repository is found through QEL_DIR.
  setenv("QEL_DIR", msgtest::BuiltRepositoryDir().c_str(), 1);
  EXPECT_EQ(nlsInit("qscenu.txt", 10, nullptr, 0, 0, 0, 0, nullptr, nullptr), 0);
  // The variable is needed only while nlsInit looks for the file; the message after it is still
  // found without it.
  unsetenv("QEL_DIR");
  EXPECT_EQ(msgtest::Msg(MSG_UNIT_KB), "KB");
  nlsTerm();
  // Once nlsTerm has run, a message lookup gives an empty text instead of failing.
  EXPECT_EQ(msgtest::Msg(MSG_UNIT_KB), "");
}

}  // namespace
