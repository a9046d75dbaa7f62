// Following a server-side operation against the stand-in's scripted
// progress answers: the events each answer raises, the new bytes of each,
// the waits the answers ask for, and the result of every way it can end.
#include "operation/progress/remote_progress.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "standin_server/standin_fixture.h"
#include "support/manual_clock.h"

namespace {

// One callback as the tests compare it: unused figures are kept at 0, so a whole run can be
// checked against a literal list, order included.
struct Event {
  int event;
  uint64_t bytes;  // the new bytes (48, 67) or 0
  int32_t result;  // with 3 and 4, and the NAS record's result
  bool operator==(const Event&) const = default;
};

// Lets a failed comparison print the events as readable numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Event& e) {
  return o << "{" << e.event << ", " << e.bytes << ", " << e.result << "}";
}

// Collects the events of one watch. The callbacks are static and get their object back through the
// user pointer, which watch() sets to the Seen it was given.
struct Seen {
  std::vector<Event> events;
  // Counted from 0, so 1 stops at the second progress event; -1 never matches, because the counter
  // starts at 0 and only grows.
  int stopAtProgress = -1;  // answer 101 to the progress event of this number
  int progressEvents = 0;
  static int op(int event, baRemoteOpStatus* st, void* user) {
    auto* s = static_cast<Seen*>(user);
    const bool progress = event == BA_EV_REMOTE_PROGRESS;
    s->events.push_back({event, progress ? st->bytesDelta : 0,
                         event == BA_EV_REMOTE_END || event == BA_EV_REMOTE_STOPPED ? st->result : 0});
    // The event was recorded above, so the one that stops the operation is still in the list. The
    // counter moves on every progress event, whether or not it matches.
    if (progress && s->progressEvents++ == s->stopAtProgress) return RC_ABORT_BY_CLIENT;
    return RC_GO_ON;
  }
  // The type behind record depends on the event: a baNasProgress for BA_EV_NAS_PROGRESS, the
  // operation's baNasOpRecord for the others. Casting before checking the event would read the
  // wrong structure.
  static int nas(int event, void* record, void* user) {
    auto* s = static_cast<Seen*>(user);
    if (event == BA_EV_NAS_PROGRESS)
      s->events.push_back({event, static_cast<baNasProgress*>(record)->figures.bytesDelta, 0});
    else
      s->events.push_back({event, 0, static_cast<baNasOpRecord*>(record)->result});
    return RC_GO_ON;
  }
};

class RemoteProgressTest : public qeltest::StandInTest {
 protected:
  // The server with the script (and the delay function), signed on.
  void start(const std::string& script) {
    // The previous case's server reads the clock until it stops.
    if (sess != nullptr) sessRelease(&sess);
    server.reset();
    clock.reset();
    configure("node NODE1 secret\nfunction 29 yes\n" + script);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    // The clock is replaced only after the sign-on, so its sleep figures cover nothing but the
    // watch.
    clock = std::make_unique<qeltest::ManualClock>();
  }
  void TearDown() override {
    StandInTest::TearDown();
    // The stand-in's threads read the clock until the server stops.
    clock.reset();
  }
  int watch(const char* token, Seen* seen, bool nasForm, baNasOpRecord* nas = nullptr) {
    // The token is one length byte followed by its characters, so proc7 becomes 5 and then five
    // bytes; a token must therefore stay within 255 characters. The bytes live in a member because
    // the watch holds only a pointer to them.
    tokenBytes.assign(1, static_cast<uint8_t>(std::strlen(token)));
    tokenBytes.insert(tokenBytes.end(), token, token + std::strlen(token));
    baRemoteWatch w;
    w.sess = sess;
    w.userData = seen;
    w.token = tokenBytes.data();
    // A watch is filled in for one form only: the NAS callback with its record, or the ordinary
    // callback with the status block.
    if (nasForm) {
      w.nasCallback = Seen::nas;
      w.nas = nas;
    } else {
      w.status = &status;
      w.opCallback = Seen::op;
    }
    return monitorProcess(&w);
  }

  std::unique_ptr<qeltest::ManualClock> clock;
  std::vector<uint8_t> tokenBytes;
  baRemoteOpStatus status;
};

TEST_F(RemoteProgressTest, EachAnswerGivesItsNewBytesAndARepeatedWaitRaisesOneEvent) {
  // After the token come the status, the running total of bytes and the wait in seconds before the
  // next poll. Totals of 100, 250 and 400 give new bytes of 100, 150 and 150, and the two waiting
  // answers give a single event.
  start(
      "remoteop proc7 5 0 0\n"
      "remoteop proc7 5 0 0\n"
      "remoteop proc7 1 100 2\n"
      "remoteop proc7 4 250 0 0 40\n"
      "remoteop proc7 2 400 7\n");
  Seen seen;
  EXPECT_EQ(0, watch("proc7", &seen, false));
  const std::vector<Event> want = {{BA_EV_REMOTE_WAITING, 0, 0},  {BA_EV_REMOTE_PROGRESS, 100, 0},
                                   {BA_EV_REMOTE_PROGRESS, 150, 0}, {BA_EV_REMOTE_PROGRESS, 150, 0},
                                   {BA_EV_REMOTE_END, 0, RC_FINISHED}, {BA_EV_REMOTE_FINISHED, 0, 0}};
  EXPECT_EQ(want, seen.events);
  // The first wait is 3 s; the waits of 0 poll again at once.
  EXPECT_EQ(5u, clock->sleeps());
  // The five polls are preceded by waits of 3, 0, 0, 2 and 0 seconds, 5 in all. The 7 seconds in
  // the last answer are not slept, because that answer completes the operation.
  EXPECT_EQ(5'000'000u, clock->sleptMicros());
  EXPECT_EQ(400u, status.bytesMoved);
  EXPECT_EQ(BA_REMOTE_COMPLETED, status.status);
}

// The fifth number of a script line is the reason: 33 is passed on as the result, while 0 on a
// failed operation becomes RC_SYSTEM_ERROR. A stop by the user's callback ends the list at that
// progress event, with no stopped event after it, and status 77 raises nothing.
TEST_F(RemoteProgressTest, EveryEndingHasItsResult) {
  const struct {
    const char* name;
    std::string script;
    int stopAtProgress;
    int rc;
    std::vector<Event> events;
  } cases[] = {
      {"stopped by the server", "remoteop t 1 10 0\nremoteop t 3 30 0\n", -1, RC_ABORT_BY_CLIENT,
       {{BA_EV_REMOTE_PROGRESS, 10, 0}, {BA_EV_REMOTE_PROGRESS, 20, 0}, {BA_EV_REMOTE_STOPPED, 0, RC_ABORT_BY_CLIENT}}},
      {"failed with its reason", "remoteop t 7 5 0 33\n", -1, 33,
       {{BA_EV_REMOTE_PROGRESS, 5, 0}, {BA_EV_REMOTE_STOPPED, 0, 33}}},
      {"failed without a reason", "remoteop t 6 5 0 0\n", -1, RC_SYSTEM_ERROR,
       {{BA_EV_REMOTE_PROGRESS, 5, 0}, {BA_EV_REMOTE_STOPPED, 0, RC_SYSTEM_ERROR}}},
      {"stopped by the user", "remoteop t 1 10 0\nremoteop t 1 20 0\n", 1, RC_ABORT_BY_CLIENT,
       {{BA_EV_REMOTE_PROGRESS, 10, 0}, {BA_EV_REMOTE_PROGRESS, 10, 0}}},
      {"unknown status goes on", "remoteop t 77 0 0\nremoteop t 2 8 0\n", -1, 0,
       {{BA_EV_REMOTE_PROGRESS, 8, 0}, {BA_EV_REMOTE_END, 0, RC_FINISHED}, {BA_EV_REMOTE_FINISHED, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.script);
    Seen seen;
    seen.stopAtProgress = c.stopAtProgress;
    // The status block is a fixture member shared by all cases; without the reset, the byte total
    // of one case would carry into the next.
    status = {};
    EXPECT_EQ(c.rc, watch("t", &seen, false));
    EXPECT_EQ(c.events, seen.events);
  }
}

// An answer whose total has not grown raises no progress event: the final answers repeat 64 and
// 30, so only the closing events follow. Status 9 raises its phase event once, although it is
// answered twice.
TEST_F(RemoteProgressTest, NasOperationEndsWithItsFailureReason) {
  const struct {
    const char* name;
    std::string script;
    int rc;
    std::vector<Event> events;
  } cases[] = {
      {"failed", "remoteop nas 5 0 0\nremoteop nas 5 0 0\nremoteop nas 1 64 0\nremoteop nas 6 64 0 44\n", 44,
       {{BA_EV_NAS_WAITING, 0, 0}, {BA_EV_NAS_PROGRESS, 64, 0}, {BA_EV_NAS_FINAL, 0, 44}, {BA_EV_NAS_ENDED, 0, 44}}},
      {"completed", "remoteop nas 9 10 0\nremoteop nas 9 30 0\nremoteop nas 2 30 0\n", 0,
       {{BA_EV_NAS_PHASE, 0, 0}, {BA_EV_NAS_PROGRESS, 10, 0}, {BA_EV_NAS_PROGRESS, 20, 0},
        {BA_EV_NAS_FINAL, 0, 0}, {BA_EV_NAS_COMPLETED, 0, 0}, {BA_EV_NAS_DONE, 0, 0}}},
      {"stopped", "remoteop nas 4 0 0\nremoteop nas 3 0 0\n", RC_ABORT_BY_CLIENT,
       {{BA_EV_NAS_FINAL, 0, RC_ABORT_BY_CLIENT}, {BA_EV_NAS_ENDED, 0, RC_ABORT_BY_CLIENT}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.script);
    Seen seen;
    // A new record for each case, so that the result checked below cannot come from the one
    // before.
    baNasOpRecord nas;
    EXPECT_EQ(c.rc, watch("nas", &seen, true, &nas));
    EXPECT_EQ(c.events, seen.events);
    EXPECT_EQ(c.rc, nas.result);
  }
}

// A poll the server refuses ends the watch with the exchange's code.
TEST_F(RemoteProgressTest, RefusedPollEndsTheWatch) {
  start("remoteop other 1 0 0\n");
  Seen seen;
  const int rc = watch("unknown", &seen, false);
  EXPECT_NE(0, rc);
  // RC_FINISHED is ruled out separately because it is also non-zero, yet stands for a normal end.
  EXPECT_NE(RC_FINISHED, rc);
  EXPECT_TRUE(seen.events.empty());
}

}  // namespace
