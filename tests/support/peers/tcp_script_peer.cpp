// The scripted loopback TCP peer.
#include "support/peers/tcp_script_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qeltest {

namespace {

// Plays a server script against a TCP client on the loopback address. The constructor binds and
// listens, the builder calls append steps, and start() hands the list to a thread whose run()
// accepts a connection and carries the steps out in order. The first step that fails records its
// reason, shuts the connection down and ends the script. Received blocks and the failure text are
// shared with the test's thread under a mutex, the drained count is atomic, and the result is read
// after joining. Steps must be complete before start(), since the list itself has no lock.
enum : int { kExpectVerb, kSend, kExpectBytes, kDrain, kPause, kClose, kCall, kReply, kExpectClose, kAcceptNext };
constexpr int kReadTimeoutMs = 10000;

// A closed or broken connection also counts as readable; the recv that follows tells the
// difference. A signal restarts the full time-out.
bool waitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, kReadTimeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

}  // namespace

std::string byteString(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b & 0xFF));
  return s;
}

std::string verbHex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps both table indexes within 0 to 15 for bytes above 7F: A5 gives 10 and
  // 5, written "A5".
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TcpScriptPeer::TcpScriptPeer(int family) : family_(family) {
  // The value 23 is this class's own code for IPv6 and is translated to the system's AF_INET6
  // here.
  const bool v6 = family == 23;
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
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
  // The port was left 0, so the system picks a free one and getsockname reads it back. Once
  // listening, a client can connect even before start(); it waits in the backlog.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    ::close(fd);
    return;
  }
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  // Set only after each step has worked, so valid() stays false after a failure.
  listener_ = fd;
}

TcpScriptPeer::~TcpScriptPeer() {
  // Waits for the script to finish by itself, as destroying a thread that is still joinable would
  // terminate the process.
  if (thread_.joinable()) thread_.join();
  if (conn_ >= 0) ::close(conn_);
  if (listener_ >= 0) ::close(listener_);
}

std::string TcpScriptPeer::address() const { return family_ == 23 ? "::1" : "127.0.0.1"; }

TcpScriptPeer& TcpScriptPeer::expectVerb() {
  steps_.push_back({kExpectVerb, {}, 0, {}, {}});
  return *this;
}
TcpScriptPeer& TcpScriptPeer::send(const std::string& bytes) {
  steps_.push_back({kSend, bytes, 0, {}, {}});
  return *this;
}
TcpScriptPeer& TcpScriptPeer::expectBytes(size_t n) {
  steps_.push_back({kExpectBytes, {}, n, {}, {}});
  return *this;
}
TcpScriptPeer& TcpScriptPeer::drain(uint64_t n) {
  steps_.push_back({kDrain, {}, n, {}, {}});
  return *this;
}
TcpScriptPeer& TcpScriptPeer::pauseMs(int ms) {
  steps_.push_back({kPause, {}, static_cast<uint64_t>(ms), {}, {}});
  return *this;
}
TcpScriptPeer& TcpScriptPeer::close() {
  steps_.push_back({kClose, {}, 0, {}, {}});
  return *this;
}
TcpScriptPeer& TcpScriptPeer::call(std::function<void()> fn) {
  steps_.push_back({kCall, {}, 0, std::move(fn), {}});
  return *this;
}

TcpScriptPeer& TcpScriptPeer::reply(std::function<std::string(const std::vector<std::string>&)> fn) {
  steps_.push_back({kReply, {}, 0, {}, std::move(fn)});
  return *this;
}
TcpScriptPeer& TcpScriptPeer::expectClose() {
  steps_.push_back({kExpectClose, {}, 0, {}, {}});
  return *this;
}
TcpScriptPeer& TcpScriptPeer::acceptNext() {
  steps_.push_back({kAcceptNext, {}, 0, {}, {}});
  return *this;
}

void TcpScriptPeer::start() { thread_ = std::thread([this] { run(); }); }

bool TcpScriptPeer::join() {
  if (thread_.joinable()) thread_.join();
  // Read after the join, so the thread's write to ok_ is visible. Without a start() the answer is
  // false.
  return ok_;
}

std::vector<std::string> TcpScriptPeer::received() const {
  std::lock_guard<std::mutex> g(mutex_);
  return received_;
}

std::string TcpScriptPeer::failure() const {
  std::lock_guard<std::mutex> g(mutex_);
  return failure_;
}

bool TcpScriptPeer::readExact(int fd, std::string* out, size_t n) {
  out->clear();
  char buf[65536];
  while (out->size() < n) {
    if (!waitReadable(fd)) return false;
    // Never asks for more than is still due, so bytes of a following verb stay in the socket for
    // the next step.
    const size_t want = n - out->size() < sizeof buf ? n - out->size() : sizeof buf;
    const ssize_t got = ::recv(fd, buf, want, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out->append(buf, static_cast<size_t>(got));
  }
  return true;
}

void TcpScriptPeer::run() {
  // The descriptor stays open after the shutdown; the destructor closes it. ok_ keeps its false.
  auto fail = [this](const std::string& why) {
    // The client sees the connection end instead of waiting on a script
    // that will not go on.
    if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
    std::lock_guard<std::mutex> g(mutex_);
    failure_ = why;
  };
  if (listener_ < 0) return fail("no listener");
  if (!waitReadable(listener_)) return fail("no connection came");
  conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn_ < 0) return fail("accept failed");
  for (size_t i = 0; i < steps_.size(); ++i) {
    Step& s = steps_[i];
    const std::string at = "step " + std::to_string(i) + ": ";
    switch (s.kind) {
      case kExpectVerb: {
        std::string head, rest;
        if (!readExact(conn_, &head, 4)) return fail(at + "no verb header");
        // The length is big-endian and includes the header: 00 06 means 6 bytes, of which 2 are
        // still to be read.
        uint32_t len = (static_cast<uint8_t>(head[0]) << 8) | static_cast<uint8_t>(head[1]);
        // Type 8 marks a 12-byte header whose real length is in its last four bytes. For example,
        // 00 01 00 00 gives 65536, leaving 65524 bytes to read.
        if (static_cast<uint8_t>(head[2]) == 8) {
          std::string ext;
          if (!readExact(conn_, &ext, 8)) return fail(at + "no extended header");
          head += ext;
          len = (static_cast<uint32_t>(static_cast<uint8_t>(ext[4])) << 24) |
                (static_cast<uint32_t>(static_cast<uint8_t>(ext[5])) << 16) |
                (static_cast<uint32_t>(static_cast<uint8_t>(ext[6])) << 8) |
                static_cast<uint8_t>(ext[7]);
        }
        // Without this check the unsigned subtraction below would wrap round to a huge count.
        if (len < head.size()) return fail(at + "verb length below its header");
        if (!readExact(conn_, &rest, len - head.size())) return fail(at + "verb cut short");
        // Locked only once the verb is complete, so received() is never held up while this thread
        // waits for the client.
        std::lock_guard<std::mutex> g(mutex_);
        received_.push_back(head + rest);
        break;
      }
      case kExpectBytes: {
        std::string got;
        if (!readExact(conn_, &got, s.n)) return fail(at + "bytes cut short");
        std::lock_guard<std::mutex> g(mutex_);
        received_.push_back(got);
        break;
      }
      case kDrain: {
        char buf[1 << 16];
        uint64_t left = s.n;
        while (left > 0) {
          if (!waitReadable(conn_)) return fail(at + "drain timed out");
          const ssize_t n = ::recv(conn_, buf, left < sizeof buf ? left : sizeof buf, 0);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return fail(at + "drain cut short");
          left -= static_cast<uint64_t>(n);
          // Added chunk by chunk, so drained() can be watched while the step still runs.
          drained_ += static_cast<uint64_t>(n);
        }
        break;
      }
      case kPause:
        std::this_thread::sleep_for(std::chrono::milliseconds(s.n));
        break;
      case kClose:
        ::close(conn_);
        // Keeps the destructor and acceptNext from closing the same descriptor number again.
        conn_ = -1;
        break;
      case kCall:
        // Runs without the mutex held, so the function may itself call received().
        s.fn();
        break;
      case kReply:
      case kSend: {
        if (s.kind == kReply) {
          std::vector<std::string> got;
          {
            std::lock_guard<std::mutex> g(mutex_);
            // Works on a copy so that the lock is released before the reply is made; the function
            // may then call received() without a deadlock.
            got = received_;
          }
          s.bytes = s.make(got);
        }
        size_t done = 0;
        while (done < s.bytes.size()) {
          const ssize_t n = ::send(conn_, s.bytes.data() + done, s.bytes.size() - done, MSG_NOSIGNAL);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return fail(at + "send failed");
          done += static_cast<size_t>(n);
        }
        break;
      }
      case kExpectClose: {
        char c;
        if (!waitReadable(conn_)) return fail(at + "the client did not close");
        // Both an orderly end (0) and a reset (negative) pass as the close; only a data byte fails
        // the step.
        if (::recv(conn_, &c, 1, 0) > 0) return fail(at + "bytes came instead of the close");
        break;
      }
      case kAcceptNext:
        if (conn_ >= 0) ::close(conn_);
        conn_ = -1;
        // The listener stays open for the whole script, so a client that has already reconnected
        // is waiting in the backlog and is taken at once.
        if (!waitReadable(listener_)) return fail(at + "no further connection came");
        conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn_ < 0) return fail(at + "accept failed");
        break;
    }
  }
  // Reached only when no step returned early through fail.
  ok_ = true;
}

}  // namespace qeltest
