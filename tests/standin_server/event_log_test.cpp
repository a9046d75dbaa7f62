// The client's event messages into the stand-in's activity log over the
// real session: the server says in the enhanced sign-on which events it
// wants, the client's cuLogEvent sends those (a message within the limit
// whole, a longer one replaced by message 14999 with its shortened text),
// and the log holds exactly what arrived. An EventLog longer than the log
// takes, which the client never sends, is not logged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/nls/event_report.h"
#include "common/nls/nl_message.h"
#include "session/verbs/cu_event_log.h"
#include "session/signon/cu_signon.h"
#include "session/core/sess_event_services.h"
#include "common/util/event_collector.h"
#include "host/eventlog.h"
#include "options/opt_struct.h"
#include "standin_fixture.h"
#include "support/peers/tcp_script_peer.h"

namespace {

using qeltest::byteString;

using StandInEventTest = qeltest::StandInActivityLogTest;

// The typed insert item of one string insert: u16 length with this
// header, u16 type 5 (string), the bytes.
std::string insertItem(const std::string& text) {
  const size_t n = text.size() + 4;
  return byteString({static_cast<int>(n >> 8), static_cast<int>(n & 0xFF), 0x00, 0x05}) + text;
}

TEST_F(StandInEventTest, EventsWithinTheLimitAreLoggedWholeAndLongerOnesShortened) {
  configure("node NODE1 secret\nevents 14999 14031\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ(1, sessIsEventEnabled(sess, 14999)) << "the sign-on brought the server's wishes";
  ASSERT_EQ(0, sessIsEventEnabled(sess, 14042));

  // 14999 "ZUB4999I %s" with "short".
  ASSERT_EQ(0, cuLogEvent(EVENT_TO_SERVER, sess, 14999, "short"));
  // 14031 "ZUB4031E The name '%ls' is too long.\n" with 1,737 characters:
  // 2 x 1,737 + 38 = 3,512 bytes formatted, the most that goes whole.
  const std::u16string name(1737, u'n');
  ASSERT_EQ(0, cuLogEvent(EVENT_TO_SERVER, sess, 14031, name.c_str()));
  // 14999 with 1,750 bytes: 3,513 formatted, one too many; it goes as
  // 14999 with the first 200 bytes of its text, "..." and the last 200 of
  // the formatted message.
  EXPECT_EQ(RC_EVENT_TOO_LONG, cuLogEvent(EVENT_TO_SERVER, sess, 14999, std::string(1750, 'z').c_str()));
  // Not wanted by the server: nothing goes.
  ASSERT_EQ(0, cuLogEvent(EVENT_TO_SERVER, sess, 14042, u"quiet"));
  EXPECT_EQ(0, cuPing(sess)) << "the session goes on";

  const std::vector<qelserver::EventRecord> log = eventsAfterStop();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].number, 14999);
  EXPECT_EQ(log[0].insertsCount, 1);
  EXPECT_EQ(log[0].charSet, 21) << "ASCII";
  EXPECT_EQ(log[0].inserts, insertItem("short"));
  EXPECT_EQ(log[0].text, "ZUB4999I short");

  EXPECT_EQ(log[1].number, 14031);
  EXPECT_EQ(log[1].inserts.size() + log[1].text.size(), 3512u);
  EXPECT_EQ(log[1].text, "ZUB4031E The name '" + std::string(1737, 'n') + "' is too long.\n");

  const std::string shortened = "ZUB4999I " + std::string(191, 'z') + "..." + std::string(200, 'z');
  EXPECT_EQ(log[2].number, 14999);
  EXPECT_EQ(log[2].inserts, insertItem(shortened));
  EXPECT_EQ(log[2].text, "ZUB4999I " + shortened);
}

// The events of the session checks and of the password set at an
// administrator's sign-on have their messages, so they reach the log; so
// do the events an operation collects, when it flushes them.
TEST_F(StandInEventTest, SessionEventsAndCollectedEventsReachTheActivityLog) {
  configure("node NODE1 secret\nevents 14048 14049 14082 14083 14031 14018\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  for (int msg : {14048, 14049, 14082, 14083}) {
    EXPECT_EQ(0, cuLogEvent(EVENT_TO_SERVER, sess, msg)) << msg;
  }
  evRegisterCollectorServices(sessEventServices());
  {
    DEventCollector collector(sess);
    ASSERT_EQ(0, collector.add(14031, u"a-long-name"));
    ASSERT_EQ(0, collector.add(14018, u"\\\\node\\c$", u"\\dir", u"\\file"));
    ASSERT_EQ(0, collector.flush(15));
    ASSERT_EQ(0, collector.flush(15));  // nothing twice
  }
  evRegisterCollectorServices(nullptr);
  EXPECT_EQ(0, cuPing(sess));

  const std::vector<qelserver::EventRecord> log = eventsAfterStop();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].number, 14048);
  EXPECT_EQ(log[0].text,
            "ZUB4048W The LAN-free path to the storage agent failed; data goes to the server "
            "directly.\n");
  EXPECT_EQ(log[1].number, 14049);
  EXPECT_EQ(log[2].number, 14082);
  EXPECT_EQ(log[3].number, 14083);
  EXPECT_EQ(log[3].text,
            "ZUB4083I A new node password was generated for the node after an administrator signed "
            "on.\n");
  EXPECT_EQ(log[4].number, 14031);
  EXPECT_EQ(log[4].text, "ZUB4031E The name 'a-long-name' is too long.\n");
  EXPECT_EQ(log[5].number, 14018);
  EXPECT_EQ(log[5].insertsCount, 3);
  EXPECT_EQ(log[5].text,
            "ZUB4018W The name of the object '\\\\node\\c$\\dir\\file' is too long for the "
            "server; it is skipped.\n");
}

std::vector<host::EventRecord> gSystemEvents;
bool recordSystemEvent(const host::EventRecord& e) {
  gSystemEvents.push_back(e);
  return true;
}

// An operation's statistics go to the system event log as one entry when
// the session's EVENTLOGGING option is on, and not at all when it is off.
TEST_F(StandInEventTest, OperationStatisticsFollowTheSessionsEventLogging) {
  configure("node NODE1 secret\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  evRegisterCollectorServices(sessEventServices());
  nlRegisterStatsEventServices(sessStatsEventServices());
  gSystemEvents.clear();
  host::setEventSink(recordSystemEvent);
  nlStatsEventValues v;
  v.operationKind = 0;
  v.inspected = 4;
  v.done = 3;
  ASSERT_NE(sess->options, nullptr);
  sess->options->v.eventlogging = 1;
  EXPECT_EQ(0, psLogStatsEvent(&v, sess));
  sess->options->v.eventlogging = 0;
  EXPECT_EQ(0, psLogStatsEvent(&v, sess));
  host::setEventSink(nullptr);
  evRegisterCollectorServices(nullptr);
  nlRegisterStatsEventServices(nullptr);
  ASSERT_EQ(gSystemEvents.size(), 1u);
  EXPECT_EQ(gSystemEvents[0].id, 0x40001005u);
  ASSERT_GE(gSystemEvents[0].strings.size(), 4u);
  EXPECT_EQ(gSystemEvents[0].strings[0], u"Backup");
  EXPECT_EQ(gSystemEvents[0].strings[1], u" ");
  EXPECT_NE(gSystemEvents[0].strings[2].find(u"inspected: 4"), std::u16string::npos);
  EXPECT_NE(gSystemEvents[0].strings[3].find(u"backed up: 3"), std::u16string::npos);
  EXPECT_EQ(0, cuPing(sess));
}

// EventLog (0xE0, fixed 30) of 14999 whose inserts (the item of "abcd",
// 8 bytes) and text ("ZUB4999I " and 'y's) come to total bytes.
std::string eventLog(size_t total) {
  const std::string inserts = insertItem("abcd");
  const std::string text = "ZUB4999I " + std::string(total - inserts.size() - 9, 'y');
  const size_t length = 30 + total;
  const size_t n = text.size();
  return byteString({static_cast<int>(length >> 8), static_cast<int>(length & 0xFF), 0xE0, 0xA5,
                     0x3A, 0x97,              // eventNum 14999
                     0x02,                    // severity
                     0x00, 0x01,              // numInserts
                     0x15,                    // charSet ASCII
                     0x00, 0x00, 0x00, 0x08,  // inserts: offset 0, 8 bytes
                     0x00, 0x08,              // msgText: offset 8,
                     static_cast<int>(n >> 8), static_cast<int>(n & 0xFF),  // n bytes
                     0x00, 0x00, 0x00, 0x00,  // sourceTrail
                     0, 0, 0, 0, 0, 0, 0, 0}) +
         inserts + text;
}

// The log takes 3,512 bytes of inserts and text: one more is not logged,
// and the session goes on.
TEST_F(StandInEventTest, AnEventLongerThanTheLogTakesIsNotLogged) {
  configure("node NODE1 secret\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ(0, sendVerb(eventLog(3513)));
  EXPECT_EQ(0, cuPing(sess));
  ASSERT_EQ(0, sendVerb(eventLog(3512)));
  EXPECT_EQ(0, cuPing(sess));
  sessClose(sess);
  const qelserver::ServerCounts counts = stopServer();
  EXPECT_EQ(counts.refusedEvents, 1);
  EXPECT_EQ(counts.events, 1);
  std::vector<qelserver::EventRecord> log;
  ASSERT_EQ(0, server->inventory().open(dir.path()));
  ASSERT_EQ(0, server->inventory().listEvents("NODE1", &log));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].inserts.size() + log[0].text.size(), 3512u);
}

}  // namespace
