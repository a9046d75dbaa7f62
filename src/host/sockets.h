// Stream sockets for the TCP/IP communication method: creation, options,
// name resolution, a connect that can be waited on, sends and receives, and
// a readiness wait that an abort event from another thread interrupts.
//
// Everything reports Windows Sockets error numbers (kWsa*), converted from
// errno and from the resolver's codes by the one table in sockets.cpp, so
// the client's own tables of socket errors apply unchanged. Descriptors are
// plain ints (-1 none); each belongs to the caller that created it. Every
// function is safe to call from any thread for distinct descriptors;
// wakeSignal and shutdownSocket may be called on a descriptor another thread
// is waiting on, which is how a connection is stopped from outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Windows Sockets error numbers.
enum : int32_t {
  kWsaOk = 0,
  kWsaEintr = 10004,
  kWsaEbadf = 10009,
  kWsaEacces = 10013,
  kWsaEfault = 10014,
  kWsaEinval = 10022,
  kWsaEmfile = 10024,
  kWsaEwouldblock = 10035,
  kWsaEinprogress = 10036,
  kWsaEalready = 10037,
  kWsaEnotsock = 10038,
  kWsaEdestaddrreq = 10039,
  kWsaEmsgsize = 10040,
  kWsaEprototype = 10041,
  kWsaEnoprotoopt = 10042,
  kWsaEprotonosupport = 10043,
  kWsaEopnotsupp = 10045,
  kWsaEafnosupport = 10047,
  kWsaEaddrinuse = 10048,
  kWsaEaddrnotavail = 10049,
  kWsaEnetdown = 10050,
  kWsaEnetunreach = 10051,
  kWsaEnetreset = 10052,
  kWsaEconnaborted = 10053,
  kWsaEconnreset = 10054,
  kWsaEnobufs = 10055,
  kWsaEisconn = 10056,
  kWsaEnotconn = 10057,
  kWsaEshutdown = 10058,
  kWsaEtimedout = 10060,
  kWsaEconnrefused = 10061,
  kWsaEhostdown = 10064,
  kWsaEhostunreach = 10065,
  kWsaHostNotFound = 11001,
  kWsaTryAgain = 11002,
  kWsaNoRecovery = 11003,
  kWsaNoData = 11004,
};

// The Windows Sockets number of an errno value; 0 for 0, and kWsaEinval for
// an errno that has no counterpart.
int32_t wsaFromErrno(int err);
// The number of a getaddrinfo result code (EAI_*); errnoValue is consulted
// for EAI_SYSTEM.
int32_t wsaFromResolver(int gaiCode, int errnoValue);
// A short English text of a Windows Sockets number ("Connection refused").
std::string wsaErrorText(int32_t code);

// Address families by their Windows numbers.
enum : int {
  kFamilyIpv4 = 2,
  kFamilyIpv6 = 23,
};

// One socket address: family, port (host order) and the raw address bytes
// (4 or 16, network order).
struct NetAddress {
  int family = 0;
  uint16_t port = 0;
  uint8_t bytes[16] = {};
  uint32_t scopeId = 0;  // IPv6 only
};

// A dotted IPv4 address ("10.0.0.1"): true and *out set (port 0).
bool parseDottedIpv4(const char* text, NetAddress* out);
// The numeric text of an address ("127.0.0.1", "::1"); empty for an
// address of no known family.
std::string addressText(const NetAddress& addr);

// Name resolution. The resolver is a seam: tests install one to answer
// names without the machine's resolver (setResolver(nullptr) restores the
// system's). Resolvers are called from any thread.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // IPv4 look-up of a host name, the first address: 0, kWsaHostNotFound,
  // kWsaTryAgain (a temporary failure) or another kWsa* code.
  virtual int32_t lookupIpv4(const char* name, NetAddress* out) = 0;
  // Family-independent look-up of a name and a decimal port: the addresses
  // in the resolver's order. family 0 any, else kFamilyIpv4/kFamilyIpv6;
  // passive asks for wildcard addresses when name is empty. 0 or a kWsa*
  // code, with the resolver's text in *text.
  virtual int32_t lookupAll(const char* name, const char* port, int family, bool passive,
                            std::vector<NetAddress>* out, std::string* text) = 0;
};
Resolver& resolver();
void setResolver(Resolver* replacement);
// The machine's host name (gethostname); empty on failure.
std::string localHostName();

// ---- Sockets ----------------------------------------------------------------

// A new stream socket of the family: 0 and *fd, or the kWsa* code. The
// socket is blocking and closed on exec; it never raises SIGPIPE.
int32_t socketCreate(int family, int* fd);
// Closes it (ignoring errors) and sets *fd to -1; -1 is accepted.
void socketClose(int* fd);
// Stops both directions: a thread waiting on the socket wakes, later calls
// fail. The descriptor stays valid until closed. 0 or a kWsa* code.
int32_t shutdownSocket(int fd);
// Non-blocking mode on or off: 0 or a kWsa* code.
int32_t socketSetNonBlocking(int fd, bool on);

// Socket options by what they do.
enum class SockOpt {
  reuseAddress,  // SO_REUSEADDR
  debug,         // SO_DEBUG
  noDelay,       // TCP_NODELAY
  sendBuffer,    // SO_SNDBUF, bytes
  recvBuffer,    // SO_RCVBUF, bytes
  keepAlive,     // SO_KEEPALIVE
  keepAliveIdleSeconds,      // TCP_KEEPIDLE: idle time before the first probe
  keepAliveIntervalSeconds,  // TCP_KEEPINTVL: time between two probes
  keepAliveProbes,           // TCP_KEEPCNT: unanswered probes that end the connection
  sendTimeoutMs, // SO_SNDTIMEO, milliseconds
  recvTimeoutMs, // SO_RCVTIMEO, milliseconds
  ipv6Only,      // IPV6_V6ONLY
};
int32_t socketSetOption(int fd, SockOpt option, int value);
int32_t socketGetOption(int fd, SockOpt option, int* value);

// Starts a connect: 0 connected at once, kWsaEinprogress/kWsaEwouldblock
// while a non-blocking connect runs (wait for writability, then call
// connectResult), or the failure.
int32_t socketConnect(int fd, const NetAddress& addr);
// The outcome of a connect that the socket became writable for (SO_ERROR).
int32_t connectResult(int fd);

// Sends up to length bytes: 0 and *sent (possibly fewer than asked), or the
// failure (kWsaEwouldblock when a non-blocking socket is full).
int32_t socketSend(int fd, const uint8_t* data, size_t length, size_t* sent);
// Receives up to length bytes: 0 and *got (0 when the peer has closed), or
// the failure.
int32_t socketRecv(int fd, uint8_t* buffer, size_t length, size_t* got);

// Binds the socket to the address (family and port of addr): 0 or a kWsa*
// code (kWsaEaddrinuse when the port is taken).
int32_t socketBind(int fd, const NetAddress& addr);
// Makes a bound socket listen: 0 or a kWsa* code.
int32_t socketListen(int fd, int backlog);
// Takes the next connection of a listening socket: 0, *newFd (blocking,
// closed on exec) and the peer's address (when asked); kWsaEwouldblock
// when a non-blocking socket has none; or the failure.
int32_t socketAccept(int fd, int* newFd, NetAddress* peer);

// Addresses of a connected socket: 0 or a kWsa* code.
int32_t socketLocalAddress(int fd, NetAddress* out);
int32_t socketPeerAddress(int fd, NetAddress* out);

// ---- Waiting -------------------------------------------------------------------

// An event another thread raises to end waits at once (an eventfd). It
// stays raised until cleared.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void signal();
  void clear();
  bool raised() const;

 private:
  int fd_ = -1;
};

enum class Readiness { ready, timedOut, woken, failed };
// Waits until one of the sockets (-1 entries ignored) can be read (forRead)
// or written, the wake event (null: none) is raised, or timeoutMicros pass
// (negative: no limit). Interrupted waits are resumed. On ready, *readyFd
// names the ready socket (when given); on failed, *error the kWsa* code.
Readiness waitSockets(const int* fds, size_t count, bool forRead, int64_t timeoutMicros,
                      const WakeEvent* wake, int* readyFd, int32_t* error);

}  // namespace host
