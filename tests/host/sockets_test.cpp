// Stream sockets: the errno table, loopback connections over IPv4 and IPv6,
// a refused connect, and a wait that a wake event ends from another thread.
#include "host/sockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// A listening loopback socket on a port the kernel picks.
struct Listener {
  // Stays -1 when the family has no usable loopback; the tests check this before they use the
  // port.
  int fd = -1;
  uint16_t port = 0;
  explicit Listener(int family) {
    const bool v6 = family == host::kFamilyIpv6;
    fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0, which asks the kernel to pick a free one. getsockname below reads
    // back the port it chose.
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      // Marks the listener as unusable and keeps the destructor from closing the descriptor a
      // second time.
      fd = -1;
      return;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

host::NetAddress loopback(int family, uint16_t port) {
  host::NetAddress a;
  a.family = family;
  a.port = port;
  if (family == host::kFamilyIpv4) {
    a.bytes[0] = 127;
    a.bytes[3] = 1;
  } else {
    a.bytes[15] = 1;
  }
  return a;
}

TEST(SocketErrors, ErrnoTableGivesWindowsSocketsNumbers) {
  // Two errno values may share a number: EPIPE and ECONNRESET both give 10054, a connection the
  // peer has ended. A value without a row of its own falls back to 10022.
  struct Case {
    int err;
    int32_t wsa;
  } cases[] = {
      {0, 0},
      {EINTR, 10004},
      {EBADF, 10009},
      {EAGAIN, 10035},
      {EINPROGRESS, 10036},
      {EADDRINUSE, 10048},
      {ENETDOWN, 10050},
      {ECONNRESET, 10054},
      {EPIPE, 10054},
      {ETIMEDOUT, 10060},
      {ECONNREFUSED, 10061},
      {EHOSTUNREACH, 10065},
      {EDOM, 10022},  // no counterpart
  };
  for (const Case& c : cases) EXPECT_EQ(host::wsaFromErrno(c.err), c.wsa) << c.err;
  EXPECT_EQ(host::wsaFromResolver(EAI_AGAIN, 0), 11002);
  EXPECT_EQ(host::wsaFromResolver(EAI_NONAME, 0), 11001);
  EXPECT_EQ(host::wsaFromResolver(EAI_FAIL, 0), 11003);
  // For EAI_SYSTEM the reason is in errno, so the second argument goes through the errno table and
  // gives the same 10061 as above.
  EXPECT_EQ(host::wsaFromResolver(EAI_SYSTEM, ECONNREFUSED), 10061);
  EXPECT_EQ(host::wsaErrorText(10061), "Connection refused");
  EXPECT_EQ(host::wsaErrorText(1), "Unknown error 1");
}

TEST(SocketAddresses, DottedAndNumericTexts) {
  host::NetAddress a;
  ASSERT_TRUE(host::parseDottedIpv4("10.1.2.3", &a));
  EXPECT_EQ(a.family, host::kFamilyIpv4);
  EXPECT_EQ(a.bytes[0], 10);
  EXPECT_EQ(a.bytes[3], 3);
  EXPECT_EQ(host::addressText(a), "10.1.2.3");
  // Host names, empty text and IPv6 text are refused rather than looked up.
  EXPECT_FALSE(host::parseDottedIpv4("server.example", &a));
  EXPECT_FALSE(host::parseDottedIpv4("", &a));
  EXPECT_FALSE(host::parseDottedIpv4("::1", &a));
  EXPECT_EQ(host::addressText(loopback(host::kFamilyIpv6, 0)), "::1");
  // An address without a family has no text.
  EXPECT_EQ(host::addressText(host::NetAddress{}), "");
}

TEST(SocketResolver, NumericNamesResolveWithoutLookup) {
  std::vector<host::NetAddress> out;
  std::string text;
  // Family 0 leaves the choice to the text: this name gives IPv6 and the next one IPv4.
  ASSERT_EQ(host::resolver().lookupAll("::1", "1500", 0, true, &out, &text), 0);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].family, host::kFamilyIpv6);
  EXPECT_EQ(out[0].port, 1500);
  // Reuses the same vector, so the IPv4 entry at index 0 shows that earlier results are replaced
  // and not added to.
  ASSERT_EQ(host::resolver().lookupAll("127.0.0.1", "7", 0, true, &out, &text), 0);
  EXPECT_EQ(out[0].family, host::kFamilyIpv4);
  host::NetAddress a;
  EXPECT_EQ(host::resolver().lookupIpv4("127.0.0.1", &a), 0);
  EXPECT_EQ(host::addressText(a), "127.0.0.1");
}

// The parameter is the address family.
class SocketLoopback : public ::testing::TestWithParam<int> {};

TEST_P(SocketLoopback, ConnectSendReceiveAndAddresses) {
  const int family = GetParam();
  Listener l(family);
  if (l.fd < 0) GTEST_SKIP() << "no loopback for this family";
  int fd;
  ASSERT_EQ(host::socketCreate(family, &fd), 0);
  ASSERT_EQ(host::socketSetOption(fd, host::SockOpt::noDelay, 1), 0);
  // Not a whole number of seconds, so a conversion that lost the fraction would read back as 1000.
  ASSERT_EQ(host::socketSetOption(fd, host::SockOpt::sendTimeoutMs, 1500), 0);
  int v = 0;
  ASSERT_EQ(host::socketGetOption(fd, host::SockOpt::sendTimeoutMs, &v), 0);
  EXPECT_EQ(v, 1500);
  ASSERT_EQ(host::socketConnect(fd, loopback(family, l.port)), 0);
  // One thread can connect and then accept, because the kernel completes the connection from the
  // listen queue before accept is called.
  const int peer = ::accept(l.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  size_t sent = 0;
  ASSERT_EQ(host::socketSend(fd, reinterpret_cast<const uint8_t*>("hello"), 5, &sent), 0);
  EXPECT_EQ(sent, 5u);
  char got[8] = {};
  // A stream may deliver the five bytes in pieces, so the call waits for all of them. The zeroed
  // eight-byte buffer leaves a terminator for the string comparison.
  ASSERT_EQ(::recv(peer, got, 5, MSG_WAITALL), 5);
  EXPECT_STREQ(got, "hello");

  ASSERT_EQ(::send(peer, "xy", 2, 0), 2);
  int ready = -1;
  ASSERT_EQ(host::waitSockets(&fd, 1, true, 2000000, nullptr, &ready, nullptr),
            host::Readiness::ready);
  EXPECT_EQ(ready, fd);
  uint8_t buf[8];
  size_t n = 0;
  ASSERT_EQ(host::socketRecv(fd, buf, sizeof buf, &n), 0);
  EXPECT_EQ(n, 2u);

  host::NetAddress local, remote;
  ASSERT_EQ(host::socketLocalAddress(fd, &local), 0);
  ASSERT_EQ(host::socketPeerAddress(fd, &remote), 0);
  EXPECT_EQ(remote.port, l.port);
  EXPECT_EQ(host::addressText(remote), family == host::kFamilyIpv4 ? "127.0.0.1" : "::1");

  ::close(peer);  // the peer's close reads as 0 bytes
  ASSERT_EQ(host::waitSockets(&fd, 1, true, 2000000, nullptr, nullptr, nullptr),
            host::Readiness::ready);
  // The end of the stream is not an error: the call answers 0 and the count tells.
  ASSERT_EQ(host::socketRecv(fd, buf, sizeof buf, &n), 0);
  EXPECT_EQ(n, 0u);
  // Takes the descriptor's address so that it can set it to -1, and the caller is not left with a
  // stale number.
  host::socketClose(&fd);
  EXPECT_EQ(fd, -1);
}

TEST_P(SocketLoopback, RefusedConnectAndNonBlockingConnect) {
  const int family = GetParam();
  uint16_t port;
  {
    // Binding first yields a port that was free a moment ago; leaving the block closes it, so the
    // connect below finds no listener.
    Listener l(family);
    if (l.fd < 0) GTEST_SKIP() << "no loopback for this family";
    port = l.port;
  }  // closed: nothing listens there now
  int fd;
  ASSERT_EQ(host::socketCreate(family, &fd), 0);
  EXPECT_EQ(host::socketConnect(fd, loopback(family, port)), host::kWsaEconnrefused);
  host::socketClose(&fd);

  Listener l(family);
  ASSERT_EQ(host::socketCreate(family, &fd), 0);
  ASSERT_EQ(host::socketSetNonBlocking(fd, true), 0);
  // Over loopback a non-blocking connect may finish at once or still be in progress, so both
  // answers are accepted.
  int32_t rc = host::socketConnect(fd, loopback(family, l.port));
  if (rc != 0) {
    ASSERT_EQ(rc, host::kWsaEinprogress);
    // Here the wait is for writing, which is how a pending connect reports its end. A failed
    // connect becomes writable too, so connectResult has to be asked for the outcome.
    ASSERT_EQ(host::waitSockets(&fd, 1, false, 2000000, nullptr, nullptr, nullptr),
              host::Readiness::ready);
    EXPECT_EQ(host::connectResult(fd), 0);
  }
  ASSERT_EQ(host::socketSetNonBlocking(fd, false), 0);
  host::socketClose(&fd);
}

INSTANTIATE_TEST_SUITE_P(Families, SocketLoopback,
                         ::testing::Values(host::kFamilyIpv4, host::kFamilyIpv6));

TEST(SocketWait, TimesOutAndIsWokenFromAnotherThread) {
  Listener l(host::kFamilyIpv4);
  ASSERT_GE(l.fd, 0);
  int fd;
  ASSERT_EQ(host::socketCreate(host::kFamilyIpv4, &fd), 0);
  ASSERT_EQ(host::socketConnect(fd, loopback(host::kFamilyIpv4, l.port)), 0);
  const int peer = ::accept(l.fd, nullptr, nullptr);

  // The peer has sent nothing, so the wait can end only by its time limit.
  EXPECT_EQ(host::waitSockets(&fd, 1, true, 1000, nullptr, nullptr, nullptr),
            host::Readiness::timedOut);

  host::WakeEvent wake;
  ASSERT_TRUE(wake.valid());
  EXPECT_FALSE(wake.raised());
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    wake.signal();
  });
  // With -1 there is no time limit, so only the wake event can end this wait. The thread's short
  // sleep lets the wait begin first. A signal that came early would not be lost, since the event
  // stays raised until it is cleared.
  EXPECT_EQ(host::waitSockets(&fd, 1, true, -1, &wake, nullptr, nullptr), host::Readiness::woken);
  t.join();
  EXPECT_TRUE(wake.raised());
  // The wait does not reset the event; without this it would stay raised.
  wake.clear();
  EXPECT_FALSE(wake.raised());

  // A shutdown from another thread ends a blocked wait as well.
  std::thread s([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    host::shutdownSocket(fd);
  });
  // After the shutdown a read would return at once with the end of the stream, which counts as
  // ready. The descriptor stays open until the thread, which uses it by reference, has been
  // joined.
  EXPECT_EQ(host::waitSockets(&fd, 1, true, -1, nullptr, nullptr, nullptr), host::Readiness::ready);
  s.join();

  // Negative entries are not waited on; with nothing else in the list the wait fails at once
  // instead of timing out.
  const int none[2] = {-1, -1};
  int32_t err = 0;
  EXPECT_EQ(host::waitSockets(none, 2, true, 0, nullptr, nullptr, &err), host::Readiness::failed);
  EXPECT_EQ(err, host::kWsaEbadf);
  ::close(peer);
  host::socketClose(&fd);
}

}  // namespace
