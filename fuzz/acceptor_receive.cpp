// The acceptor over TCP/IP: the accept loop on a loopback port hands each
// connection its own inbound object and pool and runs a session on a
// thread of its own, which reads length-prefixed requests through the
// method's receive (in pieces of a size the input chooses) and answers each
// with its first bytes. The input is what one to three clients send, each
// on its own connection, after which each closes its sending side and
// waits for the session to end; the loop must take every connection and
// end every session.
//
// Input: byte 0 the number of connections (1 + b % 3); byte 1 the size of
// the receive pieces; then per connection a length (u16 big-endian) and
// that many bytes (the last connection takes what is left).
//
// Links: qel_comm
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "comm/core/acceptor.h"
#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "comm/methods/tcp_method.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/verb_format.h"
#include "fuzz_support.h"
#include "options/opt_struct.h"
#include "platform/ps_thread.h"

namespace {

std::atomic<uint32_t> gPiece{1};
std::atomic<int> gSessions{0};

uint32_t lengthOf(const uint8_t* h) {
  return (uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | h[3];
}

// Counts a session when its thread is gone: thread-local objects end after
// the thread has let go of everything the thread layer keeps for it.
struct SessionEnd {
  ~SessionEnd() { ++gSessions; }
};

// A request: a 4-byte big-endian length (itself included) and bytes, at
// most 1 MB; the answer is its first bytes (at most 64).
unsigned readingSession(void* arg) {
  thread_local SessionEnd end;
  (void)&end;
  auto* info = static_cast<acceptorSessionInfo*>(arg);
  CommObj* o = info->commObj;
  const uint32_t piece = gPiece.load();
  std::vector<uint8_t> buf;
  for (int n = 0; n < 64; ++n) {
    uint8_t h[4];
    if (commRead(o, h, 4) != 0) break;
    const uint32_t len = lengthOf(h);
    if (len < 4 || len > VERB_MAX_LEN_LARGE) break;
    buf.assign(h, h + 4);
    buf.resize(len);
    bool whole = true;
    for (uint32_t at = 4; at < len && whole;) {
      const uint32_t ask = piece < len - at ? piece : len - at;
      whole = commRead(o, buf.data() + at, ask) == 0;
      at += ask;
    }
    if (!whole) break;
    if (commWrite(o, buf.data(), len < 64 ? len : 64) != 0 || commFlush(o) != 0) break;
  }
  acceptorEndSession(info);
  return 0;
}

struct Process {
  Process() {
    psThreadInit(1);
    mpInit();
    trInit(ctGUIBackup, psThreadSelf(), nullptr);
    commMethodTableInit();
    commDispatchMutexInit();
    commSetMethod(COMM_METHOD_TCPIP, tcpMethodDef(COMM_METHOD_TCPIP), nullptr);
    obj = new_AcceptorObj(readingSession, nullptr, COMM_METHOD_TCPIP, 0, 1, 0, nullptr);
    if (obj == nullptr) qelfuzz::Fail("no acceptor");
    settings.assign(commPrivDataSize, 0);
    const int32_t anyPort = 0, buff = 32768;
    const char address[] = "127.0.0.1";
    std::memcpy(settings.data() + COMM_TCP_CLIENT_PORT, &anyPort, 4);
    std::memcpy(settings.data() + COMM_TCP_BUFF_SIZE, &buff, 4);
    std::memcpy(settings.data() + COMM_TCP_CLIENT_ADDR, address, sizeof address);
    if (acceptorInit(obj, settings.data()) != 0) qelfuzz::Fail("the acceptor did not listen");
    qsChar text[kTcpValueChars] = {};
    if (acceptorGetValue(obj, TCP_PORT_STRING, text) != 1) qelfuzz::Fail("no listening port");
    for (size_t i = 0; text[i] != 0; ++i) port = port * 10 + (text[i] - u'0');
    loop = std::thread([this] { acceptor(obj, nullptr, settings.data()); });
  }
  ~Process() {
    acceptorTerm(obj);
    loop.join();
    delete_AcceptorObj(obj);
  }
  AcceptorObj* obj = nullptr;
  std::vector<uint8_t> settings;
  uint16_t port = 0;
  std::thread loop;
};

void sendAll(int fd, const uint8_t* data, size_t size) {
  for (size_t at = 0; at < size;) {
    const ssize_t n = ::send(fd, data + at, size - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// One client: connects, sends, closes its side and reads until the
// session has closed the connection.
void client(uint16_t port, const uint8_t* data, size_t size) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    qelfuzz::Fail("the acceptor took no connection");
  std::thread reader([fd] {
    uint8_t buf[4096];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  });
  sendAll(fd, data, size);
  ::shutdown(fd, SHUT_WR);
  reader.join();
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static Process process;
  const int connections = 1 + data[0] % 3;
  gPiece.store(1 + data[1] % 97u);
  const int before = gSessions.load();
  std::vector<std::thread> clients;
  size_t at = 2;
  for (int c = 0; c < connections; ++c) {
    size_t n = size - at;
    if (c + 1 < connections && at + 2 <= size) {
      n = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
      at += 2;
      if (n > size - at) n = size - at;
    }
    const uint8_t* part = data + at;
    at += n;
    clients.emplace_back([part, n] { client(process.port, part, n); });
  }
  for (std::thread& t : clients) t.join();
  // The last session ends just after its connection closes; a loaded
  // machine may take a while to run its thread to the end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (gSessions.load() - before < connections && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (gSessions.load() - before != connections) qelfuzz::Fail("a connection's session never ended");
  return 0;
}
