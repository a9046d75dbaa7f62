// Stream sockets over BSD sockets and poll.
#include "host/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace host {

namespace {

// The one errno table: every socket failure of this layer passes through it.
struct ErrnoRow {
  int err;
  int32_t wsa;
};
// Several errno values may share one number: EPERM joins EACCES, ENFILE joins EMFILE, ENOMEM joins
// ENOBUFS. EPIPE joins ECONNRESET, so a send to a gone peer reads as a reset. On Linux EWOULDBLOCK
// equals EAGAIN and needs no row.
constexpr ErrnoRow kErrnoTable[] = {
    {EINTR, kWsaEintr},
    {EBADF, kWsaEbadf},
    {EACCES, kWsaEacces},
    {EPERM, kWsaEacces},
    {EFAULT, kWsaEfault},
    {EINVAL, kWsaEinval},
    {EMFILE, kWsaEmfile},
    {ENFILE, kWsaEmfile},
    {EAGAIN, kWsaEwouldblock},
    {EINPROGRESS, kWsaEinprogress},
    {EALREADY, kWsaEalready},
    {ENOTSOCK, kWsaEnotsock},
    {EDESTADDRREQ, kWsaEdestaddrreq},
    {EMSGSIZE, kWsaEmsgsize},
    {EPROTOTYPE, kWsaEprototype},
    {ENOPROTOOPT, kWsaEnoprotoopt},
    {EPROTONOSUPPORT, kWsaEprotonosupport},
    {EOPNOTSUPP, kWsaEopnotsupp},
    {EAFNOSUPPORT, kWsaEafnosupport},
    {EADDRINUSE, kWsaEaddrinuse},
    {EADDRNOTAVAIL, kWsaEaddrnotavail},
    {ENETDOWN, kWsaEnetdown},
    {ENETUNREACH, kWsaEnetunreach},
    {ENETRESET, kWsaEnetreset},
    {ECONNABORTED, kWsaEconnaborted},
    {ECONNRESET, kWsaEconnreset},
    {EPIPE, kWsaEconnreset},
    {ENOBUFS, kWsaEnobufs},
    {ENOMEM, kWsaEnobufs},
    {EISCONN, kWsaEisconn},
    {ENOTCONN, kWsaEnotconn},
    {ESHUTDOWN, kWsaEshutdown},
    {ETIMEDOUT, kWsaEtimedout},
    {ECONNREFUSED, kWsaEconnrefused},
    {EHOSTDOWN, kWsaEhostdown},
    {EHOSTUNREACH, kWsaEhostunreach},
};

struct TextRow {
  int32_t wsa;
  const char* text;
};
// Searched by wsaErrorText. A number added to the enum in the header needs a row here, or its text
// falls back to "Unknown error" and the number.
constexpr TextRow kTextTable[] = {
    {kWsaEintr, "Interrupted function call"},
    {kWsaEbadf, "Bad file descriptor"},
    {kWsaEacces, "Permission denied"},
    {kWsaEfault, "Bad address"},
    {kWsaEinval, "Invalid argument"},
    {kWsaEmfile, "Too many open sockets"},
    {kWsaEwouldblock, "Resource temporarily unavailable"},
    {kWsaEinprogress, "Operation now in progress"},
    {kWsaEalready, "Operation already in progress"},
    {kWsaEnotsock, "Socket operation on nonsocket"},
    {kWsaEdestaddrreq, "Destination address required"},
    {kWsaEmsgsize, "Message too long"},
    {kWsaEprototype, "Protocol wrong type for socket"},
    {kWsaEnoprotoopt, "Bad protocol option"},
    {kWsaEprotonosupport, "Protocol not supported"},
    {kWsaEopnotsupp, "Operation not supported"},
    {kWsaEafnosupport, "Address family not supported by protocol family"},
    {kWsaEaddrinuse, "Address already in use"},
    {kWsaEaddrnotavail, "Cannot assign requested address"},
    {kWsaEnetdown, "Network is down"},
    {kWsaEnetunreach, "Network is unreachable"},
    {kWsaEnetreset, "Network dropped connection on reset"},
    {kWsaEconnaborted, "Software caused connection abort"},
    {kWsaEconnreset, "Connection reset by peer"},
    {kWsaEnobufs, "No buffer space available"},
    {kWsaEisconn, "Socket is already connected"},
    {kWsaEnotconn, "Socket is not connected"},
    {kWsaEshutdown, "Cannot send after socket shutdown"},
    {kWsaEtimedout, "Connection timed out"},
    {kWsaEconnrefused, "Connection refused"},
    {kWsaEhostdown, "Host is down"},
    {kWsaEhostunreach, "No route to host"},
    {kWsaHostNotFound, "Host not found"},
    {kWsaTryAgain, "Nonauthoritative host not found"},
    {kWsaNoRecovery, "This is a nonrecoverable error"},
    {kWsaNoData, "Valid name, no data record of requested type"},
};

// Call it directly after the failed system call, since another library call in between may
// overwrite errno.
int32_t lastWsa() { return wsaFromErrno(errno); }

// Returns the length to pass with the address (the IPv4 and IPv6 structures differ in size), or 0
// for an unknown family, which callers must test before using *ss.
socklen_t toSockaddr(const NetAddress& a, sockaddr_storage* ss) {
  // Clears the padding and the IPv6 flow information, which are not set below.
  std::memset(ss, 0, sizeof *ss);
  if (a.family == kFamilyIpv4) {
    auto* s4 = reinterpret_cast<sockaddr_in*>(ss);
    s4->sin_family = AF_INET;
    // NetAddress keeps the port in host order and the address bytes in network order, so the port
    // is swapped and the bytes are copied as they are.
    s4->sin_port = htons(a.port);
    std::memcpy(&s4->sin_addr, a.bytes, 4);
    return sizeof(sockaddr_in);
  }
  if (a.family == kFamilyIpv6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(ss);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(a.port);
    std::memcpy(&s6->sin6_addr, a.bytes, 16);
    s6->sin6_scope_id = a.scopeId;
    return sizeof(sockaddr_in6);
  }
  return 0;
}

// The reverse of toSockaddr. *out is reset first, so after false it holds family 0 rather than an
// older address.
bool fromSockaddr(const sockaddr* sa, NetAddress* out) {
  *out = NetAddress{};
  if (sa->sa_family == AF_INET) {
    const auto* s4 = reinterpret_cast<const sockaddr_in*>(sa);
    out->family = kFamilyIpv4;
    out->port = ntohs(s4->sin_port);
    std::memcpy(out->bytes, &s4->sin_addr, 4);
    return true;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(sa);
    out->family = kFamilyIpv6;
    out->port = ntohs(s6->sin6_port);
    std::memcpy(out->bytes, &s6->sin6_addr, 16);
    out->scopeId = s6->sin6_scope_id;
    return true;
  }
  return false;
}

class SystemResolver : public Resolver {
 public:
  int32_t lookupIpv4(const char* name, NetAddress* out) override {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name, nullptr, &hints, &list);
    // errno is handed over at once because an EAI_SYSTEM result keeps its cause there. *out is
    // untouched on this path.
    if (rc != 0) return wsaFromResolver(rc, errno);
    int32_t result = kWsaHostNotFound;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
      // Takes the first usable entry, so the resolver's own ordering decides which of several
      // addresses is used.
      if (ai->ai_addr && fromSockaddr(ai->ai_addr, out)) {
        result = 0;
        break;
      }
    }
    ::freeaddrinfo(list);
    return result;
  }

  int32_t lookupAll(const char* name, const char* port, int family, bool passive,
                    std::vector<NetAddress>* out, std::string* text) override {
    out->clear();
    addrinfo hints{};
    // A family other than the two known numbers, 0 included, asks for both IPv4 and IPv6.
    hints.ai_family = family == kFamilyIpv4 ? AF_INET : family == kFamilyIpv6 ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    addrinfo* list = nullptr;
    // getaddrinfo wants null, not "", for "no name". It then gives the wildcard address when
    // passive is set and the loopback address otherwise.
    const int rc = ::getaddrinfo(name && *name ? name : nullptr, port, &hints, &list);
    if (rc != 0) {
      if (text) *text = ::gai_strerror(rc);
      return wsaFromResolver(rc, errno);
    }
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
      NetAddress a;
      if (ai->ai_addr && fromSockaddr(ai->ai_addr, &a)) out->push_back(a);
    }
    ::freeaddrinfo(list);
    // A successful look-up can still leave nothing that NetAddress can hold. This is reported as a
    // failure, so a result of 0 means at least one address.
    if (out->empty()) {
      if (text) *text = "no address of a known family";
      return kWsaNoData;
    }
    return 0;
  }
};

SystemResolver gSystemResolver;
// Points at the resolver in use and is never null. Being atomic, it can be swapped while other
// threads look names up.
std::atomic<Resolver*> gResolver{&gSystemResolver};

// The level must match the name from optName: option numbers are defined per level, so a wrong
// pair could set a different option.
int optLevel(SockOpt o) {
  if (o == SockOpt::ipv6Only) return IPPROTO_IPV6;
  const bool tcp = o == SockOpt::noDelay || o == SockOpt::keepAliveIdleSeconds ||
                   o == SockOpt::keepAliveIntervalSeconds || o == SockOpt::keepAliveProbes;
  return tcp ? IPPROTO_TCP : SOL_SOCKET;
}

int optName(SockOpt o) {
  // With no default case, a compiler can warn when a new SockOpt is left out. The -1 below serves
  // values outside the enum.
  switch (o) {
    case SockOpt::reuseAddress: return SO_REUSEADDR;
    case SockOpt::debug: return SO_DEBUG;
    case SockOpt::noDelay: return TCP_NODELAY;
    case SockOpt::sendBuffer: return SO_SNDBUF;
    case SockOpt::recvBuffer: return SO_RCVBUF;
    case SockOpt::keepAlive: return SO_KEEPALIVE;
    case SockOpt::keepAliveIdleSeconds: return TCP_KEEPIDLE;
    case SockOpt::keepAliveIntervalSeconds: return TCP_KEEPINTVL;
    case SockOpt::keepAliveProbes: return TCP_KEEPCNT;
    case SockOpt::sendTimeoutMs: return SO_SNDTIMEO;
    case SockOpt::recvTimeoutMs: return SO_RCVTIMEO;
    case SockOpt::ipv6Only: return IPV6_V6ONLY;
  }
  return -1;
}

// These two options travel as a timeval, not an int, so the set and get functions handle them on a
// separate path.
bool isTimeout(SockOpt o) { return o == SockOpt::sendTimeoutMs || o == SockOpt::recvTimeoutMs; }

}  // namespace

// A non-zero errno never becomes 0, so a failure cannot turn into a success on its way through the
// table.
int32_t wsaFromErrno(int err) {
  if (err == 0) return 0;
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.err == err) return row.wsa;
  }
  return kWsaEinval;
}

// The guarded cases below are extensions that some C libraries do not define.
int32_t wsaFromResolver(int gaiCode, int errnoValue) {
  switch (gaiCode) {
    case 0: return 0;
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_FAIL: return kWsaNoRecovery;
    case EAI_NONAME: return kWsaHostNotFound;
#ifdef EAI_NODATA
    case EAI_NODATA: return kWsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return kWsaNoData;
#endif
    case EAI_FAMILY: return kWsaEafnosupport;
    case EAI_SOCKTYPE: return kWsaEprototype;
    case EAI_SERVICE: return kWsaEinval;
    case EAI_MEMORY: return kWsaEnobufs;
    // Without a saved errno the result must still be an error. wsaFromErrno(0) would give 0, which
    // callers take for success.
    case EAI_SYSTEM: return errnoValue ? wsaFromErrno(errnoValue) : kWsaNoRecovery;
    default: return kWsaNoRecovery;
  }
}

std::string wsaErrorText(int32_t code) {
  for (const TextRow& row : kTextTable) {
    if (row.wsa == code) return row.text;
  }
  // 0 has no row in the table and gets its text here. A number without a row, such as 10099, gives
  // "Unknown error 10099".
  return code == 0 ? "No error" : "Unknown error " + std::to_string(code);
}

bool parseDottedIpv4(const char* text, NetAddress* out) {
  if (!text || !*text) return false;
  in_addr a{};
  if (::inet_pton(AF_INET, text, &a) != 1) return false;
  *out = NetAddress{};
  out->family = kFamilyIpv4;
  std::memcpy(out->bytes, &a, 4);
  return true;
}

std::string addressText(const NetAddress& addr) {
  sockaddr_storage ss;
  const socklen_t len = toSockaddr(addr, &ss);
  if (len == 0) return std::string();
  char host[NI_MAXHOST];
  // NI_NUMERICHOST formats the address without a reverse look-up, so this does not wait on a name
  // server. The port is not part of the text.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
    return std::string();
  }
  return host;
}

Resolver& resolver() { return *gResolver.load(); }
void setResolver(Resolver* replacement) {
  // Ownership is not taken. A replacement must outlive its use, including look-ups still running
  // in other threads after it has been swapped out.
  gResolver.store(replacement ? replacement : &gSystemResolver);
}

std::string localHostName() {
  char name[256];
  if (::gethostname(name, sizeof name) != 0) return std::string();
  // POSIX leaves open whether a name cut to fit the buffer is terminated, so the last byte is
  // forced to zero.
  name[sizeof name - 1] = 0;
  return name;
}

int32_t socketCreate(int family, int* fd) {
  *fd = -1;
  const int af = family == kFamilyIpv4 ? AF_INET : family == kFamilyIpv6 ? AF_INET6 : -1;
  if (af < 0) return kWsaEafnosupport;
  // SOCK_CLOEXEC sets the flag as the socket is made. A separate fcntl would leave a moment in
  // which another thread's fork and exec could inherit it.
  const int s = ::socket(af, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) return lastWsa();
  *fd = s;
  return 0;
}

void socketClose(int* fd) {
  // Setting *fd to -1 afterwards makes a second call harmless and keeps a reused descriptor number
  // from being closed by mistake.
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

int32_t shutdownSocket(int fd) {
  if (fd < 0) return kWsaEbadf;
  // ENOTCONN counts as success: with no connection there is nothing left to stop.
  if (::shutdown(fd, SHUT_RDWR) != 0 && errno != ENOTCONN) return lastWsa();
  return 0;
}

int32_t socketSetNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return lastWsa();
  // Changes the one bit and carries the other status flags over, because F_SETFL replaces them
  // all.
  const int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (want != flags && ::fcntl(fd, F_SETFL, want) != 0) return lastWsa();
  return 0;
}

int32_t socketSetOption(int fd, SockOpt option, int value) {
  int rc;
  if (isTimeout(option)) {
    timeval tv{};
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. A value
    // of 0 means no timeout to the kernel.
    tv.tv_sec = value / 1000;
    tv.tv_usec = (value % 1000) * 1000;
    rc = ::setsockopt(fd, SOL_SOCKET, optName(option), &tv, sizeof tv);
  } else {
    rc = ::setsockopt(fd, optLevel(option), optName(option), &value, sizeof value);
  }
  return rc == 0 ? 0 : lastWsa();
}

int32_t socketGetOption(int fd, SockOpt option, int* value) {
  int rc;
  if (isTimeout(option)) {
    timeval tv{};
    socklen_t len = sizeof tv;
    rc = ::getsockopt(fd, SOL_SOCKET, optName(option), &tv, &len);
    // The reverse of the split in socketSetOption: 1 s and 500000 us give 1500.
    if (rc == 0) *value = static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
  } else {
    socklen_t len = sizeof *value;
    // For the buffer sizes Linux reports twice the value that was set, since it adds room for its
    // own bookkeeping.
    rc = ::getsockopt(fd, optLevel(option), optName(option), value, &len);
  }
  return rc == 0 ? 0 : lastWsa();
}

int32_t socketConnect(int fd, const NetAddress& addr) {
  sockaddr_storage ss;
  const socklen_t len = toSockaddr(addr, &ss);
  if (len == 0) return kWsaEafnosupport;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) return 0;
  return lastWsa();
}

int32_t connectResult(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it, so the outcome must be kept from the first call. A second
  // call would normally give 0.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return lastWsa();
  return wsaFromErrno(err);
}

int32_t socketSend(int fd, const uint8_t* data, size_t length, size_t* sent) {
  *sent = 0;
  for (;;) {
    // MSG_NOSIGNAL makes a send on a broken connection fail with EPIPE instead of raising SIGPIPE,
    // which by default ends the process.
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n >= 0) {
      *sent = static_cast<size_t>(n);
      return 0;
    }
    // An interrupted send has moved no bytes, so repeating it cannot send data twice. A partial
    // send returns above, and the caller sends the rest.
    if (errno != EINTR) return lastWsa();
  }
}

int32_t socketRecv(int fd, uint8_t* buffer, size_t length, size_t* got) {
  *got = 0;
  for (;;) {
    // With length 0 a stream socket also gives 0 bytes, which looks the same as a closed peer, so
    // ask for at least one.
    const ssize_t n = ::recv(fd, buffer, length, 0);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) return lastWsa();
  }
}

int32_t socketBind(int fd, const NetAddress& addr) {
  sockaddr_storage ss;
  const socklen_t len = toSockaddr(addr, &ss);
  if (len == 0) return kWsaEafnosupport;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) return 0;
  return lastWsa();
}

int32_t socketListen(int fd, int backlog) { return ::listen(fd, backlog) == 0 ? 0 : lastWsa(); }

int32_t socketAccept(int fd, int* newFd, NetAddress* peer) {
  *newFd = -1;
  sockaddr_storage ss{};
  for (;;) {
    // accept4 overwrites len with the size it stored, so it is set anew for each try.
    socklen_t len = sizeof ss;
    const int c = ::accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (c >= 0) {
      *newFd = c;
      // A peer address of another family does not fail the accept. The connection is kept and
      // *peer is left empty.
      if (peer != nullptr && !fromSockaddr(reinterpret_cast<sockaddr*>(&ss), peer)) *peer = NetAddress{};
      return 0;
    }
    if (errno != EINTR) return lastWsa();
  }
}

int32_t socketLocalAddress(int fd, NetAddress* out) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return lastWsa();
  // After a bind to port 0, this is how the port chosen by the system is found.
  return fromSockaddr(reinterpret_cast<sockaddr*>(&ss), out) ? 0 : kWsaEafnosupport;
}

int32_t socketPeerAddress(int fd, NetAddress* out) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return lastWsa();
  return fromSockaddr(reinterpret_cast<sockaddr*>(&ss), out) ? 0 : kWsaEafnosupport;
}

// If eventfd fails, fd_ is -1: valid() is false, the other methods do nothing and waitSockets
// leaves the event out. EFD_NONBLOCK keeps signal and clear from blocking.
WakeEvent::WakeEvent() { fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::signal() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  ssize_t n;
  do {
    // Writes add to the eventfd's counter, so several signals before a clear merge into one raised
    // state.
    n = ::write(fd_, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

void WakeEvent::clear() {
  if (fd_ < 0) return;
  uint64_t v;
  // One read takes the whole count and resets it to 0: after three signals it yields 3, and the
  // next read fails with EAGAIN and ends the loop.
  while (::read(fd_, &v, sizeof v) > 0) {
  }
}

bool WakeEvent::raised() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // Polling with no wait looks at the counter without reading it, so the event stays raised.
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

Readiness waitSockets(const int* fds, size_t count, bool forRead, int64_t timeoutMicros,
                      const WakeEvent* wake, int* readyFd, int32_t* error) {
  // Room for two sockets and the wake event. Valid descriptors after the second are not watched,
  // so a caller with more must enlarge both this array and the loop's limit.
  pollfd set[3];
  size_t n = 0;
  for (size_t i = 0; i < count && n < 2; ++i) {
    if (fds[i] < 0) continue;
    set[n].fd = fds[i];
    set[n].events = static_cast<short>(forRead ? POLLIN : POLLOUT);
    set[n].revents = 0;
    ++n;
  }
  // Entries below this index are sockets. The wake event, if present, sits exactly at it.
  const size_t sockets = n;
  // A wake event alone is not waited on: without a valid socket the call fails at once.
  if (sockets == 0) {
    if (error) *error = kWsaEbadf;
    return Readiness::failed;
  }
  if (wake && wake->valid()) {
    set[n].fd = wake->fd();
    set[n].events = POLLIN;
    set[n].revents = 0;
    ++n;
  }
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so interrupted polls do not lengthen the wait, and the steady
  // clock ignores changes of the system time.
  const auto deadline = Clock::now() + std::chrono::microseconds(timeoutMicros < 0 ? 0 : timeoutMicros);
  for (;;) {
    int waitMs = -1;
    if (timeoutMicros >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
      // Rounds up to whole milliseconds, so 1500 us waits 2 ms. Rounding down would report a
      // timeout too early. Once the deadline has passed, one poll without waiting still picks up a
      // ready socket.
      waitMs = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
    }
    const int rc = ::poll(set, n, waitMs);
    if (rc < 0) {
      if (errno == EINTR) continue;
      if (error) *error = lastWsa();
      return Readiness::failed;
    }
    // Checked before the sockets, so a stop request wins even while data keeps arriving. The event
    // is not cleared here, and later waits return woken until clear is called.
    if (n > sockets && (set[sockets].revents & POLLIN)) return Readiness::woken;
    for (size_t i = 0; i < sockets; ++i) {
      // poll marks a descriptor that is not open this way. It must be tested before the general
      // check below, which would call it ready.
      if (set[i].revents & POLLNVAL) {
        if (error) *error = kWsaEbadf;
        return Readiness::failed;
      }
      // An error or hang-up is "ready": the next call reports what happened.
      if (set[i].revents) {
        if (readyFd) *readyFd = set[i].fd;
        return Readiness::ready;
      }
    }
    if (rc == 0) return Readiness::timedOut;
  }
}

}  // namespace host
