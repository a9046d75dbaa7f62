// The damaging proxy (flipping_proxy.h).
#include "support/flipping_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qeltest {

namespace {

// Values compared with a verb's code. The first marks a 12-byte header; the other three are the
// kinds whose data relayServer offers to choose.
constexpr uint8_t kExtendedType = 8;
constexpr uint8_t kDataType = 7;
constexpr uint32_t kExtData = 0x100, kFramedData = 0x200;
// Where the data of a FramedData verb begins.
constexpr size_t kFramedDataOffset = 51;

// False when the peer closes, even part way through, or on an error; p may then be partly filled.
bool readFull(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool writeFull(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // send may take only part of the buffer, hence the loop. Without MSG_NOSIGNAL, writing to a
    // closed peer would raise SIGPIPE and end the test process.
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

uint32_t be32(const uint8_t* p) {
  // Each byte is widened before its shift, since one of 0x80 or more shifted by 24 would not fit
  // an int. Bytes 00 00 02 00 give 0x200.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int connectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // Sends small pieces at once instead of holding them until earlier ones are acknowledged.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

// One object serves one start, as stop leaves stopping_ set. rule_ and target_ are written before
// the acceptor thread exists, so the threads read them without the lock.
int FlippingProxy::start(uint16_t target, const Rule& rule) {
  rule_ = rule;
  target_ = target;
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in a is still 0, so bind lets the system pick a free one and getsockname reads it
  // back for port().
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return -1;
  }
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
  return 0;
}

void FlippingProxy::stop() {
  if (stopping_.exchange(true)) return;
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  // Once the acceptor is joined, fds_ and relays_ can no longer grow, so the loops below see every
  // connection.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> g(m_);
    // Wakes relays blocked in recv or send. Closing waits until they are joined, because a closed
    // descriptor's number could be reused under a running thread.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : relays_) t.join();
  for (int fd : fds_) ::close(fd);
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

void FlippingProxy::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 100 ms limit makes the loop look at stopping_ again even when nobody connects.
    if (::poll(&p, 1, 100) <= 0) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int server = connectTo(target_);
    std::lock_guard<std::mutex> g(m_);
    if (server < 0 || stopping_) {
      ::close(client);
      if (server >= 0) ::close(server);
      continue;
    }
    fds_.push_back(client);
    fds_.push_back(server);
    relays_.emplace_back([this, client, server] { relayClient(client, server); });
    relays_.emplace_back([this, client, server] { relayServer(server, client); });
  }
}

// The client's bytes as they come; its end ends the server's side.
void FlippingProxy::relayClient(int from, int to) {
  uint8_t buf[65536];
  for (;;) {
    const ssize_t got = ::recv(from, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !writeFull(to, buf, static_cast<size_t>(got))) break;
  }
  ::shutdown(to, SHUT_WR);
}

bool FlippingProxy::choose(const uint8_t* data, size_t length, int* seen, size_t* at) {
  if (length == 0) return false;
  ++*seen;
  bool chosen = false;
  if (!rule_.marker.empty()) {
    const std::string text(reinterpret_cast<const char*>(data), length);
    const size_t found = text.find(rule_.marker);
    // The marker must have a byte after it within the same verb: a 3-byte marker at offset 5 of 8
    // data bytes does not count.
    if (found != std::string::npos && found + rule_.marker.size() < length) {
      *at = found + rule_.marker.size();
      chosen = true;
    }
  } else if (rule_.every > 0 && *seen % rule_.every == 0) {
    *at = length / 2;
    chosen = true;
  }
  if (!chosen) return false;
  // Reserves one of the allowed damages across all connections. With most 2 and two threads both
  // reading 1, one stores 2; the other's exchange fails, reloads 2 and gives up. The count
  // therefore rises just before the byte is sent.
  int now = damaged_.load();
  do {
    if (rule_.most >= 0 && now >= rule_.most) return false;
  } while (!damaged_.compare_exchange_weak(now, now + 1));
  return true;
}

// The server's verbs, whole, each data verb chosen damaged on its way.
void FlippingProxy::relayServer(int from, int to) {
  std::vector<uint8_t> verb;
  int seen = 0;
  for (;;) {
    uint8_t head[12];
    if (!readFull(from, head, 4)) break;
    // The length is big-endian and includes the header: 00 0A 07 means 10 bytes, 6 of them data.
    // The extended header replaces both length and code.
    size_t headLen = 4, total = static_cast<size_t>(head[0]) << 8 | head[1];
    uint32_t code = head[2];
    if (head[2] == kExtendedType) {
      if (!readFull(from, head + 4, 8)) break;
      headLen = 12;
      code = be32(head + 4);
      total = be32(head + 8);
    }
    // A total below headLen would wrap the subtraction below, and the 16 MiB limit bounds the
    // buffer.
    if (total < headLen || total > (size_t{1} << 24)) {
      // Not verbs (or not any more): the rest goes through as it is.
      if (!writeFull(to, head, headLen)) break;
      uint8_t buf[65536];
      for (;;) {
        const ssize_t got = ::recv(from, buf, sizeof buf, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || !writeFull(to, buf, static_cast<size_t>(got))) break;
      }
      break;
    }
    verb.assign(head, head + headLen);
    verb.resize(total);
    // The verb is forwarded only once complete; one cut short by the end of the stream is dropped.
    if (!readFull(from, verb.data() + headLen, total - headLen)) break;
    // Both offsets count from the start of the verb, while choose answers relative to the data, so
    // dataAt is added back.
    const size_t dataAt = code == kFramedData ? kFramedDataOffset : headLen;
    if ((code == kDataType || code == kExtData || code == kFramedData) && total > dataAt) {
      size_t at = 0;
      if (choose(verb.data() + dataAt, total - dataAt, &seen, &at))
        verb[dataAt + at] = static_cast<uint8_t>(~verb[dataAt + at]);
    }
    if (!writeFull(to, verb.data(), verb.size())) break;
  }
  ::shutdown(to, SHUT_WR);
}

}  // namespace qeltest
