// The communication methods' own receive paths over real connections: a
// client session over the TCP/IP method (IPv4 or IPv6) to a loopback peer,
// or the two ends of a named pipe, with the input as what the peer sends.
// Over TCP/IP the session's whole-verb receive takes verbs from the method
// until the bytes run out, with the method's receive cut into pieces of a
// size the input chooses (the test flag MAXTCPRECVSIZE); over the pipe the
// client reads pieces of the sizes the input chooses.
//
// Input: byte 0 chooses the route (bits 0 and 1: TCP/IP v4, TCP/IP v6,
// named pipe, TCP/IP v4 with large buffers); byte 1 the size of the pieces;
// the rest is what the peer sends, after which it closes its end.
//
// Links: qel_session qel_comm
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <string>

#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "comm/methods/tcp_method.h"
#include "common/util/verb_format.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "fuzz_support.h"
#include "host/host_root.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/ps_thread.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"

namespace {

// A loopback listener of one family; fd -1 when the family has none.
struct Listener {
  explicit Listener(int family) : family(family) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  }
  int family;
  int fd = -1;
  uint16_t port = 0;
};

struct Process {
  Process() {
    psThreadInit(1);
    mpInit();
    trInit(ctGUIBackup, psThreadSelf(), nullptr);
    commMethodTableInit();
    commDispatchMutexInit();
    commSetMethod(COMM_METHOD_TCPIP, tcpMethodDef(COMM_METHOD_TCPIP), nullptr);
    commSetMethod(COMM_METHOD_TCPIP6, tcpMethodDef(COMM_METHOD_TCPIP6), nullptr);
    sessTableInit();
    opt = optInitClient(new optStruct(), ctGUIBackup);
    host::setHostRoot(qelfuzz::Dir() + "/hostroot");
  }
  optStruct* opt = nullptr;
  Listener v4{AF_INET}, v6{AF_INET6};
};

void sendAll(int fd, const uint8_t* data, size_t size) {
  for (size_t at = 0; at < size;) {
    const ssize_t n = ::send(fd, data + at, size - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

void overTcp(Process& p, bool v6, bool large, uint8_t piece, const uint8_t* data, size_t size) {
  Listener& l = v6 && p.v6.fd >= 0 ? p.v6 : p.v4;
  if (l.fd < 0) qelfuzz::Fail("no loopback listener");
  const uint16_t method = l.family == AF_INET6 ? COMM_METHOD_TCPIP6 : COMM_METHOD_TCPIP;
  const char* address = l.family == AF_INET6 ? "::1" : "127.0.0.1";
  std::memset(p.opt->v.tcpserveraddress, 0, sizeof p.opt->v.tcpserveraddress);
  for (size_t i = 0; address[i] != 0; ++i) p.opt->v.tcpserveraddress[i] = address[i];
  p.opt->v.tcpport = l.port;
  p.opt->v.commmethod = method;
  TF_MAXTCPRECVSIZE.set = 1;
  TF_MAXTCPRECVSIZE.value = 1 + piece % 97;
  Sess* s = new_Session(p.opt, 0);
  if (s == nullptr) std::abort();
  sessSetUint16(s, sessAttrId::commMethod, method);
  sessSetUint32(s, sessAttrId::largeBuffers, large ? 1 : 0);
  if (sessInit(s) != 0 || sessOpen(s) != 0) qelfuzz::Fail("no connection to the loopback peer");
  TF_MAXTCPRECVSIZE = testFlag{};
  const int peer = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) qelfuzz::Fail("the loopback peer accepted nothing");
  // Input beyond what the socket buffers hold waits for the reads: a
  // thread sends it.
  std::thread sender([&] {
    sendAll(peer, data, size);
    ::shutdown(peer, SHUT_WR);
  });
  for (int i = 0; i < 256; ++i) {
    uint8_t* v = nullptr;
    if (sessRecvVerb(s, &v) != 0) break;
    const uint32_t limit = large ? VERB_MAX_LEN_LARGE : VERB_MAX_LEN;
    if (verbLength(v) > limit) qelfuzz::Fail("a verb above the limit was taken");
  }
  sender.join();
  sessRelease(&s);
  ::close(peer);
}

void overPipe(Process&, uint8_t piece, const uint8_t* data, size_t size) {
  const int pool = MP_CREATE(8);
  if (pool <= 0) std::abort();
  auto pipeObj = [&] {
    CommObj* o = new_CommObj(pool);
    if (o == nullptr || commLoad(o, COMM_METHOD_NAMEDPIPE) != 0) std::abort();
    commPrivSetWide(o, COMM_NP_NAME, COMM_NP_NAME_CHARS, u"\\\\.\\pipe\\QelFuzz");
    commPrivSetI32(o, COMM_NP_QUIET, 1);
    return o;
  };
  CommObj* server = pipeObj();
  if (commInitInbound(server, 0) != 0) qelfuzz::Fail("the pipe was not created");
  auto accepted = std::async(std::launch::async,
                             [&] { return commAcceptInbound(server, nullptr, 0, 0, 0); });
  CommObj* client = pipeObj();
  if (commOpen(client) != 0) qelfuzz::Fail("the pipe did not open");
  uint8_t hello = 'h';
  commWrite(client, &hello, 1);
  commFlush(client);
  if (accepted.get() != 0) qelfuzz::Fail("the pipe's client was not served");
  uint8_t got = 0;
  commRead(server, &got, 1);
  std::thread sender([&] {
    commWrite(server, data, static_cast<uint32_t>(size));
    commFlush(server);
    commTerminateInbound(server);
  });
  uint32_t seed = piece;
  uint8_t buffer[512];
  for (size_t done = 0; done < size;) {
    seed = seed * 1103515245u + 12345u;
    uint32_t n = 1 + (seed >> 16) % sizeof buffer;
    if (n > size - done) n = static_cast<uint32_t>(size - done);
    if (commRead(client, buffer, n) != 0) qelfuzz::Fail("bytes sent over the pipe were lost");
    if (std::memcmp(buffer, data + done, n) != 0) qelfuzz::Fail("the pipe changed the bytes");
    done += n;
  }
  // Past the end: the peer has gone.
  if (commRead(client, buffer, 1) == 0) qelfuzz::Fail("a read past the peer's end succeeded");
  sender.join();
  commClose(client);
  commClose(server);
  MP_DESTROY(pool);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static Process process;
  switch (data[0] & 3) {
    case 0: overTcp(process, false, false, data[1], data + 2, size - 2); break;
    case 1: overTcp(process, true, false, data[1], data + 2, size - 2); break;
    case 2: overPipe(process, data[1], data + 2, size - 2); break;
    default: overTcp(process, false, true, data[1], data + 2, size - 2); break;
  }
  return 0;
}
