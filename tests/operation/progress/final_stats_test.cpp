// The end of an operation: the summary lines in the stand-in's activity
// log, and the HTML report: escaped, UTF-8, only with failures a table,
// and a failed write keeps the previous report.
#include "operation/progress/final_stats.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/util/fcg_list.h"
#include "common/trace/instr.h"
#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "common/nls/event_report.h"
#include "host/eventlog.h"
#include "session/core/sess_event_services.h"
#include "operation/progress/status_block.h"
#include "operation/progress/task_status.h"
#include "session/signon/cu_signon.h"
#include "standin_server/standin_fixture.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using qeltest::FaultyFileSystem;
using qeltest::FsOp;

// Each pair covers one class of character: markup characters become entities, accented and CJK
// letters become two and three bytes, and U+1F600, held as a surrogate pair in UTF-16, must come
// out as one four-byte sequence rather than two halves. The lone high surrogate 0xD800 has no
// partner, so it becomes the replacement character EF BF BD, and the x after it must survive.
TEST(ReportText, InsertsAreEscapedAndUtf8) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"plain", "plain"},
      {u"<b>&\"x\"'", "&lt;b&gt;&amp;&quot;x&quot;&#39;"},
      {u"caf\u00e9", "caf\xc3\xa9"},
      {u"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx"},
  };
  for (const Case& c : cases) EXPECT_EQ(ccHtmlText(c.in), c.out);
  // The report goes into the error log's directory under its own file name. A drive letter is
  // dropped and backslashes become slashes, so C:\logs\qelerror.log gives /logs/qelreport.html.
  EXPECT_EQ(ccReportPath(u"C:\\logs\\qelerror.log"), "/logs/qelreport.html");
  EXPECT_EQ(ccReportPath(u"/var/log/qel/qelerror.log"), "/var/log/qel/qelreport.html");
}

class FinalStatsTest : public qeltest::StandInActivityLogTest {
 protected:
  void SetUp() override {
    StandInActivityLogTest::SetUp();
    const std::string log = logs.file("qelerror.log");
    // The loop runs to i == log.size() so that the terminating zero is stored too; stopping one
    // earlier would leave the option unterminated if it held a longer name before.
    for (size_t i = 0; i <= log.size(); ++i) opt->v.errorlogname[i] = i < log.size() ? log[i] : 0;
    // This must name the error log's directory, because the report's path is derived from
    // errorlogname and the tests look for the file here.
    reportPath = logs.file("qelreport.html");
  }
  // The check inside is an EXPECT because a fatal ASSERT can only be used in a function returning
  // void; a failed ccInit is reported, yet the caller still gets the object.
  std::unique_ptr<DccTaskStatus> task() {
    auto ts = std::make_unique<DccTaskStatus>(sess, 1);
    EXPECT_EQ(ts->ccInit(0, nullptr, nullptr), RC_OK);
    return ts;
  }
  // The list is created with the first failure and stays null until then. The failed counter is
  // not touched here, so a test that wants both sets t->failed itself.
  void addFailure(DccStatusBlock* t, const char16_t* what, const char16_t* why) {
    if (t->failures == nullptr) t->failures = ccNewFailureList();
    t->failures->addLast(ccNewFailureEntry(1, 2, what, why));
  }
  std::string report() {
    std::string bytes;
    // A report that cannot be read fails this expectation, but the test goes on and its later
    // searches run on whatever was read.
    EXPECT_EQ(0u, host::readFile(reportPath, &bytes));
    return bytes;
  }

  qeltest::TempDir logs;
  std::string reportPath;
};

TEST_F(FinalStatsTest, SummaryReachesTheActivityLogAndTheReportIsWritten) {
  configure("node NODE1 secret\nevents 14952 14954 14959 14961\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  // The report is written only with this option on; the next test shows that with 0 no file
  // appears.
  opt->v.clientview = 1;
  auto ts = task();
  DccStatusBlock* t = ts->totals();
  t->inspected = 1234;
  t->done = 3;
  t->failed = 1;
  t->bytesTransferred = 100;
  addFailure(t, u"C:\\<dir>\\a&b \u00e9t\u00e9.txt", u"ZUB4005E The <file> was not found.");
  ASSERT_EQ(RC_OK, ts->ccFinalStats());
  // A ping after the summary shows that the session still works, that is, that sending the events
  // left no exchange half done.
  EXPECT_EQ(0, cuPing(sess));

  const std::vector<qelserver::EventRecord> log = eventsAfterStop();
  std::vector<int> numbers;
  for (const auto& e : log) numbers.push_back(e.number);
  EXPECT_EQ(numbers, (std::vector<int>{14952, 14954, 14959, 14961})) << "the events the server asked for";
  ASSERT_FALSE(log.empty());
  // The expected text comes from the same formatter as the summary. Narrowing each UTF-16 unit to
  // a char keeps the text intact only while the formatted count is plain ASCII.
  const std::u16string count = ccFormatCount(1234);
  EXPECT_NE(log[0].text.find(std::string(count.begin(), count.end())), std::string::npos) << log[0].text;
  EXPECT_NE(log[0].text.find("inspected"), std::string::npos) << log[0].text;

  const std::string html = report();
  EXPECT_NE(html.find("charset=utf-8\""), std::string::npos);
  EXPECT_EQ(html.find("<dir>"), std::string::npos) << "no insert goes in raw";
  EXPECT_NE(html.find("<td>C:\\&lt;dir&gt;\\a&amp;b \xc3\xa9t\xc3\xa9.txt</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td>ZUB4005E The &lt;file&gt; was not found.</td>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"qelerror.log\">"), std::string::npos);
  // The closing text is 16 characters, two tags of seven with a newline each, so a last match at
  // size - 16 means that nothing follows it and the report was written to its end.
  EXPECT_EQ(html.rfind("</body>\n</html>\n"), html.size() - 16);
}

// The three calls share one task and one report path, so their order matters: both cases that must
// write nothing come first, since a report left by the last one would make their existence checks
// fail.
TEST_F(FinalStatsTest, NoFailureNoTableAndNothingInspectedNothingWritten) {
  configure("node NODE1 secret\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  auto ts = task();
  DccStatusBlock* t = ts->totals();
  opt->v.clientview = 1;
  ASSERT_EQ(RC_OK, ts->ccFinalStats());
  EXPECT_FALSE(std::filesystem::exists(reportPath)) << "nothing inspected: no report";

  t->inspected = 2;
  t->done = 2;
  opt->v.clientview = 0;
  ASSERT_EQ(RC_OK, ts->ccFinalStats());
  EXPECT_FALSE(std::filesystem::exists(reportPath)) << "CLIENTVIEW off: no report";

  opt->v.clientview = 1;
  ASSERT_EQ(RC_OK, ts->ccFinalStats());
  const std::string html = report();
  // With two objects done and none failed, both the table and the link to the error log are left
  // out.
  EXPECT_EQ(html.find("<table"), std::string::npos);
  EXPECT_EQ(html.find("qelerror.log"), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // report begins with a comment.
  EXPECT_EQ(html.rfind("<!-- ", 0), 0u);
}

// A scheduled node's session that no longer answers is opened again for
// the summary as an ordinary session, then closed and made scheduled again
// (when the server has the function), so that its next use signs on as the
// scheduled session; one that answers sends the summary as it is.
TEST_F(FinalStatsTest, AScheduledSessionThatHasGoneSendsTheSummaryAsAnOrdinaryOne) {
  struct Case {
    const char* what;
    bool function29;
    uint8_t typeAfter;
  } cases[] = {
      {"the server can take the scheduled type back", true, 5},
      {"the server cannot", false, 4},
  };
  size_t logged = 0;  // the activity log is the one server directory's
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configure(std::string("node NODE1 secret\nevents 14952\n") + (c.function29 ? "function 29 yes\n" : "function 29 no\n"));
    startServer();
    // The port is kept so that the restarted server listens where the session will try to connect
    // again.
    const uint16_t port = server->port();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    // The type is set after an ordinary sign-on, so the session is merely marked as scheduled; no
    // scheduled sign-on takes place on the server.
    sessSetUint8(sess, sessAttrId::sessType, 5);
    auto ts = task();
    ts->totals()->inspected = 7;
    ts->totals()->done = 7;
    ASSERT_EQ(RC_OK, ts->ccFinalStats());
    EXPECT_EQ(sessGetUint8(sess, sessAttrId::sessType), 5) << "it answered";
    EXPECT_EQ(sess->state, sSignedOn);
    // The server goes and comes back on its port: the session is gone.
    stopServer();
    startServer(port);
    // The second call finds the connection dead. It must still return RC_OK, because the summary
    // goes out through a reopened session.
    ASSERT_EQ(RC_OK, ts->ccFinalStats());
    EXPECT_EQ(sessGetUint8(sess, sessAttrId::sessType), c.typeAfter);
    EXPECT_NE(sess->state, sSignedOn) << "the ordinary session is closed";
    const std::vector<qelserver::EventRecord> log = eventsAfterStop();
    // Each round adds two records to a log that both rounds share, so the expected size is 0 + 2 =
    // 2 in the first round and 2 + 2 = 4 in the second.
    EXPECT_EQ(log.size(), logged + 2) << "the summary of both, the second through the session opened again";
    logged = log.size();
    const qelserver::ServerCounts counts = server->counts();
    // Only sign-ons since the restart are counted here: the one made by the test before stopServer
    // is not included, which leaves the single reopening.
    EXPECT_EQ(counts.signOns, 1);
    EXPECT_EQ(counts.scheduledSignOns, 0) << "opened again as an ordinary session";
    // The session is released by hand so that the next round signs on to its own server with
    // nothing left over from this one.
    sessRelease(&sess);
  }
}

// With EVENTLOGGING on, the operation's statistics go to the system's
// event log as one information entry (a backup's, with its counts); off,
// nothing goes there.
TEST_F(FinalStatsTest, TheStatisticsReachTheEventLogWhenEventLoggingIsOn) {
  configure("node NODE1 secret\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  nlRegisterStatsEventServices(sessStatsEventServices());  // as start-up does
  // Static storage lets the lambda below use the vector without capturing it. It also outlives the
  // test body, so it is cleared before use.
  static std::vector<host::EventRecord> events;
  events.clear();
  host::setEventSink([](const host::EventRecord& e) {
    events.push_back(e);
    return true;
  });
  auto ts = task();
  DccStatusBlock* t = ts->totals();
  t->inspected = 4321;
  t->done = 12;
  t->failed = 2;
  for (int on : {1, 0}) {
    SCOPED_TRACE(on);
    events.clear();
    opt->v.eventlogging = on;
    ASSERT_EQ(RC_OK, ts->ccFinalStats());
    // The off round ends here, since there is no entry for the checks below to look at.
    if (on == 0) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, host::EventType::kInformation);
    ASSERT_FALSE(events[0].strings.empty());
    EXPECT_EQ(events[0].strings[0], u"Backup");
    // The strings are joined because the test does not fix which of them carries the count; 4321
    // must appear with its separator as 4,321.
    std::u16string all;
    for (const std::u16string& s : events[0].strings) all += s + u"\n";
    EXPECT_NE(all.find(u"4,321"), std::u16string::npos) << std::string(all.begin(), all.end());
  }
  // The sink and the registered services are not tied to the fixture, so they are taken out here;
  // otherwise later tests in the process would go on feeding this vector.
  host::setEventSink(nullptr);
  nlRegisterStatsEventServices(nullptr);
}

// With instrumentation on, the operation's statistics end the
// instrumentation report; off, the report has none.
TEST_F(FinalStatsTest, TheStatisticsEndTheInstrumentationReportWhenInstrumentationIsOn) {
  configure("node NODE1 secret\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  auto ts = task();
  DccStatusBlock* t = ts->totals();
  t->inspected = 4321;
  t->done = 12;
  const std::string log = logs.file("instr.log");
  for (int on : {1, 0}) {
    SCOPED_TRACE(on);
    // The trace is opened and closed anew for each round, and the report is read only after
    // instrTerm. The statistics have to be produced between instrStart and instrStop.
    instrInit(log.c_str(), INSTR_CLASS_DETAIL, 0);
    instrStart(INSTR_CLASS_DETAIL);
    TF_INSTRUMENT.set = on;
    TF_INSTRUMENT.value = on;
    ASSERT_EQ(RC_OK, ts->ccFinalStats());
    instrStop(INSTR_CLASS_DETAIL);
    instrTerm();
    TF_INSTRUMENT.set = 0;
    TF_INSTRUMENT.value = 0;
    std::string report;
    ASSERT_EQ(0u, host::readFile(instrReportName(log.c_str()), &report));
    // Comparing the search result with on == 1 checks both rounds in one line: the text must be
    // there when on and missing when off. Unlike in the event log, the count has no separator.
    EXPECT_EQ(report.find("objects inspected: 4321\n") != std::string::npos, on == 1) << report;
    EXPECT_EQ(report.find("objects backed up: 12\n") != std::string::npos, on == 1) << report;
    // The report is removed so that the off round cannot read the text written by the on round.
    host::fileSystem().remove(instrReportName(log.c_str()));
  }
}

TEST_F(FinalStatsTest, AFailedWriteKeepsThePreviousReport) {
  logs.write("qelreport.html", "previous report");
  DccStatusBlock totals(0, nullptr);
  totals.done = 1;
  // Each round breaks a different step of the replacement: writing the new content, syncing it,
  // and renaming it over the old report. The old content must survive all three.
  for (FsOp op : {FsOp::kWrite, FsOp::kSync, FsOp::kRename}) {
    FaultyFileSystem fs;
    fs.failCall(op, 1);
    EXPECT_NE(0u, ccWriteReport(reportPath, &totals, 0)) << static_cast<int>(op);
    EXPECT_EQ(report(), "previous report");
  }
  {
    FaultyFileSystem fs;
    // Here the disk fills after 10 bytes, so the failure comes with part of the new report already
    // written.
    fs.fullDiskAfter(10);
    EXPECT_NE(0u, ccWriteReport(reportPath, &totals, 0));
    EXPECT_EQ(report(), "previous report");
  }
  // No temporary file is left behind.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(logs.path())) {
    (void)e;
    ++files;
  }
  // The one file counted is qelreport.html itself; anything more would be a leftover of the four
  // failed attempts.
  EXPECT_EQ(files, 1);
  // The same call succeeds without the injected faults, which shows that the earlier errors came
  // from them and not from the arguments.
  EXPECT_EQ(0u, ccWriteReport(reportPath, &totals, 0));
  EXPECT_NE(report(), "previous report");
}

}  // namespace
