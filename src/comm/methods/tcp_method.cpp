// The TCP/IP method over the host layer's stream sockets.
#include "comm/methods/tcp_method.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "comm/core/buffer_pool.h"
#include "comm/core/comm_settings.h"
#include "comm/methods/tls_sslsock.h"
#include "common/nls/msg_numbers.h"
#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/clock.h"
#include "host/sockets.h"
#include "host/utf.h"
#include "platform/gui_hooks.h"

namespace {

// The connection state hung on the object's scratch pointer between an open
// and the close.
struct TcpState {
  std::recursive_mutex lock;  // writes and flushes
  // A descriptor of -1 means no socket; noSockets() and psTcpForceClose test for values below 0.
  int sock4 = -1;
  int sock6 = -1;
  // These two flags decide which descriptor fd() returns. makeSocket and acceptOn set one and
  // clear the other, so sends and receives need not know the address family.
  bool use4 = false;
  bool use6 = false;
  // Sized once in newState and not resized afterwards. Its first fill bytes are accepted writes
  // that have not been sent yet, so fill stays between 0 and sendBuf.size().
  std::vector<uint8_t> sendBuf;
  uint32_t fill = 0;
  // What a receive took beyond what its read asked for (plain sockets): the
  // next reads are served from it. Verbs arrive as a short header and then
  // their body; one receive takes several of them.
  std::vector<uint8_t> recvBuf;
  // The unread bytes are those from recvAt up to, but not including, recvEnd; equal values mean
  // there are none.
  size_t recvAt = 0, recvEnd = 0;
  // Goes from false to true once and is not cleared; a later open gets a new state instead. The
  // loops that wait test it again after each wake-up.
  std::atomic<bool> aborted{false};
  std::atomic<bool> quiet{false};
  // Set last, after the connect and any TLS start, or after an accept. The scratch pointer is
  // already set while an open is under way and on listening objects, so the data calls test this
  // flag as well as the pointer.
  bool opened = false;
  bool listening = false;  // an inbound listening object
  // The length of one slice of waiting, not a limit on the whole wait. Loops such as waitForPeer
  // and acceptOn add up the time themselves.
  int64_t pollMicros = kTcpPollDelayMs * 1000;
  uint32_t maxRecvPiece = kTcpMaxRecvPiece;
  // Holds the configured server port on an outbound connection, the port really bound on a
  // listening object, and the peer's port on an accepted connection.
  uint16_t port = 0;
  // Signalled from other threads to cut a wait short. The waiter then has to look at aborted,
  // since the wake itself carries no reason.
  host::WakeEvent wake;
  // Owned by the state: startTls hands it over and destroyState frees it. Null means a plain
  // connection.
  SSLsock* tls = nullptr;
  std::string serverAddress;

  int fd() const { return use6 ? sock6 : sock4; }
  bool noSockets() const { return sock4 < 0 && sock6 < 0; }
};

// Guards the scratch pointer between the owner's open and close and a
// force-close from another thread.
std::mutex gStateMutex;

// Process-wide start state.
std::atomic<bool> gStarted{false};

// The value kept is the socket or resolver error, not the RC_ code a method returns;
// TcpGetLastError hands it out.
void setLastError(CommObj* obj, int32_t code) { obj->lastError = code; }

// Null before an open and after a close. It takes no lock itself: psTcpForceClose and
// TcpTerminateInbound hold gStateMutex around it and their use of the state.
TcpState* stateOf(CommObj* obj) { return static_cast<TcpState*>(obj->scratch); }

// Socket dump of the COMMDETAIL / COMMFULL flags.
void dumpData(const char* what, const uint8_t* data, size_t length) {
  if (!TR_COMMDETAIL && !TR_COMMFULL) return;
  TRACE(1, "%s %zu bytes\n", what, length);
  // 192 is twice 96, so the head and the tail printed for longer data never overlap: of 193 bytes,
  // just the middle one is left out.
  if (TR_COMMFULL || length <= 192) {
    trDumpData(data, length, 3);
  } else {
    trDumpData(data, 96, 3);
    TRACE(1, "...\n");
    trDumpData(data + length - 96, 96, 3);
  }
}

// The server address of the private area: 0 and the text, or
// RC_TCP_NAME_NOT_RESOLVED when the field is not a terminated text.
int serverAddressOf(const CommObj* obj, std::string* out) {
  const char* field = reinterpret_cast<const char*>(obj->privData + COMM_TCP_SERVER_ADDR);
  const size_t n = strnlen(field, COMM_TCP_ADDR_BYTES);
  // strnlen returns the full field size when it finds no terminator, so this test also catches a
  // field filled to its last byte.
  if (n >= COMM_TCP_ADDR_BYTES) {
    TRLOG(TR_COMM, "TcpOpen: The server address is longer than %d bytes.\n",
          static_cast<int>(COMM_TCP_ADDR_BYTES - 1));
    return RC_TCP_NAME_NOT_RESOLVED;
  }
  out->assign(field, n);
  return 0;
}

// Frees the state of the object: TLS channel, sockets, send buffer.
void destroyState(CommObj* obj) {
  TcpState* st;
  {
    // The pointer is taken and cleared in one step under the mutex, so a force-close finds either
    // a whole state or null. The teardown itself runs after the mutex is released, because it can
    // take time.
    std::lock_guard<std::mutex> g(gStateMutex);
    st = stateOf(obj);
    obj->scratch = nullptr;
  }
  if (st == nullptr) return;
  // The TLS channel was built on the descriptor, so it goes while that descriptor is still open.
  if (st->tls != nullptr) {
    delete_SSLsock(st->tls);
    st->tls = nullptr;
  }
  host::socketClose(&st->sock4);
  host::socketClose(&st->sock6);
  delete st;
}

// Builds a complete state and hangs it on the object as the last step. On failure the object is
// left with no state at all, so callers can return without cleaning up.
int newState(CommObj* obj, TcpState** out) {
  // Frees what an earlier open or attempt left behind; overwriting the pointer would lose its
  // sockets.
  destroyState(obj);
  auto* st = new (std::nothrow) TcpState;
  // A wake event that could not be made is treated like missing memory, because without it a wait
  // could not be interrupted. Deleting a null st is harmless.
  if (st == nullptr || !st->wake.valid()) {
    delete st;
    return RC_NO_MEMORY;
  }
  int32_t size = commPrivGetI32(obj, COMM_TCP_BUFF_SIZE);
  // Besides supplying the default, this keeps the buffer from being empty: with zero bytes of room
  // TcpWrite would flush nothing, copy nothing and loop forever.
  if (size <= 0) size = kTcpDefaultBuffSize;
  // The state is not on the object yet, so a failed allocation is cleaned up with a plain delete.
  try {
    st->sendBuf.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    delete st;
    trNlLogPrintf(__FILE__, __LINE__, TR_COMM, MSG_TCP_NO_SEND_BUFFER);
    return RC_NO_MEMORY;
  }
  if (TF_MAXTCPRECVSIZE.set && TF_MAXTCPRECVSIZE.value > 0) {
    st->maxRecvPiece = static_cast<uint32_t>(TF_MAXTCPRECVSIZE.value);
  }
  if (TF_POLLDELAYTIME.set && TF_POLLDELAYTIME.value > 0) {
    // The flag is in milliseconds and the wait in microseconds: 250 becomes 250000. The widening
    // to 64 bits comes before the multiplication, so large values do not overflow.
    st->pollMicros = int64_t{TF_POLLDELAYTIME.value} * 1000;
  }
  {
    std::lock_guard<std::mutex> g(gStateMutex);
    obj->scratch = st;
  }
  *out = st;
  return 0;
}

// Socket options of a new socket.
void setSocketOptions(CommObj* obj, int fd) {
  bool failed = false;
  int32_t rc = host::socketSetOption(fd, host::SockOpt::reuseAddress, 1);
  if (rc != 0) {
    TRLOG(TR_COMM, "SetSocketOptions(): setsockopt(SO_REUSEADDR): errno = %d \n", rc);
    failed = true;
  }
  const int32_t debug = commPrivGetI32(obj, COMM_TCP_DEBUG);
  // The assignment inside the condition runs only when the setting is not zero, so rc here belongs
  // to this option and not to the one before.
  if (debug != 0 && (rc = host::socketSetOption(fd, host::SockOpt::debug, debug)) != 0) {
    TRLOG(TR_COMM, "SetSocketOptions(): setsockopt(SO_DEBUG): errno = %d \n", rc);
    failed = true;
  }
  if (commPrivGetI32(obj, COMM_TCP_NODELAY) != 0 &&
      (rc = host::socketSetOption(fd, host::SockOpt::noDelay, 1)) != 0) {
    TRLOG(TR_COMM, "SetSocketOptions(): setsockopt(SO_TCP_NODELAY): errno = %d \n", rc);
    failed = true;
  }
  const int32_t window = commPrivGetI32(obj, COMM_TCP_WINDOW_SIZE);
  // The system may grant less than was asked, so both sizes are read back, and a message is
  // written if either is below the wish. It reports kilobytes: a window of 65536 appears as 64.
  if (window > 0) {
    int sendSize = 0, recvSize = 0;
    host::socketSetOption(fd, host::SockOpt::sendBuffer, window);
    host::socketGetOption(fd, host::SockOpt::sendBuffer, &sendSize);
    host::socketSetOption(fd, host::SockOpt::recvBuffer, window);
    host::socketGetOption(fd, host::SockOpt::recvBuffer, &recvSize);
    if (sendSize < window || recvSize < window) {
      trNlLogPrintf(__FILE__, __LINE__, TR_COMM, MSG_OPT_VALUE_CHANGED, window / 1024,
                    recvSize / 1024);
    }
  }
  int sendSize = 0, recvSize = 0;
  host::socketGetOption(fd, host::SockOpt::sendBuffer, &sendSize);
  host::socketGetOption(fd, host::SockOpt::recvBuffer, &recvSize);
  TRACE(TR_COMM, "SetSocketOptions(): tcp_sendbuffsize(%d), tcp_recvbuffsize(%d)\n", sendSize,
        recvSize);
  if (failed) TRLOG(TR_COMM, "SetSocketOptions(): setsockopt failed on one or more options\n");
  // The keepalive times below have no effect unless keepalive itself is on, so a failure here ends
  // the function.
  if ((rc = host::socketSetOption(fd, host::SockOpt::keepAlive, 1)) != 0) {
    TRACE(TR_COMM, "SetSocketOptions(): setsockopt(SO_KEEPALIVE): errno = %d \n", rc);
    return;
  }
  // The tests stop at the first failure, so the options after it keep the system's values.
  if (host::socketSetOption(fd, host::SockOpt::keepAliveIdleSeconds, kTcpKeepAliveIdleSeconds) != 0 ||
      host::socketSetOption(fd, host::SockOpt::keepAliveIntervalSeconds, kTcpKeepAliveIntervalSeconds) != 0 ||
      host::socketSetOption(fd, host::SockOpt::keepAliveProbes, kTcpKeepAliveProbes) != 0) {
    TRACE(TR_COMM, "SetSocketOptions(): the keepalive times could not be set; the system's apply\n");
  }
}

// Waits until fd is ready to receive (forRead) or to send, the connection
// is woken (an abort), or the peer has been silent for the bound: the
// readiness, timedOut only when the bound has passed.
host::Readiness waitForPeer(TcpState* st, int fd, bool forRead, int32_t* err) {
  // The bound is converted to microseconds to match steadyMicros. The clock starts anew on each
  // call, so a slow peer that keeps sending or taking something is not cut off.
  const uint64_t bound = static_cast<uint64_t>(commPeerSilenceSeconds()) * 1000000;
  const uint64_t start = host::steadyMicros();
  for (;;) {
    const host::Readiness r = host::waitSockets(&fd, 1, forRead, st->pollMicros, &st->wake, nullptr, err);
    if (r != host::Readiness::timedOut) return r;
    // One expired slice is not yet silence. The total is checked between slices, so the wait can
    // run over by up to one slice: with a bound of 10 seconds and slices of 3, it ends after 12.
    if (host::steadyMicros() - start >= bound) return r;
  }
}

// The error text of a peer that stayed silent for the bound.
std::string silenceText(bool receiving) {
  // The seconds in the text are the configured bound, not the time measured.
  return std::string(receiving ? "nothing was received for " : "the peer took nothing for ") +
         std::to_string(commPeerSilenceSeconds()) + " seconds (" + host::wsaErrorText(host::kWsaEtimedout) +
         ")";
}

// The IPv4 address of a dotted text or a host name; temporary look-up
// failures are retried for kTcpConnectWaitMs.
int32_t getHostnameOrNumber(const std::string& address, host::NetAddress* out) {
  // A dotted address is used as it stands and never reaches the resolver.
  if (host::parseDottedIpv4(address.c_str(), out)) return 0;
  if (address.empty()) return host::kWsaHostNotFound;
  const uint64_t start = host::steadyMs();
  for (;;) {
    const int32_t rc = host::resolver().lookupIpv4(address.c_str(), out);
    if (rc == 0) return 0;
    // Just the temporary resolver error is retried. The time is looked at after a lookup has
    // returned, so at least one lookup is made and a slow one can pass the limit.
    if (rc != host::kWsaTryAgain || host::steadyMs() - start >= kTcpConnectWaitMs) {
      TRACE(TR_COMM, "GetHostnameOrNumber(): gethostbyname(): errno = %d.\n", rc);
      return rc;
    }
    host::sleepMs(kTcpLookupRetryPauseMs);
  }
}

// One connect of fd to addr within the attempt's timer: 0 connected, or
// the socket error (kWsaEtimedout when the timer popped, and
// RC_TCP_ABORTED's marker kWsaEintr when aborted).
int32_t connectWithin(TcpState* st, int fd, const host::NetAddress& addr, uint64_t deadlineMs) {
  // Without this the connect could block inside the system, where neither the deadline nor an
  // abort would be noticed.
  int32_t rc = host::socketSetNonBlocking(fd, true);
  if (rc != 0) return rc;
  rc = host::socketConnect(fd, addr);
  // These three codes mean that the connect is still under way. Any other value, 0 included, ends
  // the loop and is the result.
  while (rc == host::kWsaEinprogress || rc == host::kWsaEwouldblock || rc == host::kWsaEalready) {
    if (st->aborted.load()) return host::kWsaEintr;
    // The caller passes one deadline to all the addresses of an attempt, so time used by one
    // address is missing for the next.
    if (host::steadyMs() >= deadlineMs) return host::kWsaEtimedout;
    int32_t err = 0;
    // Waiting to send is right here: a connecting socket becomes writable when the connect has
    // finished, whether it succeeded or not.
    const host::Readiness r =
        host::waitSockets(&fd, 1, false, st->pollMicros, &st->wake, nullptr, &err);
    if (r == host::Readiness::woken) return host::kWsaEintr;
    if (r == host::Readiness::failed) return err;
    // Ready does not mean connected; connectResult tells which it was. After a slice that merely
    // timed out, rc keeps its in-progress value and the loop goes round again.
    if (r == host::Readiness::ready) rc = host::connectResult(fd);
    // Called once per slice so that a user interface on this thread stays alive during a long
    // connect.
    psPumpGuiMessages(0);
  }
  // The socket stays non-blocking: every send and receive waits for the
  // peer in the readiness wait, which an abort wakes and the peer-silence
  // bound ends (a blocking send to a peer that reads nothing never returns).
  return rc;
}

// Creates a socket of the family in the state's slot for it.
int32_t makeSocket(CommObj* obj, TcpState* st, int family) {
  int* slot = family == host::kFamilyIpv6 ? &st->sock6 : &st->sock4;
  // Closes what an earlier address of the same family left in the slot, which would otherwise be
  // overwritten and leak.
  host::socketClose(slot);
  // Both flags are written, so fd() follows the family now being tried even when the address
  // before it was of the other one.
  st->use4 = family == host::kFamilyIpv4;
  st->use6 = family == host::kFamilyIpv6;
  const int32_t rc = host::socketCreate(family, slot);
  if (rc != 0) return rc;
  setSocketOptions(obj, *slot);
  return 0;
}

// Errors that may pass by themselves: a refused connection or a shortage of descriptors or
// buffers. A connect timeout is not among them, so it ends the open once the addresses of that
// attempt are used up.
bool retryable(int32_t rc) {
  return rc == host::kWsaEconnrefused || rc == host::kWsaEwouldblock || rc == host::kWsaEmfile ||
         rc == host::kWsaEnobufs;
}

// Common end of an open that could not connect. The socket error goes to lastError, which lives on
// the object and so outlasts the state destroyed here; the caller gets RC_TCP_FAILED whatever the
// error was.
int connectFailed(CommObj* obj, const std::string& address, uint16_t port, int32_t err) {
  setLastError(obj, err);
  const std::string text = host::wsaErrorText(err);
  TRACE(TR_COMM, "TcpOpen(): connect failed: %d (%s)\n", err, text.c_str());
  trNlLogPrintf(__FILE__, __LINE__, TR_COMM, MSG_TCP_CONNECT_FAILED, address.c_str(),
                static_cast<int>(port), text.c_str(), static_cast<int>(err));
  destroyState(obj);
  return RC_TCP_FAILED;
}

// TLS on the connected socket when the object asks for it.
int startTls(CommObj* obj, TcpState* st) {
  // From here on a failure destroys the object's state, so after a non-zero result the caller must
  // not touch st again.
  if (!obj->tlsFlag) return 0;
  TRACE(TR_COMM, "TcpOpen(): Looks like an SSL session. Initializing SSL socket...\n");
  // The address is the process's multibyte text (UTF-8): it is widened as
  // text, so that a name beyond ASCII reaches the certificate check as given.
  const std::u16string name = host::toUtf16(st->serverAddress);
  SSLsock* ch = new_SSLsock(st->fd(), name.c_str());
  if (ch == nullptr) {
    destroyState(obj);
    return RC_NO_MEMORY;
  }
  const int rc = ch->getError();
  if (rc != 0) {
    // The channel does not belong to the state yet, so destroyState would not free it. It is
    // deleted first, while its descriptor is still open.
    delete_SSLsock(ch);
    destroyState(obj);
    return rc;
  }
  st->tls = ch;
  return 0;
}

// Makes up to kTcpConnectAttempts attempts. Each one builds a new state, resolves the address
// again and tries the resulting targets in order until one connects. On every failure after
// newState the object is left without a state.
int openConnection(CommObj* obj, bool familyIndependent) {
  if (!gStarted.load()) return RC_TCP_NOT_STARTED;
  if (obj->poolBufferCount != 0) {
    const int rc = allocateBufferPool(obj, 8);
    if (rc != 0) return rc;
  }
  std::string address;
  int rc = serverAddressOf(obj, &address);
  if (rc != 0) return rc;
  // Keeps the low 16 bits, the width of a TCP port: 0x105DC would become 0x05DC, which is 1500.
  const uint16_t port = static_cast<uint16_t>(commPrivGetI32(obj, COMM_TCP_SERVER_PORT) & 0xFFFF);

  int32_t lastErr = 0;
  for (int attempt = 1; attempt <= kTcpConnectAttempts; ++attempt) {
    TcpState* st = nullptr;
    rc = newState(obj, &st);
    if (rc != 0) return rc;
    st->serverAddress = address;
    st->port = port;

    std::vector<host::NetAddress> targets;
    if (familyIndependent) {
      // Eight characters hold the longest port, 65535, and its terminator.
      char portText[8];
      std::snprintf(portText, sizeof portText, "%u", static_cast<unsigned>(port));
      std::string why;
      const int32_t lr = host::resolver().lookupAll(address.c_str(), portText, 0, true, &targets, &why);
      // A failed lookup ends the open at once, with no further attempt. The IPv4 path below has
      // its own retry of temporary failures inside getHostnameOrNumber.
      if (lr != 0) {
        TRACE(TR_COMM, "TcpOpen: gettaddrinfo failed %s\n", why.c_str());
        setLastError(obj, lr);
        destroyState(obj);
        return RC_TCP_NAME_NOT_RESOLVED;
      }
      for (const host::NetAddress& a : targets) {
        TRACE(TR_COMM, "addrinfo: family %d, address %s, port %u\nNext Addrinfo\n", a.family,
              host::addressText(a).c_str(), static_cast<unsigned>(a.port));
      }
    } else {
      host::NetAddress a;
      const int32_t lr = getHostnameOrNumber(address, &a);
      if (lr != 0) {
        TRACE(TR_COMM, "TcpOpen: Could not resolve host name.\n");
        setLastError(obj, lr);
        destroyState(obj);
        return RC_TCP_NAME_NOT_RESOLVED;
      }
      // The IPv4 lookup is given the name alone, so the port is added afterwards.
      a.port = port;
      targets.push_back(a);
    }

    // Set after the lookup, so resolving does not eat into the connect time. Once it has passed,
    // the remaining targets still get their connect call, but no waiting time.
    const uint64_t deadline = host::steadyMs() + kTcpConnectWaitMs;
    bool connected = false;
    for (const host::NetAddress& a : targets) {
      if (a.family != host::kFamilyIpv4 && a.family != host::kFamilyIpv6) {
        TRACE(TR_COMM, "v6TcpOpen: Inapplicable protocol\n");
        continue;
      }
      const int32_t sr = makeSocket(obj, st, a.family);
      if (sr != 0) {
        lastErr = sr;
        // A shortage may be over by the next target; any other error in creating a socket ends the
        // whole open.
        if (retryable(sr)) continue;
        setLastError(obj, sr);
        TRLOG(TR_COMM, "TcpOpen(): socket(): errno = %d\n", sr);
        trNlLogPrintf(__FILE__, __LINE__, TR_COMM, MSG_TCP_NO_SOCKET, static_cast<int>(sr),
                      host::wsaErrorText(sr).c_str());
        destroyState(obj);
        return RC_TCP_FAILED;
      }
      lastErr = connectWithin(st, st->fd(), a, deadline);
      TRACE(TR_COMM, "psTcpConnect(): socket %d, %s, rc %d\n", st->fd(),
            a.family == host::kFamilyIpv6 ? "IPv6" : "IPv4", lastErr);
      if (lastErr == 0) {
        connected = true;
        break;
      }
      // A socket whose connect failed is not used again; the next target gets a fresh one from
      // makeSocket.
      host::socketClose(a.family == host::kFamilyIpv6 ? &st->sock6 : &st->sock4);
      // An abort concerns the whole open, so the remaining addresses are not tried.
      if (lastErr == host::kWsaEintr) break;  // aborted
    }
    if (connected) {
      rc = startTls(obj, st);
      // startTls has already destroyed the state when it fails, which is why nothing is cleaned up
      // here.
      if (rc != 0) return rc;
      st->recvAt = st->recvEnd = 0;
      st->opened = true;
      TRACE(TR_COMM, "TcpOpen(): connected to %s port %u on socket %d\n", address.c_str(),
            static_cast<unsigned>(port), st->fd());
      return 0;
    }
    // The marker that connectWithin uses for an abort becomes its own return code, without the
    // connect-failed message.
    if (lastErr == host::kWsaEintr) {
      destroyState(obj);
      return RC_TCP_ABORTED;
    }
    // The error of the last target tried decides. If the first address refuses and the second
    // times out, the open fails without another attempt; in the opposite order it is tried again.
    if (!retryable(lastErr) || attempt == kTcpConnectAttempts) {
      TRACE(TR_COMM, "TcpOpen(): connect(): errno = %d after %d attempts\n", lastErr, attempt);
      return connectFailed(obj, address, port, lastErr);
    }
    TRACE(TR_COMM, "TcpOpen(): connect(): errno = %d. Re-trying connect %d\n", lastErr, attempt);
    // Dropped before the pause, so that no descriptor is held while sleeping.
    destroyState(obj);
    host::sleepMs(kTcpConnectRetryPauseMs);
    psPumpGuiMessages(0);
  }
  // The last attempt returns inside the loop, so this is reached only if kTcpConnectAttempts is
  // below 1.
  return connectFailed(obj, address, port, lastErr);
}

// Sends all of data on the connection (no lock taken here).
int sendAll(CommObj* obj, TcpState* st, const uint8_t* data, size_t length) {
  if (st->tls != nullptr) {
    size_t done = 0;
    while (done < length) {
      const size_t left = length - done;
      // The channel takes a signed 32-bit length, so one call is limited to 1 GiB. Data of 2.5 GiB
      // needs at least three calls: 1, 1 and 0.5 GiB.
      const int32_t ask = left > 0x40000000 ? 0x40000000 : static_cast<int32_t>(left);
      int32_t sent = 0;
      const int rc = st->tls->send(data + done, ask, &sent);
      if (rc != 0) return rc;
      // Success with nothing sent would make this loop spin, so it counts as a failure.
      if (sent <= 0) return RC_TCP_FAILED;
      done += static_cast<size_t>(sent);
    }
    return 0;
  }
  size_t done = 0;
  while (done < length) {
    // Tested before each send, and also the place where a wait ended by a wake comes back to.
    if (st->aborted.load()) {
      TRACE(TR_COMM, "TcpFlush: user abort!\n");
      return RC_TCP_ABORTED;
    }
    if (st->noSockets()) {
      setLastError(obj, host::kWsaEbadf);
      return RC_TCP_FAILED;
    }
    size_t sent = 0;
    // The send is tried first and the wait follows only when the socket has no room, so a
    // connection with room never waits.
    int32_t rc = host::socketSend(st->fd(), data + done, length - done, &sent);
    if (rc == host::kWsaEwouldblock || rc == host::kWsaEinprogress) {
      int32_t err = 0;
      const host::Readiness r = waitForPeer(st, st->fd(), false, &err);
      if (r == host::Readiness::woken) continue;  // the abort test above ends it
      if (r == host::Readiness::timedOut) {
        // The abort may have arrived just as the time ran out; it then takes precedence over the
        // timeout message.
        if (st->aborted.load()) return RC_TCP_ABORTED;
        setLastError(obj, host::kWsaEtimedout);
        trNlLogPrintf(__FILE__, __LINE__, TR_COMM, MSG_TCP_SEND_FAILED, st->fd(),
                      static_cast<int>(host::kWsaEtimedout), silenceText(false).c_str());
        return RC_TCP_FAILED;
      }
      // A failed wait falls through to the error handling below with the wait's error. A ready
      // socket goes back to the send.
      if (r == host::Readiness::failed) rc = err;
      else continue;
    }
    // A send that takes no bytes and reports no error would repeat without end, so it is treated
    // as a reset connection.
    if (rc == 0 && sent == 0) {
      TRACE(TR_COMM, "TcpFlush: send() returned 0 (zero)!\n");
      rc = host::kWsaEconnreset;
    }
    if (rc != 0) {
      // A force-close shuts the socket down, which makes a running send fail. Such an error is
      // reported as the abort it is and not logged as a network fault.
      if (st->aborted.load()) return RC_TCP_ABORTED;
      setLastError(obj, rc);
      trNlLogPrintf(__FILE__, __LINE__, TR_COMM, MSG_TCP_SEND_FAILED, st->fd(), static_cast<int>(rc),
                    host::wsaErrorText(rc).c_str());
      return RC_TCP_FAILED;
    }
    if (sent < length - done) {
      TRACE(TR_COMM, "TcpFlush: Partial send of %zu bytes of %zu requested\n", sent, length - done);
    }
    done += sent;
  }
  return 0;
}

// Sends the gathered writes in one go. TcpWrite and TcpFlushData call it with the state's lock
// held, since it reads and resets fill.
int flushBuffered(CommObj* obj, TcpState* st) {
  if (st->fill == 0) return 0;
  dumpData("TcpFlush: sending", st->sendBuf.data(), st->fill);
  const int rc = sendAll(obj, st, st->sendBuf.data(), st->fill);
  if (rc != 0) return rc;
  TRACE(TR_COMM, "TcpFlush: %u bytes sent on socket %d\n", st->fill, st->fd());
  // Reached only when everything has gone out; after an error fill keeps its value.
  st->fill = 0;
  return 0;
}

int notOpen(const char* what) {
  TRACE(TR_COMM, "%s: Warning - protocol violation, session not open\n", what);
  return RC_TCP_FAILED;
}

// The families differ only in opening, listening, accepting and value queries. The remaining
// entries are shared, because fd() hides which socket is in use.
void fillTable(commOps* t, bool v6) {
  t->commOpen = v6 ? v6TcpOpen : TcpOpen;
  t->commRead = TcpRead;
  t->commReadAvailable = TcpReadAvailable;
  t->commGetBuff = comGetBuff;
  t->commRetBuff = comRetBuff;
  t->commWrite = TcpWrite;
  t->commFlush = TcpFlush;
  t->commClose = TcpClose;
  t->commAbort = TcpAbort;
  t->commInitInbound = v6 ? v6TcpInitInbound : TcpInitInbound;
  t->commAcceptInbound = v6 ? v6TcpAcceptInbound : TcpAcceptInbound;
  t->commTerminateInbound = TcpTerminateInbound;
  t->commGetValue = v6 ? v6TcpGetValue : TcpGetValue;
  t->commSetOptVal = commPrivSetOpt;
  t->commGetOptVal = commPrivGetOpt;
  t->commStatus = TcpGetLastError;
}

// ---- Inbound -----------------------------------------------------------------

// The address to listen on: the client address setting when there is one
// (dotted, or resolved for the family), else every address. false when the
// setting does not resolve.
bool listenAddress(CommObj* obj, int family, host::NetAddress* out, std::string* name) {
  const char* field = reinterpret_cast<const char*>(obj->privData + COMM_TCP_CLIENT_ADDR);
  // Reads at most one byte less than the field, so a field without a terminator still gives a
  // bounded text.
  name->assign(field, strnlen(field, COMM_TCP_ADDR_BYTES - 1));
  *out = host::NetAddress{};
  out->family = family;
  // For IPv6 the name is just handed back: v6TcpInitInbound passes it to the resolver itself,
  // together with the port.
  if (name->empty() || family != host::kFamilyIpv4) return true;
  return getHostnameOrNumber(*name, out) == 0;
}

int32_t clientPort(CommObj* obj) { return commPrivGetI32(obj, COMM_TCP_CLIENT_PORT); }

int listenFailed(CommObj* obj, int32_t err) {
  // Stored on the object and not in the state, so the code can still be read after the next call
  // has freed the state.
  setLastError(obj, err);
  destroyState(obj);
  return RC_TCP_FAILED;
}

// Listens on the bound socket fd and records the port bound.
int startListening(CommObj* obj, TcpState* st, int fd, const char* who) {
  // Returns the plain socket error, not an RC_ code; the callers turn it into one through
  // listenFailed.
  int32_t rc = host::socketListen(fd, kTcpListenBacklog);
  // A waiting connection can vanish between the wait and the accept. A blocking accept would then
  // hang, out of reach of the time limits and the abort.
  if (rc == 0) rc = host::socketSetNonBlocking(fd, true);
  if (rc != 0) return rc;
  host::NetAddress bound;
  if (host::socketLocalAddress(fd, &bound) == 0) {
    // Read back from the socket because the system picks the port when port 0 was bound.
    st->port = bound.port;
  } else {
    TRLOG(TR_COMM, "%s(): getsockname(): errno=%d\n", who, static_cast<int>(obj->lastError));
  }
  st->listening = true;
  (void)obj;
  return 0;
}

// Waits on the listening object's socket and fills a new state on newObj. Each failure after
// newState destroys that new state; the listening state is not freed here.
int acceptOn(CommObj* listening, CommObj* newObj, int nonBlocking, int waitSeconds,
             int applyOptions, bool v6) {
  TcpState* ls = stateOf(listening);
  if (ls == nullptr || !ls->listening) return RC_TCP_FAILED;
  const int lfd = v6 && ls->use6 ? ls->sock6 : ls->sock4;
  TcpState* st = nullptr;
  int rc = newState(newObj, &st);
  if (rc != 0) {
    trNlLogPrintf(__FILE__, __LINE__, TR_COMM, MSG_TCP_NO_SEND_BUFFER);
    return rc;
  }
  // The listening socket never blocks; "non-blocking" keeps the GUI alive
  // between the polls.
  const bool pump = nonBlocking == 1 && !TF_DISABLENONBLOCKING.set;
  const int32_t minutes = TF_ACCEPTDURATIONTIME.set && TF_ACCEPTDURATIONTIME.value > 0
                              ? TF_ACCEPTDURATIONTIME.value
                              : kTcpAcceptDurationMin;
  const uint64_t start = host::steadyMs();
  // Two limits run side by side: this one in minutes and an optional one in seconds. With 2
  // minutes and a waitSeconds of 90, the second ends the accept after 90000 ms.
  const uint64_t durationEnd = start + static_cast<uint64_t>(minutes) * 60000;
  // Zero marks that the caller set no limit, and the test in the loop skips it then.
  const uint64_t waitEnd = waitSeconds > 0 ? start + static_cast<uint64_t>(waitSeconds) * 1000 : 0;
  int32_t lastErr = 0;
  bool reported = false;
  for (;;) {
    // The flag of the listening object counts here, since that is what TcpTerminateInbound sets.
    if (ls->aborted.load()) {
      destroyState(newObj);
      return RC_FINISHED;
    }
    const uint64_t now = host::steadyMs();
    // Tested before the caller's own limit, so this result wins when both have passed.
    if (now >= durationEnd) {
      TRACE(TR_COMM, v6 ? "TCP/IP received rc %d trying to accept connection from server.\n"
                        : "TCP/IP received errno %d trying to accept connection from server.\n",
            lastErr);
      destroyState(newObj);
      return RC_TCP_CLEANUP_FAILED;  // 206: the accept gave up
    }
    if (waitEnd != 0 && now >= waitEnd) {
      TRACE(TR_COMM, "TcpAcceptInbound: Acceptor timer expired, waitTime  %u\n",
            static_cast<unsigned>(waitSeconds));
      destroyState(newObj);
      return RC_TCP_ACCEPT_TIMER;
    }
    int fd = lfd;
    int32_t err = 0;
    const host::Readiness r = host::waitSockets(&fd, 1, true, ls->pollMicros, &ls->wake, nullptr, &err);
    // The top of the loop finds out whether the wake was an abort.
    if (r == host::Readiness::woken) continue;
    if (r == host::Readiness::timedOut) {
      if (pump) psPumpGuiMessages(0);
      continue;
    }
    int conn = -1;
    host::NetAddress peer;
    // An error of the wait and an error of the accept go through the same handling below.
    int32_t arc = r == host::Readiness::failed ? err : host::socketAccept(lfd, &conn, &peer);
    if (arc == 0) {
      // The accepted socket goes into the slot of the listener's family, and the flags set below
      // must match it for fd() to find it.
      int* slot = v6 && ls->use6 ? &st->sock6 : &st->sock4;
      *slot = conn;
      st->use6 = v6 && ls->use6;
      st->use4 = !st->use6;
      st->recvAt = st->recvEnd = 0;
      st->opened = true;
      st->port = peer.port;
      if (applyOptions) setSocketOptions(newObj, conn);
      host::socketSetNonBlocking(conn, true);  // as an outbound connection's (connectWithin)
      TRACE(TR_COMM, "TcpAcceptInbound: connection from %s port %u on socket %d\n",
            host::addressText(peer).c_str(), static_cast<unsigned>(peer.port), conn);
      return 0;
    }
    lastErr = arc;
    // The error is recorded on the listening object, not on the new one.
    setLastError(listening, arc);
    // In these cases the connection was gone again or the call was interrupted. The next one is
    // awaited without a pause, and the time limits still apply.
    if (arc == host::kWsaEwouldblock || arc == host::kWsaEintr || arc == host::kWsaEconnaborted) continue;
    if (arc == host::kWsaEacces) {
      TRLOG(TR_COMM,
            "TCP/IP received a permanent error(errno %d)%s while trying to accept a connection from "
            "the server.\n",
            static_cast<int>(arc), "");
      destroyState(newObj);
      return RC_ABORT_BY_CLIENT;
    }
    // Logged once per accept, so an error that repeats with each poll does not flood the log.
    if (!reported) {
      TRLOG(TR_COMM, "TCP/IP received rc %d trying to accept connection from server.\n",
            static_cast<int>(arc));
      reported = true;
    }
    if (arc == host::kWsaEnetdown) {
      destroyState(newObj);
      return RC_TCP_CLEANUP_FAILED;
    }
    // Errors that last (no descriptors left, say) are not retried at full speed.
    host::sleepMs(static_cast<uint64_t>(ls->pollMicros / 1000));
  }
}

// A definition's fill function receives just the table, so the choice of family is fixed by these
// two wrappers.
void fill4(commOps* t) { fillTable(t, false); }
void fill6(commOps* t) { fillTable(t, true); }

const commMethodDef kTcp4 = {fill4, TcpInit, TcpTerm};
const commMethodDef kTcp6 = {fill6, TcpInit, TcpTerm};

// Wide text out of a multibyte one into a value buffer.
void putValue(void* buffer, const std::string& text) {
  auto* out = static_cast<qsChar*>(buffer);
  size_t n = 0;
  // Each byte becomes one wide character, with no decoding. The caller's buffer must have room for
  // kTcpValueChars characters; longer text is cut to leave space for the terminator.
  for (; n < text.size() && n < kTcpValueChars - 1; ++n) out[n] = static_cast<unsigned char>(text[n]);
  out[n] = 0;
}

std::string valueText(const void* buffer) {
  const auto* in = static_cast<const qsChar*>(buffer);
  std::string s;
  for (size_t i = 0; i < kTcpValueChars && in[i] != 0; ++i) {
    // The callers see an empty text as no name given, so a name beyond ASCII is handled as if it
    // were missing.
    if (in[i] > 0x7F) return std::string();  // host names and addresses are ASCII
    s += static_cast<char>(in[i]);
  }
  return s;
}

// The first address of a name for the family (0: any) as text.
bool resolveText(const std::string& name, int family, std::string* out) {
  // IPv4 goes through getHostnameOrNumber and so gets its retries of temporary failures; the other
  // lookups are made once.
  if (family == host::kFamilyIpv4) {
    host::NetAddress a;
    if (getHostnameOrNumber(name, &a) != 0) return false;
    *out = host::addressText(a);
    return true;
  }
  std::vector<host::NetAddress> list;
  std::string why;
  const int32_t rc = host::resolver().lookupAll(name.c_str(), nullptr, family, false, &list, &why);
  if (rc != 0) {
    trNlLogPrintf(__FILE__, __LINE__, TR_COMM, MSG_TCP_LOOKUP_FAILED, name.c_str(),
                  static_cast<int>(rc), why.c_str());
    return false;
  }
  *out = host::addressText(list.front());
  return !out->empty();
}

// Returns 1 when the buffer holds an answer and 0 when there is none, the reverse of the RC_
// convention used elsewhere here. The values taken from a socket need a state; the lookups by name
// also work on a closed object.
int getValue(CommObj* obj, int kind, void* buffer, bool v6) {
  if (buffer == nullptr) return 0;
  TcpState* st = stateOf(obj);
  const int fd = st != nullptr ? st->fd() : -1;
  host::NetAddress a;
  // Just the low byte selects the value; higher bits of kind are ignored.
  switch (kind & 0xFF) {
    case TCP_CLIENT_IPADDRESS_STRING: {
      const char* field = reinterpret_cast<const char*>(obj->privData + COMM_TCP_CLIENT_ADDR);
      std::string name(field, strnlen(field, COMM_TCP_ADDR_BYTES - 1));
      if (name.empty()) {
        // For IPv4 an empty setting is a valid answer and is returned as empty text. IPv6 reports
        // the address of the local host instead.
        if (!v6) {
          putValue(buffer, "");
          return 1;
        }
        name = host::localHostName();
      }
      std::string text;
      if (!v6 && host::parseDottedIpv4(name.c_str(), &a)) {
        text = name;
      } else if (!resolveText(name, v6 ? 0 : host::kFamilyIpv4, &text)) {
        TRLOG(TR_COMM, "TcpCSPmtGetClientAddress: Unable to resolve client address.\n");
        // An address that does not resolve still returns 1, with empty text, so the caller has to
        // look at the text too.
        text.clear();
      }
      putValue(buffer, text);
      return 1;
    }
    case TCP_PORT_STRING: {
      // What this port means depends on the object: the server's, the listening one or the peer's.
      if (st == nullptr) return 0;
      putValue(buffer, std::to_string(st->port));
      return 1;
    }
    case TCP_PEER_ADDRESS_STRING: {
      if (fd < 0 || host::socketPeerAddress(fd, &a) != 0) {
        TRLOG(TR_COMM, "v6TcpGetValue: Unable to retrive peer ip address from socket.\n");
        return 0;
      }
      putValue(buffer, host::addressText(a));
      return 1;
    }
    case TCP_HOST_TO_IPADDRESS_STRING: {
      // The buffer is input and output here: it brings the name and takes the address. An empty
      // name stands for the local host.
      std::string name = valueText(buffer);
      if (name.empty()) name = host::localHostName();
      std::string text;
      if (!v6 && host::parseDottedIpv4(name.c_str(), &a)) {
        text = name;
      } else if (!resolveText(name, v6 ? 0 : host::kFamilyIpv4, &text)) {
        TRLOG(TR_COMM, "TcpCSPmtGetClientAddress: Unable to resolve client address.\n");
        putValue(buffer, "");
        // Unlike the client address query, a failed lookup returns 0 here.
        return 0;
      }
      putValue(buffer, text);
      return 1;
    }
    case TCP_IPADDRESS_STRING_FROM_SOCKET: {
      const std::string given = valueText(buffer);
      // A dotted address already in the buffer is kept untouched and counts as the answer.
      if (!v6 && host::parseDottedIpv4(given.c_str(), &a)) return 1;
      if (fd < 0 || host::socketLocalAddress(fd, &a) != 0) {
        TRLOG(TR_COMM, "%s: Unable to retrive local ip address from socket.\n",
              v6 ? "v6TcpGetValue" : "TcpGetValue");
        return 0;
      }
      putValue(buffer, host::addressText(a));
      return 1;
    }
    case TCP_CIPHER_STRING: {
      // Plain connections have no cipher to report.
      if (st == nullptr || st->tls == nullptr) return 0;
      char spec[kTcpValueChars];
      if (!st->tls->getCipherSpec(spec, sizeof spec)) return 0;
      putValue(buffer, spec);
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace

const commMethodDef* tcpMethodDef(uint16_t method) {
  if (method == COMM_METHOD_TCPIP) return &kTcp4;
  if (method == COMM_METHOD_TCPIP6) return &kTcp6;
  return nullptr;
}

int TcpInit(uint16_t) {
  // Repeated calls change nothing, so both method definitions can share this start.
  if (gStarted.load()) return 0;
  // The socket layer needs no process-wide start here; the flag keeps the
  // order the callers rely on (no socket operation before the start).
  gStarted.store(true);
  TRACE(TR_COMM, "TcpInit(): TCP/IP started.\n");
  return 0;
}

int TcpTerm(uint16_t) {
  // Applies to the whole process, not to one method. Afterwards opens and inbound starts return
  // RC_TCP_NOT_STARTED until TcpInit runs again.
  sslGlobalCleanUp();
  gStarted.store(false);
  return 0;
}

int TcpOpen(CommObj* obj) { return openConnection(obj, false); }
int v6TcpOpen(CommObj* obj) { return openConnection(obj, true); }

// Small writes are gathered in sendBuf and may stay there until the buffer fills, a flush, a read
// or the close. Long ones go straight out of the caller's memory, without a copy.
int TcpWrite(CommObj* obj, const uint8_t* data, uint32_t length) {
  TcpState* st = stateOf(obj);
  if (st == nullptr || !st->opened) return notOpen("TcpWrite");
  std::lock_guard<std::recursive_mutex> g(st->lock);
  if (length <= kTcpDirectSendThreshold) {
    uint32_t done = 0;
    while (done < length) {
      // The buffer is sent when room is needed, not when it becomes full. With 100 bytes of buffer
      // and 90 in use, a write of 30 copies 10, sends 100, then copies 20 and leaves them waiting.
      if (st->fill == st->sendBuf.size()) {
        const int rc = flushBuffered(obj, st);
        if (rc != 0) return rc;
      }
      const uint32_t room = static_cast<uint32_t>(st->sendBuf.size()) - st->fill;
      const uint32_t piece = length - done < room ? length - done : room;
      std::memcpy(st->sendBuf.data() + st->fill, data + done, piece);
      st->fill += piece;
      done += piece;
      TRACE(TR_COMM, "TcpWrite: buffered %u of %u bytes\n", piece, length);
    }
    return 0;
  }
  // Earlier small writes have to leave first, or the peer would receive the bytes out of order.
  if (st->fill != 0) {
    TRACE(TR_COMM, "TcpWrite: flush existing data on socket %d.\n", st->fd());
    const int rc = flushBuffered(obj, st);
    if (rc != 0) return rc;
  }
  dumpData("TcpWrite: sending", data, length);
  return sendAll(obj, st, data, length);
}

int TcpFlushData(CommObj* obj, const uint8_t* data, uint32_t length) {
  TcpState* st = stateOf(obj);
  if (st == nullptr || !st->opened) return notOpen("TcpFlush");
  std::lock_guard<std::recursive_mutex> g(st->lock);
  // After an abort a plain connection sends nothing more. A TLS connection goes on, with
  // kTcpAbortSendTimeoutMs set on its socket as the send timeout.
  if (st->aborted.load()) {
    if (st->tls == nullptr) {
      TRACE(TR_COMM, "TcpFlush: user abort!\n");
      return RC_TCP_ABORTED;
    }
    if (!st->noSockets()) {
      host::socketSetOption(st->fd(), host::SockOpt::sendTimeoutMs, kTcpAbortSendTimeoutMs);
    }
  }
  // What is buffered went to the write before this data: it goes first.
  int rc = flushBuffered(obj, st);
  // Null or empty data makes this a pure flush, which is how TcpFlush uses it.
  if (rc != 0 || data == nullptr || length == 0) return rc;
  dumpData("TcpFlush: sending", data, length);
  rc = sendAll(obj, st, data, length);
  if (rc == 0) TRACE(TR_COMM, "TcpFlush: %u bytes sent on socket %d\n", length, st->fd());
  return rc;
}

int TcpFlush(CommObj* obj) { return TcpFlushData(obj, nullptr, 0); }

// Delivers what one receive yields, up to length bytes, and does not wait to fill the buffer;
// TcpRead loops over it for exact lengths. count stays -1 on most errors and becomes 0 when the
// connection has ended.
int TcpReadAvailable(CommObj* obj, uint8_t* buffer, uint32_t length, int32_t* count) {
  if (count != nullptr) *count = -1;
  TcpState* st = stateOf(obj);
  if (st == nullptr || !st->opened) return notOpen("TcpReadAvailable");
  // The peer may be waiting for the buffered bytes before it answers. Receiving without sending
  // them first could leave both sides waiting for each other.
  if (st->fill != 0) {
    const int rc = TcpFlush(obj);
    if (rc != 0) return rc;
  }
  // Leftover bytes are handed out before the socket is touched, even if they are fewer than asked
  // for, which keeps the stream in order.
  if (st->recvAt < st->recvEnd) {
    if (st->aborted.load()) return RC_TCP_ABORTED;
    const size_t n = std::min<size_t>(length, st->recvEnd - st->recvAt);
    std::memcpy(buffer, st->recvBuf.data() + st->recvAt, n);
    st->recvAt += n;
    if (count != nullptr) *count = static_cast<int32_t>(n);
    return 0;
  }
  size_t got = 0;
  int32_t rc = 0;
  // A short read goes through the receive buffer.
  const bool buffered = st->tls == nullptr && length < kTcpRecvBufferBytes;
  // Allocated by the first short read, so connections that never make one do not pay for it.
  if (buffered && st->recvBuf.size() < kTcpRecvBufferBytes) st->recvBuf.resize(kTcpRecvBufferBytes);
  uint8_t* into = buffered ? st->recvBuf.data() : buffer;
  const size_t room = buffered ? st->recvBuf.size() : length;
  if (st->tls != nullptr) {
    int32_t n = 0;
    rc = st->tls->recv(buffer, static_cast<int32_t>(length > 0x40000000 ? 0x40000000 : length), &n);
    got = n > 0 ? static_cast<size_t>(n) : 0;
    TRACE(TR_COMM, "TcpReadAvailable(SSL): %zu bytes read.\n", got);
    if (rc != 0) return rc;
  } else {
    for (;;) {
      if (st->aborted.load()) return RC_TCP_ABORTED;
      if (st->noSockets()) {
        setLastError(obj, host::kWsaEbadf);
        return RC_TCP_FAILED;
      }
      int fd = st->fd();
      int32_t err = 0;
      const host::Readiness r = waitForPeer(st, fd, true, &err);
      // The test at the top of the loop decides whether the wake was an abort.
      if (r == host::Readiness::woken) continue;
      if (r == host::Readiness::failed) {
        rc = err;
        break;
      }
      if (r == host::Readiness::timedOut) {
        if (st->aborted.load()) return RC_TCP_ABORTED;
        setLastError(obj, host::kWsaEtimedout);
        trNlLogPrintf(__FILE__, __LINE__, TR_COMM, MSG_TCP_RECV_FAILED, fd,
                      static_cast<int>(host::kWsaEtimedout), silenceText(true).c_str());
        return RC_TCP_FAILED;
      }
      rc = host::socketRecv(fd, into, room, &got);
      // A socket reported as ready can still have nothing to give, so the wait starts again.
      if (rc == host::kWsaEwouldblock) continue;
      break;
    }
    // A force-close shuts the socket down, which can look like an end of data or an error. Testing
    // here reports it as an abort and not as a lost connection.
    if (st->aborted.load()) return RC_TCP_ABORTED;
    if (rc != 0) {
      setLastError(obj, rc);
      trNlLogPrintf(__FILE__, __LINE__, TR_COMM, MSG_TCP_RECV_FAILED, st->fd(), static_cast<int>(rc),
                    host::wsaErrorText(rc).c_str());
      return RC_TCP_FAILED;
    }
  }
  // A receive of zero bytes means that the peer has closed the connection. A caller that asked for
  // data cannot go on, so it is reported as a reset.
  if (got == 0) {
    TRACE(TR_COMM, "TcpReadAvailable: 0 bytes have been read!\n");
    setLastError(obj, host::kWsaEconnreset);
    trNlLogPrintf(__FILE__, __LINE__, TR_COMM, MSG_TCP_RECV_FAILED, st->fd(),
                  static_cast<int>(host::kWsaEconnreset),
                  host::wsaErrorText(host::kWsaEconnreset).c_str());
    if (count != nullptr) *count = 0;
    return RC_TCP_FAILED;
  }
  // Hands out the first part and keeps the rest: if 12 bytes were asked for and 100 arrived,
  // recvAt becomes 12 and recvEnd 100, and the next reads take the other 88 from memory.
  if (buffered) {
    const size_t n = std::min<size_t>(length, got);
    std::memcpy(buffer, into, n);
    st->recvAt = n;
    st->recvEnd = got;
    got = n;
  }
  if (count != nullptr) *count = static_cast<int32_t>(got);
  return 0;
}

// Returns 0 only when all length bytes have arrived. After an error the buffer may hold a first
// part, but the caller is not told how much.
int TcpRead(CommObj* obj, uint8_t* buffer, uint32_t length) {
  TcpState* st = stateOf(obj);
  if (st == nullptr || !st->opened) return notOpen("TcpRead");
  uint32_t done = 0;
  while (done < length) {
    const uint32_t left = length - done;
    // Limits one request to maxRecvPiece, which TF_MAXTCPRECVSIZE can lower or raise.
    const uint32_t ask = left < st->maxRecvPiece ? left : st->maxRecvPiece;
    int32_t got = -1;
    const int rc = TcpReadAvailable(obj, buffer + done, ask, &got);
    // After an abort the lower call may report some other error; the caller gets the abort code in
    // any case.
    if (rc != 0) return st->aborted.load() ? RC_TCP_ABORTED : rc;
    TRACE(TR_COMM, "TcpRead: %d bytes received of %u asked\n", got, ask);
    // A successful call has delivered at least one byte, so the loop always moves forward.
    done += static_cast<uint32_t>(got);
  }
  dumpData("TcpRead: received", buffer, length);
  return 0;
}

// Returns 0 in every case, and a second close finds no state and does nothing. After it the object
// can be opened again.
int TcpClose(CommObj* obj) {
  TcpState* st = stateOf(obj);
  if (st == nullptr) {
    TRACE(TR_COMM, "TcpClose(): no socket to close.\n");
    return 0;
  }
  int rc = 0;
  // Small writes may still be in the buffer and would be lost with the state. After an abort they
  // are dropped on purpose; a failed flush is traced but does not stop the close.
  if (!st->aborted.load() && st->opened && st->fill != 0) {
    rc = TcpFlush(obj);
    if (rc != 0) TRACE(TR_COMM, "TcpClose(): unsent data could not be flushed: rc %d\n", rc);
  }
  if (!st->quiet.load()) TRACE(TR_COMM, "TcpClose(): closing socket %d\n", st->fd());
  destroyState(obj);
  return 0;
}

// Closes without flushing, because aborted is set first. It frees the state on the calling thread,
// whereas psTcpForceClose leaves that to the owner.
int TcpAbort(CommObj* obj) {
  TcpState* st = stateOf(obj);
  if (st != nullptr) {
    st->aborted.store(true);
    st->quiet.store(true);
  }
  return TcpClose(obj);
}

int TcpInitInbound(CommObj* obj, int applyOptions) {
  (void)applyOptions;  // this platform applies the options to each accepted socket
  if (!gStarted.load()) return RC_TCP_NOT_STARTED;
  TcpState* st = nullptr;
  int rc = newState(obj, &st);
  if (rc != 0) return rc;
  int32_t err = host::socketCreate(host::kFamilyIpv4, &st->sock4);
  if (err != 0) {
    TRLOG(TR_COMM, "Error creating TCP/IP acceptor socket, errno = %d\n", static_cast<int>(err));
    return listenFailed(obj, err);
  }
  st->use4 = true;
  host::NetAddress addr;
  std::string name;
  if (!listenAddress(obj, host::kFamilyIpv4, &addr, &name)) {
    TRLOG(TR_COMM, "TcpInitInbound(): the client address %s does not resolve.\n", name.c_str());
    return listenFailed(obj, host::kWsaHostNotFound);
  }
  const int32_t first = clientPort(obj);
  int32_t port = first;
  bool hunted = false;
  for (;;) {
    addr.port = static_cast<uint16_t>(port);
    // The range is tested on the 32-bit value because the cast above wraps: -1 would turn into
    // port 65535.
    err = port >= 0 && port <= 0xFFFF ? host::socketBind(st->sock4, addr) : host::kWsaEinval;
    if (err == 0) break;
    // A busy port, or any error on kTcpHuntPort, starts a search upwards. Once searching, any bind
    // error moves on to the next port; before that, other errors end the call.
    if (port != kTcpHuntPort && err != host::kWsaEaddrinuse && !hunted) {
      std::fprintf(stderr, "TCP/IP Acceptor was unable to bind port %hd ", static_cast<short>(port));
      std::fprintf(stderr, "to the master socket.\n");
      TRLOG(TR_COMM, "TcpInitInbound(): bind(): errno = %d\n", static_cast<int>(err));
      return listenFailed(obj, err);
    }
    TRACE(TR_COMM, "TCP/IP Acceptor was unable to bind port %d\n", static_cast<int>(port));
    // Upper end of the search. A port at or above this limit is tried once and not followed by
    // another.
    if (port >= kTcpHighestPort) {
      std::fprintf(stderr, "TCP/IP Acceptor was unable to obtain a port \n");
      TRLOG(TR_COMM, "TcpInitInbound(): bind(): errno = %d\n", static_cast<int>(err));
      return listenFailed(obj, err);
    }
    ++port;
    hunted = true;
    TRACE(TR_COMM, "Trying port number %d\n", static_cast<int>(port));
  }
  if (hunted) TRACE(TR_COMM, "Obtained new port number on which to listen.\n");
  // The search above covers the bind alone; an error from listen is final.
  err = startListening(obj, st, st->sock4, "TcpInitInbound");
  if (err != 0) {
    std::fprintf(stderr, "Error establishing queue length for TCP/IP acceptorsocket.\n");
    TRLOG(TR_COMM, "TcpInitInbound(): listen(): errno = %d\n", static_cast<int>(err));
    return listenFailed(obj, err);
  }
  TRACE(TR_COMM, "TCP Driver Ready for connections on Port %d \n", static_cast<int>(st->port));
  return 0;
}

int v6TcpInitInbound(CommObj* obj, int applyOptions) {
  (void)applyOptions;
  if (!gStarted.load()) return RC_TCP_NOT_STARTED;
  TcpState* st = nullptr;
  int rc = newState(obj, &st);
  if (rc != 0) return rc;
  host::NetAddress unused;
  std::string name;
  // Called for the name only: for IPv6 it does not resolve anything and cannot fail.
  listenAddress(obj, host::kFamilyIpv6, &unused, &name);
  const int32_t configured = clientPort(obj);
  // Port 0 is not left to the system here; the search starts from a fixed first port.
  int32_t port = configured == 0 ? kTcpV6FirstPort : configured;
  int32_t err = 0;
  for (;; ++port) {
    if (port < 0 || port > 0xFFFF) return listenFailed(obj, host::kWsaEinval);
    char portText[8];
    std::snprintf(portText, sizeof portText, "%d", static_cast<int>(port));
    std::vector<host::NetAddress> list;
    std::string why;
    // The resolver puts the port into the addresses it returns, so the lookup is repeated for each
    // port tried.
    const int32_t lr = host::resolver().lookupAll(name.c_str(), portText, 0, true, &list, &why);
    if (lr != 0) {
      TRACE(TR_COMM, "v6TcpInitInbound: getaddrinfo failed %s\n", why.c_str());
      setLastError(obj, lr);
      destroyState(obj);
      return RC_TCP_NAME_NOT_RESOLVED;
    }
    bool listening = false, anyV6 = false;
    for (const host::NetAddress& a : list) {
      if (a.family != host::kFamilyIpv6) {
        TRACE(TR_COMM, "v6TcpInitInbound: getaddrinfo returned family ipv4. Skipping.\n");
        continue;
      }
      // Makes the slot free before a new socket is created for this address.
      host::socketClose(&st->sock6);
      err = host::socketCreate(host::kFamilyIpv6, &st->sock6);
      if (err != 0) return listenFailed(obj, err);
      anyV6 = true;
      st->use6 = true;
      // Keeps IPv4 clients off this socket, so an IPv4 listener can use the same port number
      // beside it. It has to be set before the bind.
      host::socketSetOption(st->sock6, host::SockOpt::ipv6Only, 1);
      err = host::socketBind(st->sock6, a);
      if (err == 0) err = startListening(obj, st, st->sock6, "v6TcpInitInbound");
      if (err == 0) {
        listening = true;
        break;
      }
      // The failed socket is released before the next address or port is tried.
      host::socketClose(&st->sock6);
    }
    if (listening) {
      TRACE(TR_COMM, "v6TcpInitInbound: TCP v6 Driver Ready for connections on Port %d \n",
            static_cast<int>(st->port));
      return 0;
    }
    // Without any IPv6 address a higher port would not help, so the search stops here.
    if (!anyV6) return listenFailed(obj, host::kWsaEafnosupport);
    if (configured == kTcpHuntPort) {
      std::fprintf(stderr, "Error establishing queue length for v6 TCP/IP acceptorsocket.\n");
      TRLOG(TR_COMM, "v6TcpInitInbound(): listen(): errno = %d\n", static_cast<int>(err));
      return listenFailed(obj, err);
    }
    // Unlike the IPv4 version, the search goes on after any bind or listen error, not just after a
    // busy port.
    if (port >= kTcpHighestPort) {
      std::fprintf(stderr, "v6 TCP/IP Acceptor was unable to obtain a port \n");
      TRLOG(TR_COMM, "v6TcpInitInbound(): bind(): errno = %d\n", static_cast<int>(err));
      return listenFailed(obj, err);
    }
  }
}

int TcpAcceptInbound(CommObj* listening, CommObj* newObj, int nonBlocking, int waitSeconds,
                     int applyOptions) {
  return acceptOn(listening, newObj, nonBlocking, waitSeconds, applyOptions, false);
}

int v6TcpAcceptInbound(CommObj* listening, CommObj* newObj, int nonBlocking, int waitSeconds,
                       int applyOptions) {
  return acceptOn(listening, newObj, nonBlocking, waitSeconds, applyOptions, true);
}

int TcpTerminateInbound(CommObj* obj) {
  {
    // This block must end before TcpClose is called: destroyState locks the same mutex, which is
    // not recursive, and would deadlock.
    std::lock_guard<std::mutex> g(gStateMutex);
    TcpState* st = stateOf(obj);
    if (st == nullptr) return 0;
    // Another thread may be waiting in acceptOn on this state, so it is marked and woken but not
    // freed. That accept returns RC_FINISHED, and a later TcpClose on the object frees the state.
    if (st->listening) {
      st->aborted.store(true);
      st->wake.signal();
      return 0;
    }
  }
  return TcpClose(obj);
}

int TcpGetValue(CommObj* obj, int kind, void* buffer) { return getValue(obj, kind, buffer, false); }
int v6TcpGetValue(CommObj* obj, int kind, void* buffer) { return getValue(obj, kind, buffer, true); }

int TcpGetLastError(CommObj* obj) { return obj->lastError; }

int psTcpForceClose(CommObj* obj) {
  // Held to the end, so the owner's destroyState cannot delete the state while it is in use here.
  std::lock_guard<std::mutex> g(gStateMutex);
  TcpState* st = stateOf(obj);
  if (st == nullptr) return 0;
  // The flag is set before the signal; a thread woken first would find no abort and go back to
  // waiting.
  st->aborted.store(true);
  st->wake.signal();
  // Shut down rather than close: the owner may be inside a call on the
  // descriptor, and a closed number could be reused under it.
  if (st->sock4 >= 0) host::shutdownSocket(st->sock4);
  if (st->sock6 >= 0) host::shutdownSocket(st->sock6);
  return 0;
}

int psTcpGetAddressString(CommObj* obj, qsChar* text) {
  // The text is input and output: a name in it is resolved, while an empty one asks for the local
  // address of the open socket.
  const int kind = text[0] != 0 ? TCP_HOST_TO_IPADDRESS_STRING : TCP_IPADDRESS_STRING_FROM_SOCKET;
  const int rc = obj->method == COMM_METHOD_TCPIP6 ? v6TcpGetValue(obj, kind, text)
                                                   : TcpGetValue(obj, kind, text);
  // Turns the 1 or 0 of getValue into 0 or -1, and also counts an empty answer as a failure.
  return rc == 1 && text[0] != 0 ? 0 : -1;
}

int psTcpClampWindowSize(int32_t requested, int32_t minimum, int32_t maximum, int32_t* result) {
  (void)maximum;
  // The upper limit is this fixed number, whatever maximum says. With a minimum of 1, a request of
  // 4096 gives 2048 and a request of 0 gives 1.
  const int32_t top = 2048;
  *result = requested < minimum ? minimum : (requested < top ? requested : top);
  return 0;
}

int psIsSocketReady(CommObj* obj, int direction, int32_t seconds, int32_t microseconds,
                    int waitForever) {
  // 1 asks whether the socket can send and 2 whether there is something to receive.
  if (direction != 1 && direction != 2) {
    TRACE(TR_COMM, "psIsSocketReady(): undefined opType passed!\n");
    return 0;
  }
  TcpState* st = stateOf(obj);
  if (st == nullptr || st->noSockets()) {
    TRACE(TR_COMM, "psIsSocketReady(): undefined V4 socket!\n");
    return 0;
  }
  // Received bytes not read yet are ready to be read.
  if (direction == 2 && st->recvAt < st->recvEnd) return 1;
  // A family that is not in use is passed as -1, so both slots can go into one wait.
  const int fds[2] = {st->use6 ? st->sock6 : -1, st->use4 ? st->sock4 : -1};
  // Given in microseconds: 2 seconds and 500 microseconds make 2000500. A value of -1 stands for
  // no time limit.
  const int64_t timeout = waitForever ? -1 : int64_t{seconds} * 1000000 + microseconds;
  int32_t err = 0;
  const host::Readiness r =
      host::waitSockets(fds, 2, direction == 2, timeout, &st->wake, nullptr, &err);
  if (r == host::Readiness::timedOut) TRACE(TR_COMM, "psIsSocketReady(): timed out!\n");
  if (r == host::Readiness::failed) setLastError(obj, err);
  // A timeout, a wake and an error all give 0; of these, just the error leaves a code in
  // lastError.
  return r == host::Readiness::ready ? 1 : 0;
}
