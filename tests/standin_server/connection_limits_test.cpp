// The stand-in against connections that take without giving: the ones it
// cannot start a thread for, those beyond its session cap and those that
// never sign on are closed, and a well-behaved client is served after
// them; its listen queue is the system's longest.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "session/signon/cu_signon.h"
#include "standin_fixture.h"
#include "support/manual_clock.h"

namespace {

using qeltest::StandInTest;

// A plain loopback connection to the port, with a bound on every read so
// that a server that never answers fails the test instead of hanging it.
int connectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the server closed the connection (the read ends) rather than
// leaving it open until the read's bound.
bool closedByServer(int fd) {
  char c = 0;
  return ::recv(fd, &c, 1, 0) == 0;
}

// Identify and its whole answer: the connection is being served.
bool identified(int fd) {
  const unsigned char identify[4] = {0x00, 0x04, 0x1D, 0xA5};
  unsigned char head[4] = {};
  if (::send(fd, identify, 4, MSG_NOSIGNAL) != 4 || ::recv(fd, head, 4, MSG_WAITALL) != 4 ||
      head[2] != 0x1E)
    return false;
  const size_t rest = ((size_t{head[0]} << 8) | head[1]) - 4;
  std::vector<char> body(rest);
  return rest == 0 || ::recv(fd, body.data(), rest, MSG_WAITALL) == static_cast<ssize_t>(rest);
}

TEST_F(StandInTest, AConnectionWithoutAThreadIsClosedAndTheServerGoesOn) {
  configure("node NODE1 secret\nfault no-thread 3\n");
  startServer();
  for (int i = 0; i < 3; ++i) {
    const int fd = connectTo(server->port());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closedByServer(fd)) << i;
    ::close(fd);
  }
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  EXPECT_EQ(0, cuPing(sess));
  sessClose(sess);
  const qelserver::ServerCounts n = stopServer();
  EXPECT_EQ(n.refusedConnections, 3);
  EXPECT_EQ(n.connections, 1);
  EXPECT_EQ(n.signOns, 1);
}

// A connection that finds no memory to be served with is closed at once,
// with a line in the server's log; the server lives and serves the next.
TEST_F(StandInTest, AConnectionWithoutMemoryIsClosedAndTheServerGoesOn) {
  configure("node NODE1 secret\nfault no-memory 3\n");
  const size_t before = serverLog().size();
  startServer();
  for (int i = 0; i < 3; ++i) {
    const int fd = connectTo(server->port());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closedByServer(fd)) << i;
    ::close(fd);
  }
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  EXPECT_EQ(0, cuPing(sess));
  sessClose(sess);
  const qelserver::ServerCounts n = stopServer();
  EXPECT_EQ(n.refusedConnections, 3);
  EXPECT_EQ(n.signOns, 1);
  const std::vector<std::string> log = serverLog();
  size_t refused = 0;
  for (size_t i = before; i < log.size(); ++i)
    if (log[i].find("refused: no memory to serve it") != std::string::npos) ++refused;
  EXPECT_EQ(refused, 3u) << ::testing::PrintToString(log);
}

TEST_F(StandInTest, ConnectionsBeyondTheCapAreClosedAsTheyCome) {
  configure("node NODE1 secret\nmaxsessions 2\n");
  startServer();
  std::vector<int> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(connectTo(server->port()));
    ASSERT_TRUE(identified(held.back())) << i;
  }
  const int over = connectTo(server->port());
  ASSERT_GE(over, 0);
  EXPECT_TRUE(closedByServer(over));
  ::close(over);
  for (int fd : held) ::close(fd);
  // The held connections' threads see their end; then a client is served.
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int probe = connectTo(server->port());
    const bool ok = identified(probe);
    ::close(probe);
    if (ok) break;
    ::usleep(10000);
  }
  // The probe's own thread may still hold its place a moment longer.
  int signedOn = -1;
  for (int attempt = 0; attempt < 100 && (signedOn = signOn(u"NODE1", "secret")) != 0; ++attempt) {
    sessRelease(&sess);
    ::usleep(10000);
  }
  ASSERT_EQ(0, signedOn);
  EXPECT_EQ(0, cuPing(sess));
  sessClose(sess);
  EXPECT_GE(stopServer().refusedConnections, 1);
}

// The limit runs on the server's clock: a connection that only identified
// itself is closed once it is over, a signed-on session stays.
TEST_F(StandInTest, AConnectionThatDoesNotSignOnInTimeIsClosed) {
  qeltest::ManualClock clock;
  configure("node NODE1 secret\nsignontimeout 5\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  const int idle = connectTo(server->port());
  ASSERT_TRUE(identified(idle));
  clock.advanceMs(4000);
  EXPECT_EQ(0, cuPing(sess)) << "the signed-on session is served";
  clock.advanceMs(2000);
  EXPECT_TRUE(closedByServer(idle));
  ::close(idle);
  EXPECT_EQ(0, cuPing(sess)) << "and still is";
  sessClose(sess);
  const qelserver::ServerCounts n = stopServer();
  EXPECT_EQ(n.signOnTimeouts, 1);
  EXPECT_EQ(n.signOns, 1);
}

// The listen queue's length as the kernel keeps it for the server's port
// (for a listening socket the diagnostics report it as the send queue).
int listenQueueOf(uint16_t port) {
  const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return -1;
  struct {
    nlmsghdr h;
    inet_diag_req_v2 r;
  } req{};
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.r.sdiag_family = AF_INET;
  req.r.sdiag_protocol = IPPROTO_TCP;
  req.r.idiag_states = 1u << TCP_LISTEN;
  int found = -1;
  if (::send(nl, &req, sizeof req, 0) == static_cast<ssize_t>(sizeof req)) {
    std::vector<char> buf(64 * 1024);
    for (bool more = true; more;) {
      const ssize_t n = ::recv(nl, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, left);
           h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          more = false;
          break;
        }
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (ntohs(m->id.idiag_sport) == port) found = static_cast<int>(m->idiag_wqueue);
      }
    }
  }
  ::close(nl);
  return found;
}

TEST_F(StandInTest, TheListenQueueIsTheSystemsLongest) {
  std::string text;
  ASSERT_EQ(0u, host::readFile("/proc/sys/net/core/somaxconn", &text));
  configure("node NODE1 secret\n");
  startServer();
  EXPECT_EQ(listenQueueOf(server->port()), std::atoi(text.c_str()));
  EXPECT_GE(server->port(), qelserver::kFirstChosenPort);
  EXPECT_LE(server->port(), qelserver::kLastChosenPort) << "a port the client can name";
}

}  // namespace
