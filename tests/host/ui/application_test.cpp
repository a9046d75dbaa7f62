// The application's run on the recording backend: the start, the loop,
// the end of the session by signal, the help and the call log.
#include "host/ui/application.h"

#include <gtest/gtest.h>

#include <signal.h>

#include "host/ui/backend.h"
#include "host/ui/call_log.h"
#include "host/ui/recording/recording_backend.h"
#include "host/ui/url_open.h"
#include "layer_cases.h"

namespace {

using namespace host::ui;

// Records the order in which run() calls the hooks; start and code choose what initInstance and
// exitInstance answer.
class RunApp : public uitest::TestApp {
 public:
  bool start = true;
  int code = 0;
  std::vector<std::string> events;
  bool initInstance() override {
    events.push_back("init");
    return start;
  }
  int exitInstance() override {
    events.push_back("exit");
    return code;
  }
  void onEndSession() override {
    events.push_back("endsession");
    Application::onEndSession();
  }
};

class Run : public ::testing::Test {
 protected:
  // TearDown takes the pointer back before the fixture, and backend_ with it, is destroyed.
  void SetUp() override { setBackend(&backend_); }
  void TearDown() override { setBackend(nullptr); }
  RecordingBackend backend_;
};

TEST_F(Run, ExitFollowsAFailedStartAndTheLoop) {
  {
    RunApp a;
    a.start = false;
    a.code = 7;
    bool looped = false;
    backend_.setLoopScript([&] { looped = true; });
    // The exit code comes from exitInstance even when initInstance answered false, so 7 is
    // returned though the loop script never ran.
    EXPECT_EQ(7, a.run(0, nullptr));
    EXPECT_FALSE(looped) << "no loop after a failed start";
    EXPECT_EQ((std::vector<std::string>{"init", "exit"}), a.events);
  }
  {
    RunApp a;
    a.code = 3;
    bool looped = false;
    backend_.setLoopScript([&] {
      looped = true;
      EXPECT_TRUE(a.running());
    });
    EXPECT_EQ(3, a.run(0, nullptr));
    EXPECT_TRUE(looped);
    EXPECT_FALSE(a.running());
  }
}

TEST_F(Run, TerminationSignalsEndTheSessionOnTheGuiThread) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    RunApp a;
    backend_.setLoopScript([&] {
      ASSERT_EQ(0, ::raise(sig));
      // raise() returns after the handler has run on this thread, so only "init" may be recorded
      // here. The end of the session is noted once runPending() does the waiting work.
      EXPECT_TRUE(a.events.size() == 1) << "nothing runs in the handler";
      backend_.runPending();
    });
    EXPECT_EQ(0, a.run(0, nullptr));
    EXPECT_EQ((std::vector<std::string>{"init", "endsession", "exit"}), a.events);
  }
  // Outside a run the signals are the process's own again.
  struct sigaction now {};
  // With a null new action sigaction only reads the current one.
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(SIG_DFL, now.sa_handler);
}

TEST_F(Run, HelpOpensTheBundlesPageAtTheTopic) {
  uitest::TestApp a;
  std::vector<std::vector<std::string>> started;
  // Collects the argument lists in place of starting a viewer, with 0 as the answer for success.
  setProcessStarter([&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return 0u;
  });
  a.setHelpFile(u"qschtst.hlp");
  EXPECT_EQ(0, a.winHelp(0x80000764, kHelpContext));
  EXPECT_EQ(0, a.winHelp(0, kHelpIndex));
  // The failed call starts nothing, which is why started holds two entries below and not three.
  EXPECT_EQ(-1, a.winHelp(0, kHelpIndex, u"startenu.hlp")) << "no such page";
  setProcessStarter(nullptr);
  ASSERT_EQ(2u, started.size());
  std::string page = "file://" + uitest::testBundleDir() + "/qsc30tst/help/qschtst.html";
  // The topic becomes a fragment of "t" and the number in hex, so 0x80000764 gives "#t80000764";
  // the index call adds no fragment.
  EXPECT_EQ(page + "#t80000764", started[0][1]);
  EXPECT_EQ(page, started[1][1]);
}

TEST_F(Run, CallsAreLoggedTheSameWayForEveryBackend) {
  uitest::TestApp a;
  recordCalls(true);
  backend_.scriptBox(kIdNo);
  a.messageBox(u"Really?", u"", BoxKind::kYesNo);
  a.doWaitCursor(1);
  a.doWaitCursor(-1);
  // Copied while recording is on, since switching it off leaves the log empty.
  std::vector<std::string> lines = calls();
  recordCalls(false);
  // The cursor lines carry the nesting count after the call and not the argument: the call with -1
  // is logged as 0.
  EXPECT_EQ((std::vector<std::string>{"box 3 7 Really?", "cursor.wait 1", "cursor.wait 0"}), lines);
  EXPECT_TRUE(calls().empty());
}

// A plain TEST, not one on the Run fixture, so no backend is set and no script supplies the
// answers.
TEST(NoBackend, BoxesGoToStandardErrorWithTheHarmlessAnswer) {
  uitest::TestApp a;
  EXPECT_EQ(kIdNo, a.messageBox(u"Go on?", u"Q", BoxKind::kYesNo));
  EXPECT_EQ(kIdOk, a.messageBox(u"Failed.", u"E", BoxKind::kError));
  EXPECT_EQ(kIdCancel, a.messageBox(u"Again?", u"R", BoxKind::kRetryCancel));
}

}  // namespace
