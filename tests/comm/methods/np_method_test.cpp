// The named-pipe method over real pipes: open, create and connect, a
// write larger than a pipe write split into pieces, peeks that leave the
// bytes and time out, missing and busy pipes (waits on the test clock), a
// client that goes before it sends, and a peer that closes.
#include "comm/methods/np_method.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "host/host_root.h"
#include "host/named_pipe.h"
#include "host/win_error.h"
#include "platform/ps_thread.h"
#include "support/manual_clock.h"
#include "support/peers/message_capture.h"
#include "support/temp_dir.h"

namespace {

class NpMethodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::setHostRoot(dir_.path());
    psThreadInit(1);
    mpInit();
    commMethodTableInit();
    commDispatchMutexInit();
    pool = MP_CREATE(64);
    ASSERT_GT(pool, 0);
    capture = std::make_unique<qeltest::MessageCapture>();
  }
  void TearDown() override {
    for (CommObj* o : objs) commClose(o);
    commTermAll();
    MP_DESTROY(pool);
    commDispatchMutexTerm();
    capture.reset();
    trClose(0);
    TR_NAMEDPIPES = 0;
    TF_JNLINBNPTIMEOUT = testFlag{};
    host::setHostRoot("");
  }

  CommObj* pipeObj(const std::u16string& name, int32_t quiet = 0) {
    CommObj* o = new_CommObj(pool);
    EXPECT_EQ(0, commLoad(o, COMM_METHOD_NAMEDPIPE));
    commPrivSetWide(o, COMM_NP_NAME, COMM_NP_NAME_CHARS, name.c_str());
    commPrivSetI32(o, COMM_NP_QUIET, quiet);
    objs.push_back(o);
    return o;
  }
  // A created pipe with one client connected to it: {server, client}.
  std::pair<CommObj*, CommObj*> connectedPair(const std::u16string& name) {
    CommObj* server = pipeObj(name);
    EXPECT_EQ(0, commInitInbound(server, 0));
    auto accepted = std::async(std::launch::async,
                               [&] { return commAcceptInbound(server, nullptr, 0, 0, 0); });
    CommObj* client = pipeObj(name);
    EXPECT_EQ(0, commOpen(client));
    uint8_t hello = 'h';
    EXPECT_EQ(0, commWrite(client, &hello, 1));  // a client that sends is served
    EXPECT_EQ(0, accepted.get());
    uint8_t got = 0;
    EXPECT_EQ(0, commRead(server, &got, 1));
    return {server, client};
  }
  // The trace lines of the NAMEDPIPES flag while fn runs.
  std::string traced(const std::function<void()>& fn) {
    trInit(0, psThreadSelf(), nullptr);
    const std::string path = dir_.file("np.trace");
    EXPECT_EQ(0, trSetFlagString("NAMEDPIPES", 1));
    EXPECT_EQ(0, trOpen(path.c_str(), 0));
    fn();
    trClose(0);
    TR_NAMEDPIPES = 0;
    return dir_.read("np.trace");
  }

  qeltest::TempDir dir_;
  int pool = -1;
  std::vector<CommObj*> objs;
  std::unique_ptr<qeltest::MessageCapture> capture;
};

TEST_F(NpMethodTest, LargeWriteGoesInPiecesAndArrivesWhole) {
  auto [server, client] = connectedPair(u"\\\\.\\pipe\\Server1");
  std::vector<uint8_t> data(20000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> got(data.size());
  auto reader = std::async(std::launch::async, [&] { return commRead(server, got.data(), 20000); });
  const std::string trace = traced([&] { EXPECT_EQ(0, commWrite(client, data.data(), 20000)); });
  EXPECT_EQ(0, reader.get());
  EXPECT_TRUE(got == data);
  // 8,192, 8,192 and 3,616 bytes, in this order, nothing else.
  std::vector<std::string> pieces;
  for (size_t at = trace.find("writing "); at != std::string::npos; at = trace.find("writing ", at + 1)) {
    pieces.push_back(trace.substr(at + 8, trace.find(' ', at + 8) - at - 8));
  }
  EXPECT_EQ((std::vector<std::string>{"8192", "8192", "3616"}), pieces) << trace;

  // The other way, and a write of nothing.
  EXPECT_EQ(0, commWrite(server, data.data(), 0));
  EXPECT_EQ(0, commWrite(server, data.data(), 100));
  EXPECT_EQ(0, commFlush(server));
  EXPECT_EQ(0, commRead(client, got.data(), 100));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100, got.begin()));
}

TEST_F(NpMethodTest, PeeksLeaveTheBytesAndTimeOut) {
  auto [server, client] = connectedPair(u"peek");
  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(0, commWrite(server, ten, 10));
  uint8_t buf[16] = {};
  int32_t count = 0;
  EXPECT_EQ(0, commReadAvailable(client, buf, 6, &count));
  EXPECT_EQ(6, count);
  EXPECT_EQ(0, std::memcmp(buf, ten, 6));
  EXPECT_EQ(0, commReadAvailable(client, buf, 0, &count)) << "a peek of none waits for 4";
  EXPECT_EQ(0, commRead(client, buf, 10));
  EXPECT_EQ(0, std::memcmp(buf, ten, 10));

  // Three bytes never become four: 222 after the wait (2 seconds of the
  // test clock here; 60 by default).
  qeltest::ManualClock clock;
  TF_JNLINBNPTIMEOUT.set = 1;
  TF_JNLINBNPTIMEOUT.value = 2;
  ASSERT_EQ(0, commWrite(server, ten, 3));
  const uint64_t before = clock.steadyMicros();
  EXPECT_EQ(RC_NP_PEEK_TIMEOUT, commReadAvailable(client, buf, 4, &count));
  EXPECT_GE(clock.steadyMicros() - before, 2'000'000u);
  EXPECT_LT(clock.steadyMicros() - before, 2'100'000u);
  // The peer goes: a peek fails instead of waiting.
  EXPECT_EQ(0, commRead(client, buf, 3));
  commClose(server);
  EXPECT_EQ(RC_NP_FAILED, commReadAvailable(client, buf, 4, &count));
}

TEST_F(NpMethodTest, MissingPipeIsLoggedUnlessQuiet) {
  struct Case {
    int32_t quiet;
    bool logged;
  };
  for (const Case c : {Case{0, true}, Case{1, false}}) {
    capture->clear();
    CommObj* o = pipeObj(u"\\\\.\\pipe\\nobody", c.quiet);
    EXPECT_EQ(RC_NP_FAILED, commOpen(o));
    EXPECT_EQ(c.logged, capture->loggedText("Error opening named pipe")) << c.quiet;
    EXPECT_EQ(RC_NP_FAILED, commRead(o, nullptr, 1));
  }
}

TEST_F(NpMethodTest, BusyPipeIsWaitedForThenGivenUp) {
  CommObj* server = pipeObj(u"busy");
  ASSERT_EQ(0, commInitInbound(server, 0));
  // Clients nobody accepts fill the pipe's queue.
  std::vector<std::unique_ptr<host::PipeConnection>> queued;
  for (int i = 0; i < 4 * host::PipeServer::kBacklog; ++i) {
    queued.push_back(std::make_unique<host::PipeConnection>());
    if (queued.back()->connect("busy") == host::kErrPipeBusy) break;
  }
  ASSERT_EQ(host::kErrPipeBusy, host::PipeConnection().connect("busy"));
  qeltest::ManualClock clock;
  CommObj* client = pipeObj(u"busy");
  EXPECT_EQ(RC_NP_FAILED, commOpen(client));
  // The pause, then the wait for a free pipe in polls.
  EXPECT_GE(clock.sleptMicros(), (kNpBusyPauseMs + kNpBusyWaitMs) * 1000);
  EXPECT_LE(clock.sleptMicros(), (kNpBusyPauseMs + kNpBusyWaitMs + kNpBusyPollMs) * 1000);
  EXPECT_TRUE(capture->loggedText("Timed out waiting 120 seconds waiting for named pipe 'busy'"));

  // Freed while the client waits: it gets in.
  queued.clear();
  auto freer = std::async(std::launch::async, [&] {
    // The server takes the queued clients (gone already) and then ours.
    return commAcceptInbound(server, nullptr, 0, 0, 0);
  });
  CommObj* again = pipeObj(u"busy");
  EXPECT_EQ(0, commOpen(again));
  const uint8_t x = 'x';
  EXPECT_EQ(0, commWrite(again, &x, 1));
  EXPECT_EQ(0, freer.get());
}

TEST_F(NpMethodTest, ClientThatLeavesUnheardIsSkippedAndClosedPeersFail) {
  CommObj* server = pipeObj(u"skip");
  ASSERT_EQ(0, commInitInbound(server, 0));
  {
    host::PipeConnection early;
    ASSERT_EQ(0u, early.connect("skip"));
  }
  auto accepted = std::async(std::launch::async, [&] { return commAcceptInbound(server, nullptr, 0, 0, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(std::future_status::timeout, accepted.wait_for(std::chrono::milliseconds(0)))
      << "the client that left without a word does not end the wait";
  CommObj* client = pipeObj(u"skip");
  ASSERT_EQ(0, commOpen(client));
  const uint8_t hi[2] = {'h', 'i'};
  ASSERT_EQ(0, commWrite(client, hi, 2));
  EXPECT_EQ(0, accepted.get());
  uint8_t buf[2];
  EXPECT_EQ(0, commRead(server, buf, 2));

  // The server drops the client: the client's reads fail, its writes break.
  EXPECT_EQ(1, commTerminateInbound(server));
  EXPECT_EQ(RC_NP_FAILED, commRead(client, buf, 1));
  std::vector<uint8_t> big(1 << 20);
  EXPECT_EQ(RC_NP_BROKEN, commWrite(client, big.data(), static_cast<uint32_t>(big.size())));
  EXPECT_TRUE(capture->loggedText("The named pipe connection was broken"));
  // The created pipe serves the next client.
  auto next = std::async(std::launch::async, [&] { return commAcceptInbound(server, nullptr, 0, 0, 0); });
  CommObj* second = pipeObj(u"skip");
  ASSERT_EQ(0, commOpen(second));
  ASSERT_EQ(0, commWrite(second, hi, 2));
  EXPECT_EQ(0, next.get());
  // Closed objects: flushes fail, a second close is harmless.
  EXPECT_EQ(0, commClose(second));
  EXPECT_EQ(RC_NP_FAILED, commFlush(second));
  EXPECT_EQ(0, commClose(second));
}

}  // namespace
