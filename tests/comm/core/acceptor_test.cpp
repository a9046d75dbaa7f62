// The acceptor over real loopback sockets and the in-process channel: an
// echo acceptor serving concurrent clients (with and without a thread
// manager), inbound listening on the client address and port with its
// hunt for a free port, IPv6-only listening, the caller's accept timer,
// accept failures that do not end the loop, session threads that cannot
// start, and methods without an inbound side.
#include "comm/core/acceptor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/core/buffer_pool.h"
#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "comm/methods/qln_method.h"
#include "comm/methods/tcp_method.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "host/sockets.h"
#include "platform/ps_thread.h"
#include "support/manual_clock.h"
#include "support/peers/message_capture.h"
#include "support/thread_manager_env.h"

namespace {

// Does nothing and reports success. SetUp installs the pair through kHooks and TearDown takes it
// out again.
int hookStart() { return 0; }
void hookStop() {}
const qlnServerHooks kHooks = {hookStart, hookStop};

// What the echo sessions saw.
struct EchoContext {
  // Goes up when a session's loop has ended, which is after its client has closed. Tests therefore
  // poll it instead of reading it straight after the clients finish.
  std::atomic<int> sessions{0};
  // Goes up before the echo is written, so a client holding its echo has already been counted.
  std::atomic<int> verbs{0};
  // Null means that sessions do not record their thread names.
  thrdMgr* mgr = nullptr;
  std::mutex mutex;
  std::vector<std::u16string> threadNames;
};

// Reads the length big-endian whatever the host's byte order: 00 00 0F 98 gives 15 * 256 + 152 =
// 3992.
uint32_t headerLength(const uint8_t* h) {
  return (uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | h[3];
}

// The session function: echoes every verb back until the client goes.
// Verbs here are a 4-byte big-endian length (the header included) and bytes.
unsigned echoSession(void* arg) {
  auto* info = static_cast<acceptorSessionInfo*>(arg);
  auto* ctx = static_cast<EchoContext*>(info->context);
  CommObj* o = info->commObj;
  // Sessions run on separate threads and push into one vector, hence the lock.
  if (ctx->mgr != nullptr) {
    std::lock_guard<std::mutex> g(ctx->mutex);
    ctx->threadNames.push_back(ctx->mgr->getName(ctx->mgr));
  }
  // In-process verbs arrive as whole buffers and the pointer itself is passed back. Socket verbs
  // have to be put together from a header read and a body read.
  if (o->method == COMM_METHOD_INPROCESS) {
    for (;;) {
      uint8_t* in = nullptr;
      if (commRecvBuff(o, &in) != 0) break;
      ++ctx->verbs;
      if (commWrite(o, in, headerLength(in)) != 0) break;  // the same buffer goes back
    }
  } else {
    std::vector<uint8_t> buf;
    for (;;) {
      uint8_t h[4];
      if (commRead(o, h, 4) != 0) break;
      const uint32_t len = headerLength(h);
      // The length counts its own 4 bytes. A smaller value would cut the header off in the resize
      // and make len - 4 wrap around to a huge read. The upper bound of 4 MiB keeps a garbled
      // header from causing a huge allocation.
      if (len < 4 || len > (1u << 22)) break;
      buf.assign(h, h + 4);
      buf.resize(len);
      // A verb of length 4 is a bare header, so no body read is made for it.
      if (len > 4 && commRead(o, buf.data() + 4, len - 4) != 0) break;
      ++ctx->verbs;
      // The flush belongs to the echo: the client sends its next verb only after reading this one,
      // so bytes left in a send buffer would stall both sides.
      if (commWrite(o, buf.data(), len) != 0 || commFlush(o) != 0) break;
    }
  }
  // ctx is not used past this point, and info is given up by the call that follows, so neither may
  // be touched later in this function.
  ++ctx->sessions;
  acceptorEndSession(info);
  return 0;
}

// Keeps the low byte of each character, which is enough for the digits, dots and colons of ports
// and addresses but not for text beyond that.
std::string narrow(const qsChar* text) {
  std::string s;
  for (size_t i = 0; text[i] != 0; ++i) s += static_cast<char>(text[i]);
  return s;
}

// The inverse of headerLength: 12 is stored as 00 00 00 0C.
void putLength(uint8_t* b, uint32_t len) {
  b[0] = static_cast<uint8_t>(len >> 24);
  b[1] = static_cast<uint8_t>(len >> 16);
  b[2] = static_cast<uint8_t>(len >> 8);
  b[3] = static_cast<uint8_t>(len);
}

class AcceptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psThreadInit(1);
    mpInit();
    commMethodTableInit();
    commDispatchMutexInit();
    qlnSetServerHooks(&kHooks);
    pool = MP_CREATE(64);
    ASSERT_GT(pool, 0);
    capture = std::make_unique<qeltest::MessageCapture>();
    // Read after the fixture's own pool is made, so that pool is part of the baseline and tests
    // can compare for equality while it still exists.
    poolsBefore = mpPoolsInUse();
  }
  void TearDown() override {
    // The objects were made from pool, so they have to be closed before MP_DESTROY takes their
    // memory away.
    for (CommObj* o : objs) commClose(o);
    commTermAll();
    qlnSetServerHooks(nullptr);
    MP_DESTROY(pool);
    commDispatchMutexTerm();
    capture.reset();
    // Test flags are process-wide. Clearing them here keeps a value set by one test from reaching
    // the next, even when an assertion ended that test early.
    TF_POLLDELAYTIME = testFlag{};
    TF_THREADSTACKSIZE = testFlag{};
  }

  // A TCP settings image: client port and address, buffer size.
  static std::vector<uint8_t> tcpSettings(int32_t clientPort, const std::string& clientAddr = "") {
    // The zero fill also terminates the client address, which is copied below without its
    // terminator. An empty address leaves an empty string.
    std::vector<uint8_t> s(commPrivDataSize, 0);
    std::memcpy(s.data() + COMM_TCP_CLIENT_PORT, &clientPort, 4);
    const int32_t buff = 32768;
    std::memcpy(s.data() + COMM_TCP_BUFF_SIZE, &buff, 4);
    std::memcpy(s.data() + COMM_TCP_CLIENT_ADDR, clientAddr.data(), clientAddr.size());
    return s;
  }
  static std::vector<uint8_t> modeSettings(const qsChar* mode) {
    // The 0xEE fill means that a field the settings call does not write holds garbage instead of a
    // harmless zero.
    std::vector<uint8_t> s(commPrivDataSize, 0xEE);
    acceptorInProcessSettings(mode, s.data());
    return s;
  }
  // Gives the port the listener really has, or 0 if the value cannot be had. The decimal text is
  // built up digit by digit: "1500" goes through 1, 15 and 150 to 1500.
  static uint16_t listeningPort(AcceptorObj* a) {
    qsChar text[kTcpValueChars] = {};
    if (acceptorGetValue(a, TCP_PORT_STRING, text) != 1) return 0;
    int port = 0;
    for (size_t i = 0; text[i] != 0; ++i) port = port * 10 + (text[i] - u'0');
    return static_cast<uint16_t>(port);
  }

  // A TCP client of the port that sends `verbs` verbs of growing size and
  // checks each echo; false on any mismatch.
  bool tcpClient(uint16_t method, const std::string& address, uint16_t port, int verbs) {
    CommObj* o = new_CommObj(pool);
    if (o == nullptr || commLoad(o, method) != 0) return false;
    // The size plus one copies the terminating zero as well.
    std::memcpy(o->privData + COMM_TCP_SERVER_ADDR, address.c_str(), address.size() + 1);
    commPrivSetI32(o, COMM_TCP_SERVER_PORT, port);
    commPrivSetI32(o, COMM_TCP_BUFF_SIZE, 32768);
    if (commOpen(o) != 0) return false;
    bool ok = true;
    for (int i = 0; i < verbs && ok; ++i) {
      // Verb 0 is a bare header of 4 bytes, verb 1 has 1001 and verb 39 has 4 + 38883 = 38887.
      // From verb 33 on (32905 bytes) a verb is larger than the 32768-byte buffer size set above,
      // so those have to cross in pieces.
      const uint32_t len = 4 + static_cast<uint32_t>(i * 997 % 70000);
      std::vector<uint8_t> out(len), in(len);
      putLength(out.data(), len);
      // The pattern shifts with the verb number, so bytes left over from an earlier echo do not
      // compare equal.
      for (uint32_t k = 4; k < len; ++k) out[k] = static_cast<uint8_t>(k * 31 + i + port);
      // The order matters: without the flush the read could wait for an echo of bytes that were
      // never sent. The chain stops at the first failure, which also ends the loop.
      ok = commWrite(o, out.data(), len) == 0 && commFlush(o) == 0 && commRead(o, in.data(), len) == 0 &&
           in == out;
    }
    commClose(o);
    return ok;
  }

  int pool = -1;
  int32_t poolsBefore = 0;
  // Listening objects that a test leaves open. TearDown closes them, also after a failed
  // assertion.
  std::vector<CommObj*> objs;
  std::unique_ptr<qeltest::MessageCapture> capture;
};

TEST_F(AcceptorTest, TcpEchoServesConcurrentClientsOnBothFamilies) {
  struct Case {
    uint16_t method;
    std::string listenAddr, connectAddr;
  };
  const Case cases[] = {
      {COMM_METHOD_TCPIP, "127.0.0.1", "127.0.0.1"},
      {COMM_METHOD_TCPIP6, "::1", "::1"},
  };
  for (const Case& c : cases) {
    EchoContext ctx;
    AcceptorObj* a = new_AcceptorObj(echoSession, &ctx, c.method, 0, 1, 0, nullptr);
    ASSERT_NE(nullptr, a);
    // Method 6 hunts from a port of its own; method 1 lets the system pick.
    int32_t port = 0;
    if (c.method == COMM_METHOD_TCPIP6) {
      int probe = -1;
      ASSERT_EQ(0, host::socketCreate(host::kFamilyIpv6, &probe));
      host::NetAddress any;
      any.family = host::kFamilyIpv6;
      // With only the last of the 16 bytes set, the address is ::1.
      any.bytes[15] = 1;
      ASSERT_EQ(0, host::socketBind(probe, any));
      host::socketLocalAddress(probe, &any);
      // The probe has served to learn a free port and must let go of it before the acceptor tries
      // to bind it.
      host::socketClose(&probe);
      port = any.port;
    }
    const std::vector<uint8_t> settings = tcpSettings(port, c.listenAddr);
    ASSERT_EQ(0, acceptorInit(a, settings.data()));
    // The port is asked of the listener instead of taken from the settings, since the system may
    // have picked it or the hunt may have moved on from the one requested.
    const uint16_t bound = listeningPort(a);
    ASSERT_NE(0, bound);
    // The accept loop blocks until acceptorTerm is called, so it gets a thread of its own and its
    // result is collected after the stop.
    auto loop = std::async(std::launch::async, [&] { return acceptor(a, nullptr, settings.data()); });
    constexpr int kClients = 4;
    std::vector<std::future<bool>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::async(std::launch::async,
                                   [&] { return tcpClient(c.method, c.connectAddr, bound, 40); }));
    }
    for (auto& f : clients) EXPECT_TRUE(f.get()) << c.connectAddr;
    // Clients are done as soon as they close, while their sessions still have to notice it. The
    // wait is bounded at 5000 naps of 1 ms, so a lost session fails the count below instead of
    // hanging the test.
    for (int i = 0; i < 5000 && ctx.sessions.load() < kClients; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(kClients, ctx.sessions.load());
    // 4 clients with 40 verbs each make 160.
    EXPECT_EQ(kClients * 40, ctx.verbs.load());
    // The stop has to come before loop.get(), which would otherwise wait forever, and the acceptor
    // may be deleted only after the loop has returned.
    EXPECT_EQ(0, acceptorTerm(a));
    EXPECT_EQ(0, loop.get());
    delete_AcceptorObj(a);
    EXPECT_EQ(poolsBefore, mpPoolsInUse()) << "every connection's pool is gone";
  }
}

TEST_F(AcceptorTest, InProcessEchoWithAThreadManagerNamesTheSessionThreads) {
  qeltest::ThreadManagerEnv env(500);
  ASSERT_TRUE(env.ok());
  EchoContext ctx;
  // Setting the manager makes echoSession record the name of the thread it runs on.
  ctx.mgr = env.manager();
  AcceptorObj* a = new_AcceptorObj(echoSession, &ctx, COMM_METHOD_INPROCESS, 0, 1, 0, nullptr);
  ASSERT_NE(nullptr, a);
  const std::vector<uint8_t> settings = modeSettings(kVsLanFreeMode);
  ASSERT_EQ(0, acceptorInit(a, settings.data()));
  auto loop = std::async(std::launch::async, [&] { return acceptor(a, ctx.mgr, nullptr); });
  constexpr int kClients = 3, kVerbs = 200;
  std::vector<std::future<bool>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::async(std::launch::async, [&, i] {
      CommObj* o = new_CommObj(pool);
      uint8_t* held = nullptr;
      if (commLoad(o, COMM_METHOD_INPROCESS) != 0) return false;
      commPrivSetWide(o, COMM_VS_MODE, COMM_VS_MODE_CHARS, kVsLanFreeMode);
      // Gives the object a place to keep track of a buffer the client holds, so that
      // deallocateBufferPool can free it if the client stops halfway.
      o->heldBufferSlot = &held;
      if (commOpen(o) != 0) return false;
      bool ok = true;
      for (int v = 0; v < kVerbs && ok; ++v) {
        uint8_t* b = commGetBuff(o);
        if (b == nullptr) return false;
        // A verb is 12 bytes: the length, the client's index and the verb number. An echo that
        // reached the wrong client or came out of order therefore fails the comparison.
        putLength(b, 12);
        std::memcpy(b + 4, &i, 4);
        std::memcpy(b + 8, &v, 4);
        uint8_t* in = nullptr;
        // The pointer itself must come back, which shows that the buffer travels both ways without
        // a copy.
        ok = commWrite(o, b, 12) == 0 && commRecvBuff(o, &in) == 0 && in == b &&
             std::memcmp(in + 4, &i, 4) == 0 && std::memcmp(in + 8, &v, 4) == 0;
        if (in != nullptr) commRetBuff(o, in);
        // The buffer is back in the pool by now. A slot still naming it would make
        // deallocateBufferPool free it a second time.
        held = nullptr;
      }
      commClose(o);
      deallocateBufferPool(o);
      return ok;
    }));
  }
  for (auto& f : clients) EXPECT_TRUE(f.get());
  for (int i = 0; i < 5000 && ctx.sessions.load() < kClients; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(kClients, ctx.sessions.load());
  EXPECT_EQ(kClients * kVerbs, ctx.verbs.load());
  {
    std::lock_guard<std::mutex> g(ctx.mutex);
    ASSERT_EQ(static_cast<size_t>(kClients), ctx.threadNames.size());
    for (const std::u16string& n : ctx.threadNames) EXPECT_TRUE(n == u"Session Function");
  }
  EXPECT_EQ(0, acceptorTerm(a));
  EXPECT_EQ(0, loop.get());
  delete_AcceptorObj(a);
}

TEST_F(AcceptorTest, ListeningBindsTheClientAddressAndHuntsForAFreePort) {
  // This test loads objects directly, without an acceptor, so it binds the TCP method itself.
  commSetMethod(COMM_METHOD_TCPIP, tcpMethodDef(COMM_METHOD_TCPIP), nullptr);
  // Two free ports in a row below the highest port hunted, the first taken.
  int blocker = -1;
  uint16_t busy = 0;
  // Tries the pairs 20011 and 20012, then 20108 and 20109, and so on in steps of 97 until both
  // ports of a pair can be bound.
  for (uint16_t p = 20011; p < 32000 && busy == 0; p = static_cast<uint16_t>(p + 97)) {
    host::NetAddress a;
    host::parseDottedIpv4("127.0.0.1", &a);
    int s = -1, next = -1;
    host::socketCreate(host::kFamilyIpv4, &s);
    host::socketCreate(host::kFamilyIpv4, &next);
    a.port = p;
    const bool first = host::socketBind(s, a) == 0;
    a.port = static_cast<uint16_t>(p + 1);
    const bool second = host::socketBind(next, a) == 0;
    // The second socket only proves that the next port is free. It is closed in either case so
    // that the listener under test can take that port.
    host::socketClose(&next);
    if (first && second) {
      host::socketListen(s, 1);
      // The first socket stays open and listening to the end of the test, which is what keeps the
      // port busy.
      blocker = s;
      busy = p;
    } else {
      host::socketClose(&s);
    }
  }
  ASSERT_NE(0, busy);

  struct Case {
    const char* what;
    int32_t port;
    std::string address;
    int rc;
    int32_t boundPort;     // 0: any
    std::string boundAddr;
  };
  const std::vector<Case> cases = {
      {"the port in use moves on", busy, "127.0.0.1", 0, busy + 1, "127.0.0.1"},
      {"any address without a setting", 0, "", 0, 0, "0.0.0.0"},
      {"an address of another machine fails at once", 20000, "192.0.2.1", RC_TCP_FAILED, 0, ""},
      {"the default port hunts on whatever the error", kTcpHuntPort, "192.0.2.1", RC_TCP_FAILED, 0, ""},
  };
  for (const Case& c : cases) {
    CommObj* o = new_CommObj(pool);
    ASSERT_EQ(0, commLoad(o, COMM_METHOD_TCPIP));
    const std::vector<uint8_t> s = tcpSettings(c.port, c.address);
    std::memcpy(o->privData, s.data(), s.size());
    // Handed to TearDown before the listen attempt, so that the rows that are meant to fail have
    // their objects closed too.
    objs.push_back(o);
    EXPECT_EQ(c.rc, commInitInbound(o, 1)) << c.what;
    // A listener that failed has no bound port or address to compare.
    if (c.rc != 0) continue;
    qsChar text[kTcpValueChars] = {};
    ASSERT_EQ(1, TcpGetValue(o, TCP_PORT_STRING, text));
    if (c.boundPort != 0) {
      EXPECT_EQ(std::to_string(c.boundPort), narrow(text)) << c.what;
    }
    text[0] = 0;
    ASSERT_EQ(1, TcpGetValue(o, TCP_IPADDRESS_STRING_FROM_SOCKET, text)) << c.what;
    EXPECT_EQ(c.boundAddr, narrow(text)) << c.what;
  }
  host::socketClose(&blocker);
}

TEST_F(AcceptorTest, Ipv6ListenerTakesIpv6Only) {
  commSetMethod(COMM_METHOD_TCPIP6, tcpMethodDef(COMM_METHOD_TCPIP6), nullptr);
  // A fixed port below the hunt limit that is free on both families.
  uint16_t port = 0;
  // A candidate is dropped if listening fails, if the hunt settled on a different port, or if
  // something else answers on IPv4. Listeners of dropped candidates stay open until TearDown.
  for (uint16_t p = 21013; p < 32000 && port == 0; p = static_cast<uint16_t>(p + 89)) {
    CommObj* o = new_CommObj(pool);
    ASSERT_EQ(0, commLoad(o, COMM_METHOD_TCPIP6));
    const std::vector<uint8_t> s = tcpSettings(p, "");
    std::memcpy(o->privData, s.data(), s.size());
    objs.push_back(o);
    if (commInitInbound(o, 0) != 0) continue;
    qsChar text[kTcpValueChars] = {};
    TcpGetValue(o, TCP_PORT_STRING, text);
    if (narrow(text) != std::to_string(p)) continue;
    // IPv4 is refused on the port (unless something else has it), IPv6 taken.
    host::NetAddress v4;
    host::parseDottedIpv4("127.0.0.1", &v4);
    v4.port = p;
    int s4 = -1;
    host::socketCreate(host::kFamilyIpv4, &s4);
    const int32_t rc4 = host::socketConnect(s4, v4);
    host::socketClose(&s4);
    if (rc4 == 0) continue;
    // A refusal means that no IPv4 socket listens on the port, so the IPv6 listener has not taken
    // IPv4 connections along with its own.
    EXPECT_EQ(host::kWsaEconnrefused, rc4);
    port = p;
    // With 0 verbs the client only connects and closes. Nothing accepts here; the system completes
    // the connection from the listen queue.
    EXPECT_TRUE(tcpClient(COMM_METHOD_TCPIP6, "::1", p, 0));
  }
  EXPECT_NE(0, port);
  // The default port fails at once on an address of another machine.
  CommObj* o = new_CommObj(pool);
  ASSERT_EQ(0, commLoad(o, COMM_METHOD_TCPIP6));
  // 2001:db8::/32 is the IPv6 range reserved for documentation, so this address is not expected on
  // the machine.
  const std::vector<uint8_t> s = tcpSettings(kTcpHuntPort, "2001:db8::1");
  std::memcpy(o->privData, s.data(), s.size());
  objs.push_back(o);
  EXPECT_EQ(RC_TCP_FAILED, commInitInbound(o, 0));
}

TEST_F(AcceptorTest, AcceptTimerAndTerminateEndAWaitingAccept) {
  TF_POLLDELAYTIME.set = 1;
  TF_POLLDELAYTIME.value = 5;
  // The context can be null because no client connects and so no session function runs.
  AcceptorObj* a = new_AcceptorObj(echoSession, nullptr, COMM_METHOD_TCPIP, 1, 1, 0, nullptr);
  const std::vector<uint8_t> settings = tcpSettings(0, "127.0.0.1");
  ASSERT_EQ(0, acceptorInit(a, settings.data()));
  CommObj* conn = nullptr;
  int connPool = -1;
  // The connection object comes with a pool of its own. Both are the test's to release, since
  // acceptOne is called directly and not through the loop.
  ASSERT_EQ(0, createInboundCommObject(a, &conn, &connPool, settings.data()));
  {
    qeltest::ManualClock clock;
    const uint64_t readings = clock.steadyReadings();
    auto one = std::async(std::launch::async, [&] { return acceptOne(a, conn, 5, 0); });
    // The accept has its start time once it has read the clock and looked
    // at it again; moving the clock before that would only move its start.
    for (int i = 0; i < 10000 && clock.steadyReadings() < readings + 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(clock.steadyReadings(), readings + 2);
    // The accept must still be waiting, as no time has passed on the manual clock.
    EXPECT_EQ(std::future_status::timeout, one.wait_for(std::chrono::milliseconds(0)));
    // 5000 ms is exactly the timer of 5 given to acceptOne, so reaching the limit is enough to end
    // the wait.
    clock.advanceMs(5000);
    EXPECT_EQ(RC_TCP_ACCEPT_TIMER, one.get());
  }
  // A timer of 0 sets no limit, so only acceptorTerm can end this wait. The short sleep gives the
  // accept time to get into it first.
  auto waiting = std::async(std::launch::async, [&] { return acceptOne(a, conn, 0, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0, acceptorTerm(a));
  EXPECT_EQ(RC_FINISHED, waiting.get());
  // The loop of a terminated acceptor ends at once with 0.
  EXPECT_EQ(0, acceptor(a, nullptr, settings.data()));
  // The object lives in connPool, so it is closed before that pool goes.
  commClose(conn);
  MP_DESTROY(connPool);
  delete_AcceptorObj(a);
  EXPECT_EQ(poolsBefore, mpPoolsInUse());
}

// A stand-in method 5 whose accepts answer a script.
struct Scripted {
  int rc;
  // What sStatus will report for this accept; 0 stands for a failure without a system error.
  int32_t lastError;
};
// The script and its position are globals because the operation table holds plain function
// pointers, which cannot carry state.
std::vector<Scripted> gScript;
size_t gNext = 0;
std::atomic<int> gCloses{0};
int sInit(CommObj*, int) { return 0; }
int sAccept(CommObj* l, CommObj*, int, int, int) {
  // Past the end of the script the answer is the stop code, so the loop under test ends by itself.
  if (gNext >= gScript.size()) return RC_FINISHED;
  // The error is put on the listening object, not on the new connection.
  l->lastError = gScript[gNext].lastError;
  return gScript[gNext++].rc;
}
int sStatus(CommObj* o) { return o->lastError; }
int sClose(CommObj*) {
  ++gCloses;
  return 0;
}
void sFill(commOps* t) {
  t->commInitInbound = sInit;
  t->commAcceptInbound = sAccept;
  t->commStatus = sStatus;
  t->commClose = sClose;
}
const commMethodDef kScripted = {sFill, nullptr, nullptr};

// Refuses to start a thread. The 5 is the number expected in the log line below.
int failCreate(thrdMgr*, thrdStartRoutine, void*, uint32_t, const qsChar*, uint32_t) { return 5; }

TEST_F(AcceptorTest, FailedAcceptsAndThreadStartsDoNotEndTheLoop) {
  const commMethodDef* previous = nullptr;
  commSetMethod(COMM_METHOD_INPROCESS, &kScripted, &previous);
  // Three failures, the second with system error 42, then one success whose session thread cannot
  // start.
  gScript = {{7, 0}, {8, 42}, {9, 0}, {0, 0}};
  gNext = 0;
  gCloses = 0;
  qeltest::ManualClock clock;
  thrdMgr refusing{};
  refusing.create = failCreate;
  AcceptorObj* a = new_AcceptorObj(echoSession, nullptr, COMM_METHOD_INPROCESS, 0, 1, 0, nullptr);
  const std::vector<uint8_t> settings = modeSettings(kVsLanFreeMode);
  ASSERT_EQ(0, acceptorInit(a, settings.data()));
  // Runs on the test's own thread, since the script brings the loop to its end without
  // acceptorTerm.
  EXPECT_EQ(0, acceptor(a, &refusing, nullptr));
  EXPECT_EQ(gScript.size(), gNext) << "every scripted accept ran, then the stop ended the loop";
  // Only the failure with a system error is reported as a message.
  int reports = 0;
  for (const auto& m : capture->issued()) reports += m.number == MSG_ACCEPT_FAILED;
  EXPECT_EQ(1, reports);
  EXPECT_TRUE(capture->loggedText("Error 5 starting session thread."));
  // Failing accepts pause, longer each time; a success starts over.
  EXPECT_EQ(uint64_t{(10 + 20 + 40) * 1000}, clock.sleptMicros());
  // Every connection's object was closed (3 failures, 1 thread that did not
  // start, the stop) and no pool is left.
  EXPECT_EQ(5, gCloses.load());
  delete_AcceptorObj(a);
  EXPECT_EQ(poolsBefore, mpPoolsInUse());
  // The binding is process-wide, so the method found at the start is put back.
  commSetMethod(COMM_METHOD_INPROCESS, previous, nullptr);
}

TEST_F(AcceptorTest, MethodsWithoutAnInboundSideAreRefused) {
  struct Case {
    uint16_t method;
    int initRc;
  };
  const Case cases[] = {{4, RC_UNSUPPORTED_COMM_METHOD}, {0, RC_UNSUPPORTED_COMM_METHOD}};
  for (const Case& c : cases) {
    AcceptorObj* a = new_AcceptorObj(echoSession, nullptr, c.method, 0, 1, 0, nullptr);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(c.initRc, acceptorInit(a, nullptr)) << c.method;
    // Unlike a failed accept, which is retried after a pause, failing to make the connection
    // object ends the loop with that error.
    EXPECT_EQ(c.initRc, acceptor(a, nullptr, nullptr)) << "the loop ends when no object can be made";
    delete_AcceptorObj(a);
  }
  delete_AcceptorObj(nullptr);
  EXPECT_EQ(poolsBefore, mpPoolsInUse());
}

}  // namespace
