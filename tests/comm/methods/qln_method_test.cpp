// The in-process channel: the method start and its virtual-server hooks,
// opens of known and unknown modes, a verb exchange on two threads that
// passes buffers without copying, either side closing first (with the
// close hand-over that waits 30 seconds on the test clock), aborts that
// wake every waiting thread, and acceptor entries that end while records
// wait or while their acceptor is busy.
#include "comm/methods/qln_method.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "comm/core/buffer_pool.h"
#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "platform/ps_thread.h"
#include "support/manual_clock.h"

namespace {

int gStarts = 0;
int gStops = 0;
int gStartRc = 0;
int standInStart() {
  ++gStarts;
  return gStartRc;
}
void standInStop() { ++gStops; }
const qlnServerHooks kHooks = {standInStart, standInStop};

// The verb written into a buffer: a 4-byte header with the length, then
// text.
void putVerb(uint8_t* b, const std::string& text) {
  const uint16_t len = static_cast<uint16_t>(4 + text.size());
  b[0] = static_cast<uint8_t>(len >> 8);
  b[1] = static_cast<uint8_t>(len);
  b[2] = 0x09;
  b[3] = 0xA5;
  std::memcpy(b + 4, text.data(), text.size());
}
std::string verbText(const uint8_t* b) {
  const size_t len = (size_t{b[0]} << 8) | b[1];
  return std::string(reinterpret_cast<const char*>(b + 4), len - 4);
}

class QlnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psThreadInit(1);
    mpInit();
    commMethodTableInit();
    commDispatchMutexInit();
    gStarts = gStops = gStartRc = 0;
    qlnSetServerHooks(&kHooks);
    pool = MP_CREATE(64);
    ASSERT_GT(pool, 0);
    listening = new_CommObj(pool);
    ASSERT_EQ(0, commLoad(listening, COMM_METHOD_INPROCESS));
    commPrivSetWide(listening, COMM_VS_MODE, COMM_VS_MODE_CHARS, kVsLanFreeMode);
    ASSERT_EQ(0, commInitInbound(listening, 0));
  }
  void TearDown() override {
    if (listening != nullptr) commTerminateInbound(listening);
    for (CommObj* o : objs) {
      commClose(o);
      deallocateBufferPool(o);
    }
    commTermAll();
    qlnSetServerHooks(nullptr);
    MP_DESTROY(pool);
    commDispatchMutexTerm();
  }

  // A client object of the mode, bound and opened (rc of the open).
  CommObj* client(const qsChar* mode, int* rc) {
    CommObj* o = new_CommObj(pool);
    EXPECT_EQ(0, commLoad(o, COMM_METHOD_INPROCESS));
    commPrivSetWide(o, COMM_VS_MODE, COMM_VS_MODE_CHARS, mode);
    o->heldBufferSlot = &held;
    objs.push_back(o);
    *rc = commOpen(o);
    return o;
  }
  CommObj* openClient() {
    int rc = -99;
    CommObj* o = client(kVsLanFreeMode, &rc);
    EXPECT_EQ(0, rc);
    return o;
  }
  // The server side of the next queued client.
  CommObj* accept() {
    CommObj* s = new_CommObj(pool);
    EXPECT_EQ(0, commLoad(s, COMM_METHOD_INPROCESS));
    EXPECT_EQ(0, commAcceptInbound(listening, s, 0, 0, 0));
    return s;
  }
  static int32_t poolCount(CommObj* o) { return fifoQcount(o->freeBufQueue); }

  int pool = -1;
  CommObj* listening = nullptr;
  std::vector<CommObj*> objs;
  uint8_t* held = nullptr;
};

TEST_F(QlnTest, StartRunsTheServerHookOnceAndFailuresAreNotSuccess) {
  EXPECT_EQ(1, gStarts);
  CommObj* again = new_CommObj(pool);
  EXPECT_EQ(0, commLoad(again, COMM_METHOD_INPROCESS));
  EXPECT_EQ(1, gStarts);
  // Stopped: opens find no list.
  commTermAll();
  EXPECT_EQ(1, gStops);
  int rc = 0;
  client(kVsLanFreeMode, &rc);
  EXPECT_EQ(RC_COMM_GONE, rc);

  struct Case {
    const qlnServerHooks* hooks;
    int startRc;
    int want;
  };
  const Case cases[] = {
      {nullptr, 0, RC_NOT_BUILT},        // no virtual server in this build
      {&kHooks, 5, RC_COMM_GONE},    // the server did not start
      {&kHooks, 0, 0},
  };
  for (const Case& c : cases) {
    commMethodTableInit();
    qlnSetServerHooks(c.hooks);
    gStartRc = c.startRc;
    CommObj* o = new_CommObj(pool);
    EXPECT_EQ(c.want, commLoad(o, COMM_METHOD_INPROCESS)) << c.startRc;
    // A failed start leaves no list behind: the open says so.
    if (c.want != 0) {
      commSetInfo(o);
      EXPECT_EQ(RC_COMM_GONE, QlnOpen(o));
      QlnClose(o);
    }
  }
}

TEST_F(QlnTest, UnknownModeQueuesNothingAndTakenNamesAreRefused) {
  int rc = 0;
  CommObj* o = client(kVsZrmMode, &rc);
  EXPECT_EQ(-1, rc);
  EXPECT_EQ(RC_QLN_NOT_OPEN, QlnWrite(o, nullptr, 0));
  // A second entry of the same name is refused; another name is fine.
  CommObj* dup = new_CommObj(pool);
  commLoad(dup, COMM_METHOD_INPROCESS);
  commPrivSetWide(dup, COMM_VS_MODE, COMM_VS_MODE_CHARS, kVsLanFreeMode);
  EXPECT_EQ(-1, commInitInbound(dup, 0));
  commClose(dup);
  CommObj* zrm = new_CommObj(pool);
  commLoad(zrm, COMM_METHOD_INPROCESS);
  commPrivSetWide(zrm, COMM_VS_MODE, COMM_VS_MODE_CHARS, kVsZrmMode);
  EXPECT_EQ(0, commInitInbound(zrm, 0));
  client(kVsZrmMode, &rc);
  EXPECT_EQ(0, rc);
  // Its entry ends with the record still queued: the client learns of it.
  EXPECT_EQ(0, commTerminateInbound(zrm));
  uint8_t* got = nullptr;
  EXPECT_EQ(RC_COMM_GONE, commRecvBuff(objs.back(), &got));
  EXPECT_EQ(nullptr, got);
}

TEST_F(QlnTest, VerbExchangeHandsTheSameBuffersBothWays) {
  CommObj* c = openClient();
  const int32_t full = poolCount(c);
  EXPECT_EQ(static_cast<int32_t>(kQlnClientPoolBuffers), full);
  CommObj* s = accept();
  EXPECT_EQ(c->freeBufQueue, s->freeBufQueue) << "the server uses the client's pool";
  for (CommObj* side : {c, s}) {
    fifoQueue* shared = nullptr;
    int32_t shmId = -1;
    void* shmBase = &shmId;
    EXPECT_EQ(1, QlnSessionPool(side, &shared, &shmId, &shmBase));
    EXPECT_EQ(c->freeBufQueue, shared);
    EXPECT_EQ(0, shmId);
    EXPECT_EQ(nullptr, shmBase);
  }
  EXPECT_EQ(0, QlnSessionPool(listening, nullptr, nullptr, nullptr));
  EXPECT_EQ(-1, commRead(c, nullptr, 0));
  int32_t count = 0;
  EXPECT_EQ(-1, commReadAvailable(c, nullptr, 0, &count));
  EXPECT_EQ(0, commFlush(c));

  constexpr int kVerbs = 2000;
  std::thread server([&] {
    for (int i = 0; i < kVerbs; ++i) {
      uint8_t* in = nullptr;
      ASSERT_EQ(0, commRecvBuff(s, &in));
      const std::string text = verbText(in);
      ASSERT_EQ("ping " + std::to_string(i), text);
      ASSERT_EQ(0, commRetBuff(s, in));
      uint8_t* out = commGetBuff(s);
      ASSERT_NE(nullptr, out);
      putVerb(out, "pong " + std::to_string(i));
      ASSERT_EQ(0, commWrite(s, out, 0));
    }
  });
  for (int i = 0; i < kVerbs; ++i) {
    uint8_t* out = commGetBuff(c);
    ASSERT_NE(nullptr, out);
    putVerb(out, "ping " + std::to_string(i));
    ASSERT_EQ(0, commWrite(c, out, 0));
    uint8_t* in = nullptr;
    ASSERT_EQ(0, commRecvBuff(c, &in));
    EXPECT_EQ(held, in) << "the received buffer is the object's current one";
    ASSERT_EQ("pong " + std::to_string(i), verbText(in));
    ASSERT_EQ(0, commRetBuff(c, in));
    held = nullptr;
  }
  server.join();
  EXPECT_EQ(full, poolCount(c));

  // The server closes first: the client's next receive fails, and the
  // server's close returns once the client has closed.
  auto serverClose = std::async(std::launch::async, [&] { return commClose(s); });
  uint8_t* in = nullptr;
  EXPECT_EQ(RC_COMM_GONE, commRecvBuff(c, &in));
  EXPECT_EQ(nullptr, in);
  uint8_t* out = commGetBuff(c);
  EXPECT_EQ(RC_QLN_NOT_OPEN, commWrite(c, out, 0)) << "a broken connection is no longer open";
  commRetBuff(c, out);
  EXPECT_EQ(0, commClose(c));
  EXPECT_EQ(0, serverClose.get());
}

TEST_F(QlnTest, WriteAfterTheServerClosedSaysThePeerIsGone) {
  CommObj* c = openClient();
  const int32_t full = poolCount(c);
  uint8_t* out = commGetBuff(c);
  CommObj* s = accept();
  auto serverClose = std::async(std::launch::async, [&] { return commClose(s); });
  // The closing server marks the record closed, then puts its token into
  // the client's pool.
  for (int i = 0; i < 5000 && poolCount(c) != full; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(full, poolCount(c));
  putVerb(out, "late");
  EXPECT_EQ(RC_COMM_GONE, commWrite(c, out, 0));
  commRetBuff(c, out);
  EXPECT_EQ(0, commClose(c));
  EXPECT_EQ(0, serverClose.get());
}

TEST_F(QlnTest, ClientClosingFirstWaitsThirtySecondsThenTheServerFrees) {
  CommObj* c = openClient();
  CommObj* s = accept();
  // One buffer on its way to the server that it never reads.
  uint8_t* out = commGetBuff(c);
  putVerb(out, "unread");
  ASSERT_EQ(0, commWrite(c, out, 0));
  uint8_t* forServer = commGetBuff(c);
  ASSERT_NE(nullptr, forServer);

  qeltest::ManualClock clock;
  const uint64_t readings = clock.steadyReadings();
  auto clientClose = std::async(std::launch::async, [&] { return commClose(c); });
  // The close has its deadline once it has read the clock and checked it
  // once; moving the clock before that would only move its start.
  for (int i = 0; i < 10000 && clock.steadyReadings() < readings + 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(clock.steadyReadings(), readings + 2);
  EXPECT_EQ(std::future_status::timeout, clientClose.wait_for(std::chrono::milliseconds(0)));
  clock.advanceMs(kQlnCloseWaitMs - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(std::future_status::timeout, clientClose.wait_for(std::chrono::milliseconds(0)));
  clock.advanceMs(1);
  EXPECT_EQ(0, clientClose.get());

  // The client gave up: its pool is its owner's to free now, so the server
  // takes nothing from it and frees what it gives back.
  deallocateBufferPool(c);
  EXPECT_EQ(nullptr, commGetBuff(s));
  EXPECT_EQ(0, commRetBuff(s, forServer));
  uint8_t* in = nullptr;
  EXPECT_EQ(0, commRecvBuff(s, &in));
  EXPECT_EQ("unread", verbText(in));
  EXPECT_EQ(0, commRetBuff(s, in));
  EXPECT_EQ(RC_COMM_GONE, commRecvBuff(s, &in));
  EXPECT_EQ(0, commClose(s));  // frees the record (the leak check sees the rest)
}

TEST_F(QlnTest, BuffersLeftOnTheQueuesReturnToThePool) {
  CommObj* c = openClient();
  const int32_t full = poolCount(c);
  CommObj* s = accept();
  for (const char* text : {"one", "two"}) {
    uint8_t* out = commGetBuff(c);
    putVerb(out, text);
    if (std::string(text) == "one") {
      ASSERT_EQ(0, commWrite(c, out, 0));
    } else {
      // The server's reply that the client never reads.
      ASSERT_EQ(0, commWrite(s, out, 0));
    }
  }
  auto serverClose = std::async(std::launch::async, [&] { return commClose(s); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(0, commClose(c));
  EXPECT_EQ(0, serverClose.get());
  // Both buffers are back; the tokens of the close are not buffers.
  int32_t buffers = 0;
  for (int32_t i = fifoQcount(c->freeBufQueue); i > 0; --i) {
    void* e = nullptr;
    fifoQFlushing(c->freeBufQueue, &e);
    if (e != FIFO_DEATH_TOKEN && e != nullptr) ++buffers;
    if (e != FIFO_DEATH_TOKEN && e != nullptr) fifoQinsert(c->freeBufQueue, e);
  }
  EXPECT_EQ(full, buffers);
}

TEST_F(QlnTest, AbortWakesEveryWaiter) {
  CommObj* c = openClient();
  CommObj* s = accept();
  // The server waits for a verb; the client takes every buffer and then
  // waits for one more.
  auto serverRecv = std::async(std::launch::async, [&] {
    uint8_t* in = nullptr;
    return commRecvBuff(s, &in);
  });
  std::vector<uint8_t*> taken;
  for (int32_t n = poolCount(c); n > 0; --n) taken.push_back(commGetBuff(c));
  auto clientGet = std::async(std::launch::async, [&] { return commGetBuff(c); });
  auto clientRecv = std::async(std::launch::async, [&] {
    uint8_t* in = nullptr;
    return commRecvBuff(c, &in);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0, commAbort(c));
  EXPECT_EQ(RC_COMM_GONE, serverRecv.get());
  EXPECT_EQ(nullptr, clientGet.get());
  const int rc = clientRecv.get();
  EXPECT_TRUE(rc == RC_COMM_GONE || rc == RC_QLN_NOT_OPEN) << rc;
  for (uint8_t* b : taken) commRetBuff(c, b);
  auto serverClose = std::async(std::launch::async, [&] { return commClose(s); });
  EXPECT_EQ(0, commClose(c));
  EXPECT_EQ(0, serverClose.get());
}

TEST_F(QlnTest, RecordOfAClientThatClosedBeforeAcceptIsSkipped) {
  CommObj* gone = openClient();
  EXPECT_EQ(0, commClose(gone));  // nobody accepted it: no wait
  CommObj* c = openClient();
  CommObj* s = accept();           // skips the closed one, takes this one
  uint8_t* out = commGetBuff(c);
  putVerb(out, "hello");
  ASSERT_EQ(0, commWrite(c, out, 0));
  uint8_t* in = nullptr;
  ASSERT_EQ(0, commRecvBuff(s, &in));
  EXPECT_EQ("hello", verbText(in));
  commRetBuff(s, in);
  auto serverClose = std::async(std::launch::async, [&] { return commClose(s); });
  EXPECT_EQ(0, commClose(c));
  EXPECT_EQ(0, serverClose.get());
}

TEST_F(QlnTest, TerminateEndsAWaitingAcceptAndNeverWaitsForAnIdleOne) {
  // A waiting acceptor: the stop token ends its accept with 121.
  CommObj* s = new_CommObj(pool);
  commLoad(s, COMM_METHOD_INPROCESS);
  auto waiting = std::async(std::launch::async,
                            [&] { return commAcceptInbound(listening, s, 0, 0, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0, commTerminateInbound(listening));
  EXPECT_EQ(RC_FINISHED, waiting.get());
  // Later accepts on the ended entry stop at once; opens find no entry.
  EXPECT_EQ(RC_FINISHED, commAcceptInbound(listening, s, 0, 0, 0));
  int rc = 0;
  client(kVsLanFreeMode, &rc);
  EXPECT_EQ(-1, rc);

  // An acceptor between two accepts: terminate does not wait for it (the
  // test clock never moves), and its next accept stops at once.
  CommObj* idle = new_CommObj(pool);
  commLoad(idle, COMM_METHOD_INPROCESS);
  commPrivSetWide(idle, COMM_VS_MODE, COMM_VS_MODE_CHARS, kVsObjectSetMode);
  ASSERT_EQ(0, commInitInbound(idle, 0));
  qeltest::ManualClock clock;
  EXPECT_EQ(0, commTerminateInbound(idle));
  EXPECT_EQ(RC_FINISHED, commAcceptInbound(idle, s, 0, 0, 0));
}

}  // namespace
