// Failed objects' messages into the stand-in's activity log over a real
// session: three-name messages, the single-insert codes and message 0.
#include "operation/progress/rc_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/nls/rc_map.h"
#include "session/signon/cu_signon.h"
#include "session/verbs/cu_event_log.h"
#include "standin_server/standin_fixture.h"

namespace {

using RcLogTest = qeltest::StandInActivityLogTest;

TEST_F(RcLogTest, InsertsReachTheActivityLog) {
  configure("node NODE1 secret\nevents 14018 14031\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));

  // Three names of a failed object.
  DccRCLog::ccLog(sess, EVENT_TO_SERVER, 14018, 4, u"/home", u"/docs", u"/a<b>.txt", 0);
  // A missing second and third name go as empty texts.
  DccRCLog::ccLog(sess, EVENT_TO_SERVER, 14018, 4, u"/only", nullptr, nullptr, 0);
  // 600 is a single-insert code: the second and third texts stay behind.
  DccRCLog::ccLog(sess, EVENT_TO_SERVER, 14031, 600, u"alone", u"/x", u"/y", 0);
  // Message 0 sends nothing, with a session too.
  DccRCLog::ccLog(sess, EVENT_TO_SERVER, 0, 4, u"nothing", nullptr, nullptr, 0);
  EXPECT_EQ(0, sessLock(sess, HAVELOCK)) << "the lock is given back";

  const std::vector<qelserver::EventRecord> log = eventsAfterStop();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].number, 14018);
  EXPECT_EQ(log[0].insertsCount, 3);
  EXPECT_EQ(log[0].text,
            "ZUB4018W The name of the object '/home/docs/a<b>.txt' is too long for the server; it is "
            "skipped.\n");
  EXPECT_EQ(log[1].insertsCount, 3);
  EXPECT_EQ(log[1].text,
            "ZUB4018W The name of the object '/only' is too long for the server; it is skipped.\n");
  EXPECT_EQ(log[2].number, 14031);
  EXPECT_EQ(log[2].insertsCount, 1);
  EXPECT_EQ(log[2].text, "ZUB4031E The name 'alone' is too long.\n");
}

// A code the map explains with a message of one multibyte insert (14999,
// code 2120) gets the first text in that form: the whole text, not what a
// wide text read as multibyte gives (its first character).
TEST_F(RcLogTest, AMessageOfOneMultibyteInsertGetsTheTextWhole) {
  configure("node NODE1 secret\nevents 14999\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  DccRCLog::ccLog(sess, EVENT_TO_SERVER, DccRCMap::ccMap(2120), 2120, u"the event text", u"/x", u"/y", 0);
  const std::vector<qelserver::EventRecord> log = eventsAfterStop();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].number, 14999);
  EXPECT_NE(log[0].text.find("the event text"), std::string::npos) << log[0].text;
}

// With the cache flag the event is kept in the session, not sent now.
TEST_F(RcLogTest, TheFlagKeepsTheEventForLater) {
  configure("node NODE1 secret\nevents 14031\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  DccRCLog::ccLog(sess, EVENT_TO_SERVER, 14031, 600, u"later", nullptr, nullptr, 1);
  EXPECT_EQ(0, cuPing(sess));
  EXPECT_TRUE(eventsAfterStop().empty());
}

}  // namespace
