// The TCP/IP method over real loopback sockets, IPv4 and IPv6: binding,
// connecting, send buffering and direct sends, pieces of a receive, refused
// connections with their retries, names that do not resolve or are too
// long, a peer that closes mid-verb, and an abort that wakes a receive.
#include "comm/methods/tcp_method.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <vector>
#include <cstring>
#include <string>
#include <thread>

#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "comm/methods/tls_sslsock.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "host/sockets.h"
#include "platform/ps_thread.h"
#include "support/manual_clock.h"
#include "support/peers/message_capture.h"
#include "support/peers/tcp_script_peer.h"
#include "support/temp_dir.h"
#include "support/tls_peer.h"

namespace {

using qeltest::TcpScriptPeer;

class TcpMethodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psThreadInit(1);
    mpInit();
    commMethodTableInit();
    commDispatchMutexInit();
    commSetMethod(COMM_METHOD_TCPIP, tcpMethodDef(COMM_METHOD_TCPIP), nullptr);
    commSetMethod(COMM_METHOD_TCPIP6, tcpMethodDef(COMM_METHOD_TCPIP6), nullptr);
    pool = MP_CREATE(64);
    ASSERT_GT(pool, 0);
    capture = std::make_unique<qeltest::MessageCapture>();
  }
  void TearDown() override {
    for (CommObj* o : objs) TcpClose(o);
    commTermAll();
    MP_DESTROY(pool);
    commDispatchMutexTerm();
    capture.reset();
    TF_MAXTCPRECVSIZE = testFlag{};
  }

  // An object bound to the method with the server address and port set.
  CommObj* bound(uint16_t method, const std::string& address, uint16_t port,
                 int32_t buffSize = 32768) {
    CommObj* o = new_CommObj(pool);
    EXPECT_NE(o, nullptr);
    std::memset(o->privData + COMM_TCP_SERVER_ADDR, 0, COMM_TCP_ADDR_BYTES);
    std::memcpy(o->privData + COMM_TCP_SERVER_ADDR, address.data(),
                std::min(address.size(), size_t{COMM_TCP_ADDR_BYTES}));
    commPrivSetI32(o, COMM_TCP_SERVER_PORT, port);
    commPrivSetI32(o, COMM_TCP_BUFF_SIZE, buffSize);
    EXPECT_EQ(commLoad(o, method), 0);
    objs.push_back(o);
    return o;
  }

  int pool = 0;
  std::vector<CommObj*> objs;
  std::unique_ptr<qeltest::MessageCapture> capture;
};

struct Family {
  uint16_t method;
  int family;
};

class TcpLoopback : public TcpMethodTest, public ::testing::WithParamInterface<Family> {};

TEST_P(TcpLoopback, SmallWritesWaitForAFlushAndLargeOnesGoDirectlyInOrder) {
  TcpScriptPeer peer(GetParam().family);
  if (!peer.valid()) GTEST_SKIP() << "no loopback for this family";
  peer.expectBytes(10 + 20000)    // the buffered ten bytes come first
      .expectBytes(16384)         // exactly the threshold: through the buffer
      .expectBytes(5 + 100);      // a flush with data keeps the buffered bytes
  peer.start();
  CommObj* o = bound(GetParam().method, peer.address(), peer.port());
  ASSERT_EQ(commOpen(o), 0);

  const std::string a(10, 'A'), b(20000, 'B'), c(16384, 'C'), d(5, 'D'), e(100, 'E');
  ASSERT_EQ(commWrite(o, reinterpret_cast<const uint8_t*>(a.data()), 10), 0);
  ASSERT_EQ(commWrite(o, reinterpret_cast<const uint8_t*>(b.data()), 20000), 0);
  ASSERT_EQ(commWrite(o, reinterpret_cast<const uint8_t*>(c.data()), 16384), 0);
  ASSERT_EQ(commFlush(o), 0);
  ASSERT_EQ(commWrite(o, reinterpret_cast<const uint8_t*>(d.data()), 5), 0);
  ASSERT_EQ(TcpFlushData(o, reinterpret_cast<const uint8_t*>(e.data()), 100), 0);
  ASSERT_TRUE(peer.join()) << peer.failure();
  const auto got = peer.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], a + b);
  EXPECT_EQ(got[1], c);
  EXPECT_EQ(got[2], d + e);
}

TEST_P(TcpLoopback, ReadFlushesFirstAndGathersPiecesAndValuesNameBothEnds) {
  TcpScriptPeer peer(GetParam().family);
  if (!peer.valid()) GTEST_SKIP() << "no loopback for this family";
  peer.expectBytes(4)  // the request waits in the send buffer until the read
      .send("xy")
      .pauseMs(20)
      .send("zw!");
  peer.start();
  CommObj* o = bound(GetParam().method, peer.address(), peer.port());
  ASSERT_EQ(commOpen(o), 0);
  TF_MAXTCPRECVSIZE.set = 1;
  TF_MAXTCPRECVSIZE.value = 2;  // applies to the next open only
  ASSERT_EQ(commWrite(o, reinterpret_cast<const uint8_t*>("ping"), 4), 0);
  uint8_t buf[5] = {};
  ASSERT_EQ(commRead(o, buf, 5), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "xyzw!");
  ASSERT_TRUE(peer.join()) << peer.failure();
  EXPECT_EQ(peer.received()[0], "ping");

  qsChar text[kTcpValueChars] = {};
  ASSERT_EQ(commGetValue(o, TCP_PEER_ADDRESS_STRING, text), 1);
  const std::string want = peer.address();
  EXPECT_EQ(std::u16string(text), std::u16string(want.begin(), want.end()));
  ASSERT_EQ(commGetValue(o, TCP_PORT_STRING, text), 1);
  const std::string port = std::to_string(peer.port());
  EXPECT_EQ(std::u16string(text), std::u16string(port.begin(), port.end()));
  text[0] = 0;
  ASSERT_EQ(psTcpGetAddressString(o, text), 0);
  EXPECT_EQ(std::u16string(text), std::u16string(want.begin(), want.end()));
}

// Short reads are served from what one receive took, in order and across
// what arrived together; bytes taken but not read yet make the connection
// ready to read, a long read gets them first and the rest straight.
TEST_P(TcpLoopback, ReadsServeWhatOneReceiveTookInOrderAndItCountsAsReady) {
  TcpScriptPeer peer(GetParam().family);
  if (!peer.valid()) GTEST_SKIP() << "no loopback for this family";
  std::string tail(70000, 'z');
  for (size_t i = 0; i < tail.size(); i += 997) tail[i] = static_cast<char>('a' + i % 26);
  peer.send("abcdefghijk").pauseMs(300).send(tail).pauseMs(500).close();
  peer.start();
  CommObj* o = bound(GetParam().method, peer.address(), peer.port());
  ASSERT_EQ(commOpen(o), 0);
  uint8_t head[4], next[6];
  ASSERT_EQ(commRead(o, head, 4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 4), "abcd");
  EXPECT_EQ(psIsSocketReady(o, 2, 0, 0, 0), 1);  // the socket itself is empty now
  ASSERT_EQ(commRead(o, next, 6), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(next), 6), "efghij");
  std::string rest(1 + tail.size(), '\0');
  ASSERT_EQ(commRead(o, reinterpret_cast<uint8_t*>(rest.data()), static_cast<uint32_t>(rest.size())), 0);
  EXPECT_EQ(rest, "k" + tail);
  EXPECT_EQ(psIsSocketReady(o, 2, 0, 0, 0), 0);  // all read; the peer waits
  ASSERT_TRUE(peer.join());
}

TEST_P(TcpLoopback, PeerClosingMidVerbFailsTheRead) {
  TcpScriptPeer peer(GetParam().family);
  if (!peer.valid()) GTEST_SKIP() << "no loopback for this family";
  peer.send(qeltest::byteString({0x00, 0x06})).close();
  peer.start();
  CommObj* o = bound(GetParam().method, peer.address(), peer.port());
  ASSERT_EQ(commOpen(o), 0);
  uint8_t buf[6];
  EXPECT_EQ(commRead(o, buf, 6), RC_TCP_FAILED);
  EXPECT_NE(capture->find(1005), nullptr);
  EXPECT_EQ(TcpGetLastError(o), host::kWsaEconnreset);
  ASSERT_TRUE(peer.join());
}

INSTANTIATE_TEST_SUITE_P(Families, TcpLoopback,
                         ::testing::Values(Family{COMM_METHOD_TCPIP, host::kFamilyIpv4},
                                           Family{COMM_METHOD_TCPIP6, host::kFamilyIpv4},
                                           Family{COMM_METHOD_TCPIP6, host::kFamilyIpv6}));

TEST_F(TcpMethodTest, RefusedConnectIsTriedFiveTimesThenReported) {
  qeltest::ManualClock clock;
  uint16_t port;
  {
    TcpScriptPeer gone(host::kFamilyIpv4);
    port = gone.port();
  }
  for (uint16_t method : {COMM_METHOD_TCPIP, COMM_METHOD_TCPIP6}) {
    capture->clear();
    const uint32_t sleepsBefore = clock.sleeps();
    CommObj* o = bound(method, "127.0.0.1", port);
    EXPECT_EQ(commOpen(o), RC_TCP_FAILED);
    EXPECT_EQ(clock.sleeps() - sleepsBefore, 4u);  // a pause between the five attempts
    EXPECT_EQ(TcpGetLastError(o), host::kWsaEconnrefused);
    const auto* m = capture->find(5216);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->text.find("127.0.0.1"), std::string::npos) << m->text;
    EXPECT_NE(m->text.find(std::to_string(port)), std::string::npos) << m->text;
    EXPECT_NE(m->text.find("10061"), std::string::npos) << m->text;
    EXPECT_EQ(o->scratch, nullptr);  // nothing left open
  }
}

// A resolver that knows no names, or is always temporarily unavailable.
class FailingResolver : public host::Resolver {
 public:
  explicit FailingResolver(int32_t code) : code_(code) {}
  int32_t lookupIpv4(const char*, host::NetAddress*) override {
    ++calls;
    return code_;
  }
  int32_t lookupAll(const char*, const char*, int, bool, std::vector<host::NetAddress>*,
                    std::string* text) override {
    ++calls;
    if (text) *text = "no such name";
    return code_;
  }
  int calls = 0;

 private:
  int32_t code_;
};

TEST_F(TcpMethodTest, NamesThatDoNotResolveAndAddressesOverTheLimit) {
  qeltest::ManualClock clock;
  FailingResolver none(host::kWsaHostNotFound);
  host::setResolver(&none);
  EXPECT_EQ(commOpen(bound(COMM_METHOD_TCPIP, "server.example", 1500)), RC_TCP_NAME_NOT_RESOLVED);
  EXPECT_EQ(commOpen(bound(COMM_METHOD_TCPIP6, "server.example", 1500)), RC_TCP_NAME_NOT_RESOLVED);
  EXPECT_EQ(none.calls, 2);

  // A temporary failure is retried once a second for thirty seconds.
  FailingResolver later(host::kWsaTryAgain);
  host::setResolver(&later);
  const uint64_t start = clock.steadyMicros();
  EXPECT_EQ(commOpen(bound(COMM_METHOD_TCPIP, "server.example", 1500)), RC_TCP_NAME_NOT_RESOLVED);
  EXPECT_EQ(clock.steadyMicros() - start, kTcpConnectWaitMs * 1000);
  EXPECT_EQ(later.calls, 31);
  host::setResolver(nullptr);

  // An address that fills the whole setting has lost its end: refused
  // before anything is looked up.
  CommObj* o = bound(COMM_METHOD_TCPIP, std::string(COMM_TCP_ADDR_BYTES, 'a'), 1500);
  EXPECT_EQ(commOpen(o), RC_TCP_NAME_NOT_RESOLVED);
}

// A resolver that answers every name with the IPv4 loopback address.
class LoopbackResolver : public host::Resolver {
 public:
  int32_t lookupIpv4(const char* name, host::NetAddress* out) override {
    names.push_back(name);
    return host::parseDottedIpv4("127.0.0.1", out) ? 0 : host::kWsaHostNotFound;
  }
  int32_t lookupAll(const char*, const char*, int, bool, std::vector<host::NetAddress>*,
                    std::string*) override {
    return host::kWsaHostNotFound;
  }
  std::vector<std::string> names;
};

// A server name beyond ASCII goes to the certificate check as the text it
// is: the connection to a server whose certificate names it is verified,
// and another name is still refused.
TEST_F(TcpMethodTest, TlsChecksAServerNameBeyondAsciiAsGiven) {
  const std::string name = "b\xC3\xBC" "cher.example";  // "bücher.example" in UTF-8
  qeltest::TempDir dir;
  setenv("QEL_DIR", dir.path().c_str(), 1);
  sslGlobalCleanUp();
  const qeltest::TlsCertificates certs = qeltest::makeTlsCertificates({name}, {});
  dir.write("qelcert.pem", certs.authorityPem);
  qeltest::TlsEchoServer server(certs);
  LoopbackResolver loopback;
  host::setResolver(&loopback);

  CommObj* o = bound(COMM_METHOD_TCPIP, name, static_cast<uint16_t>(server.port()));
  o->tlsFlag = 1;
  EXPECT_EQ(commOpen(o), 0);
  ASSERT_EQ(loopback.names.size(), 1u);
  EXPECT_EQ(loopback.names[0], name);
  TcpClose(o);

  const std::string another = "b\xC3\xA4" "cher.example";  // "bächer.example"
  CommObj* other = bound(COMM_METHOD_TCPIP, another, static_cast<uint16_t>(server.port()));
  other->tlsFlag = 1;
  EXPECT_EQ(commOpen(other), RC_TLS_IDENTITY);

  host::setResolver(nullptr);
  sslGlobalCleanUp();
  unsetenv("QEL_DIR");
}

TEST_F(TcpMethodTest, ForceCloseWakesABlockedReceiveAndStopsSends) {
  TcpScriptPeer peer(host::kFamilyIpv4);
  std::atomic<bool> release{false};
  peer.call([&] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  peer.start();
  CommObj* o = bound(COMM_METHOD_TCPIP, peer.address(), peer.port());
  ASSERT_EQ(commOpen(o), 0);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    psTcpForceClose(o);
  });
  uint8_t buf[4];
  EXPECT_EQ(commRead(o, buf, 4), RC_TCP_ABORTED);
  stopper.join();
  ASSERT_EQ(commWrite(o, buf, 4), 0);  // buffered
  EXPECT_EQ(commFlush(o), RC_TCP_ABORTED);
  EXPECT_EQ(commAbort(o), 0);
  EXPECT_EQ(o->scratch, nullptr);
  release = true;
  peer.join();
}

// The keepalive settings of this process's socket that is connected to
// the port: false when there is none.
struct KeepAlive {
  int on = 0, idle = 0, interval = 0, probes = 0;
};
bool keepAliveOfSocketTo(uint16_t port, KeepAlive* out) {
  for (int fd = 3; fd < 4096; ++fd) {
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) continue;
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) continue;
    const uint16_t p = peer.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port)
                                                 : ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
    if (p != port) continue;
    len = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &out->on, &len);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &out->idle, &len);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &out->interval, &len);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &out->probes, &len);
    return true;
  }
  return false;
}

// A peer that keeps the connection open and neither sends nor reads: a
// receive ends once the peer has been silent for the bound (an hour by
// default, POLLTIMEOUT seconds when set) on the client's clock, and so does
// a send the peer takes nothing of, each with -50, the time-out error and
// its message; the socket has keepalive with the method's times.
TEST_F(TcpMethodTest, ASilentPeerEndsReceivesAndSendsAfterTheBound) {
  struct Case {
    const char* what;
    int32_t pollTimeout;  // 0: the test flag unset
    int64_t boundSeconds;
  } cases[] = {
      {"the default bound", 0, kCommPeerSilenceSeconds},
      {"POLLTIMEOUT seconds", 5, 5},
  };
  qeltest::ManualClock clock;
  TF_POLLDELAYTIME.set = 1;
  TF_POLLDELAYTIME.value = 1;  // slices of a millisecond: the clock moves fast
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TF_POLLTIMEOUT.set = c.pollTimeout != 0 ? 1 : 0;
    TF_POLLTIMEOUT.value = c.pollTimeout;
    ASSERT_EQ(commPeerSilenceSeconds(), c.boundSeconds);
    for (bool receiving : {true, false}) {
      capture->clear();
      TcpScriptPeer peer(host::kFamilyIpv4);
      std::atomic<bool> release{false};
      peer.call([&] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      });
      peer.start();
      CommObj* o = bound(COMM_METHOD_TCPIP, peer.address(), peer.port());
      ASSERT_EQ(commOpen(o), 0);
      KeepAlive k;
      ASSERT_TRUE(keepAliveOfSocketTo(peer.port(), &k));
      EXPECT_EQ(k.on, 1);
      EXPECT_EQ(k.idle, kTcpKeepAliveIdleSeconds);
      EXPECT_EQ(k.interval, kTcpKeepAliveIntervalSeconds);
      EXPECT_EQ(k.probes, kTcpKeepAliveProbes);

      // Until the call under test waits, the clock moves by less than the
      // bound at a time; then by a quarter of it every few milliseconds.
      std::atomic<bool> done{false};
      std::thread clockHand([&] {
        while (!done.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          clock.advanceMicros(static_cast<uint64_t>(c.boundSeconds) * 1000000 / 4);
        }
      });
      int rc = 0;
      if (receiving) {
        uint8_t buf[4];
        rc = commRead(o, buf, 4);
      } else {
        // The peer's socket and this one's take a few megabytes, then the
        // sends wait for a peer that takes nothing.
        const std::vector<uint8_t> block(1 << 20, 0x5A);
        for (int i = 0; i < 512 && rc == 0; ++i) rc = commWrite(o, block.data(), static_cast<uint32_t>(block.size()));
      }
      done = true;
      clockHand.join();
      EXPECT_EQ(rc, RC_TCP_FAILED);
      EXPECT_EQ(TcpGetLastError(o), host::kWsaEtimedout);
      const auto* m = capture->find(receiving ? 1005 : 1006);
      ASSERT_NE(m, nullptr);
      const std::string says = std::string(receiving ? "nothing was received for " : "the peer took nothing for ") +
                               std::to_string(c.boundSeconds) + " seconds";
      EXPECT_NE(m->text.find(says), std::string::npos) << m->text;
      EXPECT_NE(m->text.find("10060"), std::string::npos) << m->text;
      release = true;
      peer.join();
      TcpClose(o);
    }
  }
  TF_POLLTIMEOUT = testFlag{};
  TF_POLLDELAYTIME = testFlag{};
}

// A peer that answers within the bound, however slowly on the clock, is
// waited for.
TEST_F(TcpMethodTest, APeerThatAnswersWithinTheBoundIsWaitedFor) {
  qeltest::ManualClock clock;
  TF_POLLDELAYTIME.set = 1;
  TF_POLLDELAYTIME.value = 1;
  TcpScriptPeer peer(host::kFamilyIpv4);
  peer.call([&] {
    // Just short of the bound passes before the answer.
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      clock.advanceMicros(static_cast<uint64_t>(kCommPeerSilenceSeconds) * 1000000 / 11);
    }
  }).send("ping");
  peer.start();
  CommObj* o = bound(COMM_METHOD_TCPIP, peer.address(), peer.port());
  ASSERT_EQ(commOpen(o), 0);
  uint8_t buf[4];
  ASSERT_EQ(commRead(o, buf, 4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "ping");
  ASSERT_TRUE(peer.join());
  TF_POLLDELAYTIME = testFlag{};
}

TEST_F(TcpMethodTest, BindingChoosesTheMethodAndRefusesOthers) {
  CommObj* o = new_CommObj(pool);
  for (uint16_t m : {0, 4, 7}) {
    EXPECT_EQ(commLoad(o, m), RC_UNSUPPORTED_COMM_METHOD);
    EXPECT_EQ(o->commFunc.commOpen, nullptr);
    EXPECT_EQ(o->commFunc.commRead, nullptr);
    EXPECT_EQ(commWrite(o, nullptr, 0), 0);
  }
  CommObj* v4 = new_CommObj(pool);
  CommObj* v6 = new_CommObj(pool);
  ASSERT_EQ(commLoad(v4, COMM_METHOD_TCPIP), 0);
  ASSERT_EQ(commLoad(v6, COMM_METHOD_TCPIP6), 0);
  EXPECT_NE(v4->commFunc.commOpen, v6->commFunc.commOpen);
  EXPECT_NE(v4->commFunc.commGetValue, v6->commFunc.commGetValue);
  EXPECT_EQ(v4->commFunc.commRead, v6->commFunc.commRead);
  EXPECT_EQ(v4->commFunc.commWrite, v6->commFunc.commWrite);
  EXPECT_EQ(v4->commFunc.commFlush, v6->commFunc.commFlush);
  EXPECT_EQ(v4->commFunc.commClose, v6->commFunc.commClose);
  // Operations on an object that was never opened answer a failure.
  uint8_t b[1];
  EXPECT_EQ(commRead(v4, b, 1), RC_TCP_FAILED);
  EXPECT_EQ(commWrite(v4, b, 1), RC_TCP_FAILED);
  EXPECT_EQ(commClose(v4), 0);
}

// A method whose first start fails.
std::atomic<int> flakyStarts{0};
int flakyStart(uint16_t) { return ++flakyStarts == 1 ? RC_TCP_FAILED : 0; }
void flakyFill(commOps* t) { t->commOpen = TcpOpen; }
const commMethodDef kFlaky = {flakyFill, flakyStart, nullptr};

TEST_F(TcpMethodTest, AFailedFirstStartIsAnsweredOnceAndNotRunAgain) {
  const commMethodDef* before = nullptr;
  ASSERT_EQ(commSetMethod(COMM_METHOD_SHM, &kFlaky, &before), 0);
  flakyStarts = 0;
  CommObj* a = new_CommObj(pool);
  CommObj* b = new_CommObj(pool);
  EXPECT_EQ(commLoad(a, COMM_METHOD_SHM), RC_TCP_FAILED);  // the first binding hears it
  EXPECT_EQ(commLoad(b, COMM_METHOD_SHM), 0);              // later ones do not start again
  EXPECT_EQ(commLoad(a, COMM_METHOD_SHM), 0);
  EXPECT_EQ(flakyStarts, 1);
  EXPECT_EQ(b->commFunc.commOpen, TcpOpen);                // and are bound all the same
  commSetMethod(COMM_METHOD_SHM, before, nullptr);
}

TEST_F(TcpMethodTest, WindowSizesAreClampedInKilobytes) {
  int32_t r = 0;
  psTcpClampWindowSize(0, 1, 2048, &r);
  EXPECT_EQ(r, 1);
  psTcpClampWindowSize(512, 1, 63, &r);
  EXPECT_EQ(r, 512);
  psTcpClampWindowSize(4096, 1, 2048, &r);
  EXPECT_EQ(r, 2048);
}

}  // namespace
