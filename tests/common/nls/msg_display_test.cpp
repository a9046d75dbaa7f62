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
std::vector<Box> gBoxes;
int gAnswer = QS_BUTTON_OK;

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
  void TearDown() override {
    qsSetMessageBoxHandler(nullptr);
    host::setEventSink(nullptr);
    nlsResetFormats();
    MessageTest::TearDown();
  }
};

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
  EXPECT_FALSE(qsMessageBox(u"text", 5, u"cap"));
  EXPECT_EQ(gBoxes.size(), 6u);
}

TEST_F(DisplayTest, MessageBoxTextAndCaption) {
  gAnswer = QS_BUTTON_OK;
  qsMessageBox(u"line one\nline two\n", QS_BOX_INFO, nullptr);
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].text, u"line one line two");
  EXPECT_EQ(gBoxes[0].caption, u"Backup/Archive Client");  // message 15322
  std::u16string longText(kQsBoxMaxText + 1, u'x');
  EXPECT_FALSE(qsMessageBox(longText.c_str(), QS_BOX_INFO, u"c"));
  EXPECT_TRUE(qsMessageBox(longText.substr(1).c_str(), QS_BOX_INFO, u"c"));
  qsErrorBox(u"ZUB0113E broken repository");
  EXPECT_EQ(gBoxes.back().caption, u"Backup/Archive Client");
  EXPECT_EQ(gBoxes.back().kind, QS_BOX_ERROR);
  EXPECT_TRUE(qsMessageBoxMsg(MSG_NO_MEMORY, QS_BOX_ERROR, u"c"));
  EXPECT_EQ(gBoxes.back().text, u"ZUB1075E Not enough memory to complete the operation.");
  EXPECT_EQ(GlobalrC::instance()->rc(), 12);
  EXPECT_FALSE(qsMessageBoxMsg(30000, QS_BOX_ERROR, u"c"));
}

TEST_F(DisplayTest, EventMessagesGoToTheEventLogBySeverity) {
  EXPECT_EQ(psLogEventMessage(MSG_LOG_WRITE_FAILED_EVENT, 5, 0, 13, "Permission denied"), -1);
  EXPECT_TRUE(gEvents.empty());
  EXPECT_EQ(GlobalrC::instance()->rc(), 8);  // raised even when not wanted
  EXPECT_GT(psLogEventMessage(MSG_LOG_WRITE_FAILED_EVENT, 5, 1, 13, "Permission denied"), 0);
  ASSERT_EQ(gEvents.size(), 1u);
  EXPECT_EQ(gEvents[0].type, host::EventType::kWarning);
  ASSERT_FALSE(gEvents[0].strings.empty());
  EXPECT_EQ(gEvents[0].strings[0].substr(0, 9), u"ZUB1520W ");
  nlReportEvent(6, u"error text", 1);
  nlReportEvent(4, u"info text", 1);
  ASSERT_EQ(gEvents.size(), 3u);
  EXPECT_EQ(gEvents[1].type, host::EventType::kError);
  EXPECT_EQ(gEvents[2].type, host::EventType::kInformation);
  EXPECT_EQ(psLogStatsEvent(nullptr, nullptr), RC_NOT_BUILT);
}

TEST_F(DisplayTest, InitOpensTheRepositoriesAndAppliesTheFormats) {
  nlsOpenRecord rec{};
  EXPECT_EQ(nlsInit("", 10, msgtest::BuiltRepositoryDir().c_str(), 0, 0, 0, 0, &rec, nullptr),
            RC_NLS_OPEN_FAILED);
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
  unsetenv("QEL_DIR");
  EXPECT_EQ(msgtest::Msg(MSG_UNIT_KB), "KB");
  nlsTerm();
  EXPECT_EQ(msgtest::Msg(MSG_UNIT_KB), "");
}

}  // namespace
