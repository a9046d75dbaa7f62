/*
 * Relays TCP between clients and one loopback server until it is told to stall or a byte limit is
 * reached. The constructor binds a listener, opens a wake pipe and starts run(), which polls,
 * accepts and calls pump() for both directions of a pair. pairs_ belongs to that thread until the
 * destructor has joined it, so it needs no lock; the flags, limits and counters shared with
 * callers are atomic. Nothing here clears stalled_, so a stall is final.
 */
#include "support/stall_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace qeltest {

namespace {

void closeFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

void nonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

StallProxy::StallProxy(uint16_t serverPort) : serverPort_(serverPort) {
  // A port the client's TCPPORT can name (1 to 32767): the kernel's own
  // choices lie above, so ports of that range are tried at random.
  std::mt19937 rng(static_cast<unsigned>(::getpid()) ^ serverPort);
  for (int attempt = 0; attempt < 50 && port_ == 0; ++attempt) {
    // Drops the socket of the previous failed attempt, so that a retry leaks no descriptor.
    closeFd(&listener_);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const uint16_t want = static_cast<uint16_t>(10000 + rng() % 22000);
    sockaddr_in a = loopback(want);
    if (listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(listener_, 16) == 0)
      port_ = want;
  }
  // Without a port or a pipe no thread starts; port_ goes back to 0 to report it, and the
  // destructor copes through its checks.
  if (port_ == 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    closeFd(&listener_);
    port_ = 0;
    return;
  }
  nonBlocking(listener_);
  thread_ = std::thread([this] { run(); });
}

StallProxy::~StallProxy() {
  // The flag is set before the byte wakes poll(), so the thread finds it on waking. The sockets
  // are closed after the join, as run() uses them until then.
  stop_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (Pair& p : pairs_) {
    closeFd(&p.client);
    closeFd(&p.server);
  }
  closeFd(&listener_);
  closeFd(&wake_[0]);
  closeFd(&wake_[1]);
}

// Moves what `from` has to `to` through the pending bytes: false when the
// connection has ended (either side closed or failed).
bool StallProxy::pump(int from, int to, std::vector<uint8_t>* pending, bool fromClient) {
  std::atomic<uint64_t>& count = fromClient ? clientBytes_ : serverBytes_;
  const uint64_t limit = (fromClient ? clientLimit_ : serverLimit_).load();
  if (pending->empty()) {
    uint8_t buf[65536];
    size_t want = sizeof buf;
    if (limit != 0) {
      const uint64_t done = count.load();
      if (done >= limit) {
        stalled_ = true;
        return true;
      }
      // Caps the read so that the count never passes the limit. With a limit of 10 and 4 bytes
      // already forwarded, at most 6 more are read; when those 6 arrive they are counted but stay
      // in pending.
      if (limit - done < want) want = static_cast<size_t>(limit - done);
    }
    const ssize_t n = ::recv(from, buf, want, 0);
    if (n == 0) return false;
    // run() pumps without looking at a pair's revents, so having nothing to read is normal and
    // keeps the connection up.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    count += static_cast<uint64_t>(n);
    pending->assign(buf, buf + n);
    if (limit != 0 && count.load() >= limit) stalled_ = true;
  }
  if (stalled_.load()) return true;  // what was read when it stalled goes nowhere
  const ssize_t n = ::send(to, pending->data(), pending->size(), MSG_NOSIGNAL);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  // send() may take part of the data; the rest stays in front and is sent before anything new is
  // read.
  pending->erase(pending->begin(), pending->begin() + n);
  return true;
}

void StallProxy::run() {
  while (!stop_.load()) {
    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({listener_, POLLIN, 0});
    // Once stalled, the pairs leave the poll set; otherwise their unread data would make poll()
    // return at once, over and over.
    const bool forwarding = !stalled_.load();
    if (forwarding) {
      for (const Pair& p : pairs_) {
        // A side is polled for input while its pending buffer is empty, which holds each direction
        // to one chunk. A closed pair has descriptors of -1, which poll() ignores.
        fds.push_back({p.client, static_cast<short>(p.toServer.empty() ? POLLIN : 0), 0});
        fds.push_back({p.server, static_cast<short>(p.toClient.empty() ? POLLIN : 0), 0});
        if (!p.toServer.empty()) fds.back().events |= POLLOUT;
        if (!p.toClient.empty()) fds[fds.size() - 2].events |= POLLOUT;
      }
    }
    if (::poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) {
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        Pair p;
        p.client = c;
        p.server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = loopback(serverPort_);
        // The connect runs while the socket is still blocking, so its result is final here. If the
        // server refuses, the client is closed too.
        if (p.server < 0 || ::connect(p.server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
          closeFd(&p.client);
          closeFd(&p.server);
        } else {
          nonBlocking(p.client);
          nonBlocking(p.server);
          pairs_.push_back(std::move(p));
          ++connections_;
        }
      }
    }
    if (!forwarding) continue;
    for (size_t i = 0; i < pairs_.size() && !stalled_.load(); ++i) {
      Pair& p = pairs_[i];
      // Ended pairs keep their place in pairs_ with client at -1.
      if (p.client < 0) continue;
      const bool up = pump(p.client, p.server, &p.toServer, true) &&
                      pump(p.server, p.client, &p.toClient, false);
      if (!up) {
        closeFd(&p.client);
        closeFd(&p.server);
      }
    }
  }
}

}  // namespace qeltest
