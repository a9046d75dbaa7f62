// The TCP/IP method against a plain write loop: one client sends 1 GiB as
// 1 MB data verbs through the method (TcpWrite, as the session sends
// verbs) to a loopback sink that reads and discards; the same bytes then go
// through plain send() calls of the same size on the same kind of socket.
// Prints both rates and the ratio (the target is at least 0.8).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "comm/methods/tcp_method.h"
#include "common/util/mem_pool.h"
#include "platform/ps_thread.h"

namespace {

constexpr size_t kVerb = 1 << 20;
constexpr uint64_t kTotal = uint64_t{1} << 30;

int listenLoopback(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  ::listen(fd, 2);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Accepts one connection and reads until it closes.
std::thread sink(int listener, uint64_t* got) {
  return std::thread([listener, got] {
    const int c = ::accept(listener, nullptr, nullptr);
    std::vector<char> buf(kVerb);
    for (;;) {
      const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      *got += static_cast<uint64_t>(n);
    }
    ::close(c);
  });
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double runMethod(int pool) {
  uint16_t port = 0;
  const int l = listenLoopback(&port);
  uint64_t got = 0;
  std::thread t = sink(l, &got);
  CommObj* o = new_CommObj(pool);
  std::memcpy(o->privData + COMM_TCP_SERVER_ADDR, "127.0.0.1", 10);
  commPrivSetI32(o, COMM_TCP_SERVER_PORT, port);
  commPrivSetI32(o, COMM_TCP_BUFF_SIZE, 32768);
  if (commLoad(o, COMM_METHOD_TCPIP) != 0 || commOpen(o) != 0) {
    std::fprintf(stderr, "open failed\n");
    return 0;
  }
  std::vector<uint8_t> verb(kVerb, 0x5A);
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t sent = 0; sent < kTotal; sent += kVerb) {
    if (commWrite(o, verb.data(), kVerb) != 0) {
      std::fprintf(stderr, "write failed\n");
      break;
    }
  }
  commFlush(o);
  commClose(o);
  t.join();
  const double s = secondsSince(start);
  ::close(l);
  return static_cast<double>(got) / s / 1e6;
}

double runPlain() {
  uint16_t port = 0;
  const int l = listenLoopback(&port);
  uint64_t got = 0;
  std::thread t = sink(l, &got);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  std::vector<char> buf(kVerb, 0x5A);
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t sent = 0; sent < kTotal; sent += kVerb) {
    size_t done = 0;
    while (done < kVerb) {
      const ssize_t n = ::write(fd, buf.data() + done, kVerb - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  t.join();
  const double s = secondsSince(start);
  ::close(l);
  return static_cast<double>(got) / s / 1e6;
}

}  // namespace

int main() {
  psThreadInit(1);
  mpInit();
  commMethodTableInit();
  commDispatchMutexInit();
  const int pool = MP_CREATE(64);
  double bestMethod = 0, bestPlain = 0;
  for (int round = 0; round < 3; ++round) {
    const double p = runPlain();
    const double m = runMethod(pool);
    if (p > bestPlain) bestPlain = p;
    if (m > bestMethod) bestMethod = m;
  }
  std::printf("TCP/IP method: %.0f MB/s, plain write loop: %.0f MB/s, ratio %.2f (target >= 0.8)\n",
              bestMethod, bestPlain, bestMethod / bestPlain);
  commTermAll();
  return 0;
}
