// Verbs a real server refuses, sent byte by byte over a plain socket: the
// stand-in ends the connection without an answer, counts the refusal and
// changes nothing of its state.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "standin_fixture.h"
#include "support/peers/tcp_script_peer.h"

namespace {

using qeltest::byteString;
using qeltest::StandInTest;

// Identify: length 4, code 0x1D, the magic 0xA5.
const std::string kIdentify = byteString({0x00, 0x04, 0x1D, 0xA5});
// Ping: length 4, code 0x18.
const std::string kPing = byteString({0x00, 0x04, 0x18, 0xA5});

class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool send(const std::string& b) {
    return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }
  // One whole verb (its header's length), or empty once the server closed.
  std::string verb() {
    std::string h = take(4);
    if (h.size() < 4) return "";
    const size_t len = (static_cast<uint8_t>(h[0]) << 8) | static_cast<uint8_t>(h[1]);
    return len > 4 ? h + take(len - 4) : h;
  }
  // True when the server ends the connection with nothing more sent.
  bool closedSilently() { return take(1).empty(); }

 private:
  std::string take(size_t n) {
    std::string out;
    char b[512];
    while (out.size() < n) {
      const ssize_t r = ::recv(fd_, b, n - out.size() < sizeof b ? n - out.size() : sizeof b, 0);
      if (r <= 0) break;
      out.append(b, static_cast<size_t>(r));
    }
    return out;
  }
  int fd_ = -1;
  bool connected_ = false;
};

TEST_F(StandInTest, VerbsOutOfOrderOrMalformedEndTheConnection) {
  struct Case {
    const char* what;
    bool identifyFirst;
    std::string bad;
  } cases[] = {
      {"Ping before Identify", false, kPing},
      {"Ping before SignOn", true, kPing},
      {"a second Identify", true, kIdentify},
      {"no magic", false, byteString({0x00, 0x04, 0x1D, 0x00})},
      {"a length below the header", false, byteString({0x00, 0x03, 0x1D, 0xA5})},
      {"a code outside the session's verbs", true, byteString({0x00, 0x04, 0x7E, 0xA5})},
  };
  configure("node NODE1 secret\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startServer();
    {
      RawClient client(server->port());
      ASSERT_TRUE(client.connected());
      if (c.identifyFirst) {
        ASSERT_TRUE(client.send(kIdentify));
        const std::string resp = client.verb();
        ASSERT_GE(resp.size(), 4u);
        EXPECT_EQ(static_cast<uint8_t>(resp[2]), 0x1E) << "IdentifyResp";
      }
      ASSERT_TRUE(client.send(c.bad));
      EXPECT_TRUE(client.closedSilently());
    }
    const qelserver::ServerCounts n = stopServer();
    EXPECT_EQ(n.refusedVerbs, 1);
    EXPECT_EQ(n.signOns, 0);
    ASSERT_EQ(0, server->inventory().open(dir.path()));
    EXPECT_EQ(node("NODE1").signOns, 0);
  }
}

}  // namespace
